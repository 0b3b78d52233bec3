// Reconnect once `interval` seconds have passed since the last Reset; until then each check
// reports the whole seconds still to wait. Time is read from a monotonic clock, so a wall-clock
// step neither stalls nor hurries the reconnection.
#pragma once

#include "CommonUtil/MonotonicClock.h"
#include "MeetingFront/NotifiableReconnectionStrategy.h"

#include <cstdint>
#include <mutex>

class TimingReconnectionStrategy : public NotifiableReconnectionStrategy {
public:
    static constexpr int32_t kDefaultIntervalSeconds = 3;

    // `clock` null: the system clock. Notify gets (remaining seconds, interval seconds).
    TimingReconnectionStrategy(Notify notify, commonutil::IMonotonicClock* clock = nullptr);

    int ShouldReconnect() override;
    // `value` becomes the interval in seconds, counted from now.
    bool Reset(unsigned value) override;

    int32_t Interval();

private:
    commonutil::IMonotonicClock* const m_clock;
    // Reset from the online manager's notifications while its poll may be checking.
    std::mutex m_lock;
    int32_t m_interval = kDefaultIntervalSeconds;
    uint64_t m_resetMs;
};
