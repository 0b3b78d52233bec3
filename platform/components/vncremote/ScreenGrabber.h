// Captures a region of an X11 display as 32-bit pixels (B, G, R, X in memory): through a shared
// memory image when the server offers MIT-SHM, else with XGetImage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct _XDisplay Display;
typedef struct _XImage XImage;

namespace vncremote {

struct GrabRegion {
    int left = 0, top = 0, right = 0, bottom = 0;  // all 0: the whole screen
};

class ScreenGrabber {
public:
    ScreenGrabber() = default;
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    // Opens `display` (empty: $DISPLAY) and fixes the region, clipped to the screen. False
    // (logged) without a display, a 24/32-bit true-colour screen or an empty region.
    bool Open(const std::string& display, const GrabRegion& region);
    void Close();
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Left() const { return m_left; }
    int Top() const { return m_top; }
    bool UsesSharedMemory() const { return m_shm; }
    Display* XDisplay() const { return m_display; }

    // The region now, Width() * 4 bytes a row into `out`. False (logged once) when the server
    // does not give it.
    bool Grab(std::vector<uint8_t>* out);

private:
    bool AttachShared();
    void DetachShared();

    Display* m_display = nullptr;
    XImage* m_image = nullptr;
    int m_shmId = -1;
    void* m_shmAddr = nullptr;
    bool m_shm = false;
    bool m_failedOnce = false;
    int m_left = 0, m_top = 0, m_width = 0, m_height = 0;
};

} // namespace vncremote
