// The audio-endpoint enumerator stand-in: registered clients hear default-device changes, one
// call per role, and registered device-interface sinks the arrivals and removals of their class,
// on the enumerator's own thread, never on the caller's.
#include "AVDeviceModule.h"
#include "CommonUtil/ExitProof.h"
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

// A default-device change (flow) or a device-interface change of a class.
struct Change {
    // Chooses which fields count: true uses deviceClass and arrival, false uses flow alone.
    bool deviceInterface = false;
    int32_t flow = 0;
    GUID deviceClass{};
    bool arrival = false;
};

// One sink may hold several registrations, each with its own handle. The sink pointer is kept
// without a reference, so its owner must unregister it before it goes away.
struct Registration {
    uintptr_t handle;
    GUID deviceClass;
    IDeviceInterfaceSink* sink;
};

// The clients and the delivery thread are the library's, shared by every enumerator object.
struct Hub {
    // Guards the fields below, except that the destructor joins the thread without it, since Run
    // needs the lock to see the stop.
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idle;
    std::vector<IMMNotificationClient*> clients;
    std::vector<Registration> registrations;
    // Raised before each use, so the first handle is 1 and 0 can stand for none.
    uintptr_t lastHandle = 0;
    std::deque<Change> queue;
    bool delivering = false;
    bool stop = false;
    std::thread thread;

    ~Hub()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            // Set under the lock so that the thread cannot miss it between testing its condition
            // and going to sleep.
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }

    // Takes one change at a time in the order raised. Since the callbacks run with the lock held,
    // a client or sink must not register, unregister, raise a change or wait for delivery from
    // inside its call: the mutex is not recursive and the thread would block on itself.
    void Run()
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [this] { return stop || !queue.empty(); });
            // Stop is tested before the queue, so changes still waiting at shutdown are dropped.
            if (stop) return;
            // Copied out because pop_front destroys the queued element.
            const Change change = queue.front();
            queue.pop_front();
            delivering = true;
            // Under the lock, so that an unregistered client or sink is never called after its
            // unregistration returned.
            if (change.deviceInterface) {
                for (const Registration& r : registrations)
                    if (r.deviceClass == change.deviceClass) r.sink->OnDeviceInterfaceChanged(change.deviceClass, change.arrival);
            } else {
                // One change becomes three calls for each client, for roles 0, 1 and 2; all
                // clients hear one role before the next begins.
                for (int32_t role = 0; role < 3; ++role) {
                    for (IMMNotificationClient* client : clients) client->OnDefaultDeviceChanged(change.flow, role, u"");
                }
            }
            delivering = false;
            // Sent after each change; WaitDelivered tests for itself whether the queue is empty
            // too.
            idle.notify_all();
        }
    }

    // Only queues the change and returns, so the caller does not wait for the callbacks of its own
    // change. The thread is started by the first change; a process that raises none has no thread.
    void Raise(const Change& change)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!thread.joinable()) thread = std::thread([this] { Run(); });
        queue.push_back(change);
        wake.notify_all();
    }
};

Hub& TheHub()
{
    static commonutil::ExitProof<Hub> hub(commonutil::KeptWhile{&avdevice::InUse});
    return *hub;
}

class Enumerator : public componententry::NonAggregatedObject<IMMDeviceEnumerator, IDeviceInterfaceNotifier> {
public:
    Enumerator() { ++avdevice::LiveObjects(); }
    ~Enumerator() override { --avdevice::LiveObjects(); }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        // IUnknown is answered with the IMMDeviceEnumerator pointer each time, as COM tells
        // objects apart by comparing their IUnknown pointers.
        if (iid == IID_IUnknown || iid == IID_IMMDeviceEnumerator)
            *object = static_cast<IMMDeviceEnumerator*>(this);
        else if (iid == IID_IDeviceInterfaceNotifier)
            *object = static_cast<IDeviceInterfaceNotifier*>(this);
        else
            return E_NOINTERFACE;
        NonDelegatingAddRef();
        return S_OK;
    }
    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) override
    {
        if (!client) return E_INVALIDARG;
        Hub& hub = TheHub();
        std::lock_guard<std::mutex> guard(hub.lock);
        // A client registered twice is kept once and still gets S_OK, so a single unregistration
        // removes it. No reference is taken.
        if (std::find(hub.clients.begin(), hub.clients.end(), client) == hub.clients.end()) hub.clients.push_back(client);
        return S_OK;
    }
    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override
    {
        // Taking the hub's lock waits for a delivery in progress, so the client may be destroyed
        // once this returns. The hub is shared, so another enumerator object than the one that
        // registered the client will do.
        Hub& hub = TheHub();
        std::lock_guard<std::mutex> guard(hub.lock);
        auto found = std::find(hub.clients.begin(), hub.clients.end(), client);
        if (found == hub.clients.end()) return E_INVALIDARG;
        hub.clients.erase(found);
        return S_OK;
    }
    HRESULT RegisterDeviceNotification(REFGUID deviceClass, IDeviceInterfaceSink* sink, uintptr_t* handle) override
    {
        if (!sink || !handle) return E_INVALIDARG;
        Hub& hub = TheHub();
        std::lock_guard<std::mutex> guard(hub.lock);
        *handle = ++hub.lastHandle;
        hub.registrations.push_back({*handle, deviceClass, sink});
        return S_OK;
    }
    HRESULT UnregisterDeviceNotification(uintptr_t handle) override
    {
        Hub& hub = TheHub();
        std::lock_guard<std::mutex> guard(hub.lock);
        auto found = std::find_if(hub.registrations.begin(), hub.registrations.end(),
                                  [handle](const Registration& r) { return r.handle == handle; });
        // An unknown handle, or one already unregistered, ends here; handles are not reused, so an
        // old one cannot hit a newer registration.
        if (found == hub.registrations.end()) return E_INVALIDARG;
        hub.registrations.erase(found);
        return S_OK;
    }
};

class EnumeratorTestControl : public IMMDeviceTestControl {
public:
    void RaiseDefaultDeviceChanged(int32_t flow) override
    {
        Change change;
        change.flow = flow;
        TheHub().Raise(change);
    }
    void RaiseDeviceInterfaceChange(REFGUID deviceClass, bool arrival) override
    {
        avdevice::RaiseDeviceInterfaceChange(deviceClass, arrival);
    }
    int RegisteredDeviceNotifications() override
    {
        Hub& hub = TheHub();
        std::lock_guard<std::mutex> guard(hub.lock);
        return static_cast<int>(hub.registrations.size());
    }
    // True once nothing is queued or being delivered, false if that takes longer than the timeout.
    // With nothing raised it returns true at once.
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

// Called by the test control above and by the synthetic cameras to announce a hot-plug. Sinks
// registered for another class do not hear it.
void RaiseDeviceInterfaceChange(REFGUID deviceClass, bool arrival)
{
    Change change;
    change.deviceInterface = true;
    change.deviceClass = deviceClass;
    change.arrival = arrival;
    TheHub().Raise(change);
}

FRAMEWORKSDK::INonDelegatingUnknown* CreateMMDeviceEnumerator(IUnknown* outer, IUnknown* framework, HRESULT* result)
{
    return componententry::CreateNonAggregated<Enumerator>(outer, framework, result);
}

} // namespace avdevice

extern "C" __attribute__((visibility("default"))) IMMDeviceTestControl* MMDeviceTestControl()
{
    static EnumeratorTestControl control;
    return &control;
}
