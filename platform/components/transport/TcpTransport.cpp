#include "TcpTransport.h"

#include "CommonUtil/QzCLogUtil.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace xvptransport {

using avcore::SessionPacket;

void TransportLog(const char* format, ...) {
    uint32_t module = 0;
    if (!QzLogCenterIfEnabled(&module)) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    QZLOG("XvpTransport: %s", line);
}

std::vector<LinkEntry> ParseLink(const std::string& link) {
    std::vector<LinkEntry> out;
    size_t pos = 0;
    while (pos <= link.size()) {
        size_t end = link.find(';', pos);
        if (end == std::string::npos) end = link.size();
        std::string entry = link.substr(pos, end - pos);
        pos = end + 1;
        // blanks around an entry are not part of it
        size_t a = entry.find_first_not_of(" \t\r\n");
        size_t b = entry.find_last_not_of(" \t\r\n");
        if (a == std::string::npos) continue;
        entry = entry.substr(a, b - a + 1);
        size_t c1 = entry.find(':');
        size_t c2 = entry.rfind(':');
        if (c1 == std::string::npos || c2 == c1) {
            TransportLog("link entry \"%s\" is not scheme:host:port; skipped\n", entry.c_str());
            continue;
        }
        std::string scheme = entry.substr(0, c1);
        std::string host = entry.substr(c1 + 1, c2 - c1 - 1);
        std::string port = entry.substr(c2 + 1);
        if (scheme != "tcp" && scheme != "TCP") {
            TransportLog("link entry \"%s\": scheme %s is not served; skipped\n", entry.c_str(), scheme.c_str());
            continue;
        }
        bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
        unsigned long number = digits ? std::stoul(port) : 0;
        if (host.empty() || number == 0 || number > 65535) {
            TransportLog("link entry \"%s\" has no host or a bad port; skipped\n", entry.c_str());
            continue;
        }
        out.push_back(LinkEntry{host, static_cast<uint16_t>(number)});
    }
    return out;
}

namespace {

enum SessionState { STATE_CONNECTING, STATE_CONNECTED, STATE_FAILED, STATE_LOST };

constexpr int kStopped = -2;

// How long a session closed from this side waits for the peer to end its side too: a peer that
// answers the end at once takes a round trip, one that never does costs the close no more.
constexpr int64_t kCloseDrainMs = 250;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::chrono::steady_clock::time_point SteadyAt(int64_t ms) {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
}

// Reads and drops what the peer still sends until it ends its side, fails or `until` passes.
void DrainUntil(int fd, int64_t until, std::vector<uint8_t>& chunk) {
    for (;;) {
        const int64_t left = until - NowMs();
        if (left <= 0) return;
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        const ssize_t got = recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))) continue;
        return;
    }
}

