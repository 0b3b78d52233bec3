// Watches default audio device changes and device-interface arrivals (of the classes known from
// the class folder, registered with the enumerator) and turns them into the SDK's refresh timers: a default-device change arms 0xEFFF (its flow bit kept in the pending
// mask), a device-interface change arms a fresh id from 61441. Repeats within a second only
// skip the re-arming; no flow bit is ever dropped.
#pragma once

#include "CommonUtil/SingleObject.h"
#include "MMDeviceApi.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace commonutil {
class IMonotonicClock;
}

class IComponentFactory;

namespace XV_SDK {

class SdkTimerService;

// Flow of a default-device change, as the enumerator reports it.
enum MMDataFlow : int { MM_RENDER = 0, MM_CAPTURE = 1, MM_ALL = 2 };

class MMNotificationClient : public IMMNotificationClient,
                             public IDeviceInterfaceSink,
                             public commonutil::SingleObject<MMNotificationClient> {
public:
    // The static object is never freed through its count.
    HRESULT QueryInterface(REFIID iid, void** object) override;
    uint32_t AddRef() override { return static_cast<uint32_t>(++m_refs); }
    uint32_t Release() override { return static_cast<uint32_t>(--m_refs); }
    HRESULT OnDeviceStateChanged(const char16_t*, uint32_t) override { return S_OK; }
    HRESULT OnDeviceAdded(const char16_t*) override { return S_OK; }
    HRESULT OnDeviceRemoved(const char16_t*) override { return S_OK; }
    HRESULT OnDefaultDeviceChanged(int32_t flow, int32_t role, const char16_t* deviceId) override;
    HRESULT OnPropertyValueChanged(const char16_t*, const void*) override { return S_OK; }
    // A registered device class: the device-interface entry.
    void OnDeviceInterfaceChanged(REFGUID, bool) override { OnDeviceInterfaceChange(); }

    // Pending-mask bits.
    static constexpr uint32_t kCaptureBit = 1;
    static constexpr uint32_t kPlaybackBit = 2;

    // `timers` and `clock` (null: the system clock) must stay until UnInit. The enumerator comes
    // from `factory`; without one only the device-interface watch works.
    void Init(SdkTimerService* timers, commonutil::IMonotonicClock* clock, IComponentFactory* factory = nullptr);
    void UnInit();

    // One call per role.
    void DefaultDeviceChanged(MMDataFlow flow, int role);
    // A device interface arrived or left.
    void OnDeviceInterfaceChange();

    uint32_t TakePendingMask() { return m_pending.exchange(0); }

    // The folder of device-class entries ("{GUID}" names) whose additions the watch thread
    // reports; empty (the default): no watch. Read by the next Init.
    static void SetClassFolder(const std::string& folder);
    size_t KnownClassCount();
    // Device notifications registered with the enumerator (one per known class).
    size_t RegisteredNotificationCount();
    // True for a 38-character braced GUID text.
    static bool IsClassName(const std::string& name);

private:
    friend class commonutil::SingleObject<MMNotificationClient>;
    MMNotificationClient() = default;
    ~MMNotificationClient() override;
    uint64_t Now();
    uint32_t NextInterfaceTimerId(); // under m_lock
    // The class entries of the folder that are not known yet.
    std::vector<std::string> NewClasses(const std::string& folder);
    void StartWatch(const std::string& folder);
    // Registers a device notification for each class; the handles are kept for UnInit.
    void RegisterClasses(const std::vector<std::string>& names);
    void UnregisterClasses();
    IDeviceInterfaceNotifier* Notifier();
    void StopWatch();
    void Watch(std::string folder, int notify, int wake);

    std::atomic<int32_t> m_refs{1};
    std::mutex m_lock;
    IMMDeviceEnumerator* m_enumerator = nullptr;
    // Of the enumerator, under m_lock; released only after the watch thread was joined.
    IDeviceInterfaceNotifier* m_notifier = nullptr;
    std::vector<uintptr_t> m_notifyHandles; // under m_lock
    SdkTimerService* m_timers = nullptr;
    commonutil::IMonotonicClock* m_clock = nullptr;
    std::atomic<uint32_t> m_pending{0};
    bool m_haveDefaultChange = false;
    uint64_t m_lastDefaultChange = 0;
    bool m_haveInterfaceChange = false;
    uint64_t m_lastInterfaceChange = 0;
    uint32_t m_interfaceTimerId = 0;
    std::vector<std::string> m_knownClasses; // under m_lock
    std::thread m_watch;
    int m_wake = -1; // eventfd that ends the watch thread
};

} // namespace XV_SDK
