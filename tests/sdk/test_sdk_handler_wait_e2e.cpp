// Host handlers that wait for the host's own threads, and the order of a room's events against
// its entry, through getSdkManager against the local servers; the other participant is a vyn_host
// (carol) sharing her screen on a private Xvfb display, where bob's views are too.
//  - A handler of each family waits for the host's main thread to finish logout or exitMeeting,
//    as a host that hands its events to its GUI thread and waits for them does: both return.
//  - Every room event of an entry into a room where carol publishes and shares comes after the
//    entry's onEnterRoom(0), her share after her onUserEnter; an entry that fails raises none.
#include "CommonUtil/TestPoint.h"
#include "SdkMeetingFixture.h"
#include "SilentListener.h"
#include "TestPointHold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <functional>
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

// The events of bob's log, and a wait inside the one handler armed: it tells that it was
// entered, then waits for the main thread's leave to return.
class WaitingLog : public EventLog {
public:
    void Arm(const std::string& handler)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_armed = handler;
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, vyntest::kWaitTimeout, [this] { return m_entered; });
    }
    void LeaveReturned()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_left = true;
        m_changed.notify_all();
    }
    bool WaitHandlerReturned()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, vyntest::kWaitTimeout, [this] { return m_returned; });
    }
    bool HandlerReturned()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_returned;
    }
    // Whether the handler gave its wait up: the leave waited for the handler.
    bool WaitedOut()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_waitedOut;
    }
    const char* Waiting()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_armed.c_str();
    }

    void onLoginRoom(int result) override { Wait("onLoginRoom", [&] { EventLog::onLoginRoom(result); }); }
    void onEnterRoom(int result) override { Wait("onEnterRoom", [&] { EventLog::onEnterRoom(result); }); }
    void onInitCompleted() override { Wait("onInitCompleted", [&] { EventLog::onInitCompleted(); }); }
    void onUserEnter(int id) override { Wait("onUserEnter", [&] { EventLog::onUserEnter(id); }); }
    void onUserLeave(int id) override { Wait("onUserLeave", [&] { EventLog::onUserLeave(id); }); }
    void onRemotePubAudio(int id, int state) override
    {
        Wait("onRemotePubAudio", [&] { EventLog::onRemotePubAudio(id, state); });
    }
    void onRemotePubVideo(int id, int channel, int state) override
    {
        Wait("onRemotePubVideo", [&] { EventLog::onRemotePubVideo(id, channel, state); });
    }
    void onChatMessage(const ChatMessage* message) override
    {
        Wait("onChatMessage", [&] { EventLog::onChatMessage(message); });
    }
    void onRemoteScreenShare(int id, uint8_t state, uint8_t extra) override
    {
        Wait("onRemoteScreenShare", [&] { EventLog::onRemoteScreenShare(id, state, extra); });
    }
    void onReconnectStart() override { Wait("onReconnectStart", [&] { EventLog::onReconnectStart(); }); }
    void onVideoFrameData(int, int, const void* data, int length) override
    {
        if (data && length > 0) Wait("onVideoFrameData", [] {});
    }

private:
    // The first call of the armed handler waits, bounded so that a leave that waits for it ends
    // the wait instead of the test.
    void Wait(const char* handler, const std::function<void()>& log)
    {
        log();
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_entered || m_armed != handler) return;
        m_entered = true;
        m_changed.notify_all();
        m_waitedOut = !m_changed.wait_for(guard, vyntest::kWaitTimeout, [this] { return m_left; });
        m_returned = true;
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_armed;
    bool m_entered = false;
    bool m_left = false;
    bool m_waitedOut = false;
    bool m_returned = false;
};

constexpr int kWindowWidth = 320;
constexpr int kWindowHeight = 240;

// Carol's room: members publish and are published, and share.
std::string Room()
{
    const std::string rights = vyntest::kPublishRights;
    return R"({"room": {"roles": [{"code": "chairman", "tree": [)" + rights + R"(]}, {"code": "attendee", "tree": [)" +
           rights + "]}]}}";
}

