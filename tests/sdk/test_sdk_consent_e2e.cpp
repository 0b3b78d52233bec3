// What of a participant leaves the machine, through getSdkManager in a host linked to
// libVynSdk.so against the local servers, with a vyn_host as the other participant (it views
// each member's camera in a window of a private Xvfb display and reports what it read back):
// a camera and a microphone reach nobody before they are published and after they are closed,
// the media server's counters show nothing was sent for them, and publishing again brings the
// camera back; a network camera published through the SDK reaches the other host.
#include <gtest/gtest.h>

#include "CallLog.h"
#include "HostProcess.h"
#include "RtspCamera.h"
#include "SdkErrorCode.h"
#include "SdkInterface.h"
#include "SdkTestHandlers.h"
#include "TestPointHold.h"
#include "TestServers.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "WorkLog.h"
#include "VideoDeviceTestControl.h"
#include "XvpConnectionTestControl.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: X11's macros (None, Bool, Status) would break the names of the headers above.
#include "XvfbServer.h"
#undef Status

using namespace XV_SDK;

namespace {

constexpr int kRoomId = 1001;
constexpr const char* kClientId = "host-client";
constexpr const char* kClientSecret = "host-client-secret";
constexpr int kStripOfTheCameraServer = 7;  // the id the network camera server draws in its strip

std::string BinDir() { return std::getenv("VYN_BIN_DIR") ? std::getenv("VYN_BIN_DIR") : "."; }

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class Events : public sdktest::SdkManagerHandler,
               public sdktest::LoginHandler,
               public sdktest::UserHandler,
               public sdktest::AudioHandler,
               public sdktest::VideoHandler,
               public sdktest::ScreenShareHandler {
public:
    void onReconnectStart() override
    {
        m_log.Add("reconnect");
        Run(m_atLoss);
    }
    void onReconnectSuccess() override
    {
        m_log.Add("reconnected");
        Run(m_atReconnection);
    }
    void onRemoteScreenShare(int userId, uint8_t state, uint8_t) override
    {
        m_log.Add("share " + std::to_string(userId) + " " + std::to_string(state));
    }
    // What the host does in its handler of onReconnectStart, and of onReconnectSuccess.
    void AtLoss(std::function<void()> act)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_atLoss = std::move(act);
    }
    void AtReconnection(std::function<void()> act)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_atReconnection = std::move(act);
    }
    void Add(const std::string& line) { m_log.Add(line); }
    void onRemotePubAudio(int userId, int state) override
    {
        m_log.Add("pub audio " + std::to_string(userId) + " " + std::to_string(state));
    }
    void onRemotePubVideo(int userId, int channel, int state) override
    {
        m_log.Add("pub video " + std::to_string(userId) + " " + std::to_string(channel) + " " + std::to_string(state));
    }
    void onLoginRoom(int result) override { m_log.Add("login " + std::to_string(result)); }
    void onInitCompleted() override { m_log.Add("init"); }
    void onExitRoom() override { m_log.Add("exit"); }
    void onUserEnter(int userId) override { m_log.Add("enter " + std::to_string(userId)); }
    void onAddRtspDevice(uint8_t code, int deviceId) override
    {
        m_log.Add("rtsp " + std::to_string(code) + " " + std::to_string(deviceId));
    }
    void onVideoFrameData(int, int, const void* data, int) override
    {
        if (!data) return;
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_frames;
    }
    int Frames()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_frames;
    }
    bool WaitFor(const std::string& line) { return m_log.WaitFor(line); }
    bool Has(const std::string& line) { return m_log.Count(line) > 0; }
    int Count(const std::string& line) { return m_log.Count(line); }
    std::vector<std::string> Lines() { return m_log.Calls(); }
    // The lines so far that start with `prefix`, in order.
    std::vector<std::string> Starting(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& line : m_log.Calls())
            if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
        return out;
    }

private:
    void Run(std::function<void()>& act)
    {
        std::function<void()> now;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            now = act;
        }
        if (now) now();
    }

    vyntest::CallLog m_log;
    std::mutex m_lock;
    int m_frames = 0;
    std::function<void()> m_atLoss;
    std::function<void()> m_atReconnection;
};

// `lines` without the repeats of a line just before.
std::vector<std::string> Changes(std::vector<std::string> lines)
{
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

std::string EntranceScript(int webPort)
{
    return R"({"family": {"PlatformType": "private", "Version": "4.30.0.0", "ConfigCenterAddr": "https://127.0.0.1:)" +
           std::to_string(webPort) + R"(/serveraddress"}})";
}

using sdktest::LastReport;
using sdktest::Received;

