// A loopback port that listens and never answers: the kernel completes connections from its
// backlog and nothing is read, so a test can tell afterwards whether anything connected to it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace vyntest {

class SilentListener {
public:
    SilentListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_fd, 8) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener()
    {
        if (m_fd >= 0) close(m_fd);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // 0 when the socket could not be made.
    uint16_t Port() const { return m_port; }
    // Waits up to `ms` for a connection in the backlog, leaving it there.
    bool WaitForClient(int ms) const
    {
        pollfd wait{m_fd, POLLIN, 0};
        return poll(&wait, 1, ms) == 1;
    }
    // Whether a connection is waiting in the backlog (taken and closed by the call).
    bool ReachedByAnyone()
    {
        int peer = accept(m_fd, nullptr, nullptr);
        if (peer < 0) return false;
        close(peer);
        return true;
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

} // namespace vyntest
