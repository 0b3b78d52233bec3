// Window messages between the launcher and the client over local sockets: each side listens on
// its own name in the user's runtime folder (owner-only) and sends to the other's; "found" means
// the other side accepts. A peer of another user is refused both ways. Every frame is answered by
// an ack with the handled result; a send waits for it, at most a time-out.
#pragma once

#include "LauncherFrame.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class LauncherChannel {
public:
    static constexpr const char* kLauncherName = "TovnConsole";
    static constexpr const char* kClientName = "QtVynMeeting";
    static constexpr std::chrono::milliseconds kAckTimeout{5000};
    // How long a connection may stay silent before its next frame.
    static constexpr std::chrono::milliseconds kFrameWait{5000};

    // Runs on the channel's own thread, one frame at a time.
    using Handler = std::function<LauncherAck(const LauncherFrame&)>;
    enum class Event {
        Refused,   // a peer of another user; detail: its uid
        BadFrame,  // a packet that is not one frame; detail: its size
    };
    using Observer = std::function<void(Event, long detail)>;

    // $XDG_RUNTIME_DIR, or an owner-only /tmp/runtime-<uid> when it is unset; empty when that
    // folder is not the user's own.
    static std::string runtimeDir();
    // The socket of `name` in the runtime folder; empty without one.
    static std::string socketPath(const char* name);

    LauncherChannel() = default;
    ~LauncherChannel() { close(); }
    LauncherChannel(const LauncherChannel&) = delete;
    LauncherChannel& operator=(const LauncherChannel&) = delete;

    // Listens on `path` (mode 0600). Fails when another process listens there already.
    bool listen(const std::string& path, Handler handler, Observer observer = Observer());
    void setHandler(Handler handler);
    // Stops listening and removes the socket; returns once the channel's thread has ended.
    void close();
    bool isListening() const { return m_thread.joinable(); }

    enum class SendStatus {
        Acked,
        NotFound,   // nobody accepts at the path
        WrongPeer,  // the listener belongs to another user
        NoAck,      // no valid ack within the time-out
    };
    struct SendResult {
        SendStatus status = SendStatus::NotFound;
        LauncherAck ack;
    };
    static SendResult send(const std::string& path, const LauncherFrame& frame,
                           std::chrono::milliseconds timeout = kAckTimeout);

private:
    void run();
    void serve(int connection);
    LauncherAck dispatch(const LauncherFrame& frame);
    void notify(Event event, long detail);

    std::string m_path;
    int m_listenFd = -1;
    int m_wake[2] = {-1, -1};
    unsigned long m_inode = 0;
    std::mutex m_lock;  // guards the two callbacks
    Handler m_handler;
    Observer m_observer;
    std::thread m_thread;
};
