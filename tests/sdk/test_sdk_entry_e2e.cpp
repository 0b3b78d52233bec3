// One entry, one outcome, through getSdkManager against the local servers: a media server that
// accepts the media login and never answers it, a logout during that login, a host handler that
// waits for another thread's logout, chat before the start and beyond the line limit, and
// releaseSdk while other host threads call the video and share managers.
#include "CommonUtil/TestPoint.h"
#include "SdkMeetingFixture.h"
#include "SilentListener.h"
#include "XvpConnectionTestControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace XV_SDK;
using namespace sdktest;

namespace {

class SdkEntryE2E : public SdkMeetingFixture {
protected:
    void SetUp() override
    {
        SdkMeetingFixture::SetUp();
        transport = avcore::GetXvpModuleTestControl();
    }
    void TearDown() override
    {
        if (transport) transport->Reset();
        SdkMeetingFixture::TearDown();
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
    // A media server that takes the connection and never says a word.
    vyntest::SilentListener silent;
};

// Leaving while the media login waits, for a server that takes the connection and never answers
// or for an address that drops the connect: each leaving call gives that wait up within a second,
// and logout and exitMeeting return within a second (releaseSdk's own teardown takes what it
// takes, seconds under TSan). The leave is the entry's one outcome: no onEnterRoom comes, logout and
// exitMeeting tell onExitRoom once (the room hears the leave), releaseSdk tells nothing of it; the
// room login's own onLoginRoom(0) may come before, except after a logout.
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
        // The media login's socket: connecting, or connected and waiting for the answer.
        const auto waiting = [&] { return row.drops ? dropping.Waiting() : silent.Connected(); };
        ASSERT_TRUE(vyntest::WaitUntil([&] { return waiting() >= 1; }));
        const auto before = std::chrono::steady_clock::now();
        std::atomic<int64_t> givenUp{-1};
        std::thread watch([&] {
            if (vyntest::WaitUntil([&] { return waiting() == 0; }, std::chrono::milliseconds(10000)))
                givenUp = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before)
                              .count();
        });
        switch (row.leave) {
        case Leave::Logout: EXPECT_EQ(sdk->getLoginManager()->logout(), ERR_SUCCESS); break;
        case Leave::Exit: EXPECT_EQ(sdk->getMeetingManager()->exitMeeting(), ERR_SUCCESS); break;
        case Leave::Release:
            transport = nullptr;  // the library may go with the release
            sdk->releaseSdk();
            break;
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
        watch.join();
        EXPECT_GE(givenUp.load(), 0);
        EXPECT_LT(givenUp.load(), 1000);
        if (row.leave == Leave::Release) {
            initialised = false;
        } else {
            EXPECT_LT(took.count(), 1000);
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

// The media login times out: the host gets the room login's success and one onEnterRoom(27), the
// room is left (the other participant sees the user go), and chat answers that the room has not
// started.
TEST_F(SdkEntryE2E, AFailedMediaLoginGivesOneOutcomeAndLeavesTheRoom)
{
    StartServers(kFront, R"({"room": {"early_list": true}})");
    std::unique_ptr<HostProcess> peer = StartPeer("carol");
    ASSERT_TRUE(peer->WaitForLine("event onInitCompleted")) << peer->Text();
    Init("silent_entry");
    SilenceMedia();
    ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
    // The other participant lists the newcomer from its room login on (room user ids in login
    // order: carol, then bob).
    ASSERT_TRUE(peer->WaitForPrefix("me ")) << peer->Text();
    const int me = peer->NumberAfter("me") + 1;
    ASSERT_TRUE(peer->WaitForLine("event onUserEnter " + std::to_string(me))) << peer->Text();
    ASSERT_EQ(events.WaitForResult("room"), "room 0");
    ASSERT_EQ(events.WaitForResult("enter"), "enter 27");
    EXPECT_TRUE(peer->WaitForLine("event onUserLeave " + std::to_string(me))) << peer->Text();
    EXPECT_TRUE(servers->Wait("meeting", "recv", 1, 6505));
    EXPECT_EQ(sdk->getChatManager()->sendChatMessage(0, u"anyone?"), ERR_ROOM_NOT_START);
    EXPECT_EQ(sdk->getAudioManager()->broadcastAudio(me, true), ERR_ROOM_NOT_START);
    // Nothing else comes of the entry.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(events.Starting("enter "), std::vector<std::string>{"enter 27"});
    EXPECT_EQ(events.Count("started"), 0);
    // With a media server that answers, the next login enters.
    transport->RedirectMediaServer(nullptr);
    events.Clear();
    ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
    EXPECT_EQ(events.WaitForResult("enter"), "enter 0");
    EXPECT_TRUE(events.WaitFor("started"));
    peer->Leave();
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

// A chat line that comes between the room login's reply and the room's start (the start is held
// at the login's result) reaches the host once the room has started.
TEST_F(SdkEntryE2E, AChatBeforeTheStartIsDelivered)
{
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool reached = false;
        bool open = false;
    };
    static Gate gate;
    gate.reached = gate.open = false;
    commonutil::SetTestPointHandler([](const char* point) {
        if (std::strcmp(point, "LoginImpl::OnRoomLoginResult") != 0) return;
        std::unique_lock<std::mutex> guard(gate.lock);
        gate.reached = true;
        gate.changed.notify_all();
        gate.changed.wait_for(guard, std::chrono::seconds(vyntest::kWaitSeconds), [] { return gate.open; });
    });
    StartServers();
    Init("early_chat");
    ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
    {
        std::unique_lock<std::mutex> guard(gate.lock);
        ASSERT_TRUE(gate.changed.wait_for(guard, std::chrono::seconds(vyntest::kWaitSeconds), [] { return gate.reached; }));
    }
    // The room login has been answered and nothing has started: the chat comes now.
    ASSERT_TRUE(servers->Push("meeting", R"([{"send": {"id": 6612, "fields": [["SrcUserID", 321], ["DstUserID", 0],
                                            ["Text", "early hello"]]}}, {"send": {"id": 6612, "fields": [["SrcUserID", 321],
                                            ["DstUserID", 0], ["Text", "second line"]]}}])"));
    ASSERT_EQ(servers->Count("meeting", "recv", 6517), 0);
    // Handled by the client before the start goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard<std::mutex> guard(gate.lock);
        gate.open = true;
    }
    gate.changed.notify_all();
    ASSERT_TRUE(events.WaitFor("started"));
    EXPECT_TRUE(events.WaitFor("chat 321 0 second line"));
    EXPECT_EQ(events.Starting("chat 321"), (std::vector<std::string>{"chat 321 0 early hello", "chat 321 0 second line"}));
    commonutil::SetTestPointHandler(nullptr);
}

