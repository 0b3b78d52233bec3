// One network camera's check: TCP connect with a time-out, then OPTIONS and DESCRIBE, as a player
// opens a stream. Runs on the caller's thread; ends early once `stop` is set.
#pragma once

#include "RtspText.h"

#include <atomic>
#include <string>

namespace avenv {

enum class RtspOutcome { kConnected, kAuthRequired, kNotFound };

class RtspProbe {
public:
    RtspProbe(const RtspUrl& url, int timeoutMs, const std::atomic<bool>& stop)
        : m_url(url), m_timeoutMs(timeoutMs), m_stop(stop)
    {
    }
    RtspOutcome Run();

private:
    int Connect();
    // Sends the request and reads its answer; false on any failure.
    bool Exchange(int fd, const std::string& request, RtspAnswer* answer);
    // Waits for `events` on `fd` until the time-out or the stop.
    bool Wait(int fd, short events, long long deadlineMs);

    RtspUrl m_url;
    int m_timeoutMs;
    const std::atomic<bool>& m_stop;
};

} // namespace avenv
