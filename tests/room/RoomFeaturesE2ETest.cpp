// The room's feature objects against the local servers: what each writer puts on the wire (read
// from the meeting server's record, and nothing before the room has started), and exchanges
// between two or three clients checked at their listeners: mute-all, subtitles, the watermark
// ability round, moderated chat, chair rights, role and user permissions, kicking, and knocking at
// a locked room.
#include "RoomE2EFixture.h"
#include "RoomFeaturesListeners.h"
#include "app/MeetingApplication.h"
#include "data/MeetingUserManager.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace meetingcore;
using roomtest::FeatureListeners;
using roomtest::FeatureLog;

constexpr uint32_t kHost = 100;
constexpr uint32_t kGuest = 101;
constexpr uint32_t kAdmitted = 102;
constexpr uint32_t kRefused = 103;
// What the test server answers a knock its host refused.
constexpr int kKnockRefused = 8461;

template <typename T>
T* Feature(MeetingApplication* meeting, uint32_t type)
{
    return dynamic_cast<T*>(meeting->GetAction(type));
}

class RoomFeaturesE2E : public roomtest::RoomE2EBase {
protected:
    explicit RoomFeaturesE2E(bool roleEnd = true)
        : RoomE2EBase(R"({"front": )" + FrontScript(kHost) + R"(, "meeting": {"room": {"name": "Demo room",
              "chair_password": "chair-pw", "role_end": )" + (roleEnd ? "true" : "false") + "}}}")
    {
    }

    struct Row {
        int cmdId;
        std::function<void(MeetingApplication*)> send;
        std::vector<std::string> parts;  // each in the command's XML, in this order
        std::vector<std::string> absent; // none in it
    };

    // Every writer of these features once; the first client to log in is the host (100).
    static std::vector<Row> WriterRows()
    {
        auto role = [](MeetingApplication* m) { return Feature<MeetingRoom::MeetingRolePermission>(m, MAT_ROLE_PERMISSION); };
        auto users = [](MeetingApplication* m) { return Feature<MeetingRoom::MeetingUserControl>(m, MAT_USER_CONTROL); };
        auto chat = [](MeetingApplication* m) { return Feature<MeetingRoom::MeetingMessage>(m, MAT_MESSAGE); };
        auto subtitle = [](MeetingApplication* m) {
            return Feature<MeetingRoom::MeetingSubtitleControl>(m, MAT_SUBTITLE_CONTROL);
        };
        ChatMsgInfo plain;
        plain.Text = u"hello";
        plain.SrcUserID = kHost;
        ChatMsgInfo held = plain;
        held.SerialNumber = 17;
        MeetingSubtitle sub;
        sub.Duration = 5;
        sub.Content = u"caption";
        return {
            // Items {5, on}, {16, off}, {5, off}: both parts are sets, so name 5 is in each once.
            {6532,
             [=](MeetingApplication* m) {
                 role(m)->SetRolePermissions({{5, true}, {16, false}, {5, false}}, {u"attendee"});
             },
             {"<RoleCode val=\"attendee\" />", "<BroadcastOwnAudio val=\"1\" />", "<BroadcastOwnAudio val=\"0\" />",
              "<BroadcastOwnVideo val=\"0\" />"},
             {}},
            // Three items, three commands in item order (the next two rows read the other two).
            {6532,
             [=](MeetingApplication* m) {
                 role(m)->UpdateRolePermissions({{5, true, {u"attendee"}}, {16, false, {u"admin"}}, {5, false, {u"admin"}}});
             },
             {"<RoleCode val=\"attendee\" />", "<BroadcastOwnAudio val=\"1\" />"},
             {"val=\"0\""}},
            {6532, [](MeetingApplication*) {}, {"<RoleCode val=\"admin\" />", "<BroadcastOwnVideo val=\"0\" />"}, {"BroadcastOwnAudio"}},
            {6532, [](MeetingApplication*) {}, {"<RoleCode val=\"admin\" />", "<BroadcastOwnAudio val=\"0\" />"}, {"BroadcastOwnVideo"}},
            // User 0 is the local user; an index the table has no name for sends nothing.
            {6535,
             [=](MeetingApplication* m) {
                 role(m)->SetUserPermissionByIndex({5000, true}, 0);
                 role(m)->SetRolePermission({5000, true}, u"attendee");
                 role(m)->SetUserPermissionByName(u"Chat", true, 0);
             },
             {"<UserID val=\"100\" />", "<Chat val=\"1\" />"},
             {}},
            {6511, [=](MeetingApplication* m) { users(m)->RequestChairRights(2, u""); },
             {"<ChairRight val=\"2\" />", "<ChairPwd val=\"\" />"}, {}},
            {6512, [=](MeetingApplication* m) { chat(m)->SendChatMsg(plain); },
             {"<SrcUserID val=\"100\" />", "<DstUserID val=\"0\" />", "<Text val=\"hello\" />"}, {"<Font"}},
            // The verdict goes ahead of the message body.
            {6529, [=](MeetingApplication* m) { chat(m)->CheckChatMsg(held, 1); },
             {"<SerialNumber val=\"17\" />", "<CheckResult val=\"1\" />", "<SrcUserID val=\"100\" />",
              "<Text val=\"hello\" />"},
             {}},
            {6515, [=](MeetingApplication* m) { subtitle(m)->StartSubtitle({}, sub); },
             {"<Duration val=\"5\" />", "<DstUser>", "<UserID val=\"0\" />", "</DstUser>", "<Content val=\"caption\" />"},
             {}},
            {6515, [=](MeetingApplication* m) { subtitle(m)->StartSubtitle({3, 9}, sub); },
             {"<DstUser>", "<UserID val=\"3\" />", "<UserID val=\"9\" />", "</DstUser>"}, {"<UserID val=\"0\" />"}},
            {6519,
             [](MeetingApplication* m) { Feature<MeetingRoom::MeetingWaterMark>(m, MAT_WATER_MARK)->SetWaterMark(1, 30); },
             {"<ItemID val=\"0\" />", "<msg id=\"6750\">", "<WaterMarkState val=\"1\" />", "<Timer val=\"30\" />"},
             {}},
        };
    }

    // The XML of the last record of a command whose count is `count`.
    std::string Nth(int cmdId, int count)
    {
        std::vector<std::string> xml = Received(cmdId, count);
        return static_cast<int>(xml.size()) >= count ? xml[count - 1] : std::string();
    }
};

