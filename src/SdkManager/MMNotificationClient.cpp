/*
 * Turns audio device changes into delayed timers, thinning out bursts. Changes arrive as
 * enumerator callbacks and from a watch thread that looks for GUID-named entries in a folder and
 * registers each new one as a device class. Init creates the enumerator before it starts the
 * watch, and UnInit stops the watch before it unregisters anything. m_lock guards the timers, the
 * debounce times, the known classes and the handles; it is not held while registering or
 * unregistering, because the enumerator's thread may be calling back at that moment.
 */
#include "MMNotificationClient.h"

#include "CommonUtil/ExitProof.h"
#include "CommonUtil/MonotonicClock.h"
#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/StringUtil.h"
#include "FrameWork.h"
#include "SdkTimerService.h"
#include "VynSdk.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>

namespace XV_SDK {

namespace {
// Measured from the last accepted change: a gap of 999 ms is skipped, one of 1000 ms is accepted.
constexpr uint64_t kDebounceMs = 1000;
constexpr uint32_t kDefaultDeviceDelayMs = 2010;
constexpr uint32_t kInterfaceDelayMs = 2000;
constexpr uint32_t kLastInterfaceTimerId = 65534;

// The folder belongs to the process and not to one object, so it has its own lock instead of
// m_lock.
std::mutex g_folderLock;
commonutil::ExitProof<std::string> g_classFolder; // the watcher may still read it at process exit
} // namespace

// Read when Init starts a watch; a watch already running keeps the folder it was given.
void MMNotificationClient::SetClassFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(g_folderLock);
    *g_classFolder = folder;
}

size_t MMNotificationClient::KnownClassCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_knownClasses.size();
}

// Only whether the name parses as a GUID matters, which keeps "." and "..", and other stray
// entries, out of the class list.
bool MMNotificationClient::IsClassName(const std::string& name)
{
    GUID parsed{};
    return commonutil::StringToGuid(name, parsed);
}

size_t MMNotificationClient::RegisteredNotificationCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_notifyHandles.size();
}

// A name that fails is logged and passed over so the rest still register. The callers have already
// listed it as known, so it is not tried again until StopWatch clears the list.
void MMNotificationClient::RegisterClasses(const std::vector<std::string>& names)
{
    IDeviceInterfaceNotifier* notifier = Notifier();
    if (!notifier) return;
    for (const std::string& name : names) {
        GUID deviceClass{};
        uintptr_t handle = 0;
        if (!commonutil::StringToGuid(name, deviceClass)) continue;
        // Outside m_lock: the enumerator's thread holds its own lock while it calls us.
        const HRESULT hr = notifier->RegisterDeviceNotification(deviceClass, this, &handle);
        if (FAILED(hr)) {
            QZLOG("MMNotificationClient: RegisterDeviceNotification %s failed, hr=0x%x.\n", name.c_str(),
                  static_cast<unsigned>(hr));
            continue;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_notifyHandles.push_back(handle);
    }
}

IDeviceInterfaceNotifier* MMNotificationClient::Notifier()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_notifier;
}

void MMNotificationClient::UnregisterClasses()
{
    std::vector<uintptr_t> handles;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Swapping the list out means each handle is unregistered once, and lets the calls below
        // run without the lock.
        handles.swap(m_notifyHandles);
    }
    IDeviceInterfaceNotifier* notifier = Notifier();
    if (!notifier) return;
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) notifier->UnregisterDeviceNotification(*it);
}

