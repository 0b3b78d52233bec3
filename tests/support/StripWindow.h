// A window on a sharer's screen for the screen-sharing tests: its top rows carry the strip of the
// sharer's user id with a frame number that grows with every repaint, so that a viewer's picture
// shows whose screen it is and that changes arrive; it counts the clicks (wheel steps too) and keys
// that reach it and keeps where and with which button the last click landed.
#pragma once

#include "VncRemoteTestControl.h"
#include "XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace sharetest {

// A window of `width` x `height` at the screen's corner, kept above the others.
class StripWindow {
public:
    StripWindow(const std::string& display, uint32_t user, int width, int height) : m_user(user), m_width(width)
    {
        m_display = XOpenDisplay(display.c_str());
        if (!m_display) return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 0, 0, 0);
        XSelectInput(m_display, m_window, ButtonPressMask | KeyPressMask);
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
        m_thread = std::thread([this] { Paint(); });
    }
    ~StripWindow()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_display) XCloseDisplay(m_display);
    }
    bool Ready() const { return m_display != nullptr; }
    uint32_t Frame() const { return m_frame.load(); }
    int Clicks() const { return m_clicks.load(); }
    int Keys() const { return m_keys.load(); }
    // The window position of the last click, as At gives it.
    uint64_t LastClick() const { return m_lastClick.load(); }
    unsigned LastButton() const { return m_lastButton.load(); }
    static uint64_t At(int x, int y) { return (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y); }

private:
    void Paint()
    {
        std::vector<uint8_t> luma(static_cast<size_t>(m_width) * kCameraStripRows);
        std::vector<uint32_t> pixels(luma.size());
        GC gc = XCreateGC(m_display, m_window, 0, nullptr);
        while (!m_stop) {
            const uint32_t frame = m_frame + 1;
            DrawDesktopStrip(luma.data(), m_width, m_user, frame);
            for (size_t i = 0; i < luma.size(); ++i) pixels[i] = luma[i] * 0x010101u;
            XImage* image = XCreateImage(m_display, DefaultVisual(m_display, DefaultScreen(m_display)), 24, ZPixmap, 0,
                                         reinterpret_cast<char*>(pixels.data()), m_width, kCameraStripRows, 32, 0);
            // Above windows that other programs open later on the same screen.
            XRaiseWindow(m_display, m_window);
            XPutImage(m_display, m_window, gc, image, 0, 0, 0, 0, m_width, kCameraStripRows);
            image->data = nullptr;  // ours
            XDestroyImage(image);
            XSync(m_display, False);
            m_frame = frame;
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == ButtonPress) {
                    m_lastClick = At(event.xbutton.x, event.xbutton.y);
                    m_lastButton = event.xbutton.button;
                    ++m_clicks;
                }
                if (event.type == KeyPress) ++m_keys;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        XFreeGC(m_display, gc);
    }

    uint32_t m_user;
    int m_width;
    Display* m_display = nullptr;
    Window m_window = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<uint32_t> m_frame{0};
    std::atomic<int> m_clicks{0};
    std::atomic<int> m_keys{0};
    std::atomic<uint64_t> m_lastClick{0};
    std::atomic<unsigned> m_lastButton{0};
    std::thread m_thread;
};

// The strip a window of `width` x `height` shows on a viewer's screen: the sharer's user id and
// the frame number; false when it shows none. The window's pixels in `capture`.
inline bool ReadDesktopStrip(Display* display, Window window, int width, int height, uint32_t* user,
                             uint32_t* frame, vyntest::WindowCapture* capture)
{
    *capture = vyntest::GrabWindow(display, window, width, height);
    int low = 0, high = 0, number = 0;
    if (capture->luma.empty() || !DecodeCameraStrip(capture->luma.data(), width, width, &low, &high, &number))
        return false;
    *user = static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 8);
    *frame = static_cast<uint32_t>(number);
    return true;
}

// How many windows for input lie directly in `window` (a viewer lays one over its view to take
// input; the window its picture is painted in is not one); -1 when the window cannot be read.
inline int ChildWindowCount(Display* display, Window window)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return -1;
    // A child may go between the two questions: not counted, and no error ends the test.
    XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    int inputs = 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.c_class == InputOnly) ++inputs;
    }
    XSync(display, False);
    XSetErrorHandler(before);
    if (children) XFree(children);
    return inputs;
}

} // namespace sharetest