class SdkConsentE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_certs.Ok());
        ASSERT_FALSE(m_xvfb.display().empty()) << "Xvfb could not be started";
        m_work = BinDir() + "/sdk_consent_" + std::to_string(getpid());
        std::filesystem::remove_all(m_work);
        m_servers = std::make_unique<vyntest::TestServers>(
            R"({"front": {"family": {"accounts": {"alice": "", "bob": ""}, "rooms": [{"RoomID": 1001, "Name": "Demo room"}], "RoomUserIDStart": 100}},)"
            // Several cameras a member: a network camera beside the own one.
            R"( "meeting": {"room": {"config": {"EnableVideo": 1, "EnableMultiVideo": 1}, "roles": [{"code": "chairman", "tree": [)" +
            std::string(vyntest::kPublishRights) + R"(]}, {"code": "attendee", "tree": [)" + vyntest::kPublishRights +
            R"(]}]}}})");
        ASSERT_TRUE(m_servers->Started());
        ASSERT_TRUE(m_web.Start("meetingserver.py",
                                {"--cert", m_certs.Path("server.pem"), "--key", m_certs.Path("server.key"),
                                 "--client-id", kClientId, "--client-secret", kClientSecret, "--front",
                                 "127.0.0.1:" + std::to_string(m_servers->Port("front"))}));
        ASSERT_TRUE(m_servers->SetScript("entrance", EntranceScript(m_web.Port())));
        setenv("VYN_WEBREQUEST_CA_BUNDLE", m_certs.Path("ca.pem").c_str(), 1);
        m_display = XOpenDisplay(m_xvfb.display().c_str());
        ASSERT_NE(m_display, nullptr);
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 320, 240, 0, 0, 0);
        XMapWindow(m_display, m_window);
        XSync(m_display, False);

        m_sdk->setEventHandler(static_cast<ISdkManagerEventHandler*>(&m_events));
        m_sdk->getLoginManager()->setEventHandler(static_cast<ILoginEventHandler*>(&m_events));
        m_sdk->getUserManager()->setEventHandler(static_cast<IUserEventHandler*>(&m_events));
        m_sdk->getAudioManager()->setEventHandler(static_cast<IAudioEventHandler*>(&m_events));
        m_sdk->getVideoManager()->setEventHandler(static_cast<IVideoEventHandler*>(&m_events));
        m_sdk->getScreenShareManager()->setEventHandler(static_cast<IScreenShareEventHandler*>(&m_events));
        SdkInitParam param{};
        param.workDir.assign(Wide(m_work).c_str());
        param.autoOpenRemoteAudio = true;
        ASSERT_EQ(m_sdk->initSdk(&param), 0);
        m_initialised = true;
    }
    void TearDown() override
    {
        m_keepAlive.reset(); // while the SDK, and the library it calls, is up
        if (m_peer) {
            EXPECT_TRUE(m_peer->Leave()) << m_peer->Text();
            if (HasFailure()) std::printf("%s\n", m_peer->Text().c_str());
            m_peer.reset();
        }
        if (m_initialised) {
            m_sdk->getLoginManager()->logout();
            m_sdk->releaseSdk();
        }
        m_sdk->setEventHandler(nullptr);
        m_sdk->getLoginManager()->setEventHandler(nullptr);
        m_sdk->getUserManager()->setEventHandler(nullptr);
        m_sdk->getAudioManager()->setEventHandler(nullptr);
        m_sdk->getVideoManager()->setEventHandler(nullptr);
        m_sdk->getScreenShareManager()->setEventHandler(nullptr);
        if (m_display) {
            XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
        }
        unsetenv("VYN_WEBREQUEST_CA_BUNDLE");
        m_web.Stop();
        m_servers.reset();
        vyntest::EndWorkFolders({m_work}, HasFailure());
    }

    // In the room as "alice".
    void Enter()
    {
        ILoginManager* login = m_sdk->getLoginManager();
        ASSERT_EQ(login->setClientInfo(Wide(kClientId).c_str(), Wide(kClientSecret).c_str()), 0);
        ASSERT_EQ(login->setServerAddr(u"127.0.0.1", m_servers->Port("entrance")), 0);
        ASSERT_EQ(login->loginRoom(u"alice", kRoomId, u""), 0);
        ASSERT_TRUE(m_events.WaitFor("login 0")) << ::testing::PrintToString(m_events.Lines());
        ASSERT_TRUE(m_events.WaitFor("init"));
        m_me = m_sdk->getUserManager()->getMyUserId();
        ASSERT_GT(m_me, 0);
    }
    // "bob", a vyn_host that publishes nothing and views the members' cameras on the Xvfb display.
    void StartPeer()
    {
        m_peer = std::make_unique<sdktest::HostProcess>(
            std::vector<std::string>{"--server", "127.0.0.1:" + std::to_string(m_servers->Port("entrance")),
                                     "--room", std::to_string(kRoomId), "--name", "bob", "--client-id", kClientId,
                                     "--work", m_work + "/peer", "--stay-ms",
                                     std::to_string(vyntest::kWaitSeconds * 40 * 1000)},
            std::map<std::string, std::string>{{"VYN_WEBREQUEST_CA_BUNDLE", m_certs.Path("ca.pem")},
                                               {"VYN_CLIENT_SECRET", kClientSecret},
                                               {"DISPLAY", m_xvfb.display()}});
    }
    // In the room as "alice", then bob is in the user list with his camera channel.
    void EnterWithPeer()
    {
        ASSERT_NO_FATAL_FAILURE(Enter());
        StartPeer();
        ASSERT_TRUE(m_peer->WaitForPrefix("me ")) << m_peer->Text();
        m_peerId = m_peer->NumberAfter("me");
        ASSERT_GT(m_peerId, 0) << m_peer->Text();
        ASSERT_TRUE(m_events.WaitFor("enter " + std::to_string(m_peerId))) << m_peer->Text();
        IUserManager* users = m_sdk->getUserManager();
        ASSERT_TRUE(vyntest::WaitUntil([&] {
            const UserInfo* info = users->getUserInfo(m_peerId);
            return info && info->videoChannels[0].valid;
        })) << m_peer->Text();
    }

    // In the room with the peer, a lost session noticed within seconds rather than the default
    // twenty (its keep-alive at `keepAliveMs`, 1 s unless said, until the test ends), and the camera
    // and microphone published and seen and heard at the peer.
    void EnterPublishingWithQuickLossNotice(uint32_t keepAliveMs = 1000)
    {
        avcore::IXvpModuleTestControl* transport = avcore::GetXvpModuleTestControl();
        ASSERT_NE(transport, nullptr) << "libXvpTransport.so is not loaded";
        transport->SetMediaKeepAlive(keepAliveMs);
        m_keepAlive = std::shared_ptr<void>(nullptr, [transport](void*) { transport->SetMediaKeepAlive(0); });
        ASSERT_NO_FATAL_FAILURE(EnterWithPeer());
        ASSERT_EQ(m_sdk->getVideoManager()->broadcastVideo(m_me, 0, true), ERR_SUCCESS);
        ASSERT_EQ(m_sdk->getAudioManager()->broadcastAudio(m_me, true), ERR_SUCCESS);
        ASSERT_TRUE(ReportUntil([](const Received& now) { return now.pictures > 1 && now.heard > 0; })) << m_peer->Text();
    }

    // The servers freeze until the loss is noticed (the media keep-alive must be short), then go
    // on until the room is logged into again.
    void Drop()
    {
        const int losses = m_events.Count("reconnect");
        const int reconnections = m_events.Count("reconnected");
        ASSERT_TRUE(m_servers->Signal(SIGSTOP));
        std::shared_ptr<void> thaw(nullptr, [this](void*) { m_servers->Signal(SIGCONT); });
        ASSERT_TRUE(vyntest::WaitUntil([&] { return m_events.Count("reconnect") > losses; }, vyntest::kWaitTimeout * 3))
            << ::testing::PrintToString(m_events.Lines());
        ASSERT_TRUE(m_servers->Signal(SIGCONT));
        ASSERT_TRUE(vyntest::WaitUntil([&] { return m_events.Count("reconnected") > reconnections; },
                                       vyntest::kWaitTimeout * 3))
            << ::testing::PrintToString(m_events.Lines());
    }

    // A network camera of `server` added and published by alice; her channel of it. Bob, who
    // comes afterwards, views it: its strip and moving frames at his end.
    int AddNetworkCameraSeenByBob(vyntest::RtspCamera& server)
    {
        IVideoManager* video = m_sdk->getVideoManager();
        const int id = video->addRtspDevice(u"lobby", Wide(server.Url("/camera")).c_str(), 2);
        EXPECT_GE(id, 0);
        if (id < 0) return id;
        EXPECT_TRUE(m_events.WaitFor("rtsp 0 " + std::to_string(id)));
        IUserManager* users = m_sdk->getUserManager();
        EXPECT_TRUE(vyntest::WaitUntil([&] {
            const UserInfo* info = users->getUserInfo(m_me);
            if (!info) return false;
            for (const VideoChannelInfo& channel : info->videoChannels)
                if (channel.valid && channel.id == id) return true;
            return false;
        })) << "the network camera is not among alice's channels";
        EXPECT_EQ(video->broadcastVideo(m_me, static_cast<uint8_t>(id), true), ERR_SUCCESS);
        const std::string stream = "2/" + std::to_string(id);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return SentToServer(m_me, stream) > 0; })) << "nothing of it was sent";
        StartPeer();
        EXPECT_TRUE(m_peer->WaitForPrefix("video view " + std::to_string(m_me) + " channel " + std::to_string(id)))
            << m_peer->Text();
        EXPECT_TRUE(ReportUntil([](const Received& now) {
            return now.device == kStripOfTheCameraServer && now.pictures > 1 && now.lastFrame > now.firstFrame;
        })) << m_peer->Text();
        return id;
    }

    // RTP packets the media server had from `user`'s session for its stream "type/id".
    int64_t SentToServer(int user, const std::string& stream)
    {
        rapidjson::Document state = m_servers->Control(R"({"op": "media", "action": "state"})");
        if (!state.HasMember("sessions")) return -1;
        for (const auto& s : state["sessions"].GetArray()) {
            if (s["user"].GetInt64() != user) continue;
            const auto& streams = s["streams"];
            return streams.HasMember(stream.c_str()) ? streams[stream.c_str()].GetInt64() : 0;
        }
        return 0;  // no media session: nothing came from it
    }

    // Reads bob's output until he reported `more` times more on alice: what he had then. He
    // reports every 3 s on each member of whom something arrived.
    Received NextReports(int more = 2)
    {
        const int seen = LastReport(*m_peer, m_me).reports;
        EXPECT_TRUE(m_peer->ReadUntil([&] { return LastReport(*m_peer, m_me).reports >= seen + more; }))
            << m_peer->Text();
        return LastReport(*m_peer, m_me);
    }
    // Reads bob's output until `done` holds of his last report on alice.
    bool ReportUntil(const std::function<bool(const Received&)>& done,
                     std::chrono::milliseconds timeout = vyntest::kWaitTimeout)
    {
        return m_peer->ReadUntil([&] { return done(LastReport(*m_peer, m_me)); }, timeout);
    }

    // Closes `user`'s control connection at the media server, as its restart would.
    bool DropMediaControl(int user)
    {
        rapidjson::Document answer =
            m_servers->Control(R"({"op": "media", "action": "drop", "user": )" + std::to_string(user) + "}");
        return answer.HasMember("ok") && answer["ok"].GetBool();
    }

    webtest::TestCerts m_certs;
    vyntest::XvfbServer m_xvfb{"1024x480x24"};
    std::unique_ptr<vyntest::TestServers> m_servers;
    webtest::PyServer m_web;
    std::string m_work;
    Display* m_display = nullptr;
    Window m_window = 0;
    ISdkManager* m_sdk = getSdkManager();
    Events m_events;
    bool m_initialised = false;
    std::unique_ptr<sdktest::HostProcess> m_peer;
    int m_me = 0;
    int m_peerId = 0;
    std::shared_ptr<void> m_keepAlive; // puts the media keep-alive back to its default
};