// Only compares with m_knownClasses; adding the result to it is left to the caller. A folder that
// cannot be opened gives an empty list.
std::vector<std::string> MMNotificationClient::NewClasses(const std::string& folder)
{
    std::vector<std::string> found;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return found;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (!IsClassName(name)) continue;
        // Brought to one case so that a GUID first seen in lower case is still recognised when its
        // entry reappears in upper case.
        std::transform(name.begin(), name.end(), name.begin(), [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
        found.push_back(name);
    }
    closedir(dir);
    std::lock_guard<std::mutex> guard(m_lock);
    found.erase(std::remove_if(found.begin(), found.end(),
                               [this](const std::string& name) {
                                   return std::find(m_knownClasses.begin(), m_knownClasses.end(), name) !=
                                          m_knownClasses.end();
                               }),
                found.end());
    return found;
}

void MMNotificationClient::StartWatch(const std::string& folder)
{
    if (folder.empty()) {
        QZLOG("MMNotificationClient: no device-class folder set, no class watch.\n");
        return;
    }
    const std::vector<std::string> initial = NewClasses(folder);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_knownClasses.insert(m_knownClasses.end(), initial.begin(), initial.end());
    }
    RegisterClasses(initial);
    // Non-blocking, because Watch reads until the queue is empty and would otherwise hang in the
    // last read.
    const int notify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // IN_MOVED_TO catches entries renamed into the folder, and IN_ONLYDIR makes the call fail for
    // anything but a directory. After a failure the classes registered above stay registered, just
    // without a watch.
    if (notify < 0 || inotify_add_watch(notify, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        QZLOG("MMNotificationClient: can not watch %s.\n", folder.c_str());
        if (notify >= 0) close(notify);
        return;
    }
    // The thread polls without a timeout, so this descriptor is what lets StopWatch wake it.
    m_wake = eventfd(0, EFD_CLOEXEC);
    if (m_wake < 0) {
        close(notify);
        return;
    }
    // The thread owns notify and closes it when it ends; the wake descriptor stays with the
    // object, and the thread gets its number by value.
    m_watch = std::thread([this, folder, notify, wake = m_wake] { Watch(folder, notify, wake); });
}

void MMNotificationClient::Watch(std::string folder, int notify, int wake)
{
    // Linux accepts at most 15 characters for a thread name; this one has 13.
    pthread_setname_np(pthread_self(), "VynClassWatch");
    pollfd fds[2] = {{notify, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            // A signal merely interrupts the wait, while any other error ends the watch.
            if (errno == EINTR) continue;
            break;
        }
        // Tested first, so a stop wins over folder events that are waiting at the same time.
        if (fds[1].revents) break;
        if (!fds[0].revents) continue;
        char buffer[4096];
        // The events serve only as a wake-up and their contents are dropped. The full scan that
        // follows finds whatever is new, even if several entries arrived together.
        while (read(notify, buffer, sizeof(buffer)) > 0) {
        }
        const std::vector<std::string> added = NewClasses(folder);
        if (added.empty()) continue;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Listed before they are registered, so that the next scan does not report them again.
            m_knownClasses.insert(m_knownClasses.end(), added.begin(), added.end());
        }
        for (const std::string& name : added) QZLOG("MMNotificationClient: new device class %s.\n", name.c_str());
        RegisterClasses(added);
        // A new class counts as a device change itself, since its devices may have been present
        // before the registration.
        OnDeviceInterfaceChange();
    }
    close(notify);
}

void MMNotificationClient::StopWatch()
{
    // Woken and joined: no watch thread outlives the SDK's release.
    if (m_wake >= 0) {
        // An eventfd takes exactly eight bytes per write, hence the 64-bit value.
        const uint64_t one = 1;
        (void)!write(m_wake, &one, sizeof(one));
    }
    // Must not run on the watch thread, which cannot join itself. The descriptor is closed only
    // afterwards, as the thread polls it until it ends.
    if (m_watch.joinable()) m_watch.join();
    if (m_wake >= 0) close(m_wake);
    m_wake = -1;
    std::lock_guard<std::mutex> guard(m_lock);
    // Emptied so that the next StartWatch finds and registers all classes afresh.
    m_knownClasses.clear();
}

// Ends only the thread; the enumerator, the notifier and the registrations are given back by
// UnInit.
MMNotificationClient::~MMNotificationClient() { StopWatch(); }

HRESULT MMNotificationClient::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IMMNotificationClient) return E_NOINTERFACE;
    *object = static_cast<IMMNotificationClient*>(this);
    AddRef();
    return S_OK;
}

