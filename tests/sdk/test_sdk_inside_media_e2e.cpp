// Views, pictures, local recording and network cameras through getSdkManager in a client logged
// into a room of the local servers, the other participant a command-line host process that
// publishes its camera and microphone. Windows live on a private Xvfb display; the client's
// internal objects are reached only for what the facade does not offer (the recorder's disk
// check, an audio-only recording, the share-sound flag).
#include "AVDeviceTestControl.h"
#include "CallLog.h"
#include "CameraFont.h"
#include "HostProcess.h"
#include "KorvaneTestControl.h"
#include "MultiAVMPTestControl.h"
#include "RecorderTestControl.h"
#include "RecordingReader.h"
#include "RtspResponder.h"
#include "SdkInterface.h"
#include "SdkTestHandlers.h"
#include "TestServers.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "WorkLog.h"
#include "ToneMeasure.h"
#include "VideoDeviceTestControl.h"
#include "XvpConnectionTestControl.h"

#include "MeetingInside/MeetingAvDeviceManager.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "MeetingInside/MeetingInsideMVP.h"
#include "MeetingInside/MeetingManagerImpl.h"
#include "MeetingInside/ScreenRecordManager.h"
#include "app/QzApplication.h"
#include "av/AppAVDevice.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Last: X11's macros (None, Bool, Status) would break the names of the headers above.
#include "XvfbServer.h"

using namespace XV_SDK;

namespace {

constexpr int kRoomId = 1001;
constexpr const char* kClientId = "host-client";
constexpr const char* kClientSecret = "host-client-secret";
// The size of the peer host's camera as its frames arrive, so that a frame's length is known to
// the byte.
constexpr int kStreamWidth = 640;
constexpr int kStreamHeight = 480;
// The pitch of the peer host's microphone: the first device of its synthetic sound card.
constexpr int kPeerToneHz = AVDeviceToneHz(0);
constexpr int kStreamBytes = kStreamWidth * kStreamHeight * 3 / 2;
// The width of a luma plane of the stream: at its size, or at half of it, where the sender shrinks
// its camera under a low rate (a loaded machine's receiver that falls behind lowers it); 0 for
// any other size.
int StreamLumaWidth(size_t lumaBytes)
{
    for (const int width : {kStreamWidth, kStreamWidth / 2})
        if (lumaBytes == static_cast<size_t>(width) * static_cast<size_t>(width * kStreamHeight / kStreamWidth)) return width;
    return 0;
}
constexpr int kWindowWidth = 480;
constexpr int kWindowHeight = 360;
constexpr int kFileToneHz = 1000;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

std::vector<int16_t> AudioSamples(const avtest::Recording& recording)
{
    std::vector<int16_t> out;
    for (const avtest::RecordedFrame& frame : recording.frames)
        if (frame.flag == avtest::kAudioFrame)
            for (size_t i = 0; i + 1 < frame.bytes.size(); i += 2)
                out.push_back(static_cast<int16_t>(frame.bytes[i] | (frame.bytes[i + 1] << 8)));
    return out;
}

// A mono 16-bit WAV of a tone.
void WriteToneWav(const std::string& path, int rate, int hz, int milliseconds)
{
    const uint32_t samples = static_cast<uint32_t>(rate) * static_cast<uint32_t>(milliseconds) / 1000;
    std::vector<uint8_t> out;
    auto word = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    word(36 + samples * 2, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    word(16, 4);
    word(1, 2);
    word(1, 2);
    word(static_cast<uint32_t>(rate), 4);
    word(static_cast<uint32_t>(rate) * 2, 4);
    word(2, 2);
    word(16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    word(samples * 2, 4);
    for (uint32_t i = 0; i < samples; ++i)
        word(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * i / rate))), 2);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

// UTF-8 of text without surrogate pairs.
std::string Utf8(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the client is told, one line each, and the observed frames of one stream.
class Events : public sdktest::LoginHandler,
               public sdktest::UserHandler,
               public sdktest::VideoHandler,
               public sdktest::AudioHandler {
public:
    void onLoginRoom(int result) override { m_log.Add("room " + std::to_string(result)); }
    void onEnterRoom(int code) override { m_log.Add("enter " + std::to_string(code)); }
    void onInitCompleted() override { m_log.Add("started"); }
    void onExitRoom() override { m_log.Add("exit"); }
    void onUserEnter(int userId) override { m_log.Add("user enter " + std::to_string(userId)); }
    void onAddRtspDevice(uint8_t code, int deviceId) override
    {
        m_log.Add("rtsp " + std::to_string(code) + " " + std::to_string(deviceId));
    }
    void onLocalDeviceRecordFailed(int deviceId) override { m_log.Add("record failed " + std::to_string(deviceId)); }
    void onVideoFrameData(int userId, int channel, const void* data, int length) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_frames;
        const size_t luma = length > 0 ? static_cast<size_t>(length) * 2 / 3 : 0;
        if (userId != m_watchedUser || channel != m_watchedChannel || !data || length % 3 != 0 ||
            StreamLumaWidth(luma) == 0) {
            m_stray.push_back(std::to_string(userId) + " " + std::to_string(channel) + " " + std::to_string(length));
            return;
        }
        m_last.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + luma);
    }
    void onLocalAudioData(const void* data, int length) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!data || length <= 0 || length % 2) {
            m_stray.push_back("audio " + std::to_string(length));
            return;
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (int i = 0; i + 1 < length; i += 2) m_localAudio.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }

    void Watch(int userId, int channel)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_watchedUser = userId;
        m_watchedChannel = channel;
    }
    int Frames()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_frames;
    }
    std::vector<uint8_t> LastLuma()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_last;
    }
    // Frames of other users, channels or lengths, and malformed audio blocks.
    std::vector<std::string> Stray()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_stray;
    }
    std::vector<int16_t> TakeLocalAudio()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<int16_t> out;
        out.swap(m_localAudio);
        return out;
    }
    size_t LocalAudioSamples()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_localAudio.size();
    }
    bool WaitFor(const std::string& line) { return m_log.WaitFor(line); }
    std::vector<std::string> Lines() { return m_log.Calls(); }
    void Clear() { m_log.Take(); }

