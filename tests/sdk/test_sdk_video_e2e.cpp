// The video facade through getSdkManager in a host linked to libVynSdk.so, inside a room of the
// local servers: a view of another member's camera (a vyn_host whose synthetic camera really
// sends) in a window of a private Xvfb display (its pixels read back and decoded), the frame
// observer, a saved picture, the view operations, and a network camera of the network camera
// server.
#include <gtest/gtest.h>

#include "CallLog.h"
#include "HostProcess.h"
#include "RtspCamera.h"
#include "SdkErrorCode.h"
#include "SdkInterface.h"
#include "SdkTestHandlers.h"
#include "TestServers.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "WorkLog.h"
#include "VideoDeviceTestControl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Last: X11's macros (None, Bool, Status) would break the names of the headers above.
#include "XvfbServer.h"

using namespace XV_SDK;

namespace {

constexpr int kRoomId = 1001;
constexpr int kWidth = 480; // wide enough for the frame label along the top, read back unscaled
constexpr int kHeight = 360;
constexpr const char* kClientId = "host-client";
constexpr const char* kClientSecret = "host-client-secret";

std::string BinDir() { return std::getenv("VYN_BIN_DIR") ? std::getenv("VYN_BIN_DIR") : "."; }

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The other member and her camera's channel, once she is in the room.
std::atomic<int> g_peer{0};
std::atomic<int> g_peerCamera{-1};

// What the host is told, one line each.
class Events : public sdktest::LoginHandler, public sdktest::UserHandler, public sdktest::VideoHandler {
public:
    void onLoginRoom(int result) override { m_log.Add("login " + std::to_string(result)); }
    void onInitCompleted() override { m_log.Add("init"); }
    void onExitRoom() override { m_log.Add("exit"); }
    void onUserEnter(int userId) override { m_log.Add("enter " + std::to_string(userId)); }
    void onRemotePubVideo(int userId, int channel, int state) override
    {
        m_log.Add("video " + std::to_string(userId) + " " + std::to_string(channel) + " " + std::to_string(state));
    }
    void onAddRtspDevice(uint8_t code, int deviceId) override
    {
        m_log.Add("rtsp " + std::to_string(code) + " " + std::to_string(deviceId));
    }
    // A raw I420 frame of the size handed on with it, the label along the top of its luma.
    void onVideoFrameData(int userId, int channel, const void* data, int length) override
    {
        if (userId != g_peer.load() || channel != g_peerCamera.load() || !data) return;
        const VideoFrameSize size = videoFrameSizeOf(data);
        const int width = size.width, height = size.height;
        EXPECT_EQ(static_cast<int64_t>(width) * height * 3 / 2, length);
        if (width <= 0 || height <= 0) return;
        int label = -1;
        DecodeCameraStrip(static_cast<const uint8_t*>(data), width, width, &label, nullptr, nullptr);
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_frames;
        m_frameWidth = width;
        m_frameHeight = height;
        m_label = label;
    }
    int Frames()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_frames;
    }
    // The size and label of the last frame.
    void LastFrame(int* width, int* height, int* label)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        *width = m_frameWidth;
        *height = m_frameHeight;
        *label = m_label;
    }
    bool WaitFor(const std::string& line) { return m_log.WaitFor(line); }
    int Count(const std::string& line) { return m_log.Count(line); }
    std::vector<std::string> Lines() { return m_log.Calls(); }

private:
    vyntest::CallLog m_log;
    std::mutex m_lock;
    int m_frames = 0;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    int m_label = -1;
};

std::string EntranceScript(int webPort)
{
    return R"({"family": {"PlatformType": "private", "Version": "4.30.0.0", "ConfigCenterAddr": "https://127.0.0.1:)" +
           std::to_string(webPort) + R"(/serveraddress"}})";
}

