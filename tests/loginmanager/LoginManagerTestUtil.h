// The login manager stand-in loaded by the framework, driven by a recording SDK side: step
// factories on fake engines (each outcome from the engine's own thread, the next factory joining
// it as the real one does), a notify that writes every report into one event list, and a data
// source with a switchable XVP login.
#pragma once

#include "ConfigCenter.h"
#include "FrameworkFixture.h"
#include "LoginManagerTestControl.h"
#include "MeetingManagers.h"
#include "TestWait.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace logintest {

// Drives a login manager against scripted steps and records what it does. The fixture creates the
// manager, and Register gives it the Recorder as both notify and data source, plus one FakeEngine
// for each step id from 2 to 14. When the manager starts a step, the engine logs it and reports as
// its Outcome says: from a new thread, inside the factory call, or not until FinishHeld. Steps and
// manager reports share one list, so tests can assert their order. An outcome must be set before
// its step starts.
enum class Outcome { Succeed, Fail, Inline, Hang };

class Recorder : public loginmanager::INotify, public loginmanager::IDataSource {
public:
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(event);
        // Pushed under the same lock as the event, so both lists have equal length and matching
        // indexes.
        m_threads.push_back(std::this_thread::get_id());
        m_wake.notify_all();
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    std::vector<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_threads;
    }
    bool WaitFor(const std::string& event, int count = 1)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // Counts all events since the last Clear, including those recorded before the call; with
        // count 2 it waits for the second occurrence, not for two new ones. False means the time
        // ran out.
        return m_wake.wait_for(guard, vyntest::kWaitTimeout, [&] {
            int seen = 0;
            for (const std::string& e : m_events) seen += e == event;
            return seen >= count;
        });
    }
    int Count(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        int seen = 0;
        for (const std::string& e : m_events) seen += e == event;
        return seen;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.clear();
        m_threads.clear();
    }

    // INotify
    void OnActionResult(int type, loginmanager::ActionData* data) override
    {
        // Other kinds of data, or null, give a null cast; then only the type is logged, as in
        // "action 3".
        auto* entrance = dynamic_cast<loginmanager::EntranceServerData*>(data);
        std::string text = "action " + std::to_string(type);
        if (entrance) {
            text += " state " + std::to_string(entrance->state) + " error " + std::to_string(entrance->error);
            // Stored before Add, so a test that has waited for the event text can read the
            // matching values.
            lastServerType = entrance->server_type;
            lastVersion = entrance->server_version;
            lastAddress = entrance->address_list;
        }
        Add(text);
    }
    void OnUpdateServerStart() override { Add("update start"); }
    void OnUpdateServerCompleted(bool ok) override { Add(std::string("update ") + (ok ? "1" : "0")); }
    void OnUpdateServerAllActionCompleted(bool ok) override { Add(std::string("update all ") + (ok ? "1" : "0")); }
    void OnAccountLoginStart() override { Add("account start"); }
    void OnAccountLoginCompleted(bool ok) override
    {
        Add(std::string("account ") + (ok ? "1" : "0"));
        // Runs after the event is logged and outside m_lock, so the hook may use the recorder
        // itself.
        if (onAccountDone) onAccountDone();
    }
    void OnStartupStart() override { Add("startup start"); }
    void OnStartupCompleted(bool ok) override { Add(std::string("startup ") + (ok ? "1" : "0")); }
    void OnAnonymousLoginStart() override { Add("anonymous start"); }
    void OnAnonymousLoginCompleted(bool ok) override { Add(std::string("anonymous ") + (ok ? "1" : "0")); }
    void OnStartLoginPaasCompleted(bool ok) override { Add(std::string("paas ") + (ok ? "1" : "0")); }
    void SaveNetFeature() override { Add("save"); }
    void RestoreNetFeature() override { Add("restore"); }
    void OnLoginText(const char*) override {}

    // IDataSource
    void GetClientVersionInfo(loginmanager::ClientVersionInfo* info) override
    {
        // The zero fill also ends the strings, because std::copy below writes no terminator.
        std::memset(info, 0, sizeof(*info));
        info->terminal_type = 21;
        std::u16string version = u"5.2.1", device = u"device-1";
        std::copy(version.begin(), version.end(), info->version);
        std::copy(device.begin(), device.end(), info->device_id);
    }
    void GetLoginSessionInfo(loginmanager::LoginSessionInfo*) override {}
    void GetLoginEntranceInfo(loginmanager::LoginEntranceInfo* info) override
    {
        std::memset(info, 0, sizeof(*info));
        info->app_id = 3;
        // The length is not checked here, so entrance must be shorter than the target array.
        std::copy(entrance.begin(), entrance.end(), info->entrance);
    }
    bool IsXvpLoginEnabled() override { return xvp.load(); }
    bool IsPublicCloud() override { return false; }

    std::atomic<bool> xvp{false};
    std::u16string entrance;
    std::function<void()> onAccountDone;
    std::u16string lastServerType, lastVersion, lastAddress;

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<std::string> m_events;
    std::vector<std::thread::id> m_threads;
};