// Before alice publishes, and after she closes, her camera and microphone reach nobody: bob's
// view of her camera shows no picture and her voice level stays 0 there, and the media server
// had no packet of them. Published, both arrive; published again after a close, the camera comes
// back. The other way round the same: bob never publishes, and alice's view of him stays dark.
TEST_F(SdkConsentE2E, CameraAndMicrophoneLeaveOnlyWhilePublished)
{
    IVideoManager* video = m_sdk->getVideoManager();
    IAudioManager* audio = m_sdk->getAudioManager();
    EnterWithPeer();
    if (HasFatalFailure()) return;
    const std::string me = std::to_string(m_me);
    // Bob's view of her never-published camera is opened as of any member's.
    ASSERT_TRUE(m_peer->WaitForPrefix("video view " + me + " channel 0 window")) << m_peer->Text();
    EXPECT_TRUE(m_peer->HasPrefix("video view " + me + " channel 0 window")) << m_peer->Text();
    // Hers of his: the call answers as the view call does, and nothing arrives.
    ASSERT_EQ(video->startCheckVideoView(m_peerId, 0, static_cast<intptr_t>(m_window)), ERR_SUCCESS);
    ASSERT_EQ(video->setVideoFrameDataObserver(m_peerId, 0, true), ERR_SUCCESS);

    // Longer than two of his report periods: of what never came he says nothing at all.
    m_peer->ReadUntil([] { return false; }, std::chrono::milliseconds(7000));
    const Received dark = LastReport(*m_peer, m_me);
    EXPECT_EQ(dark.reports, 0) << m_peer->Text();
    EXPECT_EQ(dark.pictures, 0) << m_peer->Text();
    EXPECT_EQ(SentToServer(m_me, "2/0"), 0);
    EXPECT_EQ(SentToServer(m_me, "1/0"), 0);
    EXPECT_EQ(SentToServer(m_peerId, "2/0"), 0);
    EXPECT_EQ(SentToServer(m_peerId, "1/0"), 0);
    EXPECT_EQ(m_events.Frames(), 0);
    int level = 0;
    if (audio->getUserAudioLevel(m_peerId, &level) == ERR_SUCCESS) {
        EXPECT_EQ(level, 0);
    }

    // Published: her camera's strip and her voice reach bob.
    ASSERT_EQ(video->broadcastVideo(m_me, 0, true), ERR_SUCCESS);
    ASSERT_EQ(audio->broadcastAudio(m_me, true), ERR_SUCCESS);
    ASSERT_TRUE(ReportUntil([](const Received& now) { return now.pictures > 1 && now.heard > 0; })) << m_peer->Text();
    const Received shown = LastReport(*m_peer, m_me);
    EXPECT_EQ(shown.device, 0);
    EXPECT_GT(SentToServer(m_me, "2/0"), 0);
    EXPECT_GT(SentToServer(m_me, "1/0"), 0);

    // Closed: nothing more leaves once the calls have returned.
    ASSERT_EQ(video->broadcastVideo(m_me, 0, false), ERR_SUCCESS);
    ASSERT_EQ(audio->broadcastAudio(m_me, false), ERR_SUCCESS);
    // What was on its way when they returned has reached the server by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int64_t videoSent = SentToServer(m_me, "2/0");
    const int64_t audioSent = SentToServer(m_me, "1/0");
    const Received closedFirst = NextReports(1);
    const Received closed = NextReports();
    EXPECT_EQ(SentToServer(m_me, "2/0"), videoSent);
    EXPECT_EQ(SentToServer(m_me, "1/0"), audioSent);
    EXPECT_EQ(closed.pictures, closedFirst.pictures) << m_peer->Text();
    EXPECT_EQ(closed.heard, closedFirst.heard) << m_peer->Text();

    // Published again: the camera comes back at bob's view.
    ASSERT_EQ(video->broadcastVideo(m_me, 0, true), ERR_SUCCESS);
    EXPECT_TRUE(ReportUntil([&](const Received& now) {
        return now.pictures > closed.pictures + 1 && now.lastFrame > closed.lastFrame;
    })) << m_peer->Text();
    EXPECT_GT(SentToServer(m_me, "2/0"), videoSent);
    EXPECT_EQ(SentToServer(m_me, "1/0"), audioSent);

    // Bob never published: alice's view of him got nothing all along.
    EXPECT_EQ(m_events.Frames(), 0);
    EXPECT_EQ(SentToServer(m_peerId, "2/0"), 0);
    EXPECT_EQ(video->setVideoFrameDataObserver(m_peerId, 0, false), ERR_SUCCESS);
    EXPECT_EQ(video->stopCheckVideoView(m_peerId, 0), ERR_SUCCESS);
}

