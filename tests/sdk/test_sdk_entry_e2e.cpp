// One entry, one outcome, through getSdkManager against the local servers: a media server that
// accepts the media login and never answers it, a file server that never answers its login, a
// logout during that login, logins that clash with an entry under way, a host handler that
// waits for another thread's logout, chat before the start and beyond the line limit, and
// releaseSdk while other host threads call the video and share managers.
#include "CommonUtil/TestPoint.h"
#include "FileManagerTestControl.h"
#include "SdkMeetingFixture.h"
#include "SilentListener.h"
#include "TestPointHold.h"
#include "XvSdkAllocator.h"
#include "XvpConnectionTestControl.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace XV_SDK;
using namespace sdktest;

namespace {

// The meeting server's actions for `count` chat lines of user 321 to everyone, "<prefix><n>", and
// the events the host is to hear of them, in order.
std::string ChatLinesScript(const std::string& prefix, int count, std::vector<std::string>* expected)
{
    std::string script = "[";
    for (int line = 0; line < count; ++line) {
        const std::string text = prefix + std::to_string(line);
        if (line) script += ", ";
        script += R"({"send": {"id": 6612, "fields": [["SrcUserID", 321], ["DstUserID", 0], ["Text", ")" + text +
                  R"("]]}})";
        expected->push_back("chat 321 0 " + text);
    }
    return script + "]";
}

class SdkEntryE2E : public SdkMeetingFixture {
protected:
    void SetUp() override
    {
        SdkMeetingFixture::SetUp();
        transport = avcore::GetXvpModuleTestControl();
    }
    void TearDown() override
    {
        // A row that stopped early lets its held thread go before the release waits for it.
        TestPointHold::The().Disarm();
        ResetControls();
        commonutil::SetTestValueHandler(nullptr);
        SdkMeetingFixture::TearDown();
    }
    // Before the release unloads the stand-ins that own them. Looked up again: a row that
    // released the SDK itself dropped its pointers, and a library its release left loaded would
    // keep that row's controls (a redirected media server) for the tests after it.
    void ResetControls()
    {
        if (avcore::IXvpModuleTestControl* loaded = avcore::GetXvpModuleTestControl()) loaded->Reset();
        if (IFileManagerTestControl* loaded = GetFileManagerTestControl()) loaded->Reset();
        transport = nullptr;
        files = nullptr;
    }
    // The file server takes the SDK's logins and holds its answers until let go.
    void SilenceFiles(bool silent)
    {
        if (!files) files = GetFileManagerTestControl();
        ASSERT_NE(files, nullptr) << "libFileManager.so is not loaded";
        files->HoldLoginResults(silent);
    }
    // The entry's wait for its start is bounded by kStartBoundMs instead of the room's 30 s.
    static constexpr int64_t kStartBoundMs = 2000;
    static void ShortenTheStartBound()
    {
        commonutil::SetTestValueHandler([](const char* name, int64_t value) -> int64_t {
            return std::strcmp(name, "LoginImpl: the start's bound") == 0 ? kStartBoundMs : value;
        });
    }
    // The SDK's media logins go to the silent server (after initSdk has loaded the transport).
    void SilenceMedia()
    {
        if (!transport) transport = avcore::GetXvpModuleTestControl();
        ASSERT_NE(transport, nullptr) << "libXvpTransport.so is not loaded";
        ASSERT_NE(silent.Port(), 0);
        const std::string address = "127.0.0.1:" + std::to_string(silent.Port());
        transport->RedirectMediaServer(address.c_str());
    }
    int Entries() { return static_cast<int>(events.Starting("enter ").size()); }

    avcore::IXvpModuleTestControl* transport = nullptr;
    IFileManagerTestControl* files = nullptr;
    // A media server that takes the connection and never says a word.
    vyntest::SilentListener silent;
};

