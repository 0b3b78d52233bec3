/*
 * Carries the line-based handshake that comes before raw RFB on a TCP connection, and keeps the
 * RFB libraries' log output and SIGPIPE in check. ParseRepeaterAddress and RepeaterConnect lead to
 * a socket, and RepeaterExchange sends one request and reads its answer on it. RepeaterReadLine is
 * for a link that stays open: the caller must pass the same buffer each time, because the start of
 * an unfinished line waits there between calls.
 */
#include "RepeaterLink.h"

#include "TcpDeadline.h"

#include <rfb/rfb.h>
#include <rfb/rfbclient.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

namespace vncremote {

namespace {

constexpr uint16_t kDefaultRepeaterPort = 5500;
constexpr size_t kMaxLine = 512;

int64_t RepeaterNowMs() { return tcpdeadline::NowMs(); }

bool RepeaterWait(int fd, short events, int64_t deadline) { return tcpdeadline::WaitFor(fd, events, deadline); }

} // namespace

namespace {
void RfbQuietLog(const char*, ...) {}

// The libraries' own log functions stamp each line with localtime(), whose one result buffer the
// sharer's and the viewers' threads would write at once; their lines go through this instead.
void RfbLogLine(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // A message over 1023 bytes is cut. Trailing newlines are removed because the format below
    // adds its own, so "abc\n\n" still prints as one line.
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == '\n') text[--length] = '\0';
    std::fprintf(stderr, "vncremote: rfb: %s\n", text);
}
} // namespace

ScopedNoSigpipe::ScopedNoSigpipe()
{
    sigset_t pipe, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigemptyset(&pending);
    // A signal stays pending only while it is blocked, so a SIGPIPE found here was raised before
    // this object existed and the destructor must leave it in place.
    m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &m_old);
}

ScopedNoSigpipe::~ScopedNoSigpipe()
{
    sigset_t pipe, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigemptyset(&pending);
    if (!m_wasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        // The signal is taken while still blocked, since restoring the mask first could deliver
        // it. The zero timeout makes this a poll, not a wait.
        const timespec none{0, 0};
        sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}

void QuietRfbLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The variable is read at the first call only; errors are printed whether it is set or
        // not.
        const bool chatter = getenv("VYN_RFB_LOG") != nullptr;
        rfbLog = chatter ? RfbLogLine : RfbQuietLog;
        rfbClientLog = chatter ? RfbLogLine : RfbQuietLog;
        rfbErr = RfbLogLine;
        rfbClientErr = RfbLogLine;
    });
}

bool ParseRepeaterAddress(const std::string& text, std::string* host, uint16_t* port)
{
    return tcpdeadline::ParseHostPort(text, kDefaultRepeaterPort, host, port);
}

int RepeaterConnect(const std::string& host, uint16_t port, uint32_t timeoutMs)
{
    std::string why;
    int fd = tcpdeadline::Connect(host, port, RepeaterNowMs() + timeoutMs, &why);
    if (fd < 0) VncLog("VNC server %s:%u: %s", host.c_str(), unsigned(port), why.c_str());
    return fd;
}

bool RepeaterExchange(int fd, const std::string& request, std::string* answer, uint32_t timeoutMs)
{
    // One deadline covers both sending and reading, so a slow send leaves less time for the
    // answer.
    const int64_t deadline = RepeaterNowMs() + timeoutMs;
    const std::string line = request + "\n";
    size_t sent = 0;
    while (sent < line.size()) {
        ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            // send may take only part of the line, so the next round goes on from the first unsent
            // byte.
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!RepeaterWait(fd, POLLOUT, deadline)) break;
        } else {
            break;
        }
    }
    if (sent < line.size()) {
        VncLog("VNC server: sending \"%s\" failed", request.c_str());
        return false;
    }
    // One byte at a time: what follows the answer line is RFB and belongs to the caller.
    answer->clear();
    for (;;) {
        char c = 0;
        ssize_t n = recv(fd, &c, 1, 0);
        if (n == 1) {
            if (c == '\n') return true;
            // With 512 bytes stored, only a newline is still accepted; any other byte ends the
            // exchange as broken off.
            if (answer->size() >= kMaxLine) break;
            answer->push_back(c);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!RepeaterWait(fd, POLLIN, deadline)) {
                VncLog("VNC server: no answer to \"%s\"", request.c_str());
                return false;
            }
        } else {
            break;
        }
    }
    VncLog("VNC server: the answer to \"%s\" broke off", request.c_str());
    return false;
}

bool RepeaterReadLine(int fd, std::string* buffer, std::string* line, bool* ended)
{
    *ended = false;
    for (;;) {
        size_t end = buffer->find('\n');
        if (end != std::string::npos) {
            *line = buffer->substr(0, end);
            // Only the finished line and its newline leave the buffer: "A\nB" gives "A" and keeps
            // "B" for a later call.
            buffer->erase(0, end + 1);
            return true;
        }
        // Reached only when no newline is buffered, so this bounds how much an unfinished line can
        // pile up.
        if (buffer->size() > kMaxLine) {
            VncLog("VNC server: a control line over %zu bytes", kMaxLine);
            *ended = true;
            return false;
        }
        char chunk[256];
        ssize_t n = recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n > 0) {
            buffer->append(chunk, static_cast<size_t>(n));
            continue;
        }
        // Nothing more to read for now: the partial line stays buffered and `ended` stays false,
        // which tells the caller to try again later.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
        *ended = true;
        return false;
    }
}

} // namespace vncremote