// A network camera that alice adds and publishes is sent like her own camera, at its own 16:9
// size: bob's view of it reads the camera server's strip, frame after frame, in 640 x 360 pictures
// (a camera given the default 4:3 picture would arrive as 640 x 480).
TEST_F(SdkConsentE2E, APublishedNetworkCameraReachesTheOthers)
{
    vyntest::RtspCamera server({}, 640, 360);
    ASSERT_NE(server.Port(), 0) << "the network camera server did not start";
    ASSERT_NO_FATAL_FAILURE(Enter());
    // Its channel joins her channels; published before bob comes, it is the one he views.
    const int id = AddNetworkCameraSeenByBob(server);
    if (HasFailure()) return;
    const Received shown = LastReport(*m_peer, m_me);
    EXPECT_EQ(shown.width, 640) << m_peer->Text();
    EXPECT_EQ(shown.height, 360) << m_peer->Text();
    EXPECT_EQ(m_sdk->getVideoManager()->removeRtspDevice(id), 0);
}

// The servers freeze (the network stops carrying) until alice's client gives her session up and
// logs in again; once they go on, she is seen and heard again without a call of her host: what she
// published before is published again, her host hears her channels close at the loss and open
// after it, and bob's reports show her camera's pictures and her voice coming in again.
TEST_F(SdkConsentE2E, AReconnectionPublishesTheCameraAndMicrophoneAgain)
{
    EnterPublishingWithQuickLossNotice();
    if (HasFatalFailure()) return;
    const std::string me = std::to_string(m_me);
    ASSERT_TRUE(m_events.WaitFor("pub video " + me + " 0 2"));
    ASSERT_TRUE(m_events.WaitFor("pub audio " + me + " 2"));

    ASSERT_TRUE(m_servers->Signal(SIGSTOP));
    std::shared_ptr<void> thaw(nullptr, [this](void*) { m_servers->Signal(SIGCONT); });
    // The media session's keep-alive goes unanswered, its new login too: the room is logged into again.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_events.Has("reconnect"); }, vyntest::kWaitTimeout * 3))
        << ::testing::PrintToString(m_events.Lines());
    // Nothing of her arrives at bob while the servers stand: two reports of his settle the count.
    const Received frozen = NextReports(2);
    ASSERT_TRUE(m_servers->Signal(SIGCONT));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_events.Has("reconnected"); }, vyntest::kWaitTimeout * 3))
        << ::testing::PrintToString(m_events.Lines());

    EXPECT_TRUE(ReportUntil([&](const Received& now) {
        return now.pictures > frozen.pictures + 5 && now.heard > frozen.heard + 2;
    }, vyntest::kWaitTimeout * 2)) << m_peer->Text();
    EXPECT_EQ(LastReport(*m_peer, m_me).device, 0) << m_peer->Text();
    // Open, closed (by the loss, and once more as the room heard of it), open again.
    EXPECT_EQ(Changes(m_events.Starting("pub video " + me + " 0 ")),
              (std::vector<std::string>{"pub video " + me + " 0 2", "pub video " + me + " 0 0", "pub video " + me + " 0 2"}));
    EXPECT_EQ(Changes(m_events.Starting("pub audio " + me + " ")),
              (std::vector<std::string>{"pub audio " + me + " 2", "pub audio " + me + " 0", "pub audio " + me + " 2"}));
}

