// Where the media libraries write their log lines. Each coder and assembler takes its own sink so
// that the component can route lines to its log and a test can read them; an empty sink writes to
// stderr with the "avmedia:" prefix.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace avmedia {

using LogSink = std::function<void(const std::string& line)>;

void WriteLog(const LogSink& sink, const std::string& line);

// Counts the events of one kind and says which of them are logged: the first few, then one in a
// thousand, so that a flood does not flood the log. Thread-safe.
class LogLimiter {
public:
    LogLimiter() = default;
    LogLimiter(const LogLimiter& other) : m_count(other.Count()) {}
    LogLimiter& operator=(const LogLimiter& other)
    {
        m_count = other.Count();
        return *this;
    }
    // Counts one; true when this one is logged. `count` gets the number counted with it.
    bool Take(uint64_t* count = nullptr);
    uint64_t Count() const { return m_count.load(); }

private:
    std::atomic<uint64_t> m_count{0};
};

// Writes `line` when the limiter lets it through, past the first few with the count so far.
void WriteLimited(const LogSink& sink, LogLimiter& limiter, const std::string& line);

// Logs the first failure of a burst and stays quiet until Recovered() says the stream is well
// again, so a broken stream writes one line, not one per packet; bursts themselves are limited
// like any flood, since hostile packets can end and start one with every frame.
class BurstLog {
public:
    explicit BurstLog(LogSink sink) : m_sink(std::move(sink)) {}
    void Failure(const std::string& line);
    void Recovered() { m_inBurst = false; }

private:
    LogSink m_sink;
    LogLimiter m_bursts;
    bool m_inBurst = false;
};

}  // namespace avmedia
