#include "VideoRenderer.h"

#include "CommonUtil/ExitProof.h"
#include "PictureGeometry.h"
#include "XDisplayErrors.h"

#include <libyuv.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace avdevice {
namespace {

constexpr int kMaxSide = 4096;

std::atomic<int> g_liveRenderers{0};
std::atomic<bool (*)()> g_libraryInUse{nullptr};

bool StateInUse()
{
    bool (*const libraryInUse)() = g_libraryInUse.load();
    return g_liveRenderers.load() > 0 || (libraryInUse && libraryInUse());
}

struct Registry {
    std::mutex lock;
    int32_t nextView = 1;
    std::map<int32_t, int> frames;
    bool forceRecording = false;
};

Registry& TheRegistry()
{
    static commonutil::ExitProof<Registry> registry(commonutil::KeptWhile{&StateInUse});
    return *registry;
}

// Which remote renderer has which view; recursive, as a view's event handler may destroy it.
struct RemoteViews {
    std::recursive_mutex lock;
    std::map<int32_t, VideoRenderer*> views;
};

RemoteViews& TheRemoteViews()
{
    static commonutil::ExitProof<RemoteViews> remote(commonutil::KeptWhile{&StateInUse});
    return *remote;
}

// The X errors of the painter's own display, counted from the last reset (for the tests).
std::atomic<unsigned long> g_xErrorsAtReset{0};

// A refused XShmAttach (a server that cannot see our segments) arrives as an error of the
// painter's display, noted on its thread.
bool AttachSegment(Display* display, XShmSegmentInfo* info)
{
    XSync(display, False);  // errors of earlier requests are not the attach's
    xerrors::Clear();
    const bool sent = XShmAttach(display, info) != 0;
    XSync(display, False);
    const size_t refusals = xerrors::Count();
    g_xErrorsAtReset += refusals;  // expected of a server that cannot see our segments: not a fault
    xerrors::Clear();
    const bool refused = refusals > 0;
    return sent && !refused;
}

// Shared memory works only with a server on this machine: one reached over a local socket.
bool SharedMemoryOffered(Display* display)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    return XShmQueryExtension(display) &&
           getsockname(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
           address.ss_family == AF_UNIX;
}

// One picture's pixels in a segment the X server reads them from.
struct SharedImage {
    XImage* image = nullptr;
    XShmSegmentInfo info{};
    bool attached = false;
    bool pending = false;  // put, and the server has not yet said it read it
};

enum class ShmOutcome { kMade, kFailed, kRefused };

ShmOutcome MakeSharedImage(Display* display, Visual* visual, int depth, int width, int height, SharedImage* out)
{
    out->image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &out->info,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!out->image) return ShmOutcome::kFailed;
    // The scaler writes 32-bit pixels in rows of exactly the width.
    if (out->image->bits_per_pixel != 32 || out->image->bytes_per_line != width * 4) {
        XDestroyImage(out->image);
        out->image = nullptr;
        return ShmOutcome::kFailed;
    }
    out->info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(out->image->bytes_per_line) * height, IPC_CREAT | 0600);
    void* address = out->info.shmid >= 0 ? shmat(out->info.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
    if (address == reinterpret_cast<void*>(-1)) {
        if (out->info.shmid >= 0) shmctl(out->info.shmid, IPC_RMID, nullptr);
        XDestroyImage(out->image);
        out->image = nullptr;
        return ShmOutcome::kFailed;
    }
    out->info.shmaddr = out->image->data = static_cast<char*>(address);
    out->info.readOnly = True;
    out->attached = AttachSegment(display, &out->info);
    // Marked for removal at once: it goes when both sides have let go, even if this process dies.
    shmctl(out->info.shmid, IPC_RMID, nullptr);
    if (!out->attached) {
        shmdt(address);
        out->image->data = nullptr;
        XDestroyImage(out->image);
        out->image = nullptr;
        return ShmOutcome::kRefused;
    }
    return ShmOutcome::kMade;
}

// The server reads a put before it handles the detach that follows it, so nothing waits here.
void FreeSharedImage(Display* display, SharedImage* shared)
{
    if (!shared->image) return;
    if (shared->attached) XShmDetach(display, &shared->info);
    shmdt(shared->info.shmaddr);
    shared->image->data = nullptr;  // not Xlib's to free
    XDestroyImage(shared->image);
    *shared = SharedImage{};
}

void CountFrame(int32_t view)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto found = registry.frames.find(view);
    if (found != registry.frames.end()) ++found->second;
}

