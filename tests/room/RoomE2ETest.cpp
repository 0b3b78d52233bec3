// The room's life cycle against the local servers, checked on what the meeting server recorded:
// the start (6517, 6508 filtered by the role's permissions, 6534, OnStartMeeting), the web
// queries that reach the room, the logout (6505 and the record reset), a start refused without
// role permissions, CloseMeeting before the start, and a session the server closes.
#include "MeetingDriver.h"
#include "MeetingTestUtil.h"
#include "TestServers.h"
#include "protocol/MeetingRelayProtocol.h"
#include "room/MeetingRoom.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace meetingcore;

constexpr uint32_t kRoomId = 1001;
constexpr uint32_t kSpeaker = 100;
constexpr uint32_t kListener = 101;

class Listener : public IMeetingStateNotify {
public:
    void OnStartMeeting(int value) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        starts.push_back(value);
    }
    void OnWebQueryLayout(uint32_t src) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        layoutQueries.push_back(src);
    }
    void OnSessionClosed() override { ++closed; }

    std::vector<uint32_t> LayoutQueries()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return layoutQueries;
    }

    std::vector<int> starts;
    std::atomic<int> closed{0};

private:
    std::mutex m_lock;
    std::vector<uint32_t> layoutQueries;
};

class RoomE2E : public meetingtest::AppFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(servers.Started());
        AppFixture::SetUp();
    }

    MeetingApplication* NewMeeting()
    {
        IMeetingApplication* out = nullptr;
        if (!app->CreateMeeting(frontPump, nullptr, &out)) return nullptr;
        auto* meeting = dynamic_cast<MeetingApplication*>(out);
        if (meeting && !meeting->InitComponents()) return nullptr;
        return meeting;
    }

    static std::string FrontScript(uint32_t roomUserId)
    {
        return R"({"family": {"RoomUserID": )" + std::to_string(roomUserId) + R"(, "LocalUserID": 7}})";
    }

    // Front login, room allocation and meeting login of one client, with the local user given an
    // audio channel and a camera before the start.
    bool Enter(vyntest::MeetingDriver& driver, MeetingApplication* meeting, uint32_t user, const char16_t* name,
               bool waitStart = true)
    {
        if (!servers.SetScript("front", FrontScript(user))) return false;
        driver.beforeStart = [meeting] {
            MeetingUserManager* users = meeting->GetDataContainer()->GetUserManager();
            RoomUserInfo local = *users->GetLocalUser();
            local.Audio.Valid = 1;
            local.Audio.Name = u"mic";
            VideoChannel camera;
            camera.ID = 1;
            camera.Name = u"cam";
            camera.Operation = 1; // announced as added
            local.Video[1] = camera;
            users->UpdateUser(local.UserID, local);
        };
        LoginParam login;
        login.user_name = name;
        return driver.LoginFront(servers.Link("front"), login) && driver.LoginFrontRoom(kRoomId, u"") &&
               driver.LoginRoom(waitStart);
    }

    // The XML of every record of that command id the meeting server received.
    std::vector<std::string> Received(int cmdId, int count) { return servers.ReceivedXml("meeting", cmdId, count); }

    vyntest::TestServers servers{R"({"front": )" + FrontScript(kSpeaker) + R"(,
        "meeting": {"room": {"name": "Demo room",
            "users": {"100": {"Role": "speaker"}, "101": {"Role": "listener"}},
            "roles": [{"code": "speaker", "tree": [["AudioCanBeBroadcasted", 1, []], ["VideoCanBeBroadcasted", 1, []]]},
                      {"code": "listener", "tree": [["Chat", 1, []]]}]}}})"};
};

