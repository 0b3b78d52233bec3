/*
 * Builds a counting semaphore and a manual- or auto-reset event, each on a mutex and a condition
 * variable. Waiters test the state through a predicate under the mutex, so a signal given before
 * the wait began still counts and a spurious wake-up does not end the wait.
 */
#include "CommonUtil/WLock.h"

#include <chrono>

namespace WBASELIB {

WSemaphore::WSemaphore(int32_t initialCount, int32_t maximumCount)
    : m_count(initialCount < 0 ? 0 : initialCount), m_maximum(maximumCount)
{
}

bool WSemaphore::Release(int32_t count)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Compares with the room left instead of adding first, which could overflow. With maximum
        // 5 and count 3, Release(3) finds 3 > 2 and changes nothing.
        if (count < 1 || count > m_maximum - m_count) return false;
        m_count += count;
    }
    if (count == 1)
        m_cond.notify_one();
    else
        m_cond.notify_all();
    return true;
}

uint32_t WSemaphore::Wait(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    auto ready = [this] { return m_count > 0; };
    if (milliseconds == INFINITE) {
        m_cond.wait(guard, ready);
    } else if (!m_cond.wait_for(guard, std::chrono::milliseconds(milliseconds), ready)) {
        return WAIT_TIMEOUT;
    }
    --m_count;
    return WAIT_OBJECT_0;
}

void WEvent::Set()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_set = true;
    }
    if (m_manual)
        m_cond.notify_all();
    else
        m_cond.notify_one();
}

void WEvent::Reset()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_set = false;
}

bool WEvent::IsSet()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_set;
}

uint32_t WEvent::Wait(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    auto ready = [this] { return m_set; };
    if (milliseconds == INFINITE) {
        m_cond.wait(guard, ready);
    } else if (!m_cond.wait_for(guard, std::chrono::milliseconds(milliseconds), ready)) {
        return WAIT_TIMEOUT;
    }
    // Cleared under the same lock that saw it set, so one Set lets a single waiter through.
    if (!m_manual) m_set = false;
    return WAIT_OBJECT_0;
}

} // namespace WBASELIB