// What the painter thread keeps of its display between passes: per view, two shared images
// painted in turn, so a new picture is written while the server may still read the last one.
class XPainter {
public:
    XPainter(Display* display, const VideoRenderer::LogFn& log) : m_display(display), m_log(log)
    {
        m_gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
        m_shm = SharedMemoryOffered(display);
        if (m_shm) m_completion = XShmGetEventBase(display) + ShmCompletion;
        m_log(m_shm ? "Renderer: views paint through shared memory (MIT-SHM)"
                    : "Renderer: no MIT-SHM on this display, views paint with XPutImage");
    }
    ~XPainter()
    {
        for (auto& entry : m_children) DestroyChild(entry.second);
        for (auto& entry : m_surfaces) Free(entry.second);
        XFreeGC(m_display, m_gc);
    }
    XPainter(const XPainter&) = delete;
    XPainter& operator=(const XPainter&) = delete;

    // One view's paint: false when the window no longer exists. The picture goes into a window of
    // the view's own inside the host's: whatever the host paints into its window (its background
    // on an expose, a resize or a style change) leaves the picture alone, and only this painter
    // hears when the picture's window must be painted again.
    bool Paint(int32_t id, Window window, const VideoRect& asked, int32_t mode, const RenderFrame& frame,
               bool* painted)
    {
        *painted = false;
        xerrors::Clear();
        WindowState attributes;
        if (!Attributes(window, &attributes)) {
            Forget(id);
            return false;
        }
        if (attributes.depth != 24 && attributes.depth != 32) return true;  // no pixel format to convert to
        const VideoRect rect = PaintArea(asked, attributes.width, attributes.height);
        const int rw = rect.right - rect.left;
        const int rh = rect.bottom - rect.top;
        const Window target = Place(id, window, rect);
        if (target && m_shm && PutShared(id, target, attributes, rw, rh, mode, frame)) {
            *painted = true;
            return true;
        }
        if (target) {
            ScaleToArgb(frame, mode, rw, rh, &m_scratch, &m_argb);
            XImage* image = XCreateImage(m_display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap,
                                         0, reinterpret_cast<char*>(m_argb.data()), static_cast<unsigned>(rw),
                                         static_cast<unsigned>(rh), 32, rw * 4);
            if (!image) return true;
            image->byte_order = LSBFirst;
            XPutImage(m_display, target, m_gc, image, 0, 0, 0, 0, static_cast<unsigned>(rw), static_cast<unsigned>(rh));
            image->data = nullptr;  // the pixels belong to m_argb
            XDestroyImage(image);
        }
        XSync(m_display, False);
        const int error = xerrors::Take(window);
        const int own = target ? xerrors::Take(target) : 0;
        if (error == BadWindow || error == BadDrawable || !target) {
            m_windows.erase(window);
            Forget(id);
            return false;
        }
        *painted = error == 0 && own == 0 && xerrors::Count() == 0;
        return true;
    }

    // A view that is not shown takes its picture's window off the screen until it is shown again.
    void Hide(int32_t id)
    {
        auto found = m_children.find(id);
        if (found == m_children.end() || !found->second.window || !found->second.mapped) return;
        // The host may have destroyed its window, and this one with it, just before: expected.
        XSync(m_display, False);  // errors of earlier requests are not the unmap's
        xerrors::Clear();
        XUnmapWindow(m_display, found->second.window);
        found->second.mapped = false;
        XSync(m_display, False);
        g_xErrorsAtReset += xerrors::Count();
        xerrors::Clear();
    }

    // Frees the segments and picture windows of views that are no longer among `live` (view,
    // window), and forgets windows none of them shows.
    void KeepOnly(const std::vector<std::pair<int32_t, Window>>& live)
    {
        auto hasView = [&](int32_t id) {
            return std::any_of(live.begin(), live.end(), [id](const auto& v) { return v.first == id; });
        };
        auto hasWindow = [&](Window window) {
            return std::any_of(live.begin(), live.end(), [window](const auto& v) { return v.second == window; });
        };
        // Each entry of a view that is gone, let go of and forgotten.
        auto dropGone = [&](auto& byView, auto letGo) {
            for (auto it = byView.begin(); it != byView.end();) {
                if (hasView(it->first)) {
                    ++it;
                    continue;
                }
                letGo(it->second);
                it = byView.erase(it);
            }
        };
        dropGone(m_surfaces, [this](Surface& surface) { Free(surface); });
        dropGone(m_children, [this](Child& child) { DestroyChild(child); });
        for (auto it = m_windows.begin(); it != m_windows.end();)
            it = hasWindow(it->first) ? std::next(it) : m_windows.erase(it);
    }

