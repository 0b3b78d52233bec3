// releaseSdk, logout, exitMeeting and the microphone and camera unplugged at each stage of a room
// join and during media (the own preview open, a local recording running, the other participant's
// video received), through getSdkManager against the local servers:
// no crash, no thread left after the release, the microphone stopped, and the SDK usable again
// (initSdk and a login) where the stage leaves it so.
#include "AVDeviceTestControl.h"
#include "CommonUtil/TestPoint.h"
#include "MMDeviceApi.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "MeetingInside/MeetingInsideMVP.h"
#include "MeetingInside/MeetingManagerImpl.h"
#include "MeetingInside/ScreenRecordManager.h"
#include "MultiAVMPTestControl.h"
#include "RecorderTestControl.h"
#include "SdkManager/MMNotificationClient.h"
#include "SdkMeetingFixture.h"
#include "VideoDeviceTestControl.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/statvfs.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// Last: X11's macros (None, Bool, Status) would break the names of the headers above.
#include "XvfbServer.h"

using namespace XV_SDK;
using namespace sdktest;

namespace {

enum class Stage {
    kFrontAnswer,
    kRoomLogin,
    kStartedUp,
    kCreating,
    kRoomInitialised,
    kStartAnswer,
    kInMeeting,
    // In the meeting, with media:
    kPreviewOpen,
    kRecording,
    kRemoteVideo
};
enum class Action { kReleaseSdk, kLogout, kExitMeeting, kUnplug };

const char* StageName(Stage stage)
{
    switch (stage) {
    case Stage::kFrontAnswer: return "BeforeTheFrontLoginAnswer";
    case Stage::kRoomLogin: return "DuringTheRoomLogin";
    case Stage::kStartAnswer: return "BetweenMediaLoginAndStart";
    case Stage::kStartedUp: return "BeforeTheMeetingIsMade";
    case Stage::kCreating: return "AtTheStart";
    case Stage::kRoomInitialised: return "DuringTheStart";
    case Stage::kInMeeting: return "InTheMeeting";
    case Stage::kPreviewOpen: return "WithThePreviewOpen";
    case Stage::kRecording: return "WhileRecording";
    case Stage::kRemoteVideo: return "WhileRemoteVideoIsReceived";
    }
    return "?";
}

const char* ActionName(Action action)
{
    switch (action) {
    case Action::kReleaseSdk: return "ReleaseSdk";
    case Action::kLogout: return "Logout";
    case Action::kExitMeeting: return "ExitMeeting";
    case Action::kUnplug: return "Unplug";
    }
    return "?";
}

// The start (the meeting's creation on the login manager's thread) waits at a step of its own
// until a teardown has begun; an armed gate holds one start only.
struct TeardownStartGate {
    std::mutex lock;
    std::condition_variable changed;
    const char* point = ""; // where the start waits
    bool openedByLogout = true;
    bool armed = false;
    bool reached = false;
    bool released = false;
    bool refused = false; // a login's result made no meeting after a logout
};
TeardownStartGate g_teardownGate;

void OpenGate(TeardownStartGate& gate)
{
    std::lock_guard<std::mutex> guard(gate.lock);
    gate.released = true;
    gate.changed.notify_all();
}

void HoldStartUntilTeardown(const char* point)
{
    TeardownStartGate& gate = g_teardownGate;
    if (std::strcmp(point, "LoginImpl::OnRoomLoginResult") == 0 ||
        std::strncmp(point, "MeetingFrontFrame::CreateMeeting", 32) == 0) {
        std::unique_lock<std::mutex> guard(gate.lock);
        if (!gate.armed || std::strcmp(point, gate.point) != 0) return;
        gate.armed = false;
        gate.reached = true;
        gate.changed.notify_all();
        // Bounded only so that a teardown that never begins fails the test instead of hanging it.
        EXPECT_TRUE(gate.changed.wait_for(guard, std::chrono::seconds(vyntest::kWaitSeconds), [&] { return gate.released; }))
            << "the start held at " << point << " was not let go by a teardown";
        return;
    }
    if (std::strcmp(point, "LoginImpl: no meeting after a logout") == 0) {
        std::lock_guard<std::mutex> guard(gate.lock);
        gate.refused = true;
        gate.changed.notify_all();
        return;
    }
    // Whichever comes first: the teardown's first step, or the inside layer gone. A start held
    // through the logout goes on once the logout can only wait for it.
    if ((std::strcmp(point, "LoginImpl::Logout") == 0 && gate.openedByLogout) ||
        std::strcmp(point, "LoginImpl::LeaveEntry") == 0 ||
        std::strcmp(point, "LoginImpl::Logout: waits for a result being told") == 0 ||
        std::strcmp(point, "MeetingFrontFrame::UnInit: the login stops") == 0 ||
        std::strcmp(point, "MeetingFrontFrame::UnInit: the inside is gone") == 0)
        OpenGate(gate);
}

struct TeardownRow {
    Stage stage;
    Action action;
};

std::string RowName(const ::testing::TestParamInfo<TeardownRow>& info)
{
    return std::string(ActionName(info.param.action)) + StageName(info.param.stage);
}

void PrintTo(const TeardownRow& row, std::ostream* out)
{
    *out << ActionName(row.action) << " " << StageName(row.stage);
}

bool WithMedia(Stage stage)
{
    return stage == Stage::kPreviewOpen || stage == Stage::kRecording || stage == Stage::kRemoteVideo;
}

constexpr int kWindowWidth = 320;
constexpr int kWindowHeight = 240;

class SdkTeardownE2E : public SdkMeetingFixture, public ::testing::WithParamInterface<TeardownRow> {
protected:
    static void SetUpTestSuite()
    {
        SdkMeetingFixture::SetUpTestSuite();
        s_xvfb = new vyntest::XvfbServer("1024x480x24");
    }
    static void TearDownTestSuite()
    {
        delete s_xvfb;
        s_xvfb = nullptr;
        SdkMeetingFixture::TearDownTestSuite();
    }