class HandlerWaitFixture : public SdkMeetingFixture {
protected:
    static void SetUpTestSuite()
    {
        SdkMeetingFixture::SetUpTestSuite();
        s_xvfb = std::make_unique<vyntest::XvfbServer>("640x480x24");
    }
    static void TearDownTestSuite()
    {
        s_xvfb.reset();
        SdkMeetingFixture::TearDownTestSuite();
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
    // Carol in the room with `extra`; her room user id, once bob's log has seen her enter when
    // `seen`.
    int StartCarol(std::vector<std::string> extra, EventLog* seenBy)
    {
        peer = StartPeer("carol", std::move(extra), {{"DISPLAY", s_xvfb->display()}});
        if (!peer->WaitForPrefix("me ")) return -1;
        const int id = peer->NumberAfter("me");
        if (seenBy && !seenBy->WaitFor("user enter " + std::to_string(id))) return -1;
        return id;
    }

    // Bob enters, carol (with `carol`) enters and bob's onUserEnter holds her, and bob leaves the
    // meeting while it runs. `restore` lets the handler go and hands the events back to the
    // fixture's log when the row ends, also on a failure.
    void LeaveWhileAUserHandlerRuns(WaitingLog& waiting, const char* name, std::vector<std::string> carol,
                                    std::shared_ptr<void>& restore)
    {
        StartServers(kFront, Room());
        ASSERT_NO_FATAL_FAILURE(Init(name));
        SetEveryHandler(sdk, &waiting);
        restore = std::shared_ptr<void>(nullptr, [this, &waiting](void*) {
            waiting.LeaveReturned();
            commonutil::SetTestValueHandler(nullptr);
            commonutil::SetTestPointHandler(nullptr);
            SetEveryHandler(sdk, &events);
        });
        ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        ASSERT_TRUE(waiting.WaitFor("started"));
        waiting.Arm("onUserEnter");
        ASSERT_GT(StartCarol(std::move(carol), nullptr), 0) << peer->Text();
        ASSERT_TRUE(waiting.WaitEntered());
        std::atomic<int> left{-1};
        WithinBound("exitMeeting while onUserEnter runs", std::chrono::seconds(vyntest::kWaitSeconds),
                    [&] { left = sdk->getMeetingManager()->exitMeeting(); });
        EXPECT_EQ(left.load(), ERR_SUCCESS);
    }

    static std::unique_ptr<vyntest::XvfbServer> s_xvfb;
    std::unique_ptr<HostProcess> peer;
    Display* display = nullptr;
    Window window = 0;
};

std::unique_ptr<vyntest::XvfbServer> HandlerWaitFixture::s_xvfb;

// What brings the waiting handler's event.
enum class Cause {
    kEntry,     // bob's own entry
    kCarol,     // carol enters (with what the row adds)
    kCarolLeaves,
    kFrames,    // bob views carol's camera with a frame observer
    kServerCloses,  // the meeting server closes bob's session: the room reconnects
};

enum class Leave { kLogout, kExitMeeting };

struct WaitRow {
    const char* handler;
    Cause cause;
    std::vector<std::string> carol;  // carol's options
    Leave leave;
};

std::ostream& operator<<(std::ostream& out, const WaitRow& row) { return out << row.handler; }

class HandlerWaitsForALeave : public HandlerWaitFixture, public ::testing::WithParamInterface<WaitRow> {};

// The handler waits for the main thread's leave, which returns without waiting for it; then the
// handler returns too, and the release after both ends.
TEST_P(HandlerWaitsForALeave, BothReturn)
{
    const WaitRow& row = GetParam();
    WaitingLog waiting;
    StartServers(kFront, Room());
    ASSERT_NO_FATAL_FAILURE(Init("handler_wait"));
    SetEveryHandler(sdk, &waiting);
    if (row.cause == Cause::kEntry) waiting.Arm(row.handler);
    ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
    if (row.cause != Cause::kEntry) {
        ASSERT_TRUE(waiting.WaitFor("started"));
    }
    if (row.cause == Cause::kServerCloses) {
        waiting.Arm(row.handler);
        ASSERT_TRUE(servers->Push("meeting", R"([{"close": true}])"));
    }
    if (row.cause == Cause::kCarol || row.cause == Cause::kCarolLeaves || row.cause == Cause::kFrames) {
        if (row.cause == Cause::kCarol) waiting.Arm(row.handler);
        const int carol = StartCarol(row.carol, row.cause == Cause::kCarol ? nullptr : &waiting);
        ASSERT_GT(carol, 0) << peer->Text();
        if (row.cause == Cause::kCarolLeaves) {
            waiting.Arm(row.handler);
            ASSERT_TRUE(peer->Signal(SIGTERM));
        }
        if (row.cause == Cause::kFrames) {
            const int camera = PublishedCamera(carol);
            ASSERT_GE(camera, 0) << peer->Text();
            display = XOpenDisplay(s_xvfb->display().c_str());
            ASSERT_NE(display, nullptr);
            vyntest::MapSideBySide(display, &window, 1, kWindowWidth, kWindowHeight);
            waiting.Arm(row.handler);
            ASSERT_EQ(sdk->getVideoManager()->startCheckVideoView(carol, static_cast<uint8_t>(camera),
                                                                  static_cast<intptr_t>(window)),
                      ERR_SUCCESS);
            ASSERT_EQ(sdk->getVideoManager()->setVideoFrameDataObserver(carol, static_cast<uint8_t>(camera), true),
                      ERR_SUCCESS);
        }
    }
    ASSERT_TRUE(waiting.WaitEntered()) << "no " << row.handler << " came; " << (peer ? peer->Text() : "");

    // The host's main thread leaves while the handler waits for it.
    const std::string leave = row.leave == Leave::kLogout ? "logout" : "exitMeeting";
    std::atomic<int> answer{-1};
    WithinBound(leave + " while " + row.handler + " waits for it", std::chrono::seconds(vyntest::kWaitSeconds * 2),
                [&] {
                    answer = row.leave == Leave::kLogout ? sdk->getLoginManager()->logout()
                                                         : sdk->getMeetingManager()->exitMeeting();
                });
    waiting.LeaveReturned();
    EXPECT_EQ(answer.load(), ERR_SUCCESS);
    EXPECT_FALSE(waiting.WaitedOut()) << leave << " waited for " << row.handler;
    EXPECT_TRUE(waiting.WaitHandlerReturned());
    EXPECT_TRUE(waiting.WaitFor("exit"));

    initialised = false;
    WithinBound("releaseSdk after the leave", std::chrono::seconds(vyntest::kWaitSeconds), [&] { sdk->releaseSdk(); });
    SetEveryHandler<EventLog>(sdk, nullptr);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return vyntest::ThreadsSince(threadsBefore).empty(); }))
        << ::testing::PrintToString(vyntest::ThreadsSince(threadsBefore)) << " left";
}