private:
    vyntest::CallLog m_log;
    std::mutex m_lock;
    int m_watchedUser = -1;
    int m_watchedChannel = -1;
    int m_frames = 0;
    std::vector<uint8_t> m_last;
    std::vector<std::string> m_stray;
    std::vector<int16_t> m_localAudio;
};

class SdkInsideMediaE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_certs = new webtest::TestCerts();
        s_xvfb = new vyntest::XvfbServer("1024x480x24");
        setenv("VYN_WEBREQUEST_CA_BUNDLE", s_certs->Path("ca.pem").c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        unsetenv("VYN_WEBREQUEST_CA_BUNDLE");
        delete s_xvfb;
        s_xvfb = nullptr;
        delete s_certs;
        s_certs = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_certs->Ok());
        ASSERT_FALSE(s_xvfb->display().empty()) << "Xvfb could not be started";
        // Room user ids in login order: bob 100, carol 101, both hosts in a room where hosts
        // broadcast others' audio without asking. Members may publish their own camera and
        // microphone: the room keeps their channels only with these rights.
        m_servers = std::make_unique<vyntest::TestServers>(
            R"({"front": {"family": {"accounts": {"bob": "", "carol": ""}, "rooms": [{"RoomID": 1001, "Name": "Demo room"}], "RoomUserIDStart": 100}},)"
            R"( "meeting": {"room": {"users": {"101": {"Role": "chairman"}}, "info": {"EnableForceOperateUserAV": 1},)"
            R"( "roles": [{"code": "chairman", "tree": [)"
            + std::string(vyntest::kPublishRights) + R"(]}, {"code": "attendee", "tree": [)" + vyntest::kPublishRights + R"(]}]}}})");
        ASSERT_TRUE(m_servers->Started());
        ASSERT_TRUE(m_web.Start("meetingserver.py",
                                {"--cert", s_certs->Path("server.pem"), "--key", s_certs->Path("server.key"),
                                 "--client-id", kClientId, "--client-secret", kClientSecret, "--front",
                                 "127.0.0.1:" + std::to_string(m_servers->Port("front"))}));
        ASSERT_TRUE(m_servers->SetScript(
            "entrance", R"({"family": {"PlatformType": "private", "Version": "4.30.0.0", "ConfigCenterAddr": "https://127.0.0.1:)" +
                            std::to_string(m_web.Port()) + R"(/serveraddress"}})"));
        m_display = XOpenDisplay(s_xvfb->display().c_str());
        ASSERT_NE(m_display, nullptr);
        vyntest::MapSideBySide(m_display, m_windows, 2, kWindowWidth, kWindowHeight);

        // The machine has four cameras from the start: the stand-in is loaded before the SDK
        // loads it (the same library then), so that the SDK's first look at the cameras finds them.
        m_avdevice = dlopen((sdktest::BinDir() + "/libAVDevice.so").c_str(), RTLD_NOW);
        ASSERT_NE(m_avdevice, nullptr) << dlerror();
        m_cams = GetVideoDeviceTestControl();
        ASSERT_NE(m_cams, nullptr);
        m_cams->SetCameras({{0, 0, u"cam-0", u"Camera 0", 0},
                            {1, 0, u"cam-1", u"Camera 1", 0},
                            {2, 0, u"cam-2", u"Camera 2", 0},
                            {3, 0, u"cam-3", u"Camera 3", 0}},
                           false);
        m_work = Work("client");
        m_sdk->setEventHandler(nullptr);
        m_sdk->getLoginManager()->setEventHandler(static_cast<ILoginEventHandler*>(&m_events));
        m_sdk->getUserManager()->setEventHandler(static_cast<IUserEventHandler*>(&m_events));
        m_sdk->getVideoManager()->setEventHandler(static_cast<IVideoEventHandler*>(&m_events));
        m_sdk->getAudioManager()->setEventHandler(static_cast<IAudioEventHandler*>(&m_events));
        InitSdk();
    }

    // initSdk in the client's work folder, and the controls of the stand-ins it loaded.
    void InitSdk()
    {
        SdkInitParam param{};
        param.workDir.assign(Wide(m_work).c_str());
        param.autoOpenRemoteAudio = true;
        ASSERT_EQ(m_sdk->initSdk(&param), ERR_SUCCESS);
        m_initialised = true;
        m_avmp = GetMultiAVMPTestControl();
        m_avd = GetAVDeviceTestControl();
        m_screens = GetScreenRecorderTestControl();
        m_recorders = GetRecorderTestControl();
        m_korvane = GetKorvaneTestControl();
        ASSERT_TRUE(m_avmp && m_avd && m_cams && m_screens && m_recorders && m_korvane) << "a stand-in is not loaded";
    }
    // Out of the meeting and the SDK released: its stand-ins' controls are gone with it.
    void ReleaseSdk()
    {
        m_sdk->getMeetingManager()->exitMeeting();
        m_sdk->getLoginManager()->logout();
        m_sdk->releaseSdk();
        m_initialised = false;
        m_avmp = nullptr;
        m_avd = nullptr;
        m_screens = nullptr;
        m_recorders = nullptr;
        m_korvane = nullptr;
    }

    // bob in the started room.
    void EnterRoom()
    {
        ILoginManager* login = m_sdk->getLoginManager();
        ASSERT_EQ(login->setClientInfo(Wide(kClientId).c_str(), Wide(kClientSecret).c_str()), ERR_SUCCESS);
        ASSERT_EQ(login->setServerAddr(u"127.0.0.1", m_servers->Port("entrance")), ERR_SUCCESS);
        ASSERT_EQ(login->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        ASSERT_TRUE(m_events.WaitFor("room 0")) << ::testing::PrintToString(m_events.Lines());
        ASSERT_TRUE(m_events.WaitFor("started"));
        m_me = m_sdk->getUserManager()->getMyUserId();
        ASSERT_GT(m_me, 0);
    }
    void TearDown() override
    {
        if (m_peer) {
            m_peer->Leave();
            m_peer.reset();
        }
        if (m_initialised) {
            if (m_screens) m_screens->Reset();
            if (m_recorders) m_recorders->Reset();
            if (m_avd) m_avd->Reset();
            if (m_avmp) m_avmp->Reset();
            ReleaseSdk();
        }
        if (m_cams) m_cams->Reset();
        if (m_avdevice) dlclose(m_avdevice);
        m_sdk->getLoginManager()->setEventHandler(nullptr);
        m_sdk->getUserManager()->setEventHandler(nullptr);
        m_sdk->getVideoManager()->setEventHandler(nullptr);
        m_sdk->getAudioManager()->setEventHandler(nullptr);
        if (m_display) {
            for (Window window : m_windows) XDestroyWindow(m_display, window);
            XCloseDisplay(m_display);
        }
        m_web.Stop();
        m_servers.reset();
        vyntest::EndWorkFolders(m_works, HasFailure());
    }

    std::string Work(const std::string& name)
    {
        const std::string folder = sdktest::BinDir() + "/sdk_inside_media_" + name + "_" + std::to_string(getpid());
        std::filesystem::remove_all(folder);
        m_works.push_back(folder);
        return folder;
    }

    // carol as a command-line host that publishes her camera and microphone (and, with
    // `openOurAudio`, broadcasts the client's); once the client sees her camera and microphone
    // published, her user id and the camera's channel.
    void StartPeer(int* userId, uint8_t* channel, bool openOurAudio = false)
    {
        std::vector<std::string> args{"--server",    "127.0.0.1:" + std::to_string(m_servers->Port("entrance")),
                                      "--room",      std::to_string(kRoomId),
                                      "--name",      "carol",
                                      "--client-id", kClientId,
                                      "--work",      Work("peer"),
                                      "--camera",    "--mic",
                                      // Until the test lets her go: a sanitized run can take minutes.
                                      "--stay-ms",   std::to_string(vyntest::kWaitSeconds * 40 * 1000)};
        if (openOurAudio) args.push_back("--open-others-audio");
        m_peer = std::make_unique<sdktest::HostProcess>(
            args, std::map<std::string, std::string>{{"VYN_WEBREQUEST_CA_BUNDLE", s_certs->Path("ca.pem")},
                                                     {"VYN_CLIENT_SECRET", kClientSecret},
                                                     {"DISPLAY", ""}});
        ASSERT_TRUE(m_peer->WaitForLine("call broadcastAudio 0")) << m_peer->Text();
        *userId = m_peer->NumberAfter("me");
        ASSERT_GT(*userId, 0) << m_peer->Text();
        ASSERT_TRUE(m_events.WaitFor("user enter " + std::to_string(*userId)));
        IUserManager* users = m_sdk->getUserManager();
        ASSERT_TRUE(vyntest::WaitUntil([&] {
            const UserInfo* info = users->getUserInfo(*userId);
            if (!info || !info->videoChannels[0].valid || info->videoChannels[0].state == 0 || info->audioState == 0)
                return false;
            *channel = info->videoChannels[0].id;
            return true;
        })) << PeerState(*userId) << "\n" << m_peer->Text();
    }

    std::string PeerState(int userId)
    {
        const UserInfo* info = m_sdk->getUserManager()->getUserInfo(userId);
        if (!info) return "unknown user";
        return "video " + std::to_string(info->videoChannels[0].valid) + " id " + std::to_string(info->videoChannels[0].id) +
               " state " + std::to_string(info->videoChannels[0].state) + ", audio " + std::to_string(info->audioState);
    }

    // Waits until the client has played a fifth of a second of the user's main audio channel.
    bool ReceivesAudioOf(int userId)
    {
        return vyntest::WaitUntil([&] { return m_avmp->StreamCount(static_cast<uint32_t>(userId), 1, 0) > 20; });
    }

    std::shared_ptr<MeetingManagerImpl> Manager()
    {
        return MeetingInsideFrame::Instance()->GetObjects().mvp->GetManager();
    }

    // Free space as statvfs reports it, to the byte.
    void FreeSpace(uint64_t bytes)
    {
        ScreenRecordSystem system = ScreenRecordSystem::Default();
        system.statFs = [bytes](const char*, struct statvfs* out) {
            *out = {};
            out->f_frsize = 1;
            out->f_bsize = 1;
            out->f_bavail = bytes;
            return 0;
        };
        Manager()->GetScreenRecorder().SetSystem(system);
    }

    // The strip of the window's picture, where a stream frame is drawn scaled to the window.
    bool WindowLabel(Window window, int* channel, int* frame)
    {
        vyntest::WindowCapture capture = vyntest::GrabWindow(m_display, window, kWindowWidth, kWindowHeight);
        if (capture.luma.empty()) return false;
        m_lastCapture = capture;
        // The picture is scaled into the window, its aspect kept: its strip is the first row with
        // a bright block, spanning the window's width. One row of it, a little inside, stands
        // for the strip's rows.
        int top = 0;
        auto bright = [&](int row) {
            const uint8_t* line = capture.luma.data() + static_cast<size_t>(row) * kWindowWidth;
            return std::any_of(line, line + kWindowWidth, [](uint8_t v) { return v > 128; });
        };
        while (top < kWindowHeight && !bright(top)) ++top;
        if (top + 1 >= kWindowHeight) return false;
        std::vector<uint8_t> strip(static_cast<size_t>(kWindowWidth) * kCameraStripRows);
        for (int row = 0; row < kCameraStripRows; ++row)
            std::copy_n(capture.luma.data() + static_cast<size_t>(top + 1) * kWindowWidth, kWindowWidth,
                        strip.data() + static_cast<size_t>(row) * kWindowWidth);
        return DecodeCameraStrip(strip.data(), kWindowWidth, kWindowWidth, channel, frame, nullptr) && *frame > 0;
    }
    // Waits until the window shows frames of `channel` that move on.
    bool WindowShowsStream(Window window, int channel)
    {
        int shown = -1, first = -1, later = -1;
        if (!vyntest::WaitUntil([&] { return WindowLabel(window, &shown, &first) && shown == channel; })) return false;
        return vyntest::WaitUntil([&] { return WindowLabel(window, &shown, &later) && shown == channel && later != first; });
    }
    int Count(const std::vector<std::string>& calls, const std::string& prefix)
    {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
            return call.compare(0, prefix.size(), prefix) == 0;
        }));
    }

    static webtest::TestCerts* s_certs;
    static vyntest::XvfbServer* s_xvfb;
    std::unique_ptr<vyntest::TestServers> m_servers;
    webtest::PyServer m_web;
    std::vector<std::string> m_works;
    std::string m_work;
    Display* m_display = nullptr;
    Window m_windows[2] = {0, 0};
    vyntest::WindowCapture m_lastCapture;
    ISdkManager* m_sdk = getSdkManager();
    Events m_events;
    bool m_initialised = false;
    int m_me = 0;
    std::unique_ptr<sdktest::HostProcess> m_peer;
    IMultiAVMPTestControl* m_avmp = nullptr;
    IAVDeviceTestControl* m_avd = nullptr;
    IVideoDeviceTestControl* m_cams = nullptr;
    IScreenRecorderTestControl* m_screens = nullptr;
    IRecorderTestControl* m_recorders = nullptr;
    IKorvaneTestControl* m_korvane = nullptr;
    void* m_avdevice = nullptr;
};

