// How the end-to-end tests wait: always on a condition, never for a fixed time, with one
// generous time-out. A CI machine may have two cores running sanitized tests side by side, so a
// step that takes milliseconds here can take seconds there; only a failing test waits this long.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace vyntest {

constexpr int kWaitSeconds = 30;
constexpr std::chrono::seconds kWaitTimeout{kWaitSeconds};
// What waits on another SDK process: it loads every component, starts and logs in under a
// sanitizer, which on a loaded two-core machine has been seen to take as long as the shared
// time-out alone.
constexpr std::chrono::seconds kHostWaitTimeout{kWaitSeconds * 3};

// Polls `done` until it holds or the time-out passes; whether it held.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWaitTimeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs `end` on every way out of a scope: a test that holds another thread lets it go even when
// an assertion returns early, before what the held thread uses goes out of scope.
class AtScopeEnd {
public:
    explicit AtScopeEnd(std::function<void()> end) : m_end(std::move(end)) {}
    ~AtScopeEnd() { m_end(); }
    AtScopeEnd(const AtScopeEnd&) = delete;
    AtScopeEnd& operator=(const AtScopeEnd&) = delete;

private:
    std::function<void()> m_end;
};

}  // namespace vyntest
