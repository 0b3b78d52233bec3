// Where the media libraries write their log lines. Each coder and assembler takes its own sink so
// that the component can route lines to its log and a test can read them; an empty sink writes to
// stderr with the "avmedia:" prefix.
#pragma once

#include <functional>
#include <string>

namespace avmedia {

using LogSink = std::function<void(const std::string& line)>;

void WriteLog(const LogSink& sink, const std::string& line);

// Logs the first failure of a burst and stays quiet until Recovered() says the stream is well
// again, so a broken stream writes one line, not one per packet.
class BurstLog {
public:
    explicit BurstLog(LogSink sink) : m_sink(std::move(sink)) {}
    void Failure(const std::string& line);
    void Recovered() { m_inBurst = false; }

private:
    LogSink m_sink;
    bool m_inBurst = false;
};

}  // namespace avmedia
