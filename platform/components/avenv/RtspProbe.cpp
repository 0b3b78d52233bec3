/*
 * Checks a camera over one TCP connection with at most two requests. Run() gets a socket from
 * Connect(), sends OPTIONS and, only after a 200, goes on to DESCRIBE. A 200 to DESCRIBE means
 * connected, a 401 to either request means that credentials are wanted, and anything else is
 * reported as not found. Socket waits go through Wait(), which watches the stop flag and an
 * absolute deadline that Connect() sets once and Exchange() sets anew for each request.
 */
#include "RtspProbe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace avenv {

namespace {

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Packs three bytes into 24 bits and writes them as four 6-bit digits: "a:b" is 0x613A62, digits
// 24, 19, 41, 34, so "YTpi". A rest of one or two bytes is padded with '=': "a" gives "YQ==", "a:"
// gives "YTo=".
std::string Base64(const std::string& text)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        // Without the casts to uint8_t, a byte above 0x7F could be sign-extended and overwrite its
        // neighbours' bits.
        uint32_t v = (static_cast<uint8_t>(text[i]) << 16) | (static_cast<uint8_t>(text[i + 1]) << 8) |
                     static_cast<uint8_t>(text[i + 2]);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    if (i < text.size()) {
        uint32_t v = static_cast<uint8_t>(text[i]) << 16;
        if (i + 1 < text.size()) v |= static_cast<uint8_t>(text[i + 1]) << 8;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < text.size() ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace

RtspOutcome RtspProbe::Run()
{
    int fd = Connect();
    if (fd < 0) return RtspOutcome::kNotFound;
    // The request line carries no credentials; they go only into the Authorization header of
    // DESCRIBE.
    const std::string target = RtspUrlWithoutUserInfo(m_url);
    RtspOutcome outcome = RtspOutcome::kNotFound;
    RtspAnswer answer;
    std::string options = "OPTIONS " + target + " RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: VynMeeting\r\n\r\n";
    if (Exchange(fd, options, &answer)) {
        if (answer.status == 401) {
            outcome = RtspOutcome::kAuthRequired;
        } else if (answer.status == 200) {
            std::string describe = "DESCRIBE " + target + " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n";
            if (m_url.hasUserInfo) describe += "Authorization: Basic " + Base64(m_url.user + ":" + m_url.password) + "\r\n";
            describe += "\r\n";
            if (Exchange(fd, describe, &answer)) {
                if (answer.status == 200)
                    outcome = RtspOutcome::kConnected;
                else if (answer.status == 401)
                    outcome = RtspOutcome::kAuthRequired;
            }
        }
    }
    close(fd);
    return outcome;
}

int RtspProbe::Connect()
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string host = m_url.host;
    // getaddrinfo() wants an IPv6 literal without the brackets of the URL: "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (getaddrinfo(host.c_str(), std::to_string(m_url.port).c_str(), &hints, &found) != 0 || !found) return -1;
    // One deadline for all addresses found, counted from the end of the name lookup: a slow first
    // address leaves less time for the next.
    const long long deadline = NowMs() + m_timeoutMs;
    int connected = -1;
    for (addrinfo* a = found; a && connected < 0 && !m_stop.load(); a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS && Wait(fd, POLLOUT, deadline)) {
            int error = 0;
            socklen_t length = sizeof error;
            // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
            rc = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 ? 0 : -1;
        }
        if (rc == 0) {
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            connected = fd;
        } else {
            close(fd);
        }
    }
    freeaddrinfo(found);
    return connected;
}

bool RtspProbe::Exchange(int fd, const std::string& request, RtspAnswer* answer)
{
    const long long deadline = NowMs() + m_timeoutMs;
    size_t sent = 0;
    while (sent < request.size()) {
        if (!Wait(fd, POLLOUT, deadline)) return false;
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise
        // SIGPIPE would by default end the process.
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    std::string received;
    char buffer[4096];
    for (;;) {
        if (!Wait(fd, POLLIN, deadline)) return false;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        received.append(buffer, static_cast<size_t>(n));
        size_t used = 0;
        // The answer may arrive in pieces, so everything received so far is parsed again after
        // each read. The parser's size limit also bounds `received`.
        RtspRead read = ReadRtspAnswer(received.data(), received.size(), answer, &used);
        if (read == RtspRead::kInvalid) return false;
        if (read == RtspRead::kComplete) return true;
    }
}

bool RtspProbe::Wait(int fd, short events, long long deadlineMs)
{
    for (;;) {
        if (m_stop.load()) return false;
        long long left = deadlineMs - NowMs();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        // In short steps, so that a stop is seen soon.
        int rc = poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
        if (rc < 0 && errno != EINTR) return false;
        // A hang-up or error counts as ready, so that the caller's next socket call reports it
        // instead of waiting out the deadline.
        if (rc > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

} // namespace avenv