webtest::TestCerts* SdkInsideMediaE2E::s_certs = nullptr;
vyntest::XvfbServer* SdkInsideMediaE2E::s_xvfb = nullptr;

// The media transport's login decides the entry: refused, the room login's success is followed
// by onEnterRoom(27) and the meeting never starts; ready, the meeting starts.
TEST_F(SdkInsideMediaE2E, RefusedMediaTransportLoginEndsTheEntryWith27)
{
    struct Row {
        int refused;  // the transport operation refused, 0 for none
        const char* outcome;
        const char* never;
    } rows[] = {
        {avcore::kXvpLoginMediaTransport, "enter 27", "started"},
        {avcore::kXvpStartMediaTransport, "enter 27", "started"},
        {0, "started", "enter 27"},
    };
    bool first = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.outcome + std::string(" refused ") + std::to_string(row.refused));
        if (!first) {
            // A fresh SDK for each login, as a new test would have.
            ReleaseSdk();
            InitSdk();
            if (HasFatalFailure()) return;
            m_events.Clear();
        }
        first = false;
        avcore::IXvpModuleTestControl* transport = avcore::GetXvpModuleTestControl();
        ASSERT_NE(transport, nullptr) << "libXvpTransport.so is not loaded";
        transport->Reset();
        if (row.refused) transport->RefuseMediaTransport(row.refused, true);
        ILoginManager* login = m_sdk->getLoginManager();
        ASSERT_EQ(login->setClientInfo(Wide(kClientId).c_str(), Wide(kClientSecret).c_str()), ERR_SUCCESS);
        ASSERT_EQ(login->setServerAddr(u"127.0.0.1", m_servers->Port("entrance")), ERR_SUCCESS);
        ASSERT_EQ(login->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        ASSERT_TRUE(m_events.WaitFor("room 0")) << ::testing::PrintToString(m_events.Lines());
        EXPECT_TRUE(m_events.WaitFor(row.outcome)) << ::testing::PrintToString(m_events.Lines());
        const std::vector<std::string> lines = m_events.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), row.never), 0) << ::testing::PrintToString(lines);
        transport->Reset();
    }
}