std::vector<WaitRow> WaitRows()
{
    const std::vector<WaitRow> families = {
        {"onLoginRoom", Cause::kEntry, {}, Leave::kLogout},
        {"onEnterRoom", Cause::kEntry, {}, Leave::kLogout},
        {"onInitCompleted", Cause::kEntry, {}, Leave::kLogout},
        {"onUserEnter", Cause::kCarol, {}, Leave::kLogout},
        {"onUserLeave", Cause::kCarolLeaves, {}, Leave::kLogout},
        {"onRemotePubAudio", Cause::kCarol, {"--mic"}, Leave::kLogout},
        {"onRemotePubVideo", Cause::kCarol, {"--camera"}, Leave::kLogout},
        {"onChatMessage", Cause::kCarol, {"--chat", "hello"}, Leave::kLogout},
        {"onRemoteScreenShare", Cause::kCarol, {"--share"}, Leave::kLogout},
        {"onVideoFrameData", Cause::kFrames, {"--camera"}, Leave::kLogout},
        {"onReconnectStart", Cause::kServerCloses, {}, Leave::kLogout},
    };
    std::vector<WaitRow> rows;
    for (Leave leave : {Leave::kLogout, Leave::kExitMeeting})
        for (WaitRow row : families) {
            row.leave = leave;
            rows.push_back(row);
        }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Families, HandlerWaitsForALeave, ::testing::ValuesIn(WaitRows()),
                         [](const ::testing::TestParamInfo<WaitRow>& info) {
                             return std::string(info.param.handler) +
                                    (info.param.leave == Leave::kLogout ? "_Logout" : "_ExitMeeting");
                         });