    // What the server said since the last call: views whose picture's window was uncovered, and
    // host windows whose size changed.
    std::vector<int32_t> TakeExposed() { return std::exchange(m_exposed, {}); }
    std::vector<Window> TakeResized() { return std::exchange(m_resized, {}); }

    // Takes the server's word on which puts it has read and what became of the windows.
    void Drain()
    {
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == Expose) {
                for (const auto& entry : m_children)
                    if (entry.second.window == event.xexpose.window && event.xexpose.count == 0)
                        m_exposed.push_back(entry.first);
                continue;
            }
            if (event.type == ConfigureNotify) {
                auto found = m_windows.find(event.xconfigure.window);
                if (found != m_windows.end() && (found->second.width != event.xconfigure.width ||
                                                 found->second.height != event.xconfigure.height)) {
                    found->second.width = event.xconfigure.width;
                    found->second.height = event.xconfigure.height;
                    m_resized.push_back(found->first);
                }
                continue;
            }
            // Asked again at the next paint, which finds it gone as before.
            if (event.type == DestroyNotify) {
                m_windows.erase(event.xdestroywindow.window);
                for (auto& entry : m_children)
                    if (entry.second.window == event.xdestroywindow.window) entry.second = Child{};
            }
            if (!m_shm || event.type != m_completion) continue;
            const auto& done = reinterpret_cast<const XShmCompletionEvent&>(event);
            for (auto& entry : m_surfaces)
                for (SharedImage& buffer : entry.second.buffers)
                    if (buffer.image && buffer.info.shmseg == done.shmseg) buffer.pending = false;
        }
    }

private:
    struct WindowState {
        Visual* visual = nullptr;
        int depth = 0;
        int width = 0;
        int height = 0;
    };

    // A window is asked about once (a round trip); from then on its size comes with its
    // ConfigureNotify and its end with its DestroyNotify, so a steady view paints without waiting.
    bool Attributes(Window window, WindowState* out)
    {
        auto found = m_windows.find(window);
        if (found != m_windows.end()) {
            *out = found->second;
            return true;
        }
        XSelectInput(m_display, window, StructureNotifyMask);  // before asking: no change is missed
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(m_display, window, &attributes) || xerrors::Take(window)) return false;
        *out = WindowState{attributes.visual, attributes.depth, attributes.width, attributes.height};
        m_windows[window] = *out;
        return true;
    }

    struct Surface {
        Window window = 0;
        Visual* visual = nullptr;
        int depth = 0;
        int width = 0;
        int height = 0;
        SharedImage buffers[2];
        int next = 0;
    };

    bool PutShared(int32_t id, Window window, const WindowState& attributes, int rw, int rh, int32_t mode,
                   const RenderFrame& frame)
    {
        Surface& surface = m_surfaces[id];
        if (surface.window != window || surface.visual != attributes.visual || surface.depth != attributes.depth ||
            surface.width != rw || surface.height != rh) {
            Free(surface);
            surface.window = window;
            surface.visual = attributes.visual;
            surface.depth = attributes.depth;
            surface.width = rw;
            surface.height = rh;
        }
        SharedImage& buffer = surface.buffers[surface.next];
        if (!buffer.image) {
            switch (MakeSharedImage(m_display, attributes.visual, attributes.depth, rw, rh, &buffer)) {
            case ShmOutcome::kMade:
                break;
            case ShmOutcome::kFailed:
                return false;
            case ShmOutcome::kRefused:
                m_log("Renderer: the X server refused the shared memory, views paint with XPutImage");
                for (auto& entry : m_surfaces) Free(entry.second);
                m_surfaces.clear();
                m_shm = false;
                return false;
            }
        }
        if (buffer.pending) WaitRead(buffer);
        ScaleToArgb(frame, mode, rw, rh, &m_scratch, reinterpret_cast<uint8_t*>(buffer.image->data));
        XShmPutImage(m_display, window, m_gc, buffer.image, 0, 0, 0, 0, static_cast<unsigned>(rw),
                     static_cast<unsigned>(rh), True);
        buffer.pending = true;
        surface.next ^= 1;
        XFlush(m_display);
        return true;
    }

    // Usually its completion came long ago; otherwise a round trip settles it: after it the
    // completion is queued, or the put failed and the server never reads it.
    void WaitRead(SharedImage& buffer)
    {
        Drain();
        if (!buffer.pending) return;
        XSync(m_display, False);
        Drain();
        buffer.pending = false;
    }

    // The picture's window of view `id`, made in `parent` at `rect` (or moved there), at the
    // bottom of the parent's children so that a window laid over the view for its input stays
    // above it; 0 when it cannot be made. The host's pointer and keys pass through it to its window.
    Window Place(int32_t id, Window parent, const VideoRect& rect)
    {
        Child& child = m_children[id];
        if (child.window && child.parent != parent) DestroyChild(child);
        const unsigned rw = static_cast<unsigned>(rect.right - rect.left);
        const unsigned rh = static_cast<unsigned>(rect.bottom - rect.top);
        if (!child.window) {
            XSetWindowAttributes set{};
            set.background_pixmap = None;  // nothing cleared under a picture painted at once
            set.event_mask = ExposureMask | StructureNotifyMask;
            child.window = XCreateWindow(m_display, parent, rect.left, rect.top, rw, rh, 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWBackPixmap | CWEventMask, &set);
            if (!child.window) return 0;
            child.parent = parent;
            child.rect = rect;
            XLowerWindow(m_display, child.window);
        } else if (child.rect.left != rect.left || child.rect.top != rect.top || child.rect.right != rect.right ||
                   child.rect.bottom != rect.bottom) {
            XMoveResizeWindow(m_display, child.window, rect.left, rect.top, rw, rh);
            child.rect = rect;
        }
        if (!child.mapped) {
            XMapWindow(m_display, child.window);
            child.mapped = true;
        }
        return child.window;
    }

    struct Child {
        Window parent = 0;
        Window window = 0;
        VideoRect rect{0, 0, 0, 0};
        bool mapped = false;
    };

    // Its parent may have gone first, taking it along: that error is expected, not a fault.
    void DestroyChild(Child& child)
    {
        if (child.window) {
            XSync(m_display, False);  // errors of earlier requests are not the destroy's
            xerrors::Clear();
            XDestroyWindow(m_display, child.window);
            XSync(m_display, False);
            g_xErrorsAtReset += xerrors::Count();
            xerrors::Clear();
        }
        child = Child{};
    }

    void Forget(int32_t id)
    {
        auto child = m_children.find(id);
        if (child != m_children.end()) {
            DestroyChild(child->second);
            m_children.erase(child);
        }
        auto found = m_surfaces.find(id);
        if (found == m_surfaces.end()) return;
        Free(found->second);
        m_surfaces.erase(found);
    }

    void Free(Surface& surface)
    {
        for (SharedImage& buffer : surface.buffers) FreeSharedImage(m_display, &buffer);
        surface.next = 0;
    }

    Display* m_display;
    const VideoRenderer::LogFn& m_log;
    GC m_gc;
    bool m_shm = false;
    int m_completion = -1;
    std::map<int32_t, Surface> m_surfaces;
    std::map<Window, WindowState> m_windows;
    std::map<int32_t, Child> m_children;  // each view's picture window
    std::vector<int32_t> m_exposed;
    std::vector<Window> m_resized;
    std::vector<uint8_t> m_scratch, m_argb;
};

} // namespace

