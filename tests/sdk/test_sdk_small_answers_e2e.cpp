// Small answers of the SDK that a host acts on, through getSdkManager against the local servers:
// the code of a call outside a meeting after the host's own leave, no share end told for a user
// who never shared when the session drops, one leave sent when a failed start and a logout meet,
// no leave told for a member whose entry was never told.
#include "FileManagerTestControl.h"
#include "SdkMeetingFixture.h"
#include "TestPointHold.h"
#include "TestWait.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

using namespace XV_SDK;
using namespace sdktest;

namespace {

class SdkSmallAnswersE2E : public SdkMeetingFixture {
protected:
    void TearDown() override
    {
        TestPointHold::The().Disarm();
        commonutil::SetTestValueHandler(nullptr);
        SdkMeetingFixture::TearDown();
    }

public:
    // After the host's own exitMeeting, every call that needs the meeting answers 71, chat and
    // the host's rights as the audio, video and view calls.
    void CallsAfterTheOwnLeave()
    {
        EnterRoom();
        const int me = sdk->getUserManager()->getMyUserId();
        ASSERT_NE(me, 0);
        ASSERT_EQ(sdk->getMeetingManager()->exitMeeting(), ERR_SUCCESS);
        ASSERT_TRUE(events.WaitFor("exit"));
        IMeetingManager* meeting = sdk->getMeetingManager();
        const ScreenShareParam screen{0, 0, 0, 0, 0};
        const std::vector<std::pair<const char*, std::function<int()>>> calls = {
            {"sendChatMessage", [&] { return sdk->getChatManager()->sendChatMessage(0, u"anyone?"); }},
            {"applyManager", [&] { return meeting->applyManager(u""); }},
            {"grantManager", [&] { return meeting->grantManager(me, true); }},
            {"grantHost", [&] { return meeting->grantHost(me, true); }},
            {"kickUser", [&] { return meeting->kickUser(me); }},
            {"setPermission", [&] { return sdk->getPermissionManager()->setPermission(11, 1, me); }},
            {"startScreenShare", [&] { return sdk->getScreenShareManager()->startScreenShare(&screen); }},
            {"startRemoteScreenShareView", [&] { return sdk->getScreenShareManager()->startRemoteScreenShareView(me, 0, 1); }},
            {"broadcastAudio", [&] { return sdk->getAudioManager()->broadcastAudio(me, true); }},
            {"broadcastVideo", [&] { return sdk->getVideoManager()->broadcastVideo(me, 0, true); }},
            {"pauseVideo", [&] { return sdk->getVideoManager()->pauseVideo(me, 0, true); }},
        };
        for (const auto& call : calls) EXPECT_EQ(call.second(), ERR_FAIL) << call.first;
    }

    // The meeting server closes the session of a user who never shared: the reconnection tells
    // no end of a share.
    void DropWithoutAShare()
    {
        EnterRoom();
        ASSERT_TRUE(servers->Push("meeting", R"([{"close": true}])"));
        ASSERT_TRUE(events.WaitFor("reconnect success"));
        ASSERT_TRUE(servers->Wait("meeting", "recv", 2, 6517));
        EXPECT_EQ(events.Starting("share "), std::vector<std::string>{}) << ::testing::PrintToString(events.Starting(""));
    }

    // The start fails (the file server never answers its login, the start's bound shortened)
    // and leaves the room; a logout meets that leave between its 6505 and its closing of the
    // session: the meeting server receives one leave.
    void FailedStartMeetsALogout()
    {
        commonutil::SetTestValueHandler([](const char* name, int64_t value) -> int64_t {
            return std::strcmp(name, "LoginImpl: the start's bound") == 0 ? 1000 : value;
        });
        IFileManagerTestControl* files = GetFileManagerTestControl();
        ASSERT_NE(files, nullptr) << "libFileManager.so is not loaded";
        files->HoldLoginResults(true);
        TestPointHold::The().Arm("MeetingRoom::LogoutMeeting: closing the sessions");
        ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        ASSERT_EQ(events.WaitForResult("room"), "room 0");
        // The failed start has sent its leave and is held before it closes the session.
        ASSERT_TRUE(TestPointHold::The().WaitHeld());
        ASSERT_TRUE(servers->Wait("meeting", "recv", 1, 6505));
        EXPECT_EQ(sdk->getLoginManager()->logout(), ERR_SUCCESS);
        TestPointHold::The().Disarm();
        files->HoldLoginResults(false);
        ASSERT_TRUE(files->WaitIdle(vyntest::kWaitSeconds * 1000));
        // Everything the client sent came before its session's end.
        Release();
        ASSERT_TRUE(servers->Wait("meeting", "close", 1));
        EXPECT_EQ(servers->Count("meeting", "recv", 6505), 1);
    }