// WaitingLog that also counts the frames handed to the observer.
class FrameCountingLog : public WaitingLog {
public:
    void onVideoFrameData(int userId, int channel, const void* data, int length) override
    {
        if (data && length > 0) {
            std::lock_guard<std::mutex> guard(m_frameLock);
            ++m_frames;
            m_framesChanged.notify_all();
        }
        WaitingLog::onVideoFrameData(userId, channel, data, length);
    }
    // `more` frames from now on.
    bool WaitFrames(int more)
    {
        std::unique_lock<std::mutex> guard(m_frameLock);
        const int target = m_frames + more;
        return m_framesChanged.wait_for(guard, vyntest::kWaitTimeout, [&] { return m_frames >= target; });
    }

private:
    std::mutex m_frameLock;
    std::condition_variable m_framesChanged;
    int m_frames = 0;
};

constexpr const char* kReconnectionEnded = "MeetingRoomImpl::Reconnect: ended";

class ReconnectionOutlastsARejoin : public HandlerWaitFixture, public ::testing::WithParamInterface<Leave> {
protected:
    void TearDown() override
    {
        TestPointHold::The().Disarm();
        waiting.LeaveReturned();
        HandlerWaitFixture::TearDown();
    }
    // The fixture's: the SDK may call it until the release.
    FrameCountingLog waiting;
};

// The meeting server closes bob's session, and bob's onReconnectStart waits while carol comes,
// and bob leaves, joins again and views carol's camera. Once the handler returns, the lost meeting's
// reconnection ends without touching the meeting joined meanwhile: carol's frames still come,
// bob's chat reaches her, and nothing more is raised.
TEST_P(ReconnectionOutlastsARejoin, TheNextMeetingStaysWhole)
{
    const Leave leave = GetParam();
    StartServers(kFront, Room());
    ASSERT_NO_FATAL_FAILURE(Init("reconnect_rejoin"));
    SetEveryHandler(sdk, &waiting);
    ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
    ASSERT_TRUE(waiting.WaitFor("started"));

    TestPointHold::The().Arm("(nothing held)", kReconnectionEnded);
    waiting.Arm("onReconnectStart");
    // Bob's is the meeting server's only connection yet.
    ASSERT_TRUE(servers->Push("meeting", R"([{"close": true}])"));
    ASSERT_TRUE(waiting.WaitEntered()) << "no onReconnectStart came";
    const int carol = StartCarol({"--camera"}, nullptr);
    ASSERT_GT(carol, 0) << peer->Text();

    std::atomic<int> answer{-1};
    WithinBound("the leave while onReconnectStart waits", std::chrono::seconds(vyntest::kWaitSeconds), [&] {
        answer = leave == Leave::kLogout ? sdk->getLoginManager()->logout() : sdk->getMeetingManager()->exitMeeting();
    });
    EXPECT_EQ(answer.load(), ERR_SUCCESS);
    ASSERT_TRUE(waiting.WaitFor("exit"));
    ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
    ASSERT_TRUE(waiting.WaitFor("started", 2)) << ::testing::PrintToString(waiting.Starting(""));
    const int camera = PublishedCamera(carol);
    ASSERT_GE(camera, 0) << peer->Text();
    display = XOpenDisplay(s_xvfb->display().c_str());
    ASSERT_NE(display, nullptr);
    vyntest::MapSideBySide(display, &window, 1, kWindowWidth, kWindowHeight);
    ASSERT_EQ(sdk->getVideoManager()->startCheckVideoView(carol, static_cast<uint8_t>(camera), static_cast<intptr_t>(window)),
              ERR_SUCCESS);
    ASSERT_EQ(sdk->getVideoManager()->setVideoFrameDataObserver(carol, static_cast<uint8_t>(camera), true), ERR_SUCCESS);
    ASSERT_TRUE(waiting.WaitFrames(3)) << peer->Text();

    // The handler returns into the lost meeting's reconnection, which ends.
    waiting.LeaveReturned();
    ASSERT_TRUE(waiting.WaitHandlerReturned());
    EXPECT_FALSE(waiting.WaitedOut()) << "the handler gave up its wait before the next meeting was in";
    ASSERT_TRUE(TestPointHold::The().WaitNoticed()) << "the lost meeting's reconnection did not end";

    EXPECT_TRUE(waiting.WaitFrames(3)) << "the next meeting's view shows nothing";
    const int me = sdk->getUserManager()->getMyUserId();
    EXPECT_EQ(sdk->getChatManager()->sendChatMessage(0, u"after the lost meeting"), ERR_SUCCESS);
    EXPECT_TRUE(peer->WaitForLine("event onChatMessage " + std::to_string(me) + " 0 after the lost meeting"))
        << peer->Text();
    EXPECT_EQ(waiting.Count("reconnect start"), 1);
    EXPECT_EQ(waiting.Count("exit"), 1) << ::testing::PrintToString(waiting.Starting(""));
}