VideoRect PaintArea(const VideoRect& asked, int windowWidth, int windowHeight)
{
    VideoRect rect = asked;
    if (rect.right <= rect.left || rect.bottom <= rect.top) rect = VideoRect{0, 0, windowWidth, windowHeight};
    rect.right = rect.left + std::clamp(rect.right - rect.left, 1, kMaxSide);
    rect.bottom = rect.top + std::clamp(rect.bottom - rect.top, 1, kMaxSide);
    return rect;
}

VideoRect PictureArea(int32_t mode, int rw, int rh, int pw, int ph)
{
    int dw = rw, dh = rh;
    if (mode != 0 && pw > 0 && ph > 0) {
        // Keep the aspect: the largest picture that fits, centred.
        if (static_cast<int64_t>(rw) * ph > static_cast<int64_t>(rh) * pw)
            dw = static_cast<int>(static_cast<int64_t>(rh) * pw / ph);
        else
            dh = static_cast<int>(static_cast<int64_t>(rw) * ph / pw);
        dw = std::max(dw, 1);
        dh = std::max(dh, 1);
    }
    const int x = (rw - dw) / 2, y = (rh - dh) / 2;
    return VideoRect{x, y, x + dw, y + dh};
}

void ScaleToArgb(const RenderFrame& frame, int32_t mode, int rw, int rh, std::vector<uint8_t>* scratch,
                 std::vector<uint8_t>* argb)
{
    argb->resize(static_cast<size_t>(rw) * rh * 4);
    ScaleToArgb(frame, mode, rw, rh, scratch, argb->data());
}

