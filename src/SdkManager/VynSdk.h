// The SDK's life cycle: initSdk brings up the application, its folders, the crash writer, the
// client identifier, the front side, the timer service and the device watcher in a fixed order;
// releaseSdk takes them down. Timer handlers run on the timer service's thread, so the host
// needs no message loop.
#pragma once

#include "CommonUtil/CallGate.h"
#include "CommonUtil/SingleObject.h"
#include "SdkTypes.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace commonutil {
class IMonotonicClock;
}

namespace XV_SDK {

class SdkTimerService;

// Timer id of a default audio device change; device-interface changes use ids from 61441.
constexpr uint32_t kDefaultDeviceTimerId = 0xEFFF;
constexpr uint32_t kFirstDeviceInterfaceTimerId = 61441;

class VynSdk : public commonutil::SingleObject<VynSdk> {
public:
    // Init and Release run one at a time: a second one waits for the one under way. Release
    // asked inside a host handler is carried out once that handler has returned, on a thread of
    // its own (the handler's may be one the release ends); an Init or Release called meanwhile
    // waits for it. Init from inside a handler is refused (logged) and answers whether the SDK is
    // up; both are refused from inside an SDK call that is no handler.
    int Init(const SdkInitParam* param);
    void Release();

    // The front side's ready callback: device events start arming timers.
    void OnFrontReady() { m_deviceEvents.exchange(1); }
    bool DeviceEventsEnabled() const { return m_deviceEvents.load() != 0; }
    bool Initialised() const { return m_initialised.load() != 0; }
    // Host calls into the SDK's objects pass this gate: releaseSdk closes it first and waits for
    // the calls inside, initSdk opens it again.
    commonutil::CallGate& Calls() { return m_calls; }
    // Null before initSdk's timer step and after releaseSdk.
    SdkTimerService* Timers();
    // The clock of the timer service made by the next initSdk (tests: a manual clock); null for
    // the system clock. It must outlive that service.
    static void SetClock(commonutil::IMonotonicClock* clock);
    static commonutil::IMonotonicClock* Clock();

    // The timer handler: on the timer thread.
    void OnTimer(uint32_t id);

    // Reads W/doc/identifier when its first line is an identifier as MakeIdentifier makes them;
    // otherwise (none, empty, too long, another text, a folder in its place) makes a new one and
    // writes it there, logging what was wrong without the content. A folder with content stays,
    // and the new identifier then serves this run only. Exposed for tests.
    static std::u16string LoadOrMakeIdentifier(const std::u16string& docDirectory);
    // True for the form MakeIdentifier writes.
    static bool IsIdentifier(const std::string& text);
    static std::u16string MakeIdentifier();

private:
    friend class commonutil::SingleObject<VynSdk>;
    VynSdk() = default;
    ~VynSdk() override;

    int InitLocked(const SdkInitParam* param);
    void ReleaseLocked();
    // True (logged) when the calling thread is inside a host handler or a gated SDK call.
    bool CalledFromInside(const char* what);
    // A test value (not 0) under this name makes the thread of a release asked in a handler fail.
    static constexpr const char* kNoReleaseThreadName = "VynSdk: no thread for an asked release";
    // A release asked inside a handler: started when the handler has returned, and the meeting
    // marked left once its thread is there.
    void AskReleaseAfterHandler();
    void StartAskedRelease();
    bool ReleaseAsked();
    // Waits for an asked release to end; whether one was asked.
    bool WaitForAskedRelease();
    // At process exit: no more events, and a release under way ends first.
    static void OnProcessExit();

    std::atomic<uint8_t> m_deviceEvents{0};
    std::atomic<uint8_t> m_initialised{0};
    std::mutex m_lifeLock; // Init and Release, one at a time
    commonutil::CallGate m_calls;
    std::mutex m_timersLock;
    std::shared_ptr<SdkTimerService> m_timers;
    std::mutex m_askedLock;
    std::condition_variable m_askedDone;
    bool m_releaseAsked = false;   // asked inside a handler and not yet carried out
    bool m_releaseRunning = false; // and under way on m_releaser
    bool m_processEnding = false;  // no asked release starts any more
    std::thread m_releaser;        // carries it out; joined by whoever waits for it
};

} // namespace XV_SDK
