// The AV environment component stand-in. It renders nothing and measures nothing: it keeps the
// rendering switch it is given and delivers to its registered sinks, on its own thread, exactly
// the statistics texts that a test pushes through the test control. The same object is the AV
// device manager (network cameras, plug-in devices, device-change reports).
#include "AVDeviceManager.h"
#include "AVEnv.h"
#include "AVEnvTestControl.h"
#include "CommonUtil/ExitProof.h"
#include "ComponentEntryHelper.h"
#include "DeviceManager.h"
#include "MediaGrabber.h"
#include "MediaGrabberComponent.h"
#include "MediaProcessor.h"
#include "MultiAVMP.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts AVEnvObject instances only. Its address also serves as the template argument that ties
// FillHeldModuleTable, AnswerUnload and HeldByFramework to this library.
std::atomic<int> g_liveObjects{0};
std::atomic<bool> g_failSourceQuery{false};
// Shared by all objects, so the latest SetForbidRender on whichever object wins; -1 until the
// first call.
std::atomic<int32_t> g_lastForbidRender{-1};

class AVEnvObject;
// Guards g_objects and is held while the test control walks it, so a listed object cannot finish
// its destructor meanwhile. It is taken before an object's own locks.
std::mutex g_objectsLock;
commonutil::ExitProof<std::vector<AVEnvObject*>> g_objects(commonutil::KeptWhile{&avenv::LibraryInUse});

