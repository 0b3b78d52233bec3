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

void BurstLog::Failure(const std::string& line)
{
    if (m_inBurst) return;
    m_inBurst = true;
    WriteLog(m_sink, line);
}

}  // namespace avmedia
