/*
 * Grabs a screen region at a steady rate, hands each picture to a callback and, when logged in to
 * a VNC server, serves it to viewers through libvncserver. Start prepares the grabber, control
 * link and RFB screen, then Run does the work on its own thread: Capture updates the framebuffer,
 * AcceptViewers opens a data link for each viewer announced on the control link, and
 * rfbProcessEvents sends updates and calls the input handlers. Because those handlers run inside
 * rfbProcessEvents, the screen, links and framebuffer need no lock; Stop must join the thread
 * before it releases them. Only m_stop is guarded by m_lock, and the values other threads may read
 * or set are atomics.
 */
#include "RfbHost.h"

#include "RepeaterLink.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <rfb/rfb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vncremote {

namespace {

constexpr uint32_t kServerTimeoutMs = 5000;
constexpr int kTile = 64;  // changes are found and sent in tiles of this size

// Relies on MakeScreen having set screenData before the first client is made.
RfbHost* HostOf(rfbClientPtr client) { return static_cast<RfbHost*>(client->screen->screenData); }

// Dropped input is logged at its first event and then once in so many, with the count.
constexpr int kDropLogEvery = 256;

// Connecting and the exchange each get the full kServerTimeoutMs, so one call can take about twice
// that. On success the caller owns the socket and must still check the answer; on failure it is
// already closed.
int OpenLine(const std::string& address, const std::string& request, std::string* answer)
{
    std::string host;
    uint16_t port = 0;
    if (!ParseRepeaterAddress(address, &host, &port)) {
        VncLog("the VNC server address \"%s\" is not host[:port]", address.c_str());
        return -1;
    }
    int fd = RepeaterConnect(host, port, kServerTimeoutMs);
    if (fd < 0) return -1;
    if (!RepeaterExchange(fd, request, answer, kServerTimeoutMs)) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// A viewer link: the room user the VNC server paired it for, and the buttons applied for it.
struct RfbHost::Link {
    uint32_t user = 0;
    int buttons = 0;
};

bool RfbHost::Start(const std::string& display, const GrabRegion& region, int frameRate, const RfbHostLogin* login,
                    FrameFn onFrame, EndFn onEnd)
{
    // A second Start replaces the running share, so the old thread is gone before the members it
    // uses are set anew.
    Stop();
    QuietRfbLibraries();
    if (!m_grabber.Open(display, region)) return false;
    if (login) {
        std::string answer;
        m_control_fd = OpenLine(login->address, login->request, &answer);
        if (m_control_fd < 0) {
            m_grabber.Close();
            return false;
        }
        if (answer != "OK") {
            VncLog("the VNC server refused the share: %s", answer.c_str());
            close(m_control_fd);
            m_control_fd = -1;
            m_grabber.Close();
            return false;
        }
        m_address = login->address;
    }
    const int width = m_grabber.Width(), height = m_grabber.Height();
    // The size must be final before MakeScreen, which gives libvncserver a pointer into this
    // vector. The first grab fills it so that a viewer does not start from zeroed pixels.
    m_frame.assign(static_cast<size_t>(width) * height * 4, 0);
    m_grabber.Grab(&m_frame);
    if (m_control_fd >= 0 && !MakeScreen()) {
        Stop();
        return false;
    }
    // A rate of zero or less counts as 25, and the rest is held to 1 to 60: 0 gives 40 ms, 100
    // becomes 60 and gives 16 ms.
    m_periodMs = 1000 / std::clamp(frameRate > 0 ? frameRate : 25, 1, 60);
    m_onFrame = std::move(onFrame);
    m_onEnd = std::move(onEnd);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

bool RfbHost::MakeScreen()
{
    const int width = m_grabber.Width(), height = m_grabber.Height();
    int argc = 1;
    char name[] = "vnchost";
    char* argv[] = {name, nullptr};
    // 8 bits per sample, 3 samples and 4 bytes per pixel, matching the 4 bytes per pixel m_frame
    // is sized for.
    m_screen = rfbGetScreen(&argc, argv, width, height, 8, 3, 4);
    if (!m_screen) {
        VncLog("the RFB server could not be made");
        return false;
    }
    // X11's 24-bit pixels as they are in memory: B, G, R, X.
    m_screen->serverFormat.redShift = 16;
    m_screen->serverFormat.greenShift = 8;
    m_screen->serverFormat.blueShift = 0;
    // libvncserver reads straight from m_frame, so the vector must not be resized or swapped while
    // m_screen exists.
    m_screen->frameBuffer = reinterpret_cast<char*>(m_frame.data());
    m_screen->desktopName = "shared screen";
    // Viewers come only through the VNC server: no port of our own.
    m_screen->autoPort = FALSE;
    m_screen->port = 0;
    m_screen->ipv6port = 0;
    m_screen->httpDir = nullptr;
    m_screen->alwaysShared = TRUE;
    // Updates are paced by the captures already.
    m_screen->deferUpdateTime = 0;
    m_screen->screenData = this;
    m_screen->ptrAddEvent = &RfbHost::OnPointer;
    m_screen->kbdAddEvent = [](rfbBool down, rfbKeySym key, rfbClientPtr client) { OnKey(down, key, client); };
    m_screen->newClientHook = [](rfbClientPtr client) {
        return static_cast<rfbNewClientAction>(OnNewClient(client));
    };
    m_screen->cursor = nullptr;
    rfbInitServer(m_screen);
    return true;
}

// Takes over `fd`: it is closed here when setup fails, and belongs to libvncserver from
// rfbNewClient on. No thread and no control link are used; the host lives on this stack, and its
// destructor releases the screen and the grabber.
bool RfbHost::ServeOnce(int fd, const std::string& display, const GrabRegion& region, uint32_t user)
{
    QuietRfbLibraries();
    RfbHost host;
    if (!host.m_grabber.Open(display, region)) {
        close(fd);
        return false;
    }
    host.m_frame.assign(static_cast<size_t>(host.m_grabber.Width()) * host.m_grabber.Height() * 4, 0);
    host.m_grabber.Grab(&host.m_frame);
    if (!host.MakeScreen()) {
        close(fd);
        return false;
    }
    // The link gets the same user below, which is what lets GrantedLink pass its input; with user
    // 0 the input would still be dropped.
    host.m_controlUser = user;
    ScopedNoSigpipe noSigpipe;
    rfbClientPtr client = rfbNewClient(host.m_screen, fd);
    if (!client) return false;
    if (Link* link = static_cast<Link*>(client->clientData)) link->user = user;
    // libvncserver lets the link go at its end or at a message it refuses.
    while (host.m_viewers > 0) rfbProcessEvents(host.m_screen, 100000);
    return true;
}

void RfbHost::Stop()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Set under the lock so that a capture-only Run cannot miss the wake-up between
            // testing m_stop and going to sleep.
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    if (m_screen) {
        // Disconnects the remaining viewers, whose OnClientGone calls still need this host and its
        // screen, so this comes after the join and before the screen is freed.
        rfbShutdownServer(m_screen, TRUE);
        rfbScreenCleanup(m_screen);
        m_screen = nullptr;
    }
    // Closing the control link ends the share at the VNC server, and with it every viewer's link.
    if (m_control_fd >= 0) close(m_control_fd);
    m_control_fd = -1;
    m_controlBuffer.clear();
    m_grabber.Close();
    m_viewers = 0;
}

void RfbHost::Run()
{
    ScopedNoSigpipe noSigpipe;
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stop) return;
        }
        if (Clock::now() >= next) {
            next += std::chrono::milliseconds(m_periodMs);
            // After a long delay the missed captures are skipped instead of being made up in a
            // burst. With a 40 ms period and a pass 100 ms late, the next capture is due 40 ms
            // from now.
            if (next < Clock::now()) next = Clock::now() + std::chrono::milliseconds(m_periodMs);
            Capture();
            // What changed goes out now, not after the wait for the viewers' next requests.
            if (m_screen) rfbProcessEvents(m_screen, 0);
        }
        if (m_screen) {
            AcceptViewers();
            // Serves the viewers (their requests and the updates due) until the next capture.
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(next - Clock::now()).count();
            // The wait is capped at 20 ms because m_wake cannot interrupt it: m_stop and the
            // control link are looked at again after each round. With 35 ms left, it waits up to
            // 20 ms, then up to the remaining 15.
            rfbProcessEvents(m_screen, std::clamp<long>(static_cast<long>(left), 0, 20000));
        } else {
            // Without a screen there is nothing to serve, so the thread sleeps until the next
            // capture is due or Stop wakes it.
            std::unique_lock<std::mutex> lock(m_lock);
            m_wake.wait_until(lock, next, [this] { return m_stop; });
        }
    }
}

