#include "MediaLogin.h"

#include "TcpDeadline.h"

#include "TcpTransport.h"

#include "CommonUtil/StringUtil.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <utility>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace xvptransport {

namespace {

// The port of a server entry that names none.
constexpr uint16_t kDefaultMediaPort = 1089;
constexpr size_t kMaxAnswer = 512;

// Silence on a started connection after which the server is asked whether it is still there.
constexpr uint32_t kDefaultKeepAliveMs = 10000;
// The least time a keep-alive answer is waited for, however short the interval.
constexpr uint32_t kMinKeepAliveAnswerMs = 2000;
std::atomic<uint32_t> g_keepAliveMs{kDefaultKeepAliveMs};

int64_t MediaNowMs() { return tcpdeadline::NowMs(); }

bool MediaWaitFor(int fd, short events, int64_t deadline) { return tcpdeadline::WaitFor(fd, events, deadline); }

int MediaConnect(const std::string& host, uint16_t port, int64_t deadline, const std::function<bool(int)>& made) {
    std::string why;
    int fd = tcpdeadline::Connect(host, port, deadline, &why, made);
    if (fd < 0) TransportLog("media server %s:%u: %s\n", host.c_str(), unsigned(port), why.c_str());
    return fd;
}

}  // namespace

bool ParseMediaAddress(const std::string& text, std::string* host, uint16_t* port) {
    return tcpdeadline::ParseHostPort(text, kDefaultMediaPort, host, port);
}

void MediaLogin::SetServer(const avcore::XvpMediaServer& server) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_server = server;
    m_hasServer = true;
}

void MediaLogin::Cancel(bool cancel) {
    m_cancelled = cancel;
    if (!cancel) return;
    std::lock_guard<std::mutex> guard(m_fdLock);
    // Wakes a wait for the server; the login closes the socket itself.
    if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
}

bool MediaLogin::Cancelled(const char* step) {
    if (!m_cancelled.load()) return false;
    TransportLog("media %s: cancelled\n", step);
    return true;
}

void MediaLogin::SetFd(int fd) {
    std::lock_guard<std::mutex> guard(m_fdLock);
    m_fd = fd;
}

bool MediaLogin::GetServer(avcore::XvpMediaServer* out) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_hasServer || !out) return false;
    *out = m_server;
    return true;
}

HRESULT MediaLogin::Login(uint32_t timeoutMs, bool* endedByCancel) {
    // A cancelled login whose wait (bounded by `bound`) was still under way: the cancel ended it.
    const auto aborted = [endedByCancel](int64_t bound) {
        if (endedByCancel) *endedByCancel = MediaNowMs() < bound;
        return E_ABORT;
    };
    if (endedByCancel) *endedByCancel = false;
    std::lock_guard<std::mutex> guard(m_lock);
    CloseLocked();
    if (Cancelled("login")) return aborted(INT64_MAX);
    if (!m_hasServer) {
        TransportLog("media login: no media server is named\n");
        return E_FAIL;
    }
    std::string host;
    uint16_t port = 0;
    if (!ParseMediaAddress(m_server.address, &host, &port)) {
        TransportLog("media login: the media server address \"%s\" is not host[:port]\n", m_server.address);
        return E_FAIL;
    }
    // The socket is known to Cancel before its connect: a cancel shuts it down, which ends the
    // wait for a server that drops the connect, or is seen here.
    const int64_t connectBound = MediaNowMs() + timeoutMs;
    SetFd(MediaConnect(host, port, connectBound, [this](int made) {
        SetFd(made);
        return made < 0 || !m_cancelled.load();
    }));
    if (m_fd < 0) return Cancelled("login") ? aborted(connectBound) : E_FAIL;
    if (Cancelled("login")) {
        CloseLocked();
        return aborted(INT64_MAX);
    }
    std::string guid;
    commonutil::GuidToString(m_server.guid, guid);
    std::string answer;
    const std::string request = "LOGIN " + std::to_string(m_server.roomUserId) + " " + std::to_string(m_server.appId) +
                                " " + std::to_string(m_server.checkCode) + " " + guid;
    // The exchange's own bound starts a moment later: a wait that ran out passed this one too.
    const int64_t answerBound = MediaNowMs() + timeoutMs;
    if (!Exchange(request, timeoutMs, &answer)) {
        CloseLocked();
        return Cancelled("login") ? aborted(answerBound) : E_FAIL;
    }
    // "OK <media port> <token>"
    unsigned long mediaPort = 0, token = 0;
    char tail = 0;
    if (answer.compare(0, 3, "OK ") != 0 ||
        std::sscanf(answer.c_str() + 3, "%lu %lu%c", &mediaPort, &token, &tail) != 2 || mediaPort == 0 ||
        mediaPort > 65535 || token > 0xFFFFFFFFul) {
        TransportLog("media login of user %u at %s:%u refused: %s\n", m_server.roomUserId, host.c_str(),
                     unsigned(port), answer.c_str());
        CloseLocked();
        return E_FAIL;
    }
    m_mediaPort = static_cast<uint16_t>(mediaPort);
    m_token = static_cast<uint32_t>(token);
    m_loggedIn = true;
    m_host = host;
    TransportLog("media login of user %u at %s:%u: logged in, media port %lu\n", m_server.roomUserId, host.c_str(),
                 unsigned(port), mediaPort);
    return S_OK;
}