void ScaleToArgb(const RenderFrame& frame, int32_t mode, int rw, int rh, std::vector<uint8_t>* scratch, uint8_t* dst)
{
    const VideoRect area = PictureArea(mode, rw, rh, frame.width, frame.height);
    const int x = area.left, y = area.top;
    const int dw = area.right - area.left, dh = area.bottom - area.top;
    // Black bars beside the picture only; the picture itself overwrites the rest.
    constexpr uint32_t kBlack = 0xFF000000;
    if (y > 0) libyuv::ARGBRect(dst, rw * 4, 0, 0, rw, y, kBlack);
    if (rh - y - dh > 0) libyuv::ARGBRect(dst, rw * 4, 0, y + dh, rw, rh - y - dh, kBlack);
    if (x > 0) libyuv::ARGBRect(dst, rw * 4, 0, y, x, dh, kBlack);
    if (rw - x - dw > 0) libyuv::ARGBRect(dst, rw * 4, x + dw, y, rw - x - dw, dh, kBlack);
    const picture::I420Layout from = picture::I420LayoutOf(frame.width, frame.height);
    const picture::I420Layout to = picture::I420LayoutOf(dw, dh);
    if (!from.Valid() || !to.Valid() || frame.i420.size() < from.Bytes()) {
        if (dw > 0 && dh > 0) libyuv::ARGBRect(dst, rw * 4, x, y, dw, dh, kBlack);
        return;
    }
    const uint8_t* sy = frame.i420.data();
    scratch->resize(to.Bytes());
    uint8_t* ty = scratch->data();
    libyuv::I420Scale(sy, from.width, from.U(sy), from.chromaWidth, from.V(sy), from.chromaWidth, from.width,
                      from.height, ty, to.width, to.U(ty), to.chromaWidth, to.V(ty), to.chromaWidth, to.width,
                      to.height, libyuv::kFilterBilinear);
    uint8_t* out = dst + (static_cast<size_t>(y) * rw + x) * 4;
    libyuv::I420ToARGB(ty, to.width, to.U(ty), to.chromaWidth, to.V(ty), to.chromaWidth, out, rw * 4, to.width,
                       to.height);
}

int RenderedFrames(int32_t view)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto found = registry.frames.find(view);
    return found == registry.frames.end() ? -1 : found->second;
}

void ResetRendererState()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.frames.clear();
    registry.forceRecording = false;
    g_xErrorsAtReset = xerrors::Total();
}

void UseRecordingRenderer(bool on)
{
    std::lock_guard<std::mutex> guard(TheRegistry().lock);
    TheRegistry().forceRecording = on;
}

int RendererXErrors() { return static_cast<int>(xerrors::Total() - g_xErrorsAtReset.load()); }

bool PushRemoteFrame(int32_t view, const uint8_t* i420, int width, int height)
{
    if (!i420 || width <= 0 || height <= 0) return false;
    RemoteViews& remote = TheRemoteViews();
    {
        std::lock_guard<std::recursive_mutex> guard(remote.lock);
        if (!remote.views.count(view)) return false;
    }
    // Copied without the lock that every receiving stream takes: a stream held up behind another's
    // copies could not see its stop, and the one stopping it waits for it.
    auto frame = VideoRenderer::Copy(i420, width, height);
    std::lock_guard<std::recursive_mutex> guard(remote.lock);
    auto found = remote.views.find(view);
    return found != remote.views.end() && found->second->PushViewFrame(view, std::move(frame));
}

void KeepRendererStateWhile(bool (*inUse)()) { g_libraryInUse = inUse; }

VideoRenderer::VideoRenderer(LogFn log, bool remote) : m_log(std::move(log)), m_remote(remote)
{
    ++g_liveRenderers;
    const char* display = std::getenv("DISPLAY");
    bool forced;
    {
        std::lock_guard<std::mutex> guard(TheRegistry().lock);
        forced = TheRegistry().forceRecording;
    }
    m_x11 = !forced && display && *display;
    if (m_x11) m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The painter sleeps on the display and this descriptor: without it, nothing would wake it
    // for a new picture or the renderer's end.
    if (m_x11 && m_wakeFd < 0) {
        if (m_log) m_log(std::string("Renderer: no wake-up descriptor (") + strerror(errno) + "), views are only counted");
        m_x11 = false;
    }
}

VideoRenderer::~VideoRenderer()
{
    if (m_remote) {
        RemoteViews& remote = TheRemoteViews();
        std::lock_guard<std::recursive_mutex> guard(remote.lock);
        for (auto it = remote.views.begin(); it != remote.views.end();)
            it = it->second == this ? remote.views.erase(it) : std::next(it);
    }
    {
        std::lock_guard<std::mutex> guard(m_viewLock);
        m_stop = true;
    }
    Wake();
    if (m_painter.joinable()) m_painter.join();
    if (m_wakeFd >= 0) close(m_wakeFd);
    --g_liveRenderers;
}