TEST_F(RoomE2E, StartWebQueryAndLogout)
{
    MeetingApplication* speaker = NewMeeting();
    MeetingApplication* listener = NewMeeting();
    ASSERT_TRUE(speaker && listener);
    Listener heard;
    speaker->GetMeetingRoom()->AddNotify(&heard);
    {
        vyntest::MeetingDriver first(speaker);
        ASSERT_TRUE(Enter(first, speaker, kSpeaker, u"speaker")) << first.Error();
        vyntest::MeetingDriver second(listener);
        ASSERT_TRUE(Enter(second, listener, kListener, u"listener")) << second.Error();
        EXPECT_TRUE(speaker->GetMeetingRoom()->IsStarted());

        // Each start: 6517, then 6508 with what the role may broadcast, then the invite code.
        std::vector<std::string> avInfo = Received(6508, 2);
        ASSERT_EQ(avInfo.size(), 2u);
        EXPECT_NE(avInfo[0].find("<UserID val=\"100\" />"), std::string::npos) << avInfo[0];
        EXPECT_NE(avInfo[0].find("<Audio>"), std::string::npos) << avInfo[0];
        EXPECT_NE(avInfo[0].find("<Video>"), std::string::npos) << avInfo[0];
        EXPECT_NE(avInfo[1].find("<UserID val=\"101\" />"), std::string::npos) << avInfo[1];
        EXPECT_EQ(avInfo[1].find("<Audio>"), std::string::npos) << avInfo[1];
        EXPECT_EQ(avInfo[1].find("<Video>"), std::string::npos) << avInfo[1];
        EXPECT_NE(avInfo[1].find("<DefVideoDevID val=\"0\" />"), std::string::npos) << avInfo[1];
        EXPECT_EQ(Received(6517, 2).size(), 2u);
        std::vector<std::string> invite = Received(6534, 2);
        ASSERT_EQ(invite.size(), 2u);
        EXPECT_NE(invite[0].find("<InviteCode val=\"1\" />"), std::string::npos) << invite[0];
        EXPECT_EQ(heard.starts, std::vector<int>{1});
        // The stored local users match what was announced, once the server's echo (6608) is in.
        auto local = [](MeetingApplication* meeting) {
            MeetingUserManager* users = meeting->GetDataContainer()->GetUserManager();
            RoomUserInfo out, *copy = nullptr;
            if (users->GetUserCopy(users->GetLocalUserID(), &copy) && copy) out = *copy;
            users->FreeUserCopy(copy);
            return out;
        };
        EXPECT_TRUE(vyntest::WaitUntil([&] {
            RoomUserInfo kept = local(speaker);
            return kept.Audio.Valid == 1 && kept.Video.size() == 1;
        }));
        RoomUserInfo filtered = local(listener);
        EXPECT_EQ(filtered.Audio.Valid, 0);
        EXPECT_TRUE(filtered.Video.empty());
        // The user lists answer the starts.
        EXPECT_TRUE(first.WaitUsers(2)) << first.Error();
        EXPECT_TRUE(second.WaitUsers(2)) << second.Error();

        // A web controller's layout query, a relay without payload, reaches the room's listener.
        ServerMsgProcessor* listenerSession = listener->GetDataContainer()->GetMeetingServerProcessor();
        ASSERT_TRUE(listenerSession->SendCmd(
            [](TiXmlElement* cmd) { return WriteRelayEnvelope(cmd, kListener, kSpeaker, 6752) != nullptr; }));
        ASSERT_TRUE(vyntest::WaitUntil([&] { return !heard.LayoutQueries().empty(); }));
        EXPECT_EQ(heard.LayoutQueries(), std::vector<uint32_t>{kListener});

        // Logout: 6505 with the room's real id and the node, the record state reset, both
        // sessions closed, so a second logout sends nothing.
        RoomInfo record = *listener->GetDataContainer()->GetMeetingConfig()->GetRoomInfo();
        record.ServerRecordStatus = 1;
        record.RecordStartTime = 5;
        listener->GetDataContainer()->GetMeetingConfig()->SetRoomInfo(&record);
        second.Logout();
        std::vector<std::string> logout = Received(6505, 1);
        ASSERT_EQ(logout.size(), 1u);
        EXPECT_NE(logout[0].find("<UserID val=\"101\" />"), std::string::npos) << logout[0];
        EXPECT_NE(logout[0].find("<RoomID val=\"" + std::to_string(record.RealRoomID) + "\" />"), std::string::npos)
            << logout[0];
        RoomInfo* reset = listener->GetDataContainer()->GetMeetingConfig()->GetRoomInfo();
        EXPECT_EQ(reset->ServerRecordStatus, 0);
        EXPECT_EQ(reset->RecordStartTime, 0);
        EXPECT_EQ(listenerSession->GetSessionId(), 0);
        EXPECT_EQ(listener->GetDataContainer()->GetFrontServerProcessor()->GetSessionId(), 0);
        listener->GetMeetingRoom()->LogoutMeeting();
        EXPECT_EQ(listener->GetAction(MAT_CONTROL), nullptr);
        EXPECT_TRUE(first.WaitUsers(1)) << first.Error();
        EXPECT_EQ(servers.Count("meeting", "recv", 6505), 1);
        // The listener left the room, so nobody heard of the close but the room itself.
        EXPECT_EQ(heard.closed.load(), 0);
    }
    app->DestoryMeeting(listener);
    app->DestoryMeeting(speaker);
}