class RoomFeaturesQuietE2E : public RoomFeaturesE2E {
protected:
    RoomFeaturesQuietE2E() : RoomFeaturesE2E(false) {}
};

TEST_F(RoomFeaturesE2E, WritersGoOutInTheirForms)
{
    MeetingApplication* host = NewMeeting();
    ASSERT_NE(host, nullptr);
    {
        vyntest::MeetingDriver driver(host);
        ASSERT_TRUE(Enter(driver, host, kHost, u"host")) << driver.Error();
        const std::vector<Row> rows = WriterRows();
        for (const Row& row : rows) row.send(host);
        std::map<int, int> seen;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.cmdId);
            const std::string xml = Nth(row.cmdId, ++seen[row.cmdId]);
            ASSERT_FALSE(xml.empty());
            size_t at = 0;
            for (const std::string& part : row.parts) {
                const size_t found = xml.find(part, at);
                EXPECT_NE(found, std::string::npos) << part << " in order in " << xml;
                if (found != std::string::npos) at = found + part.size();
            }
            for (const std::string& part : row.absent) EXPECT_EQ(xml.find(part), std::string::npos) << part << " in " << xml;
        }
        // The last row is in, so everything sent before it is too: no command for the nameless index.
        for (const auto& [cmdId, count] : seen) EXPECT_EQ(servers.Count("meeting", "recv", cmdId), count) << cmdId;
    }
    app->DestoryMeeting(host);
}

// The role list comes without its end, so the room never starts, though its session is open.
TEST_F(RoomFeaturesQuietE2E, WritersSendNothingBeforeTheStart)
{
    MeetingApplication* host = NewMeeting();
    ASSERT_NE(host, nullptr);
    {
        vyntest::MeetingDriver driver(host);
        ASSERT_TRUE(Enter(driver, host, kHost, u"host", false)) << driver.Error();
        ASSERT_FALSE(host->GetMeetingRoom()->IsStarted());
        for (const Row& row : WriterRows()) row.send(host);
        auto* lock = Feature<MeetingRoom::LockMeetingRoom>(host, MAT_LOCK_ROOM);
        lock->AllowKnockUser(kGuest);
        lock->DisallowKnockUser(kGuest);
        // Locking before the start changes the stored lock only.
        lock->LockRoom();
        EXPECT_EQ(host->GetDataContainer()->GetMeetingConfig()->GetRoomInfo()->Lock, 1);
        // CloseMeeting is not held back: once the server has it, it has everything sent before.
        ASSERT_TRUE(host->GetMeetingRoom()->CloseMeeting(3, u"bye"));
        ASSERT_EQ(Received(6507, 1).size(), 1u);
        for (int cmdId : {6504, 6510, 6511, 6512, 6515, 6519, 6529, 6532, 6535})
            EXPECT_EQ(servers.Count("meeting", "recv", cmdId), 0) << cmdId;
    }
    app->DestoryMeeting(host);
}