// The own camera previewed twice and the other client's camera viewed twice: one view each, the
// window showing the other's stream; the frame observer, a short frame, and the observer and
// the view taken away while frames flow; a picture saved without folder and name.
TEST_F(SdkInsideMediaE2E, PreviewsAndViewsOfTheOtherClient)
{
    IVideoManager* video = m_sdk->getVideoManager();
    EnterRoom();
    if (HasFatalFailure()) return;
    int peer = 0;
    uint8_t channel = 0;
    StartPeer(&peer, &channel);
    if (HasFatalFailure()) return;
    m_events.Watch(peer, channel);

    // The own camera: a second preview of the same channel is the first one.
    m_cams->TakeCallLog();
    const intptr_t previewWindow = static_cast<intptr_t>(m_windows[0]);
    ASSERT_EQ(video->startLocalVideoPreview(0, previewWindow), ERR_SUCCESS);
    EXPECT_EQ(video->startLocalVideoPreview(0, previewWindow), ERR_SUCCESS);
    std::vector<std::string> calls = m_cams->TakeCallLog();
    ASSERT_EQ(Count(calls, "CreateView "), 1) << ::testing::PrintToString(calls);
    const auto created = std::find_if(calls.begin(), calls.end(), [](const std::string& call) { return call.compare(0, 11, "CreateView ") == 0; });
    const int previewView = std::atoi(created->c_str() + 11);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return m_cams->ViewFrames(previewView) >= 3; }));

    // The other's camera, viewed twice: one reception, one view.
    m_avmp->TakeCallLog();
    const intptr_t viewWindow = static_cast<intptr_t>(m_windows[1]);
    ASSERT_EQ(video->startCheckVideoView(peer, channel, viewWindow), ERR_SUCCESS);
    EXPECT_EQ(video->startCheckVideoView(peer, channel, viewWindow), ERR_SUCCESS);
    calls = m_avmp->TakeCallLog();
    EXPECT_EQ(Count(calls, "StartRecvMedia2 " + std::to_string(peer) + " 2 "), 1) << ::testing::PrintToString(calls);
    ASSERT_TRUE(WindowShowsStream(m_windows[1], channel));
    vyntest::SaveScreenshot(m_lastCapture, "sdk_inside_media_remote_view.ppm");

    // The observer hears the other's frames without their 8-byte header: her own camera's strip,
    // its frame numbers moving on.
    ASSERT_EQ(video->setVideoFrameDataObserver(peer, channel, true), ERR_SUCCESS);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_events.Frames() >= 3; }));
    std::vector<uint8_t> luma = m_events.LastLuma();
    const int width = StreamLumaWidth(luma.size());
    ASSERT_NE(width, 0) << luma.size() << " " << ::testing::PrintToString(m_events.Stray());
    int strip = -1, firstNumber = -1;
    ASSERT_TRUE(DecodeCameraStrip(luma.data(), width, width, &strip, &firstNumber, nullptr, kStreamWidth));
    EXPECT_EQ(strip, channel);
    EXPECT_TRUE(vyntest::WaitUntil([&] {
        const std::vector<uint8_t> later = m_events.LastLuma();
        const int laterWidth = StreamLumaWidth(later.size());
        int id = -1, number = -1;
        return laterWidth != 0 &&
               DecodeCameraStrip(later.data(), laterWidth, laterWidth, &id, &number, nullptr, kStreamWidth) && id == strip &&
               number > firstNumber;
    }));

    // Frames shorter than the header raise nothing.
    for (int length : {7, 1, 0}) {
        SCOPED_TRACE(length);
        EXPECT_TRUE(m_avmp->SendShortFrame(static_cast<uint32_t>(peer), channel, length));
    }
    const int before = m_events.Frames();
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_events.Frames() >= before + 2; }));
    EXPECT_TRUE(m_events.Stray().empty()) << ::testing::PrintToString(m_events.Stray());

    // The observer, then the view, taken away and given back while frames flow: once the call
    // returns no sink is left and nothing more is raised.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(video->setVideoFrameDataObserver(peer, channel, false), ERR_SUCCESS);
        EXPECT_FALSE(m_avmp->SendShortFrame(static_cast<uint32_t>(peer), channel, 7));
        const int frozen = m_events.Frames();
        EXPECT_TRUE(WindowShowsStream(m_windows[1], channel));
        EXPECT_EQ(m_events.Frames(), frozen);
        EXPECT_EQ(video->setVideoFrameDataObserver(peer, channel, true), ERR_SUCCESS);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return m_events.Frames() > frozen; }));
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(video->stopCheckVideoView(peer, channel), ERR_SUCCESS);
        EXPECT_EQ(m_avmp->StreamCount(static_cast<uint32_t>(peer), 2, channel), -1);
        EXPECT_EQ(video->setVideoFrameDataObserver(peer, channel, true), 5);  // no view
        ASSERT_EQ(video->startCheckVideoView(peer, channel, viewWindow), ERR_SUCCESS);
        EXPECT_TRUE(WindowShowsStream(m_windows[1], channel));
    }
    EXPECT_TRUE(m_events.Stray().empty()) << ::testing::PrintToString(m_events.Stray());
    EXPECT_EQ(m_cams->RendererErrors(), 0);

    // A picture that could not be written is no success: a folder that takes no file (even for
    // root), and a user without a view.
    struct PictureRow {
        const char* name;
        int user;
        const char16_t* folder;
        int result;
    };
    const PictureRow pictureRows[] = {
        {"a folder that takes no file", peer, u"/proc", ERR_FAIL},
        {"no view of the user", m_me, nullptr, ERR_FAIL},
    };
    for (const PictureRow& row : pictureRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(video->saveRawPicture(row.user, channel, row.folder, u"refused.bmp"), row.result);
    }
    EXPECT_FALSE(std::filesystem::exists("/proc/refused.bmp"));
    EXPECT_FALSE(std::filesystem::exists(m_work + "/Video Picture/refused.bmp"));

    // A picture without folder and name: "<user>_<room>_<time>.bmp" in "Video Picture" of the
    // data folder, a BMP of the stream's size.
    ASSERT_EQ(video->saveRawPicture(peer, channel, nullptr, nullptr), ERR_SUCCESS);
    std::string picture;
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(m_work, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (error) break;
            if (it->path().parent_path().filename() == "Video Picture" && it->path().extension() == ".bmp" &&
                std::filesystem::file_size(it->path(), error) > 54) {
                picture = it->path().string();
                return true;
            }
        }
        return false;
    })) << "no picture under " << m_work;
    const std::string name = std::filesystem::path(picture).filename().string();
    const std::string prefix = "carol_Demo room_";
    ASSERT_EQ(name.size(), prefix.size() + 14 + 4) << name;
    EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789", prefix.size()), prefix.size() + 14) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".bmp");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        bytes = ReadFile(picture);
        return bytes.size() > 54 && avtest::ReadLe(bytes, 2, 4) == bytes.size();
    }));
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    // The stream's size as it came: whole, or halved by its sender.
    const int32_t pictureWidth = static_cast<int32_t>(avtest::ReadLe(bytes, 18, 4));
    EXPECT_TRUE(pictureWidth == kStreamWidth || pictureWidth == kStreamWidth / 2) << pictureWidth;
    EXPECT_EQ(std::abs(static_cast<int32_t>(avtest::ReadLe(bytes, 22, 4))), pictureWidth * kStreamHeight / kStreamWidth);

    EXPECT_EQ(video->setVideoFrameDataObserver(peer, channel, false), ERR_SUCCESS);
    EXPECT_EQ(video->stopCheckVideoView(peer, channel), ERR_SUCCESS);
    EXPECT_EQ(video->stopLocalVideoPreview(0), ERR_SUCCESS);
}