// Leaving while the media login waits, for a server that takes the connection and never answers
// or for an address that drops the connect: each leaving call cuts that wait short (the transport
// records the login as cancelled, not ended by its own 5-s bound), and logout and exitMeeting
// return well inside that bound (releaseSdk's own teardown takes what it takes, seconds under
// TSan). The leave is the entry's one outcome: no onEnterRoom comes, logout and exitMeeting tell
// onExitRoom once (the room hears the leave), releaseSdk tells nothing of it; the room login's own
// onLoginRoom(0) may come before, except after a logout.
TEST_F(SdkEntryE2E, EveryLeavingCallDuringAWaitingMediaLoginReturnsAtOnce)
{
    enum class Leave { Logout, Exit, Release };
    struct Row {
        const char* name;
        Leave leave;
        bool drops;  // the address drops the connect; otherwise the server never answers
    } rows[] = {
        {"logout, silent server", Leave::Logout, false},  {"logout, dropped connect", Leave::Logout, true},
        {"exitMeeting, silent server", Leave::Exit, false}, {"exitMeeting, dropped connect", Leave::Exit, true},
        {"releaseSdk, silent server", Leave::Release, false}, {"releaseSdk, dropped connect", Leave::Release, true},
    };
    vyntest::DroppingListener dropping;
    ASSERT_NE(dropping.Port(), 0) << "no connect could be made to wait";
    StartServers();
    int leaves = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events.Clear();
        Init("leave_waiting");
        if (HasFatalFailure()) return;
        ASSERT_NE(transport = avcore::GetXvpModuleTestControl(), nullptr);
        const std::string address =
            "127.0.0.1:" + std::to_string(row.drops ? dropping.Port() : silent.Port());
        transport->RedirectMediaServer(address.c_str());
        ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        // The SDK's media login waits on the server: under way in the transport, and for the silent
        // server connected (its connection in the listener's backlog).
        ASSERT_TRUE(vyntest::WaitUntil([&] { return transport->MediaLoginsUnderWay() >= 1; }));
        if (!row.drops) {
            ASSERT_TRUE(silent.WaitForClient(vyntest::kWaitSeconds * 1000));
        }
        // The release may unload the transport: held here so that its record can still be read.
        void* pinned = row.leave == Leave::Release ? dlopen("libXvpTransport.so", RTLD_NOW | RTLD_NOLOAD) : nullptr;
        std::chrono::steady_clock::time_point before;
        std::chrono::steady_clock::time_point after;
        switch (row.leave) {
        case Leave::Logout:
            before = std::chrono::steady_clock::now();
            EXPECT_EQ(sdk->getLoginManager()->logout(), ERR_SUCCESS);
            after = std::chrono::steady_clock::now();
            break;
        case Leave::Exit:
            before = std::chrono::steady_clock::now();
            EXPECT_EQ(sdk->getMeetingManager()->exitMeeting(), ERR_SUCCESS);
            after = std::chrono::steady_clock::now();
            break;
        case Leave::Release: sdk->releaseSdk(); break;
        }
        // The login is over, cut short by the leave: without the cancel it waits out its bound.
        EXPECT_TRUE(vyntest::WaitUntil([&] { return transport->MediaLoginsUnderWay() == 0; }));
        EXPECT_GE(transport->MediaLoginsCancelled(), 1u);
        if (row.leave == Leave::Release) {
            transport->Reset();
            transport = nullptr;
            if (pinned) dlclose(pinned);
            initialised = false;
        } else {
            // Far from the 5 s the call would wait with the login, far from the moment it takes.
            EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(after - before).count(), 2500);
            EXPECT_TRUE(servers->Wait("meeting", "recv", ++leaves, 6505));
            EXPECT_TRUE(events.WaitFor("exit"));
            transport->Reset();
            transport = nullptr;
            Release();
        }
        // Whatever the abandoned start still did is done once the SDK is released.
        const std::vector<std::string> told = events.Starting("");
        const auto count = [&](const std::string& event) { return std::count(told.begin(), told.end(), event); };
        EXPECT_EQ(count("exit"), row.leave == Leave::Release ? 0 : 1) << ::testing::PrintToString(told);
        EXPECT_EQ(count("room 0"), static_cast<long>(events.Starting("room ").size())) << ::testing::PrintToString(told);
        EXPECT_LE(count("room 0"), row.leave == Leave::Logout ? 0 : 1) << ::testing::PrintToString(told);
        EXPECT_TRUE(events.Starting("enter ").empty()) << ::testing::PrintToString(told);
        EXPECT_EQ(count("started"), 0);
        // The next row's wait is its own.
        while (silent.ReachedByAnyone()) {
        }
    }
}

