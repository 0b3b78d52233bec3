// The login manager's library entry: QzDll, its class table and the component object over the
// sequencer. Step time-outs are settings of the framework's configuration centre.
#include "CommonUtil/ExitProof.h"
#include "ComponentEntryHelper.h"
#include "ConfigCenter.h"
#include "EntranceQuery.h"
#include "LoginManagerTestControl.h"
#include "LoginSequencer.h"

#include "CommonUtil/QzCLogUtil.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace {

// Raised as an object's constructor begins and lowered as the last act of its destructor, so
// CanUnloadNow does not answer S_OK while one is still being torn down.
std::atomic<int> g_liveObjects{0};
std::atomic<int> g_endMeetings{0};
std::mutex g_hookLock;
// Never destroyed, as the library is never unloaded: its threads use them through a process's exit.
commonutil::ExitProof<std::function<void()>> g_endMeetingHook;

class LoginManagerObject;
std::mutex g_objectsLock;
commonutil::ExitProof<std::vector<LoginManagerObject*>> g_objects;

// Reads the time-outs from the configuration centre; a missing or non-positive value keeps the
// default.
loginmanagercore::StepTimeouts ReadTimeouts(IConfigCenter* center)
{
    loginmanagercore::StepTimeouts timeouts;
    if (!center) return timeouts;
    int value = 0;
    if (center->GetInt(kLoginEntranceTimeoutKey, &value) >= 0 && value > 0)
        timeouts.entrance = std::chrono::milliseconds(value);
    // Cleared before the next read, so that a call which succeeds without writing cannot carry the
    // former setting over. After an entrance value of 5000, for example, the step time-out would
    // otherwise become 5000 as well.
    value = 0;
    if (center->GetInt(kLoginStepTimeoutKey, &value) >= 0 && value > 0)
        timeouts.step = std::chrono::milliseconds(value);
    value = 0;
    if (center->GetInt(kLoginRoomEntryTimeoutKey, &value) >= 0 && value > 0)
        timeouts.roomEntry = std::chrono::milliseconds(value);
    return timeouts;
}

class LoginManagerObject : public componententry::NonAggregatedObject<loginmanager::ILoginManager> {
public:
    explicit LoginManagerObject(IUnknown* framework)
    {
        ++g_liveObjects;
        void* center = nullptr;
        if (framework && framework->QueryInterface(IID_IConfigCenter, &center) >= 0)
            m_center = static_cast<IConfigCenter*>(center);
        // The sequencer calls this source anew for each step it waits for, so a changed setting
        // counts from the next step on. The pointer is borrowed; the reference stays with
        // m_center.
        IConfigCenter* settings = m_center;
        m_sequencer = std::make_unique<loginmanagercore::LoginSequencer>(
            loginmanagercore::CreateEntranceQuery(framework), [settings] { return ReadTimeouts(settings); });
        // Listed last, once the sequencer exists, because TestControl calls into the sequencer of
        // the objects it finds here.
        std::lock_guard<std::mutex> guard(g_objectsLock);
        g_objects->push_back(this);
    }
    ~LoginManagerObject() override
    {
        {
            // Taken off the list before the teardown, so TestControl no longer finds the object.
            // The lock is let go before the sequencer is destroyed, since that may join the
            // manager thread, and a callback there could be waiting for this lock in
            // IsManagerThread.
            std::lock_guard<std::mutex> guard(g_objectsLock);
            g_objects->erase(std::remove(g_objects->begin(), g_objects->end(), this), g_objects->end());
        }
        // The sequencer goes before the configuration centre is released, because its time-out
        // source reads through that pointer.
        m_sequencer.reset();
        if (m_center) m_center->Release();
        --g_liveObjects;
    }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        // The result is already null when an unknown id is refused. A known one gets the
        // ILoginManager pointer and a reference that the caller must release.
        if (iid != IID_IUnknown && iid != loginmanager::IID_ILoginManager) return E_NOINTERFACE;
        *object = static_cast<loginmanager::ILoginManager*>(this);
        NonDelegatingAddRef();
        return S_OK;
    }

    HRESULT SetNotify(loginmanager::INotify* notify, loginmanager::IDataSource* source) override
    {
        return m_sequencer->SetNotify(notify, source);
    }
    void UnInit() override { m_sequencer->UnInit(); }
    HRESULT RegisterWorkFlow(int id, loginmanager::WorkFlowFactory factory, void* context) override
    {
        return m_sequencer->RegisterWorkFlow(id, factory, context);
    }
    int StartUpdateServer() override { return m_sequencer->StartUpdateServer(); }
    int StartAccountLogin() override { return m_sequencer->StartAccountLogin(); }
    int StartAnonymousLogin(int startFlag) override { return m_sequencer->StartAnonymousLogin(startFlag); }
    void StopLogin() override { m_sequencer->StopLogin(); }
    int StartStartup(bool notOwnRoom, int reconnect) override
    {
        return m_sequencer->StartStartup(notOwnRoom, reconnect);
    }
    void EndMeeting() override
    {
        // The count and the hook come first, on the caller's thread; the sequencer then only
        // queues its part. The hook is copied under the lock and run outside it, so it may itself
        // call SetEndMeetingHook.
        ++g_endMeetings;
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(g_hookLock);
            hook = *g_endMeetingHook;
        }
        if (hook) hook();
        m_sequencer->EndMeeting();
    }

    loginmanagercore::LoginSequencer& Sequencer() { return *m_sequencer; }

