// The line exchange with the VNC server (a repeater) that stands between a sharer and its viewers:
// a request line and an answer line, then raw RFB bytes on the same connection.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

namespace vncremote {

// "host[:port]"; false for anything else. Without a port, the RFB repeater's usual 5500.
bool ParseRepeaterAddress(const std::string& text, std::string* host, uint16_t* port);

// A blocking TCP connection to `host`:`port` within `timeoutMs`; -1 (logged) on failure.
int RepeaterConnect(const std::string& host, uint16_t port, uint32_t timeoutMs);

// Writes `request` and a newline, then reads one answer line (newline removed, at most 512
// bytes) within `timeoutMs`, without reading past it. False (logged) on error or time-out.
bool RepeaterExchange(int fd, const std::string& request, std::string* answer, uint32_t timeoutMs);

// Reads one line if one is waiting (non-blocking); false when none is complete yet or the
// connection ended (`ended` set).
bool RepeaterReadLine(int fd, std::string* buffer, std::string* line, bool* ended);

void VncLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The RFB libraries write to their sockets without MSG_NOSIGNAL: while one of these lives, a
// write to a link the peer closed fails with EPIPE on this thread instead of ending the process
// with SIGPIPE. The signal it raised is taken back before the thread's mask is restored.
class ScopedNoSigpipe {
public:
    ScopedNoSigpipe();
    ~ScopedNoSigpipe();
    ScopedNoSigpipe(const ScopedNoSigpipe&) = delete;
    ScopedNoSigpipe& operator=(const ScopedNoSigpipe&) = delete;

private:
    sigset_t m_old;
    bool m_wasPending = false;
};

// The RFB libraries report their errors and keep their chatter (a line for each protocol step)
// to themselves; once per process, before the first RFB object.
void QuietRfbLibraries();

} // namespace vncremote
