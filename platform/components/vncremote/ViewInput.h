// The user's pointer and keys over a remote view, for the sharer while remote control is on.
// The host program owns the view's window and may itself select button presses on it, which X
// allows one client only; so the input comes from an input-only child window of our own laid over
// the painted area, which exists only while control is on. Positions map back to the sharer's
// screen through the same area and scaling the painter uses.
#pragma once

#include "VideoDevice.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace vncremote {

class ViewInput {
public:
    // A pointer state on the sharer's screen (RFB button mask), a key (X keysym) pressed or released.
    using PointerFn = std::function<void(int x, int y, int buttons)>;
    using KeyFn = std::function<void(uint32_t keysym, bool down)>;

    ViewInput(PointerFn pointer, KeyFn key);
    ~ViewInput();
    ViewInput(const ViewInput&) = delete;
    ViewInput& operator=(const ViewInput&) = delete;

    // The view's window, the rectangle it paints in (empty: the whole window) and the control
    // switch. Off, or without a window, there is no input window and nothing is sent.
    void SetView(uintptr_t window, const VideoRect& rect, bool on);
    // The size of the picture painted into the area: window positions map back onto it.
    void SetPicture(int width, int height);
    // Takes the input window away and ends the thread, for good: the owner is going.
    void Stop();
    bool On() const;

private:
    struct Wanted {
        uintptr_t window = 0;
        VideoRect rect{0, 0, 0, 0};
        bool on = false;
    };
    void Wake();
    void Run();

    PointerFn m_pointer;
    KeyFn m_key;
    mutable std::mutex m_lock;
    Wanted m_wanted;
    int m_pictureWidth = 0;
    int m_pictureHeight = 0;
    bool m_stop = false;
    int m_wakeFd = -1;
    std::thread m_thread;
};

} // namespace vncremote
