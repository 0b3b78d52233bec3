/*
 * Opening a display settles the pixel format, the clipped region and the way of copying; each
 * later grab then reads that same region from the root window into the caller's buffer. The
 * shared-memory image is set up once and reused, while the XGetImage path makes and frees an image
 * per grab. X reports errors asynchronously, so both the attach and the grab clear the noted
 * errors, force a round trip with XSync and only then look at the count. A grab before a
 * successful open, or after a close, returns false.
 */
#include "ScreenGrabber.h"

#include "RepeaterLink.h"
#include "XDisplayErrors.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vncremote {

namespace {

} // namespace

ScreenGrabber::~ScreenGrabber() { Close(); }

bool ScreenGrabber::Open(const std::string& name, const GrabRegion& region)
{
    Close();
    // A failed XShmAttach (a server on another host) or a grab of a region the screen lost
    // arrives as an error of this display, noted instead of ending the process.
    m_display = xerrors::OpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!m_display) {
        VncLog("screen capture: cannot open display \"%s\"", name.c_str());
        return false;
    }
    const int screen = DefaultScreen(m_display);
    Visual* visual = DefaultVisual(m_display, screen);
    const int depth = DefaultDepth(m_display, screen);
    // These masks make a 32-bit little-endian pixel lie as B, G, R, X, so Grab can copy rows
    // without converting.
    if ((depth != 24 && depth != 32) || visual->c_class != TrueColor || visual->red_mask != 0xFF0000 ||
        visual->green_mask != 0x00FF00 || visual->blue_mask != 0x0000FF) {
        VncLog("screen capture: display depth %d is not 24-bit RGB", depth);
        Close();
        return false;
    }
    const int screenW = DisplayWidth(m_display, screen), screenH = DisplayHeight(m_display, screen);
    int left = region.left, top = region.top, right = region.right, bottom = region.bottom;
    if (left == 0 && top == 0 && right == 0 && bottom == 0) {
        right = screenW;
        bottom = screenH;
    }
    // Clamping keeps the request on the screen: left 1800 and right 2000 on a 1920-wide screen
    // become 1800 and 1920, a width of 120. Reversed edges give a negative size and fail the next
    // check.
    left = std::clamp(left, 0, screenW);
    right = std::clamp(right, 0, screenW);
    top = std::clamp(top, 0, screenH);
    bottom = std::clamp(bottom, 0, screenH);
    if (right - left < 2 || bottom - top < 2) {
        VncLog("screen capture: the region [%d,%d,%d,%d] is empty on a %dx%d screen", region.left, region.top,
               region.right, region.bottom, screenW, screenH);
        Close();
        return false;
    }
    m_left = left;
    m_top = top;
    m_width = right - left;
    m_height = bottom - top;
    // A failed attach is no failure of Open: m_shm stays false and Grab uses XGetImage.
    m_shm = XShmQueryExtension(m_display) && AttachShared();
    return true;
}

bool ScreenGrabber::AttachShared()
{
    const int screen = DefaultScreen(m_display);
    m_image = XShmCreateImage(m_display, DefaultVisual(m_display, screen), DefaultDepth(m_display, screen), ZPixmap,
                              nullptr, nullptr, static_cast<unsigned>(m_width), static_cast<unsigned>(m_height));
    if (!m_image) return false;
    auto* info = new XShmSegmentInfo{};
    // DetachShared finds the segment record through obdata and deletes it there.
    m_image->obdata = reinterpret_cast<char*>(info);
    m_shmId = shmget(IPC_PRIVATE, static_cast<size_t>(m_image->bytes_per_line) * m_height, IPC_CREAT | 0600);
    if (m_shmId >= 0) m_shmAddr = shmat(m_shmId, nullptr, 0);
    // shmat reports failure as -1, not null; the address is reset so that DetachShared does not
    // try to unmap it.
    if (m_shmId < 0 || m_shmAddr == reinterpret_cast<void*>(-1)) {
        m_shmAddr = nullptr;
        DetachShared();
        return false;
    }
    info->shmid = m_shmId;
    info->shmaddr = m_image->data = static_cast<char*>(m_shmAddr);
    info->readOnly = False;
    // Errors of earlier requests arrive here and are cleared, so the count below belongs to the
    // attach alone.
    XSync(m_display, False);
    xerrors::Clear();
    const bool attached = XShmAttach(m_display, info) && (XSync(m_display, False), xerrors::Count() == 0);
    // Marked for removal now: it goes when both sides have detached, even after a crash.
    shmctl(m_shmId, IPC_RMID, nullptr);
    if (!attached) {
        info->shmid = -1;  // not attached: not to be detached
        DetachShared();
        return false;
    }
    return true;
}

void ScreenGrabber::DetachShared()
{
    if (!m_image) return;
    auto* info = reinterpret_cast<XShmSegmentInfo*>(m_image->obdata);
    if (info && info->shmid >= 0 && info->shmaddr && m_display) XShmDetach(m_display, info);
    if (m_shmAddr) shmdt(m_shmAddr);
    // Needed when shmat failed, since that segment was never marked for removal.
    if (m_shmId >= 0) shmctl(m_shmId, IPC_RMID, nullptr);
    m_shmAddr = nullptr;
    m_shmId = -1;
    delete info;
    m_image->obdata = nullptr;
    m_image->data = nullptr;  // not Xlib's to free
    XDestroyImage(m_image);
    m_image = nullptr;
}

void ScreenGrabber::Close()
{
    // Must come before XCloseDisplay, because XShmDetach still needs the connection.
    DetachShared();
    m_shm = false;
    if (m_display) XCloseDisplay(m_display);
    m_display = nullptr;
    m_failedOnce = false;
}

bool ScreenGrabber::Grab(std::vector<uint8_t>* out)
{
    if (!m_display) return false;
    const Window root = DefaultRootWindow(m_display);
    XImage* image = nullptr;
    xerrors::Clear();
    if (m_shm) {
        if (XShmGetImage(m_display, root, m_image, m_left, m_top, AllPlanes)) image = m_image;
    } else {
        image = XGetImage(m_display, root, m_left, m_top, static_cast<unsigned>(m_width),
                          static_cast<unsigned>(m_height), AllPlanes, ZPixmap);
    }
    XSync(m_display, False);
    const bool failed = xerrors::Count() > 0;
    xerrors::Clear();
    // A depth of 24 does not guarantee 32 bits per pixel, which the row copy relies on.
    if (!image || failed || image->bits_per_pixel != 32) {
        // m_image is kept for the next grab; only an XGetImage result is freed here.
        if (image && image != m_image) XDestroyImage(image);
        if (!m_failedOnce) VncLog("screen capture: the display gave no picture of the region");
        m_failedOnce = true;
        return false;
    }
    // Image rows may be padded, so source and destination advance by their own strides: a width of
    // 101 gives 404 bytes a row in the output.
    const size_t row = static_cast<size_t>(m_width) * 4;
    out->resize(row * m_height);
    for (int y = 0; y < m_height; ++y)
        std::memcpy(out->data() + row * y, image->data + static_cast<size_t>(image->bytes_per_line) * y, row);
    if (image != m_image) XDestroyImage(image);
    return true;
}

} // namespace vncremote
