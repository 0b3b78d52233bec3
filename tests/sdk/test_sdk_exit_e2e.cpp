// A host process that ends while the SDK is up, and a release asked from inside a handler, with
// host programs of their own (sdk_exit_host) against the local servers: the process ends with
// the host's own exit status (no crash at exit, no report of the sanitizers), and a release asked
// in a handler is carried out once the handler has returned.
#include "SdkMeetingFixture.h"

#include "LoginManagerTestControl.h"
#include "WorkLog.h"
#include "XvpConnectionTestControl.h"
#include "TestPointHold.h"
#include "TestPointOrder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace sdktest;

namespace {

class SdkExitE2E : public SdkMeetingFixture {
protected:
    // `threadsAtExit`: the host ends with the SDK's threads running, as it means to; a thread
    // sanitizer is not to call them leaked.
    std::unique_ptr<HostProcess> StartExitHost(const std::string& name, const std::vector<std::string>& end,
                                               bool threadsAtExit = false)
    {
        std::map<std::string, std::string> env{{"VYN_WEBREQUEST_CA_BUNDLE", certs->Path("ca.pem")},
                                               {"VYN_CLIENT_SECRET", kClientSecret}};
        if (threadsAtExit) {
            const char* tsan = std::getenv("TSAN_OPTIONS");
            env["TSAN_OPTIONS"] = std::string(tsan ? tsan : "") + ":report_thread_leaks=0";
        }
        std::vector<std::string> args{"--server",    "127.0.0.1:" + std::to_string(servers->Port("entrance")),
                                      "--room",      std::to_string(kRoomId),
                                      "--name",      name,
                                      "--client-id", kClientId,
                                      "--work",      Work("exit_" + name)};
        args.insert(args.end(), end.begin(), end.end());
        return std::make_unique<HostProcess>(args, env, "sdk_exit_host");
    }
};

// How the host ends its process with the SDK up.
struct EndRow {
    const char* name;
    const char* end;
    bool peer; // another participant sends camera and voice meanwhile
};

std::ostream& operator<<(std::ostream& out, const EndRow& row) { return out << row.name; }

class SdkEndsWithTheSdkUp : public SdkExitE2E, public ::testing::WithParamInterface<EndRow> {};

// Static destructors run while the SDK's threads still work: the exit status is the host's own.
TEST_P(SdkEndsWithTheSdkUp, WithItsOwnExitStatus)
{
    const EndRow& row = GetParam();
    StartServers();
    std::unique_ptr<HostProcess> peer;
    if (row.peer) {
        peer = StartPeer("dave", {"--camera", "--mic"});
        ASSERT_TRUE(peer->WaitForPrefix("event onInitCompleted")) << peer->Text();
    }
    std::unique_ptr<HostProcess> host = StartExitHost("bob", {"--end", row.end, "--code", "7"}, true);
    ASSERT_TRUE(host->Finish()) << host->Text();
    EXPECT_EQ(host->Status(), 7) << host->Text();
    EXPECT_TRUE(host->HasLine("initialised")) << host->Text();
    if (peer) {
        EXPECT_TRUE(peer->Leave()) << peer->Text();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SdkEndsWithTheSdkUp,
                         ::testing::Values(EndRow{"AfterInitSdkAlone", "init", false},
                                           EndRow{"DuringTheEntry", "entering", false},
                                           EndRow{"InAMeetingWithMedia", "meeting", true},
                                           EndRow{"AfterALogout", "logout", false},
                                           EndRow{"ByExitOnAThreadOfItsOwn", "thread-exit", true},
                                           EndRow{"WhileAThreadOfItsOwnCallsTheSdk", "calling-thread", true}),
                         [](const ::testing::TestParamInfo<EndRow>& info) { return std::string(info.param.name); });

// A handler of each family asks for releaseSdk; what raises the event is brought by the test.
enum class Cause { kNone, kPeer, kPeerChat, kServerCloses };

struct ReleaseRow {
    const char* event;
    Cause cause;
    bool initAgain; // the host starts the SDK again at once
};

std::ostream& operator<<(std::ostream& out, const ReleaseRow& row) { return out << row.event; }

class SdkReleaseInAHandler : public SdkExitE2E, public ::testing::WithParamInterface<ReleaseRow> {};

// The release follows the handler: the host sees the managers answer 2 and the SDK's threads
// gone, then quits with 0.
TEST_P(SdkReleaseInAHandler, IsCarriedOutOnceTheHandlerHasReturned)
{
    const ReleaseRow& row = GetParam();
    StartServers();
    std::vector<std::string> end{"--end", "release-in", row.event, "--code", "0"};
    if (row.initAgain) end.push_back("--init-again");
    std::unique_ptr<HostProcess> host = StartExitHost("bob", end);
    std::unique_ptr<HostProcess> peer;
    if (row.cause != Cause::kNone) {
        ASSERT_TRUE(host->WaitForLine("entered")) << host->Text();
        if (row.cause == Cause::kServerCloses)
            ASSERT_TRUE(servers->Push("meeting", R"([{"close": true}])"));
        else
            peer = StartPeer("dave", row.cause == Cause::kPeerChat ? std::vector<std::string>{"--chat", "hello"}
                                                                   : std::vector<std::string>{"--camera", "--mic"});
    }
    ASSERT_TRUE(host->Finish()) << host->Text();
    EXPECT_EQ(host->Status(), 0) << host->Text();
    EXPECT_TRUE(host->HasLine(std::string("releaseSdk in ") + row.event)) << host->Text();
    EXPECT_TRUE(host->HasLine("released")) << host->Text();
    if (row.initAgain) {
        EXPECT_TRUE(host->HasLine("initialised again")) << host->Text();
    }
    if (peer) {
        EXPECT_TRUE(peer->Leave()) << peer->Text();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SdkReleaseInAHandler,
                         ::testing::Values(ReleaseRow{"onLoginRoom", Cause::kNone, false},
                                           ReleaseRow{"onInitCompleted", Cause::kNone, false},
                                           ReleaseRow{"onExitRoom", Cause::kNone, false},
                                           ReleaseRow{"onExitRoom", Cause::kNone, true},
                                           ReleaseRow{"onReconnectStart", Cause::kServerCloses, false},
                                           ReleaseRow{"onUserEnter", Cause::kPeer, false},
                                           ReleaseRow{"onRemotePubAudio", Cause::kPeer, false},
                                           ReleaseRow{"onAddRtspDevice", Cause::kNone, false},
                                           ReleaseRow{"onApplyManagerFailed", Cause::kNone, false},
                                           ReleaseRow{"onChatMessage", Cause::kPeerChat, false}),
                         [](const ::testing::TestParamInfo<ReleaseRow>& info) {
                             return std::string(info.param.event) + (info.param.initAgain ? "ThenInitSdk" : "");
                         });

// The servers fall silent (SIGSTOP: a network that stops carrying without a reset) while the
// host receives another participant's sound, and the host quits: releaseSdk returns within its
// bound whatever waits on the servers (the answer to an unsubscription, a media login), in the
// meeting and after leaving it, and no thread of the SDK is left. The bound is generous (a loaded
// machine, the sanitizers): what it rules out is a wait of the media control's 5-s answer time.
TEST_F(SdkExitE2E, ReleaseAgainstSilentServersReturnsAtOnce)
{
    enum class When { kInTheMeeting, kAfterLeavingSilent, kAfterLeavingThenSilent };
    struct Row {
        const char* name;
        When when;
    } rows[] = {
        {"in the meeting", When::kInTheMeeting},
        {"after exitMeeting on the silent servers", When::kAfterLeavingSilent},
        {"after exitMeeting, then the servers fall silent", When::kAfterLeavingThenSilent},
    };
    constexpr long long kBoundMs = 3000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events.Clear();
        StartServers();
        std::unique_ptr<HostProcess> peer = StartPeer("dave", {"--camera", "--mic"});
        ASSERT_TRUE(peer->WaitForPrefix("event onInitCompleted")) << peer->Text();
        Init("silent_release");
        if (HasFatalFailure()) return;
        EnterRoom();
        if (HasFatalFailure()) return;
        // The host receives the peer's sound: the media server holds its subscription.
        const std::string entered = events.WaitForResult("user enter");
        ASSERT_FALSE(entered.empty());
        const int peerId = std::atoi(entered.c_str() + std::string("user enter ").size());
        ASSERT_TRUE(vyntest::WaitUntil([&] {
            rapidjson::Document state = servers->Control(R"({"op": "media", "action": "state"})");
            if (!state.HasMember("sessions")) return false;
            for (const auto& session : state["sessions"].GetArray())
                for (const auto& key : session["subscriptions"].GetArray())
                    if (key.GetArray()[0].GetInt() == peerId) return true;
            return false;
        })) << "the host never subscribed to the peer's sound";

        if (row.when == When::kAfterLeavingThenSilent) {
            ASSERT_EQ(sdk->getMeetingManager()->exitMeeting(), ERR_SUCCESS);
            ASSERT_TRUE(events.WaitFor("exit"));
        }
        ASSERT_TRUE(servers->Signal(SIGSTOP));
        std::shared_ptr<void> thaw(nullptr, [this](void*) { servers->Signal(SIGCONT); });
        if (row.when == When::kAfterLeavingSilent) {
            const auto before = std::chrono::steady_clock::now();
            ASSERT_EQ(sdk->getMeetingManager()->exitMeeting(), ERR_SUCCESS);
            const long long exitMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - before).count();
            std::printf("[ timing ] %s: exitMeeting %lld ms\n", row.name, exitMs);
            EXPECT_LT(exitMs, kBoundMs);
        }
        const auto before = std::chrono::steady_clock::now();
        sdk->releaseSdk();
        const long long releaseMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - before).count();
        std::printf("[ timing ] %s: releaseSdk %lld ms\n", row.name, releaseMs);
        std::fflush(stdout);
        EXPECT_LT(releaseMs, kBoundMs);
        initialised = false;
        SetEveryHandler<EventLog>(sdk, nullptr);
        EXPECT_EQ(vyntest::ThreadsSince(threadsBefore), std::vector<int>{});

        thaw.reset();
        EXPECT_TRUE(peer->Leave()) << peer->Text();
        StopServers();
    }
}