void Wake(int fd) {
    uint64_t one = 1;
    while (write(fd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

}  // namespace

struct TcpTransport::Session {
    struct Packet {
        SessionPacket rec{};
        std::vector<uint8_t> body;
    };

    Session(uint16_t sessionId, std::vector<LinkEntry> linkEntries, NotifyFn fn)
        : id(sessionId), entries(std::move(linkEntries)), notify(std::move(fn)) {}
    ~Session() {
        int f = fd.load();
        if (f >= 0) close(f);
        if (wakeFd >= 0) close(wakeFd);
    }

    const uint16_t id;
    const std::vector<LinkEntry> entries;
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<int> fd{-1};
    std::atomic<int> state{STATE_CONNECTING};
    std::atomic<bool> stopping{false};
    std::atomic<bool> closeRequested{false};
    std::atomic<bool> finishing{false};  // Finish has come to it
    // Set before `stopping`: until when the worker reads out what the peer still sends.
    std::atomic<int64_t> drainUntil{0};
    std::atomic<uint32_t> notifyCount{0};
    std::thread worker;
    sockaddr_in peer{};  // written by the worker before the state turns connected

    std::mutex mu;  // everything below
    std::condition_variable gate;
    bool published = false;  // CreateSession has returned the id
    bool workerDone = false;
    bool writing = false;  // a send is writing its packet
    bool closedByUs = false;
    bool signalFailed = false;
    NotifyFn notify;
    std::deque<std::unique_ptr<Packet>> queue;
    std::unique_ptr<Packet> current;  // the packet last handed out by Receive

    std::mutex sendMu;  // one packet written at a time
};

TcpTransport::TcpTransport() = default;

TcpTransport::~TcpTransport() { Shutdown(); }

std::shared_ptr<TcpTransport::Session> TcpTransport::Find(uint16_t id) {
    std::lock_guard<std::mutex> lk(m_lock);
    auto it = m_sessions.find(id);
    return it == m_sessions.end() ? nullptr : it->second;
}

uint16_t TcpTransport::NextId() {
    for (int tries = 0; tries < 65535; ++tries) {
        uint16_t id = m_nextId++;
        if (m_nextId == 0) m_nextId = 1;
        if (id != 0 && m_sessions.find(id) == m_sessions.end()) return id;
    }
    return 0;
}

uint16_t TcpTransport::CreateSession(const std::string& link, NotifyFn notify) {
    std::vector<LinkEntry> entries = ParseLink(link);
    if (entries.empty()) {
        TransportLog("CreateSession: link \"%s\" has no usable entry\n", link.c_str());
        return 0;
    }
    std::shared_ptr<Session> s;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        if (m_shutdown) {
            TransportLog("CreateSession: the component is shut down\n");
            return 0;
        }
        uint16_t id = NextId();
        if (id == 0) {
            TransportLog("CreateSession: no session id left\n");
            return 0;
        }
        s = std::make_shared<Session>(id, std::move(entries), std::move(notify));
        if (s->wakeFd < 0) {
            TransportLog("CreateSession: eventfd failed: %s\n", strerror(errno));
            return 0;
        }
        try {
            s->worker = std::thread(&TcpTransport::Run, this, s);
        } catch (const std::system_error& e) {
            TransportLog("CreateSession: no thread: %s\n", e.what());
            return 0;
        }
        m_sessions[id] = s;
    }
    // The worker neither connects nor signals before the id has been handed out.
    {
        std::lock_guard<std::mutex> lk(s->mu);
        s->published = true;
    }
    s->gate.notify_all();
    return s->id;
}

void TcpTransport::Run(std::shared_ptr<Session> s) {
    RunSession(s);
    {
        std::lock_guard<std::mutex> lk(s->mu);
        s->workerDone = true;
    }
    s->gate.notify_all();
}

void TcpTransport::RunSession(const std::shared_ptr<Session>& s) {
    {
        std::unique_lock<std::mutex> lk(s->mu);
        s->gate.wait(lk, [&] { return s->published || s->stopping.load(); });
    }
    if (s->stopping) return;
    int fd = Connect(*s);
    if (fd == kStopped) return;
    if (fd < 0) {
        s->state = STATE_FAILED;
        Push(*s, avcore::XVP_PACKET_CREATE_FAIL, {});
        return;
    }
    // The reading below blocks in recv: the peer's end or a shut-down read side ends it. Sends
    // stay non-blocking per call (MSG_DONTWAIT).
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    s->fd = fd;
    // In sequential order with Halt's flag and its look at the socket: either Halt shuts this
    // socket down, or this sees the stop.
    if (s->stopping.load(std::memory_order_seq_cst)) return;
    s->state = STATE_CONNECTED;
    Push(*s, avcore::XVP_PACKET_CREATED, {});
    ReadLoop(*s);
}

int TcpTransport::Connect(Session& s) {
    for (const LinkEntry& e : s.entries) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        std::string port = std::to_string(e.port);
        int rc = getaddrinfo(e.host.c_str(), port.c_str(), &hints, &list);
        if (rc != 0) {
            TransportLog("session %u: cannot resolve %s: %s\n", s.id, e.host.c_str(), gai_strerror(rc));
            continue;
        }
        for (addrinfo* ai = list; ai; ai = ai->ai_next) {
            if (s.stopping) {
                freeaddrinfo(list);
                return kStopped;
            }
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                TransportLog("session %u: socket failed: %s\n", s.id, strerror(errno));
                continue;
            }
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            int err = 0;
            if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
                err = errno;
                if (err == EINPROGRESS) {
                    pollfd p[2] = {{fd, POLLOUT, 0}, {s.wakeFd, POLLIN, 0}};
                    int n;
                    do {
                        n = poll(p, 2, static_cast<int>(m_connectTimeoutMs.load()));
                    } while (n < 0 && errno == EINTR);
                    if (p[1].revents & POLLIN) {
                        close(fd);
                        freeaddrinfo(list);
                        return kStopped;
                    }
                    if (n == 0) {
                        err = ETIMEDOUT;
                    } else {
                        socklen_t len = sizeof(err);
                        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                    }
                }
            }
            if (err == 0) {
                sockaddr_in peer{};
                socklen_t len = sizeof(peer);
                getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
                s.peer = peer;
                freeaddrinfo(list);
                return fd;
            }
            TransportLog("session %u: connect to %s:%u failed: %s\n", s.id, e.host.c_str(), e.port, strerror(err));
            close(fd);
        }
        freeaddrinfo(list);
    }
    return s.stopping ? kStopped : -1;
}