HRESULT VideoRenderer::CreateView(uintptr_t window, const WBASE_NOTIFY* target, int32_t* view)
{
    if (!view) return E_POINTER;
    *view = 0;
    if (!window) return E_INVALIDARG;
    int32_t id;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        id = registry.nextView++;
        registry.frames[id] = 0;
    }
    {
        std::lock_guard<std::mutex> guard(m_viewLock);
        View entry;
        entry.window = window;
        if (target) entry.target = *target;
        m_views[id] = entry;
        ++m_changes;
        if (m_x11 && !m_painter.joinable()) m_painter = std::thread([this] { PainterLoop(); });
    }
    Wake();
    if (m_remote) {
        std::lock_guard<std::recursive_mutex> guard(TheRemoteViews().lock);
        TheRemoteViews().views[id] = this;
    }
    *view = id;
    m_log("CreateView " + std::to_string(id));
    return S_OK;
}

void VideoRenderer::WaitForPass()
{
    // A pass running on another thread ends before the caller goes on; the painter itself (an
    // event handler destroying its view) need not wait for itself.
    std::lock_guard<std::recursive_mutex> pass(m_passLock);
}

void VideoRenderer::WaitForPainter(uint64_t changes)
{
    std::unique_lock<std::mutex> guard(m_viewLock);
    if (!m_painter.joinable() || m_painter.get_id() == std::this_thread::get_id()) return;
    m_painted.wait(guard, [&] { return m_settledChanges >= changes || m_painterEnded; });
}

HRESULT VideoRenderer::DestroyView(int32_t view)
{
    m_log("DestroyView " + std::to_string(view));
    if (m_remote) {
        std::lock_guard<std::recursive_mutex> guard(TheRemoteViews().lock);
        TheRemoteViews().views.erase(view);
    }
    uint64_t changes = 0;
    {
        std::lock_guard<std::mutex> guard(m_viewLock);
        if (!m_views.erase(view)) return E_INVALIDARG;
        changes = ++m_changes;  // the painter lets go of the view's window and shared images
    }
    Wake();
    WaitForPass();
    // A put sent before is not yet read by the server: the host may destroy its window as soon as
    // this returns, so the view's own window must be gone first (which waits for the server).
    WaitForPainter(changes);
    return S_OK;
}

template <typename Fn>
HRESULT VideoRenderer::WithView(const char* name, int32_t view, Fn&& change)
{
    m_log(std::string(name) + " " + std::to_string(view));
    {
        std::lock_guard<std::mutex> guard(m_viewLock);
        auto found = m_views.find(view);
        if (found == m_views.end()) return E_INVALIDARG;
        change(found->second);
        found->second.dirty = true;
        ++m_changes;
    }
    Wake();
    return S_OK;
}

HRESULT VideoRenderer::SetViewMode(int32_t view, int32_t mode)
{
    return WithView("SetViewMode", view, [mode](View& v) { v.mode = mode; });
}

HRESULT VideoRenderer::SetViewRect(int32_t view, const VideoRect* rect)
{
    if (!rect) return E_POINTER;
    VideoRect copy = *rect;
    return WithView("SetViewRect", view, [copy](View& v) { v.rect = copy; });
}

HRESULT VideoRenderer::ShowView(int32_t view, int32_t show)
{
    return WithView("ShowView", view, [show](View& v) { v.shown = show != 0; });
}

HRESULT VideoRenderer::UpdateView(int32_t view)
{
    return WithView("UpdateView", view, [](View&) {});
}

HRESULT VideoRenderer::SetViewWindow(int32_t view, uintptr_t window)
{
    return WithView("SetViewWindow", view, [window](View& v) {
        v.window = window;
        v.gone = false;
    });
}

HRESULT VideoRenderer::PauseView(int32_t view, int32_t pause)
{
    // A paused view keeps the picture it had: it is frozen on the newest frame.
    return WithView("PauseView", view, [this, pause](View& v) {
        v.paused = pause != 0;
        v.frozen = v.paused ? (v.own ? v.own : m_latest) : nullptr;
    });
}

std::shared_ptr<const RenderFrame> VideoRenderer::Copy(const uint8_t* i420, int width, int height)
{
    const picture::I420Layout layout = picture::I420LayoutOf(width, height);
    if (!i420 || !layout.Valid()) return nullptr;
    auto frame = std::make_shared<RenderFrame>();
    frame->width = width;
    frame->height = height;
    frame->i420.assign(i420, i420 + layout.Bytes());
    return frame;
}