// Host and guest in one room; each step acts on one client and waits for what the listeners of
// both must hear.
TEST_F(RoomFeaturesE2E, ExchangesBetweenHostAndGuest)
{
    MeetingApplication* host = NewMeeting();
    MeetingApplication* guest = NewMeeting();
    ASSERT_TRUE(host && guest);
    FeatureLog hostLog, guestLog;
    FeatureListeners hostHears(hostLog), guestHears(guestLog);
    {
        vyntest::MeetingDriver first(host);
        ASSERT_TRUE(Enter(first, host, kHost, u"host")) << first.Error();
        vyntest::MeetingDriver second(guest);
        ASSERT_TRUE(Enter(second, guest, kGuest, u"guest")) << second.Error();
        ASSERT_TRUE(first.WaitUsers(2)) << first.Error();
        hostHears.Attach(host->GetMeetingRoom());
        guestHears.Attach(guest->GetMeetingRoom());

        auto hostMark = Feature<MeetingRoom::MeetingWaterMark>(host, MAT_WATER_MARK);
        auto guestMark = Feature<MeetingRoom::MeetingWaterMark>(guest, MAT_WATER_MARK);
        auto hostChat = Feature<MeetingRoom::MeetingMessage>(host, MAT_MESSAGE);
        auto guestUsers = Feature<MeetingRoom::MeetingUserControl>(guest, MAT_USER_CONTROL);
        auto hostRole = Feature<MeetingRoom::MeetingRolePermission>(host, MAT_ROLE_PERMISSION);
        MeetingSubtitle sub;
        sub.Duration = 9;
        sub.Content = u"caption";
        ChatMsgInfo hi;
        hi.Text = u"hi";
        hi.SrcUserID = kGuest;
        RoomInfo checked;
        checked.EnableChatMsgCheck = 1;

        struct Step {
            const char* what;
            std::function<void()> act;
            std::vector<std::string> hostHears, guestHears;
        };
        const std::vector<Step> steps = {
            {"mute-all", [&] { Feature<MeetingRoom::MeetingControl>(host, MAT_CONTROL)->MeetingSilent(); },
             {"silent:100"}, {"silent:100"}},
            {"subtitle start",
             [&] { Feature<MeetingRoom::MeetingSubtitleControl>(host, MAT_SUBTITLE_CONTROL)->StartSubtitle({kGuest}, sub); },
             {}, {"subtitle:caption:9"}},
            {"subtitle stop",
             [&] { Feature<MeetingRoom::MeetingSubtitleControl>(host, MAT_SUBTITLE_CONTROL)->StopSubtitle(); },
             {"subtitle-stop"}, {}},
            {"watermark ability asked", [&] { guestMark->QueryWaterMarkAbility(kGuest); }, {"mark-query:101"}, {}},
            {"watermark ability answered", [&] { hostMark->WaterMarkAbilityAck(kHost, kGuest); }, {}, {"mark-ack:100"}},
            {"watermark set", [&] { hostMark->SetWaterMark(1, 30); }, {"mark:1:30"}, {"mark:1:30"}},
            {"chat check switched on", [&] { host->GetMeetingRoom()->SetRoomInfoState(0x4, &checked); },
             {"room:100:lock=0:check=1"}, {"room:100:lock=0:check=1"}},
            {"chat held for the host", [&] { Feature<MeetingRoom::MeetingMessage>(guest, MAT_MESSAGE)->SendChatMsg(hi); },
             {"chat:101:hi:held"}, {}},
            {"verdict and release", [&] { hostChat->CheckChatMsg(hostHears.chat.Held(), 1); },
             {"chat:101:hi"}, {"verdict:1:100:1"}},
            {"chair rights, wrong password", [&] { guestUsers->RequestChairRights(3, u"wrong"); }, {}, {"chair:1:2"}},
            {"chair rights, right password", [&] { guestUsers->RequestChairRights(3, u"chair-pw"); }, {},
             {"chair:0:2", "state:101:256:2"}},
            {"role permission of the guest's role",
             [&] { hostRole->SetRolePermissionByName(u"OperatePublicChat", false, u"attendee"); },
             {"role:attendee:OperatePublicChat:0"}, {"role:attendee:OperatePublicChat:0", "local:OperatePublicChat:0"}},
            {"permission of another user", [&] { hostRole->SetUserPermissionByName(u"ShareScreen", true, kGuest); },
             {"user:101:ShareScreen:1"}, {"local:ShareScreen:1", "user:101:ShareScreen:1"}},
            {"permission of the local user", [&] { hostRole->SetUserPermissionByName(u"Chat", false, 0); },
             {"local:Chat:0", "user:100:Chat:0"}, {"user:100:Chat:0"}},
            {"kick", [&] { Feature<MeetingRoom::MeetingUserControl>(host, MAT_USER_CONTROL)->KickUser(kGuest); },
             {"kick:101", "leave:101"}, {"kick:101"}},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            step.act();
            for (const std::string& entry : step.hostHears) ASSERT_TRUE(hostLog.WaitFor(entry)) << entry;
            for (const std::string& entry : step.guestHears) ASSERT_TRUE(guestLog.WaitFor(entry)) << entry;
        }
        // Orders within one message, and what a listener must not hear. Every step's messages were
        // handled in order on each client's pump, so nothing more of the earlier ones can come.
        EXPECT_LT(guestLog.Find("chair:0:2"), guestLog.Find("state:101:256:2"));
        EXPECT_LT(guestLog.Find("local:ShareScreen:1"), guestLog.Find("user:101:ShareScreen:1"));
        EXPECT_LT(hostLog.Find("local:Chat:0"), hostLog.Find("user:100:Chat:0"));
        EXPECT_LT(guestLog.Find("chair:1:2"), guestLog.Find("chair:0:2"));
        // The host's role and the host's own permissions did not change.
        for (const char* entry : {"local:OperatePublicChat:0", "local:ShareScreen:1"}) EXPECT_EQ(hostLog.Find(entry), -1) << entry;
        EXPECT_EQ(guestLog.Find("local:Chat:0"), -1);
        EXPECT_EQ(guestLog.Find("chat:101:hi"), -1); // a sender does not get its own chat back
        EXPECT_EQ(guestLog.Find("subtitle-stop"), -1);
        // Only the accepted chair request changed the guest's stored state.
        std::vector<std::string> all = guestLog.Entries();
        EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& e) { return e.rfind("state:101:256", 0) == 0; }), 1);
    }
    app->DestoryMeeting(guest);
    app->DestoryMeeting(host);
}

