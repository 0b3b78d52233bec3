// A camera's view painted into a real X11 window of a private Xvfb server, read back pixel by
// pixel: the strip of the camera's frames must come through the scaling and conversion intact.
#include "AppTestUtil.h"
#include "TestWait.h"
#include "VideoDevice.h"
#include "VideoDeviceTestControl.h"
#include "RemoteFrameInput.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kWidth = 480;   // 48 strip blocks of 10 pixels, the camera's own size: no scaling of the strip
constexpr int kHeight = 360;

std::atomic<int> g_firstPainted{0};
std::atomic<int> g_windowGone{0};

int32_t OnRenderEvent(uint32_t, uintptr_t event, uintptr_t, uintptr_t, void*)
{
    if (event == 1) ++g_firstPainted;
    if (event == 2) ++g_windowGone;
    return 1;
}

// The window's pixels as luma (and the raw RGB for the screenshot).
struct Capture {
    std::vector<uint8_t> luma;
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
};

Capture Grab(Display* display, Window window, int width, int height)
{
    Capture capture;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image) return capture;
    capture.width = width;
    capture.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            uint8_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
            capture.rgb.insert(capture.rgb.end(), {r, g, b});
            capture.luma.push_back(static_cast<uint8_t>((r * 77 + g * 150 + b * 29) >> 8));
        }
    XDestroyImage(image);
    return capture;
}

class CameraWindowGuiTest : public apptest::FrameworkFixture {
protected:
    // A private X server on a display number it picks itself; DISPLAY must be set before any
    // renderer is made.
    static void SetUpTestSuite()
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        int rc = posix_spawnp(&s_xvfb, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        char c;
        while (rc == 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (rc != 0 || number.empty()) return;
        s_display = ":" + number;
        setenv("DISPLAY", s_display.c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        if (s_xvfb > 0) {
            kill(s_xvfb, SIGTERM);
            waitpid(s_xvfb, nullptr, 0);
        }
        unsetenv("DISPLAY");
    }

    void SetUp() override
    {
        ASSERT_FALSE(s_display.empty()) << "Xvfb did not start";
        apptest::FrameworkFixture::SetUp();
        m_cams = GetVideoDeviceTestControl();
        ASSERT_NE(m_cams, nullptr);
        m_cams->Reset();
        m_cams->SetCameras({SyntheticCamera{7, 0, u"camera-7", u"Camera 7", 0}}, false);
        m_display = XOpenDisplay(s_display.c_str());
        ASSERT_NE(m_display, nullptr);
        g_firstPainted = 0;
        g_windowGone = 0;
    }
    void TearDown() override
    {
        if (m_render) m_render->Release();
        if (m_camera) m_camera->Release();
        if (m_display) XCloseDisplay(m_display);
        if (m_cams) m_cams->Reset();
        apptest::FrameworkFixture::TearDown();
    }

    Window NewWindow()
    {
        Window window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, kWidth, kHeight, 0, 0, 0);
        XMapWindow(m_display, window);
        XSync(m_display, False);
        return window;
    }
    // Camera 7 at the window's size, its renderer, and a view of it in `window`.
    int32_t StartView(Window window)
    {
        void* object = nullptr;
        EXPECT_EQ(m_factory->CreateComponent(CLSID_VideoDevice, IID_IVideoDevice, nullptr, &object), S_OK);
        m_camera = static_cast<IVideoDevice*>(object);
        if (!m_camera) return 0;
        object = nullptr;
        EXPECT_EQ(m_camera->QueryInterface(IID_IVideoRenderManager, &object), S_OK);
        m_render = static_cast<IVideoRenderManager*>(object);
        if (!m_render) return 0;
        WBASE_NOTIFY target{WBASE_NOTIFY_MODE_CALLBACK, &OnRenderEvent, 999907, nullptr};
        int32_t view = 0;
        EXPECT_EQ(m_render->CreateView(static_cast<uintptr_t>(window), &target, &view), S_OK);
        VideoCaptureParam param;
        param.DevIndex = 7;
        param.Width = kWidth;
        param.Height = kHeight;
        param.FrameRate = 30;
        EXPECT_EQ(m_camera->SetVideoParam(&param), S_OK);
        return view;
    }

    static std::string s_display;
    static pid_t s_xvfb;
    IVideoDeviceTestControl* m_cams = nullptr;
    Display* m_display = nullptr;
    IVideoDevice* m_camera = nullptr;
    IVideoRenderManager* m_render = nullptr;
};

std::string CameraWindowGuiTest::s_display;
pid_t CameraWindowGuiTest::s_xvfb = 0;

void SaveScreenshot(const Capture& capture, const std::string& name)
{
    const char* bin = std::getenv("VYN_BIN_DIR");
    std::string dir = std::string(bin ? bin : ".") + "/../test-output";
    mkdir(dir.c_str(), 0755);
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << "P6\n" << capture.width << " " << capture.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(capture.rgb.data()), static_cast<std::streamsize>(capture.rgb.size()));
}

