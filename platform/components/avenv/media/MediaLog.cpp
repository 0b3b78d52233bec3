/*
 * Routes lines to a sink or stderr, with a burst's first failure passing through the same counting
 * limiter as other repeated events.
 */
#include "MediaLog.h"

#include <cstdio>

namespace avmedia {

void WriteLog(const LogSink& sink, const std::string& line)
{
    if (sink)
        sink(line);
    else
        std::fprintf(stderr, "avmedia: %s\n", line.c_str());
}

bool LogLimiter::Take(uint64_t* count)
{
    // The increment's own result is used, so two threads never judge the same count.
    const uint64_t n = ++m_count;
    if (count) *count = n;
    return n <= 10 || n % 1000 == 0;
}

void BurstLog::Failure(const std::string& line)
{
    if (m_inBurst) return;
    m_inBurst = true;
    WriteLimited(m_sink, m_bursts, line);
}

void WriteLimited(const LogSink& sink, LogLimiter& limiter, const std::string& line)
{
    uint64_t n = 0;
    if (!limiter.Take(&n)) return;
    WriteLog(sink, n <= 10 ? line : line + " (" + std::to_string(n) + " times)");
}

}  // namespace avmedia
