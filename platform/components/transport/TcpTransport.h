// The connection component's transport: sessions over TCP, each packet a 4-byte big-endian length
// and the body. One worker thread per session connects (trying each link entry in order) and
// reads; sends are written on the caller's thread. A session closed from this side ends its
// sending first and reads until the peer ends too (briefly bounded), so that the close resets
// nothing: a peer may lose what it had not read yet when a reset reaches it. That reading out
// goes on after CloseSession has returned, on a thread of its own: the closes of several
// sessions to peers that do not end read out together, and none holds its caller.
#pragma once

#include "XvpConnection.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xvptransport {

struct LinkEntry {
    std::string host;
    uint16_t port = 0;
};

// Parses "tcp:host:port;tcp:host:port;...". Entries that are empty are skipped; entries with
// another scheme, no host or a port outside 1..65535 are skipped with a log line.
std::vector<LinkEntry> ParseLink(const std::string& link);

// Splits a received byte stream into packet bodies (a 4-byte big-endian length, then the body).
class StreamFramer {
public:
    explicit StreamFramer(uint32_t maxPacket) : m_max(maxPacket) {}

    // Adds received bytes and calls onPacket(body, length) for every packet completed by them.
    // False when a length prefix exceeds the limit: the stream cannot be followed any further.
    template <class OnPacket>
    bool Feed(const uint8_t* data, size_t size, OnPacket&& onPacket) {
        m_buf.insert(m_buf.end(), data, data + size);
        while (m_buf.size() - m_used >= 4) {
            const uint8_t* h = m_buf.data() + m_used;
            uint32_t len = (uint32_t(h[0]) << 24) | (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3];
            if (len > m_max) {
                m_badLength = len;
                return false;
            }
            if (m_buf.size() - m_used - 4 < len) break;
            onPacket(h + 4, len);
            m_used += 4 + size_t(len);
        }
        if (m_used == m_buf.size()) {
            m_buf.clear();
            m_used = 0;
        } else if (m_used > 65536) {
            m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(m_used));
            m_used = 0;
        }
        return true;
    }
    // Bytes of a packet not yet complete.
    size_t Pending() const { return m_buf.size() - m_used; }
    // The length prefix that Feed refused.
    uint32_t BadLength() const { return m_badLength; }

private:
    std::vector<uint8_t> m_buf;
    size_t m_used = 0;
    uint32_t m_max;
    uint32_t m_badLength = 0;
};

// Writes one diagnostic line of the component.
void TransportLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

class TcpTransport {
public:
    // Called on the session's worker thread when packets became waiting; returns 0 when the
    // signal could not be delivered (it is then repeated with the next packet).
    using NotifyFn = std::function<int(uint16_t session)>;

    TcpTransport();
    ~TcpTransport();
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    uint16_t CreateSession(const std::string& link, NotifyFn notify);
    HRESULT Send(uint16_t session, const void* data, uint32_t length);
    int32_t GetSessionAddress(uint16_t session, avcore::XvpSessionAddress* address);
    const avcore::SessionPacket* Receive(uint16_t session);
    void CloseSession(uint16_t session);
    void Shutdown();
    // Once Shutdown has run: no session can be made any more.
    bool IsShutDown();
    // Steady-clock ms when a session last received bytes; 0 before any.
    int64_t LastReceiptMs() const { return m_lastReceiptMs.load(); }

    // Test control.
    HRESULT DropSession(uint16_t session);
    void FailNextSends(uint32_t count) { m_failSends.store(count); }
    void SetConnectTimeout(uint32_t ms) { m_connectTimeoutMs.store(ms); }
    void SetMaxPacketLength(uint32_t bytes) { m_maxPacket.store(bytes); }
    uint32_t GetSessionCount();
    uint32_t GetNotifyCount(uint16_t session);

private:
    struct Session;

    std::shared_ptr<Session> Find(uint16_t id);
    uint16_t NextId();
    void Run(std::shared_ptr<Session> s);
    void RunSession(const std::shared_ptr<Session>& s);
    int Connect(Session& s);
    void ReadLoop(Session& s);
    void Push(Session& s, uint32_t type, std::vector<uint8_t> body);
    // Stopping a session: Halt ends its sending (`graceful`: once a send under way is written,
    // the peer is told the end after everything sent; else the socket is shut down at once) and
    // stops its worker; Finish waits for the worker, which reads out what the peer still sends
    // until the peer ends its side or `until` (steady ms) passes.
    void Halt(const std::shared_ptr<Session>& s, bool graceful, int64_t until);
    void Finish(const std::shared_ptr<Session>& s, int64_t until);

    std::mutex m_lock;  // the session map, the id counter and the shut-down flag
    std::map<uint16_t, std::shared_ptr<Session>> m_sessions;
    std::vector<std::thread> m_orphans;  // workers of sessions closed from their own thread
    // Sessions closed from another thread, read out until their peer ends or their bound passes.
    struct Closing {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Closing> m_closing;
    uint16_t m_nextId = 1;
    bool m_shutdown = false;

    std::atomic<uint32_t> m_failSends{0};
    std::atomic<uint32_t> m_connectTimeoutMs{10000};
    std::atomic<uint32_t> m_maxPacket{1u << 20};
    std::atomic<int64_t> m_lastReceiptMs{0};
};

// Sets `at` to now (steady-clock ms).
void NoteReceipt(std::atomic<int64_t>& at);

}  // namespace xvptransport
