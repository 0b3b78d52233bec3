// A meeting from start to end in one process against the local test servers: the application
// starts, a meeting logs in through its front session and allocates the demo room, its meeting
// session logs into the room, the stores hold the merged result, a second client joins and both
// see each other; then everything is destroyed and released with no thread left behind.
#include "MeetingDriver.h"
#include "room/MeetingRoom.h"
#include "MeetingTestUtil.h"
#include "TestServers.h"

#include <optional>

namespace {

using namespace meetingcore;

// A copy taken under the store's lock: the room updates the records on the meeting pump.
std::optional<RoomUserInfo> UserCopy(MeetingApplication* meeting, uint32_t userId)
{
    MeetingUserManager* users = meeting->GetDataContainer()->GetUserManager();
    RoomUserInfo* copy = nullptr;
    if (!users->GetUserCopy(userId, &copy)) return std::nullopt;
    RoomUserInfo user = *copy;
    users->FreeUserCopy(copy);
    return user;
}

constexpr uint32_t kRoomId = 1001;

class MeetingE2E : public meetingtest::AppFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(servers.Started());
        AppFixture::SetUp();
    }

    MeetingApplication* NewMeeting(IMeetingApplication* parent = nullptr)
    {
        IMeetingApplication* out = nullptr;
        if (!app->CreateMeeting(parent ? nullptr : frontPump, parent, &out)) return nullptr;
        auto* meeting = dynamic_cast<MeetingApplication*>(out);
        if (meeting && !meeting->InitComponents()) return nullptr;
        return meeting;
    }

    static std::string FrontScript(uint32_t roomUserId)
    {
        return R"({"family": {"RoomUserID": )" + std::to_string(roomUserId) + R"(, "LocalUserID": 7}})";
    }

    vyntest::TestServers servers{R"({"front": )" + FrontScript(100) + R"(,
                                    "meeting": {"room": {"name": "Demo room"}}})"};
};