// Relays keep arriving on the room's own bound handler while the room releases and recreates its
// feature objects.
TEST_F(RoomE2E, MessagesDuringExitMeeting)
{
    MeetingApplication* speaker = NewMeeting();
    MeetingApplication* listener = NewMeeting();
    ASSERT_TRUE(speaker && listener);
    Listener heard;
    {
        vyntest::MeetingDriver first(speaker);
        ASSERT_TRUE(Enter(first, speaker, kSpeaker, u"speaker")) << first.Error();
        vyntest::MeetingDriver second(listener);
        ASSERT_TRUE(Enter(second, listener, kListener, u"listener")) << second.Error();
        MeetingRoom* room = speaker->GetMeetingRoom();
        room->AddNotify(&heard);
        // The room's own handler instead of the driver's.
        room->RestoreMeeting();
        ServerMsgProcessor* sender = listener->GetDataContainer()->GetMeetingServerProcessor();
        constexpr int kRelays = 100;
        std::thread relays([&] {
            for (int i = 0; i < kRelays; ++i)
                sender->SendCmd([](TiXmlElement* cmd) { return WriteRelayEnvelope(cmd, kListener, kSpeaker, 6752) != nullptr; });
        });
        for (int round = 0; round < 50; ++round) {
            room->ExitMeeting();
            ASSERT_TRUE(room->InitMeeting());
        }
        relays.join();
        EXPECT_TRUE(servers.Wait("meeting", "recv", kRelays, kRelayCmdId));
        // Relays that met a closed gate are dropped; the others were heard, and the room is whole.
        EXPECT_NE(speaker->GetAction(MAT_CONTROL), nullptr);
    }
    app->DestoryMeeting(listener);
    app->DestoryMeeting(speaker);
}

TEST_F(RoomE2E, ServerCloseIsReportedOnce)
{
    MeetingApplication* meeting = NewMeeting();
    ASSERT_NE(meeting, nullptr);
    Listener heard;
    meeting->GetMeetingRoom()->AddNotify(&heard);
    {
        vyntest::MeetingDriver driver(meeting);
        ASSERT_TRUE(Enter(driver, meeting, kSpeaker, u"speaker")) << driver.Error();
        ASSERT_TRUE(servers.Push("meeting", R"([{"close": true}])"));
        ASSERT_TRUE(vyntest::WaitUntil([&] { return heard.closed.load() > 0; }));
        EXPECT_EQ(meeting->GetDataContainer()->GetMeetingServerProcessor()->GetSessionId(), 0);
        // Data of the closed session no longer reaches the room; the count stays at one.
        EXPECT_EQ(heard.closed.load(), 1);
    }
    app->DestoryMeeting(meeting);
}