// The servers freeze: the loss is noticed seconds later, and the host is told with it when the
// servers last gave a sign of life, which is before they froze and long before the notice (the
// keep-alive's last answer), and no later one until the next loss, also after a leave and in the
// next meeting. A loss of a meeting being left changes nothing; a new initSdk starts from nothing.
TEST_F(SdkConsentE2E, AReconnectionTellsWhenTheServersWereLastHeard)
{
    using namespace std::chrono;
    const auto wallMs = [] { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); };
    avcore::IXvpModuleTestControl* transport = avcore::GetXvpModuleTestControl();
    ASSERT_NE(transport, nullptr) << "libXvpTransport.so is not loaded";
    constexpr int64_t kKeepAliveMs = 1000;
    transport->SetMediaKeepAlive(kKeepAliveMs);
    m_keepAlive = std::shared_ptr<void>(nullptr, [transport](void*) { transport->SetMediaKeepAlive(0); });
    ASSERT_NO_FATAL_FAILURE(Enter());
    EXPECT_EQ(m_sdk->getLastServerContact(), 0);
    std::atomic<int64_t> toldAt{0}, told{0};
    m_events.AtLoss([&] {
        told = m_sdk->getLastServerContact();
        toldAt = wallMs();
    });
    const int64_t frozeAt = wallMs();
    ASSERT_NO_FATAL_FAILURE(Drop());
    m_events.AtLoss(nullptr);
    ASSERT_GT(told.load(), 0);
    // Heard within a keep-alive's round before the freeze (and its answer taken out at most a
    // little after it), and the loss noticed only after the unanswered keep-alive's wait.
    EXPECT_GE(told.load(), frozeAt - kKeepAliveMs * 3) << "frozen at " << frozeAt;
    EXPECT_LE(told.load(), frozeAt + 500) << "frozen at " << frozeAt;
    EXPECT_GE(toldAt.load() - told.load(), 1500) << "noticed at " << toldAt.load();
    // The new login answered since, yet the value stays that of the loss.
    EXPECT_EQ(m_sdk->getLastServerContact(), told.load());

    // Kept across a leave and the next meeting, until that meeting's reconnection.
    ASSERT_EQ(m_sdk->getMeetingManager()->exitMeeting(), ERR_SUCCESS);
    ASSERT_TRUE(m_events.WaitFor("exit"));
    const int logins = m_events.Count("login 0"), starts = m_events.Count("init");
    ASSERT_EQ(m_sdk->getLoginManager()->loginRoom(u"alice", kRoomId, u""), 0);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_events.Count("login 0") > logins && m_events.Count("init") > starts; }))
        << ::testing::PrintToString(m_events.Lines());
    EXPECT_EQ(m_sdk->getLastServerContact(), told.load()) << "not kept into the next meeting";

    // A loss noted just before a leave: its reconnection, held before it reads the transport
    // until the leave waits for it, tells nothing and notes nothing.
    const int losses = m_events.Count("reconnect");
    {
        std::shared_ptr<void> disarm(nullptr, [](void*) { sdktest::TestPointHold::The().Disarm(); });
        sdktest::TestPointHold::The().Arm("MeetingRoomImpl::Reconnect: begins",
                                          "MeetingRoomImpl::Exit: waits for the reconnection");
        ASSERT_TRUE(m_servers->Push("meeting", R"([{"close": true}])"));
        ASSERT_TRUE(sdktest::TestPointHold::The().WaitHeld()) << "no reconnection";
        std::atomic<int> left{-1};
        std::thread host([&] { left = m_sdk->getMeetingManager()->exitMeeting(); });
        const bool leaving = sdktest::TestPointHold::The().WaitNoticed();
        disarm.reset();
        host.join();
        ASSERT_TRUE(leaving) << "the leave never waited for the reconnection";
        EXPECT_EQ(left.load(), ERR_SUCCESS);
    }
    EXPECT_EQ(m_sdk->getLastServerContact(), told.load()) << "written by the reconnection of a meeting left";
    EXPECT_EQ(m_events.Count("reconnect"), losses) << ::testing::PrintToString(m_events.Lines());

    // Nothing of it before the first reconnection of the next initSdk.
    m_sdk->releaseSdk();
    m_initialised = false;
    SdkInitParam param{};
    param.workDir.assign(Wide(m_work).c_str());
    param.autoOpenRemoteAudio = true;
    ASSERT_EQ(m_sdk->initSdk(&param), 0);
    m_initialised = true;
    EXPECT_EQ(m_sdk->getLastServerContact(), 0) << "kept from the initSdk before";
}

// A network camera alice adds after a reconnection is hers like any camera: after one drop and
// after three, its channel joins hers, she publishes it and a guest who comes then sees it.
TEST_F(SdkConsentE2E, ANetworkCameraAddedAfterReconnectionsIsPublishedAndSeen)
{
    vyntest::RtspCamera server({}, 640, 360);
    ASSERT_NE(server.Port(), 0) << "the network camera server did not start";
    avcore::IXvpModuleTestControl* transport = avcore::GetXvpModuleTestControl();
    ASSERT_NE(transport, nullptr) << "libXvpTransport.so is not loaded";
    transport->SetMediaKeepAlive(1000);
    m_keepAlive = std::shared_ptr<void>(nullptr, [transport](void*) { transport->SetMediaKeepAlive(0); });
    ASSERT_NO_FATAL_FAILURE(Enter());
    for (int drops = 1; drops <= 3; ++drops) {
        SCOPED_TRACE("after " + std::to_string(drops) + " reconnections");
        ASSERT_NO_FATAL_FAILURE(Drop());
        if (drops == 2) continue;
        const int id = AddNetworkCameraSeenByBob(server);
        if (HasFailure()) return;
        // Bob leaves before the next drop; the camera goes.
        EXPECT_TRUE(m_peer->Leave()) << m_peer->Text();
        m_peer.reset();
        EXPECT_EQ(m_sdk->getVideoManager()->removeRtspDevice(id), 0);
    }
}

// Alice's host turns her microphone off while her session is lost (the servers stand still): the
// call is taken (0, and the microphone's state 0 told), and after the reconnection her camera is
// published again but her microphone is not: the media server has none of her sound in her new
// session, bob hears her no more, and her host is told the microphone's state once more.
TEST_F(SdkConsentE2E, AMicrophoneTurnedOffDuringADropStaysOff)
{
    EnterPublishingWithQuickLossNotice();
    if (HasFatalFailure()) return;
    const std::string me = std::to_string(m_me);
    IAudioManager* audio = m_sdk->getAudioManager();
    ASSERT_TRUE(m_events.WaitFor("pub audio " + me + " 2"));

    ASSERT_TRUE(m_servers->Signal(SIGSTOP));
    std::shared_ptr<void> thaw(nullptr, [this](void*) { m_servers->Signal(SIGCONT); });
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_events.Has("reconnect"); }, vyntest::kWaitTimeout * 3))
        << ::testing::PrintToString(m_events.Lines());
    // The loss closed her microphone (its event): the session is gone now.
    ASSERT_TRUE(m_events.WaitFor("pub audio " + me + " 0")) << ::testing::PrintToString(m_events.Lines());
    const auto closings = [&] { return m_events.Starting("pub audio " + me + " 0").size(); };
    const size_t closedByTheLoss = closings();
    EXPECT_EQ(audio->broadcastAudio(m_me, true), ERR_ROOM_NOT_START);
    EXPECT_EQ(audio->broadcastAudio(m_me, false), ERR_SUCCESS);
    EXPECT_EQ(closings(), closedByTheLoss + 1) << ::testing::PrintToString(m_events.Lines());
    const Received frozen = NextReports(2);
    ASSERT_TRUE(m_servers->Signal(SIGCONT));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_events.Has("reconnected"); }, vyntest::kWaitTimeout * 3))
        << ::testing::PrintToString(m_events.Lines());

    // Her camera comes back at bob; her voice does not, whatever was on its way at the drop.
    ASSERT_TRUE(ReportUntil([&](const Received& now) { return now.pictures > frozen.pictures + 5; },
                            vyntest::kWaitTimeout * 2))
        << m_peer->Text();
    const Received back = LastReport(*m_peer, m_me);
    const Received later = NextReports(2);
    EXPECT_GT(later.pictures, back.pictures) << m_peer->Text();
    EXPECT_EQ(later.heard, back.heard) << m_peer->Text();
    EXPECT_GT(SentToServer(m_me, "2/0"), 0);
    EXPECT_EQ(SentToServer(m_me, "1/0"), 0);
    // After the reconnection her host heard the microphone closed, and never open.
    const std::vector<std::string> lines = m_events.Lines();
    const auto reconnected = std::find(lines.begin(), lines.end(), "reconnected");
    const std::vector<std::string> after(reconnected, lines.end());
    EXPECT_EQ(std::count(after.begin(), after.end(), "pub audio " + me + " 0"), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::count(after.begin(), after.end(), "pub audio " + me + " 2"), 0) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::count(after.begin(), after.end(), "pub audio " + me + " 1"), 0) << ::testing::PrintToString(lines);
    EXPECT_EQ(m_events.Starting("pub video " + me + " 0 ").back(), "pub video " + me + " 0 2");
}

