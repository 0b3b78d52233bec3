// A host's frame observer that acts on the stream it is fed from, and view calls while the media
// server is slow to answer, through getSdkManager against the local servers: another member (a
// vyn_host) publishes her camera, which the test views in a window of a private Xvfb display.
#include "CommonUtil/TestPoint.h"
#include "SdkMeetingFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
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

using Clock = std::chrono::steady_clock;

// The other member's frames counted and, once armed, one call made from
// inside the observer on the thread that feeds it.
class FrameEvents : public VideoHandler {
public:
    void onVideoFrameData(int userId, int channel, const void* data, int length) override
    {
        if (userId != m_user.load() || channel != m_channel.load() || !data || length <= 0) return;
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_frames;
            if (m_callDone) ++m_framesAfterCall;
            call.swap(m_call);
            if (call) m_callStarted = true;
        }
        m_changed.notify_all();
        if (!call) return;
        call();
        std::lock_guard<std::mutex> guard(m_lock);
        m_callDone = true;
        m_changed.notify_all();
    }
    void Watch(int userId, int channel)
    {
        m_user = userId;
        m_channel = channel;
    }
    // `call` runs inside the next frame of the watched stream.
    void Arm(std::function<void()> call)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_call = std::move(call);
        m_callDone = false;
        m_framesAfterCall = 0;
    }
    bool WaitCallDone(std::chrono::seconds bound)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, bound, [this] { return m_callDone; });
    }
    bool WaitFrames(int more)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        const int target = m_frames + more;
        return m_changed.wait_for(guard, vyntest::kWaitTimeout, [&] { return m_frames >= target; });
    }
    int FramesAfterCall()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_framesAfterCall;
    }
    bool CallStarted()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_callStarted;
    }

private:
    std::atomic<int> m_user{-1};
    std::atomic<int> m_channel{-1};
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_frames = 0;
    std::function<void()> m_call;
    bool m_callStarted = false;
    bool m_callDone = false;
    int m_framesAfterCall = 0;
};

// Generous: an idle machine needs well under a second for each.
constexpr std::chrono::seconds kCallBound{vyntest::kWaitSeconds};

// kLogoutCancelHeld: a logout whose thread stays a while after it has cancelled the start, so
// that whatever the cancel set off (a media connection shut under the meeting) runs meanwhile.
enum class Call { kPauseVideo, kStopCheckVideoView, kExitMeeting, kLogout, kLogoutCancelHeld };

const char* CallName(Call call)
{
    switch (call) {
    case Call::kPauseVideo: return "PauseVideo";
    case Call::kStopCheckVideoView: return "StopCheckVideoView";
    case Call::kExitMeeting: return "ExitMeeting";
    case Call::kLogout: return "Logout";
    case Call::kLogoutCancelHeld: return "LogoutCancelHeld";
    }
    return "?";
}

constexpr int kWindowWidth = 320;
constexpr int kWindowHeight = 240;

class FrameObserverFixture : public SdkMeetingFixture {
protected:
    void SetUp() override
    {
        SdkMeetingFixture::SetUp();
        ASSERT_FALSE(xvfb.display().empty()) << "Xvfb could not be started";
        display = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(display, nullptr);
        vyntest::MapSideBySide(display, &window, 1, kWindowWidth, kWindowHeight);
    }
    void TearDown() override
    {
        if (peer) {
            peer->Leave();
            peer.reset();
        }
        SdkMeetingFixture::TearDown();
        if (display) {
            if (window) XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }

    // In a room whose members publish, as bob, with `video` as the video handler.
    void EnterPublishingRoom(const std::string& work, IVideoEventHandler* video)
    {
        const std::string rights = vyntest::kPublishRights;
        StartServers(kFront, R"({"room": {"roles": [{"code": "chairman", "tree": [)" + rights +
                                 R"(]}, {"code": "attendee", "tree": [)" + rights + "]}]}}");
        ASSERT_NO_FATAL_FAILURE(Init(work));
        sdk->getVideoManager()->setEventHandler(video);
        ASSERT_NO_FATAL_FAILURE(EnterRoom());
    }
    // In the room as bob, with carol's camera published; her user id and camera channel.
    void EnterWithPeer()
    {
        ASSERT_NO_FATAL_FAILURE(EnterPublishingRoom("frames", &frames));
        peer = StartPeer("carol", {"--camera"}, {{"DISPLAY", ""}});
        ASSERT_TRUE(peer->WaitForPrefix("me ")) << peer->Text();
        carol = peer->NumberAfter("me");
        ASSERT_GT(carol, 0) << peer->Text();
        const int channel = PublishedCamera(carol);
        ASSERT_GE(channel, 0) << peer->Text();
        camera = static_cast<uint8_t>(channel);
        frames.Watch(carol, camera);
    }

    int StartView()
    {
        return sdk->getVideoManager()->startCheckVideoView(carol, camera, static_cast<intptr_t>(window));
    }

    // Asks the media server to hold back its next answer to bob's `request` for `ms`.
    void StallMediaAnswer(const std::string& request, int ms)
    {
        const int me = sdk->getUserManager()->getMyUserId();
        rapidjson::Document answer = servers->Control(R"({"op": "media", "action": "stall", "user": )" +
                                                      std::to_string(me) + R"(, "request": ")" + request +
                                                      R"(", "ms": )" + std::to_string(ms) + "}");
        ASSERT_TRUE(answer.HasMember("ok") && answer["ok"].GetBool());
    }
    // Whether the media server has answered every request it was asked to hold back: each came
    // and its answer went out.
    bool StallsAnswered()
    {
        rapidjson::Document state = servers->Control(R"({"op": "media", "action": "state"})");
        return state.HasMember("stalls") && state["stalls"].GetInt() == 0 && state.HasMember("holding") &&
               state["holding"].GetInt() == 0;
    }

    vyntest::XvfbServer xvfb{"640x480x24"};
    Display* display = nullptr;
    Window window = 0;
    FrameEvents frames;
    std::unique_ptr<HostProcess> peer;
    int carol = 0;
    uint8_t camera = 0;
};

