// Loopback ports that never answer. SilentListener listens and never answers: the kernel completes
// connections from its backlog and nothing is read, so a test can tell afterwards whether
// anything connected to it. DroppingListener drops every connect.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace vyntest {

// Sockets of this machine in `state` (as /proc/net/tcp numbers it: 1 established, 2 connecting)
// whose peer is the port `port`.
inline int SocketsTo(uint16_t port, unsigned state)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    int count = 0;
    while (std::getline(table, line)) {
        unsigned remotePort = 0, now = 0;
        char remote[64] = {};
        if (std::sscanf(line.c_str(), " %*d: %*s %63s %x", remote, &now) != 2) continue;
        const char* colon = std::strchr(remote, ':');
        if (colon && std::sscanf(colon + 1, "%x", &remotePort) == 1 && remotePort == port && now == state) ++count;
    }
    return count;
}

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
        int peer = TakeClient();
        if (peer < 0) return false;
        close(peer);
        return true;
    }
    // The connection waiting in the backlog, blocking, for the caller to speak on and close; -1
    // when none is.
    int TakeClient() { return accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// A loopback port that drops every new connection attempt, as a firewall or a dead host does: its
// backlog is full and never taken, so the kernel ignores further SYNs and a connect to it waits
// until its own deadline.
class DroppingListener {
public:
    DroppingListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_fd, 0) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        // Fillers until one is left waiting: the backlog is full from then on.
        for (int i = 0; i < 16; ++i) {
            int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (filler < 0) return;
            m_fillers.push_back(filler);
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            pollfd done{filler, POLLOUT, 0};
            if (poll(&done, 1, 1000) == 0) {
                m_port = ntohs(address.sin_port);
                m_baseline = SocketsTo(m_port, 2);
                return;
            }
        }
    }
    ~DroppingListener()
    {
        for (int filler : m_fillers) close(filler);
        if (m_fd >= 0) close(m_fd);
    }
    DroppingListener(const DroppingListener&) = delete;
    DroppingListener& operator=(const DroppingListener&) = delete;

    // 0 when the port could not be made to drop connects.
    uint16_t Port() const { return m_port; }
    // Connects to the port still waiting for an answer, not counting the listener's own fillers.
    int Waiting() const { return SocketsTo(m_port, 2) - m_baseline; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
    int m_baseline = 0;
    std::vector<int> m_fillers;
};

} // namespace vyntest
