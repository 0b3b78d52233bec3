// The audio-endpoint enumerator stand-in: registered clients hear default-device changes, one
// call per role, on the enumerator's own thread, never on the caller's.
#include "AVDeviceModule.h"
#include "ComponentEntryHelper.h"
#include "MMDeviceApi.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The clients and the delivery thread are the library's, shared by every enumerator object.
struct Hub {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idle;
    std::vector<IMMNotificationClient*> clients;
    std::deque<int32_t> queue;
    bool delivering = false;
    bool stop = false;
    std::thread thread;

    ~Hub()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }

    void Run()
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [this] { return stop || !queue.empty(); });
            if (stop) return;
            const int32_t flow = queue.front();
            queue.pop_front();
            delivering = true;
            for (int32_t role = 0; role < 3; ++role) {
                // Under the lock, so that an unregistered client is never called after it returns.
                for (IMMNotificationClient* client : clients) client->OnDefaultDeviceChanged(flow, role, u"");
            }
            delivering = false;
            idle.notify_all();
        }
    }

    void Raise(int32_t flow)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!thread.joinable()) thread = std::thread([this] { Run(); });
        queue.push_back(flow);
        wake.notify_all();
    }
};

Hub& TheHub()
{
    static Hub hub;
    return hub;
}

class Enumerator : public componententry::NonAggregatedObject<IMMDeviceEnumerator> {
public:
    Enumerator() { ++avdevice::LiveObjects(); }
    ~Enumerator() override { --avdevice::LiveObjects(); }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IMMDeviceEnumerator) return E_NOINTERFACE;
        *object = static_cast<IMMDeviceEnumerator*>(this);
        NonDelegatingAddRef();
        return S_OK;
    }
    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) override
    {
        if (!client) return E_INVALIDARG;
        Hub& hub = TheHub();
        std::lock_guard<std::mutex> guard(hub.lock);
        if (std::find(hub.clients.begin(), hub.clients.end(), client) == hub.clients.end()) hub.clients.push_back(client);
        return S_OK;
    }
    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override
    {
        Hub& hub = TheHub();
        std::lock_guard<std::mutex> guard(hub.lock);
        auto found = std::find(hub.clients.begin(), hub.clients.end(), client);
        if (found == hub.clients.end()) return E_INVALIDARG;
        hub.clients.erase(found);
        return S_OK;
    }
};

class TestControl : public IMMDeviceTestControl {
public:
    void RaiseDefaultDeviceChanged(int32_t flow) override { TheHub().Raise(flow); }
    bool WaitDelivered(int timeoutMs) override
    {
        Hub& hub = TheHub();
        std::unique_lock<std::mutex> guard(hub.lock);
        return hub.idle.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                 [&] { return hub.queue.empty() && !hub.delivering; });
    }
    int RegisteredClients() override
    {
        Hub& hub = TheHub();
        std::lock_guard<std::mutex> guard(hub.lock);
        return static_cast<int>(hub.clients.size());
    }
};

} // namespace

namespace avdevice {

FRAMEWORKSDK::INonDelegatingUnknown* CreateMMDeviceEnumerator(IUnknown* outer, IUnknown* framework, HRESULT* result)
{
    return componententry::CreateNonAggregated<Enumerator>(outer, framework, result);
}

} // namespace avdevice

extern "C" __attribute__((visibility("default"))) IMMDeviceTestControl* MMDeviceTestControl()
{
    static TestControl control;
    return &control;
}