class FrameObserverCallE2E : public FrameObserverFixture, public ::testing::WithParamInterface<Call> {};

// The call is made from inside onVideoFrameData, for the stream that feeds it, and returns; then
// the host's own thread releases the SDK. Neither waits for the other.
TEST_P(FrameObserverCallE2E, ACallFromInsideTheObserverAndTheReleaseAfterItEnd)
{
    const Call call = GetParam();
    EnterWithPeer();
    if (HasFatalFailure()) return;
    ASSERT_EQ(StartView(), ERR_SUCCESS);
    ASSERT_EQ(sdk->getVideoManager()->setVideoFrameDataObserver(carol, camera, true), ERR_SUCCESS);
    ASSERT_TRUE(frames.WaitFrames(3)) << peer->Text();

    if (call == Call::kLogoutCancelHeld) {
        // Only widens the window: the row's outcome does not depend on how long it stays open.
        commonutil::SetTestPointHandler([](const char* point) {
            if (std::strcmp(point, "LoginImpl::StopEntry: the start was cancelled") == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        });
    }
    std::atomic<int> answer{-1};
    frames.Arm([&] {
        switch (call) {
        case Call::kPauseVideo: answer = sdk->getVideoManager()->pauseVideo(carol, camera, true); break;
        case Call::kStopCheckVideoView: answer = sdk->getVideoManager()->stopCheckVideoView(carol, camera); break;
        case Call::kExitMeeting: answer = sdk->getMeetingManager()->exitMeeting(); break;
        case Call::kLogout:
        case Call::kLogoutCancelHeld: answer = sdk->getLoginManager()->logout(); break;
        }
    });
    if (!frames.WaitCallDone(kCallBound)) {
        ASSERT_TRUE(frames.CallStarted()) << "no frame came to make the call in";
        std::fprintf(stderr, "%s from inside onVideoFrameData did not return: the SDK is deadlocked\n", CallName(call));
        std::fflush(stderr);
        ExitDeadlocked();
    }
    commonutil::SetTestPointHandler(nullptr);
    EXPECT_EQ(answer.load(), ERR_SUCCESS);
    if (call == Call::kPauseVideo || call == Call::kStopCheckVideoView) {
        // Once the call returned the stream hands nothing more to the observer; a stop on its own
        // thread leaves no stream behind. A little while for a frame that should not come.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(frames.FramesAfterCall(), 0);
    }
    if (call == Call::kPauseVideo) {
        // Resumed from the host's thread, the stream shows again.
        ASSERT_EQ(sdk->getVideoManager()->pauseVideo(carol, camera, false), ERR_SUCCESS);
        EXPECT_TRUE(frames.WaitFrames(2)) << peer->Text();
    }
    if (call == Call::kStopCheckVideoView) {
        // The view can be opened again at once.
        ASSERT_EQ(StartView(), ERR_SUCCESS);
        ASSERT_EQ(sdk->getVideoManager()->setVideoFrameDataObserver(carol, camera, true), ERR_SUCCESS);
        EXPECT_TRUE(frames.WaitFrames(2)) << peer->Text();
    }
    if (call == Call::kExitMeeting || call == Call::kLogout || call == Call::kLogoutCancelHeld) {
        EXPECT_TRUE(events.WaitFor("exit"));
        // The host's own leave is no loss of the meeting.
        EXPECT_EQ(events.Count("reconnect start"), 0);
    }

    initialised = false;
    WithinBound("releaseSdk after the call", kCallBound, [&] { sdk->releaseSdk(); });
    SetEveryHandler<EventLog>(sdk, nullptr);
    // A stream ended from its own thread lets that thread go by itself, once the observer returned.
    EXPECT_TRUE(vyntest::WaitUntil([&] { return vyntest::ThreadsSince(threadsBefore).empty(); }))
        << ::testing::PrintToString(vyntest::ThreadsSince(threadsBefore)) << " left";
}

std::string CallRowName(const ::testing::TestParamInfo<Call>& info) { return CallName(info.param); }

INSTANTIATE_TEST_SUITE_P(Calls, FrameObserverCallE2E,
                         ::testing::Values(Call::kPauseVideo, Call::kStopCheckVideoView, Call::kExitMeeting,
                                           Call::kLogout, Call::kLogoutCancelHeld),
                         CallRowName);

using MediaServerStallE2E = FrameObserverFixture;

// The media server holds back its answers to bob's subscriptions: opening, pausing and resuming a
// view return without waiting for them, and the pictures follow once the server answered.
TEST_F(MediaServerStallE2E, ViewCallsReturnBeforeTheServerAnswers)
{
    EnterWithPeer();
    if (HasFatalFailure()) return;
    // Half the connection's 5-s answer bound: the answer, late, is still taken on a loaded machine.
    constexpr int kStallMs = 2500;
    // The call returns while the server still holds its answer back: a call that waited for the
    // answer returns only after it went out.
    auto returnsFirst = [&](const std::function<int()>& call, int* answer) {
        const Clock::time_point start = Clock::now();
        *answer = call();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_FALSE(StallsAnswered()) << "the call returned after the held answer, in " << took << " ms";
    };
    int answer = -1;
    ASSERT_NO_FATAL_FAILURE(StallMediaAnswer("SUB", kStallMs));
    returnsFirst([&] { return StartView(); }, &answer);
    EXPECT_EQ(answer, ERR_SUCCESS);
    ASSERT_EQ(sdk->getVideoManager()->setVideoFrameDataObserver(carol, camera, true), ERR_SUCCESS);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return StallsAnswered(); }));
    EXPECT_TRUE(frames.WaitFrames(3)) << peer->Text();

    // A pause ends the subscription and a resume asks for it again: neither waits either.
    ASSERT_NO_FATAL_FAILURE(StallMediaAnswer("UNSUB", kStallMs));
    returnsFirst([&] { return sdk->getVideoManager()->pauseVideo(carol, camera, true); }, &answer);
    EXPECT_EQ(answer, ERR_SUCCESS);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return StallsAnswered(); }));
    ASSERT_NO_FATAL_FAILURE(StallMediaAnswer("SUB", kStallMs));
    returnsFirst([&] { return sdk->getVideoManager()->pauseVideo(carol, camera, false); }, &answer);
    EXPECT_EQ(answer, ERR_SUCCESS);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return StallsAnswered(); }));
    EXPECT_TRUE(frames.WaitFrames(3)) << peer->Text();
    // Nobody reconnected for it.
    EXPECT_EQ(events.Count("reconnect start"), 0);
}

