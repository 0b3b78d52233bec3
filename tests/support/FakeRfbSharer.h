// A VNC server and sharer in one, for viewers under test: it listens on 127.0.0.1, answers the
// first connection's request line with `answer`, then (for "OK") greets as an RFB 3.8 server of
// the given size with no security, and once the viewer has set itself up and asked for its first
// update, sends the scripted bytes. The connection stays
// open until the script says to close it or the object goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vyntest {

class FakeRfbSharer {
public:
    struct Script {
        std::string answer = "OK";
        uint16_t width = 64;
        uint16_t height = 32;
        std::vector<uint8_t> after;  // raw bytes once the viewer's first update request has arrived
        bool closeAfter = false;     // close the connection once they are sent
        bool greet = true;           // false: after "OK" the link stays open and silent
    };

    explicit FakeRfbSharer(Script script) : m_script(std::move(script))
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(m_listen, 4) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeRfbSharer()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_conn >= 0) close(m_conn);
        if (m_listen >= 0) close(m_listen);
    }
    uint16_t port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    // The request line the viewer sent, once it came.
    std::string request() const { return m_done ? m_request : std::string(); }
    // True once the scripted bytes went out.
    bool sent() const { return m_sent.load(); }

    // FramebufferUpdate with one rectangle header (x, y, w, h, encoding); the pixels are the
    // caller's to add.
    static std::vector<uint8_t> UpdateHeader(uint16_t x, uint16_t y, uint16_t w, uint16_t h, int32_t encoding)
    {
        std::vector<uint8_t> out = {0, 0, 0, 1};
        for (uint16_t v : {x, y, w, h}) {
            out.push_back(static_cast<uint8_t>(v >> 8));
            out.push_back(static_cast<uint8_t>(v));
        }
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(encoding >> shift));
        return out;
    }

private:
    bool ReadSome(size_t count, std::string* into)
    {
        while (into->size() < count && !m_stop) {
            pollfd p{m_conn, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c[256];
            ssize_t n = recv(m_conn, c, std::min(sizeof(c), count - into->size()), 0);
            if (n <= 0) return false;
            into->append(c, static_cast<size_t>(n));
        }
        return into->size() >= count;
    }
    bool Write(const std::vector<uint8_t>& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = send(m_conn, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    void Serve()
    {
        while (!m_stop && m_conn < 0) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) m_conn = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (m_conn < 0) return;
        std::string line;
        while (!m_stop && (line.empty() || line.back() != '\n')) {
            std::string c;
            if (!ReadSome(1, &c)) return;
            line += c;
        }
        m_request = line.substr(0, line.size() - 1);
        m_done = true;
        const std::string answer = m_script.answer + "\n";
        if (!Write(std::vector<uint8_t>(answer.begin(), answer.end())) || m_script.answer != "OK") return;
        std::string in;
        if (!m_script.greet) {
            while (!m_stop && ReadSome(1, &in)) in.clear();
            return;
        }
        const std::string version = "RFB 003.008\n";
        // Version, one security type (None), its result, then ServerInit after ClientInit.
        if (!Write(std::vector<uint8_t>(version.begin(), version.end())) || !ReadSome(12, &in)) return;
        in.clear();
        if (!Write({1, 1}) || !ReadSome(1, &in) || !Write({0, 0, 0, 0})) return;
        in.clear();
        if (!ReadSome(1, &in)) return;
        std::vector<uint8_t> init = {static_cast<uint8_t>(m_script.width >> 8), static_cast<uint8_t>(m_script.width),
                                     static_cast<uint8_t>(m_script.height >> 8),
                                     static_cast<uint8_t>(m_script.height),
                                     32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0,
                                     0, 0, 0, 4, 't', 'e', 's', 't'};
        if (!Write(init)) return;
        // The viewer's set-up: SetPixelFormat, SetEncodings, then its first update request.
        in.clear();
        if (!ReadSome(20 + 4, &in)) return;
        const size_t encodings = (static_cast<uint8_t>(in[22]) << 8) | static_cast<uint8_t>(in[23]);
        if (!ReadSome(in.size() + encodings * 4 + 10, &in)) return;
        if (!Write(m_script.after)) return;
        m_sent = true;
        if (m_script.closeAfter) {
            shutdown(m_conn, SHUT_RDWR);
            return;
        }
        // Whatever the viewer sends now is read and dropped until the end.
        while (!m_stop) {
            in.clear();
            if (!ReadSome(1, &in) && !m_stop) return;
        }
    }

    Script m_script;
    int m_listen = -1;
    int m_conn = -1;
    uint16_t m_port = 0;
    std::string m_request;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_sent{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace vyntest