// Local recording of the meeting: the disk check to the byte, an audio-only name, a recording
// without audio, and the meeting's audio mixed into the file by source: the played mix (the
// other client's voice) paces and is always in it, the own microphone only while the own audio
// is open, a played file's sound added only with the share-sound flag; each stopped while audio
// flows. Then the host's local audio, which is the own capture alone.
TEST_F(SdkInsideMediaE2E, RecordingTheMeeting)
{
    IMeetingManager* meeting = m_sdk->getMeetingManager();
    // The client speaks into the card's fourth microphone, the peer host into its first: their
    // pitches tell them apart, and where the mix of both clips no product of theirs (sums,
    // differences, harmonics) falls on the file's tone.
    m_avd->SetCapNames({u"Mic A", u"Mic B", u"Mic C", u"Mic D"}, false);
    EnterRoom();
    if (HasFatalFailure()) return;
    // The card's fourth microphone, chosen on the local device itself: the names were set without
    // a device change, so the SDK's own list (which the facade checks an index against) still has one.
    {
        meetingcore::ILocalAVDevice* localDevice = MeetingAvDeviceManager::Instance()->GetLocalAVDevice();
        ASSERT_NE(localDevice, nullptr);
        localDevice->SelectCapDevice(3, true);
    }
    ScreenRecordManager& recorder = Manager()->GetScreenRecorder();
    const std::string folder = Work("records");
    const std::u16string wideFolder = Wide(folder);
    // The folder must exist: the recorder makes none.
    ASSERT_TRUE(std::filesystem::create_directories(folder));

    struct SpaceRow {
        uint64_t free;
        int result;
    };
    const SpaceRow spaces[] = {{524288000, ERR_RECORD_NO_ENOUGH_STORAGE}, {524288001, ERR_SUCCESS}};
    for (const SpaceRow& row : spaces) {
        SCOPED_TRACE(row.free);
        FreeSpace(row.free);
        EXPECT_EQ(meeting->startLocalRecord(wideFolder.c_str(), u"space.mp4"), row.result);
        EXPECT_EQ(m_screens->LiveScreenRecorders(), row.result == ERR_SUCCESS ? 1 : 0);
        EXPECT_EQ(meeting->stopLocalRecord(), ERR_SUCCESS);
    }
    FreeSpace(uint64_t{1} << 40);

    // Audio only (format 4), no name: "<room>_<user>_<time>.wma"; without a readable capture
    // format there is nothing to record.
    LocalRecordParam param = meeting->getLocalRecordParam();
    param.words[0] = ScreenRecordManager::kFormatWma;
    ASSERT_EQ(meeting->setLocalRecordParam(&param), ERR_SUCCESS);
    ASSERT_EQ(recorder.StartRecord(u""), ScreenRecordManager::kStarted);
    const std::u16string wma = recorder.GetFilePath();
    recorder.StopRecord();
    const std::string wmaName = std::filesystem::path(Narrow(wma.c_str())).filename().string();
    EXPECT_EQ(std::filesystem::path(Narrow(wma.c_str())).parent_path().string(), folder);
    const std::string prefix = "Demo room_bob_";
    ASSERT_EQ(wmaName.size(), prefix.size() + 14 + 4) << wmaName;
    EXPECT_EQ(wmaName.compare(0, prefix.size(), prefix), 0) << wmaName;
    EXPECT_EQ(wmaName.substr(wmaName.size() - 4), ".wma");
    avtest::Recording audioOnly = avtest::ReadRecording(Narrow(wma.c_str()));
    EXPECT_TRUE(audioOnly.valid);
    EXPECT_EQ(audioOnly.audio, 1u);
    EXPECT_EQ(audioOnly.width, 0);
    m_avd->Fail(IAVDeviceTestControl::kGetCaptureFormat, true);
    EXPECT_EQ(recorder.StartRecord(u""), ScreenRecordManager::kNothingToRecord);
    EXPECT_EQ(recorder.GetState(), ScreenRecordManager::kStopped);
    EXPECT_EQ(m_screens->LiveScreenRecorders(), 0);
    m_avd->Fail(IAVDeviceTestControl::kGetCaptureFormat, false);

    // The sound card's format and a file of its own tone for the played-file source.
    meetingcore::AppAVDevice* device = meetingcore::QzApplication::Instance()->GetAppComponentImpl()->GetLocalAVDevice();
    ASSERT_NE(device, nullptr);
    IAudioDevice* card = device->GetAudioDevice();
    ASSERT_NE(card, nullptr);
    WAVEFORMATEX format{};
    ASSERT_GE(card->GetCaptureFormat(&format), 0);
    const int rate = static_cast<int>(format.nSamplesPerSec);
    ASSERT_EQ(format.nChannels, 1);
    const std::string wav = Work("tone") + ".wav";
    WriteToneWav(wav, rate, kFileToneHz, 60000);

    // The other client's voice is heard once this host broadcasts it; the own microphone is
    // open (state 2) once the other host broadcasts it.
    enum Peer { kAlone, kHeard, kOpensOurAudio };
    struct Row {
        const char* what;
        Peer peer;
        bool playFile;
        bool shareSound;
        bool silent;            // nothing to hear: the written audio is all zero
        bool own, other;        // whose tone is in the written audio
        int fileTimes;          // the played file's tone: 0, once (in the played mix) or twice
    } rows[] = {
        {"alone, own audio closed: silence, still paced", kAlone, false, false, true, false, false, 0},
        {"the other talks", kHeard, false, false, false, false, true, 0},
        {"a file plays without the share-sound flag: only in the played mix", kHeard, true, false, false, false, true, 1},
        {"the share-sound flag: the file's sound is added", kHeard, true, true, false, false, true, 2},
        {"own audio open", kOpensOurAudio, false, false, false, true, true, 0},
    };
    const int ownHz = AVDeviceToneHz(3);
    int peer = 0;
    param.words[0] = ScreenRecordManager::kFormatMp4;
    ASSERT_EQ(meeting->setLocalRecordParam(&param), ERR_SUCCESS);
    int number = 0;
    double fileOnce = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.peer == kHeard && !m_peer) {
            uint8_t channel = 0;
            StartPeer(&peer, &channel);
            if (HasFatalFailure()) return;
            // Her voice must be told from the client's own microphone by its pitch.
            ASSERT_NE(kPeerToneHz, ownHz) << "the peer's microphone sounds like the client's own";
            ASSERT_NE(kPeerToneHz, kFileToneHz);
            ASSERT_EQ(m_sdk->getAudioManager()->broadcastAudio(peer, true), ERR_SUCCESS);
            ASSERT_TRUE(ReceivesAudioOf(peer)) << PeerState(peer);
        }
        if (row.peer == kOpensOurAudio) {
            // carol again, now broadcasting the client's microphone as she enters.
            ASSERT_TRUE(m_peer->Leave()) << m_peer->Text();
            m_peer.reset();
            uint8_t channel = 0;
            StartPeer(&peer, &channel, true);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(m_peer->WaitForLine("call broadcastAudio " + std::to_string(m_me) + " 0")) << m_peer->Text();
            ASSERT_TRUE(vyntest::WaitUntil([&] {
                const UserInfo* info = m_sdk->getUserManager()->getUserInfo(m_me);
                return info && info->audioState == 2;
            }));
            ASSERT_EQ(m_sdk->getAudioManager()->broadcastAudio(peer, true), ERR_SUCCESS);
            ASSERT_TRUE(ReceivesAudioOf(peer)) << PeerState(peer);
        }
        recorder.SetShareSound(row.shareSound);
        m_avmp->TakeCallLog();
        m_avd->TakeCallLog();
        if (row.playFile) {
            ASSERT_GE(card->PlayFile(wav.c_str(), static_cast<int32_t>(wav.size())), 0);
        }
        const std::string name = "meeting" + std::to_string(++number) + ".mp4";
        m_screens->Reset();
        ASSERT_EQ(meeting->startLocalRecord(wideFolder.c_str(), Wide(name).c_str()), ERR_SUCCESS);
        EXPECT_EQ(m_avd->SinkCount(AUDIO_SINK_PLAY_MIX), 1);
        // A second of audio and a few screen frames, with a second of the other's voice played
        // meanwhile (a reception started again counts from zero); then stopped while both flow.
        const uint64_t second = static_cast<uint64_t>(rate) * 2;
        const int64_t voiceBefore = m_peer ? m_avmp->StreamCount(static_cast<uint32_t>(peer), 1, 0) : 0;
        auto voicePlayed = [&] {
            if (!m_peer) return true;
            const int64_t blocks = m_avmp->StreamCount(static_cast<uint32_t>(peer), 1, 0);
            return blocks >= (blocks < voiceBefore ? 0 : voiceBefore) + 100;
        };
        ASSERT_TRUE(vyntest::WaitUntil(
            [&] { return m_screens->ScreenFrames() >= 3 && m_screens->AudioBytes() >= second && voicePlayed(); }));
        EXPECT_EQ(meeting->stopLocalRecord(), ERR_SUCCESS);
        EXPECT_EQ(m_avd->SinkCount(AUDIO_SINK_PLAY_MIX), 0);
        EXPECT_EQ(m_screens->LiveScreenRecorders(), 0);
        card->StopPlayFile();
        recorder.SetShareSound(false);

        avtest::Recording recording = avtest::ReadRecording(folder + "/" + name);
        ASSERT_TRUE(recording.valid);
        EXPECT_EQ(recording.frameCount, avtest::Pictures(recording).size());
        EXPECT_EQ(recording.audio, 1u);
        EXPECT_EQ(recording.audioCodec, "aac");
        const std::vector<int16_t> samples = AudioSamples(recording);
        EXPECT_GE(samples.size(), static_cast<size_t>(rate));
        EXPECT_GE(avtest::Pictures(recording).size(), 3u);
        const bool silent = std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; });
        EXPECT_EQ(silent, row.silent);
        if (silent) continue;
        const double own = vyntest::ToneShare(samples, rate, ownHz);
        const double other = vyntest::ToneShare(samples, rate, kPeerToneHz);
        const double file = vyntest::ToneAmplitude(samples, rate, kFileToneHz);
        SCOPED_TRACE("own " + std::to_string(own) + " other " + std::to_string(other) + " file " + std::to_string(file));
        EXPECT_EQ(own > 0.01, row.own);
        // The voice can come chopped when the machine is loaded: heard is well above nothing
        // and far above the own tone when that is closed.
        const bool heard = other > 0.001 && (row.own || other > 100 * own);
        EXPECT_EQ(heard, row.other) << "peer " << peer << "\n" << ::testing::PrintToString(m_avmp->TakeCallLog()) << "\n"
                                    << ::testing::PrintToString(m_avd->TakeCallLog());
        switch (row.fileTimes) {
        case 0: EXPECT_LT(file, 100); break;
        case 1:
            fileOnce = file;
            EXPECT_GT(file, 1000);
            break;
        default:
            // Twice the tone, told from once and from three times by the midpoints: how much of a
            // recording the file covers varies by a tenth or two on a loaded machine.
            EXPECT_GT(file, 1.5 * fileOnce);
            EXPECT_LT(file, 2.5 * fileOnce);
            break;
        }
    }

    // The host's local audio is the own capture alone: the other's voice and the played mix,
    // flowing all the while, raise nothing.
    m_events.TakeLocalAudio();
    ASSERT_EQ(m_sdk->getAudioManager()->setLocalAudioDataObserver(true), ERR_SUCCESS);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return m_events.LocalAudioSamples() >= static_cast<size_t>(rate); }));
    EXPECT_EQ(m_sdk->getAudioManager()->setLocalAudioDataObserver(false), ERR_SUCCESS);
    const std::vector<int16_t> local = m_events.TakeLocalAudio();
    EXPECT_GT(vyntest::ToneShare(local, rate, ownHz), 0.5);
    EXPECT_LT(vyntest::ToneShare(local, rate, kPeerToneHz), 0.01);
    EXPECT_TRUE(m_events.Stray().empty()) << ::testing::PrintToString(m_events.Stray());
}