// Chat: the longest line goes out whatever its characters (each one escaped in the command), a
// longer one is refused with its code and nothing is sent.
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
    EXPECT_EQ(chat->sendChatMessage(0, longest.c_str()), ERR_SUCCESS);
    EXPECT_EQ(chat->sendChatMessage(0, u"after"), ERR_SUCCESS);
    ASSERT_TRUE(servers->Wait("meeting", "recv", 2, 6512));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(servers->Count("meeting", "recv", 6512), 2);
}

// releaseSdk while other host threads keep calling the video and share managers: the calls under
// way end before anything goes, later ones answer ERR_UNINIT_SDK; nothing crashes (ASan).
TEST_F(SdkEntryE2E, ReleaseWhileOtherThreadsCallTheVideoAndShareManagers)
{
    StartServers();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Init("release_sweep");
        EnterRoom();
        if (HasFatalFailure()) return;
        const int me = sdk->getUserManager()->getMyUserId();
        std::atomic<bool> stop{false};
        std::atomic<int> refused{0};
        auto video = [&] {
            IVideoManager* manager = sdk->getVideoManager();
            while (!stop.load()) {
                int results[] = {manager->startCheckVideoView(me + 1, 0, 0), manager->setVideoFrameDataObserver(me, 0, true),
                                 manager->setVideoFrameDataObserver(me, 0, false), manager->stopCheckVideoView(me + 1, 0),
                                 manager->pauseVideo(me, 0, false)};
                for (int result : results)
                    if (result == ERR_UNINIT_SDK) ++refused;
            }
        };
        auto share = [&] {
            IScreenShareManager* manager = sdk->getScreenShareManager();
            while (!stop.load()) {
                int results[] = {manager->startRemoteScreenShareView(me + 1, 0, 0),
                                 manager->stopRemoteScreenShareView(me + 1, 0), manager->queryVncControl(false)};
                for (int result : results)
                    if (result == ERR_UNINIT_SDK) ++refused;
                manager->isScreenSharing();
            }
        };
        std::thread first(video), second(share);
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * (round + 1)));
        sdk->getLoginManager()->logout();
        sdk->releaseSdk();
        initialised = false;
        EXPECT_TRUE(vyntest::WaitUntil([&] { return refused.load() >= 2; }));
        stop = true;
        first.join();
        second.join();
        EXPECT_EQ(sdk->getVideoManager()->startCheckVideoView(me + 1, 0, 0), ERR_UNINIT_SDK);
        EXPECT_EQ(sdk->getScreenShareManager()->stopScreenShare(), ERR_UNINIT_SDK);
        events.Clear();
    }
}

} // namespace
