// The one monotonic millisecond clock of the SDK and the cancellable timer that serves every
// retry, debounce, poll and time-out. Tests inject a ManualClock and move it by hand, so nothing
// waits through real seconds.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace commonutil {

class IMonotonicClock {
public:
    virtual ~IMonotonicClock() = default;
    virtual uint64_t NowMs() = 0;
    // Called whenever the clock moves other than with real time (a manual clock); the system
    // clock never calls it.
    using MoveListener = std::function<void()>;
    virtual void Subscribe(void* owner, MoveListener listener)
    {
        (void)owner;
        (void)listener;
    }
    virtual void Unsubscribe(void* owner) { (void)owner; }
};

// Milliseconds of the system's monotonic clock.
IMonotonicClock* GetSystemClock();

// A clock that moves only when told to.
class ManualClock : public IMonotonicClock {
public:
    explicit ManualClock(uint64_t startMs = 0) : m_now(startMs) {}
    uint64_t NowMs() override;
    void Advance(uint64_t ms);
    void Subscribe(void* owner, MoveListener listener) override;
    void Unsubscribe(void* owner) override;

private:
    std::mutex m_lock;
    uint64_t m_now;
    std::map<void*, MoveListener> m_listeners;
};

// Runs callbacks on its own thread once their delay has passed on its clock. Once Cancel (or
// CancelAll) has returned, the cancelled callback is not running and never runs, unless Cancel
// was called from that callback itself.
class CancellableTimer {
public:
    using Callback = std::function<void()>;

    // `clock` null: the system clock. The clock must outlive the timer.
    explicit CancellableTimer(IMonotonicClock* clock = nullptr);
    ~CancellableTimer();
    CancellableTimer(const CancellableTimer&) = delete;
    CancellableTimer& operator=(const CancellableTimer&) = delete;

    // A new timer id (never 0); 0 after Stop.
    uint32_t Schedule(uint64_t delayMs, Callback callback);
    // True when the callback had not run yet.
    bool Cancel(uint32_t id);
    void CancelAll();
    // Cancels everything and ends the thread; later Schedule calls are refused.
    void Stop();
    size_t Pending();
    IMonotonicClock* Clock() const { return m_clock; }

private:
    struct Entry {
        uint64_t due;
        Callback callback;
    };
    void Run();
    void WaitForRunning(std::unique_lock<std::mutex>& guard, uint32_t id);

    IMonotonicClock* m_clock;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::map<uint32_t, Entry> m_entries;
    uint32_t m_nextId = 1;
    uint32_t m_running = 0;
    uint64_t m_moves = 0; // moves of a manual clock, so a move while the clock is read is not missed
    std::thread::id m_threadId;
    bool m_stopped = false;
    std::thread m_thread;
};

} // namespace commonutil
