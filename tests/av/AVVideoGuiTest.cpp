// Two clients in one room on the local servers, each showing the other's video channel in a real
// window of a private Xvfb server: the pixels read back carry the strip of the other client's own
// camera (its device id and advancing frame numbers), the first painted frame reaches the view's owner through the meeting pump, a background group
// pauses and resumes its views, and the frame sink gets every frame.
#include "AVTwoClientsFixture.h"
#include "CameraFont.h"
#include "MultiAVMPTestControl.h"
#include "VideoDeviceTestControl.h"
#include "XvfbServer.h"
#include "XvpConnection.h"
#include "av/AVShareComponent.h"
#include "protocol/UserRecords.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace meetingcore;

using avtest::kFirst;
using avtest::kSecond;
constexpr int kWidth = 480;  // 48 strip blocks of 10 pixels: the strip and the label are not scaled
constexpr int kHeight = 360;
// The synthetic cameras each client sends: their device ids, read back from the strip, say whose
// camera a window shows.
constexpr int kFirstCamera1 = 3;   // the first client's channel 1
constexpr int kFirstCamera2 = 4;   // the first client's channel 2
constexpr int kSecondCamera1 = 5;  // the second client's channel 1

// The owner of a view: its first-frame events by render id.
struct ViewOwner {
    std::mutex lock;
    std::vector<int32_t> firstFrames;
    static int32_t Callback(uint32_t, uintptr_t renderId, uintptr_t event, uintptr_t, void* self)
    {
        auto* owner = static_cast<ViewOwner*>(self);
        std::lock_guard<std::mutex> guard(owner->lock);
        if (event == 1) owner->firstFrames.push_back(static_cast<int32_t>(renderId));
        return 1;
    }
    WBASE_NOTIFY Target() { return WBASE_NOTIFY{WBASE_NOTIFY_MODE_CALLBACK, &Callback, 1, this}; }
    bool Painted(int32_t renderId)
    {
        std::lock_guard<std::mutex> guard(lock);
        return std::count(firstFrames.begin(), firstFrames.end(), renderId) == 1;
    }
};

class SkinnedFrames : public IMediaDataSink {
public:
    void OnMediaData(uint32_t, uint8_t, int32_t, const uint8_t* data, int32_t length) override
    {
        MediaFrameHeader header{0, 0};
        if (length >= static_cast<int32_t>(sizeof header)) std::memcpy(&header, data, sizeof header);
        bool whole = header.width == kWidth && header.height == kHeight &&
                     length == static_cast<int32_t>(sizeof header) + kWidth * kHeight * 3 / 2;
        (whole ? m_whole : m_other)++;
    }
    std::atomic<int> m_whole{0}, m_other{0};
};

struct Client : avtest::MediaClient {
    ViewOwner owner;
};

class AVVideoGui : public avtest::TwoClientsE2E<Client> {
protected:
    static void SetUpTestSuite() { s_xvfb = std::make_unique<vyntest::XvfbServer>("1280x720x24"); }
    static void TearDownTestSuite() { s_xvfb.reset(); }