// A group room binds only the main meeting's session: the main meeting's events then reach the
// group room's main-meeting entry, which closes that session on a close without telling anyone.
TEST_F(RoomE2E, GroupRoomBindsOnlyTheMainSession)
{
    MeetingApplication* main = NewMeeting();
    ASSERT_NE(main, nullptr);
    Listener mainHeard, groupHeard;
    main->GetMeetingRoom()->AddNotify(&mainHeard);
    {
        vyntest::MeetingDriver driver(main);
        ASSERT_TRUE(Enter(driver, main, kSpeaker, u"speaker")) << driver.Error();
        IMeetingApplication* out = nullptr;
        ASSERT_TRUE(app->CreateMeeting(nullptr, main, &out));
        auto* group = dynamic_cast<MeetingApplication*>(out);
        ASSERT_NE(group, nullptr);
        MeetingRoom* groupRoom = group->GetMeetingRoom();
        ASSERT_TRUE(groupRoom->InitMeeting());
        groupRoom->AddNotify(&groupHeard);
        groupRoom->StartMeetingCompleted();
        EXPECT_TRUE(groupRoom->IsStarted());

        ServerMsgProcessor* mainSession = main->GetDataContainer()->GetMeetingServerProcessor();
        ASSERT_TRUE(servers.Push("meeting", R"([{"close": true}])"));
        ASSERT_TRUE(vyntest::WaitUntil([&] { return mainSession->GetSessionId() == 0; }));
        EXPECT_EQ(mainHeard.closed.load(), 0);
        EXPECT_EQ(groupHeard.closed.load(), 0);
        // The group room's own session was never bound or opened.
        EXPECT_EQ(group->GetDataContainer()->GetMeetingServerProcessor()->GetSessionId(), 0);
        app->DestoryMeeting(group);
    }
    app->DestoryMeeting(main);
}

TEST_F(RoomE2E, NoStartWithoutRolePermissionsButCloseMeetingIsSent)
{
    ASSERT_TRUE(servers.SetScript("meeting", R"({"room": {"name": "Demo room", "role_end": false}})"));
    MeetingApplication* meeting = NewMeeting();
    ASSERT_NE(meeting, nullptr);
    Listener heard;
    meeting->GetMeetingRoom()->AddNotify(&heard);
    {
        vyntest::MeetingDriver driver(meeting);
        // The role list comes without its end, so the role permissions never load.
        ASSERT_TRUE(Enter(driver, meeting, kSpeaker, u"speaker", false)) << driver.Error();
        MeetingRoom* room = meeting->GetMeetingRoom();
        EXPECT_FALSE(room->StartMeeting());
        EXPECT_FALSE(room->IsStarted());
        EXPECT_TRUE(heard.starts.empty());
        // The session is open: CloseMeeting goes out although the room never started.
        EXPECT_TRUE(room->CloseMeeting(3, u"bye"));
        std::vector<std::string> close = Received(6507, 1);
        ASSERT_EQ(close.size(), 1u);
        EXPECT_NE(close[0].find("<Reason val=\"3\" />"), std::string::npos) << close[0];
        EXPECT_EQ(servers.Count("meeting", "recv", 6517), 0);
        EXPECT_EQ(servers.Count("meeting", "recv", 6508), 0);
        EXPECT_EQ(servers.Count("meeting", "recv", 6534), 0);
    }
    app->DestoryMeeting(meeting);
}

} // namespace