void NoteReceipt(std::atomic<int64_t>& at) {
    // Readers want "lately": a store a moment older than another's is no matter.
    at.store(NowMs(), std::memory_order_relaxed);
}

void TcpTransport::ReadLoop(Session& s) {
    StreamFramer framer(m_maxPacket.load());
    std::vector<uint8_t> chunk(65536);
    const int fd = s.fd;
    for (;;) {
        // Closed from this side: no 4099, and what the peer still sends is read out. Looked at
        // before the receive as well, for a close from inside this thread's own notify.
        if (s.stopping.load(std::memory_order_seq_cst)) {
            DrainUntil(fd, s.drainUntil.load(), chunk);
            return;
        }
        // One blocking call per read: a poll before each receive cost a system call per packet.
        ssize_t got = recv(fd, chunk.data(), chunk.size(), 0);
        if (s.stopping.load(std::memory_order_seq_cst)) {
            if (got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)))
                DrainUntil(fd, s.drainUntil.load(), chunk);
            return;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            TransportLog("session %u: receive failed: %s\n", s.id, strerror(errno));
            break;
        }
        if (got == 0) {
            if (framer.Pending()) {
                TransportLog("session %u: the peer closed inside a packet; %zu bytes dropped\n", s.id,
                             framer.Pending());
            }
            break;
        }
        NoteReceipt(m_lastReceiptMs);
        bool ok = framer.Feed(chunk.data(), size_t(got), [&](const uint8_t* body, uint32_t len) {
            Push(s, avcore::XVP_PACKET_DATA, std::vector<uint8_t>(body, body + len));
        });
        if (!ok) {
            TransportLog("session %u: packet length %u exceeds %u; the stream is dropped\n", s.id,
                         framer.BadLength(), m_maxPacket.load());
            break;
        }
    }
    s.state = STATE_LOST;
    if (s.stopping) return;
    Push(s, avcore::XVP_PACKET_CLOSED, {});
}

void TcpTransport::Push(Session& s, uint32_t type, std::vector<uint8_t> body) {
    auto packet = std::make_unique<Session::Packet>();
    packet->body = std::move(body);
    packet->rec.type = type;
    packet->rec.session = s.id;
    packet->rec.data = packet->body.empty() ? nullptr : packet->body.data();
    packet->rec.length = static_cast<uint32_t>(packet->body.size());
    NotifyFn fn;
    {
        std::lock_guard<std::mutex> lk(s.mu);
        if (s.closedByUs) return;
        bool signal = s.queue.empty() || s.signalFailed;
        s.queue.push_back(std::move(packet));
        if (signal) fn = s.notify;
    }
    if (!fn || s.stopping) return;
    s.notifyCount++;
    int delivered = fn(s.id);
    std::lock_guard<std::mutex> lk(s.mu);
    s.signalFailed = delivered == 0;
}