// One step's engine: its outcome comes from its own thread; the next factory call joins that
// thread first, as the SDK's engine does when it is reset.
struct FakeEngine {
    int id = 0;
    Recorder* recorder = nullptr;
    std::atomic<Outcome> outcome{Outcome::Succeed};
    std::thread thread;
    std::mutex lock;
    // The held pair is guarded by lock, since the step may be held on one thread and finished on
    // another.
    void* heldUserData = nullptr;
    loginmanager::WorkFlowDoneCallback heldDone = nullptr;
    // Both flags are only ever raised, so ExpectManagerThread sees a violation from any earlier
    // step.
    std::atomic<bool> factoryOnEngineThread{false};
    std::atomic<bool> factoryInsideDone{false};

    // Static, so it can be passed as a plain function pointer; context is the engine given to
    // RegisterWorkFlow, and userData goes back to done unchanged.
    static void Factory(void* userData, void* context, loginmanager::WorkFlowDoneCallback done)
    {
        auto* engine = static_cast<FakeEngine*>(context);
        engine->Run(userData, done);
    }

    void Run(void* userData, loginmanager::WorkFlowDoneCallback done)
    {
        // Notes when the manager restarts this step from within the step's own done call.
        if (InsideDone()) factoryInsideDone = true;
        if (thread.joinable()) {
            // A thread cannot join itself, so this case is flagged and the thread detached. Either
            // way the old thread must be let go before a new one is assigned, or std::thread
            // terminates the program.
            if (thread.get_id() == std::this_thread::get_id()) {
                factoryOnEngineThread = true;
                thread.detach();
            } else {
                // Blocks until the previous done has returned; a caller holding a lock that done
                // needs would deadlock here.
                thread.join();
            }
        }
        // Logged before the outcome is produced, so "step 4" precedes the reports that step 4
        // causes.
        recorder->Add("step " + std::to_string(id));
        switch (outcome.load()) {
        case Outcome::Inline:
            Done(userData, done, 0);
            break;
        case Outcome::Hang: {
            std::lock_guard<std::mutex> guard(lock);
            heldUserData = userData;
            heldDone = done;
            break;
        }
        case Outcome::Succeed:
        case Outcome::Fail: {
            int32_t result = outcome == Outcome::Succeed ? 0 : 2;
            // The result is copied into the thread, so changing outcome afterwards does not affect
            // a report under way.
            thread = std::thread([this, userData, done, result] { Done(userData, done, result); });
            break;
        }
        }
    }
    void Done(void* userData, loginmanager::WorkFlowDoneCallback done, int32_t result)
    {
        // Calls can nest: if done for step 3 starts an inline step 4 on the same thread, the list
        // holds 3, then 4, until each returns.
        DonesOnThisThread().push_back(this);
        done(userData, result, result == 0 ? 0 : 7);
        DonesOnThisThread().pop_back();
    }
    // The engines whose done() the calling thread is inside, innermost last. Per thread: an engine
    // thread that has not yet come back out of its done() says nothing about the manager's thread.
    static std::vector<const FakeEngine*>& DonesOnThisThread()
    {
        static thread_local std::vector<const FakeEngine*> engines;
        return engines;
    }
    bool InsideDone() const
    {
        const std::vector<const FakeEngine*>& engines = DonesOnThisThread();
        // Searches the whole list, since this engine's done may lie further out than the innermost
        // one.
        return std::find(engines.begin(), engines.end(), this) != engines.end();
    }
    // The outcome of a hung step, late.
    void FinishHeld(int32_t result)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (heldDone) heldDone(heldUserData, result, 0);
        // Cleared so that a held step reports only once; a further call does nothing until another
        // step hangs.
        heldDone = nullptr;
    }
    ~FakeEngine()
    {
        // Destroying a std::thread that is still joinable would terminate the program.
        if (thread.joinable()) thread.join();
    }
};

