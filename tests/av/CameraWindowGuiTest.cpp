// A camera's view painted into a real X11 window of a private Xvfb server, read back pixel by
// pixel: the strip of the camera's frames must come through the scaling and conversion intact.
#include "AppTestUtil.h"
#include "TestWait.h"
#include "VideoDevice.h"
#include "VideoDeviceTestControl.h"
#include "RemoteFrameInput.h"

#include "XvfbServer.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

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

class CameraWindowGuiTest : public apptest::FrameworkFixture {
protected:
    // A private X server; DISPLAY must be set before any renderer is made.
    static void SetUpTestSuite() { s_xvfb = std::make_unique<vyntest::XvfbServer>(); }
    static void TearDownTestSuite() { s_xvfb.reset(); }

    void SetUp() override
    {
        ASSERT_FALSE(s_xvfb->display().empty()) << "Xvfb did not start";
        apptest::FrameworkFixture::SetUp();
        m_cams = GetVideoDeviceTestControl();
        ASSERT_NE(m_cams, nullptr);
        m_cams->Reset();
        m_cams->SetCameras({SyntheticCamera{7, 0, u"camera-7", u"Camera 7", 0}}, false);
        m_display = XOpenDisplay(s_xvfb->display().c_str());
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

    static std::unique_ptr<vyntest::XvfbServer> s_xvfb;
    IVideoDeviceTestControl* m_cams = nullptr;
    Display* m_display = nullptr;
    IVideoDevice* m_camera = nullptr;
    IVideoRenderManager* m_render = nullptr;
};

std::unique_ptr<vyntest::XvfbServer> CameraWindowGuiTest::s_xvfb;

TEST_F(CameraWindowGuiTest, ViewPaintsTheCameraIntoARealWindow)
{
    Window window = NewWindow();
    int32_t view = StartView(window);
    ASSERT_NE(view, 0);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return g_firstPainted.load() == 1 && m_cams->ViewFrames(view) >= 2; }));

    // The strip decodes to the camera's id, and the frame number moves on between two reads.
    int id = -1, first = -1, later = -1;
    vyntest::WindowCapture capture = vyntest::GrabWindow(m_display, window, kWidth, kHeight);
    ASSERT_TRUE(DecodeCameraStrip(capture.luma.data(), kWidth, kWidth, &id, &first, nullptr));
    EXPECT_EQ(id, 7);
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        capture = vyntest::GrabWindow(m_display, window, kWidth, kHeight);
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
    vyntest::SaveScreenshot(capture, "camera_view.ppm");

    // Keeping the aspect in a wide rectangle leaves black on both sides; filling does not.
    VideoRect wide{0, 0, kWidth, kHeight / 2};
    ASSERT_EQ(m_render->SetViewRect(view, &wide), S_OK);
    ASSERT_EQ(m_render->SetViewMode(view, 1), S_OK);
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        capture = vyntest::GrabWindow(m_display, window, kWidth, kHeight);
        const uint8_t* px = capture.rgb.data() + (kHeight / 4 * kWidth + 5) * 3;
        const uint8_t* mid = capture.rgb.data() + (kHeight / 4 * kWidth + kWidth / 2) * 3;
        return px[0] == 0 && px[1] == 0 && px[2] == 0 && mid[0] + mid[1] + mid[2] > 0;
    }));
    vyntest::SaveScreenshot(capture, "camera_view_aspect.ppm");

    // Paused: the picture stays as it was.
    ASSERT_EQ(m_render->PauseView(view, 1), S_OK);
    int paused = m_cams->ViewFrames(view);
    int frozenNumber = -1;
    ASSERT_EQ(m_render->SetViewMode(view, 0), S_OK);
    VideoRect whole{0, 0, 0, 0};
    ASSERT_EQ(m_render->SetViewRect(view, &whole), S_OK);
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        capture = vyntest::GrabWindow(m_display, window, kWidth, kHeight);
        // Filling the whole window again (the frozen frame repainted): no black at the left. The
        // same number in two grabs in a row: a grab may catch the repaint half done.
        const uint8_t* left = capture.rgb.data() + (kHeight / 4 * kWidth + 5) * 3;
        int number = -1;
        const bool shown = left[0] + left[1] + left[2] > 0 && m_cams->ViewFrames(view) > paused &&
                           DecodeCameraStrip(capture.luma.data(), kWidth, kWidth, &id, &number, nullptr) && id == 7;
        const bool steady = shown && number == frozenNumber;
        frozenNumber = shown ? number : -1;
        return steady;
    }));
    int again = -1;
    capture = vyntest::GrabWindow(m_display, window, kWidth, kHeight);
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
    // The X server draws what the view sent on its own time: the window shows the frame soon after.
    int id = -1, number = -1;
    EXPECT_TRUE(vyntest::WaitUntil([&] {
        vyntest::WindowCapture capture = vyntest::GrabWindow(m_display, window, kWidth, kHeight);
        return DecodeCameraStrip(capture.luma.data(), kWidth, kWidth, &id, &number, nullptr) && id == 42 &&
               number == 5;
    })) << id << " " << number;
    EXPECT_EQ(m_render->DestroyView(view), S_OK);
}

} // namespace