HRESULT TcpTransport::Send(uint16_t session, const void* data, uint32_t length) {
    if (!data && length) return E_INVALIDARG;
    std::shared_ptr<Session> s = Find(session);
    if (!s) {
        TransportLog("Send: no session %u\n", session);
        return E_INVALIDARG;
    }
    if (length > m_maxPacket.load()) {
        TransportLog("Send: session %u: %u bytes exceed the packet limit\n", session, length);
        return E_INVALIDARG;
    }
    uint32_t pending = m_failSends.load();
    while (pending > 0 && !m_failSends.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending > 0) {
        TransportLog("Send: session %u: failure injected\n", session);
        return E_FAIL;
    }
    std::lock_guard<std::mutex> lk(s->sendMu);
    bool open;
    {
        // Looked at with the mark set in one step: a close either sees this send writing and
        // lets it finish, or this send sees the close.
        std::lock_guard<std::mutex> state(s->mu);
        open = s->state == STATE_CONNECTED && !s->closeRequested;
        s->writing = open;
    }
    if (!open) {
        TransportLog("Send: session %u is not established\n", session);
        return E_FAIL;
    }
    struct Written {
        Session& s;
        ~Written() {
            {
                std::lock_guard<std::mutex> state(s.mu);
                s.writing = false;
            }
            s.gate.notify_all();
        }
    } written{*s};
    thread_local std::vector<uint8_t> frame;
    frame.resize(4 + size_t(length));
    frame[0] = uint8_t(length >> 24);
    frame[1] = uint8_t(length >> 16);
    frame[2] = uint8_t(length >> 8);
    frame[3] = uint8_t(length);
    if (length) std::memcpy(frame.data() + 4, data, length);
    const int fd = s->fd;
    size_t off = 0;
    while (off < frame.size()) {
        ssize_t n = send(fd, frame.data() + off, frame.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            off += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The peer is not reading; wait for room, but not forever.
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 30000) > 0) continue;
            TransportLog("Send: session %u: the peer takes no data\n", session);
            return E_FAIL;
        }
        TransportLog("Send: session %u: %s\n", session, strerror(errno));
        return E_FAIL;
    }
    return S_OK;
}

int32_t TcpTransport::GetSessionAddress(uint16_t session, avcore::XvpSessionAddress* address) {
    if (!address) return E_INVALIDARG;
    std::shared_ptr<Session> s = Find(session);
    if (!s) return E_INVALIDARG;
    if (s->state != STATE_CONNECTED) return E_FAIL;
    std::memset(address, 0, sizeof(*address));
    std::memcpy(address->ipv4, &s->peer.sin_addr.s_addr, 4);
    address->port = ntohs(s->peer.sin_port);
    return 1;
}

const SessionPacket* TcpTransport::Receive(uint16_t session) {
    std::lock_guard<std::mutex> lk(m_lock);
    auto it = m_sessions.find(session);
    if (it == m_sessions.end()) return nullptr;
    std::shared_ptr<Session> s = it->second;
    std::lock_guard<std::mutex> slk(s->mu);
    s->current.reset();
    if (s->closedByUs) {
        // Kept only so the packet last handed out stayed valid until now.
        m_sessions.erase(it);
        return nullptr;
    }
    if (s->queue.empty()) return nullptr;
    s->current = std::move(s->queue.front());
    s->queue.pop_front();
    return &s->current->rec;
}

void TcpTransport::Halt(const std::shared_ptr<Session>& s, bool graceful, int64_t until) {
    s->drainUntil.store(graceful ? until : 0);
    {
        std::lock_guard<std::mutex> lk(s->mu);
        s->stopping.store(true, std::memory_order_seq_cst);
    }
    s->gate.notify_all();
    Wake(s->wakeFd);  // a connect in progress
    const int fd = s->fd.load(std::memory_order_seq_cst);
    if (fd < 0) return;  // never connected, or the worker sees the stop before it reads
    if (!graceful) {
        shutdown(fd, SHUT_RDWR);  // ends a blocking receive
        return;
    }
    // A packet being written on another thread goes out whole before the end, unless the peer
    // takes no data by `until`; the closing caller's own sends are written already.
    {
        std::unique_lock<std::mutex> lk(s->mu);
        s->gate.wait_until(lk, SteadyAt(until), [&] { return !s->writing; });
    }
    shutdown(fd, SHUT_WR);
}