    void SetUp() override
    {
        SdkMeetingFixture::SetUp();
        if (WithMedia(GetParam().stage)) {
            // The preview and the received video are drawn into windows of their own.
            ASSERT_FALSE(s_xvfb->display().empty()) << "Xvfb could not be started";
            display = XOpenDisplay(s_xvfb->display().c_str());
            ASSERT_NE(display, nullptr);
            vyntest::MapSideBySide(display, windows, 2, kWindowWidth, kWindowHeight);
        }
        // The SDK watches the microphone and camera classes, so an unplug reaches it.
        const std::string classes = Work("teardown_classes");
        ASSERT_TRUE(std::filesystem::create_directories(classes + "/{6994AD04-93EF-11D0-A3CC-00A0C9223196}"));
        ASSERT_TRUE(std::filesystem::create_directories(classes + "/{E5323777-F976-4F5B-9B55-B94699C46E44}"));
        MMNotificationClient::SetClassFolder(classes);
        // The sound card's library is held from here on; its hot-plug thread runs from its first
        // report, so it is started now, before the threads are counted.
        avdevice = dlopen((BinDir() + "/libAVDevice.so").c_str(), RTLD_NOW);
        ASSERT_NE(avdevice, nullptr) << dlerror();
        if (GetParam().stage == Stage::kPreviewOpen) {
            // A camera for the preview from the SDK's first look at the cameras on.
            IVideoDeviceTestControl* machine = GetVideoDeviceTestControl();
            ASSERT_NE(machine, nullptr);
            machine->SetCameras({{0, 0, u"cam-0", u"Camera 0", 0}}, false);
        }
        IMMDeviceTestControl* hotPlug = GetMMDeviceTestControl();
        ASSERT_NE(hotPlug, nullptr);
        hotPlug->RaiseDeviceInterfaceChange(DEVICE_CLASS_AUDIO, true);
        ASSERT_TRUE(hotPlug->WaitDelivered(vyntest::kWaitSeconds * 1000));
        threadsAtStart = vyntest::ThreadCount();
        g_teardownGate.armed = g_teardownGate.reached = g_teardownGate.released = g_teardownGate.refused = false;
        g_teardownGate.openedByLogout = true;
        commonutil::SetTestPointHandler(&HoldStartUntilTeardown);
    }
    void TearDown() override
    {
        OpenGate(g_teardownGate);
        if (peer) {
            peer->Leave();
            peer.reset();
        }
        SdkMeetingFixture::TearDown();
        // The windows outlive the SDK's views of them.
        if (display) {
            for (Window window : windows)
                if (window) XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
        commonutil::SetTestPointHandler(nullptr);
        MMNotificationClient::SetClassFolder("");
        // The machine's devices as the next test expects them, a failed unplug row included.
        if (audio) audio->Reset();
        if (cameras) cameras->Reset();
        if (avdevice) dlclose(avdevice);
    }

    // initSdk, with the sound card's library held so that its control outlives a release.
    void InitHeld(const std::string& name)
    {
        Init(name);
        if (!avdevice) avdevice = dlopen("libAVDevice.so", RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(avdevice, nullptr);
        audio = GetAVDeviceTestControl();
        ASSERT_NE(audio, nullptr);
        cameras = GetVideoDeviceTestControl();
        ASSERT_NE(cameras, nullptr);
    }

    // The microphone captures: a StartCapture not followed by a StopCapture, on a live device.
    bool Capturing()
    {
        for (const std::string& call : audio->TakeCallLog()) {
            if (call.compare(0, 13, "StartCapture ") == 0) capturing = true;
            if (call == "StopCapture") capturing = false;
            if (call == "RefreshDevices") ++refreshes;
        }
        return capturing && audio->LiveComponents() > 0;
    }

    // Logs in as "bob" and waits until the join is at the row's stage.
    void JoinUntil(Stage stage)
    {
        if (stage == Stage::kStartedUp || stage == Stage::kCreating || stage == Stage::kRoomInitialised) {
            std::lock_guard<std::mutex> guard(g_teardownGate.lock);
            g_teardownGate.armed = true;
            g_teardownGate.point = stage == Stage::kStartedUp ? "LoginImpl::OnRoomLoginResult"
                                   : stage == Stage::kCreating
                                       ? "MeetingFrontFrame::CreateMeeting"
                                       : "MeetingFrontFrame::CreateMeeting: the room is initialised";
            // Held through the whole logout: the start-up's session is handed on, no meeting made.
            g_teardownGate.openedByLogout = stage != Stage::kStartedUp;
        }
        ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        switch (stage) {
        case Stage::kFrontAnswer: ASSERT_TRUE(servers->Wait("front", "recv", 1, 30000)); break;
        case Stage::kRoomLogin: ASSERT_TRUE(servers->Wait("meeting", "recv", 1, 6501)); break;
        case Stage::kStartAnswer: ASSERT_TRUE(servers->Wait("meeting", "recv", 1, 6517)); break;
        case Stage::kStartedUp:
        case Stage::kCreating:
        case Stage::kRoomInitialised: {
            std::unique_lock<std::mutex> guard(g_teardownGate.lock);
            ASSERT_TRUE(g_teardownGate.changed.wait_for(guard, std::chrono::seconds(vyntest::kWaitSeconds),
                                                        [] { return g_teardownGate.reached; }));
            break;
        }
        case Stage::kInMeeting:
        case Stage::kPreviewOpen:
        case Stage::kRecording:
        case Stage::kRemoteVideo: {
            ASSERT_EQ(events.WaitForResult("room"), "room 0");
            ASSERT_TRUE(events.WaitFor("started"));
            // The first member is the host: its own broadcast opens the microphone.
            const int me = sdk->getUserManager()->getMyUserId();
            ASSERT_EQ(sdk->getAudioManager()->broadcastAudio(me, true), ERR_SUCCESS);
            ASSERT_TRUE(vyntest::WaitUntil([&] { return Capturing(); }));
            StartMedia(stage);
            break;
        }
        }
    }

    // The row's media under way in the meeting.
    void StartMedia(Stage stage)
    {
        IVideoManager* video = sdk->getVideoManager();
        switch (stage) {
        case Stage::kPreviewOpen: {
            // The own camera previewed: the view draws its frames.
            cameras->TakeCallLog();
            ASSERT_EQ(video->startLocalVideoPreview(0, static_cast<intptr_t>(windows[0])), ERR_SUCCESS);
            int view = -1;
            for (const std::string& call : cameras->TakeCallLog())
                if (call.compare(0, 11, "CreateView ") == 0) view = std::atoi(call.c_str() + 11);
            ASSERT_GE(view, 0);
            ASSERT_TRUE(vyntest::WaitUntil([&] { return cameras->ViewFrames(view) >= 3; }));
            break;
        }
        case Stage::kRecording: {
            // Room enough on the disk, whatever the machine has.
            std::shared_ptr<MeetingManagerImpl> manager = MeetingInsideFrame::Instance()->GetObjects().mvp->GetManager();
            ASSERT_NE(manager, nullptr);
            ScreenRecordSystem system = ScreenRecordSystem::Default();
            system.statFs = [](const char*, struct statvfs* out) {
                *out = {};
                out->f_frsize = 1;
                out->f_bsize = 1;
                out->f_bavail = uint64_t{1} << 40;
                return 0;
            };
            manager->GetScreenRecorder().SetSystem(system);
            const std::string folder = Work("records");
            ASSERT_TRUE(std::filesystem::create_directories(folder));
            const std::u16string wide(folder.begin(), folder.end());
            ASSERT_EQ(sdk->getMeetingManager()->startLocalRecord(wide.c_str(), u"teardown.mp4"), ERR_SUCCESS);
            IScreenRecorderTestControl* screens = GetScreenRecorderTestControl();
            ASSERT_NE(screens, nullptr);
            ASSERT_TRUE(vyntest::WaitUntil([&] { return screens->ScreenFrames() >= 2 && screens->AudioBytes() > 0; }));
            break;
        }
        case Stage::kRemoteVideo: {
            // carol publishes her camera and microphone; her camera is viewed.
            peer = StartPeer("carol", {"--camera", "--mic"}, {{"DISPLAY", ""}});
            ASSERT_TRUE(peer->WaitForLine("call broadcastAudio 0")) << peer->Text();
            const int carol = peer->NumberAfter("me");
            ASSERT_GT(carol, 0) << peer->Text();
            uint8_t channel = 0;
            ASSERT_TRUE(vyntest::WaitUntil([&] {
                const UserInfo* info = sdk->getUserManager()->getUserInfo(carol);
                if (!info || !info->videoChannels[0].valid || info->videoChannels[0].state == 0) return false;
                channel = info->videoChannels[0].id;
                return true;
            })) << peer->Text();
            ASSERT_EQ(video->startCheckVideoView(carol, channel, static_cast<intptr_t>(windows[1])), ERR_SUCCESS);
            IMultiAVMPTestControl* avmp = GetMultiAVMPTestControl();
            ASSERT_NE(avmp, nullptr);
            ASSERT_TRUE(vyntest::WaitUntil([&] { return avmp->StreamCount(static_cast<uint32_t>(carol), 2, channel) > 3; }));
            break;
        }
        default:
            break;
        }
    }

    // The machine loses its microphones and cameras, as a hot-plug tells it; the SDK rescans.
    void Unplug()
    {
        const int before = refreshes;
        cameras->SetCameras({}, true);
        audio->SetCapNames({}, true);
        EXPECT_TRUE(vyntest::WaitUntil([&] {
            Capturing();
            return refreshes > before;
        }));
    }

    // The room's session ended, so the server let the user go. The leave (6505) goes out before
    // the close; a start that the room sends at the same moment can make the server lose it (its
    // answer meets the closed socket), but never the close.
    bool RoomLeft() { return servers->Wait("meeting", "close", 1); }

    // A whole join again, left with exitMeeting: the SDK was not spoiled by the teardown.
    void JoinAndLeaveAgain()
    {
        events.Clear();
        const int logins = servers->Count("meeting", "recv", 6501);
        const int connections = servers->Count("meeting", "connect");
        ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        ASSERT_EQ(events.WaitForResult("room"), "room 0");
        ASSERT_TRUE(events.WaitFor("started"));
        EXPECT_EQ(servers->Count("meeting", "recv", 6501), logins + 1);
        // The room login went over a session of its own, not one an earlier room left open.
        EXPECT_EQ(servers->Count("meeting", "connect"), connections + 1);
        sdk->getMeetingManager()->exitMeeting();
        EXPECT_TRUE(events.WaitFor("exit"));
    }

    static vyntest::XvfbServer* s_xvfb;
    Display* display = nullptr;
    Window windows[2] = {0, 0};
    std::unique_ptr<HostProcess> peer;
    void* avdevice = nullptr;
    IAVDeviceTestControl* audio = nullptr;
    IVideoDeviceTestControl* cameras = nullptr;
    bool capturing = false;
    int refreshes = 0; // RefreshDevices calls seen by Capturing
    int threadsAtStart = 0;
};

vyntest::XvfbServer* SdkTeardownE2E::s_xvfb = nullptr;

// Each answer the stage waits for is swallowed once: the next login gets it.
std::string FrontScript(Stage stage)
{
    if (stage != Stage::kFrontAnswer) return kFront;
    return "{" + kFrontFamily + R"(, "rules": [{"on": 30000, "actions": [], "times": 1}]})";
}

std::string MeetingScript(Stage stage)
{
    if (stage == Stage::kRoomLogin) return R"({"room": {}, "rules": [{"on": 6501, "actions": [], "times": 1}]})";
    if (stage == Stage::kStartAnswer) return R"({"room": {}, "rules": [{"on": 6517, "actions": [], "times": 1}]})";
    // A member's camera (the own one previewed, the other participant's received) is kept in the
    // room only with the right to publish it.
    if (WithMedia(stage))
        return R"({"room": {"roles": [{"code": "chairman", "tree": [)" + std::string(vyntest::kPublishRights) +
               R"(]}, {"code": "attendee", "tree": [)" + vyntest::kPublishRights + "]}]}}";
    return kRoom;
}

TEST_P(SdkTeardownE2E, LeavesNothingBehindAndJoinsAgain)
{
    const TeardownRow row = GetParam();
    StartServers(FrontScript(row.stage), MeetingScript(row.stage));
    InitHeld("teardown");
    JoinUntil(row.stage);
    if (HasFatalFailure()) return;
    // The room's session is open from the room login on: leaving it is heard by the server.
    const bool roomReached = row.stage != Stage::kFrontAnswer;
    // The room exists (exitMeeting leaves only an existing one).
    const bool roomMade = row.stage == Stage::kRoomInitialised || row.stage == Stage::kStartAnswer ||
                          row.stage == Stage::kInMeeting || WithMedia(row.stage);
    // The join, left alone, reaches the meeting (no answer of it is swallowed).
    const bool joinGoesOn = row.stage != Stage::kFrontAnswer && row.stage != Stage::kRoomLogin &&
                            row.stage != Stage::kStartAnswer;

    switch (row.action) {
    case Action::kReleaseSdk:
        initialised = false;
        sdk->releaseSdk();
        EXPECT_FALSE(Capturing());
        EXPECT_EQ(vyntest::ThreadCount(), threadsAtStart);
        // The next initSdk and login meet nothing of the torn-down one.
        InitHeld("teardown_again");
        JoinAndLeaveAgain();
        break;
    case Action::kLogout:
        sdk->getLoginManager()->logout();
        OpenGate(g_teardownGate);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return !Capturing(); }));
        if (roomReached) {
            EXPECT_TRUE(RoomLeft());
        }
        // A meeting made or being made is left as exitMeeting leaves it.
        if (roomMade || row.stage == Stage::kCreating) {
            EXPECT_EQ(events.Count("exit"), 1);
        }
        if (row.stage == Stage::kStartedUp) {
            // The login's success, held until after the logout, makes no meeting and tells nothing.
            std::unique_lock<std::mutex> guard(g_teardownGate.lock);
            EXPECT_TRUE(g_teardownGate.changed.wait_for(guard, std::chrono::seconds(vyntest::kWaitSeconds),
                                                        [] { return g_teardownGate.refused; }));
            guard.unlock();
            EXPECT_EQ(events.Count("exit"), 0);
            EXPECT_EQ(events.Starting("room").size(), 0u);
        }
        JoinAndLeaveAgain();
        break;
    case Action::kExitMeeting: {
        // An entry under way at this stage, before its outcome was told.
        const bool entering = row.stage == Stage::kFrontAnswer || row.stage == Stage::kRoomLogin ||
                              row.stage == Stage::kStartedUp || row.stage == Stage::kCreating ||
                              row.stage == Stage::kRoomInitialised;
        EXPECT_EQ(sdk->getMeetingManager()->exitMeeting(), ERR_SUCCESS);
        OpenGate(g_teardownGate);
        // The leave is the outcome of an entry under way as of a meeting: one onExitRoom.
        EXPECT_TRUE(events.WaitFor("exit"));
        EXPECT_EQ(events.Count("exit"), 1);
        if (roomReached) {
            EXPECT_TRUE(RoomLeft());
        }
        EXPECT_TRUE(vyntest::WaitUntil([&] { return !Capturing(); }));
        if (entering) {
            // The entry ends there: no room is entered and no failure is told for the host's
            // own leave, whatever the start still did.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_TRUE(events.Starting("room").empty()) << ::testing::PrintToString(events.Starting(""));
            EXPECT_TRUE(events.Starting("enter").empty()) << ::testing::PrintToString(events.Starting(""));
            EXPECT_EQ(events.Count("started"), 0);
            EXPECT_EQ(events.Count("exit"), 1);
            if (roomMade) {
                // Nothing of the refused start stays bound to the meeting application.
                EXPECT_EQ(MeetingInsideFrame::Instance()->GetDocumentImpl(), nullptr);
            }
        }
        JoinAndLeaveAgain();
        break;
    }
    case Action::kUnplug:
        Unplug();
        OpenGate(g_teardownGate);
        if (joinGoesOn) {
            // The join goes on without devices, and the meeting is left as usual; the capture
            // ends with it.
            EXPECT_EQ(events.WaitForResult("room"), "room 0");
            EXPECT_TRUE(events.WaitFor("started"));
            sdk->getMeetingManager()->exitMeeting();
            EXPECT_TRUE(events.WaitFor("exit"));
            EXPECT_TRUE(RoomLeft());
            EXPECT_TRUE(vyntest::WaitUntil([&] { return !Capturing(); }));
        }
        // Where the stage swallowed an answer, the release below ends the join.
        break;
    }
    Release();
    EXPECT_FALSE(Capturing());
    EXPECT_EQ(vyntest::ThreadCount(), threadsAtStart);
    if (row.action == Action::kUnplug) {
        // The devices back, a new initSdk joins and leaves again.
        audio->Reset();
        cameras->Reset();
        capturing = false;
        InitHeld("unplug_again");
        JoinAndLeaveAgain();
        Release();
        EXPECT_EQ(vyntest::ThreadCount(), threadsAtStart);
    }
}

std::vector<TeardownRow> TeardownRows()
{
    std::vector<TeardownRow> rows;
    for (Action action : {Action::kReleaseSdk, Action::kLogout, Action::kExitMeeting, Action::kUnplug})
        for (Stage stage : {Stage::kFrontAnswer, Stage::kRoomLogin, Stage::kStartedUp, Stage::kCreating,
                            Stage::kRoomInitialised, Stage::kStartAnswer, Stage::kInMeeting, Stage::kPreviewOpen,
                            Stage::kRecording, Stage::kRemoteVideo})
            rows.push_back({stage, action});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Stages, SdkTeardownE2E, ::testing::ValuesIn(TeardownRows()), RowName);

} // namespace
