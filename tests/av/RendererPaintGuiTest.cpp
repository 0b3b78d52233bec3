// The renderer's views painting into windows of private Xvfb servers: one offering MIT-SHM, one
// without it, and one with MIT-SHM that cannot see this process's segments (its own IPC namespace),
// so its attach is refused. Whatever way the pixels travel, the window shows exactly what the
// scaler made of the picture, and no shared segment outlives the view, its window or the renderer.
#include "TestWait.h"
#include "VideoRenderer.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct ServerKind {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> launcher;
    const char* pathLine;  // what the renderer logs of the way it paints
    bool segments;         // whether views keep shared segments
};

void PrintTo(const ServerKind& kind, std::ostream* out) { *out << kind.name; }

const ServerKind kServers[] = {
    {"SharedMemory", {}, {}, "views paint through shared memory", true},
    {"WithoutMitShm", {"-extension", "MIT-SHM"}, {}, "no MIT-SHM on this display", false},
    {"AttachRefused", {}, {"unshare", "-r", "--ipc"}, "refused the shared memory", false},
};

// The shared memory segments this process made that still exist (removed ones linger while the
// server keeps them attached).
int OurSegments()
{
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);  // the heading
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long long key = 0, id = 0, perms = 0, size = 0, creator = 0;
        if (fields >> key >> id >> perms >> size >> creator && creator == getpid()) ++count;
    }
    return count;
}

// A picture with detail everywhere: a diagonal luma ramp, chroma that changes across and down.
std::shared_ptr<const avdevice::RenderFrame> Picture(int width, int height, int seed)
{
    std::vector<uint8_t> i420(static_cast<size_t>(width) * height * 3 / 2);
    uint8_t* y = i420.data();
    uint8_t* u = y + width * height;
    uint8_t* v = u + (width / 2) * (height / 2);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) y[row * width + x] = static_cast<uint8_t>(16 + (x + row * 2 + seed) % 220);
    for (int row = 0; row < height / 2; ++row)
        for (int x = 0; x < width / 2; ++x) {
            u[row * (width / 2) + x] = static_cast<uint8_t>(64 + (x * 3 + seed) % 128);
            v[row * (width / 2) + x] = static_cast<uint8_t>(64 + (row * 3 + seed) % 128);
        }
    return avdevice::VideoRenderer::Copy(i420.data(), width, height);
}

class RendererPaintGuiTest : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override
    {
        avdevice::ResetRendererState();
        m_xvfb = std::make_unique<vyntest::XvfbServer>("800x600x24", GetParam().options, true, GetParam().launcher);
        if (m_xvfb->display().empty()) {
            if (!GetParam().launcher.empty()) GTEST_SKIP() << "no X server in an IPC namespace of its own here";
            FAIL() << "Xvfb did not start";
        }
        m_display = XOpenDisplay(m_xvfb->display().c_str());
        ASSERT_NE(m_display, nullptr);
    }
    void TearDown() override
    {
        m_renderer.reset();
        if (m_display) XCloseDisplay(m_display);
        m_xvfb.reset();
    }

    avdevice::VideoRenderer& Renderer()
    {
        if (!m_renderer)
            m_renderer = std::make_unique<avdevice::VideoRenderer>([this](const std::string& line) {
                std::lock_guard<std::mutex> guard(m_logLock);
                m_log.push_back(line);
            });
        return *m_renderer;
    }
    bool Logged(const std::string& part)
    {
        std::lock_guard<std::mutex> guard(m_logLock);
        for (const std::string& line : m_log)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    Window NewWindow(int width, int height)
    {
        Window window = 0;
        vyntest::MapSideBySide(m_display, &window, 1, width, height);
        return window;
    }
    // Whether the window shows, in `area`, exactly the scaler's pixels of `picture` in `mode`.
    bool Shows(Window window, const VideoRect& area, int32_t mode, const avdevice::RenderFrame& picture)
    {
        const int rw = area.right - area.left, rh = area.bottom - area.top;
        std::vector<uint8_t> scratch, expected;
        avdevice::ScaleToArgb(picture, mode, rw, rh, &scratch, &expected);
        vyntest::WindowCapture shown = vyntest::GrabWindow(m_display, window, rw, rh, area.left, area.top);
        if (shown.rgb.size() != static_cast<size_t>(rw) * rh * 3) return false;
        for (size_t i = 0; i < static_cast<size_t>(rw) * rh; ++i)
            if (shown.rgb[i * 3] != expected[i * 4 + 2] || shown.rgb[i * 3 + 1] != expected[i * 4 + 1] ||
                shown.rgb[i * 3 + 2] != expected[i * 4])
                return false;
        return true;
    }

    std::unique_ptr<vyntest::XvfbServer> m_xvfb;
    Display* m_display = nullptr;
    std::unique_ptr<avdevice::VideoRenderer> m_renderer;
    std::mutex m_logLock;
    std::vector<std::string> m_log;
};