INSTANTIATE_TEST_SUITE_P(Leaves, ReconnectionOutlastsARejoin, ::testing::Values(Leave::kLogout, Leave::kExitMeeting),
                         [](const ::testing::TestParamInfo<Leave>& info) {
                             return std::string(info.param == Leave::kLogout ? "Logout" : "ExitMeeting");
                         });

// A log whose first onUserLeave leaves the meeting from inside the handler.
class LeavingLog : public EventLog {
public:
    explicit LeavingLog(ISdkManager* sdk) : m_sdk(sdk) {}
    void Arm() { m_armed = true; }
    void onUserLeave(int id) override
    {
        EventLog::onUserLeave(id);
        if (m_armed.exchange(false)) m_left = m_sdk->getMeetingManager()->exitMeeting();
    }
    int Left() const { return m_left.load(); }

private:
    ISdkManager* m_sdk;
    std::atomic<bool> m_armed{false};
    std::atomic<int> m_left{-1};
};

std::atomic<bool> g_reconnectionEnded{false};

// The meeting server closes bob's session while carol is in the room: the reconnection tells the
// host each member as left (carol, then bob himself), one after the other. A handler that leaves at
// the first of them ends the list: once the reconnection's thread has ended, no member's leave
// came after onExitRoom.
TEST_F(HandlerWaitFixture, TheRestOfAUserListIsNotRaisedAfterALeaveFromItsHandler)
{
    StartServers(kFront, Room());
    ASSERT_NO_FATAL_FAILURE(Init("user_list_leave"));
    LeavingLog leaving(sdk);
    SetEveryHandler(sdk, &leaving);
    std::shared_ptr<void> restore(nullptr, [&](void*) {
        commonutil::SetTestPointHandler(nullptr);
        SetEveryHandler(sdk, &events);
    });
    ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
    ASSERT_TRUE(leaving.WaitFor("started"));
    // Bob's connection is the meeting server's latest until carol comes.
    const rapidjson::Document bob = servers->Control(R"({"op": "send", "server": "meeting", "actions": []})");
    ASSERT_TRUE(bob.HasMember("conn"));
    const int bobConnection = bob["conn"].GetInt();
    ASSERT_GT(StartCarol({}, &leaving), 0) << peer->Text();

    g_reconnectionEnded = false;
    commonutil::SetTestPointHandler([](const char* point) {
        if (std::string(point) == kReconnectionEnded) g_reconnectionEnded = true;
    });
    leaving.Clear();
    leaving.Arm();
    const rapidjson::Document closed = servers->Control(R"({"op": "send", "server": "meeting", "conn": )" +
                                                        std::to_string(bobConnection) +
                                                        R"(, "actions": [{"close": true}]})");
    ASSERT_TRUE(closed.HasMember("ok") && closed["ok"].GetBool());
    ASSERT_TRUE(leaving.WaitFor("exit"));
    // onExitRoom is raised inside that exitMeeting, before it returns to the handler.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return leaving.Left() != -1; })) << "the leave from the handler never returned";
    EXPECT_EQ(leaving.Left(), ERR_SUCCESS);
    ASSERT_TRUE(vyntest::WaitUntil([] { return g_reconnectionEnded.load(); })) << "the reconnection did not end";
    const std::vector<std::string> told = leaving.Starting("");
    const auto exit = std::find(told.begin(), told.end(), "exit");
    ASSERT_NE(exit, told.end());
    EXPECT_EQ(std::count_if(told.begin(), exit, [](const std::string& e) { return e.rfind("user leave ", 0) == 0; }), 1)
        << ::testing::PrintToString(told);
    EXPECT_TRUE(std::none_of(exit, told.end(), [](const std::string& e) { return e.rfind("user ", 0) == 0; }))
        << "a member's event came after onExitRoom: " << ::testing::PrintToString(told);
}

