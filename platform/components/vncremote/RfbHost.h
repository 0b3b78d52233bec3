// The sharing side of RFB: serves the captured screen region with libvncserver to every viewer
// the VNC server (repeater) joins to it, sending only the areas that changed, and applies with
// XTest the pointer and keys of the one viewer link whose room user was granted control. The VNC
// server names the room user of each viewer link when it asks for that link.
#pragma once

#include "ScreenGrabber.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _rfbScreenInfo* rfbScreenInfoPtr;
typedef struct _rfbClientRec* rfbClientPtr;

namespace vncremote {

struct RfbHostLogin {
    std::string address;  // host[:port] of the VNC server
    std::string request;  // the HOST line
};

class RfbHost {
public:
    // Called on the host's thread with each captured picture (B, G, R, X rows, width * 4 apart).
    using FrameFn = std::function<void(const uint8_t* pixels, int width, int height)>;
    // The VNC server closed the share's control link: no viewer can join any more. On the host's
    // thread, once.
    using EndFn = std::function<void()>;

    RfbHost() = default;
    ~RfbHost() { Stop(); }
    RfbHost(const RfbHost&) = delete;
    RfbHost& operator=(const RfbHost&) = delete;

    // Opens the display region; with a login, joins the VNC server first and fails when it cannot
    // be reached or refuses. Without one, only captures (for the media processor). Then captures
    // on its own thread `frameRate` times a second.
    bool Start(const std::string& display, const GrabRegion& region, int frameRate, const RfbHostLogin* login,
               FrameFn onFrame, EndFn onEnd = {});
    void Stop();
    // Only the input of the viewer links of this room user reaches the display; 0: nobody's.
    void SetControlUser(uint32_t user) { m_controlUser = user; }
    bool Running() const { return m_thread.joinable(); }
    int Viewers() const { return m_viewers.load(); }
    // Viewers' events dropped because their link's user was not granted control.
    int InputDropped() const { return m_dropped.load(); }

    // One viewer's whole session on this thread, on a link already joined to it (the fuzz
    // target's way in): serves the region of `display` and applies the link's input as that of
    // room user `user`, granted control, until the link ends. False when the display or the RFB
    // server cannot be opened.
    static bool ServeOnce(int fd, const std::string& display, const GrabRegion& region, uint32_t user);

private:
    // The RFB server of the opened region, for viewers the VNC server joins; false (logged) when
    // it cannot be made.
    bool MakeScreen();
    void Run();
    void AcceptViewers();
    void Capture();
    static void OnPointer(int mask, int x, int y, rfbClientPtr client);
    static void OnKey(int8_t down, uint32_t keysym, rfbClientPtr client);
    static void OnClientGone(rfbClientPtr client);
    static int OnNewClient(rfbClientPtr client);
    // The link's own state when its input may be applied; null (counted, logged) otherwise.
    struct Link;
    static Link* GrantedLink(rfbClientPtr client);

    ScreenGrabber m_grabber;
    rfbScreenInfoPtr m_screen = nullptr;
    std::vector<uint8_t> m_frame;    // the framebuffer the viewers are sent from
    std::vector<uint8_t> m_capture;  // the newest capture
    int m_control_fd = -1;
    std::string m_controlBuffer;
    std::string m_address;
    int m_periodMs = 40;
    FrameFn m_onFrame;
    EndFn m_onEnd;
    std::atomic<uint32_t> m_controlUser{0};
    std::atomic<int> m_viewers{0};
    std::atomic<int> m_dropped{0};
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace vncremote