// May be called again: the timers and the clock are replaced and the debounce and pending bits
// reset, while an existing enumerator and a running watch are kept.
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
    // The enumerator before the watch thread: the thread registers new classes with it.
    if (!m_enumerator) {
        void* created = nullptr;
        // Without an enumerator Init still goes on to the folder watch, whose finds can arm timers
        // even though no class is registered.
        if (!factory ||
            factory->CreateComponent(CLSID_MMDeviceEnumerator, IID_IMMDeviceEnumerator, nullptr, &created) < 0 ||
            !created) {
            QZLOG("IMMDeviceEnumerator COM object create failed.\n");
        } else {
            m_enumerator = static_cast<IMMDeviceEnumerator*>(created);
            void* notifier = nullptr;
            // The notifier is optional. The reference gained here is held in m_notifier until
            // UnInit releases it.
            if (SUCCEEDED(m_enumerator->QueryInterface(IID_IDeviceInterfaceNotifier, &notifier)) && notifier) {
                std::lock_guard<std::mutex> guard(m_lock);
                m_notifier = static_cast<IDeviceInterfaceNotifier*>(notifier);
            }
            const HRESULT hr = m_enumerator->RegisterEndpointNotificationCallback(this);
            QZLOG("IMMDeviceEnumerator::RegisterEndpointNotificationCallback, hr=0x%x.\n", static_cast<unsigned>(hr));
        }
    }
    if (!m_watch.joinable()) {
        std::string folder;
        {
            std::lock_guard<std::mutex> guard(g_folderLock);
            folder = *g_classFolder;
        }
        StartWatch(folder);
    }
}

void MMNotificationClient::UnInit()
{
    QZLOG("%s()\n", "MMNotificationClient::UnInit");
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Done first: a callback that arrives during the teardown finds no timers and arms
        // nothing.
        m_timers = nullptr;
    }
    // Joined before the handles are collected, otherwise the thread could register another class
    // after UnregisterClasses had taken the list.
    StopWatch();
    // Outside the lock: the enumerator's thread may be inside a callback that takes it.
    UnregisterClasses();
    IDeviceInterfaceNotifier* notifier = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Only now, since UnregisterClasses still needs the notifier.
        std::swap(notifier, m_notifier);
    }
    if (notifier) notifier->Release();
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

// Both callers hold m_lock, which also guards m_clock. Before Init the system clock is used.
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
    // With changes at 0, 400 and 1000 ms, the first arms the timer for 2010 ms, the second is
    // skipped and the third re-arms it for 3010 ms. A skipped change does not move
    // m_lastDefaultChange.
    if (m_haveDefaultChange && now - m_lastDefaultChange < kDebounceMs) return;
    m_haveDefaultChange = true;
    m_lastDefaultChange = now;
    // One fixed id is used, so the old timer is removed first. With device events disabled none is
    // set in its place, but the pending bits remain.
    m_timers->KillTimer(kDefaultDeviceTimerId);
    if (VynSdk::Instance()->DeviceEventsEnabled()) m_timers->SetTimer(kDefaultDeviceTimerId, kDefaultDeviceDelayMs);
}

// Needs m_lock held. Ids climb to 65534 and then start again at kFirstDeviceInterfaceTimerId,
// which also catches a value below the range.
uint32_t MMNotificationClient::NextInterfaceTimerId()
{
    if (m_interfaceTimerId < kFirstDeviceInterfaceTimerId || m_interfaceTimerId >= kLastInterfaceTimerId)
        m_interfaceTimerId = kFirstDeviceInterfaceTimerId;
    else
        ++m_interfaceTimerId;
    return m_interfaceTimerId;
}

// Unlike a default-device change this kills no earlier timer: each accepted change has its own id,
// so changes at 0 and 1500 ms give timers due at 2000 and 3500 ms.
void MMNotificationClient::OnDeviceInterfaceChange()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_timers) return;
    const uint64_t now = Now();
    if (m_haveInterfaceChange && now - m_lastInterfaceChange < kDebounceMs) return;
    // The id and the debounce time advance even when device events are disabled and no timer is
    // set.
    const uint32_t id = NextInterfaceTimerId();
    m_haveInterfaceChange = true;
    m_lastInterfaceChange = now;
    if (VynSdk::Instance()->DeviceEventsEnabled()) m_timers->SetTimer(id, kInterfaceDelayMs);
}

} // namespace XV_SDK