TEST_F(CameraWindowGuiTest, ViewPaintsTheCameraIntoARealWindow)
{
    Window window = NewWindow();
    int32_t view = StartView(window);
    ASSERT_NE(view, 0);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return g_firstPainted.load() == 1 && m_cams->ViewFrames(view) >= 2; }));

    // The strip decodes to the camera's id, and the frame number moves on between two reads.
    int id = -1, first = -1, later = -1;
    Capture capture = Grab(m_display, window, kWidth, kHeight);
    ASSERT_TRUE(DecodeCameraStrip(capture.luma.data(), kWidth, kWidth, &id, &first, nullptr));
    EXPECT_EQ(id, 7);
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        capture = Grab(m_display, window, kWidth, kHeight);
        return DecodeCameraStrip(capture.luma.data(), kWidth, kWidth, &id, &later, nullptr) && later > first;
    }));
    EXPECT_EQ(id, 7);

    // The bars: a row well below the strip holds both dark and bright pixels.
    const uint8_t* row = capture.luma.data() + kWidth * (kHeight - 40);
    int dark = 0, bright = 0;
    for (int x = 0; x < kWidth; ++x) {
        dark += row[x] < 90;
        bright += row[x] > 150;
    }
    EXPECT_GT(dark, kWidth / 5);
    EXPECT_GT(bright, kWidth / 5);
    SaveScreenshot(capture, "camera_view.ppm");

    // Keeping the aspect in a wide rectangle leaves black on both sides; filling does not.
    VideoRect wide{0, 0, kWidth, kHeight / 2};
    ASSERT_EQ(m_render->SetViewRect(view, &wide), S_OK);
    ASSERT_EQ(m_render->SetViewMode(view, 1), S_OK);
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        capture = Grab(m_display, window, kWidth, kHeight);
        const uint8_t* px = capture.rgb.data() + (kHeight / 4 * kWidth + 5) * 3;
        const uint8_t* mid = capture.rgb.data() + (kHeight / 4 * kWidth + kWidth / 2) * 3;
        return px[0] == 0 && px[1] == 0 && px[2] == 0 && mid[0] + mid[1] + mid[2] > 0;
    }));
    SaveScreenshot(capture, "camera_view_aspect.ppm");

    // Paused: the picture stays as it was.
    ASSERT_EQ(m_render->PauseView(view, 1), S_OK);
    int paused = m_cams->ViewFrames(view);
    int frozenNumber = -1;
    ASSERT_EQ(m_render->SetViewMode(view, 0), S_OK);
    VideoRect whole{0, 0, 0, 0};
    ASSERT_EQ(m_render->SetViewRect(view, &whole), S_OK);
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        capture = Grab(m_display, window, kWidth, kHeight);
        // Filling the whole window again (the frozen frame repainted): no black at the left.
        const uint8_t* left = capture.rgb.data() + (kHeight / 4 * kWidth + 5) * 3;
        return left[0] + left[1] + left[2] > 0 && m_cams->ViewFrames(view) > paused &&
               DecodeCameraStrip(capture.luma.data(), kWidth, kWidth, &id, &frozenNumber, nullptr) && id == 7;
    }));
    int again = -1;
    capture = Grab(m_display, window, kWidth, kHeight);
    ASSERT_TRUE(DecodeCameraStrip(capture.luma.data(), kWidth, kWidth, nullptr, &again, nullptr));
    EXPECT_EQ(again, frozenNumber);
    EXPECT_EQ(m_render->DestroyView(view), S_OK);
}

TEST_F(CameraWindowGuiTest, DestroyingTheWindowUnderALiveViewReportsItGone)
{
    Window window = NewWindow();
    int32_t view = StartView(window);
    ASSERT_NE(view, 0);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return g_firstPainted.load() == 1; }));
    XDestroyWindow(m_display, window);
    XSync(m_display, False);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return g_windowGone.load() == 1; }));
    EXPECT_GT(m_cams->RendererErrors(), 0);
    // A new window brings the view back.
    Window next = NewWindow();
    ASSERT_EQ(m_render->SetViewWindow(view, static_cast<uintptr_t>(next)), S_OK);
    int frames = m_cams->ViewFrames(view);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_cams->ViewFrames(view) > frames + 1; }));
    EXPECT_EQ(g_windowGone.load(), 1);
    EXPECT_EQ(m_render->DestroyView(view), S_OK);
}

TEST_F(CameraWindowGuiTest, RemoteViewPaintsTheStreamItIsFed)
{
    Window window = NewWindow();
    void* object = nullptr;
    ASSERT_EQ(m_factory->CreateComponent(CLSID_RemoteRenderManager, IID_IVideoRenderManager, nullptr, &object), S_OK);
    m_render = static_cast<IVideoRenderManager*>(object);
    WBASE_NOTIFY target{WBASE_NOTIFY_MODE_CALLBACK, &OnRenderEvent, 888800, nullptr};
    int32_t view = 0;
    ASSERT_EQ(m_render->CreateView(static_cast<uintptr_t>(window), &target, &view), S_OK);
    std::vector<uint8_t> pixels(kWidth * kHeight * 3 / 2, 128);
    DrawCameraStrip(pixels.data(), kWidth, 42, 5, 0);
    VideoFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.data = pixels.data();
    frame.length = static_cast<uint32_t>(pixels.size());
    IRemoteFrameInput* input = GetRemoteFrameInput();
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(input->PushFrame(view, &frame));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return g_firstPainted.load() == 1; }));
    int id = -1, number = -1;
    Capture capture = Grab(m_display, window, kWidth, kHeight);
    ASSERT_TRUE(DecodeCameraStrip(capture.luma.data(), kWidth, kWidth, &id, &number, nullptr));
    EXPECT_EQ(id, 42);
    EXPECT_EQ(number, 5);
    EXPECT_EQ(m_render->DestroyView(view), S_OK);
}

} // namespace
