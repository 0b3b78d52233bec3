// The renderer behind a camera's IVideoRenderManager and the remote render manager. Each view
// scales the latest frame to its rectangle and paints it, on the renderer's painter thread (which
// owns its own Display), into a window of its own at the bottom of the host's X11 window: through
// shared memory (MIT-SHM) when the server is on this machine and takes the segments, else with
// XPutImage. A view keeps its newest picture and paints it again when its rectangle, mode or
// window changes, on UpdateView, and when the server says its window was uncovered or the host's
// window changed its size. Without DISPLAY, or when a test asks for it, the
// recording backend only logs the calls and counts the frames each view would have shown.
#pragma once

#include "VideoDevice.h"
#include "WBaseNotify.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace avdevice {

// One I420 picture, shared between the renderer and the views that keep showing it.
struct RenderFrame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> i420;
};

class VideoRenderer {
public:
    using LogFn = std::function<void(const std::string&)>;
    // A remote renderer's views are fed one by one through the remote frame input.
    explicit VideoRenderer(LogFn log, bool remote = false);
    ~VideoRenderer();
    VideoRenderer(const VideoRenderer&) = delete;
    VideoRenderer& operator=(const VideoRenderer&) = delete;

    HRESULT CreateView(uintptr_t window, const WBASE_NOTIFY* target, int32_t* view);
    HRESULT DestroyView(int32_t view);
    HRESULT SetViewMode(int32_t view, int32_t mode);
    HRESULT SetViewRect(int32_t view, const VideoRect* rect);
    HRESULT ShowView(int32_t view, int32_t show);
    HRESULT UpdateView(int32_t view);
    HRESULT SetViewWindow(int32_t view, uintptr_t window);
    HRESULT PauseView(int32_t view, int32_t pause);
    // The view's current picture at its own size as a 24-bit bottom-up BMP file.
    HRESULT SaveViewPicture(int32_t view, const char* path);

    // The newest picture (I420, tightly packed); every shown, unpaused view gets it.
    void PushFrame(const uint8_t* i420, int width, int height);
    // The newest picture of one view only; false for a view this renderer does not have.
    bool PushViewFrame(int32_t view, std::shared_ptr<const RenderFrame> frame);
    // A picture (I420, tightly packed) as a frame the views can share.
    static std::shared_ptr<const RenderFrame> Copy(const uint8_t* i420, int width, int height);


private:
    struct View {
        uintptr_t window = 0;
        WBASE_NOTIFY target{};
        int32_t mode = 0;
        VideoRect rect{0, 0, 0, 0};
        bool shown = true;
        bool paused = false;
        std::shared_ptr<const RenderFrame> frozen;
        std::shared_ptr<const RenderFrame> own;  // a remote view's stream
        bool dirty = true;
        bool painted = false;
        bool gone = false;
        uint64_t paintedSeq = 0;
    };
    struct Event {
        int32_t view;
        WBASE_NOTIFY target;
        uintptr_t code;
    };
    template <typename Fn>
    HRESULT WithView(const char* name, int32_t view, Fn&& change);
    void WaitForPass();
    // Until the painter has finished a pass that saw the views as of change `changes` (its
    // requests then handled by the server); at once on the painter itself or without one.
    void WaitForPainter(uint64_t changes);
    // Tells the painter thread to look at the views again.
    void Wake();
    // On the painter thread: until the display has events or Wake was called.
    void WaitForWork(::_XDisplay* display);
    void PainterLoop();
    void Fire(const std::vector<Event>& events);

    void Record(int32_t only);

    LogFn m_log;
    bool m_remote = false;
    std::atomic<bool> m_x11{false};  // off again when the display cannot be opened
    std::mutex m_viewLock;
    int m_wakeFd = -1;  // an eventfd the painter polls beside its display
    std::map<int32_t, View> m_views;
    std::shared_ptr<const RenderFrame> m_latest;
    uint64_t m_seq = 0;
    uint64_t m_changes = 0;
    bool m_stop = false;
    std::thread m_painter;
    std::condition_variable m_painted;  // a pass ended, or the painter did
    uint64_t m_settledChanges = 0;      // the changes the last finished pass saw
    bool m_painterEnded = false;
    // Held through a paint pass and its events, so that a destroyed view hears nothing more.
    std::recursive_mutex m_passLock;
};

// What the test control reads and sets for all renderers of the process.
int RenderedFrames(int32_t view);
void ResetRendererState();
void UseRecordingRenderer(bool on);
int RendererXErrors();
// Hands a decoded picture to the remote view `view` of whichever remote renderer has it.
bool PushRemoteFrame(int32_t view, const uint8_t* i420, int width, int height);
// The renderers' shared state (views, frame counts) outlives the exit handlers while a renderer
// lives or `inUse` (the library's own answer, given once at its load) says the library may still
// run; otherwise it goes with the library.
void KeepRendererStateWhile(bool (*inUse)());

// The part of a window of `windowWidth` x `windowHeight` that a view paints: its rectangle, or the
// whole window when the rectangle is empty; sides clamped to what the painter takes.
VideoRect PaintArea(const VideoRect& asked, int windowWidth, int windowHeight);
// Where a picture of `pw` x `ph` lands in an area of `rw` x `rh` (relative to the area): mode 0
// fills it, other modes keep the picture's aspect, centred.
VideoRect PictureArea(int32_t mode, int rw, int rh, int pw, int ph);

// Scales an I420 picture into a rectangle of 32-bit BGRA pixels (rw x rh, stride rw * 4): mode 0
// fills it, other modes keep the picture's aspect on black.
void ScaleToArgb(const RenderFrame& frame, int32_t mode, int rw, int rh, std::vector<uint8_t>* i420Scratch,
                 std::vector<uint8_t>* argb);
// The same into `argb`, which holds rw * rh * 4 bytes.
void ScaleToArgb(const RenderFrame& frame, int32_t mode, int rw, int rh, std::vector<uint8_t>* i420Scratch,
                 uint8_t* argb);

} // namespace avdevice