void VideoRenderer::PushFrame(const uint8_t* i420, int width, int height)
{
    auto frame = Copy(i420, width, height);
    if (!frame) return;
    // The recording backend draws nothing but keeps the picture for saved snapshots.
    if (!m_x11) {
        {
            std::lock_guard<std::mutex> guard(m_viewLock);
            m_latest = std::move(frame);
        }
        return Record(0);
    }
    {
        std::lock_guard<std::mutex> guard(m_viewLock);
        m_latest = std::move(frame);
        ++m_seq;
    }
    Wake();
}

bool VideoRenderer::PushViewFrame(int32_t view, std::shared_ptr<const RenderFrame> frame)
{
    if (!frame) return false;
    if (!m_x11) {
        {
            std::lock_guard<std::mutex> guard(m_viewLock);
            auto found = m_views.find(view);
            if (found == m_views.end()) return false;
            found->second.own = std::move(frame);
        }
        Record(view);
        return true;
    }
    {
        std::lock_guard<std::mutex> guard(m_viewLock);
        auto found = m_views.find(view);
        if (found == m_views.end()) return false;
        found->second.own = std::move(frame);
        if (!found->second.paused) found->second.dirty = true;
        ++m_changes;
    }
    Wake();
    return true;
}

// Recording backend: each shown, unpaused view (or only `only`) counts the frame; event 1 on its first.
void VideoRenderer::Record(int32_t only)
{
    std::lock_guard<std::recursive_mutex> pass(m_passLock);
    std::vector<Event> events;
    {
        std::lock_guard<std::mutex> guard(m_viewLock);
        for (auto& entry : m_views) {
            View& view = entry.second;
            if ((only && entry.first != only) || !view.shown || view.paused) continue;
            CountFrame(entry.first);
            if (!view.painted) {
                view.painted = true;
                events.push_back(Event{entry.first, view.target, 1});
            }
        }
    }
    Fire(events);
}

void VideoRenderer::Fire(const std::vector<Event>& events)
{
    for (const Event& event : events) {
        {
            std::lock_guard<std::mutex> guard(m_viewLock);
            if (!m_views.count(event.view)) continue;  // destroyed by an earlier event's handler
        }
        WBaseNotifyCall(&event.target, event.code, static_cast<uintptr_t>(event.view), 0);
    }
}

void VideoRenderer::Wake()
{
    const uint64_t one = 1;
    if (m_wakeFd >= 0) (void)!write(m_wakeFd, &one, sizeof one);
}

void VideoRenderer::WaitForWork(Display* display)
{
    // Events Xlib has already read wait in its queue, not on the socket.
    if (XPending(display) > 0) return;
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    if (poll(fds, m_wakeFd >= 0 ? 2 : 1, -1) < 0) return;
    uint64_t count = 0;
    if (fds[1].revents & POLLIN) (void)!read(m_wakeFd, &count, sizeof count);
}