// The host leaves while the servers are silent (SIGSTOP), receiving another participant's sound:
// the leave's unsubscription gets no answer, and that silence is no loss of the media control
// connection that logs in again for the meeting just left. Once the servers are back, the next
// join's media logs in as usual and the host receives the participant again.
TEST_F(SdkExitE2E, ALeaveFromSilentServersStartsNoMediaLogin)
{
    StartServers();
    std::unique_ptr<HostProcess> peer = StartPeer("dave", {"--mic"});
    ASSERT_TRUE(peer->WaitForPrefix("event onInitCompleted")) << peer->Text();
    Init("silent_leave");
    if (HasFatalFailure()) return;
    const std::string work = works.back();
    avcore::IXvpModuleTestControl* transport = avcore::GetXvpModuleTestControl();
    ASSERT_NE(transport, nullptr);
    // The media server holds the host's subscription to the peer's sound.
    auto receivesPeer = [&](int peerId) {
        return vyntest::WaitUntil([&] {
            rapidjson::Document state = servers->Control(R"({"op": "media", "action": "state"})");
            if (!state.HasMember("sessions")) return false;
            for (const auto& session : state["sessions"].GetArray())
                for (const auto& key : session["subscriptions"].GetArray())
                    if (key.GetArray()[0].GetInt() == peerId) return true;
            return false;
        });
    };
    EnterRoom();
    if (HasFatalFailure()) return;
    const std::string entered = events.WaitForResult("user enter");
    ASSERT_FALSE(entered.empty());
    const int peerId = std::atoi(entered.c_str() + std::string("user enter ").size());
    ASSERT_TRUE(receivesPeer(peerId)) << "the host never subscribed to the peer's sound";

    ASSERT_TRUE(servers->Signal(SIGSTOP));
    std::shared_ptr<void> thaw(nullptr, [this](void*) { servers->Signal(SIGCONT); });
    ASSERT_EQ(sdk->getMeetingManager()->exitMeeting(), ERR_SUCCESS);
    ASSERT_TRUE(events.WaitFor("exit"));
    // The SDK's own sign that the unsubscription of the peer's sound is over (given up, or cut by
    // the leave): the media control's verdict on its connection is logged before it.
    const std::string unsubscribed = "XvpConnection::SubscribeMedia user:" + std::to_string(peerId);
    std::string log;
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        log = vyntest::WorkLogText(work);
        for (size_t at = log.find(unsubscribed); at != std::string::npos; at = log.find(unsubscribed, at + 1)) {
            const std::string line = log.substr(at, log.find('\n', at) - at);
            if (line.find("on:0: failed") != std::string::npos) return true;
        }
        return false;
    })) << "the unsubscription never ended";
    const size_t lost = log.find(" lost: ", log.find("media control connection of user"));
    EXPECT_EQ(lost, std::string::npos) << "the left meeting's media control connection was taken as lost: "
                                       << log.substr(lost == std::string::npos ? 0 : lost, 80);
    EXPECT_EQ(log.find("logging in again"), std::string::npos) << "a media login started for the left meeting";
    EXPECT_EQ(transport->MediaLoginsUnderWay(), 0u) << "a media login runs for the left meeting";

    // The next meeting's media, on servers that speak again.
    thaw.reset();
    events.Clear();
    EnterRoom();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(receivesPeer(peerId)) << "the next meeting's media never received the peer";
    EXPECT_TRUE(peer->Leave()) << peer->Text();
}