TEST_P(RendererPaintGuiTest, WindowShowsTheScaledPictureAndFollowsItsSize)
{
    struct Case {
        const char* what;
        int windowW, windowH;
        VideoRect rect;  // empty: the whole window
        int32_t mode;
        int pictureW, pictureH;
    };
    const Case cases[] = {
        {"same size, whole window", 320, 240, {0, 0, 0, 0}, 0, 320, 240},
        {"aspect kept in a wide part, bars", 480, 360, {10, 20, 410, 220}, 1, 320, 240},
        {"scaled down, filled", 160, 120, {0, 0, 0, 0}, 0, 640, 480},
        {"odd sizes", 333, 197, {0, 0, 0, 0}, 1, 176, 144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window window = NewWindow(c.windowW, c.windowH);
        int32_t view = 0;
        ASSERT_EQ(Renderer().CreateView(static_cast<uintptr_t>(window), nullptr, &view), S_OK);
        ASSERT_EQ(Renderer().SetViewMode(view, c.mode), S_OK);
        ASSERT_EQ(Renderer().SetViewRect(view, &c.rect), S_OK);
        auto picture = Picture(c.pictureW, c.pictureH, view);
        const VideoRect area = avdevice::PaintArea(c.rect, c.windowW, c.windowH);
        Renderer().PushFrame(picture->i420.data(), picture->width, picture->height);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return Shows(window, area, c.mode, *picture); }));

        // A new picture, then the window grown: the view is painted again at its new size.
        auto next = Picture(c.pictureW, c.pictureH, view + 50);
        Renderer().PushFrame(next->i420.data(), next->width, next->height);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return Shows(window, area, c.mode, *next); }));
        XResizeWindow(m_display, window, static_cast<unsigned>(c.windowW + 64), static_cast<unsigned>(c.windowH + 32));
        XSync(m_display, False);
        ASSERT_EQ(Renderer().UpdateView(view), S_OK);
        const VideoRect grown = avdevice::PaintArea(c.rect, c.windowW + 64, c.windowH + 32);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return Shows(window, grown, c.mode, *next); }));
        // A view holds two images at most, of its current size; the old ones went.
        if (GetParam().segments) {
            EXPECT_GE(OurSegments(), 1);
            EXPECT_TRUE(vyntest::WaitUntil([] { return OurSegments() <= 2; })) << OurSegments();
        } else {
            EXPECT_EQ(OurSegments(), 0);
        }
        EXPECT_EQ(Renderer().DestroyView(view), S_OK);
        XDestroyWindow(m_display, window);
        XSync(m_display, False);
    }
    EXPECT_TRUE(Logged(GetParam().pathLine));
    EXPECT_EQ(avdevice::RendererXErrors(), 0);
}