// The state requests in the forms the server receives; those not allowed to go out send nothing.
TEST_F(RoomE2E, StateRequestsGoOutInTheirForms)
{
    MeetingApplication* speaker = NewMeeting();
    ASSERT_NE(speaker, nullptr);
    vyntest::MeetingDriver driver(speaker);
    MeetingRoom* room = speaker->GetMeetingRoom();
    // Not started yet: nothing goes out, but the room's own switches are stored.
    RoomInfo locked;
    locked.Lock = 1;
    room->SetRoomInfoState(0x1, &locked);
    room->SetRoomUserDataState(kSpeaker, 2);
    EXPECT_EQ(speaker->GetDataContainer()->GetMeetingConfig()->GetRoomInfo()->Lock, 1);
    ASSERT_TRUE(Enter(driver, speaker, kSpeaker, u"speaker")) << driver.Error();

    struct Row {
        int cmdId;
        std::function<void()> send;
        std::vector<std::string> parts; // each in the command's XML
    };
    RoomUserInfo composite;
    composite.UserID = kListener;
    composite.DataState = 2;
    composite.SpeakerState = 1;
    ApplyAVRightInfo apply;
    apply.SrcUserID = kSpeaker;
    apply.DstUserID = kListener;
    apply.Audio.ID = 3;
    apply.Video[4].ID = 4;
    VncBlock vnc{2, 5};
    RoomLayoutAbility one, two, three;
    for (RoomLayoutAbility* ability : {&one, &two, &three}) {
        ability->OwnLayouts = "A";
        ability->OwnDualLayouts = "A_B";
    }
    two.ScreenCount = 2;
    three.ScreenCount = 3;
    const std::vector<Row> rows = {
        {6509, [&] { room->SetRoomUserDataState(kListener, 2); }, {"<DataState val=\"2\" />"}},
        {6509, [&] { room->SetRoomUserVideoShareState(7, 2, 1); }, {"<UserID val=\"7\" />", "<ID val=\"2\" />"}},
        {6509, [&] { room->SetRoomUserAppShareState(kSpeaker, &vnc); }, {"<VNCState val=\"2\" />", "<VNCAudioID val=\"5\" />"}},
        {6509, [&] { room->SetRoomUserState(0x10001, &composite); }, {"<DataState val=\"2\" />", "<SpeakerState val=\"1\" />"}},
        {6510, [&] { room->SetRoomInfoState(0x1, &locked); }, {"<Lock val=\"1\" />"}},
        {6510, [&] { room->SetRoomInfoState(0x1000, &locked); }, {}},
        {6542, [&] { room->SetApplyOthresAudioRight(&apply); }, {"<ID val=\"3\" />"}},
        {6543, [&] { room->SetAnswerApplyVideoRight(&apply); }, {"<ID val=\"4\" />"}},
        {6538, [&] { room->SetRoomMultiSharer(1, 0); }, {"<EnableMultiDataSharer val=\"1\" />"}},
        {6540, [&] { room->SendUserData(u"en"); }, {"<Language val=\"en\" />"}},
        {6544, [&] { room->QueryClientUserSupportAbility(kListener); }, {}},
        {6560, [&] { room->SetLayoutAbilityRenegotiate(one); }, {"<Code val=\"A\" />", "<ScreenCount val=\"1\" />"}},
        {6560, [&] { room->SetLayoutAbilityRenegotiate(two); }, {"<Code val=\"A_B\" />", "<ScreenCount val=\"2\" />"}},
        {6560, [&] { room->SetLayoutAbilityRenegotiate(three); }, {"<Code val=\"A\" />", "<ScreenCount val=\"3\" />"}},
        {6545, [&] { room->QuerySupportAbilityUserList(u"feature"); }, {}},
    };
    // Sent in between, and never reaching the server: local-only, empty or null requests.
    room->SetRoomInfoState(0x21, &locked);
    room->SendUserData(u"");
    VideoChannelMap none;
    room->SetUserAVInfo(kSpeaker, nullptr, &none, -1);
    room->SetUserAVInfo(kSpeaker, nullptr, nullptr, 0);
    room->SetRoomUserState(0x1, nullptr);
    room->SetApplyOthresVideoRight(nullptr);
    std::map<int, int> seen;
    for (const Row& row : rows) row.send();
    for (const Row& row : rows) {
        std::vector<std::string> xml = Received(row.cmdId, ++seen[row.cmdId]);
        ASSERT_GE(xml.size(), static_cast<size_t>(seen[row.cmdId])) << row.cmdId;
        const std::string& mine = xml[seen[row.cmdId] - 1];
        for (const std::string& part : row.parts) EXPECT_NE(mine.find(part), std::string::npos) << mine;
    }
    // The last row is in, so everything sent before it is too.
    EXPECT_EQ(servers.Count("meeting", "recv", 6510), 2);
    EXPECT_EQ(servers.Count("meeting", "recv", 6540), 1);
    EXPECT_EQ(servers.Count("meeting", "recv", 6508), 1); // only the start's
    EXPECT_EQ(servers.Count("meeting", "recv", 6509), 4);
}
