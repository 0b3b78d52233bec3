#include "MMNotificationClient.h"

#include "CommonUtil/MonotonicClock.h"
#include "CommonUtil/QzCLogUtil.h"
#include "FrameWork.h"
#include "SdkTimerService.h"
#include "VynSdk.h"

namespace XV_SDK {

namespace {
constexpr uint64_t kDebounceMs = 1000;
constexpr uint32_t kDefaultDeviceDelayMs = 2010;
constexpr uint32_t kInterfaceDelayMs = 2000;
constexpr uint32_t kLastInterfaceTimerId = 65534;
} // namespace

HRESULT MMNotificationClient::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IMMNotificationClient) return E_NOINTERFACE;
    *object = static_cast<IMMNotificationClient*>(this);
    AddRef();
    return S_OK;
}

void MMNotificationClient::Init(SdkTimerService* timers, commonutil::IMonotonicClock* clock, IComponentFactory* factory)
{
    QZLOG("%s()\n", "MMNotificationClient::Init");
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_timers = timers;
        m_clock = clock ? clock : commonutil::GetSystemClock();
        m_haveDefaultChange = false;
        m_haveInterfaceChange = false;
        m_pending.store(0);
    }
    if (m_enumerator) return;
    void* created = nullptr;
    if (!factory || factory->CreateComponent(CLSID_MMDeviceEnumerator, IID_IMMDeviceEnumerator, nullptr, &created) < 0 ||
        !created) {
        QZLOG("IMMDeviceEnumerator COM object create failed.\n");
        return;
    }
    m_enumerator = static_cast<IMMDeviceEnumerator*>(created);
    const HRESULT hr = m_enumerator->RegisterEndpointNotificationCallback(this);
    QZLOG("IMMDeviceEnumerator::RegisterEndpointNotificationCallback, hr=0x%x.\n", static_cast<unsigned>(hr));
}

void MMNotificationClient::UnInit()
{
    QZLOG("%s()\n", "MMNotificationClient::UnInit");
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_timers = nullptr;
    }
    // Outside the lock: the enumerator's thread may be inside a callback that takes it.
    if (IMMDeviceEnumerator* enumerator = m_enumerator) {
        m_enumerator = nullptr;
        enumerator->UnregisterEndpointNotificationCallback(this);
        enumerator->Release();
    }
}

HRESULT MMNotificationClient::OnDefaultDeviceChanged(int32_t flow, int32_t role, const char16_t* deviceId)
{
    (void)deviceId;
    DefaultDeviceChanged(static_cast<MMDataFlow>(flow), role);
    return S_OK;
}

uint64_t MMNotificationClient::Now() { return m_clock ? m_clock->NowMs() : commonutil::GetSystemClock()->NowMs(); }

void MMNotificationClient::DefaultDeviceChanged(MMDataFlow flow, int role)
{
    (void)role;
    // The bit is always kept: a playback change right after a capture change must not be lost;
    // the debounce only skips the re-arming.
    if (flow == MM_RENDER || flow == MM_ALL) m_pending.fetch_or(kPlaybackBit);
    if (flow == MM_CAPTURE || flow == MM_ALL) m_pending.fetch_or(kCaptureBit);

    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_timers) return;
    const uint64_t now = Now();
    if (m_haveDefaultChange && now - m_lastDefaultChange < kDebounceMs) return;
    m_haveDefaultChange = true;
    m_lastDefaultChange = now;
    m_timers->KillTimer(kDefaultDeviceTimerId);
    if (VynSdk::Instance()->DeviceEventsEnabled()) m_timers->SetTimer(kDefaultDeviceTimerId, kDefaultDeviceDelayMs);
}

uint32_t MMNotificationClient::NextInterfaceTimerId()
{
    if (m_interfaceTimerId < kFirstDeviceInterfaceTimerId || m_interfaceTimerId >= kLastInterfaceTimerId)
        m_interfaceTimerId = kFirstDeviceInterfaceTimerId;
    else
        ++m_interfaceTimerId;
    return m_interfaceTimerId;
}

void MMNotificationClient::OnDeviceInterfaceChange()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_timers) return;
    const uint64_t now = Now();
    if (m_haveInterfaceChange && now - m_lastInterfaceChange < kDebounceMs) return;
    const uint32_t id = NextInterfaceTimerId();
    m_haveInterfaceChange = true;
    m_lastInterfaceChange = now;
    if (VynSdk::Instance()->DeviceEventsEnabled()) m_timers->SetTimer(id, kInterfaceDelayMs);
}

} // namespace XV_SDK