// The host locks the room; one newcomer is let in, the next refused, each by the host's listener
// answering the knock.
TEST_F(RoomFeaturesE2E, KnockAtTheLockedRoomIsAdmittedOrRefused)
{
    MeetingApplication* host = NewMeeting();
    MeetingApplication* admitted = NewMeeting();
    MeetingApplication* refused = NewMeeting();
    ASSERT_TRUE(host && admitted && refused);
    FeatureLog hostLog;
    FeatureListeners hostHears(hostLog);
    {
        vyntest::MeetingDriver first(host);
        ASSERT_TRUE(Enter(first, host, kHost, u"host")) << first.Error();
        hostHears.Attach(host->GetMeetingRoom());
        auto* lock = Feature<MeetingRoom::LockMeetingRoom>(host, MAT_LOCK_ROOM);
        hostHears.lock.answerKnock = [lock](uint32_t user) {
            if (user == kAdmitted)
                lock->AllowKnockUser(user);
            else
                lock->DisallowKnockUser(user);
        };
        lock->LockRoom();
        ASSERT_TRUE(hostLog.WaitFor("room:100:lock=1:check=0"));

        vyntest::MeetingDriver second(admitted);
        ASSERT_TRUE(Enter(second, admitted, kAdmitted, u"late")) << second.Error();
        EXPECT_EQ(admitted->GetDataContainer()->GetMeetingConfig()->GetRoomInfo()->Lock, 1);
        vyntest::MeetingDriver third(refused);
        EXPECT_FALSE(Enter(third, refused, kRefused, u"later"));
        EXPECT_EQ(third.Error(), "6601 Result " + std::to_string(kKnockRefused));
        EXPECT_GE(hostLog.Find("knock:102:late:1"), 0);
        EXPECT_GE(hostLog.Find("knock:103:later:1"), 0);
        std::vector<std::string> answers = Received(6504, 2);
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_NE(answers[0].find("<Allow val=\"1\" />"), std::string::npos) << answers[0];
        EXPECT_NE(answers[1].find("<Allow val=\"0\" />"), std::string::npos) << answers[1];

        // Unlocked, the next newcomer comes straight in.
        lock->UnlockRoom();
        ASSERT_TRUE(hostLog.WaitFor("room:100:lock=0:check=0"));
        EXPECT_NE(Nth(6510, 2).find("<Lock val=\"0\" />"), std::string::npos);
    }
    app->DestoryMeeting(refused);
    app->DestoryMeeting(admitted);
    app->DestoryMeeting(host);
}

} // namespace