TEST_F(MeetingE2E, TwoClientsMeetInTheDemoRoomAndEverythingIsReleased)
{
    // A portrait camera: the room's picture is turned upright.
    AppConfigParam live = *app->GetAppConfig()->GetAppConfigParam();
    live.CameraVerticalMode = 1;
    app->GetAppConfig()->SetAppConfigParam(&live);

    MeetingApplication* alice = NewMeeting();
    ASSERT_NE(alice, nullptr);
    {
        vyntest::MeetingDriver driver(alice);
        LoginParam login;
        login.account_type = LAT_ACCOUNT;
        login.user_name = u"alice";
        login.password = u"alice-secret";
        ASSERT_TRUE(driver.LoginFront(servers.Link("front"), login)) << driver.Error();
        ASSERT_TRUE(driver.LoginFrontRoom(kRoomId, u"")) << driver.Error();
        // No meeting session yet: the room sends nothing (the one relay counted below is the later one).
        alice->GetMeetingRoom()->SetFollowLayoutState(1);
        ASSERT_TRUE(driver.LoginRoom()) << driver.Error();

        // What the servers received, in order.
        EXPECT_EQ(servers.Count("front", "recv", 30000), 1);
        EXPECT_EQ(servers.Count("front", "recv", 30004), 1);
        EXPECT_EQ(servers.Count("meeting", "recv", 6501), 1);

        // The merged result: the front server's room record with the meeting server's switches.
        MeetingDataContainer* container = alice->GetDataContainer();
        IMeetingConfig* config = container->GetMeetingConfig();
        EXPECT_EQ(config->GetLocalDoMainInfo()->LocalUserID, 7);
        RoomInfo* room = config->GetRoomInfo();
        EXPECT_EQ(room->RoomID, kRoomId);
        EXPECT_EQ(room->Token, "room-token");
        EXPECT_EQ(room->RoomUserID, 100u);
        EXPECT_EQ(room->Name, u"Demo room");
        EXPECT_EQ(room->Type, 1);
        EXPECT_NE(room->StartTime, 0);
        RoomConfig* roomConfig = config->GetRoomConfig();
        EXPECT_EQ(roomConfig->VideoBrdCount, 16);
        // The room's 720 by 576 picture, stood upright.
        EXPECT_EQ(roomConfig->VideoWidth, 576);
        EXPECT_EQ(roomConfig->VideoHeight, 720);
        EXPECT_EQ(app->GetAppConfig()->GetAppConfigParam()->RoomConfig.VideoHeight, 720);
        EXPECT_EQ(config->GetRoomDefaultAVConfig()->UseSetting, 1);
        EXPECT_EQ(config->GetRoomSrvInfo()->SupportXVP, 1);
        EXPECT_NE(config->GetServerParam(3), nullptr);
        // The room keeps the local user as the server lists it (6602); the login's own audio
        // fields are checked where the container merges the reply.
        MeetingUserManager* users = container->GetUserManager();
        RoomUserInfo me, *copy = nullptr;
        if (users->GetUserCopy(users->GetLocalUserID(), &copy) && copy) me = *copy;
        users->FreeUserCopy(copy);
        EXPECT_EQ(me.UserID, 100u);
        EXPECT_EQ(me.UserType, 1);
        EXPECT_EQ(me.Name, u"alice");
        EXPECT_EQ(container->GetMeetingSessionId(), container->GetMeetingServerProcessor()->GetSessionId());
        EXPECT_NE(container->GetMeetingSessionId(), 0);
        // The room's role list follows the login and reaches the role-permission engine.
        EXPECT_TRUE(driver.WaitRoleList()) << driver.Error();

        // The application finds the meeting by its room.
        IMeetingApplication* found = nullptr;
        EXPECT_TRUE(app->GetMeeting(kRoomId, &found));
        EXPECT_EQ(found, alice);
        EXPECT_FALSE(app->GetMeeting(kRoomId + 1, &found));

        // A second client, anonymous, gets its own user id from the front server.
        ASSERT_TRUE(servers.SetScript("front", FrontScript(101)));
        MeetingApplication* bob = NewMeeting();
        ASSERT_NE(bob, nullptr);
        {
            vyntest::MeetingDriver second(bob);
            LoginParam anonymous;
            anonymous.user_name = u"bob";
            ASSERT_TRUE(second.LoginFront(servers.Link("front"), anonymous)) << second.Error();
            ASSERT_TRUE(second.LoginFrontRoom(kRoomId, u"")) << second.Error();
            ASSERT_TRUE(second.LoginRoom()) << second.Error();
            EXPECT_EQ(UserCopy(bob, 0).value().UserType, 0);

            // Both see each other.
            ASSERT_TRUE(driver.WaitUsers(2)) << driver.Error();
            ASSERT_TRUE(second.WaitUsers(2)) << second.Error();
            std::optional<RoomUserInfo> seenByAlice = UserCopy(alice, 101);
            ASSERT_TRUE(seenByAlice.has_value());
            EXPECT_EQ(seenByAlice->Name, u"bob");
            std::optional<RoomUserInfo> seenByBob = UserCopy(bob, 100);
            ASSERT_TRUE(seenByBob.has_value());
            EXPECT_EQ(seenByBob->Name, u"alice");

            // The room speaks on its meeting session: a layout command and a follow-layout relay.
            MeetingRoom* room = alice->GetMeetingRoom();
            MeetingLayoutInfo layout;
            layout.Screens[0].LayoutMode = 4;
            container->GetMeetingConfig()->SetMeetingLayoutInfo(&layout);
            room->SetRoomLayout(false);
            room->SetFollowLayoutState(1);
            EXPECT_TRUE(servers.Wait("meeting", "recv", 1, 6513));
            EXPECT_TRUE(servers.Wait("meeting", "recv", 1, 6700));
            EXPECT_EQ(servers.Count("meeting", "recv", 6700), 1);

            // A sub-meeting of alice's comes and goes; alice's sessions keep receiving.
            MeetingApplication* group = NewMeeting(alice);
            ASSERT_NE(group, nullptr);
            EXPECT_EQ(group->GetParentMsgPump(), frontPump);
            app->DestoryMeeting(group);

            second.Leave();
            ASSERT_TRUE(driver.WaitUsers(1)) << driver.Error();
            EXPECT_NE(container->GetUserManager()->GetDepartedUser(101), nullptr);
        }
        app->DestoryMeeting(bob);
        driver.Leave();
    }
    app->DestoryMeeting(alice);
    // The rest (application, framework, threads) is checked by the fixture's tear-down.
}

} // namespace