void VideoRenderer::PainterLoop()
{
    Display* display = xerrors::OpenDisplay(nullptr);
    if (!display) {
        m_log("Renderer: cannot open the X display, views are only counted");
        m_x11 = false;
        std::lock_guard<std::mutex> guard(m_viewLock);
        m_painterEnded = true;
        m_painted.notify_all();
        return;
    }
    auto painter = std::make_unique<XPainter>(display, m_log);
    uint64_t seenSeq = 0, seenChanges = 0;
    for (;;) {
        struct Job {
            int32_t id;
            Window window;
            VideoRect rect;
            int32_t mode;
            std::shared_ptr<const RenderFrame> frame;
            uint64_t seq;
        };
        std::vector<Job> jobs;
        std::vector<int32_t> hidden;
        std::vector<std::pair<int32_t, Window>> live;
        // An uncovered picture or a host window of a new size: its views are painted again with
        // the picture they keep.
        painter->Drain();
        const std::vector<int32_t> exposed = painter->TakeExposed();
        const std::vector<Window> resized = painter->TakeResized();
        // Held from taking the jobs to the end of the pass: a view DestroyView waited for is in no
        // job left, so its host may destroy the window as soon as the call returns.
        std::unique_lock<std::recursive_mutex> pass(m_passLock);
        {
            std::unique_lock<std::mutex> guard(m_viewLock);
            if (m_stop) break;
            for (auto& entry : m_views) {
                View& view = entry.second;
                const bool again =
                    std::find(exposed.begin(), exposed.end(), entry.first) != exposed.end() ||
                    std::find(resized.begin(), resized.end(), static_cast<Window>(view.window)) != resized.end();
                if (again) {
                    view.dirty = true;
                    ++m_changes;
                }
            }
            if (m_seq == seenSeq && m_changes == seenChanges) {
                guard.unlock();
                pass.unlock();
                WaitForWork(display);
                continue;
            }
            seenSeq = m_seq;
            seenChanges = m_changes;
            for (auto& entry : m_views) {
                View& view = entry.second;
                live.emplace_back(entry.first, static_cast<Window>(view.window));
                if (!view.shown || view.gone || !view.window) {
                    hidden.push_back(entry.first);
                    continue;
                }
                const auto& frame = view.paused ? view.frozen : (view.own ? view.own : m_latest);
                if (!frame) continue;
                if (!view.dirty && (view.paused || view.paintedSeq == m_seq)) continue;
                view.dirty = false;
                view.paintedSeq = m_seq;
                jobs.push_back(Job{entry.first, static_cast<Window>(view.window), view.rect, view.mode, frame, m_seq});
            }
        }
        std::vector<Event> events;
        painter->Drain();  // windows resized or gone since the last pass
        for (int32_t id : hidden) painter->Hide(id);
        for (const Job& job : jobs) {
            bool painted = false;
            bool alive = painter->Paint(job.id, job.window, job.rect, job.mode, *job.frame, &painted);
            std::lock_guard<std::mutex> guard(m_viewLock);
            auto found = m_views.find(job.id);
            if (found == m_views.end() || found->second.window != job.window) continue;
            View& view = found->second;
            if (!alive) {
                view.gone = true;
                events.push_back(Event{job.id, view.target, 2});
                m_log("Renderer: window of view " + std::to_string(job.id) + " is gone");
            } else if (painted) {
                CountFrame(job.id);
                if (!view.painted) {
                    view.painted = true;
                    events.push_back(Event{job.id, view.target, 1});
                }
            }
        }
        Fire(events);
        painter->KeepOnly(live);
        painter->Drain();
        std::lock_guard<std::mutex> guard(m_viewLock);
        m_settledChanges = seenChanges;
        m_painted.notify_all();
    }
    painter.reset();  // its segments detached before the display goes
    XCloseDisplay(display);
    std::lock_guard<std::mutex> guard(m_viewLock);
    m_painterEnded = true;
    m_painted.notify_all();
}

} // namespace avdevice

namespace avdevice {

HRESULT VideoRenderer::SaveViewPicture(int32_t view, const char* path)
{
    m_log("SaveViewPicture " + std::to_string(view));
    if (!path || !*path) return E_INVALIDARG;
    std::shared_ptr<const RenderFrame> frame;
    {
        std::lock_guard<std::mutex> guard(m_viewLock);
        auto found = m_views.find(view);
        if (found == m_views.end()) return E_INVALIDARG;
        const View& v = found->second;
        frame = v.paused ? v.frozen : (v.own ? v.own : m_latest);
    }
    if (!frame || frame->width <= 0 || frame->height <= 0) return E_FAIL;
    std::vector<uint8_t> scratch, argb;
    ScaleToArgb(*frame, 0, frame->width, frame->height, &scratch, &argb);
    const uint32_t rowBytes = (static_cast<uint32_t>(frame->width) * 3 + 3) & ~3u;
    const uint32_t imageBytes = rowBytes * static_cast<uint32_t>(frame->height);
    uint8_t header[54] = {'B', 'M'};
    auto put32 = [&header](int at, uint32_t value) {
        for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put32(2, 54 + imageBytes);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(frame->width));
    put32(22, static_cast<uint32_t>(frame->height));
    header[26] = 1;
    header[28] = 24;
    put32(34, imageBytes);
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return E_FAIL;
    bool ok = std::fwrite(header, 1, sizeof(header), file) == sizeof(header);
    std::vector<uint8_t> row(rowBytes, 0);
    for (int y = frame->height - 1; ok && y >= 0; --y) {
        const uint8_t* src = argb.data() + static_cast<size_t>(y) * frame->width * 4;
        for (int x = 0; x < frame->width; ++x) {
            row[x * 3] = src[x * 4];
            row[x * 3 + 1] = src[x * 4 + 1];
            row[x * 3 + 2] = src[x * 4 + 2];
        }
        ok = std::fwrite(row.data(), 1, row.size(), file) == row.size();
    }
    ok = std::fclose(file) == 0 && ok;
    return ok ? S_OK : E_FAIL;
}

} // namespace avdevice
