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
    const uint64_t n = ++m_count;
    if (count) *count = n;
    return n <= 10 || n % 1000 == 0;
}

void BurstLog::Failure(const std::string& line)
{
    if (m_inBurst) return;
    m_inBurst = true;
    uint64_t n = 0;
    if (!m_bursts.Take(&n)) return;
    WriteLog(m_sink, n <= 10 ? line : line + " (" + std::to_string(n) + " times)");
}

}  // namespace avmedia