// A release carried out once a reconnection has begun (the meeting server closed the room's
// connection) ends the reconnection's work, on every timing: asked in onReconnectStart, with the
// release's thread held before its first step until the reconnection's thread has ended (then no
// login of it runs: it found the meeting left), or not held; and asked by the host's thread while
// the reconnection, held past its check, goes on as the release begins. No thread of the SDK is
// left and nothing of it stays (LeakSanitizer, at the end of the program).
TEST_F(SdkExitE2E, AReleaseOnceAReconnectionHasBegunEndsItOnEveryTiming)
{
    enum class Timing { kInHandlerReleaseHeld, kInHandler, kHostThreadReconnectionHeld };
    struct Row {
        const char* name;
        Timing timing;
    } rows[] = {
        {"in onReconnectStart, the release held until the reconnection ended", Timing::kInHandlerReleaseHeld},
        {"in onReconnectStart", Timing::kInHandler},
        {"on the host's thread, the reconnection going on as the release begins", Timing::kHostThreadReconnectionHeld},
    };
    struct Releasing : SdkManagerHandler {
        ISdkManager* sdk = nullptr;
        bool release = false;
        std::atomic<bool> started{false};
        void onReconnectStart() override
        {
            if (release) sdk->releaseSdk();
            started = true;
        }
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events.Clear();
        StartServers();
        Init("release_in_reconnect");
        if (HasFatalFailure()) return;
        EnterRoom();
        if (HasFatalFailure()) return;
        Releasing handler;
        handler.sdk = sdk;
        handler.release = row.timing != Timing::kHostThreadReconnectionHeld;
        sdk->setEventHandler(&handler);
        const int roomLogins = servers->Count("meeting", "recv", 6501);
        std::shared_ptr<void> disarm(nullptr, [](void*) { TestPointHold::The().Disarm(); });
        if (row.timing == Timing::kInHandlerReleaseHeld)
            TestPointHold::The().Arm("MeetingFrontFrame::UnInit: the login stops", "MeetingRoomImpl::Reconnect: ended");
        if (row.timing == Timing::kHostThreadReconnectionHeld)
            TestPointHold::The().Arm("MeetingRoomImpl::Reconnect: goes on after the host's handler",
                                     "MeetingFrontFrame::UnInit: the login stops");
        ASSERT_TRUE(servers->Push("meeting", R"([{"close": true}])"));
        ASSERT_TRUE(vyntest::WaitUntil([&] { return handler.started.load(); })) << "no onReconnectStart";
        std::thread host;
        switch (row.timing) {
        case Timing::kInHandlerReleaseHeld: {
            ASSERT_TRUE(TestPointHold::The().WaitHeld()) << "the release never began";
            ASSERT_TRUE(TestPointHold::The().WaitNoticed()) << "the reconnection did not end";
            // The login side as the release finds it: nothing the reconnection started runs.
            ILoginManagerTestControl* logins = GetLoginManagerTestControl();
            ASSERT_NE(logins, nullptr);
            EXPECT_FALSE(logins->AnyRunning()) << "the reconnection started a login during the release";
            break;
        }
        case Timing::kInHandler: break;
        case Timing::kHostThreadReconnectionHeld:
            ASSERT_TRUE(TestPointHold::The().WaitHeld()) << "the reconnection did not go on";
            host = std::thread([&] { sdk->releaseSdk(); });
            EXPECT_TRUE(TestPointHold::The().WaitNoticed()) << "the release did not begin";
            break;
        }
        disarm.reset();
        if (host.joinable()) host.join();
        // One asked in the handler: this one waits for it.
        sdk->releaseSdk();
        initialised = false;
        SetEveryHandler<EventLog>(sdk, nullptr);
        sdk->setEventHandler(nullptr);
        EXPECT_EQ(vyntest::ThreadsSince(threadsBefore), std::vector<int>{});
        if (handler.release) {
            EXPECT_EQ(servers->Count("meeting", "recv", 6501), roomLogins) << "the reconnection logged into the room again";
        }
        StopServers();
    }
}

