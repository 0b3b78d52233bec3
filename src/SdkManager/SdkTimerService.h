// The SDK's timers by id, in place of a hidden window's: one thread of the SDK runs every
// handler. SetTimer re-arms an id (the old due time is dropped), a timer fires every `ms` until
// killed, and KillTimer works from any thread, the handler's own included.
#pragma once

#include "CommonUtil/MonotonicClock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace XV_SDK {

class SdkTimerService {
public:
    using Handler = std::function<void(uint32_t id)>;

    // `clock` null: the system clock. The clock must outlive the service.
    SdkTimerService(commonutil::IMonotonicClock* clock, Handler handler);
    ~SdkTimerService();
    SdkTimerService(const SdkTimerService&) = delete;
    SdkTimerService& operator=(const SdkTimerService&) = delete;

    // False once stopped.
    bool SetTimer(uint32_t id, uint32_t ms);
    // True when the id was armed.
    bool KillTimer(uint32_t id);
    bool IsArmed(uint32_t id);
    // Kills every timer and joins the thread; later SetTimer calls are refused.
    void Stop();

private:
    struct Armed {
        uint32_t scheduled = 0; // id of the pending callback in m_timer
        uint64_t generation = 0;
        uint32_t ms = 0;
    };
    void Fire(uint32_t id, uint64_t generation);
    void ScheduleLocked(uint32_t id, Armed& armed);

    Handler m_handler;
    std::mutex m_lock;
    std::map<uint32_t, Armed> m_armed;
    uint64_t m_nextGeneration = 1;
    bool m_stopped = false;
    commonutil::CancellableTimer m_timer;
};

} // namespace XV_SDK