private:
    IConfigCenter* m_center = nullptr;
    std::unique_ptr<loginmanagercore::LoginSequencer> m_sequencer;
};

// Both the class table and GetClassObject are built from this array, so a class added here is
// listed and can be created without further changes.
const ComponentClassEntry kClasses[] = {
    {u"LoginManager", &loginmanager::CLSID_LoginManager, 0, &componententry::CreateNonAggregated<LoginManagerObject>},
};

HRESULT CanUnloadNow()
{
    // Asked as the framework goes, whose log centre goes with it: a library kept loaded for its
    // live objects logs nothing until the next class request opens the module again.
    ResetLogUtil();
    return g_liveObjects.load() == 0 ? S_OK : S_FALSE;
}

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, IUnknown* outer, IUnknown* framework, void** object)
{
    // Done at every class request, because CanUnloadNow resets the log even when the library stays
    // loaded.
    InitLogUtil(framework, 1, "LoginManager");
    return componententry::GetClassObject<kClasses>(clsid, iid, outer, framework, object);
}

class TestControl : public ILoginManagerTestControl {
public:
    int LiveComponents() override { return g_liveObjects.load(); }
    int EndMeetingCount() override { return g_endMeetings.load(); }
    void SetEndMeetingHook(std::function<void()> hook) override
    {
        std::lock_guard<std::mutex> guard(g_hookLock);
        *g_endMeetingHook = std::move(hook);
    }
    bool AnyRunning() override
    {
        // Held through the whole walk: a destructor needs this lock to take its object off the
        // list, so the pointers stay valid. IsRunning takes the sequencer's own lock inside it.
        std::lock_guard<std::mutex> guard(g_objectsLock);
        for (LoginManagerObject* object : *g_objects)
            if (object->Sequencer().IsRunning()) return true;
        return false;
    }
    bool IsManagerThread(std::thread::id id) override
    {
        std::lock_guard<std::mutex> guard(g_objectsLock);
        for (LoginManagerObject* object : *g_objects)
            if (object->Sequencer().ThreadId() == id) return true;
        return false;
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) ILoginManagerTestControl* LoginManagerTestControl()
{
    // Created on the first call and shared by later ones. The caller does not own it, and it keeps
    // no state of its own but answers from the globals above.
    static TestControl control;
    return &control;
}

extern "C" __attribute__((visibility("default"))) HRESULT QzDll(ComponentModuleTable* table)
{
    return componententry::FillModuleTable(table, &componententry::GetVersion,
                                           &componententry::GetClassTable<kClasses>, &CanUnloadNow, &GetClassObject);
}
