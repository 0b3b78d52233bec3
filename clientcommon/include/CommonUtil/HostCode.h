// Whether a thread is running the host's code (an event handler or a frame observer), readable
// from other threads. A host's handler may wait for a thread that leaves the meeting: a leave
// never waits for a call that is inside the host's code, and what that call still runs in is
// held by the call itself (listener lists keep a shared listener for each call). Only the SDK's
// release waits for those calls.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <tuple>
#include <type_traits>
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

// Whether a leave goes on without waiting for the host's code in flight (off while the SDK is
// released: its teardown waits for that code).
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
    // Keeps `fn(values...)` for the end of the open stretch. The values are copied: nothing kept
    // may refer to the raiser's locals, which are gone by then, so a pointer (other than to a
    // function) or a reference wrapper does not compile; nor does a lambda with captures.
    template <typename... Params, typename... Values>
    static void Keep(void (*fn)(Params...), Values&&... values)
    {
        static_assert(((!std::is_pointer<std::decay_t<Values>>::value ||
                        std::is_function<std::remove_pointer_t<std::decay_t<Values>>>::value) && ...),
                      "a kept call carries values, not pointers to them");
        static_assert((!IsReferenceWrapper<std::decay_t<Values>>::value && ...),
                      "a kept call carries values, not references to them");
        Queue().push_back([fn, kept = std::tuple<std::decay_t<Values>...>(std::forward<Values>(values)...)] {
            std::apply(fn, kept);
        });
    }

private:
    template <typename T> struct IsReferenceWrapper : std::false_type {};
    template <typename T> struct IsReferenceWrapper<std::reference_wrapper<T>> : std::true_type {};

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