// The meeting server closes bob's session: the reconnection tells bob's handler on its own
// thread that the members left, and the handler waits for the main thread's leave, which returns
// without waiting for it; nothing more is told once the handler returns.
TEST_F(HandlerWaitFixture, ALeaveDoesNotWaitForAMemberHandlerOfTheReconnection)
{
    WaitingLog waiting;
    StartServers(kFront, Room());
    ASSERT_NO_FATAL_FAILURE(Init("reconnect_member_wait"));
    SetEveryHandler(sdk, &waiting);
    std::shared_ptr<void> restore(nullptr, [&](void*) {
        waiting.LeaveReturned();
        commonutil::SetTestPointHandler(nullptr);
        SetEveryHandler(sdk, &events);
    });
    ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
    ASSERT_TRUE(waiting.WaitFor("started"));
    g_reconnectionEnded = false;
    commonutil::SetTestPointHandler([](const char* point) {
        if (std::string(point) == kReconnectionEnded) g_reconnectionEnded = true;
    });
    waiting.Arm("onUserLeave");
    ASSERT_TRUE(servers->Push("meeting", R"([{"close": true}])"));
    ASSERT_TRUE(waiting.WaitEntered()) << "no member was told as left";
    std::atomic<int> left{-1};
    WithinBound("exitMeeting while onUserLeave of the reconnection waits for it",
                std::chrono::seconds(vyntest::kWaitSeconds * 2), [&] { left = sdk->getMeetingManager()->exitMeeting(); });
    waiting.LeaveReturned();
    EXPECT_EQ(left.load(), ERR_SUCCESS);
    EXPECT_FALSE(waiting.WaitedOut()) << "exitMeeting waited for onUserLeave";
    EXPECT_TRUE(waiting.WaitHandlerReturned());
    ASSERT_TRUE(vyntest::WaitUntil([] { return g_reconnectionEnded.load(); })) << "the reconnection did not end";
    const std::vector<std::string> told = waiting.Starting("");
    const auto exit = std::find(told.begin(), told.end(), "exit");
    ASSERT_NE(exit, told.end());
    EXPECT_TRUE(std::none_of(exit, told.end(), [](const std::string& e) { return e.rfind("user ", 0) == 0; }))
        << ::testing::PrintToString(told);
    EXPECT_EQ(servers->Count("front", "recv", 30000), 1) << "the reconnection logged in again after the leave";
}

std::atomic<bool> g_answerWaits{false};