void RfbHost::AcceptViewers()
{
    if (m_control_fd < 0) return;
    std::string line;
    bool ended = false;
    while (RepeaterReadLine(m_control_fd, &m_controlBuffer, &line, &ended)) {
        char ticket[64] = {0};
        unsigned user = 0;
        char extra = 0;
        // Without the viewer's room user the link could not be told from any other's.
        if (std::sscanf(line.c_str(), "CONNECT %63s %u %c", ticket, &user, &extra) != 2 || user == 0) {
            VncLog("the VNC server sent \"%s\": ignored", line.substr(0, 80).c_str());
            continue;
        }
        std::string answer;
        // Each viewer gets a connection of its own; the ticket tells the server which waiting
        // viewer to join to it.
        int fd = OpenLine(m_address, std::string("DATA ") + ticket, &answer);
        if (fd < 0) continue;
        if (answer != "OK") {
            VncLog("the VNC server refused the viewer's link: %s", answer.c_str());
            close(fd);
            continue;
        }
        // libvncserver owns the socket from here and closes it when that viewer goes.
        rfbClientPtr client = rfbNewClient(m_screen, fd);
        if (!client) {
            VncLog("a viewer's RFB session could not start");
            continue;
        }
        // Set before this thread serves the link's first message.
        if (Link* link = static_cast<Link*>(client->clientData)) link->user = user;
    }
    // Complete lines received before the close have been handled above. Viewers already joined are
    // still served, and the closed descriptor makes later calls return at once, so m_onEnd is
    // called a single time per share. It runs on the host's thread and must not call Stop, which
    // would join that same thread.
    if (ended) {
        VncLog("the VNC server closed the share");
        close(m_control_fd);
        m_control_fd = -1;
        if (m_onEnd) m_onEnd();
    }
}