// A view keeps its newest picture and shows it again, with no new picture, whatever happens to
// its window: the host paints its own background over it (as a toolkit does on every expose,
// resize or style change), a window laid over it goes, the window changes its size, or the view
// is given another rectangle. A still source (a slide being shared) sends nothing more.
TEST_P(RendererPaintGuiTest, AViewShowsItsNewestPictureAgainWithoutANewOne)
{
    struct Case {
        const char* what;
        std::function<VideoRect(Window window, int32_t view)> change;  // the area the picture is then in
    };
    constexpr int kW = 320, kH = 240;
    const Case cases[] = {
        {"the host paints its background over the window",
         [&](Window window, int32_t) {
             GC gc = XCreateGC(m_display, window, 0, nullptr);
             XSetForeground(m_display, gc, 0x808080);
             XFillRectangle(m_display, window, gc, 0, 0, kW, kH);
             XFreeGC(m_display, gc);
             XSync(m_display, False);
             return VideoRect{0, 0, kW, kH};
         }},
        {"a window laid over it goes away",
         [&](Window window, int32_t) {
             int x = 0, y = 0;
             Window child = 0;
             XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
             XSetWindowAttributes set{};
             set.override_redirect = True;
             set.background_pixel = 0xFFFFFF;
             Window cover = XCreateWindow(m_display, DefaultRootWindow(m_display), x + 20, y + 20, kW, kH, 0,
                                          CopyFromParent, InputOutput, CopyFromParent,
                                          CWOverrideRedirect | CWBackPixel, &set);
             XMapRaised(m_display, cover);
             XSync(m_display, False);
             // Until the cover is on the screen, then gone.
             const bool covered = vyntest::WaitUntil([&] {
                 const vyntest::WindowCapture shown =
                     vyntest::GrabWindow(m_display, DefaultRootWindow(m_display), 1, 1, x + kW - 1, y + kH - 1);
                 return shown.rgb.size() == 3 && shown.rgb[0] == 0xFF && shown.rgb[1] == 0xFF && shown.rgb[2] == 0xFF;
             });
             EXPECT_TRUE(covered);
             XDestroyWindow(m_display, cover);
             XSync(m_display, False);
             return VideoRect{0, 0, kW, kH};
         }},
        {"the window grows, nothing said",
         [&](Window window, int32_t) {
             XResizeWindow(m_display, window, kW + 80, kH + 40);
             XSync(m_display, False);
             return VideoRect{0, 0, kW + 80, kH + 40};
         }},
        {"the window shrinks, nothing said",
         [&](Window window, int32_t) {
             XResizeWindow(m_display, window, kW / 2, kH / 2);
             XSync(m_display, False);
             return VideoRect{0, 0, kW / 2, kH / 2};
         }},
        {"a new rectangle",
         [&](Window, int32_t view) {
             const VideoRect part{30, 20, 230, 170};
             EXPECT_EQ(Renderer().SetViewRect(view, &part), S_OK);
             return part;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window window = NewWindow(kW, kH);
        int32_t view = 0;
        ASSERT_EQ(Renderer().CreateView(static_cast<uintptr_t>(window), nullptr, &view), S_OK);
        ASSERT_EQ(Renderer().SetViewMode(view, 1), S_OK);
        auto picture = Picture(200, 150, view);
        Renderer().PushFrame(picture->i420.data(), picture->width, picture->height);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return Shows(window, VideoRect{0, 0, kW, kH}, 1, *picture); }));
        const VideoRect area = c.change(window, view);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return Shows(window, area, 1, *picture); }));
        EXPECT_EQ(Renderer().DestroyView(view), S_OK);
        XDestroyWindow(m_display, window);
        XSync(m_display, False);
    }
    EXPECT_EQ(avdevice::RendererXErrors(), 0);
}

TEST_P(RendererPaintGuiTest, NoSegmentOutlivesItsView)
{
    enum class End { kViewDestroyed, kWindowDestroyed, kRendererReleased };
    for (End end : {End::kViewDestroyed, End::kWindowDestroyed, End::kRendererReleased}) {
        SCOPED_TRACE(static_cast<int>(end));
        Window windows[2] = {NewWindow(200, 150), NewWindow(120, 90)};
        int32_t views[2] = {0, 0};
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(Renderer().CreateView(static_cast<uintptr_t>(windows[i]), nullptr, &views[i]), S_OK);
        auto picture = Picture(160, 120, 3);
        Renderer().PushFrame(picture->i420.data(), picture->width, picture->height);
        auto next = Picture(160, 120, 9);
        ASSERT_TRUE(vyntest::WaitUntil([&] {
            return avdevice::RenderedFrames(views[0]) >= 1 && avdevice::RenderedFrames(views[1]) >= 1;
        }));
        Renderer().PushFrame(next->i420.data(), next->width, next->height);
        ASSERT_TRUE(vyntest::WaitUntil([&] {
            return avdevice::RenderedFrames(views[0]) >= 2 && avdevice::RenderedFrames(views[1]) >= 2;
        }));
        if (GetParam().segments) {
            EXPECT_GE(OurSegments(), 2);
        }

        switch (end) {
        case End::kViewDestroyed:
            ASSERT_EQ(Renderer().DestroyView(views[0]), S_OK);
            ASSERT_EQ(Renderer().DestroyView(views[1]), S_OK);
            break;
        case End::kWindowDestroyed:
            // Noticed at the next paint.
            for (Window window : windows) XDestroyWindow(m_display, window);
            XSync(m_display, False);
            Renderer().PushFrame(picture->i420.data(), picture->width, picture->height);
            break;
        case End::kRendererReleased:
            m_renderer.reset();
            EXPECT_EQ(OurSegments(), 0) << "the renderer's display is closed once it is gone";
            break;
        }
        EXPECT_TRUE(vyntest::WaitUntil([] { return OurSegments() == 0; })) << OurSegments();
        m_renderer.reset();
        if (end != End::kWindowDestroyed) {
            for (Window window : windows) XDestroyWindow(m_display, window);
        }
        XSync(m_display, False);
    }
}