// A room handler still running after the leave holds the thread that also hands on the front
// server's answers: the next join's answer waits for it, and the join gets its real outcome once
// the handler returns instead of the silent server's 41. The bound on the servers' silence is
// shortened, and the handler held past it.
TEST_F(HandlerWaitFixture, ARoomHandlerHeldThroughTheNextJoinDoesNotFailIt)
{
    WaitingLog waiting;
    std::shared_ptr<void> restore;
    ASSERT_NO_FATAL_FAILURE(LeaveWhileAUserHandlerRuns(waiting, "handler_next_join", {}, restore));

    g_answerWaits = false;
    commonutil::SetTestPointHandler([](const char* point) {
        if (std::string(point) == "ServerSilenceBound: an answer waits its turn") g_answerWaits = true;
    });
    commonutil::SetTestValueHandler([](const char* name, int64_t value) -> int64_t {
        return std::string(name) == "ServerSilenceBound: the bound" ? 2000 : value;
    });
    waiting.Clear();
    ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
    // The bound passes while the handler still runs: the answer is there, or the login failed.
    EXPECT_TRUE(vyntest::WaitUntil([&] { return g_answerWaits.load() || !waiting.Starting("room ").empty(); }));
    EXPECT_TRUE(waiting.Starting("room ").empty()) << "the join ended while the old handler ran";
    waiting.LeaveReturned();
    EXPECT_TRUE(waiting.WaitHandlerReturned());
    EXPECT_EQ(waiting.WaitForResult("room"), "room 0");
    EXPECT_TRUE(waiting.WaitFor("started"));
}

// The same held handler, but the next join's front server answers nothing, not even the
// connection (the address document names a port that drops every connect): what waits on the
// held thread is the old meeting's (carol's media and chat), no answer to the join, so the join
// fails with the network's code once the servers were silent for the bound, while the handler
// still runs.
TEST_F(HandlerWaitFixture, ATrulySilentServerIsFoundWhileAnOldRoomHandlerIsHeld)
{
    WaitingLog waiting;
    std::shared_ptr<void> restore;
    ASSERT_NO_FATAL_FAILURE(
        LeaveWhileAUserHandlerRuns(waiting, "handler_silent_join", {"--chat", "hello", "--camera", "--mic"}, restore));

    // The entrance names a second configuration centre, whose address document names the
    // dropping port as the front server; the SDK reads it again for the server set anew.
    vyntest::DroppingListener dropping;
    ASSERT_NE(dropping.Port(), 0);
    webtest::PyServer droppingWeb;
    ASSERT_NO_FATAL_FAILURE(StartWeb(droppingWeb, "web-script-dropping.json", dropping.Port(), ""));
    ASSERT_TRUE(servers->SetScript("entrance", EntranceScript(droppingWeb.Port())));
    ASSERT_EQ(sdk->getLoginManager()->setServerAddr(u"127.0.0.1", servers->Port("entrance")), ERR_SUCCESS);
    constexpr int64_t kBoundMs = 2000;
    commonutil::SetTestValueHandler([](const char* name, int64_t value) -> int64_t {
        return std::string(name) == "ServerSilenceBound: the bound" ? kBoundMs : value;
    });
    waiting.Clear();
    const auto joined = std::chrono::steady_clock::now();
    ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
    const std::string result = waiting.WaitForResult("room");
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - joined).count();
    EXPECT_EQ(result, "room " + std::to_string(ERR_SVR_CONNECT_ERR)) << "the silent join was not found";
    // Told while the handler still waits (for the whole wait bound): the bound did not start
    // again for what the left meeting keeps waiting behind it.
    EXPECT_FALSE(waiting.HandlerReturned())
        << "the join ended only after the old handler returned, " << took << " ms after it began (bound "
        << kBoundMs << " ms)";
    waiting.LeaveReturned();
    EXPECT_TRUE(waiting.WaitHandlerReturned());
    EXPECT_TRUE(waiting.Starting("enter ").empty());
}