// Callers and one worker thread share each object: m_queueLock covers the texts and flags,
// m_sinkLock the sinks. Run never holds both at once, which lets a sink queue texts or stop itself
// while being called.
class AVEnvObject : public componententry::NonAggregatedObject<avcore::IAVEnvComponent, avcore::IMonitorDataSource,
                                                                avcore::IAVDeviceManager> {
public:
    // The thread starts in the body, when every member is already constructed, and the object is
    // listed last, so the test control only finds objects whose worker exists.
    AVEnvObject()
    {
        ++g_liveObjects;
        m_thread = std::thread([this] { Run(); });
        std::lock_guard<std::mutex> guard(g_objectsLock);
        g_objects->push_back(this);
    }
    // Unlisting comes first, so no new text arrives through the test control. m_stop is set under
    // m_queueLock so that the worker cannot miss it between testing its condition and sleeping.
    // The join must precede member destruction because Run uses the queue and the sinks; texts
    // still queued are dropped.
    ~AVEnvObject() override
    {
        {
            std::lock_guard<std::mutex> guard(g_objectsLock);
            g_objects->erase(std::remove(g_objects->begin(), g_objects->end(), this), g_objects->end());
        }
        {
            std::lock_guard<std::mutex> guard(m_queueLock);
            m_stop = true;
        }
        m_queueWake.notify_all();
        if (m_thread.joinable()) m_thread.join();
        --g_liveObjects;
    }

    // INonDelegatingUnknown
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        // IUnknown always yields the IAVEnvComponent base, so that callers comparing identities
        // see one pointer per object.
        if (iid == IID_IUnknown || iid == avcore::IID_IAVEnvComponent) {
            *object = static_cast<avcore::IAVEnvComponent*>(this);
        } else if (iid == avcore::IID_IAVDeviceManager) {
            *object = static_cast<avcore::IAVDeviceManager*>(this);
        } else if (iid == avcore::IID_IMonitorDataSource) {
            // Fails this one interface only; the output is already null here and no reference has
            // been taken.
            if (g_failSourceQuery.load()) return E_NOINTERFACE;
            *object = static_cast<avcore::IMonitorDataSource*>(this);
        } else {
            return E_NOINTERFACE;
        }
        NonDelegatingAddRef();
        return S_OK;
    }

    // IAVEnvComponent
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT SetForbidRender(int32_t flag) override
    {
        m_forbidRender = flag;
        g_lastForbidRender = flag;
        return S_OK;
    }

    // IMonitorDataSource
    HRESULT StartMonitor(IMonitorDataSink* sink, uintptr_t) override
    {
        if (!sink) return E_INVALIDARG;
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        // A repeated start adds nothing, so one StopMonitor undoes any number of starts. The
        // pointer is stored without AddRef: the sink must stay alive until it is stopped.
        if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end()) m_sinks.push_back(sink);
        return S_OK;
    }
    HRESULT StopMonitor(IMonitorDataSink* sink) override
    {
        // Taken also while a report runs, so that after this returns none runs for the sink.
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        // An unknown sink is not an error; the call still returns S_OK.
        m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end());
        return S_OK;
    }
    uint16_t GetMonitorState() override
    {
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        return m_sinks.empty() ? 0 : 1;
    }

    // IAVDeviceManager
    HRESULT SetNotify(const WBASE_NOTIFY* notify) override { return m_devices.SetNotify(notify); }
    int32_t AddRtspDevice(const char* name, const char* url, int32_t streamType) override
    {
        return m_devices.AddRtspDevice(name, url, streamType);
    }
    HRESULT RemoveRtspDevice(int32_t id) override { return m_devices.RemoveRtspDevice(id); }
    // The last argument separates the two kinds, false for audio and true for video, and removal
    // must pass the same flag as the addition.
    HRESULT AddAudioDevice(avcore::IAVPlugin* plugin, const char16_t* name) override
    {
        return m_devices.AddPluginDevice(plugin, name, false);
    }
    HRESULT AddVideoDevice(avcore::IAVPlugin* plugin, const char16_t* name) override
    {
        return m_devices.AddPluginDevice(plugin, name, true);
    }
    HRESULT RemoveAudioDevice(avcore::IAVPlugin* plugin) override { return m_devices.RemovePluginDevice(plugin, false); }
    HRESULT RemoveVideoDevice(avcore::IAVPlugin* plugin) override { return m_devices.RemovePluginDevice(plugin, true); }

    avenv::DeviceManager& Devices() { return m_devices; }

    int SinkCount()
    {
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        return static_cast<int>(m_sinks.size());
    }
    // The text is queued even when there are no sinks; the worker then takes it and it reaches
    // nobody.
    void Queue(const std::string& text)
    {
        {
            std::lock_guard<std::mutex> guard(m_queueLock);
            m_queue.push_back(text);
        }
        m_queueWake.notify_all();
    }
    bool WaitIdle(std::chrono::steady_clock::time_point until)
    {
        std::unique_lock<std::mutex> guard(m_queueLock);
        // An empty queue is not enough, since Run removes a text before delivering it. Returns
        // false if work remains at the deadline.
        return m_idle.wait_until(guard, until, [this] { return m_queue.empty() && !m_delivering; });
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> guard(m_queueLock);
        for (;;) {
            m_queueWake.wait(guard, [this] { return m_stop || !m_queue.empty(); });
            // Tested before the queue is read, so stopping wins over pending texts.
            if (m_stop) break;
            std::string text = std::move(m_queue.front());
            m_queue.pop_front();
            // Set under the same lock as the removal, so WaitIdle cannot see a moment that looks
            // idle while a text is in flight.
            m_delivering = true;
            guard.unlock();
            {
                std::lock_guard<std::recursive_mutex> sinks(m_sinkLock);
                // Copied: a sink may stop itself from inside its report.
                std::vector<IMonitorDataSink*> current = m_sinks;
                // Each sink is looked up again before its call. With sinks A and B, if A stops B
                // during its report, the copy still holds B but m_sinks does not, so B is skipped.
                // A sink added during the round first hears the next text.
                for (IMonitorDataSink* sink : current)
                    if (std::find(m_sinks.begin(), m_sinks.end(), sink) != m_sinks.end())
                        sink->OnMonitorData(text.c_str(), 0, 0);
            }
            guard.lock();
            m_delivering = false;
            m_idle.notify_all();
        }
        m_idle.notify_all();
    }

    avenv::DeviceManager m_devices;
    std::atomic<int32_t> m_forbidRender{0};
    // Recursive because a sink may call StartMonitor or StopMonitor from inside OnMonitorData, on
    // the thread that already holds it.
    std::recursive_mutex m_sinkLock;
    std::vector<IMonitorDataSink*> m_sinks;
    std::mutex m_queueLock;
    std::condition_variable m_queueWake;
    std::condition_variable m_idle;
    std::deque<std::string> m_queue;
    bool m_delivering = false;
    bool m_stop = false;
    std::thread m_thread;
};