void TcpTransport::Finish(const std::shared_ptr<Session>& s, int64_t until) {
    // Once: a close's reading out and the shut-down may both come to it; the one that came
    // second leaves it to the first.
    if (s->finishing.exchange(true)) return;
    if (!s->worker.joinable()) return;
    if (s->worker.get_id() == std::this_thread::get_id()) {
        // Closed from inside its own notify: the worker reads out and ends once the callback
        // returns.
        std::lock_guard<std::mutex> lk(m_lock);
        m_orphans.push_back(std::move(s->worker));
        return;
    }
    // The worker ends when the peer ends its side; a peer that does not by `until` is cut off.
    bool done;
    {
        std::unique_lock<std::mutex> lk(s->mu);
        done = s->gate.wait_until(lk, SteadyAt(until), [&] { return s->workerDone; });
    }
    const int fd = s->fd.load(std::memory_order_seq_cst);
    if (!done && fd >= 0) shutdown(fd, SHUT_RD);
    s->worker.join();
}

void TcpTransport::CloseSession(uint16_t session) {
    std::shared_ptr<Session> s = Find(session);
    if (!s || s->closeRequested.exchange(true)) return;
    bool keep;
    {
        // Nothing more reaches the owner, whatever is still read.
        std::lock_guard<std::mutex> lk(s->mu);
        s->closedByUs = true;
        s->notify = nullptr;
        s->queue.clear();
        keep = s->current != nullptr;
    }
    const int64_t until = NowMs() + kCloseDrainMs;
    Halt(s, true, until);
    bool handedOver = false;
    if (s->worker.joinable() && s->worker.get_id() != std::this_thread::get_id()) {
        // The peer's end is waited for on a thread of its own. Once the component is shut down
        // (it joins those threads) the close waits for it itself.
        std::lock_guard<std::mutex> lk(m_lock);
        for (auto it = m_closing.begin(); it != m_closing.end();) {
            if (!it->done->load()) {
                ++it;
                continue;
            }
            it->thread.join();
            it = m_closing.erase(it);
        }
        if (!m_shutdown) {
            auto done = std::make_shared<std::atomic<bool>>(false);
            m_closing.push_back(Closing{std::thread([this, s, until, done] {
                                           Finish(s, until);
                                           done->store(true);
                                       }),
                                       done});
            handedOver = true;
        }
    }
    if (!handedOver) Finish(s, until);
    if (!keep) {
        std::lock_guard<std::mutex> lk(m_lock);
        auto it = m_sessions.find(session);
        if (it != m_sessions.end() && it->second == s) m_sessions.erase(it);
    }
}

void TcpTransport::Shutdown() {
    std::map<uint16_t, std::shared_ptr<Session>> sessions;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_shutdown = true;
        sessions.swap(m_sessions);
    }
    // Every session ends at once and all read out together, within one bound. A worker that
    // shuts the component down from its own notify is left on its way out below, so its
    // session ends without reading out.
    // A session closed already (kept while its packet was handled) is its close's: the thread
    // that reads it out, joined below, alone touches its worker.
    const int64_t until = NowMs() + kCloseDrainMs;
    for (auto it = sessions.begin(); it != sessions.end();) {
        if (it->second->closeRequested.exchange(true)) {
            it = sessions.erase(it);
            continue;
        }
        Halt(it->second, it->second->worker.get_id() != std::this_thread::get_id(), until);
        ++it;
    }
    for (auto& kv : sessions) Finish(kv.second, until);
    std::vector<std::thread> orphans;
    std::vector<Closing> closing;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        orphans.swap(m_orphans);
        closing.swap(m_closing);
    }
    for (Closing& c : closing) c.thread.join();
    for (std::thread& t : orphans) {
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();  // shut down from a notify: this thread is already on its way out
        } else {
            t.join();
        }
    }
}

HRESULT TcpTransport::DropSession(uint16_t session) {
    std::shared_ptr<Session> s = Find(session);
    if (!s || s->state != STATE_CONNECTED) return E_INVALIDARG;
    shutdown(s->fd, SHUT_RDWR);
    return S_OK;
}

bool TcpTransport::IsShutDown() {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_shutdown;
}

uint32_t TcpTransport::GetSessionCount() {
    std::lock_guard<std::mutex> lk(m_lock);
    return static_cast<uint32_t>(m_sessions.size());
}

uint32_t TcpTransport::GetNotifyCount(uint16_t session) {
    std::shared_ptr<Session> s = Find(session);
    return s ? s->notifyCount.load() : 0;
}

}  // namespace xvptransport