class SdkVideoE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_certs.Ok());
        ASSERT_FALSE(m_xvfb.display().empty()) << "Xvfb could not be started";
        m_work = BinDir() + "/sdk_video_" + std::to_string(getpid());
        std::filesystem::remove_all(m_work);
        m_servers = std::make_unique<vyntest::TestServers>(
            R"({"front": {"family": {"accounts": {"viewer": "", "carol": ""}, "rooms": [{"RoomID": 1001, "Name": "Demo room"}], "RoomUserIDStart": 100}},)"
            R"( "meeting": {"room": {"config": {"EnableMultiVideo": 1}, "roles": [)"
            R"({"code": "chairman", "tree": [["Video", 1, [["VideoCanBeBroadcasted", 1, []], ["BroadcastOthersVideo", 1, []]]]]},)"
            R"( {"code": "attendee", "tree": [["Video", 1, [["VideoCanBeBroadcasted", 1, []]]]]}]}}})");
        ASSERT_TRUE(m_servers->Started());
        ASSERT_TRUE(m_web.Start("meetingserver.py",
                                {"--cert", m_certs.Path("server.pem"), "--key", m_certs.Path("server.key"),
                                 "--client-id", kClientId, "--client-secret", kClientSecret, "--front",
                                 "127.0.0.1:" + std::to_string(m_servers->Port("front"))}));
        ASSERT_TRUE(m_servers->SetScript("entrance", EntranceScript(m_web.Port())));
        setenv("VYN_WEBREQUEST_CA_BUNDLE", m_certs.Path("ca.pem").c_str(), 1);
        m_display = XOpenDisplay(m_xvfb.display().c_str());
        ASSERT_NE(m_display, nullptr);
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, kWidth, kHeight, 0, 0, 0);
        XMapWindow(m_display, m_window);
        XSync(m_display, False);

        m_sdk->setEventHandler(nullptr);
        m_sdk->getLoginManager()->setEventHandler(static_cast<ILoginEventHandler*>(&m_events));
        m_sdk->getUserManager()->setEventHandler(static_cast<IUserEventHandler*>(&m_events));
        m_sdk->getVideoManager()->setEventHandler(static_cast<IVideoEventHandler*>(&m_events));
        SdkInitParam param{};
        param.workDir.assign(Wide(m_work).c_str());
        param.autoOpenRemoteAudio = false;
        ASSERT_EQ(m_sdk->initSdk(&param), 0);
        m_initialised = true;
    }
    void TearDown() override
    {
        if (m_peer) {
            EXPECT_TRUE(m_peer->Leave()) << m_peer->Text();
            m_peer.reset();
        }
        g_peer = 0;
        g_peerCamera = -1;
        if (m_initialised) {
            m_sdk->getLoginManager()->logout();
            m_sdk->releaseSdk();
        }
        m_sdk->getLoginManager()->setEventHandler(nullptr);
        m_sdk->getUserManager()->setEventHandler(nullptr);
        m_sdk->getVideoManager()->setEventHandler(nullptr);
        if (m_display) {
            XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
        }
        unsetenv("VYN_WEBREQUEST_CA_BUNDLE");
        m_web.Stop();
        m_servers.reset();
        vyntest::EndWorkFolders({m_work}, HasFailure());
    }

    // In the room, then the other member (a vyn_host with her camera published) in the user list.
    void Enter()
    {
        ILoginManager* login = m_sdk->getLoginManager();
        ASSERT_EQ(login->setClientInfo(Wide(kClientId).c_str(), Wide(kClientSecret).c_str()), 0);
        ASSERT_EQ(login->setServerAddr(u"127.0.0.1", m_servers->Port("entrance")), 0);
        ASSERT_EQ(login->loginRoom(u"viewer", kRoomId, u""), 0);
        ASSERT_TRUE(m_events.WaitFor("login 0")) << ::testing::PrintToString(m_events.Lines());
        ASSERT_TRUE(m_events.WaitFor("init"));
        ASSERT_TRUE(m_servers->Wait("meeting", "recv", 1, 6517));
    }

    // The other member, a vyn_host: with `camera` her synthetic camera published; with `display`
    // she shows and reads the first published camera of each other member.
    void StartPeer(bool camera, const std::string& display)
    {
        std::vector<std::string> arguments{"--server", "127.0.0.1:" + std::to_string(m_servers->Port("entrance")),
                                           "--room", std::to_string(kRoomId), "--name", "carol", "--client-id",
                                           kClientId, "--work", m_work + "/peer", "--stay-ms",
                                           std::to_string(vyntest::kWaitSeconds * 40 * 1000)};
        if (camera) arguments.push_back("--camera");
        // She stays until the test lets her go (SIGTERM at the end); the stay only bounds a lost one.
        m_peer = std::make_unique<sdktest::HostProcess>(
            arguments, std::map<std::string, std::string>{{"VYN_WEBREQUEST_CA_BUNDLE", m_certs.Path("ca.pem")},
                                                          {"VYN_CLIENT_SECRET", kClientSecret},
                                                          {"DISPLAY", display}});
        ASSERT_TRUE(m_peer->WaitForPrefix("me ")) << m_peer->Text();
        m_peerId = m_peer->NumberAfter("me");
        ASSERT_GT(m_peerId, 0) << m_peer->Text();
        ASSERT_TRUE(m_events.WaitFor("enter " + std::to_string(m_peerId))) << m_peer->Text();
    }

    void EnterWithPeer()
    {
        Enter();
        if (HasFatalFailure()) return;
        StartPeer(true, "");
        if (HasFatalFailure()) return;
        const int peer = m_peerId;
        IUserManager* users = m_sdk->getUserManager();
        int channel = -1;
        ASSERT_TRUE(vyntest::WaitUntil([&] {
            const UserInfo* info = users->getUserInfo(peer);
            if (!info || !info->videoChannels[0].valid || info->videoChannels[0].state == 0) return false;
            channel = info->videoChannels[0].id;
            return true;
        })) << m_peer->Text();
        m_peerCamera = static_cast<uint8_t>(channel);
        g_peerCamera = channel;
        g_peer = peer;
        m_peerId = peer;
    }

    // The frame label read back from the window's pixels, where a frame of `width` x `height`
    // is drawn scaled to the whole window; false when there is none yet.
    bool ReadLabel(int width, int height, int* channel, int* frame, vyntest::WindowCapture* capture)
    {
        *capture = vyntest::GrabWindow(m_display, m_window, kWidth, kHeight);
        if (capture->luma.empty()) return false;
        std::vector<uint8_t> strip(static_cast<size_t>(width) * kCameraStripRows);
        for (int row = 0; row < kCameraStripRows; ++row)
            for (int x = 0; x < width; ++x)
                strip[static_cast<size_t>(row * width + x)] =
                    capture->luma[static_cast<size_t>((row * kHeight / height) * kWidth + x * kWidth / width)];
        return DecodeCameraStrip(strip.data(), width, width, channel, frame, nullptr) && *frame > 0;
    }

    webtest::TestCerts m_certs;
    vyntest::XvfbServer m_xvfb{"640x480x24"};
    std::unique_ptr<vyntest::TestServers> m_servers;
    webtest::PyServer m_web;
    std::string m_work;
    Display* m_display = nullptr;
    Window m_window = 0;
    ISdkManager* m_sdk = getSdkManager();
    Events m_events;
    bool m_initialised = false;
    std::unique_ptr<sdktest::HostProcess> m_peer;
    int m_peerId = 0;
    uint8_t m_peerCamera = 0;
};

