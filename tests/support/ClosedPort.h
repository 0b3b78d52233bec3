// A local port on which nothing listens: kept bound (never listening) for as long as this lives,
// so that no other program running beside the test can be handed it meanwhile.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace vyntest {

class ClosedPort {
public:
    ClosedPort()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~ClosedPort() { close(m_fd); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    uint16_t Port() const { return m_port; }
    // "tcp:127.0.0.1:<port>;", as the connection component takes links.
    std::string Link() const { return "tcp:127.0.0.1:" + std::to_string(m_port) + ";"; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

} // namespace vyntest
