#include "RfbViewer.h"

#include "RepeaterLink.h"

#include <rfb/rfbclient.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vncremote {

namespace {

constexpr uint32_t kJoinTimeoutMs = 8000;  // the server waits up to 5 s for the sharer
constexpr int kMaxSide = 8192;
const int kFrameTag = 0;  // the address of this is the client data key of a viewer's callbacks

struct ViewerClientData {
    const RfbViewer::FrameFn* onFrame = nullptr;
    bool updated = false;
};

ViewerClientData* DataOf(rfbClient* client)
{
    return static_cast<ViewerClientData*>(rfbClientGetClientData(client, const_cast<int*>(&kFrameTag)));
}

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

void ViewerGotUpdate(rfbClient* client, int, int, int, int)
{
    if (ViewerClientData* data = DataOf(client)) data->updated = true;
}

void ViewerFinishedUpdate(rfbClient* client)
{
    ViewerClientData* data = DataOf(client);
    if (!data || !data->updated || !data->onFrame || !*data->onFrame || !client->frameBuffer) return;
    data->updated = false;
    (*data->onFrame)(client->frameBuffer, client->width, client->height);
}

char* ViewerNoPassword(rfbClient*)
{
    // The VNC server admits only room users; a sharer asking for a password is not ours.
    VncLog("viewer: the sharer asks for a password");
    return nullptr;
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
    client->appData.encodingsString = "copyrect hextile raw";
    client->appData.shareDesktop = TRUE;
    client->canHandleNewFBSize = FALSE;
    client->MallocFrameBuffer = ViewerMallocFrameBuffer;
    client->GotFrameBufferUpdate = ViewerGotUpdate;
    client->FinishedFrameBufferUpdate = ViewerFinishedUpdate;
    client->GetPassword = ViewerNoPassword;
    rfbClientSetClientData(client, const_cast<int*>(&kFrameTag), new ViewerClientData());
    if (!InitialiseRFBConnection(client)) {
        VncLog("viewer: the sharer's RFB greeting was refused");
        Close(client);
        return nullptr;
    }
    client->width = client->si.framebufferWidth;
    client->height = client->si.framebufferHeight;
    // The area each incremental request asks for: the whole screen.
    client->updateRect.x = client->updateRect.y = 0;
    client->updateRect.w = client->width;
    client->updateRect.h = client->height;
    if (!client->MallocFrameBuffer(client) || !SetFormatAndEncodings(client) ||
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
    delete DataOf(client);
    rfbClientSetClientData(client, const_cast<int*>(&kFrameTag), nullptr);
    // Both are ours: the framebuffer came from our allocator, the socket from the join.
    if (client->sock >= 0) close(client->sock);
    client->sock = -1;
    free(client->frameBuffer);
    client->frameBuffer = nullptr;
    rfbClientCleanup(client);
}

bool RfbViewer::Serve(rfbClient* client, std::mutex* sendLock, const std::function<bool()>& stopped)
{
    while (!stopped()) {
        const int ready = WaitForMessage(client, 50000);
        if (ready < 0) {
            if (stopped()) return true;  // our own stop shut the link
            VncLog("viewer: the link to the sharer broke");
            return false;
        }
        if (ready == 0) continue;
        // Handling a message writes the next update request: not at once with a caller's event.
        std::lock_guard<std::mutex> guard(*sendLock);
        if (!HandleRFBServerMessage(client)) {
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

bool RfbViewer::StartOnSocket(int fd, FrameFn onFrame, EndFn onEnd)
{
    Stop();
    m_onFrame = std::move(onFrame);
    m_onEnd = std::move(onEnd);
    rfbClient* client = nullptr;
    {
        ScopedNoSigpipe noSigpipe;
        client = Open(fd);
    }
    if (!client) return false;
    {
        // The view's input may be sending from its own thread.
        std::lock_guard<std::mutex> guard(m_sendLock);
        m_client = client;
    }
    DataOf(m_client)->onFrame = &m_onFrame;
    m_stop = false;
    m_running = true;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void RfbViewer::Run()
{
    ScopedNoSigpipe noSigpipe;
    const bool asked = Serve(m_client, &m_sendLock, [this] { return m_stop.load(); });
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
    FrameFn copy = onFrame;
    DataOf(client)->onFrame = &copy;
    std::mutex lock;
    Serve(client, &lock, [] { return false; });
    Close(client);
    return true;
}

} // namespace vncremote
