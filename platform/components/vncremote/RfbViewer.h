// The viewing side of RFB over the VNC server's (repeater's) link to one sharer: libvncclient sets
// the session up and writes the viewer's messages; this reads the sharer's, taking only the
// encodings it asked for (hextile, copyrect, raw) and no size change. Its thread hands each
// complete picture on; bad input or the link's end stops it with a logged error.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _rfbClient rfbClient;

namespace vncremote {

class RfbViewer {
public:
    // Each complete picture (B, G, R, X rows, width * 4 apart), on the viewer's thread.
    using FrameFn = std::function<void(const uint8_t* pixels, int width, int height)>;
    // The link ended (the sharer stopped, or its data was refused), on the viewer's thread.
    using EndFn = std::function<void()>;

    RfbViewer() = default;
    ~RfbViewer() { Stop(); }
    RfbViewer(const RfbViewer&) = delete;
    RfbViewer& operator=(const RfbViewer&) = delete;

    // Joins the sharer through the VNC server with `request` and sets up RFB; false (logged)
    // when the server cannot be reached, refuses or the sharer does not answer as RFB. Each step
    // has its deadline: the caller waits a few seconds at most.
    bool Start(const std::string& address, const std::string& request, FrameFn onFrame, EndFn onEnd);
    // Starts on a link already joined to an RFB server (the fuzz target's way in).
    bool StartOnSocket(int fd, FrameFn onFrame, EndFn onEnd);
    void Stop();
    // A pointer state or a key for the sharer; dropped when no link stands.
    bool SendPointer(int x, int y, int buttons);
    bool SendKey(uint32_t keysym, bool down);
    bool Running() const { return m_running.load(); }

    // One connection's whole life on this thread: set-up, then messages until the end. For the
    // fuzz target. False when the set-up failed.
    static bool RunOnce(int fd, const FrameFn& onFrame);

private:
    static rfbClient* Open(int fd);
    static void Close(rfbClient* client);
    static bool Serve(rfbClient* client, std::mutex* sendLock, const std::function<bool()>& stopped,
                      const FrameFn& onFrame);
    // One message of the sharer; false when it ends the view.
    static bool ReadMessage(rfbClient* client, std::mutex* sendLock, const FrameFn& onFrame);
    void Run();

    rfbClient* m_client = nullptr;
    FrameFn m_onFrame;
    EndFn m_onEnd;
    std::mutex m_sendLock;  // writes from the caller and the reading thread
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

} // namespace vncremote