// QzDll passes this one table to both GetClassTable and GetClassObject, so a new class needs an
// entry only here.
const ComponentClassEntry kClasses[] = {
    {u"AVEnvComponent", &avcore::CLSID_AVEnvComponent, 0, &componententry::CreateNonAggregated<AVEnvObject>},
    {u"videomp", &CLSID_MultiAVMP, 0, &avenv::CreateMediaProcessor},
    {u"MediaGrabber", &CLSID_MediaGrabber, 0, &avenv::CreateMediaGrabber},
};

bool ObjectsLive()
{
    // Media processors and grabbers keep their own counts, and g_liveObjects alone would miss
    // them.
    return g_liveObjects.load() > 0 || avenv::LiveMediaProcessors() > 0 || avenv::LiveMediaGrabbers() > 0;
}

HRESULT CanUnloadNow() { return componententry::AnswerUnload<g_liveObjects>(ObjectsLive()); }

class EnvTestControl : public IAVEnvTestControl {
public:
    void FailMonitorSourceQuery(bool on) override { g_failSourceQuery = on; }
    int32_t LastForbidRender() override { return g_lastForbidRender.load(); }
    int SinkCount() override
    {
        std::lock_guard<std::mutex> guard(g_objectsLock);
        int count = 0;
        // A sink registered with two objects counts twice.
        for (AVEnvObject* object : *g_objects) count += object->SinkCount();
        return count;
    }
    void EmitMonitorData(const char* text) override
    {
        if (!text) return;
        std::lock_guard<std::mutex> guard(g_objectsLock);
        // Only objects alive now get the text, and the call returns without waiting for delivery;
        // WaitDelivered does that.
        for (AVEnvObject* object : *g_objects) object->Queue(text);
    }
    bool WaitDelivered(int timeoutMs) override
    {
        // One deadline for all objects: with 500 ms, if the first takes 200, the rest share the
        // remaining 300. With no objects the answer is true at once.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::lock_guard<std::mutex> guard(g_objectsLock);
        for (AVEnvObject* object : *g_objects)
            if (!object->WaitIdle(until) || !object->Devices().WaitIdle(until)) return false;
        return true;
    }
    void RaiseDeviceChange() override
    {
        std::lock_guard<std::mutex> guard(g_objectsLock);
        for (AVEnvObject* object : *g_objects) object->Devices().RaiseDeviceChange();
    }
    void SetRtspTimeoutMs(int ms) override { avenv::DeviceManager::SetProbeTimeoutMs(ms); }
    int RtspDeviceCount() override
    {
        std::lock_guard<std::mutex> guard(g_objectsLock);
        int count = 0;
        for (AVEnvObject* object : *g_objects) count += object->Devices().RtspDeviceCount();
        return count;
    }
    int LiveComponents() override { return g_liveObjects.load(); }
};

} // namespace

extern "C" __attribute__((visibility("default"))) IAVEnvTestControl* AVEnvTestControl()
{
    // Built on the first call and owned by the library; callers must not delete it.
    static EnvTestControl control;
    return &control;
}

extern "C" __attribute__((visibility("default"))) HRESULT QzDll(ComponentModuleTable* table)
{
    return componententry::FillHeldModuleTable<g_liveObjects>(table, componententry::GetVersion,
                                                              componententry::GetClassTable<kClasses>, CanUnloadNow,
                                                              componententry::GetClassObject<kClasses>);
}

// Also true with no objects alive while the framework holds the library. The template argument
// must match the one in QzDll, or this would read a different flag.
bool avenv::LibraryInUse() { return ObjectsLive() || componententry::HeldByFramework<g_liveObjects>().load(); }