// Network cameras through the facade of the client in the room: names cut by real UTF-8 lengths
// as the device is given them, an address over 255 bytes, the reports of cameras that do not
// connect, no userinfo in the log, device 3's recorder refusing its file. A camera that connects is
// in the video facade's own test.
TEST_F(SdkInsideMediaE2E, NetworkCamerasAndDeviceRecording)
{
    IVideoManager* video = m_sdk->getVideoManager();
    EnterRoom();
    if (HasFatalFailure()) return;
    vyntest::RtspResponder camera(R"({"/gone": "404", "/locked": "401", "/auth": "auth:admin:s3cret"})");
    ASSERT_NE(camera.Port(), 0);
    // The report of the camera, once it came; "refused" when the address was refused at once.
    auto added = [&](const char16_t* name, const std::string& url, int* id) {
        *id = video->addRtspDevice(name, Wide(url).c_str(), 2);
        if (*id < 0) return std::string("refused");
        std::string found;
        vyntest::WaitUntil([&] {
            for (const std::string& line : m_events.Lines())
                if (line.compare(0, 5, "rtsp ") == 0 && line.substr(line.rfind(' ') + 1) == std::to_string(*id)) {
                    found = line;
                    return true;
                }
            return false;
        });
        return found;
    };
    m_korvane->SetCapture(true);
    auto log = [&] {
        std::string text;
        for (const KorvaneLogLine& line : m_korvane->TakeCapturedLines()) text += line.text;
        return text;
    };

    struct NameRow {
        const char* what;
        std::u16string name;
        size_t units;  // UTF-16 units kept
    } names[] = {
        {"300 ASCII", std::u16string(300, u'a'), 253},
        {"100 Chinese", std::u16string(100, u'\u4E2D'), 84},
        {"253 x U+0080", std::u16string(253, u'\u0080'), 126},
    };
    for (const NameRow& row : names) {
        SCOPED_TRACE(row.what);
        log();
        int id = -1;
        const std::string report = added(row.name.c_str(), camera.Url("/gone"), &id);
        EXPECT_EQ(report, "rtsp 68 " + std::to_string(id));
        const std::string text = log();
        const std::string kept = Utf8(row.name.substr(0, row.units));
        EXPECT_NE(text.find("AddRtspDevice: name=" + kept + ", rtspAddr="), std::string::npos) << text;
        EXPECT_EQ(text.find(Utf8(row.name.substr(0, row.units + 1)) + ", rtspAddr="), std::string::npos);
        EXPECT_EQ(video->removeRtspDevice(id), ERR_SUCCESS);
    }

    // An address of 255 bytes is taken; one byte more is refused at once and reported.
    const std::string base = camera.Url("/gone");
    const std::string exact = base + std::string(255 - base.size(), 'x');
    m_events.Clear();
    int id = -1;
    EXPECT_EQ(added(u"far", exact + "x", &id), "refused");
    EXPECT_TRUE(m_events.WaitFor("rtsp 68 -1"));
    const std::string far = added(u"far", exact, &id);
    EXPECT_EQ(far, "rtsp 68 " + std::to_string(id));
    video->removeRtspDevice(id);

    // The responder's answers as the host hears them; credentials never reach the log.
    struct ReportRow {
        const char* what;
        std::string url;
        int code;
    } reports[] = {
        {"authentication required", camera.Url("/locked"), 69},
        {"wrong credentials", camera.Url("/auth", "admin:wrong-s3cret"), 69},
        {"not found, with credentials", camera.Url("/gone", "admin:s3cret"), 68},
    };
    log();
    for (const ReportRow& row : reports) {
        SCOPED_TRACE(row.what);
        const std::string report = added(u"lobby", row.url, &id);
        EXPECT_EQ(report, "rtsp " + std::to_string(row.code) + " " + std::to_string(id));
        EXPECT_EQ(video->removeRtspDevice(id), ERR_SUCCESS);
    }
    const std::string text = log();
    m_korvane->SetCapture(false);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("admin:"), std::string::npos);
    EXPECT_NE(text.find("rtsp://******@127.0.0.1"), std::string::npos);

    // Device 3's recorder refuses its file: the host hears of device 3, whose recording stops.
    const std::string path = Work("device_record") + "/cam3.mp4";
    std::filesystem::create_directories(Work("device_record"));  // a recording makes no folders
    m_recorders->FailStart(true);
    m_events.Clear();
    ASSERT_EQ(video->startLocalDeviceRecord(Wide(path).c_str(), 3, 0, 5), ERR_SUCCESS);
    EXPECT_TRUE(m_events.WaitFor("record failed 3")) << ::testing::PrintToString(m_events.Lines());
    EXPECT_TRUE(vyntest::WaitUntil([&] { return !video->isLocalDeviceRecording(3); }));
    m_recorders->FailStart(false);
    // The same device records once its recorder takes the file.
    ASSERT_EQ(video->startLocalDeviceRecord(Wide(path).c_str(), 3, 0, 5), ERR_SUCCESS);
    EXPECT_TRUE(video->isLocalDeviceRecording(3));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_recorders->FramesWritten() >= 2; }));
    EXPECT_EQ(video->stopLocalDeviceRecord(3), ERR_SUCCESS);
    EXPECT_FALSE(video->isLocalDeviceRecording(3));
    const std::vector<std::string> lines = m_events.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "record failed 3"), 1);
}

} // namespace
