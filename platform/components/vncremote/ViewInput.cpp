#include "ViewInput.h"

#include "RepeaterLink.h"
#include "VideoRenderer.h"
#include "XDisplayErrors.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace vncremote {

namespace {

constexpr long kInputEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask;
// The view paints with the renderer's fill mode: the picture covers the whole area.
constexpr int32_t kViewPaintMode = 0;

// RFB's button mask has a bit for each of X's buttons 1 to 8 (4 and 5 are the wheel).
int ButtonsOf(unsigned state) { return static_cast<int>((state >> 8) & 0x1F); }

int ButtonBit(unsigned button) { return button >= 1 && button <= 8 ? 1 << (button - 1) : 0; }

} // namespace

ViewInput::ViewInput(PointerFn pointer, KeyFn key) : m_pointer(std::move(pointer)), m_key(std::move(key))
{
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ViewInput::~ViewInput()
{
    Stop();
    if (m_wakeFd >= 0) close(m_wakeFd);
}

void ViewInput::Wake()
{
    const uint64_t one = 1;
    if (m_wakeFd >= 0 && write(m_wakeFd, &one, sizeof(one)) < 0) {
        // Already signalled: the counter is far from full, so the thread wakes either way.
    }
}

void ViewInput::SetView(uintptr_t window, const VideoRect& rect, bool on)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_wanted = Wanted{window, rect, on};
    if (on && window && !m_stop && !m_thread.joinable() && m_wakeFd >= 0) m_thread = std::thread([this] { Run(); });
    Wake();
}

void ViewInput::SetPicture(int width, int height)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_pictureWidth = width;
    m_pictureHeight = height;
}

bool ViewInput::On() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_wanted.on;
}

void ViewInput::Stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_wanted = Wanted{};
        m_stop = true;
        thread.swap(m_thread);
        Wake();
    }
    if (thread.joinable()) thread.join();
}

// The thread owns its own display connection: the input window is made, moved and taken away here
// only, and its events are read here.
void ViewInput::Run()
{
    // A parent window the host took away meanwhile is an error of this display, noted, not fatal.
    Display* display = xerrors::OpenDisplay(nullptr);
    if (!display) VncLog("viewer: cannot open the X display; no remote control from the view");
    Window parent = 0, child = 0;
    int parentWidth = 0, parentHeight = 0;
    VideoRect area{0, 0, 0, 0};
    auto dropChild = [&] {
        if (child) XDestroyWindow(display, child);
        if (parent) XSelectInput(display, parent, NoEventMask);
        child = parent = 0;
    };
    for (;;) {
        Wanted wanted;
        int pictureWidth, pictureHeight;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stop) break;
            wanted = m_wanted;
            pictureWidth = m_pictureWidth;
            pictureHeight = m_pictureHeight;
        }
        if (display) {
            if (!wanted.on || static_cast<Window>(wanted.window) != parent) dropChild();
            if (wanted.on && wanted.window && !child) {
                XWindowAttributes attributes{};
                const Window window = static_cast<Window>(wanted.window);
                if (XGetWindowAttributes(display, window, &attributes)) {
                    parent = window;
                    parentWidth = attributes.width;
                    parentHeight = attributes.height;
                    // Resizes and the window's end reach this connection too (not exclusive in X).
                    XSelectInput(display, parent, StructureNotifyMask);
                    area = avdevice::PaintArea(wanted.rect, parentWidth, parentHeight);
                    XSetWindowAttributes input{};
                    input.event_mask = kInputEvents;
                    child = XCreateWindow(display, parent, area.left, area.top,
                                          static_cast<unsigned>(area.right - area.left),
                                          static_cast<unsigned>(area.bottom - area.top), 0, 0, InputOnly,
                                          CopyFromParent, CWEventMask, &input);
                    XMapRaised(display, child);
                } else {
                    VncLog("viewer: the view's window cannot be read; no remote control from it");
                }
            }
            if (child) {
                const VideoRect now = avdevice::PaintArea(wanted.rect, parentWidth, parentHeight);
                if (now.left != area.left || now.top != area.top || now.right != area.right ||
                    now.bottom != area.bottom) {
                    area = now;
                    XMoveResizeWindow(display, child, area.left, area.top,
                                      static_cast<unsigned>(area.right - area.left),
                                      static_cast<unsigned>(area.bottom - area.top));
                }
            }
            XFlush(display);
        }

        // What arrived, then wait for more or for a change.
        // A position in the input window, on the sharer's screen; false before the first picture.
        auto toPicture = [&](int x, int y, int* px, int* py) {
            if (pictureWidth <= 0 || pictureHeight <= 0) return false;
            const int rw = area.right - area.left, rh = area.bottom - area.top;
            const VideoRect shown = avdevice::PictureArea(kViewPaintMode, rw, rh, pictureWidth, pictureHeight);
            const int sw = std::max(shown.right - shown.left, 1), sh = std::max(shown.bottom - shown.top, 1);
            *px = std::clamp(static_cast<int>(static_cast<int64_t>(x - shown.left) * pictureWidth / sw), 0,
                             pictureWidth - 1);
            *py = std::clamp(static_cast<int>(static_cast<int64_t>(y - shown.top) * pictureHeight / sh), 0,
                             pictureHeight - 1);
            return true;
        };
        while (display && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            int x = 0, y = 0;
            switch (event.type) {
            case MotionNotify:
                if (event.xmotion.window == child && toPicture(event.xmotion.x, event.xmotion.y, &x, &y))
                    m_pointer(x, y, ButtonsOf(event.xmotion.state));
                break;
            case ButtonPress:
            case ButtonRelease: {
                if (event.xbutton.window != child || !toPicture(event.xbutton.x, event.xbutton.y, &x, &y)) break;
                int buttons = ButtonsOf(event.xbutton.state);
                const int bit = ButtonBit(event.xbutton.button);
                buttons = event.type == ButtonPress ? (buttons | bit) : (buttons & ~bit);
                m_pointer(x, y, buttons);
                break;
            }
            case KeyPress:
            case KeyRelease: {
                if (event.xkey.window != child || pictureWidth <= 0) break;
                KeySym keysym = NoSymbol;
                char text[8];
                XLookupString(&event.xkey, text, sizeof(text), &keysym, nullptr);
                if (keysym != NoSymbol) m_key(static_cast<uint32_t>(keysym), event.type == KeyPress);
                break;
            }
            case ConfigureNotify:
                if (event.xconfigure.window == parent) {
                    parentWidth = event.xconfigure.width;
                    parentHeight = event.xconfigure.height;
                    Wake();  // the input window follows on the next pass
                }
                break;
            case DestroyNotify:
                // The host program's window is gone, and our child with it.
                if (event.xdestroywindow.window == parent) child = parent = 0;
                break;
            default:
                break;
            }
        }
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {display ? ConnectionNumber(display) : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        uint64_t count = 0;
        if (fds[0].revents & POLLIN && read(m_wakeFd, &count, sizeof(count)) < 0) {
            // Drained by an earlier read.
        }
    }
    if (display) {
        dropChild();
        XCloseDisplay(display);
    }
}

} // namespace vncremote
