#include "CommonUtil/MonotonicClock.h"

#include "CommonUtil/ExitProof.h"

#include <chrono>

namespace commonutil {
namespace {

class SystemClock : public IMonotonicClock {
public:
    uint64_t NowMs() override
    {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
};

} // namespace

IMonotonicClock* GetSystemClock()
{
    // Threads that run on at process exit still read it.
    static ExitProof<SystemClock> clock;
    return &*clock;
}

uint64_t ManualClock::NowMs()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_now;
}

void ManualClock::Advance(uint64_t ms)
{
    // Listeners are told under the lock, so one that unsubscribed is never called afterwards.
    std::lock_guard<std::mutex> guard(m_lock);
    m_now += ms;
    for (auto& entry : m_listeners) entry.second();
}

void ManualClock::Subscribe(void* owner, MoveListener listener)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_listeners[owner] = std::move(listener);
}

void ManualClock::Unsubscribe(void* owner)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_listeners.erase(owner);
}

CancellableTimer::CancellableTimer(IMonotonicClock* clock) : m_clock(clock ? clock : GetSystemClock())
{
    m_clock->Subscribe(this, [this] {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_moves;
        m_wake.notify_all();
    });
    m_thread = std::thread(&CancellableTimer::Run, this);
}

CancellableTimer::~CancellableTimer()
{
    Stop();
}

void CancellableTimer::Stop()
{
    bool first = false;
    {
        std::unique_lock<std::mutex> guard(m_lock);
        first = !m_stopped;
        m_stopped = true;
        m_entries.clear();
        m_wake.notify_all();
    }
    if (first) m_clock->Unsubscribe(this);
    if (!m_thread.joinable()) return;
    // Stopped from one of its own callbacks: the thread ends by itself after that callback.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

uint32_t CancellableTimer::Schedule(uint64_t delayMs, Callback callback)
{
    if (!callback) return 0;
    const uint64_t due = m_clock->NowMs() + delayMs;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stopped) return 0;
    uint32_t id = m_nextId++;
    if (id == 0) id = m_nextId++;
    m_entries[id] = Entry{due, std::move(callback)};
    m_wake.notify_all();
    return id;
}

void CancellableTimer::WaitForRunning(std::unique_lock<std::mutex>& guard, uint32_t id)
{
    // A callback cancelling itself (or its neighbours) from the timer thread must not wait.
    if (std::this_thread::get_id() == m_threadId) return;
    m_wake.wait(guard, [&] { return m_running == 0 || (id != 0 && m_running != id); });
}

bool CancellableTimer::Cancel(uint32_t id)
{
    std::unique_lock<std::mutex> guard(m_lock);
    const bool pending = m_entries.erase(id) > 0;
    WaitForRunning(guard, id);
    return pending;
}

void CancellableTimer::CancelAll()
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_entries.clear();
    WaitForRunning(guard, 0);
}

size_t CancellableTimer::Pending()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries.size();
}

void CancellableTimer::Run()
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_threadId = std::this_thread::get_id();
    while (!m_stopped) {
        if (m_entries.empty()) {
            m_wake.wait(guard);
            continue;
        }
        // The earliest due entry; equal times run in scheduling order.
        auto next = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->second.due < next->second.due) next = it;
        const uint32_t id = next->first;
        const uint64_t moves = m_moves;
        guard.unlock();
        const uint64_t now = m_clock->NowMs();
        guard.lock();
        if (m_stopped) break;
        auto found = m_entries.find(id);
        // Cancelled, or the clock moved while it was read: look again.
        if (found == m_entries.end() || moves != m_moves) continue;
        if (found->second.due > now) {
            // A manual clock wakes the wait when it moves; the system clock by the time-out.
            m_wake.wait_for(guard, std::chrono::milliseconds(found->second.due - now));
            continue;
        }
        Callback callback = std::move(found->second.callback);
        m_running = found->first;
        m_entries.erase(found);
        guard.unlock();
        callback();
        callback = nullptr;
        guard.lock();
        m_running = 0;
        m_wake.notify_all();
    }
}

} // namespace commonutil
