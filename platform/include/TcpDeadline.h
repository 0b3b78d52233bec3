// Blocking-style TCP steps with one deadline (steady clock, ms) for the stand-in components that
// talk to the local servers' control ports: header-only, since each component is a library of
// its own.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace tcpdeadline {

// "host" or "host:port" of a server entry: false for an empty host, one with blanks or ';', or a
// port that is not 1 to 65535; a missing port is `defaultPort`.
inline bool ParseHostPort(const std::string& text, uint16_t defaultPort, std::string* host, uint16_t* port)
{
    size_t colon = text.rfind(':');
    std::string name = colon == std::string::npos ? text : text.substr(0, colon);
    unsigned long number = defaultPort;
    if (colon != std::string::npos) {
        std::string digits = text.substr(colon + 1);
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        number = std::stoul(digits);
    }
    if (name.empty() || name.find_first_of(" \t\r\n;") != std::string::npos || number == 0 || number > 65535)
        return false;
    *host = name;
    *port = static_cast<uint16_t>(number);
    return true;
}

inline int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits for `events` on `fd` until the deadline; false on time-out or error.
inline bool WaitFor(int fd, short events, int64_t deadline)
{
    for (;;) {
        int64_t left = deadline - NowMs();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && (p.revents & (events | POLLHUP | POLLERR));
    }
}

// A connection to host:port (IPv4) made before the deadline: a non-blocking, close-on-exec socket
// without Nagle's delay, or -1 with what failed in `why`. `made`, when given, is called with each
// socket before its connect is tried (false gives the connect up) and with -1 before a socket
// that failed is closed: another thread may shut the socket down meanwhile, which ends the wait
// for an address that drops the connect at once.
inline int Connect(const std::string& host, uint16_t port, int64_t deadline, std::string* why,
                   const std::function<bool(int fd)>& made = nullptr)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) {
        if (why) *why = std::string("cannot resolve: ") + gai_strerror(rc);
        return -1;
    }
    int result = -1;
    for (addrinfo* ai = list; ai && result < 0; ai = ai->ai_next) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        int err = 0;
        if (made && !made(fd)) {
            err = ECANCELED;
        } else if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                err = ETIMEDOUT;
                if (WaitFor(fd, POLLOUT, deadline)) {
                    socklen_t len = sizeof(err);
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                }
            }
        }
        if (err == 0) {
            result = fd;
        } else {
            if (why) *why = std::string("connect failed: ") + std::strerror(err);
            if (made) made(-1);
            close(fd);
            if (err == ECANCELED) break;
        }
    }
    freeaddrinfo(list);
    return result;
}

} // namespace tcpdeadline
