#include "RfbViewer.h"

#include "RepeaterLink.h"

#include <rfb/rfbclient.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace vncremote {

namespace {

constexpr uint32_t kJoinTimeoutMs = 2000;   // the VNC server's answer once the sharer paired
constexpr uint32_t kSetupTimeoutMs = 2000;  // the sharer's RFB greeting and set-up
// The largest screen a sharer has: no framebuffer beyond it is made.
constexpr int kMaxSide = 4096;
constexpr uint32_t kMaxCutText = 1 << 20;
// What this viewer asks for, in order of preference; anything else ends the view.
constexpr int32_t kEncodings[] = {rfbEncodingHextile, rfbEncodingCopyRect, rfbEncodingRaw};

// The framebuffer for the size the sharer announced; sizes beyond any screen are refused.
rfbBool ViewerMallocFrameBuffer(rfbClient* client)
{
    free(client->frameBuffer);
    client->frameBuffer = nullptr;
    if (client->width <= 0 || client->height <= 0 || client->width > kMaxSide || client->height > kMaxSide) {
        VncLog("viewer: the sharer's screen of %dx%d is refused", client->width, client->height);
        return FALSE;
    }
    const size_t bytes = static_cast<size_t>(client->width) * client->height * 4;
    client->frameBuffer = static_cast<uint8_t*>(calloc(bytes, 1));
    return client->frameBuffer != nullptr;
}

char* ViewerNoPassword(rfbClient*)
{
    // The VNC server admits only room users; a sharer asking for a password is not ours.
    VncLog("viewer: the sharer asks for a password");
    return nullptr;
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void PutBe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void PutBe32(uint8_t* p, uint32_t v)
{
    PutBe16(p, static_cast<uint16_t>(v >> 16));
    PutBe16(p + 2, static_cast<uint16_t>(v));
}

bool Read(rfbClient* client, void* out, size_t n)
{
    return n == 0 || ReadFromRFBServer(client, static_cast<char*>(out), static_cast<unsigned>(n));
}

bool Skip(rfbClient* client, size_t n)
{
    char sink[4096];
    while (n > 0) {
        const size_t step = std::min(n, sizeof(sink));
        if (!Read(client, sink, step)) return false;
        n -= step;
    }
    return true;
}

// The pixel format and the encodings this viewer takes, written by hand so that the sharer is
// asked for exactly these and nothing the library would add.
bool SendFormatAndEncodings(rfbClient* client)
{
    uint8_t format[20] = {rfbSetPixelFormat};
    format[4] = 32;  // bits per pixel
    format[5] = 24;  // depth
    format[6] = 0;   // little-endian: B, G, R, X in memory
    format[7] = 1;   // true colour
    PutBe16(format + 8, 255);
    PutBe16(format + 10, 255);
    PutBe16(format + 12, 255);
    format[14] = 16;
    format[15] = 8;
    format[16] = 0;
    uint8_t encodings[4 + sizeof(kEncodings)] = {rfbSetEncodings, 0};
    PutBe16(encodings + 2, static_cast<uint16_t>(std::size(kEncodings)));
    for (size_t i = 0; i < std::size(kEncodings); ++i)
        PutBe32(encodings + 4 + 4 * i, static_cast<uint32_t>(kEncodings[i]));
    return WriteToRFBServer(client, reinterpret_cast<char*>(format), sizeof(format)) &&
           WriteToRFBServer(client, reinterpret_cast<char*>(encodings), sizeof(encodings));
}

bool Asked(int32_t encoding)
{
    return std::find(std::begin(kEncodings), std::end(kEncodings), encoding) != std::end(kEncodings);
}

// A rectangle lies within the screen.
bool Inside(const rfbClient* client, int x, int y, int w, int h)
{
    return x + w <= client->width && y + h <= client->height;
}

bool ReadRaw(rfbClient* client, int x, int y, int w, int h)
{
    const size_t row = static_cast<size_t>(client->width) * 4;
    for (int line = 0; line < h; ++line)
        if (!Read(client, client->frameBuffer + row * (y + line) + static_cast<size_t>(x) * 4,
                  static_cast<size_t>(w) * 4))
            return false;
    return true;
}

bool ReadCopyRect(rfbClient* client, int x, int y, int w, int h)
{
    uint8_t from[4];
    if (!Read(client, from, sizeof(from))) return false;
    const int sx = Be16(from), sy = Be16(from + 2);
    if (!Inside(client, sx, sy, w, h)) {
        VncLog("viewer: a copy from beyond the sharer's screen");
        return false;
    }
    const size_t row = static_cast<size_t>(client->width) * 4;
    // Rows in the order that never reads one already overwritten.
    for (int i = 0; i < h; ++i) {
        const int line = sy < y ? h - 1 - i : i;
        std::memmove(client->frameBuffer + row * (y + line) + static_cast<size_t>(x) * 4,
                     client->frameBuffer + row * (sy + line) + static_cast<size_t>(sx) * 4,
                     static_cast<size_t>(w) * 4);
    }
    return true;
}

void Fill(rfbClient* client, int x, int y, int w, int h, const uint8_t* pixel)
{
    const size_t row = static_cast<size_t>(client->width) * 4;
    for (int line = 0; line < h; ++line) {
        uint8_t* out = client->frameBuffer + row * (y + line) + static_cast<size_t>(x) * 4;
        for (int column = 0; column < w; ++column) std::memcpy(out + column * 4, pixel, 4);
    }
}

bool ReadHextile(rfbClient* client, int x, int y, int w, int h)
{
    uint8_t background[4] = {0, 0, 0, 0}, foreground[4] = {0, 0, 0, 0};
    for (int ty = y; ty < y + h; ty += 16) {
        for (int tx = x; tx < x + w; tx += 16) {
            const int tw = std::min(16, x + w - tx), th = std::min(16, y + h - ty);
            uint8_t kind = 0;
            if (!Read(client, &kind, 1)) return false;
            if (kind & rfbHextileRaw) {
                if (!ReadRaw(client, tx, ty, tw, th)) return false;
                continue;
            }
            if ((kind & rfbHextileBackgroundSpecified) && !Read(client, background, 4)) return false;
            Fill(client, tx, ty, tw, th, background);
            if ((kind & rfbHextileForegroundSpecified) && !Read(client, foreground, 4)) return false;
            if (!(kind & rfbHextileAnySubrects)) continue;
            uint8_t count = 0;
            if (!Read(client, &count, 1)) return false;
            const bool coloured = (kind & rfbHextileSubrectsColoured) != 0;
            for (int i = 0; i < count; ++i) {
                uint8_t sub[6];
                const size_t size = coloured ? 6 : 2;
                if (!Read(client, sub, size)) return false;
                const uint8_t* place = coloured ? sub + 4 : sub;
                const int sx = place[0] >> 4, sy = place[0] & 15, sw = (place[1] >> 4) + 1, sh = (place[1] & 15) + 1;
                if (sx + sw > tw || sy + sh > th) {
                    VncLog("viewer: a hextile part beyond its tile");
                    return false;
                }
                Fill(client, tx + sx, ty + sy, sw, sh, coloured ? sub : foreground);
            }
        }
    }
    return true;
}

// One FramebufferUpdate after its type byte; false (logged) for a rectangle this viewer did not
// ask for or that does not fit the screen.
bool ReadUpdate(rfbClient* client)
{
    uint8_t head[3];
    if (!Read(client, head, sizeof(head))) return false;
    const int rects = Be16(head + 1);
    for (int i = 0; i < rects; ++i) {
        uint8_t rect[12];
        if (!Read(client, rect, sizeof(rect))) return false;
        const int x = Be16(rect), y = Be16(rect + 2), w = Be16(rect + 4), h = Be16(rect + 6);
        const int32_t encoding = static_cast<int32_t>(Be32(rect + 8));
        if (!Asked(encoding)) {
            // A size change is among them: the view takes none (the sharer's screen keeps its size).
            VncLog("viewer: the sharer sent a rectangle in encoding %d, which was not asked for: view ended",
                   encoding);
            return false;
        }
        if (!Inside(client, x, y, w, h)) {
            VncLog("viewer: a rectangle of %dx%d at %d,%d beyond the sharer's %dx%d screen", w, h, x, y,
                   client->width, client->height);
            return false;
        }
        bool ok = false;
        switch (encoding) {
        case rfbEncodingRaw: ok = ReadRaw(client, x, y, w, h); break;
        case rfbEncodingCopyRect: ok = ReadCopyRect(client, x, y, w, h); break;
        case rfbEncodingHextile: ok = ReadHextile(client, x, y, w, h); break;
        default: break;
        }
        if (!ok) return false;
    }
    return true;
}

} // namespace

rfbClient* RfbViewer::Open(int fd)
{
    QuietRfbLibraries();
    rfbClient* client = rfbGetClient(8, 3, 4);
    if (!client) {
        close(fd);
        return nullptr;
    }
    client->sock = fd;
    // B, G, R, X in memory, as the frame sinks and the painter take them.
    client->format.redShift = 16;
    client->format.greenShift = 8;
    client->format.blueShift = 0;
    client->appData.shareDesktop = TRUE;
    client->canHandleNewFBSize = FALSE;
    client->MallocFrameBuffer = ViewerMallocFrameBuffer;
    client->GetPassword = ViewerNoPassword;
    if (!InitialiseRFBConnection(client)) {
        VncLog("viewer: the sharer's RFB greeting was refused or did not come");
        Close(client);
        return nullptr;
    }
    client->width = client->si.framebufferWidth;
    client->height = client->si.framebufferHeight;
    if (!client->MallocFrameBuffer(client) || !SendFormatAndEncodings(client) ||
        !SendFramebufferUpdateRequest(client, 0, 0, client->width, client->height, FALSE)) {
        VncLog("viewer: the RFB session could not be set up");
        Close(client);
        return nullptr;
    }
    return client;
}

void RfbViewer::Close(rfbClient* client)
{
    if (!client) return;
    // Both are ours: the framebuffer came from our allocator, the socket from the join.
    if (client->sock >= 0) close(client->sock);
    client->sock = -1;
    free(client->frameBuffer);
    client->frameBuffer = nullptr;
    rfbClientCleanup(client);
}

bool RfbViewer::ReadMessage(rfbClient* client, std::mutex* sendLock, const FrameFn& onFrame)
{
    uint8_t type = 0;
    if (!Read(client, &type, 1)) return false;
    switch (type) {
    case rfbFramebufferUpdate: {
        if (!ReadUpdate(client)) return false;
        if (onFrame) onFrame(client->frameBuffer, client->width, client->height);
        std::lock_guard<std::mutex> guard(*sendLock);
        return SendFramebufferUpdateRequest(client, 0, 0, client->width, client->height, TRUE);
    }
    case rfbSetColourMapEntries: {
        // Only for a colour-map format, which this viewer never asks for: read past it.
        uint8_t head[5];
        return Read(client, head, sizeof(head)) && Skip(client, static_cast<size_t>(Be16(head + 3)) * 6);
    }
    case rfbBell:
        return true;
    case rfbServerCutText: {
        uint8_t head[7];
        if (!Read(client, head, sizeof(head))) return false;
        const uint32_t length = Be32(head + 3);
        if (length > kMaxCutText) {
            VncLog("viewer: the sharer sent %u bytes of clipboard text", length);
            return false;
        }
        return Skip(client, length);
    }
    default:
        VncLog("viewer: the sharer sent a message of type %u, which this viewer does not take", type);
        return false;
    }
}

bool RfbViewer::Serve(rfbClient* client, std::mutex* sendLock, const std::function<bool()>& stopped,
                      const FrameFn& onFrame)
{
    while (!stopped()) {
        // What the library read ahead is a message waiting too.
        const int ready = client->buffered > 0 ? 1 : WaitForMessage(client, 50000);
        if (ready < 0) {
            if (stopped()) return true;  // our own stop shut the link
            VncLog("viewer: the link to the sharer broke");
            return false;
        }
        if (ready == 0) continue;
        if (!ReadMessage(client, sendLock, onFrame)) {
            if (stopped()) return true;
            VncLog("viewer: the sharer's data was refused or its link ended: view ended");
            return false;
        }
    }
    return true;
}

bool RfbViewer::Start(const std::string& address, const std::string& request, FrameFn onFrame, EndFn onEnd)
{
    Stop();
    std::string host;
    uint16_t port = 0;
    if (!ParseRepeaterAddress(address, &host, &port)) {
        VncLog("viewer: the VNC server address \"%s\" is not host[:port]", address.c_str());
        return false;
    }
    int fd = RepeaterConnect(host, port, kJoinTimeoutMs);
    if (fd < 0) return false;
    std::string answer;
    if (!RepeaterExchange(fd, request, &answer, kJoinTimeoutMs)) {
        close(fd);
        return false;
    }
    if (answer != "OK") {
        VncLog("viewer: the VNC server refused the view: %s", answer.c_str());
        close(fd);
        return false;
    }
    return StartOnSocket(fd, std::move(onFrame), std::move(onEnd));
}

namespace {

// Shuts the link down when the set-up has not ended in time: the library's reads then fail at
// once, and the caller's thread is free again.
class SetupDeadline {
public:
    SetupDeadline(int fd, uint32_t ms)
        : m_thread([this, fd, ms] {
              std::unique_lock<std::mutex> lock(m_lock);
              if (m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_done; })) return;
              m_expired = true;
              shutdown(fd, SHUT_RDWR);
          })
    {
    }
    ~SetupDeadline() { Finish(); }
    // True when the deadline had passed.
    bool Finish()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_done = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable()) m_thread.join();
        return m_expired;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_expired = false;
    std::thread m_thread;  // last: started once the rest is made
};

} // namespace

