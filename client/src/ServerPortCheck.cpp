/*
 * Resolves an address and tries a TCP connect to each result in turn until one succeeds or the
 * time is up. All attempts share one end time, fixed before the lookup, so a slow lookup or a
 * silent first address leaves less for the rest.
 */
#include "ServerPortCheck.h"

#include <QString>
#include <QtDebug>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The socket is non-blocking, so connect usually returns at once with EINPROGRESS and poll does
// the waiting.
bool ConnectWithin(const addrinfo& target, std::chrono::steady_clock::time_point end)
{
    const int fd = socket(target.ai_family, target.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, target.ai_protocol);
    if (fd < 0) return false;
    bool connected = connect(fd, target.ai_addr, target.ai_addrlen) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        for (;;) {
            // Worked out anew in each round, so a signal that interrupts poll does not extend the
            // wait. Once the end has passed, 0 makes poll look once without waiting.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            const int rc = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (rc < 0 && errno == EINTR) continue;
            if (rc > 0) {
                int error = 0;
                socklen_t length = sizeof(error);
                // A writable socket only means the attempt has finished; SO_ERROR tells whether it
                // succeeded, for instance 0 or ECONNREFUSED.
                connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
            break;
        }
    }
    close(fd);
    return connected;
}

} // namespace

bool serverPortReachable(const std::string& address, int port, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    bool reachable = false;
    if (port > 0 && port <= 65535 && !address.empty()) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) == 0) {
            for (addrinfo* at = found; at && !reachable && std::chrono::steady_clock::now() < end; at = at->ai_next)
                reachable = ConnectWithin(*at, end);
            freeaddrinfo(found);
        }
    }
    if (!reachable)
        qWarning().noquote() << "Server port check:" << QString::fromStdString(address) << port << "does not answer within"
                             << timeout.count() << "ms";
    return reachable;
}