HRESULT MediaLogin::Start(uint32_t timeoutMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_loggedIn) {
        TransportLog("media start: not logged in\n");
        return E_FAIL;
    }
    std::string answer;
    if (Cancelled("start") || !Exchange("START", timeoutMs, &answer)) {
        const bool cancelled = Cancelled("start");
        CloseLocked();
        return cancelled ? E_ABORT : E_FAIL;
    }
    if (answer != "OK") {
        TransportLog("media start refused: %s\n", answer.c_str());
        return E_FAIL;
    }
    m_started = true;
    // The watching thread reads its own duplicate: the number of m_fd may be reused once closed.
    const int watched = fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (watched < 0) {
        TransportLog("media start: the connection cannot be watched: %s\n", strerror(errno));
        return S_OK;
    }
    std::lock_guard<std::mutex> watch(m_watchLock);
    if (m_watchFd >= 0) close(m_watchFd);
    m_watchFd = watched;
    m_watchGeneration = m_generation;
    m_watchChanged.notify_all();
    return S_OK;
}

HRESULT MediaLogin::Session(avcore::XvpMediaSession* out) {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_loggedIn || !m_started || m_host.size() >= sizeof(out->host)) return E_FAIL;
    *out = avcore::XvpMediaSession{};
    std::memcpy(out->host, m_host.c_str(), m_host.size() + 1);
    out->udpPort = m_mediaPort.load();
    out->token = m_token.load();
    out->roomUserId = m_server.roomUserId;
    return S_OK;
}

HRESULT MediaLogin::Subscribe(uint32_t user, uint8_t type, uint8_t id, bool on, uint32_t timeoutMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_loggedIn) {
        TransportLog("media subscription: not logged in\n");
        return E_FAIL;
    }
    const std::string request = std::string(on ? "SUB " : "UNSUB ") + std::to_string(user) + " " +
                                std::to_string(unsigned(type)) + " " + std::to_string(unsigned(id));
    std::string answer;
    if (!Exchange(request, timeoutMs, &answer)) {
        // A late answer would be taken for the next request's: the connection ends, as a lost
        // one, so that the watching thread logs in again and the receptions are asked again
        // (unless a cancel cut the wait).
        if (m_started)
            LostLocked(m_generation, "no answer to a subscription");
        else
            CloseLocked();
        return E_FAIL;
    }
    if (answer != "OK") {
        TransportLog("media subscription refused: %s\n", answer.c_str());
        return E_FAIL;
    }
    return S_OK;
}

void MediaLogin::End() {
    std::lock_guard<std::mutex> guard(m_lock);
    CloseLocked();
}

void MediaLogin::CloseLocked() {
    ++m_generation;
    {
        std::lock_guard<std::mutex> guard(m_fdLock);
        // Shut down first: the watching thread's duplicate would keep the connection open.
        if (m_fd >= 0) {
            shutdown(m_fd, SHUT_RDWR);
            close(m_fd);
        }
        m_fd = -1;
    }
    {
        std::lock_guard<std::mutex> watch(m_watchLock);
        // One the watching thread has not taken yet stays for it when its connection was lost:
        // the end it finds there is reported.
        if (m_watchFd >= 0 && m_watchGeneration != m_lostGeneration) {
            close(m_watchFd);
            m_watchFd = -1;
        }
    }
    m_partial.clear();
    m_pingDue = false;
    m_loggedIn = false;
    m_started = false;
    m_host.clear();
    m_mediaPort = 0;
    m_token = 0;
}

void MediaLogin::SetKeepAliveInterval(uint32_t intervalMs) {
    g_keepAliveMs = intervalMs ? intervalMs : kDefaultKeepAliveMs;
}

void MediaLogin::Watch(LostFn onLost) {
    std::lock_guard<std::mutex> watch(m_watchLock);
    m_onLost = std::move(onLost);
    if (!m_watchThread.joinable() && !m_watchStop) m_watchThread = std::thread([this] { WatchLoop(); });
}

void MediaLogin::StopWatching() {
    {
        std::lock_guard<std::mutex> watch(m_watchLock);
        m_watchStop = true;
        m_onLost = nullptr;
        m_watchChanged.notify_all();
    }
    // A login the watching thread runs gives up at once; the end wakes its wait on the socket.
    Cancel(true);
    End();
    if (m_watchThread.joinable()) m_watchThread.join();
    std::lock_guard<std::mutex> watch(m_watchLock);
    if (m_watchFd >= 0) close(m_watchFd);
    m_watchFd = -1;
}