// The host leaves while a reconnection's attempt is about to log in again, held until the leave
// waits for the reconnection: past its check that the meeting is still the one served (the
// attempt then finds the meeting left where it claims the entry), or past that claim (the leave
// then finds the entry and stops it); or let through to its claim just after the leave looked for
// an entry under way (none yet), before the leave goes on. Either way no login for the meeting
// left runs on or reaches the servers, and the host hears no onReconnectSuccess after its
// onExitRoom.
TEST_F(SdkExitE2E, ALeaveWhileAReconnectionIsAboutToLogInStartsNoLogin)
{
    const std::string current = "LoginImpl::ReconnectMeeting: the meeting is current";
    const std::string claimed = "LoginImpl: a reconnection's login is claimed";
    const std::string looked = "ExitRoom: looked for an entry under way";
    const std::string waits = "MeetingRoomImpl::Exit: waits for the reconnection";
    const std::string ended = "MeetingRoomImpl::Reconnect: ended";
    struct Row {
        const char* name;
        std::string held; // the reconnection's point
        // Each: the first thread at the one point waits there until the other was reached.
        std::vector<std::pair<std::string, std::string>> order;
    } rows[] = {
        {"held past the check of its meeting", current, {{current, waits}}},
        {"held past its claim of the entry", claimed, {{claimed, waits}}},
        {"let through to its claim once the leave looked for an entry", current, {{current, looked}, {looked, ended}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events.Clear();
        StartServers();
        Init("leave_in_reconnect");
        if (HasFatalFailure()) return;
        EnterRoom();
        if (HasFatalFailure()) return;
        const int roomLogins = servers->Count("meeting", "recv", 6501);
        std::shared_ptr<void> disarm(nullptr, [](void*) { TestPointOrder::The().Disarm(); });
        TestPointOrder::The().Arm(row.order);
        ASSERT_TRUE(servers->Push("meeting", R"([{"close": true}])"));
        ASSERT_TRUE(TestPointOrder::The().WaitReached(row.held)) << "no reconnection attempt";
        std::thread host([&] { sdk->getMeetingManager()->exitMeeting(); });
        const bool leaving = TestPointOrder::The().WaitReached(waits);
        host.join();
        const std::vector<std::string> expired = TestPointOrder::The().Expired();
        disarm.reset();
        ASSERT_TRUE(leaving) << "the leave never waited for the reconnection";
        EXPECT_TRUE(expired.empty()) << "not in the order asked for: " << ::testing::PrintToString(expired);
        ASSERT_TRUE(events.WaitFor("exit")) << "no onExitRoom";
        ILoginManagerTestControl* logins = GetLoginManagerTestControl();
        ASSERT_NE(logins, nullptr);
        // A login the attempt started runs past the leave's return, or has reached the room.
        EXPECT_FALSE(logins->AnyRunning()) << "the reconnection started a login for the meeting left";
        ASSERT_TRUE(vyntest::WaitUntil([&] { return !logins->AnyRunning(); })) << "the login never ended";
        EXPECT_EQ(servers->Count("meeting", "recv", 6501), roomLogins) << "the meeting left was logged into again";
        const std::vector<std::string> told = events.Starting("");
        const auto exit = std::find(told.begin(), told.end(), "exit");
        EXPECT_EQ(std::find(exit, told.end(), "reconnect success"), told.end()) << "onReconnectSuccess after onExitRoom";
        Release();
        StopServers();
    }
}

// A release asked inside a handler whose thread cannot be made is not carried out, and the SDK
// stays in the meeting as it was: what follows the handler goes on (the reconnection that raised
// onReconnectStart logs in again; the room's events still reach the host), and a release from
// outside a handler later takes the SDK down as any.
TEST_F(SdkExitE2E, AReleaseAskedInAHandlerThatGetsNoThreadLeavesTheMeetingAsItWas)
{
    enum class Cause { kPeerEnters, kServerCloses };
    struct Row {
        const char* event;
        Cause cause;
    } rows[] = {
        {"onUserEnter", Cause::kPeerEnters},
        {"onReconnectStart", Cause::kServerCloses},
    };
    struct Releasing : EventLog {
        ISdkManager* sdk = nullptr;
        Cause cause = Cause::kPeerEnters;
        std::atomic<bool> asked{false};
        void Ask(Cause when)
        {
            if (when == cause && !asked.exchange(true)) sdk->releaseSdk();
        }
        void onUserEnter(int id) override
        {
            Ask(Cause::kPeerEnters);
            EventLog::onUserEnter(id);
        }
        void onReconnectStart() override
        {
            Ask(Cause::kServerCloses);
            EventLog::onReconnectStart();
        }
    };
    commonutil::SetTestValueHandler([](const char* name, int64_t value) -> int64_t {
        return std::string(name) == "VynSdk: no thread for an asked release" ? 1 : value;
    });
    std::shared_ptr<void> restore(nullptr, [](void*) { commonutil::SetTestValueHandler(nullptr); });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.event);
        events.Clear();
        StartServers();
        Init("release_no_thread");
        if (HasFatalFailure()) return;
        EnterRoom();
        if (HasFatalFailure()) return;
        Releasing handler;
        handler.sdk = sdk;
        handler.cause = row.cause;
        SetEveryHandler(sdk, &handler);
        std::vector<std::unique_ptr<HostProcess>> peers;
        if (row.cause == Cause::kPeerEnters) {
            peers.push_back(StartPeer("carol"));
            ASSERT_TRUE(vyntest::WaitUntil([&] { return handler.asked.load(); })) << "no onUserEnter";
            // The next member's entry is a room event of the meeting: told while it is served.
            peers.push_back(StartPeer("dave"));
            EXPECT_TRUE(vyntest::WaitUntil([&] { return handler.Starting("user enter ").size() >= 2; }))
                << "the room's events were dropped after the release that was not carried out";
        } else {
            ASSERT_TRUE(servers->Push("meeting", R"([{"close": true}])"));
            ASSERT_TRUE(vyntest::WaitUntil([&] { return handler.asked.load(); })) << "no onReconnectStart";
            EXPECT_TRUE(handler.WaitFor("reconnect success"))
                << "the reconnection did not go on after the release that was not carried out";
        }
        EXPECT_EQ(handler.Count("exit"), 0);
        EXPECT_EQ(sdk->getMeetingManager()->exitMeeting(), ERR_SUCCESS);
        EXPECT_TRUE(handler.WaitFor("exit")) << "no onExitRoom";
        for (std::unique_ptr<HostProcess>& peer : peers) EXPECT_TRUE(peer->Leave()) << peer->Text();
        // Out of the handler: carried out at once, the SDK's threads gone.
        Release();
        StopServers();
    }
}

} // namespace