class LoginManagerFixture : public vyntest::LoadedFramework {
protected:
    void SetUp() override
    {
        Load("libThreadPump.so;libXvpTransport.so;libLoginManager.so;");
        void* object = nullptr;
        ASSERT_EQ(m_framework->QueryInterface(IID_IConfigCenter, &object), S_OK);
        m_center = static_cast<IConfigCenter*>(object);
        object = nullptr;
        ASSERT_GE(m_factory->CreateComponent(loginmanager::CLSID_LoginManager, loginmanager::IID_ILoginManager,
                                             nullptr, &object),
                  0);
        m_manager = static_cast<loginmanager::ILoginManager*>(object);
        m_test = GetLoginManagerTestControl();
        ASSERT_NE(m_test, nullptr);
        // The array index equals the step id, so slots 0 and 1 stay unused.
        for (int id = 2; id <= 14; ++id) {
            m_engines[id].id = id;
            m_engines[id].recorder = &m_recorder;
        }
    }
    void TearDown() override
    {
        // Outcomes still on their way come before the library can go.
        for (FakeEngine& engine : m_engines)
            if (engine.thread.joinable()) engine.thread.join();
        // GoogleTest runs TearDown even when an assertion ended SetUp early, so either pointer may
        // still be null.
        if (m_manager) {
            // The manager is stopped and released while the framework is still loaded; the base
            // TearDown comes last.
            m_manager->StopLogin();
            m_manager->UnInit();
            m_manager->Release();
        }
        if (m_center) m_center->Release();
        vyntest::LoadedFramework::TearDown();
    }
    void Register()
    {
        ASSERT_EQ(m_manager->SetNotify(&m_recorder, &m_recorder), S_OK);
        // Each step gets its own engine as context, which is how the shared Factory tells them
        // apart.
        for (int id = 2; id <= 14; ++id)
            ASSERT_EQ(m_manager->RegisterWorkFlow(id, &FakeEngine::Factory, &m_engines[id]), S_OK);
    }
    bool Idle()
    {
        return vyntest::WaitUntil([&] { return !m_test->AnyRunning(); });
    }
    // Every report and factory came on the manager's own thread.
    void ExpectManagerThread()
    {
        // Covers entries since the last Clear, including the "step" lines that Run logs on the
        // thread calling the factory.
        for (std::thread::id id : m_recorder.Threads()) EXPECT_TRUE(m_test->IsManagerThread(id));
        for (int id = 2; id <= 14; ++id) {
            EXPECT_FALSE(m_engines[id].factoryOnEngineThread) << "step " << id;
            EXPECT_FALSE(m_engines[id].factoryInsideDone) << "step " << id;
        }
    }

    Recorder m_recorder;
    // Declared after m_recorder, so the engines are destroyed first and their threads joined while
    // the recorder still exists.
    FakeEngine m_engines[15];
    IConfigCenter* m_center = nullptr;
    loginmanager::ILoginManager* m_manager = nullptr;
    ILoginManagerTestControl* m_test = nullptr;
};

} // namespace logintest