// A start condition that fails (the media login times out) or never reports (a file server that
// takes the login and never answers: the start's bound, shortened here, ends the wait) gives the
// host the room login's success and one onEnterRoom(27); the room is left (the other participant
// sees the user go) and chat answers that the room has not started. With servers that answer,
// the next login enters.
TEST_F(SdkEntryE2E, AStartConditionThatFailsOrNeverReportsGivesOneOutcomeAndLeavesTheRoom)
{
    struct Row {
        const char* name;
        bool files; // the file server is silent, else the media server
    };
    const Row rows[] = {{"media login times out", false}, {"file server never answers", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartServers(kFront, R"({"room": {"early_list": true}})");
        std::unique_ptr<HostProcess> peer = StartPeer("carol");
        ASSERT_TRUE(peer->WaitForLine("event onInitCompleted")) << peer->Text();
        Init("silent_entry");
        if (row.files) {
            ShortenTheStartBound();
            SilenceFiles(true);
        } else {
            SilenceMedia();
        }
        ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        // The other participant lists the newcomer from its room login on (room user ids in login
        // order: carol, then bob).
        ASSERT_TRUE(peer->WaitForPrefix("me ")) << peer->Text();
        const int me = peer->NumberAfter("me") + 1;
        ASSERT_TRUE(peer->WaitForLine("event onUserEnter " + std::to_string(me))) << peer->Text();
        ASSERT_EQ(events.WaitForResult("room"), "room 0");
        const auto answered = std::chrono::steady_clock::now();
        ASSERT_EQ(events.WaitForResult("enter"), "enter 27");
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - answered);
        // Not before the bound (the room login's answer came a little before it was armed).
        if (row.files) {
            EXPECT_GE(waited.count(), kStartBoundMs - 500);
        }
        EXPECT_TRUE(peer->WaitForLine("event onUserLeave " + std::to_string(me))) << peer->Text();
        EXPECT_TRUE(servers->Wait("meeting", "recv", 1, 6505));
        // The only start the room had is the other participant's.
        EXPECT_EQ(servers->Count("meeting", "recv", 6517), 1);
        // The failed start left the meeting: calls into it answer as outside one.
        EXPECT_EQ(sdk->getChatManager()->sendChatMessage(0, u"anyone?"), ERR_FAIL);
        EXPECT_EQ(sdk->getAudioManager()->broadcastAudio(me, true), ERR_FAIL);
        // Nothing else comes of the entry, a late answer included.
        if (row.files) {
            SilenceFiles(false);
            ASSERT_TRUE(files->WaitIdle(vyntest::kWaitSeconds * 1000));
        } else {
            transport->RedirectMediaServer(nullptr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(events.Starting("enter "), std::vector<std::string>{"enter 27"});
        EXPECT_EQ(events.Count("started"), 0);
        // With servers that answer, the next login enters, under the room's own start bound.
        commonutil::SetTestValueHandler(nullptr);
        events.Clear();
        ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        EXPECT_EQ(events.WaitForResult("enter"), "enter 0");
        EXPECT_TRUE(events.WaitFor("started"));
        peer->Leave();
        ResetControls();
        Release();
        StopServers();
        events.Clear();
    }
}

// A front or meeting server that takes the login's connection and then says nothing (the user's
// or the room's login is never answered): the login ends with the network's code 41 once the
// servers were silent for their bound (shortened here), not with 71 after the login manager's
// last guard; nothing else is told, and with servers that answer the next login enters.
TEST_F(SdkEntryE2E, ALoginWhoseServerFallsSilentEndsWithTheNetworkCode)
{
    struct Row {
        const char* name;
        std::string front;
        std::string meeting;
    };
    const Row rows[] = {
        // Silent once: the next login is answered.
        {"front server silent", "{" + kFrontFamily + R"(, "rules": [{"on": 30000, "actions": [], "times": 1}]})",
         kRoom},
        {"meeting server silent", kFront, R"({"room": {}, "rules": [{"on": 6501, "actions": [], "times": 1}]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartServers(row.front, row.meeting);
        Init("silent_server");
        commonutil::SetTestValueHandler([](const char* name, int64_t value) -> int64_t {
            return std::strcmp(name, "ServerSilenceBound: the bound") == 0 ? 1500 : value;
        });
        ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        EXPECT_EQ(events.WaitForResult("room"), "room " + std::to_string(ERR_SVR_CONNECT_ERR));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(events.Starting("room "), std::vector<std::string>{"room 41"});
        EXPECT_TRUE(events.Starting("enter ").empty());
        commonutil::SetTestValueHandler(nullptr);
        // The servers answer again: the next login enters.
        events.Clear();
        ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        EXPECT_EQ(events.WaitForResult("enter"), "enter 0");
        Release();
        StopServers();
        events.Clear();
    }
}

// Leaving the meeting while its start is awaited ends the entry: the room hears the leave, no
// onEnterRoom follows, and the next login is taken at once rather than after the start's bound.
TEST_F(SdkEntryE2E, LeavingWhileTheStartIsAwaitedEndsTheEntry)
{
    StartServers();
    Init("leave_before_start");
    SilenceFiles(true);
    ILoginManager* login = sdk->getLoginManager();
    ASSERT_EQ(login->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
    ASSERT_EQ(events.WaitForResult("room"), "room 0");
    EXPECT_EQ(sdk->getMeetingManager()->exitMeeting(), ERR_SUCCESS);
    EXPECT_TRUE(servers->Wait("meeting", "recv", 1, 6505));
    SilenceFiles(false);
    ASSERT_TRUE(files->WaitIdle(vyntest::kWaitSeconds * 1000));
    EXPECT_TRUE(events.Starting("enter ").empty()) << ::testing::PrintToString(events.Starting(""));
    events.Clear();
    ASSERT_EQ(login->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
    EXPECT_EQ(events.WaitForResult("enter"), "enter 0");
    EXPECT_TRUE(events.WaitFor("started"));
}

// One login at a time for the whole entry: from the call to its one onEnterRoom, whichever stage
// the entry stands at, another login or entry of either kind is refused with 1 and starts
// nothing; once the outcome was told and the host logged out, the next login is taken. An
// exitMeeting at any of those stages ends the entry instead, as a logout would: no room is
// entered and the leave (one onExitRoom) is its only outcome, never a failure code; the next
// login enters.
TEST_F(SdkEntryE2E, LoginsThatClashWithAnEntryUnderWayAreRefusedAtEveryStage)
{
    // kRoomAnswer: the meeting server takes the room login and never answers it.
    enum Hold { kNone, kPoint, kFiles, kMedia, kRoomAnswer };
    struct Row {
        const char* name;
        bool account; // enterRoom after an account login, else a room-code login
        Hold hold;
        const char* point; // kPoint: the test point the entry is held at
        const char* outcome;
        bool leave;   // the host calls exitMeeting at that stage
    };
    const char* const kAnswered = "LoginImpl::OnRoomLoginResult";
    const char* const kMade = "MeetingFrontFrame::CreateMeeting: the room is initialised";
    const Row rows[] = {
        {"room login sent", false, kNone, nullptr, "enter 0", false},
        {"room login answered", false, kPoint, kAnswered, "enter 0", false},
        {"meeting being made", false, kPoint, kMade, "enter 0", false},
        {"file-server login under way", false, kFiles, nullptr, "enter 0", false},
        {"media login under way", false, kMedia, nullptr, "enter 27", false},
        {"enterRoom sent", true, kNone, nullptr, "enter 0", false},
        {"enterRoom: meeting being made", true, kPoint, kMade, "enter 0", false},
        {"enterRoom: file server's answer held", true, kFiles, nullptr, "enter 0", false},
        {"exitMeeting: room login sent", false, kRoomAnswer, nullptr, nullptr, true},
        {"exitMeeting: room login answered", false, kPoint, kAnswered, nullptr, true},
        {"exitMeeting: meeting being made", false, kPoint, kMade, nullptr, true},
        {"exitMeeting: file-server login under way", false, kFiles, nullptr, nullptr, true},
        {"exitMeeting: media login under way", false, kMedia, nullptr, nullptr, true},
        {"exitMeeting: enterRoom sent", true, kNone, nullptr, nullptr, true},
        {"exitMeeting: enterRoom, meeting being made", true, kPoint, kMade, nullptr, true},
        {"exitMeeting: enterRoom, file server's answer held", true, kFiles, nullptr, nullptr, true},
    };
    StartServers();
    Init("clashing_logins");
    ILoginManager* login = sdk->getLoginManager();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events.Clear();
        // Room logins and starts the server had before this row (a leave may come before its
        // room login was sent).
        const int roomLogins = servers->Count("meeting", "recv", 6501);
        const int starts = servers->Count("meeting", "recv", 6517);
        if (row.account) {
            ASSERT_EQ(login->loginAccount(u"alice", u"secret-1", false), ERR_SUCCESS);
            ASSERT_EQ(events.WaitForResult("account"), "account 0");
        }
        if (row.hold == kPoint) TestPointHold::The().Arm(row.point);
        if (row.hold == kFiles) SilenceFiles(true);
        if (row.hold == kMedia) {
            // The wait below is this row's own, not an earlier row's connection.
            while (silent.ReachedByAnyone()) {
            }
            SilenceMedia();
        }
        // Its first room login from now on is taken and left unanswered, in a room like the last.
        if (row.hold == kRoomAnswer) {
            ASSERT_TRUE(servers->SetScript("meeting", R"({"rules": [{"on": 6501, "times": 1, "actions": []}], )" +
                                                          kRoom.substr(1)));
        }
        if (row.account) {
            ASSERT_EQ(login->enterRoom(false, kRoomId, u""), ERR_SUCCESS);
        } else {
            ASSERT_EQ(login->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        }
        switch (row.hold) {
        case kNone: break;
        case kPoint: ASSERT_TRUE(TestPointHold::The().WaitHeld()); break;
        case kFiles:
            // The room was logged into; a room-code entry has also told its meeting made.
            ASSERT_TRUE(servers->Wait("meeting", "recv", roomLogins + 1, 6501));
            if (!row.account) {
                ASSERT_TRUE(events.WaitFor("room 0"));
            }
            break;
        case kMedia: ASSERT_TRUE(silent.WaitForClient(vyntest::kWaitSeconds * 1000)); break;
        case kRoomAnswer: ASSERT_TRUE(servers->Wait("meeting", "recv", roomLogins + 1, 6501)); break;
        }
        EXPECT_EQ(login->loginAccount(u"alice", u"secret-1", false), ERR_UNKNOW);
        EXPECT_EQ(login->loginRoom(u"dave", kRoomId, u""), ERR_UNKNOW);
        EXPECT_EQ(login->enterRoom(false, kRoomId, u""), ERR_UNKNOW);
        if (row.leave) {
            // On a thread of its own: a leave waits for a result or a creation held at a point,
            // as a logout does, and the point is let go once the leave has begun.
            std::future<int> left =
                std::async(std::launch::async, [&] { return sdk->getMeetingManager()->exitMeeting(); });
            if (row.hold == kPoint) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                TestPointHold::The().Disarm();
            }
            EXPECT_EQ(left.get(), ERR_SUCCESS);
            if (row.hold == kFiles) SilenceFiles(false);
            if (row.hold == kMedia) transport->RedirectMediaServer(nullptr);
            EXPECT_TRUE(events.WaitFor("exit"));
            // Whatever the abandoned entry still does is over once a late answer had its time.
            if (row.hold == kFiles) {
                ASSERT_TRUE(files->WaitIdle(vyntest::kWaitSeconds * 1000));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::vector<std::string> told = events.Starting("");
            EXPECT_EQ(std::count(told.begin(), told.end(), "exit"), 1) << ::testing::PrintToString(told);
            EXPECT_TRUE(events.Starting("enter ").empty()) << ::testing::PrintToString(told);
            for (const std::string& room : events.Starting("room ")) EXPECT_EQ(room, "room 0");
            EXPECT_EQ(events.Count("started"), 0);
            EXPECT_EQ(servers->Count("meeting", "recv", 6517), starts);
            EXPECT_EQ(login->logout(), ERR_SUCCESS);
            continue;
        }
        if (row.hold == kPoint) TestPointHold::The().Disarm();
        if (row.hold == kFiles) SilenceFiles(false);
        EXPECT_EQ(events.WaitForResult("enter"), row.outcome);
        if (row.hold == kMedia) transport->RedirectMediaServer(nullptr);
        // Nothing of the refused calls came: one login, one outcome.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(events.Starting("enter "), std::vector<std::string>{row.outcome});
        EXPECT_EQ(events.Count("account 0"), row.account ? 1 : 0);
        EXPECT_EQ(events.Starting("room ").size(), row.account ? 0u : 1u);
        EXPECT_EQ(login->logout(), ERR_SUCCESS);
    }
    // After the last outcome and its logout a login is taken and enters.
    events.Clear();
    ASSERT_EQ(login->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
    EXPECT_EQ(events.WaitForResult("enter"), "enter 0");
    // In a started meeting a login of the room or an entry is refused too: it would wait behind
    // the meeting for good.
    ASSERT_TRUE(events.WaitFor("started"));
    EXPECT_EQ(login->loginRoom(u"dave", kRoomId, u""), ERR_UNKNOW);
    EXPECT_EQ(login->enterRoom(false, kRoomId, u""), ERR_UNKNOW);
}

// A host whose onLoginRoom handler waits for its GUI thread, which calls logout meanwhile: the
// logout does not wait for the handler, so both end.
TEST_F(SdkEntryE2E, AHandlerWaitingForAThreadThatLogsOutDoesNotDeadlock)
{
    struct WaitingHandler : EventLog {
        ISdkManager* sdk = nullptr;
        std::atomic<int> logoutResult{-1};
        void onLoginRoom(int result) override
        {
            EventLog::onLoginRoom(result);
            auto done = std::make_shared<std::promise<int>>();
            std::future<int> answer = done->get_future();
            std::thread gui([this, done] { done->set_value(sdk->getLoginManager()->logout()); });
            gui.detach();
            // Bounded, so that a deadlock fails the test instead of hanging it.
            if (answer.wait_for(std::chrono::seconds(vyntest::kWaitSeconds)) == std::future_status::ready)
                logoutResult = answer.get();
        }
    } waiting;
    StartServers();
    Init("handler_logout");
    waiting.sdk = sdk;
    sdk->getLoginManager()->setEventHandler(static_cast<ILoginEventHandler*>(&waiting));
    ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return waiting.logoutResult.load() != -1; }));
    EXPECT_EQ(waiting.logoutResult.load(), ERR_SUCCESS);
    EXPECT_TRUE(servers->Wait("meeting", "recv", 1, 6505));
    sdk->getLoginManager()->setEventHandler(static_cast<ILoginEventHandler*>(&events));
}

// Chat lines that come between the room login's reply and the room's start (the start is held
// at the login's result) reach the host once the room has started: all of a burst of 600, in
// the order they came.
TEST_F(SdkEntryE2E, AChatBeforeTheStartIsDelivered)
{
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool reached = false;
        bool open = false;
        std::atomic<int> kept{0};
    };
    static Gate gate;
    gate.reached = gate.open = false;
    gate.kept = 0;
    commonutil::SetTestPointHandler([](const char* point) {
        if (std::strcmp(point, "StartupMeeting: a room message kept") == 0) ++gate.kept;
        if (std::strcmp(point, "LoginImpl::OnRoomLoginResult") != 0) return;
        std::unique_lock<std::mutex> guard(gate.lock);
        gate.reached = true;
        gate.changed.notify_all();
        EXPECT_TRUE(gate.changed.wait_for(guard, std::chrono::seconds(vyntest::kWaitSeconds), [] { return gate.open; }))
            << "the start was held past the wait";
    });
    // On every way out: the held start goes on before the release waits for it.
    const vyntest::AtScopeEnd release([] {
        {
            std::lock_guard<std::mutex> guard(gate.lock);
            gate.open = true;
        }
        gate.changed.notify_all();
        commonutil::SetTestPointHandler(nullptr);
    });
    StartServers();
    Init("early_chat");
    ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
    {
        std::unique_lock<std::mutex> guard(gate.lock);
        ASSERT_TRUE(gate.changed.wait_for(guard, std::chrono::seconds(vyntest::kWaitSeconds), [] { return gate.reached; }));
    }
    // The room login has been answered and nothing has started: the chat comes now.
    constexpr int kLines = 600;
    std::vector<std::string> expected;
    ASSERT_TRUE(servers->Push("meeting", ChatLinesScript("early line ", kLines, &expected)));
    ASSERT_EQ(servers->Count("meeting", "recv", 6517), 0);
    // Every line is kept by the client before the start goes on.
    ASSERT_TRUE(vyntest::WaitUntil([] { return gate.kept.load() >= kLines; })) << gate.kept.load();
    {
        std::lock_guard<std::mutex> guard(gate.lock);
        gate.open = true;
    }
    gate.changed.notify_all();
    ASSERT_TRUE(events.WaitFor("started"));
    EXPECT_TRUE(events.WaitFor(expected.back()));
    EXPECT_EQ(events.Starting("chat 321"), expected);
}

// The room's messages of an entry reach the host after the entry's onLoginRoom(0) and
// onEnterRoom(0): chat lines that come while the media server holds back its answer to the media
// login (the room login answered, the meeting not yet made) are kept and raised after both, all
// of them and in the order they came. When the answer comes after the media login's time the
// entry fails with 27, and none of them is ever raised.
TEST_F(SdkEntryE2E, TheRoomsEventsOfAnEntryComeAfterItsSuccessOrNotAtAll)
{
    struct Row {
        const char* name;
        int heldMs;
        const char* outcome;
    } rows[] = {
        {"the media login answered late", 2500, "enter 0"},
        {"the media login answered past its time", 6500, "enter 27"},
    };
    constexpr int kLines = 40;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartServers();
        Init("held_media_login");
        rapidjson::Document held = servers->Control(R"({"op": "media", "action": "stall", "user": 0, "request": "LOGIN", "ms": )" +
                                                    std::to_string(row.heldMs) + "}");
        ASSERT_TRUE(held.HasMember("ok") && held["ok"].GetBool());
        ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        // The media server took the login and holds its answer back.
        ASSERT_TRUE(vyntest::WaitUntil([&] {
            rapidjson::Document state = servers->Control(R"({"op": "media", "action": "state"})");
            return state.HasMember("stalls") && state["stalls"].GetInt() == 0;
        }));
        std::vector<std::string> expected;
        ASSERT_TRUE(servers->Push("meeting", ChatLinesScript("held line ", kLines, &expected)));
        ASSERT_EQ(events.WaitForResult("enter"), row.outcome);
        if (std::string(row.outcome) == "enter 0") {
            EXPECT_TRUE(events.WaitFor(expected.back()));
            const std::vector<std::string> told = events.Starting("");
            const auto at = [&](const std::string& event) {
                return std::find(told.begin(), told.end(), event) - told.begin();
            };
            EXPECT_LT(at("room 0"), at("enter 0")) << ::testing::PrintToString(told);
            EXPECT_LT(at("enter 0"), at(expected.front())) << ::testing::PrintToString(told);
            EXPECT_EQ(events.Starting("chat 321"), expected);
        } else {
            // Nothing of the failed entry comes later either.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_TRUE(events.Starting("chat ").empty()) << ::testing::PrintToString(events.Starting(""));
        }
        Release();
        StopServers();
        events.Clear();
    }
}

// A host that releases the SDK from inside a handler raised on the SDK's own threads (the room
// login's): the SDK stays up while the handler runs, and the release is carried out once it has
// returned; nothing of the entry is raised after it.
TEST_F(SdkEntryE2E, ReleaseFromInsideTheSdksOwnEventsFollowsTheHandler)
{
    struct ReleasingLog : EventLog {
        ISdkManager* sdk = nullptr;
        std::atomic<int> upInside{0};
        void onLoginRoom(int result) override
        {
            EventLog::onLoginRoom(result);
            sdk->releaseSdk();
            // Still up while the handler runs: a call inside it passes the gate.
            if (sdk->getChatManager()->sendChatMessage(0, u"") != ERR_UNINIT_SDK) ++upInside;
        }
    } releasing;
    StartServers();
    Init("handler_release");
    releasing.sdk = sdk;
    SetEveryHandler(sdk, &releasing);
    ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
    ASSERT_TRUE(releasing.WaitFor("room 0"));
    // The release follows the handler: every manager answers 2 then.
    EXPECT_TRUE(vyntest::WaitUntil(
        [&] { return sdk->getChatManager()->sendChatMessage(0, u"gone") == ERR_UNINIT_SDK; }));
    EXPECT_EQ(releasing.upInside.load(), 1);
    // A release from here waits for the one under way and joins its thread: nothing of it is
    // left running into the next test.
    sdk->releaseSdk();
    initialised = false;
    SetEveryHandler(sdk, &events);
}

// Chat: the longest line goes out whatever its characters (each one escaped in the command), a
// longer one or one with an unpaired surrogate is refused with its code and nothing is sent.
TEST_F(SdkEntryE2E, ChatLinesUpToTheLimitAreSentLongerOnesRefused)
{
    StartServers();
    Init("long_chat");
    EnterRoom();
    if (HasFatalFailure()) return;
    IChatManager* chat = sdk->getChatManager();
    const std::u16string longest(IChatManager::kMaxChatMessageLength, u'"');
    const std::u16string tooLong(IChatManager::kMaxChatMessageLength + 1, u'a');
    EXPECT_EQ(chat->sendChatMessage(0, tooLong.c_str()), ERR_INVALID_PARAM);
    // A surrogate without its pair would arrive as an empty line.
    EXPECT_EQ(chat->sendChatMessage(0, u"half \xD83D"), ERR_INVALID_PARAM);
    EXPECT_EQ(chat->sendChatMessage(0, longest.c_str()), ERR_SUCCESS);
    EXPECT_EQ(chat->sendChatMessage(0, u"after"), ERR_SUCCESS);
    ASSERT_TRUE(servers->Wait("meeting", "recv", 2, 6512));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(servers->Count("meeting", "recv", 6512), 2);
}

// What a host thread of each facade keeps calling while the SDK's meeting changes under it: at
// least one call that reaches the room's objects, and none that leaves the room. `me` is the
// local user, `other` a user id that is not in the room. Each call's answer goes to `answer`.
struct FacadeRow {
    const char* name;
    std::function<void(ISdkManager*, int me, int other, const std::function<void(int)>& answer)> calls;
};

std::vector<FacadeRow> FacadeRows()
{
    return {
        {"login",
         [](ISdkManager* sdk, int, int, const std::function<void(int)>& answer) {
             ILoginManager* login = sdk->getLoginManager();
             answer(login->enterRoom(false, -1, u""));
             login->cancelEnterRoom();
         }},
        {"audio",
         [](ISdkManager* sdk, int me, int other, const std::function<void(int)>& answer) {
             IAudioManager* audio = sdk->getAudioManager();
             int level = 0;
             answer(audio->getUserAudioLevel(me, &level));
             answer(audio->stopRemoteAudio(other));
             answer(audio->startRemoteAudio(other));
         }},
        {"video",
         [](ISdkManager* sdk, int me, int other, const std::function<void(int)>& answer) {
             IVideoManager* video = sdk->getVideoManager();
             answer(video->startCheckVideoView(other, 0, 0));
             answer(video->setVideoFrameDataObserver(me, 0, true));
             answer(video->setVideoFrameDataObserver(me, 0, false));
             answer(video->stopCheckVideoView(other, 0));
             answer(video->setDisplayMode(me, 0, 1));
             answer(video->pauseVideo(me, 0, false));
         }},
        {"chat",
         [](ISdkManager* sdk, int, int, const std::function<void(int)>& answer) {
             answer(sdk->getChatManager()->sendChatMessage(0, u"race"));
         }},
        {"meeting",
         [](ISdkManager* sdk, int, int other, const std::function<void(int)>& answer) {
             IMeetingManager* meeting = sdk->getMeetingManager();
             meeting->getMeetingInfo();
             meeting->getLocalRecordParam();
             answer(meeting->kickUser(other));
             answer(meeting->grantManager(other, true));
         }},
        {"user",
         [](ISdkManager* sdk, int me, int, const std::function<void(int)>& answer) {
             IUserManager* users = sdk->getUserManager();
             SdkArray<UserInfo> list = users->getUserList();
             XvSdkFree(list.data);
             users->getUserInfo(me);
             users->isHost(me);
             users->isManager(me);
             answer(users->getMyUserId() == 0 && users->getUserCount() == 0 ? ERR_UNINIT_SDK : ERR_SUCCESS);
         }},
        {"screen share",
         [](ISdkManager* sdk, int, int other, const std::function<void(int)>& answer) {
             IScreenShareManager* share = sdk->getScreenShareManager();
             answer(share->startRemoteScreenShareView(other, 0, 0));
             answer(share->stopRemoteScreenShareView(other, 0));
             answer(share->queryVncControl(false));
             share->isScreenSharing();
         }},
        {"permission",
         [](ISdkManager* sdk, int me, int, const std::function<void(int)>& answer) {
             IPermissionManager* rights = sdk->getPermissionManager();
             rights->checkPermission(13, me);
             rights->checkProductFunction(0);
             answer(rights->setPermission(13, 1, me));
         }},
    };
}

// A thread for each facade keeps calling it while the test logs out and in again (which frees
// the old room's objects) and then releases the SDK: the calls under way end before anything
// goes, later ones answer ERR_UNINIT_SDK, and nothing crashes (ASan, TSan).
TEST_F(SdkEntryE2E, EveryFacadeRacesALoginAgainAndTheRelease)
{
    StartServers();
    const std::vector<FacadeRow> rows = FacadeRows();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Init("facade_race");
        EnterRoom();
        if (HasFatalFailure()) return;
        const int me = sdk->getUserManager()->getMyUserId();
        const int other = me + 50;
        std::atomic<bool> stop{false};
        std::vector<std::atomic<int>> refused(rows.size());
        std::vector<std::atomic<int>> calls(rows.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < rows.size(); ++i) {
            threads.emplace_back([&, i] {
                const std::function<void(int)> answer = [&](int result) {
                    if (result == ERR_UNINIT_SDK) ++refused[i];
                };
                while (!stop.load()) {
                    rows[i].calls(sdk, me, other, answer);
                    ++calls[i];
                    // Paced, so that the servers are not flooded with chat lines.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        }
        auto everyRowCalled = [&](int count) {
            return vyntest::WaitUntil([&] {
                for (const std::atomic<int>& made : calls)
                    if (made.load() < count) return false;
                return true;
            });
        };
        EXPECT_TRUE(everyRowCalled(5));
        // A logout and a new login: the old room's objects go while the calls run on.
        sdk->getLoginManager()->logout();
        events.Clear();
        EXPECT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        EXPECT_EQ(events.WaitForResult("enter"), "enter 0");
        EXPECT_TRUE(events.WaitFor("started"));
        const std::vector<int> before = [&] {
            std::vector<int> made;
            for (const std::atomic<int>& count : calls) made.push_back(count.load());
            return made;
        }();
        EXPECT_TRUE(vyntest::WaitUntil([&] {
            for (size_t i = 0; i < rows.size(); ++i)
                if (calls[i].load() < before[i] + 5) return false;
            return true;
        }));
        sdk->getLoginManager()->logout();
        sdk->releaseSdk();
        initialised = false;
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].name);
            EXPECT_TRUE(vyntest::WaitUntil([&] { return refused[i].load() >= 1; }));
        }
        stop = true;
        for (std::thread& thread : threads) thread.join();
        // After the release every facade answers 2 at once.
        for (const FacadeRow& row : rows) {
            SCOPED_TRACE(row.name);
            std::vector<int> answers;
            row.calls(sdk, me, other, [&](int result) { answers.push_back(result); });
            for (int result : answers) EXPECT_EQ(result, ERR_UNINIT_SDK);
        }
        events.Clear();
    }
}

} // namespace
