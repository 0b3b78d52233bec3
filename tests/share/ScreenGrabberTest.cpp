// The sharer's screen capture on a private Xvfb, through shared memory and, on a server without
// MIT-SHM, through XGetImage: the region asked for is what comes back, clipped to the screen; a
// region off the screen is refused.
#include "ScreenGrabber.h"

#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kScreenW = 320, kScreenH = 240;

// A pattern only its own place gives: each pixel's colour codes its screen position.
uint32_t PatternAt(int x, int y) { return (static_cast<uint32_t>(x) << 12) ^ (static_cast<uint32_t>(y) * 0x101u); }

// Fills the whole screen with the pattern through a window at its corner.
void PaintPattern(Display* display)
{
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kScreenW, kScreenH, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    std::vector<uint32_t> pixels(static_cast<size_t>(kScreenW) * kScreenH);
    for (int y = 0; y < kScreenH; ++y)
        for (int x = 0; x < kScreenW; ++x) pixels[static_cast<size_t>(y) * kScreenW + x] = PatternAt(x, y) & 0xFFFFFF;
    XImage* image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), kScreenW, kScreenH, 32, 0);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XPutImage(display, window, gc, image, 0, 0, 0, 0, kScreenW, kScreenH);
    XSync(display, False);
    XFreeGC(display, gc);
    image->data = nullptr;
    XDestroyImage(image);
}

struct GrabberCase {
    const char* name;
    bool sharedMemory;  // the server offers MIT-SHM
};

class ScreenGrabberTest : public ::testing::TestWithParam<GrabberCase> {};

TEST_P(ScreenGrabberTest, GivesTheRegionAskedFor)
{
    std::vector<std::string> extra;
    if (!GetParam().sharedMemory) extra = {"-extension", "MIT-SHM"};
    vyntest::XvfbServer xvfb("320x240x24", extra);
    ASSERT_FALSE(xvfb.display().empty());
    Display* display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    PaintPattern(display);

    struct Region {
        const char* name;
        vncremote::GrabRegion asked;
        int left, top, width, height;  // what comes back; width 0: refused
    };
    const Region regions[] = {
        {"the whole screen", {0, 0, 0, 0}, 0, 0, kScreenW, kScreenH},
        {"a part", {10, 20, 60, 60}, 10, 20, 50, 40},
        {"over the edge, clipped", {300, 200, 400, 300}, 300, 200, 20, 40},
        {"off the screen", {400, 300, 500, 400}, 0, 0, 0, 0},
        {"upside down", {60, 60, 10, 20}, 0, 0, 0, 0},
    };
    for (const Region& region : regions) {
        SCOPED_TRACE(region.name);
        vncremote::ScreenGrabber grabber;
        const bool opened = grabber.Open(xvfb.display(), region.asked);
        ASSERT_EQ(opened, region.width > 0);
        if (!opened) continue;
        EXPECT_EQ(grabber.UsesSharedMemory(), GetParam().sharedMemory);
        ASSERT_EQ(grabber.Width(), region.width);
        ASSERT_EQ(grabber.Height(), region.height);
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(grabber.Grab(&pixels));
        ASSERT_EQ(pixels.size(), static_cast<size_t>(region.width) * region.height * 4);
        int wrong = 0;
        for (int y = 0; y < region.height; ++y)
            for (int x = 0; x < region.width; ++x) {
                const uint8_t* p = pixels.data() + (static_cast<size_t>(y) * region.width + x) * 4;
                const uint32_t got = p[0] | (p[1] << 8) | (p[2] << 16);  // B, G, R in memory
                wrong += got != (PatternAt(region.left + x, region.top + y) & 0xFFFFFF);
            }
        EXPECT_EQ(wrong, 0);
    }
    XCloseDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(Servers, ScreenGrabberTest,
                         ::testing::Values(GrabberCase{"SharedMemory", true}, GrabberCase{"GetImage", false}),
                         [](const ::testing::TestParamInfo<GrabberCase>& info) { return info.param.name; });

} // namespace