void RfbHost::Capture()
{
    // A failed grab skips this round: the callback is not called and the viewers keep the last
    // picture.
    if (!m_grabber.Grab(&m_capture)) return;
    const int width = m_grabber.Width(), height = m_grabber.Height();
    if (m_onFrame) m_onFrame(m_capture.data(), width, height);
    const size_t row = static_cast<size_t>(width) * 4;
    if (!m_screen) {
        // No one holds a pointer into m_frame here, so swapping avoids a copy and lets the next
        // grab reuse the older buffer.
        m_frame.swap(m_capture);
        return;
    }
    // Only the tiles that changed are copied and marked for the viewers.
    for (int ty = 0; ty < height; ty += kTile) {
        const int th = std::min(kTile, height - ty);
        for (int tx = 0; tx < width; tx += kTile) {
            // Tiles at the right and bottom edges are cut to fit: a width of 100 gives tiles of 64
            // and 36 pixels.
            const int tw = std::min(kTile, width - tx);
            // Byte position of the tile's top left pixel: at width 100, tile (64, 64) starts at
            // 400 * 64 + 64 * 4 = 25856.
            const size_t offset = row * ty + static_cast<size_t>(tx) * 4;
            bool changed = false;
            for (int y = 0; y < th && !changed; ++y)
                changed = std::memcmp(m_frame.data() + offset + row * y, m_capture.data() + offset + row * y,
                                      static_cast<size_t>(tw) * 4) != 0;
            if (!changed) continue;
            for (int y = 0; y < th; ++y)
                std::memcpy(m_frame.data() + offset + row * y, m_capture.data() + offset + row * y,
                            static_cast<size_t>(tw) * 4);
            // The right and bottom bounds are exclusive, so neighbouring tiles do not overlap.
            rfbMarkRectAsModified(m_screen, tx, ty, tx + tw, ty + th);
        }
    }
}