// The events of the room's own families and its remote media, as EventLog writes them.
const char* const kRoomEventPrefixes[] = {"user ",         "closed",      "chat ",        "manager ",   "host state ",
                                          "kicked ",       "pub audio ",  "pub video ",   "apply audio ", "apply video ",
                                          "share ",        "vnc request ", "vnc state "};

bool IsRoomEvent(const std::string& event)
{
    for (const char* prefix : kRoomEventPrefixes)
        if (event.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) return true;
    return false;
}

using RoomEventOrderE2E = HandlerWaitFixture;

// Carol publishes her camera and microphone and shares her screen before bob comes in (the media
// server answers bob's media login at once, or holds its answer back): every event of the room's
// families that bob hears comes after his onEnterRoom(0), carol's share after her onUserEnter.
// When the answer comes past the media login's time the entry fails with 27 and none comes.
TEST_F(RoomEventOrderE2E, EveryRoomFamilyComesAfterTheEntryOrNotAtAll)
{
    struct Row {
        const char* name;
        int heldMs;
        const char* outcome;
    } rows[] = {
        {"the media login answered at once", 0, "enter 0"},
        {"the media login answered late", 2500, "enter 0"},
        {"the media login answered past its time", 6500, "enter 27"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartServers(kFront, Room());
        const int carol = StartCarol({"--camera", "--mic", "--share"}, nullptr);
        ASSERT_GT(carol, 0) << peer->Text();
        // Her share is under way in the room: the room told her of it.
        ASSERT_TRUE(peer->WaitForPrefix("event onRemoteScreenShare " + std::to_string(carol) + " 2")) << peer->Text();
        ASSERT_NO_FATAL_FAILURE(Init("room_order"));
        if (row.heldMs > 0) {
            rapidjson::Document held = servers->Control(R"({"op": "media", "action": "stall", "user": 0, "request": "LOGIN", "ms": )" +
                                                        std::to_string(row.heldMs) + "}");
            ASSERT_TRUE(held.HasMember("ok") && held["ok"].GetBool());
        }
        const bool entering = std::string(row.outcome) == "enter 0";
        ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        ASSERT_EQ(events.WaitForResult("enter"), row.outcome);
        const std::string share = "share " + std::to_string(carol) + " 2 0";
        if (entering) {
            ASSERT_TRUE(events.WaitFor(share)) << ::testing::PrintToString(events.Starting(""));
            ASSERT_TRUE(events.WaitFor("started"));
            const std::vector<std::string> told = events.Starting("");
            const auto at = [&](const std::string& event) {
                return std::find(told.begin(), told.end(), event) - told.begin();
            };
            const auto entered = at("enter 0");
            for (size_t i = 0; i < told.size(); ++i) {
                if (IsRoomEvent(told[i])) {
                    EXPECT_GT(static_cast<std::ptrdiff_t>(i), entered) << told[i] << " before the entry: "
                                                                        << ::testing::PrintToString(told);
                }
            }
            EXPECT_LT(at("user enter " + std::to_string(carol)), at(share)) << ::testing::PrintToString(told);
        } else {
            // Nothing of the failed entry comes later either: a while for what should not come.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::vector<std::string> room;
            for (const std::string& event : events.Starting(""))
                if (IsRoomEvent(event)) room.push_back(event);
            EXPECT_TRUE(room.empty()) << ::testing::PrintToString(events.Starting(""));
            // The failed entry left its meeting: a call into it answers as outside one, and a
            // logout raises no second ending.
            EXPECT_EQ(sdk->getChatManager()->sendChatMessage(0, u"hello"), ERR_FAIL);
            EXPECT_EQ(sdk->getLoginManager()->logout(), ERR_SUCCESS);
            EXPECT_EQ(events.Count("exit"), 0) << ::testing::PrintToString(events.Starting(""));
        }
        Release();
        peer->Leave();
        peer.reset();
        StopServers();
        events.Clear();
    }
}

} // namespace
