// Whether a thread is running the host's code (an event handler or a frame observer), readable
// from other threads. A host's handler may wait for a thread that leaves the meeting: a leave
// never waits for a call that is inside the host's code, and what that call still uses is kept
// until it returns instead. Only the SDK's release waits for those calls (it turns the skipping
// off for its teardown).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace commonutil {

// This thread's depth of host code; other threads read it through the pointer.
inline std::atomic<int>& HostCodeDepth()
{
    thread_local std::atomic<int> depth{0};
    return depth;
}

// Threads inside host code now, all threads together.
inline std::atomic<int>& HostCodeThreads()
{
    static std::atomic<int> threads{0};
    return threads;
}

// Whether waits for listener calls skip those inside host code (off while the SDK is released).
inline std::atomic<bool>& HostCodeNotWaitedFor()
{
    static std::atomic<bool> skipped{true};
    return skipped;
}

// Marks the calling thread as running host code while it lives.
class InHostCode {
public:
    InHostCode()
    {
        if (HostCodeDepth().fetch_add(1) == 0) ++HostCodeThreads();
    }
    ~InHostCode()
    {
        if (HostCodeDepth().fetch_sub(1) == 1) --HostCodeThreads();
    }
    InHostCode(const InHostCode&) = delete;
    InHostCode& operator=(const InHostCode&) = delete;
};

// A stretch in which this thread holds a lock that a leave takes (a notification under the
// room's lock): host code it raises meanwhile runs once the outermost stretch has ended, when
// the lock is no longer held, in the order it was raised. Declared before the lock it covers.
class HostCodeHeldBack {
public:
    HostCodeHeldBack() { ++Depth(); }
    ~HostCodeHeldBack()
    {
        if (--Depth() > 0) return;
        // A call may raise more, and hold back again: taken one at a time.
        while (!Queue().empty()) {
            std::function<void()> call = std::move(Queue().front());
            Queue().erase(Queue().begin());
            call();
        }
    }
    HostCodeHeldBack(const HostCodeHeldBack&) = delete;
    HostCodeHeldBack& operator=(const HostCodeHeldBack&) = delete;

    // Whether a stretch is open on this thread.
    static bool Open() { return Depth() > 0; }
    // Keeps `call` for the end of the open stretch.
    static void Keep(std::function<void()> call) { Queue().push_back(std::move(call)); }

private:
    static int& Depth()
    {
        thread_local int depth = 0;
        return depth;
    }
    static std::vector<std::function<void()>>& Queue()
    {
        thread_local std::vector<std::function<void()>> queue;
        return queue;
    }
};

// Whether a thread other than the calling one is inside host code.
inline bool HostCodeElsewhere() { return HostCodeThreads().load() > (HostCodeDepth().load() > 0 ? 1 : 0); }

// Returns once no other thread is inside host code (the SDK's release). Nothing tells when a call
// returns, so it looks again every millisecond.
inline void WaitForHostCodeElsewhere()
{
    while (HostCodeElsewhere()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace commonutil