int RfbHost::OnNewClient(rfbClientPtr client)
{
    RfbHost* host = HostOf(client);
    ++host->m_viewers;
    // The link is owned by the client record and freed in OnClientGone, which also undoes the
    // count above.
    client->clientData = new Link();
    client->clientGoneHook = &RfbHost::OnClientGone;
    return RFB_CLIENT_ACCEPT;
}

void RfbHost::OnClientGone(rfbClientPtr client)
{
    delete static_cast<Link*>(client->clientData);
    client->clientData = nullptr;
    --HostOf(client)->m_viewers;
}

RfbHost::Link* RfbHost::GrantedLink(rfbClientPtr client)
{
    RfbHost* host = HostOf(client);
    Link* link = static_cast<Link*>(client->clientData);
    // Loaded once, so the test and the log line speak of the same user even if SetControlUser runs
    // meanwhile on another thread.
    const uint32_t granted = host->m_controlUser.load();
    if (link && link->user != 0 && link->user == granted) return link;
    const int dropped = ++host->m_dropped;
    // Logs drops 1, 256, 512 and so on, so a viewer moving its mouse without control does not
    // flood the log.
    if (dropped != 1 && dropped % kDropLogEvery != 0) return nullptr;
    const uint32_t user = link ? link->user : 0u;
    if (granted)
        VncLog("input of the viewer link of user %u dropped: control is with user %u (%d dropped in all)", user,
               granted, dropped);
    else
        VncLog("input of the viewer link of user %u dropped: control is granted to nobody (%d dropped in all)", user,
               dropped);
    return nullptr;
}

void RfbHost::OnPointer(int mask, int x, int y, rfbClientPtr client)
{
    RfbHost* host = HostOf(client);
    Link* link = GrantedLink(client);
    if (!link) return;
    Display* display = host->m_grabber.XDisplay();
    const int width = host->m_grabber.Width(), height = host->m_grabber.Height();
    // A position outside the region changes nothing, link->buttons included, so a button change it
    // carried is still found at the next event inside.
    if (!display || x < 0 || y < 0 || x >= width || y >= height) return;
    // Viewers count from the region's corner, the display from its own, hence the offset. The
    // pointer moves first so that a click lands at the new position.
    XTestFakeMotionEvent(display, -1, host->m_grabber.Left() + x, host->m_grabber.Top() + y, CurrentTime);
    for (int button = 0; button < 8; ++button) {
        const int bit = 1 << button;
        // RFB sends the state of all buttons, X wants single changes, so only bits that differ
        // from the last mask are sent. From 1 to 5, bit 2 is new and X button 3 is pressed, while
        // button 1 stays down.
        if ((mask & bit) != (link->buttons & bit))
            XTestFakeButtonEvent(display, static_cast<unsigned>(button + 1), (mask & bit) ? True : False,
                                 CurrentTime);
    }
    link->buttons = mask;
    // Xlib buffers requests; without the flush the input could wait until a later call sends it.
    XFlush(display);
}

void RfbHost::OnKey(int8_t down, uint32_t keysym, rfbClientPtr client)
{
    RfbHost* host = HostOf(client);
    if (!GrantedLink(client)) return;
    Display* display = host->m_grabber.XDisplay();
    if (!display) return;
    const KeyCode code = XKeysymToKeycode(display, keysym);
    // The display's keyboard map has no key for this symbol, so there is nothing to press.
    if (code == 0) return;
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XFlush(display);
}

} // namespace vncremote