// The media server cuts alice's control connection while she publishes: her client logs in to it
// again by itself, and bob sees and hears her again without anyone leaving.
TEST_F(SdkConsentE2E, CutMediaControlConnectionIsLoggedInAgainAndHeardAgain)
{
    EnterWithPeer();
    if (HasFatalFailure()) return;
    ASSERT_EQ(m_sdk->getVideoManager()->broadcastVideo(m_me, 0, true), ERR_SUCCESS);
    ASSERT_EQ(m_sdk->getAudioManager()->broadcastAudio(m_me, true), ERR_SUCCESS);
    ASSERT_TRUE(ReportUntil([](const Received& now) { return now.pictures > 1 && now.heard > 0; })) << m_peer->Text();

    ASSERT_TRUE(DropMediaControl(m_me));
    // Her session is back on the server, and her stream flows through it.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return SentToServer(m_me, "2/0") > 0 && SentToServer(m_me, "1/0") > 0; }));
    const Received cut = NextReports(1);
    EXPECT_TRUE(ReportUntil([&](const Received& now) {
        return now.pictures > cut.pictures + 5 && now.lastFrame > cut.lastFrame && now.heard > cut.heard;
    })) << m_peer->Text();
    const std::vector<std::string> lines = m_events.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "reconnect"), 0) << ::testing::PrintToString(lines);
}

// Bob's media server answers his subscription to her camera after his client's answer time
// (a busy server, one stall of the path): his client ends that control connection, logs in again
// as after a cut and asks for what it received again, so he sees and hears her again; nobody
// reconnects or leaves.
TEST_F(SdkConsentE2E, ALateAnswerToASubscriptionIsLoggedInAgainAndSeenAndHeardAgain)
{
    IVideoManager* video = m_sdk->getVideoManager();
    EnterWithPeer();
    if (HasFatalFailure()) return;
    ASSERT_EQ(video->broadcastVideo(m_me, 0, true), ERR_SUCCESS);
    ASSERT_EQ(m_sdk->getAudioManager()->broadcastAudio(m_me, true), ERR_SUCCESS);
    ASSERT_TRUE(ReportUntil([](const Received& now) { return now.pictures > 1 && now.heard > 0; })) << m_peer->Text();

    rapidjson::Document answer = m_servers->Control(R"({"op": "media", "action": "stall", "user": )" +
                                                    std::to_string(m_peerId) + R"(, "request": "SUB", "ms": 6500})");
    ASSERT_TRUE(answer.HasMember("ok") && answer["ok"].GetBool());
    // Published again, her camera is asked for again by bob: that answer is the late one.
    ASSERT_EQ(video->broadcastVideo(m_me, 0, false), ERR_SUCCESS);
    ASSERT_EQ(video->broadcastVideo(m_me, 0, true), ERR_SUCCESS);
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        rapidjson::Document state = m_servers->Control(R"({"op": "media", "action": "state"})");
        return state.HasMember("stalls") && state["stalls"].GetInt() == 0;
    }));
    const Received stalled = LastReport(*m_peer, m_me);
    EXPECT_TRUE(ReportUntil([&](const Received& now) {
        return now.pictures > stalled.pictures + 5 && now.lastFrame > stalled.lastFrame && now.heard > stalled.heard;
    })) << m_peer->Text();
    const std::vector<std::string> lines = m_events.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "reconnect"), 0) << ::testing::PrintToString(lines);
    EXPECT_FALSE(m_peer->HasPrefix("event onReconnectStart")) << m_peer->Text();
}

// When the media server refuses her new login, the host hears of the lost media session as of
// any lost session of the room: a reconnection starts.
TEST_F(SdkConsentE2E, RefusedMediaLoginAfterACutIsHeardByTheHost)
{
    ASSERT_NO_FATAL_FAILURE(Enter());  // the room started: her media login stands
    m_servers->Control(R"({"op": "media", "action": "refuse", "user": )" + std::to_string(m_me) + "}");
    ASSERT_TRUE(DropMediaControl(m_me));
    EXPECT_TRUE(m_events.WaitFor("reconnect")) << ::testing::PrintToString(m_events.Lines());
}