// Every member's frames counted; once armed, the next frame of one member stays in the observer
// until the test lets it go (bounded, so that a call that waits for it ends instead of the test).
class HoldingObserver : public VideoHandler {
public:
    void onVideoFrameData(int userId, int, const void* data, int length) override
    {
        if (!data || length <= 0) return;
        std::unique_lock<std::mutex> guard(m_lock);
        ++m_frames[userId];
        m_changed.notify_all();
        if (userId != m_holdFor) return;
        m_holdFor = -1;
        m_holding = true;
        m_changed.notify_all();
        m_changed.wait_for(guard, vyntest::kWaitTimeout, [this] { return m_let; });
        m_holding = false;
        m_changed.notify_all();
    }
    void HoldNext(int userId)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_holdFor = userId;
        m_let = false;
    }
    bool WaitHolding()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, vyntest::kWaitTimeout, [this] { return m_holding; });
    }
    bool Holding()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_holding;
    }
    void Let()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_let = true;
        m_changed.notify_all();
    }
    bool WaitReturned()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, vyntest::kWaitTimeout, [this] { return !m_holding; });
    }
    // `more` frames of the member from now on.
    bool WaitFrames(int userId, int more)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        const int target = m_frames[userId] + more;
        return m_changed.wait_for(guard, vyntest::kWaitTimeout, [&] { return m_frames[userId] >= target; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<int, int> m_frames;
    int m_holdFor = -1;
    bool m_holding = false;
    bool m_let = false;
};

// Which member's frame the observer holds through the leave: carol's streams come first by user
// id, dave's last.
struct HeldRow {
    const char* name;
    int held;  // 0: carol, 1: dave
};

std::ostream& operator<<(std::ostream& out, const HeldRow& row) { return out << row.name; }

class ObserverHoldsAFrameThroughARejoinE2E : public FrameObserverFixture, public ::testing::WithParamInterface<HeldRow> {
protected:
    // As the fixture's, with the second member and the two views.
    void TearDown() override
    {
        observer.Let();
        for (std::unique_ptr<HostProcess>* member : {&peer, &second}) {
            if (!*member) continue;
            (*member)->Leave();
            member->reset();
        }
        SdkMeetingFixture::TearDown();
        if (!display) return;
        for (Window view : {views[0], views[1], window})
            if (view) XDestroyWindow(display, view);
        XCloseDisplay(display);
        display = nullptr;
    }
    HoldingObserver observer;
    std::unique_ptr<HostProcess> second;
    Window views[2] = {0, 0};
};

// Bob observes carol's and dave's cameras; the observer holds a frame of one of them while bob
// leaves, joins again and opens both views anew. Observing each member again returns at once,
// the held one too (its old frame is no frame of this meeting), and once the observer lets the
// old frame go, both members' frames come: what the leave let go of touches nothing the next
// meeting set.
TEST_P(ObserverHoldsAFrameThroughARejoinE2E, BothMembersAreObservedAgainAtOnce)
{
    const HeldRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(EnterPublishingRoom("rejoin_frames", &observer));
    peer = StartPeer("carol", {"--camera"}, {{"DISPLAY", ""}});
    ASSERT_TRUE(peer->WaitForPrefix("me ")) << peer->Text();
    second = StartPeer("dave", {"--camera"}, {{"DISPLAY", ""}});
    ASSERT_TRUE(second->WaitForPrefix("me ")) << second->Text();
    const int members[2] = {peer->NumberAfter("me"), second->NumberAfter("me")};
    ASSERT_LT(members[0], members[1]);
    vyntest::MapSideBySide(display, views, 2, kWindowWidth, kWindowHeight);
    IVideoManager* video = sdk->getVideoManager();
    // Both views opened and observed, `first` first; with `held`, each call returns while the
    // observer still holds the old frame.
    auto observeBoth = [&](int first, bool held) {
        for (int i : {first, 1 - first}) {
            const int camera = PublishedCamera(members[i]);
            ASSERT_GE(camera, 0) << peer->Text() << second->Text();
            ASSERT_EQ(video->startCheckVideoView(members[i], static_cast<uint8_t>(camera), static_cast<intptr_t>(views[i])),
                      ERR_SUCCESS);
            EXPECT_EQ(video->setVideoFrameDataObserver(members[i], static_cast<uint8_t>(camera), true), ERR_SUCCESS);
            if (held) {
                EXPECT_TRUE(observer.Holding()) << "observing " << members[i] << " waited for the held frame";
            }
        }
    };
    ASSERT_NO_FATAL_FAILURE(observeBoth(0, false));
    for (int member : members) ASSERT_TRUE(observer.WaitFrames(member, 3)) << member;

    const int held = members[row.held];
    observer.HoldNext(held);
    ASSERT_TRUE(observer.WaitHolding()) << "no frame of " << held << " came";
    WithinBound("exitMeeting while the observer holds a frame", kCallBound,
                [&] { EXPECT_EQ(sdk->getMeetingManager()->exitMeeting(), ERR_SUCCESS); });
    ASSERT_TRUE(events.WaitFor("exit"));
    ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
    ASSERT_TRUE(events.WaitFor("room 0", 2));
    ASSERT_TRUE(events.WaitFor("started", 2));
    ASSERT_TRUE(observer.Holding()) << "the observer gave the held frame up before the next meeting was in";

    // The other member first, the held one last: a late release of the old sinks would clear
    // the first, a wait for the old frame would hold the last.
    ASSERT_NO_FATAL_FAILURE(observeBoth(1 - row.held, true));
    observer.Let();
    ASSERT_TRUE(observer.WaitReturned());
    for (int member : members) EXPECT_TRUE(observer.WaitFrames(member, 3)) << "no frames of " << member << " came";
}

INSTANTIATE_TEST_SUITE_P(Held, ObserverHoldsAFrameThroughARejoinE2E,
                         ::testing::Values(HeldRow{"FirstMember", 0}, HeldRow{"SecondMember", 1}),
                         [](const ::testing::TestParamInfo<HeldRow>& info) { return std::string(info.param.name); });

} // namespace
