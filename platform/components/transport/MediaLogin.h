// The media transport's login to the media server: a line-based control connection (see the test
// media server for the requests). The connection stays open while the login stands; closing it
// ends the media session on the server.
#pragma once

#include "XvpConnection.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace xvptransport {

// "host" or "host:port"; false for an empty host or a bad port. A missing port is 1089.
bool ParseMediaAddress(const std::string& text, std::string* host, uint16_t* port);

class MediaLogin {
public:
    // Called on the watching thread when a started login's control connection ended or stopped
    // answering (the login is closed by then).
    using LostFn = std::function<void()>;

    MediaLogin() = default;
    ~MediaLogin() { StopWatching(); }
    MediaLogin(const MediaLogin&) = delete;
    MediaLogin& operator=(const MediaLogin&) = delete;

    void SetServer(const avcore::XvpMediaServer& server);
    // The server last named; false when none was.
    bool GetServer(avcore::XvpMediaServer* out);
    // LOGIN on a new control connection; an older login ends first. E_ABORT once cancelled;
    // `endedByCancel` then tells whether the cancel ended it (before it waited, or by cutting
    // its wait short) rather than the wait running out its bound with the cancel set.
    HRESULT Login(uint32_t timeoutMs, bool* endedByCancel = nullptr);
    // START on the logged-in connection.
    HRESULT Start(uint32_t timeoutMs);
    // Closes the control connection; the media server ends the session.
    void End();
    // True: a Login, Start or Subscribe under way gives up at once (its socket is shut down),
    // later ones fail (Login with E_ABORT), and the connection's end is no loss (no LostFn
    // call); false: they run again. Takes no lock that Login and Start hold.
    void Cancel(bool cancel);
    // The session of a started login; E_FAIL when none stands.
    HRESULT Session(avcore::XvpMediaSession* out);
    // SUB or UNSUB on the logged-in connection; E_FAIL when none stands or the server refuses.
    HRESULT Subscribe(uint32_t user, uint8_t type, uint8_t id, bool on, uint32_t timeoutMs);

    // A started login's connection is watched from then on: its end is seen at once, and a
    // keep-alive every `intervalMs` of silence finds a server that stopped answering.
    void Watch(LostFn onLost);
    static void SetKeepAliveInterval(uint32_t intervalMs);
    // Ends the login and the watching thread; no LostFn call follows.
    void StopWatching();

    // Steady-clock ms when the control connection last brought a line; 0 before any.
    int64_t LastReceiptMs() const { return m_lastReceiptMs.load(); }

    // Once logged in: the server's media port and the session token.
    uint16_t MediaPort() const { return m_mediaPort.load(); }
    uint32_t Token() const { return m_token.load(); }

private:
    // Sends one request line and reads the answer line; false when the connection failed. A
    // keep-alive's answer still due is read first: the server answers in order.
    bool Exchange(const std::string& request, uint32_t timeoutMs, std::string* answer);
    bool SendLocked(const std::string& line, int64_t deadline);
    enum class Read { Line, NotYet, Failed };
    // One answer line; NotYet when the deadline passed first (a part read is kept for the next).
    Read ReadLineLocked(int64_t deadline, std::string* line);
    void CloseLocked();

    void WatchLoop();
    // Watches one connection (its own duplicate `fd`) until it ends; true when it was lost
    // rather than closed by this side.
    bool WatchConnection(int fd, uint64_t generation);
    bool LostLocked(uint64_t generation, const char* why);

    // A cancelled login: true when it is (logged); the caller closes the connection.
    bool Cancelled(const char* step);
    // The connection made, under m_fdLock, so that Cancel can shut it down.
    void SetFd(int fd);

    std::mutex m_lock;  // the server record and the connection
    bool m_hasServer = false;
    avcore::XvpMediaServer m_server{};
    // The socket's number is set and cleared under m_fdLock as well: Cancel shuts it down
    // without waiting for m_lock, which a login holds while it waits for the server.
    std::mutex m_fdLock;
    std::atomic<bool> m_cancelled{false};
    int m_fd = -1;
    bool m_loggedIn = false;
    bool m_started = false;
    std::string m_host;  // of the logged-in connection
    std::atomic<uint16_t> m_mediaPort{0};
    std::atomic<uint32_t> m_token{0};

    // Each connection made counts one; a watch of an older one ends without a loss, unless that
    // one was closed as lost (a failed exchange of a started login).
    uint64_t m_generation = 0;
    uint64_t m_lostGeneration = 0;
    std::string m_partial;  // an answer line read in part
    // A keep-alive sent and not answered yet: the watching thread waits for it without m_lock.
    bool m_pingDue = false;
    int64_t m_pingDeadline = 0;
    std::mutex m_watchLock;
    std::condition_variable m_watchChanged;
    LostFn m_onLost;
    std::atomic<int64_t> m_lastReceiptMs{0};
    int m_watchFd = -1;  // a duplicate of a started connection's socket, for the watching thread
    uint64_t m_watchGeneration = 0;
    bool m_watchStop = false;
    std::thread m_watchThread;
};

}  // namespace xvptransport
