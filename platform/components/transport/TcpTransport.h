// The connection component's transport: sessions over TCP, each packet a 4-byte big-endian length
// and the body. One worker thread per session connects (trying each link entry in order) and
// reads; sends are written on the caller's thread.
#pragma once

#include "XvpConnection.h"

#include <atomic>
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
    int Connect(Session& s);
    void ReadLoop(Session& s);
    void Push(Session& s, uint32_t type, std::vector<uint8_t> body);
    void Stop(const std::shared_ptr<Session>& s);

    std::mutex m_lock;  // the session map, the id counter and the shut-down flag
    std::map<uint16_t, std::shared_ptr<Session>> m_sessions;
    std::vector<std::thread> m_orphans;  // workers of sessions closed from their own thread
    uint16_t m_nextId = 1;
    bool m_shutdown = false;

    std::atomic<uint32_t> m_failSends{0};
    std::atomic<uint32_t> m_connectTimeoutMs{10000};
    std::atomic<uint32_t> m_maxPacket{1u << 20};
};

}  // namespace xvptransport