    void SetUp() override
    {
        ASSERT_FALSE(s_xvfb->display().empty()) << "Xvfb did not start";
        TwoClientsE2E::SetUp();
        if (HasFatalFailure()) return;
        m_cams = GetVideoDeviceTestControl();
        ASSERT_TRUE(m_cams);
        m_cams->Reset();
        std::vector<SyntheticCamera> cameras;
        for (int id : {kFirstCamera1, kFirstCamera2, kSecondCamera1})
            cameras.push_back({id, 0, u"cam-" + std::u16string(1, u'0' + id), u"Cam", 0});
        m_cams->SetCameras(cameras, false);
        display = XOpenDisplay(s_xvfb->display().c_str());
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override
    {
        TwoClientsE2E::TearDown();
        if (display) XCloseDisplay(display);
    }

    Window NewWindow(int x, int y)
    {
        Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, kWidth, kHeight, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
        return window;
    }
    // The other user's channel `channel` in a new window, received.
    VideoViewParam Show(Client& client, uint32_t other, uint8_t channel, int32_t group, int x, int y = 0)
    {
        VideoViewParam view;
        view.userId = static_cast<int32_t>(other);
        view.channel = channel;
        view.show = 1;
        view.backgroundGroup = group;
        view.window = static_cast<uintptr_t>(NewWindow(x, y));
        view.rect = VideoRect{0, 0, kWidth, kHeight};
        WBASE_NOTIFY target = client.owner.Target();
        EXPECT_TRUE(client.av->CreateRemoteVideoView(&view, &target));
        client.av->ShowVideoView(&view);
        client.av->RecvVideo(&view, 2);
        return view;
    }
    vyntest::WindowCapture Grab(const VideoViewParam& view)
    {
        return vyntest::GrabWindow(display, static_cast<Window>(view.window), kWidth, kHeight);
    }
    // The strip's frame number in the window, -1 when it does not show the camera `device`.
    int FrameNumber(const VideoViewParam& view, int device)
    {
        vyntest::WindowCapture capture = Grab(view);
        int id = -1, number = -1;
        if (!DecodeCameraStrip(capture.luma.data(), kWidth, kWidth, &id, &number, nullptr) || id != device) return -1;
        return number;
    }

    static std::unique_ptr<vyntest::XvfbServer> s_xvfb;
    IVideoDeviceTestControl* m_cams = nullptr;
    Display* display = nullptr;
};

std::unique_ptr<vyntest::XvfbServer> AVVideoGui::s_xvfb;

TEST_F(AVVideoGui, EachClientShowsTheOthersVideo)
{
    ASSERT_NO_FATAL_FAILURE(EnterBoth(true));
    ASSERT_NE(first.av->GetRenderManager(), nullptr);
    ASSERT_NE(second.av->GetRenderManager(), nullptr);
    ASSERT_TRUE(first.SendCamera(app, 1, kFirstCamera1, kWidth, kHeight));
    ASSERT_TRUE(first.SendCamera(app, 2, kFirstCamera2, kWidth, kHeight));
    ASSERT_TRUE(second.SendCamera(app, 1, kSecondCamera1, kWidth, kHeight));
    for (const auto& [client, id] : {std::pair<Client*, uint8_t>{&first, 1}, {&first, 2}, {&second, 1}})
        ASSERT_TRUE(client->Publish(servers, AVMP_MEDIA_VIDEO, id));

    // Each shows the other's camera channel 1 in a window of its own.
    struct Pair {
        Client* viewer;
        uint32_t sender;
        int camera;  // the sender's camera
        int own;     // the viewer's own camera on the same channel
        int x;
        VideoViewParam view;
    } pairs[] = {{&first, kSecond, kSecondCamera1, kFirstCamera1, 0, {}},
                 {&second, kFirst, kFirstCamera1, kSecondCamera1, kWidth + 10, {}}};
    for (Pair& p : pairs) {
        p.view = Show(*p.viewer, p.sender, 1, 1, p.x);
        ASSERT_NE(p.view.renderId, 0);
    }
    for (Pair& p : pairs) {
        SCOPED_TRACE(p.sender);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return p.viewer->owner.Painted(p.view.renderId); }));
        // The window shows the sender's own camera, never the viewer's, its frames moving on.
        const int seen = [&] {
            int number = -1;
            vyntest::WaitUntil([&] { return (number = FrameNumber(p.view, p.camera)) >= 0; });
            return number;
        }();
        ASSERT_GE(seen, 0) << "the window does not show camera " << p.camera;
        EXPECT_EQ(FrameNumber(p.view, p.own), -1);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return FrameNumber(p.view, p.camera) > seen; }));
        vyntest::SaveScreenshot(Grab(p.view), "av_remote_video_" + std::to_string(p.sender) + ".ppm");
    }

    // The first client's group goes to the background: its stream stops, then comes back.
    const VideoViewParam& shown = pairs[0].view;
    const std::string pause = "PauseRecvMedia " + std::to_string(kSecond) + " 2 1 1";
    m_avmp->TakeCallLog();
    first.av->SetAllVideoBackground(1, true);
    std::vector<std::string> calls = m_avmp->TakeCallLog();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), pause), 1);
    first.av->SetAllVideoBackground(1, false);
    const int resumedFrom = FrameNumber(shown, kSecondCamera1);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return FrameNumber(shown, kSecondCamera1) > resumedFrom; }));

    // Reception into a view whose group is in the background starts paused, and shows once the
    // group is back.
    second.av->SetAllVideoBackground(2, true);
    m_avmp->TakeCallLog();
    VideoViewParam hidden = Show(second, kFirst, 2, 2, 0, kHeight);
    calls = m_avmp->TakeCallLog();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back(), "PauseRecvMedia " + std::to_string(kFirst) + " 2 2 1");
    second.av->SetAllVideoBackground(2, false);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return second.owner.Painted(hidden.renderId) && FrameNumber(hidden, kFirstCamera2) >= 0; }));

    // Every frame of a stream reaches the sink, whole and with its size in front.
    SkinnedFrames sink;
    ASSERT_TRUE(first.av->SetUserVideoFrameDataSkin(kSecond, 1, 0, 2, &sink));
    EXPECT_TRUE(vyntest::WaitUntil([&] { return sink.m_whole.load() >= 3; }));
    ASSERT_TRUE(first.av->SetUserVideoFrameDataSkin(kSecond, 1, 0, 2, nullptr));
    EXPECT_EQ(sink.m_other.load(), 0);

    for (Pair& p : pairs) {
        p.viewer->av->RecvVideo(&p.view, 0);
        p.viewer->av->DestroyVideoView(&p.view, true);
    }
    second.av->RecvVideo(&hidden, 0);
    second.av->DestroyVideoView(&hidden, true);
    EXPECT_EQ(m_avmp->LiveStreams(), 0);
    EXPECT_EQ(m_cams->RendererErrors(), 0);
}

} // namespace