// A host destroys its window as soon as DestroyView returns (a toolkit closing a video tile):
// the view paints nothing more, even with pictures and resizes arriving all the while.
TEST_P(RendererPaintGuiTest, AViewPaintsNothingOnceDestroyViewReturns)
{
    avdevice::VideoRenderer& renderer = Renderer();
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        for (int seed = 0; !stop; ++seed) {
            auto picture = Picture(160, 120, seed);
            renderer.PushFrame(picture->i420.data(), picture->width, picture->height);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        Window window = NewWindow(160, 120);
        int32_t view = 0;
        ASSERT_EQ(Renderer().CreateView(static_cast<uintptr_t>(window), nullptr, &view), S_OK);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return avdevice::RenderedFrames(view) >= 1; }));
        // A resize keeps the painter busy with this view's window right up to its end.
        XResizeWindow(m_display, window, 200, 150);
        XSync(m_display, False);
        ASSERT_EQ(Renderer().DestroyView(view), S_OK);
        XDestroyWindow(m_display, window);
        XSync(m_display, False);
    }
    stop = true;
    feeder.join();
    m_renderer.reset();
    EXPECT_EQ(avdevice::RendererXErrors(), 0);
}

// A host may keep Xlib's default error handler, which ends the process at the first error (a
// plain Xlib program), or set its own at any time: the renderer relies on neither. A window the
// host destroys while frames arrive ends its view with a logged error; the other view paints on,
// and no error of the renderer's display reaches the host's handler.
int g_hostErrors = 0;
int CountHostError(Display*, XErrorEvent*)
{
    ++g_hostErrors;
    return 0;
}

TEST_P(RendererPaintGuiTest, AWindowTheHostDestroysEndsItsViewWhateverTheHostsErrorHandler)
{
    struct Host {
        const char* what;
        XErrorHandler handler;  // nullptr: Xlib's own, which exits
    };
    for (const Host& host : {Host{"Xlib's own handler", nullptr}, Host{"a handler of the host's", &CountHostError}}) {
        SCOPED_TRACE(host.what);
        g_hostErrors = 0;
        Window windows[2] = {NewWindow(320, 240), NewWindow(160, 120)};
        int32_t views[2] = {0, 0};
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(Renderer().CreateView(static_cast<uintptr_t>(windows[i]), nullptr, &views[i]), S_OK);
        // Set after the renderer's display is open, as a host that sets its handler late.
        XErrorHandler before = XSetErrorHandler(host.handler);
        std::atomic<bool> stop{false};
        std::thread feeder([&] {
            for (int seed = 0; !stop; ++seed) {
                auto picture = Picture(320, 240, seed);
                Renderer().PushFrame(picture->i420.data(), picture->width, picture->height);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        ASSERT_TRUE(vyntest::WaitUntil([&] {
            return avdevice::RenderedFrames(views[0]) >= 3 && avdevice::RenderedFrames(views[1]) >= 3;
        }));
        XDestroyWindow(m_display, windows[0]);
        XSync(m_display, False);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return Logged("window of view " + std::to_string(views[0]) + " is gone"); }));
        const int shown = avdevice::RenderedFrames(views[1]);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return avdevice::RenderedFrames(views[1]) > shown + 3; }));
        stop = true;
        feeder.join();
        EXPECT_EQ(Renderer().DestroyView(views[0]), S_OK);
        EXPECT_EQ(Renderer().DestroyView(views[1]), S_OK);
        m_renderer.reset();
        XDestroyWindow(m_display, windows[1]);
        XSync(m_display, False);
        EXPECT_EQ(g_hostErrors, 0);
        XSetErrorHandler(before);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RendererPaintGuiTest, ::testing::ValuesIn(kServers),
                         [](const ::testing::TestParamInfo<ServerKind>& info) { return std::string(info.param.name); });

}  // namespace