TEST_F(SdkVideoE2E, ViewObserverPictureAndRtspCamera)
{
    IVideoManager* video = m_sdk->getVideoManager();
    EnterWithPeer();
    if (HasFatalFailure()) return;
    // The machine's synthetic camera.
    SdkArray<VideoChannelInfo> cameras = video->getVideoDeviceList();
    EXPECT_GE(cameras.count, 1);
    for (int32_t i = 0; i < cameras.count; ++i) EXPECT_EQ(cameras.data[i].valid, 0);
    cameras.release();
    const int kPeer = m_peerId;
    const uint8_t kPeerCamera = m_peerCamera;

    // Unknown user and channel, as the AV share object answers them.
    EXPECT_EQ(video->startCheckVideoView(4242, 0, static_cast<intptr_t>(m_window)), 7);
    EXPECT_EQ(video->startCheckVideoView(kPeer, 5, static_cast<intptr_t>(m_window)), 5);
    EXPECT_EQ(video->setVideoFrameDataObserver(kPeer, kPeerCamera, true), 5); // no view yet
    EXPECT_EQ(video->saveRawPicture(kPeer, kPeerCamera, nullptr, nullptr), ERR_FAIL);

    ASSERT_EQ(video->startCheckVideoView(kPeer, kPeerCamera, static_cast<intptr_t>(m_window)), 0);
    // The observer hears the member's frames: her own camera's strip, which names its channel.
    ASSERT_EQ(video->setVideoFrameDataObserver(kPeer, kPeerCamera, true), 0);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_events.Frames() >= 3; }));
    EXPECT_EQ(video->setVideoFrameDataObserver(kPeer, kPeerCamera, false), 0);
    int frameWidth = 0, frameHeight = 0, label = -1;
    m_events.LastFrame(&frameWidth, &frameHeight, &label);
    EXPECT_EQ(label, kPeerCamera);
    ASSERT_GT(frameWidth, 0);

    // The window shows the same stream: the label read from its pixels, frame after frame.
    int channel = -1, first = -1, later = -1;
    vyntest::WindowCapture capture;
    ASSERT_TRUE(vyntest::WaitUntil([&] { return ReadLabel(frameWidth, frameHeight, &channel, &first, &capture); }));
    EXPECT_EQ(channel, kPeerCamera);
    ASSERT_TRUE(vyntest::WaitUntil(
        [&] { return ReadLabel(frameWidth, frameHeight, &channel, &later, &capture) && later != first; }));
    EXPECT_EQ(channel, kPeerCamera);
    vyntest::SaveScreenshot(capture, "sdk_video_view.ppm");

    // A picture of the view, written by the renderer: a BMP of the view's frame.
    const std::string folder = m_work + "/pictures";
    ASSERT_EQ(video->saveRawPicture(kPeer, kPeerCamera, Wide(folder).c_str(), u"peer.bmp"), 0);
    const std::string picture = folder + "/peer.bmp";
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        std::ifstream in(picture, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return bytes.size() > 54;
    }));
    auto word = [&](size_t at) {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<size_t>(i)];
        return value;
    };
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(word(2), bytes.size());
    EXPECT_EQ(static_cast<int32_t>(word(18)), frameWidth);
    EXPECT_EQ(std::abs(static_cast<int32_t>(word(22))), frameHeight); // negative: top-down

    EXPECT_EQ(video->pauseVideo(kPeer, kPeerCamera, true), 0);
    EXPECT_EQ(video->pauseVideo(kPeer, kPeerCamera, false), 0);
    EXPECT_EQ(video->setDisplayMode(kPeer, kPeerCamera, 1), 0);
    EXPECT_EQ(video->stopCheckVideoView(kPeer, kPeerCamera), 0);
    EXPECT_EQ(video->setVideoFrameDataObserver(kPeer, kPeerCamera, true), 5); // the view is gone

    // A network camera of the network camera server.
    vyntest::RtspCamera server;
    ASSERT_NE(server.Port(), 0) << "the network camera server did not start";
    const int id = video->addRtspDevice(u"lobby", Wide(server.Url("/camera")).c_str(), 2);
    ASSERT_GE(id, 0);
    EXPECT_TRUE(m_events.WaitFor("rtsp 0 " + std::to_string(id)));
    // It joins the cameras, read again on the device reports' thread while the meeting runs,
    // and leaves them with its removal.
    auto listed = [&] {
        SdkArray<VideoChannelInfo> list = video->getVideoDeviceList();
        bool found = false;
        for (int32_t i = 0; i < list.count; ++i) found = found || std::u16string(list.data[i].name) == u"lobby";
        list.release();
        return found;
    };
    EXPECT_TRUE(vyntest::WaitUntil(listed));
    // A second camera on that address, however its user and password or its scheme's case are
    // written, would never get a channel: refused at the add, with its code, at once.
    const std::string url = server.Url("/camera");
    const std::string again[] = {url, server.Url("/camera", "viewer:secret"), "RTSP" + url.substr(4)};
    int refusals = 0;
    for (const std::string& text : again) {
        SCOPED_TRACE(text);
        EXPECT_EQ(video->addRtspDevice(u"twice", Wide(text).c_str(), 2), -1);
        EXPECT_EQ(m_events.Count("rtsp 72 -1"), ++refusals);
    }
    EXPECT_EQ(video->removeRtspDevice(id), 0);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return !listed(); }));
    // Removed, its address is free again.
    const int freed = video->addRtspDevice(u"lobby", Wide(url).c_str(), 2);
    ASSERT_GE(freed, 0);
    EXPECT_TRUE(m_events.WaitFor("rtsp 0 " + std::to_string(freed)));
    EXPECT_EQ(video->removeRtspDevice(freed), 0);

    EXPECT_EQ(m_sdk->getMeetingManager()->exitMeeting(), 0);
    EXPECT_TRUE(m_events.WaitFor("exit"));
}