bool RfbViewer::StartOnSocket(int fd, FrameFn onFrame, EndFn onEnd)
{
    Stop();
    m_onFrame = std::move(onFrame);
    m_onEnd = std::move(onEnd);
    rfbClient* client = nullptr;
    {
        ScopedNoSigpipe noSigpipe;
        // The deadline shuts the socket down through a descriptor of its own: a failed set-up
        // closes `fd`, whose number may be another's by the time the deadline passes.
        const int watched = dup(fd);
        SetupDeadline deadline(watched, kSetupTimeoutMs);
        client = Open(fd);
        const bool late = deadline.Finish();
        if (watched >= 0) close(watched);
        if (late) {
            VncLog("viewer: the sharer did not set up RFB within %u ms", kSetupTimeoutMs);
            Close(client);
            client = nullptr;
        }
    }
    if (!client) return false;
    {
        // The view's input may be sending from its own thread.
        std::lock_guard<std::mutex> guard(m_sendLock);
        m_client = client;
    }
    m_stop = false;
    m_running = true;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void RfbViewer::Run()
{
    ScopedNoSigpipe noSigpipe;
    const bool asked = Serve(m_client, &m_sendLock, [this] { return m_stop.load(); }, m_onFrame);
    m_running = false;
    if (!asked && m_onEnd) m_onEnd();
}

void RfbViewer::Stop()
{
    m_stop = true;
    // A message that stopped arriving halfway holds the reading thread in libvncclient's read:
    // the link is shut down under it (the socket itself is closed after the join).
    if (m_thread.joinable() && m_client && m_client->sock >= 0) shutdown(m_client->sock, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    m_running = false;
    std::lock_guard<std::mutex> guard(m_sendLock);
    Close(m_client);
    m_client = nullptr;
}

bool RfbViewer::SendPointer(int x, int y, int buttons)
{
    std::lock_guard<std::mutex> guard(m_sendLock);
    ScopedNoSigpipe noSigpipe;
    return m_client && m_running && SendPointerEvent(m_client, x, y, buttons);
}

bool RfbViewer::SendKey(uint32_t keysym, bool down)
{
    std::lock_guard<std::mutex> guard(m_sendLock);
    ScopedNoSigpipe noSigpipe;
    return m_client && m_running && SendKeyEvent(m_client, keysym, down ? TRUE : FALSE);
}

bool RfbViewer::RunOnce(int fd, const FrameFn& onFrame)
{
    ScopedNoSigpipe noSigpipe;
    rfbClient* client = Open(fd);
    if (!client) return false;
    std::mutex lock;
    Serve(client, &lock, [] { return false; }, onFrame);
    Close(client);
    return true;
}

} // namespace vncremote
