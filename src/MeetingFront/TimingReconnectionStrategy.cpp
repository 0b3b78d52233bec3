/*
 * Reset stores the interval and the present clock time together under the lock. ShouldReconnect
 * takes a snapshot of both and returns 1 once the interval is used up, else 0 after passing the
 * remaining time to RaiseNotify.
 */
#include "MeetingFront/TimingReconnectionStrategy.h"

TimingReconnectionStrategy::TimingReconnectionStrategy(Notify notify, commonutil::IMonotonicClock* clock)
    : NotifiableReconnectionStrategy(std::move(notify)), m_clock(clock ? clock : commonutil::GetSystemClock())
{
    m_resetMs = m_clock->NowMs();
}

int TimingReconnectionStrategy::ShouldReconnect()
{
    int64_t remainingMs = 0;
    int32_t interval = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const uint64_t now = m_clock->NowMs();
        interval = m_interval;
        // Reset at 10000 ms with an interval of 3, a check at 11500 leaves 1500 ms and is reported
        // as 2 seconds.
        remainingMs = static_cast<int64_t>(m_resetMs) + static_cast<int64_t>(interval) * 1000 -
                      static_cast<int64_t>(now);
    }
    if (remainingMs <= 0) return 1;
    // Whole seconds still to wait, rounded up: never earlier than the full interval.
    const int64_t remaining = (remainingMs + 999) / 1000;
    // Raised after the lock is released: a callback that called Reset or Interval under it would
    // deadlock on the non-recursive mutex.
    RaiseNotify(static_cast<unsigned>(remaining), static_cast<unsigned>(interval));
    return 0;
}

bool TimingReconnectionStrategy::Reset(unsigned value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_interval = static_cast<int32_t>(value);
    m_resetMs = m_clock->NowMs();
    return true;
}

int32_t TimingReconnectionStrategy::Interval()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_interval;
}