void MediaLogin::WatchLoop() {
    for (;;) {
        int fd = -1;
        uint64_t generation = 0;
        {
            std::unique_lock<std::mutex> watch(m_watchLock);
            m_watchChanged.wait(watch, [this] { return m_watchStop || m_watchFd >= 0; });
            if (m_watchStop) return;
            fd = std::exchange(m_watchFd, -1);
            generation = m_watchGeneration;
        }
        const bool lost = WatchConnection(fd, generation);
        close(fd);
        if (!lost) continue;
        LostFn onLost;
        {
            std::lock_guard<std::mutex> watch(m_watchLock);
            if (m_watchStop) return;
            onLost = m_onLost;
        }
        if (onLost) onLost();
    }
}

bool MediaLogin::WatchConnection(int fd, uint64_t generation) {
    for (;;) {
        const uint32_t interval = g_keepAliveMs.load();
        int64_t timeout = interval;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_generation != generation) return m_lostGeneration == generation;
            if (m_pingDue) timeout = std::max<int64_t>(0, m_pingDeadline - MediaNowMs());
        }
        // No lock is held while the server is waited for: a call (a subscription, the end) goes
        // on meanwhile, and an exchange reads a keep-alive's answer itself.
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(timeout));
        if (n < 0 && errno == EINTR) continue;
        // Taken after the wake-up: an answer that woke it may belong to an exchange, which holds
        // m_lock and reads it.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_generation != generation) return m_lostGeneration == generation;
        if (n < 0) return LostLocked(generation, strerror(errno));
        if (m_pingDue) {
            std::string answer;
            const Read read = ReadLineLocked(MediaNowMs(), &answer);
            if (read == Read::NotYet && MediaNowMs() < m_pingDeadline) continue;
            if (read != Read::Line) return LostLocked(generation, "no answer to the keep-alive");
            m_pingDue = false;
            if (answer != "OK") return LostLocked(generation, "the keep-alive refused");
            continue;
        }
        if (n == 0) {
            // Sent at once or not at all: a send buffer still full of requests is a stalled server.
            if (!SendLocked("PING\n", MediaNowMs())) return LostLocked(generation, "the keep-alive could not be sent");
            m_pingDue = true;
            m_pingDeadline = MediaNowMs() + std::max(interval, kMinKeepAliveAnswerMs);
            continue;
        }
        char c = 0;
        const ssize_t got = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0) return LostLocked(generation, "closed by the server");
        if (got > 0) return LostLocked(generation, "the server sent a line nobody asked for");
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return LostLocked(generation, strerror(errno));
    }
}

bool MediaLogin::LostLocked(uint64_t generation, const char* why) {
    if (m_generation != generation) return false;
    // A cancel cut the connection (a leave or a release): no loss, and nothing logs in again.
    if (m_cancelled.load()) {
        TransportLog("media control connection of user %u closed by a cancel: %s\n", m_server.roomUserId, why);
        CloseLocked();
        return false;
    }
    TransportLog("media control connection of user %u lost: %s\n", m_server.roomUserId, why);
    m_lostGeneration = generation;
    CloseLocked();
    return true;
}

bool MediaLogin::Exchange(const std::string& request, uint32_t timeoutMs, std::string* answer) {
    const int64_t deadline = MediaNowMs() + timeoutMs;
    if (!SendLocked(request + "\n", deadline)) return false;
    if (m_pingDue) {
        std::string pong;
        const Read read = ReadLineLocked(deadline, &pong);
        if (read != Read::Line) {
            TransportLog("media server: no answer to the keep-alive (%s)\n", read == Read::NotYet ? "timed out" : "failed");
            return false;
        }
        m_pingDue = false;
        if (pong != "OK") {
            TransportLog("media server: the keep-alive refused: %s\n", pong.c_str());
            return false;
        }
    }
    const Read read = ReadLineLocked(deadline, answer);
    if (read != Read::Line) {
        TransportLog("media server: no answer to %s (%s)\n", request.substr(0, request.find(' ')).c_str(),
                     read == Read::NotYet ? "timed out" : "connection closed or failed");
        return false;
    }
    return true;
}

bool MediaLogin::SendLocked(const std::string& line, int64_t deadline) {
    size_t sent = 0;
    while (sent < line.size()) {
        ssize_t n = send(m_fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && MediaWaitFor(m_fd, POLLOUT, deadline)) {
            continue;
        } else {
            TransportLog("media server: the request could not be sent: %s\n", strerror(errno));
            return false;
        }
    }
    return true;
}

MediaLogin::Read MediaLogin::ReadLineLocked(int64_t deadline, std::string* line) {
    for (;;) {
        char c = 0;
        ssize_t n = recv(m_fd, &c, 1, 0);
        if (n == 1) {
            if (c == '\n') {
                NoteReceipt(m_lastReceiptMs);
                line->swap(m_partial);
                m_partial.clear();
                return Read::Line;
            }
            if (m_partial.size() >= kMaxAnswer) {
                TransportLog("media server: an answer longer than %zu bytes\n", kMaxAnswer);
                return Read::Failed;
            }
            if (c != '\r') m_partial.push_back(c);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (MediaWaitFor(m_fd, POLLIN, deadline)) continue;
            if (MediaNowMs() >= deadline) return Read::NotYet;
        }
        return Read::Failed;
    }
}

}  // namespace xvptransport