    // A member enters after the room took the session and before the start listens to the room
    // (the entry held there), and leaves once it listens, while the file server's answer holds
    // the entry back: the host is told both or neither.
    void MemberInAndOutDuringTheHold()
    {
        const std::string member = "4711";
        IFileManagerTestControl* files = GetFileManagerTestControl();
        ASSERT_NE(files, nullptr) << "libFileManager.so is not loaded";
        files->HoldLoginResults(true);
        TestPointHold::The().Arm("MeetingFrontFrame::CreateMeeting: the room is initialised",
                                 "MeetingRoomImpl::PreStart: the room is listened to");
        ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        ASSERT_TRUE(TestPointHold::The().WaitHeld());
        // The host's room session (the latest connection then).
        rapidjson::Document sent = servers->Control(
            R"({"op": "send", "server": "meeting", "actions": [{"send": {"id": 6602, "fields": [{"name": "User", "fields": [["UserID", )" +
            member + R"(], ["UserLevel", 1], ["DisplayName", "dave"], ["Name", "dave"], ["DataState", 0], ["VNCState", 0],)"
                     R"( ["Role", "attendee"]]}]}}]})");
        ASSERT_TRUE(sent.HasMember("ok") && sent["ok"].GetBool() && sent.HasMember("conn"));
        const std::string room = std::to_string(sent["conn"].GetInt());
        const auto sendToHost = [&](const std::string& command) {
            rapidjson::Document reply = servers->Control(R"({"op": "send", "server": "meeting", "conn": )" + room +
                                                         R"(, "actions": [{"send": )" + command + "}]}");
            return reply.HasMember("ok") && reply["ok"].GetBool();
        };
        IUserManager* users = sdk->getUserManager();
        ASSERT_TRUE(vyntest::WaitUntil([&] { return users->getUserInfo(std::stoi(member)) != nullptr; }));
        TestPointHold::The().Release();
        ASSERT_TRUE(TestPointHold::The().WaitNoticed());
        ASSERT_TRUE(sendToHost(R"({"id": 6605, "fields": [["UserID", )" + member + "]]}"));
        ASSERT_TRUE(vyntest::WaitUntil([&] { return users->getUserInfo(std::stoi(member)) == nullptr; }));
        files->HoldLoginResults(false);
        ASSERT_EQ(events.WaitForResult("enter"), "enter 0");
        // A chat line after the leave: once it is told, so is whatever the room raised before it.
        ASSERT_TRUE(sendToHost(R"({"id": 6612, "fields": [["SrcUserID", 321], ["DstUserID", 0], ["Text", "after"]]})"));
        ASSERT_TRUE(events.WaitFor("chat 321 0 after"));
        EXPECT_EQ(events.Count("user leave " + member), events.Count("user enter " + member))
            << ::testing::PrintToString(events.Starting(""));
    }
};

TEST_F(SdkSmallAnswersE2E, Rows)
{
    struct Row {
        const char* name;
        void (SdkSmallAnswersE2E::*run)();
    };
    const Row rows[] = {
        {"after the own leave every call that needs the meeting answers 71", &SdkSmallAnswersE2E::CallsAfterTheOwnLeave},
        {"a drop tells no share end for a user who never shared", &SdkSmallAnswersE2E::DropWithoutAShare},
        {"a failed start and a logout that meet send one leave", &SdkSmallAnswersE2E::FailedStartMeetsALogout},
        {"a member in and out while the entry is held is told both or neither", &SdkSmallAnswersE2E::MemberInAndOutDuringTheHold},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events.Clear();
        ASSERT_NO_FATAL_FAILURE(StartServers());
        ASSERT_NO_FATAL_FAILURE(Init("small_answers"));
        (this->*row.run)();
        Release();
        TestPointHold::The().Disarm();
        commonutil::SetTestValueHandler(nullptr);
        StopServers();
    }
}

} // namespace