// Alice's machine has two cameras, and the screen she shares is the test's X display.
class SdkConsentDropE2E : public SdkConsentE2E {
protected:
    void SetUp() override
    {
        // Loaded before the SDK loads it (the same library then), so that the SDK's first look at
        // the cameras finds both.
        m_avdevice = dlopen((BinDir() + "/libAVDevice.so").c_str(), RTLD_NOW);
        ASSERT_NE(m_avdevice, nullptr) << dlerror();
        m_cameras = GetVideoDeviceTestControl();
        ASSERT_NE(m_cameras, nullptr);
        m_cameras->SetCameras({{0, 0, u"cam-0", u"Camera 0", 0}, {1, 0, u"cam-1", u"Camera 1", 0}}, false);
        if (const char* display = std::getenv("DISPLAY")) m_oldDisplay = display;
        setenv("DISPLAY", m_xvfb.display().c_str(), 1);
        SdkConsentE2E::SetUp();
    }
    void TearDown() override
    {
        SdkConsentE2E::TearDown();
        if (m_oldDisplay.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", m_oldDisplay.c_str(), 1);
        if (m_cameras) m_cameras->Reset();
        if (m_avdevice) dlclose(m_avdevice);
    }

    // The log's lines after the last `marker`.
    std::vector<std::string> LinesAfter(const std::string& marker)
    {
        const std::vector<std::string> lines = m_events.Lines();
        const auto last = std::find(lines.rbegin(), lines.rend(), marker);
        return last == lines.rend() ? lines : std::vector<std::string>(last.base(), lines.end());
    }
    static std::string Joined(const std::vector<std::string>& lines)
    {
        std::string out;
        for (const std::string& line : lines) out += "\"" + line + "\" ";
        return out;
    }
    std::vector<int> Sharers()
    {
        std::vector<int> out;
        rapidjson::Document state = m_servers->Control(R"({"op": "vnc", "action": "state"})");
        if (state.HasMember("sharers"))
            for (const auto& user : state["sharers"].GetArray()) out.push_back(user.GetInt());
        return out;
    }

    void* m_avdevice = nullptr;
    IVideoDeviceTestControl* m_cameras = nullptr;
    std::string m_oldDisplay;
};

// Alice's host turns off each of what she publishes (her microphone, both cameras, a network
// camera, her screen share) at each moment of a drop: the servers just frozen, before her client
// has noticed (its keep-alive leaves it 5 s at least); in its handler of onReconnectStart, as the
// loss is noticed; during the loss; in its handler of onReconnectSuccess, as the room is logged
// into again. Each row is one freeze, in which every source has its own moment or is kept on, so
// that each source meets every moment once. What she turned off stays off after the
// reconnection: her new media session has nothing of it at the media server (which forwards to
// bob only what she sends), bob hears her no more when it is her microphone, and her host is told
// its state once, as off, after the later of the stop and the reconnection; an open of it while
// the session is lost answers 35. What she kept on is published again, a screen share excepted:
// the drop ended it and nothing shares a screen again by itself.
TEST_F(SdkConsentDropE2E, WhatTheUserTurnsOffAtAnyMomentOfADropStaysOff)
{
    vyntest::RtspCamera camera({}, 640, 360);
    ASSERT_NE(camera.Port(), 0) << "the network camera server did not start";
    EnterPublishingWithQuickLossNotice(5000);
    if (HasFatalFailure()) return;
    IVideoManager* video = m_sdk->getVideoManager();
    IAudioManager* audio = m_sdk->getAudioManager();
    IScreenShareManager* screen = m_sdk->getScreenShareManager();
    const int rtsp = video->addRtspDevice(u"lobby", Wide(camera.Url("/camera")).c_str(), 2);
    ASSERT_GE(rtsp, 0);
    ASSERT_TRUE(m_events.WaitFor("rtsp 0 " + std::to_string(rtsp)));
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        const UserInfo* info = m_sdk->getUserManager()->getUserInfo(m_me);
        int found = 0;
        if (!info) return false;
        for (const VideoChannelInfo& channel : info->videoChannels)
            if (channel.valid && (channel.id == 0 || channel.id == 1 || channel.id == rtsp)) ++found;
        return found == 3;
    })) << "alice has not both cameras and the network camera";

    enum Kind { kMicrophone, kCamera, kScreen };
    struct Source {
        std::string name;
        Kind kind;
        int channel;
        std::string stream; // at the media server
    };
    const std::string me = std::to_string(m_me);
    const std::vector<Source> sources{{"microphone", kMicrophone, 0, "1/0"},
                                      {"camera 0", kCamera, 0, "2/0"},
                                      {"camera 1", kCamera, 1, "2/1"},
                                      {"network camera", kCamera, rtsp, "2/" + std::to_string(rtsp)},
                                      {"screen share", kScreen, 0, ""}};
    enum Moment { kBeforeTheNotice, kAtTheNotice, kDuringTheLoss, kAtTheReconnection, kKept, kMoments };
    const char* const momentNames[] = {"before the loss is noticed", "as it is noticed", "during the loss",
                                       "as the room is logged into again", "kept on"};
    auto open = [&](const Source& source) {
        if (source.kind == kMicrophone) return audio->broadcastAudio(m_me, true);
        if (source.kind == kCamera) return video->broadcastVideo(m_me, static_cast<uint8_t>(source.channel), true);
        ScreenShareParam whole{0, 0, 0, 0, 1};
        return screen->startScreenShare(&whole);
    };
    // The stop, and a line in the log once it returned.
    auto stop = [&](const Source& source) {
        const int result = source.kind == kMicrophone ? audio->broadcastAudio(m_me, false)
                           : source.kind == kCamera   ? video->broadcastVideo(m_me, static_cast<uint8_t>(source.channel), false)
                                                      : screen->stopScreenShare();
        m_events.Add("stopped " + source.name);
        return result;
    };
    // The prefix of the host's events of the source's own state.
    auto told = [&](const Source& source) {
        return source.kind == kMicrophone ? "pub audio " + me + " "
               : source.kind == kCamera   ? "pub video " + me + " " + std::to_string(source.channel) + " "
                                          : "share " + me + " ";
    };
    auto starting = [](const std::vector<std::string>& lines, const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& line : lines)
            if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
        return out;
    };

    for (int row = 0; row < kMoments; ++row) {
        std::map<std::string, Moment> moment;
        std::string trace = "row " + std::to_string(row) + ":";
        for (size_t k = 0; k < sources.size(); ++k) {
            moment[sources[k].name] = static_cast<Moment>((k + static_cast<size_t>(row)) % kMoments);
            trace += " " + sources[k].name + " " + momentNames[moment[sources[k].name]] + ";";
        }
        SCOPED_TRACE(trace);
        auto at = [&](Moment when) {
            std::vector<const Source*> out;
            for (const Source& source : sources)
                if (moment[source.name] == when) out.push_back(&source);
            return out;
        };

        // Everything published, and flowing or shared. The share is shared once the server lists it
        // and the host was told so: on a loaded machine that word may come a while after the server's.
        const std::string opened = "row " + std::to_string(row) + " opened";
        m_events.Add(opened);
        for (const Source& source : sources) ASSERT_EQ(open(source), ERR_SUCCESS) << source.name;
        for (const Source& source : sources) {
            if (source.kind == kScreen) {
                ASSERT_TRUE(vyntest::WaitUntil([&] {
                    const std::vector<int> sharers = Sharers();
                    const std::vector<std::string> told2 = starting(LinesAfter(opened), told(source) + "2");
                    return std::find(sharers.begin(), sharers.end(), m_me) != sharers.end() && !told2.empty();
                })) << "alice's share did not start " << ::testing::PrintToString(m_events.Lines());
            } else {
                ASSERT_TRUE(vyntest::WaitUntil([&] { return SentToServer(m_me, source.stream) > 0; }))
                    << source.name << " is not sent";
            }
        }
        const std::string frozen = "row " + std::to_string(row) + " frozen";
        m_events.Add(frozen);
        std::map<std::string, int> stops;
        std::mutex stopsLock;
        auto stopAll = [&](Moment when) {
            for (const Source* source : at(when)) {
                const int result = stop(*source);
                std::lock_guard<std::mutex> guard(stopsLock);
                stops[source->name] = result;
            }
        };
        m_events.AtLoss([&] { stopAll(kAtTheNotice); });
        m_events.AtReconnection([&] { stopAll(kAtTheReconnection); });
        std::shared_ptr<void> hooks(nullptr, [this](void*) {
            m_events.AtLoss(nullptr);
            m_events.AtReconnection(nullptr);
        });

        ASSERT_TRUE(m_servers->Signal(SIGSTOP));
        std::shared_ptr<void> thaw(nullptr, [this](void*) { m_servers->Signal(SIGCONT); });
        stopAll(kBeforeTheNotice);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return !starting(LinesAfter(frozen), "reconnect").empty(); },
                                       vyntest::kWaitTimeout * 3))
            << ::testing::PrintToString(m_events.Lines());
        {
            // The stop came before the loss was noticed, or this row tests another moment.
            const std::vector<std::string> lines = LinesAfter(frozen);
            const auto noticed = std::find(lines.begin(), lines.end(), "reconnect");
            for (const Source* source : at(kBeforeTheNotice))
                EXPECT_NE(std::find(lines.begin(), noticed, "stopped " + source->name), noticed)
                    << source->name << ": " << ::testing::PrintToString(lines);
        }
        // The loss closed what was still on, each told: the room is let go.
        auto notToldClosed = [&] {
            const std::vector<std::string> lines = LinesAfter(frozen);
            std::string out;
            for (const Source& source : sources) {
                if (moment[source.name] == kBeforeTheNotice || moment[source.name] == kAtTheNotice) continue;
                const std::vector<std::string> states = starting(lines, told(source));
                if (std::find(states.begin(), states.end(), told(source) + "0") == states.end())
                    out += source.name + "; ";
            }
            return out;
        };
        ASSERT_TRUE(vyntest::WaitUntil([&] { return notToldClosed().empty(); }, vyntest::kWaitTimeout * 3))
            << "not told closed: " << notToldClosed() << "told since the freeze: " << Joined(LinesAfter(frozen));
        stopAll(kDuringTheLoss);
        // An open while the session is lost is refused: the room has not started.
        for (Moment when : {kBeforeTheNotice, kAtTheNotice, kDuringTheLoss})
            for (const Source* source : at(when)) {
                EXPECT_EQ(open(*source), ERR_ROOM_NOT_START) << source->name;
            }

        ASSERT_TRUE(m_servers->Signal(SIGCONT));
        ASSERT_TRUE(vyntest::WaitUntil([&] { return !starting(LinesAfter(frozen), "reconnected").empty(); },
                                       vyntest::kWaitTimeout * 3))
            << ::testing::PrintToString(m_events.Lines());
        hooks.reset();
        {
            std::lock_guard<std::mutex> guard(stopsLock);
            for (const Source& source : sources)
                if (moment[source.name] != kKept) {
                    EXPECT_EQ(stops[source.name], ERR_SUCCESS) << source.name;
                }
        }

        // The lines of each source's own state from the later of the reconnection and its stop.
        auto since = [&](const Source& source) {
            const std::vector<std::string> lines = LinesAfter(frozen);
            auto from = std::find(lines.begin(), lines.end(), "reconnected");
            const auto stopped = std::find(lines.begin(), lines.end(), "stopped " + source.name);
            if (stopped != lines.end() && stopped > from) from = stopped;
            return starting(std::vector<std::string>(from, lines.end()), told(source));
        };
        // Once the room has started again, each media source's state is told.
        ASSERT_TRUE(vyntest::WaitUntil([&] {
            for (const Source& source : sources) {
                if (source.kind == kScreen) continue;
                const std::vector<std::string> states = since(source);
                if (states.empty() || (moment[source.name] == kKept && states.back() != told(source) + "2")) return false;
            }
            return true;
        }, vyntest::kWaitTimeout * 3)) << ::testing::PrintToString(m_events.Lines());
        for (const Source& source : sources) {
            if (source.kind == kScreen || moment[source.name] != kKept) continue;
            ASSERT_TRUE(vyntest::WaitUntil([&] { return SentToServer(m_me, source.stream) > 0; }))
                << source.name << " was not published again";
        }
        // Bob's next two reports (6 s of the new session at least): what he hears of her meanwhile.
        Received before = NextReports(1);
        // With her microphone stopped, what she sent before the stop and the frozen server held
        // may still reach him once it goes on, later on a loaded machine: his count is taken once
        // it stood for a report. A microphone published again never stands still, and fails here.
        const bool micStopped = std::any_of(sources.begin(), sources.end(), [&](const Source& source) {
            return source.kind == kMicrophone && moment[source.name] != kKept;
        });
        for (int report = 0; micStopped; ++report) {
            const Received next = NextReports(1);
            if (next.heard == before.heard) break;
            ASSERT_LT(report, 10) << "her voice is still heard after her microphone was stopped\n" << m_peer->Text();
            before = next;
        }
        const Received after = NextReports(2);

        for (const Source& source : sources) {
            SCOPED_TRACE(source.name + " " + momentNames[moment[source.name]]);
            const bool kept = moment[source.name] == kKept;
            if (source.kind == kScreen) {
                // Ended by the drop whatever the host did, told once, and not shared again.
                const std::vector<int> sharers = Sharers();
                EXPECT_EQ(std::find(sharers.begin(), sharers.end(), m_me), sharers.end());
                EXPECT_EQ(starting(LinesAfter(frozen), told(source)), std::vector<std::string>{told(source) + "0"});
                continue;
            }
            if (kept) {
                EXPECT_GT(SentToServer(m_me, source.stream), 0);
                EXPECT_EQ(since(source).back(), told(source) + "2");
                if (source.kind == kMicrophone) {
                    EXPECT_GT(after.heard, before.heard) << m_peer->Text();
                }
                continue;
            }
            EXPECT_EQ(SentToServer(m_me, source.stream), 0);
            EXPECT_EQ(since(source), std::vector<std::string>{told(source) + "0"})
                << ::testing::PrintToString(LinesAfter(frozen));
            if (source.kind == kMicrophone) {
                EXPECT_EQ(after.heard, before.heard) << m_peer->Text();
            }
        }
        if (HasFailure()) return;
    }
}

} // namespace