// The own network camera, published: its owner sees it in a local view (a camera numbered from
// 100, past the device cameras), and a guest that reads the frames it is handed gets its pictures
// at the camera's own size, which is neither 4:3 nor 16:9.
TEST_F(SdkVideoE2E, OwnNetworkCameraInALocalViewAndAtItsSizeAtAGuest)
{
    constexpr int kCameraWidth = 720, kCameraHeight = 404;
    IVideoManager* video = m_sdk->getVideoManager();
    Enter();
    if (HasFatalFailure()) return;
    const int me = m_sdk->getUserManager()->getMyUserId();
    vyntest::RtspCamera server({}, kCameraWidth, kCameraHeight);
    ASSERT_NE(server.Port(), 0) << "the network camera server did not start";
    const int id = video->addRtspDevice(u"lobby", Wide(server.Url("/camera")).c_str(), 2);
    ASSERT_GE(id, 100);
    ASSERT_TRUE(m_events.WaitFor("rtsp 0 " + std::to_string(id)));
    // The room gives it a channel of the own user, as the cameras' next report reaches it.
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        const UserInfo* info = m_sdk->getUserManager()->getUserInfo(me);
        if (!info) return false;
        for (const VideoChannelInfo& channel : info->videoChannels)
            if (channel.valid && channel.id == id) return true;
        return false;
    }));
    ASSERT_EQ(video->broadcastVideo(me, static_cast<uint8_t>(id), true), 0);
    ASSERT_TRUE(m_events.WaitFor("video " + std::to_string(me) + " " + std::to_string(id) + " 2"))
        << ::testing::PrintToString(m_events.Lines());

    ASSERT_EQ(video->startCheckVideoView(me, static_cast<uint8_t>(id), static_cast<intptr_t>(m_window)), 0);
    ASSERT_EQ(video->setDisplayMode(me, static_cast<uint8_t>(id), 0), 0);  // the whole window, as ReadLabel reads
    // The window shows the network camera's own strip, frame after frame.
    int label = -1, first = -1, later = -1;
    vyntest::WindowCapture capture;
    const bool shown = vyntest::WaitUntil([&] { return ReadLabel(kCameraWidth, kCameraHeight, &label, &first, &capture); });
    vyntest::SaveScreenshot(capture, "sdk_own_network_camera.ppm");
    ASSERT_TRUE(shown);
    ASSERT_TRUE(vyntest::WaitUntil(
        [&] { return ReadLabel(kCameraWidth, kCameraHeight, &label, &later, &capture) && later != first; }));
    vyntest::SaveScreenshot(capture, "sdk_own_network_camera.ppm");

    // A guest with a display views this member's first published camera: the network camera.
    StartPeer(false, m_xvfb.display());
    if (HasFatalFailure()) return;
    const std::string from = "received so far from user " + std::to_string(me) + ": camera ";
    ASSERT_TRUE(m_peer->WaitForPrefix(from)) << m_peer->Text();
    const std::string text = m_peer->Text();
    const size_t at = text.find(from);
    int device = -1, firstFrame = -1, lastFrame = -1, pictures = 0, width = 0, height = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + at + from.size(), "%d (its strip), frames %d..%d (%d pictures of %dx%d", &device,
                          &firstFrame, &lastFrame, &pictures, &width, &height),
              6)
        << text;
    EXPECT_EQ(device, label);
    // At its size, or at half of it when the sender's rate went down on a loaded machine.
    EXPECT_TRUE((width == kCameraWidth && height == kCameraHeight) ||
                (width == kCameraWidth / 2 && height == kCameraHeight / 2))
        << width << "x" << height;
    EXPECT_GT(pictures, 0);

    EXPECT_EQ(video->stopCheckVideoView(me, static_cast<uint8_t>(id)), 0);
    EXPECT_EQ(video->removeRtspDevice(id), 0);
    EXPECT_EQ(m_sdk->getMeetingManager()->exitMeeting(), 0);
    EXPECT_TRUE(m_events.WaitFor("exit"));
}

} // namespace
