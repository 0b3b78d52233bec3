// The room's life cycle against the local servers, checked on what the meeting server recorded:
// the start (6517, 6508 filtered by the role's permissions, 6534, OnStartMeeting), the web
// queries that reach the room, the logout (6505 and the record reset), a start refused without
// role permissions, CloseMeeting before the start, a start that meets the leave, and a session the
// server closes.
#include "CommonUtil/TestPoint.h"
#include "RoomE2EFixture.h"
#include "av/AVShareComponent.h"
#include "protocol/MeetingRelayProtocol.h"
#include "room/MeetingRoom.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace meetingcore;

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

class RoomE2E : public roomtest::RoomE2EBase {
protected:
    RoomE2E()
        : RoomE2EBase(R"({"front": )" + FrontScript(kSpeaker) + R"(,
        "meeting": {"room": {"name": "Demo room",
            "users": {"100": {"Role": "speaker"}, "101": {"Role": "listener"}},
            "roles": [{"code": "speaker", "tree": [["AudioCanBeBroadcasted", 1, []], ["VideoCanBeBroadcasted", 1, []]]},
                      {"code": "listener", "tree": [["Chat", 1, []]]}]}}})")
    {
    }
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
        EXPECT_TRUE(servers.Wait("meeting", "recv", kRelays, kCmdRelay));
        // Relays that met a closed gate are dropped; the others were heard, and the room is whole.
        EXPECT_NE(speaker->GetAction(MAT_CONTROL), nullptr);
    }
    app->DestoryMeeting(listener);
    app->DestoryMeeting(speaker);
}

// Run at the room's test point of the leave under test.
const char* g_roomLeavePoint = nullptr;
std::function<void()> g_atRoomLeave;

void RunAtRoomLeave(const char* point)
{
    if (g_atRoomLeave && g_roomLeavePoint && std::string(point) == g_roomLeavePoint) g_atRoomLeave();
}

// A start decided on the pump (a later role list, the media login's answer) while the host's
// thread leaves: once the leave has begun it does nothing. No 6517 or 6508 follows the 6505, the
// room is not started again, and no listener hears of a start.
TEST_F(RoomE2E, AStartDuringTheLeaveDoesNothing)
{
    struct Row {
        const char* name;
        const char* point;
        bool logout;
    } rows[] = {
        {"logout, its 6505 sent", "MeetingRoom::LogoutMeeting: closing the sessions", true},
        {"exit", "MeetingRoom::ExitMeeting", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MeetingApplication* meeting = NewMeeting();
        ASSERT_NE(meeting, nullptr);
        MeetingRoom* room = meeting->GetMeetingRoom();
        Listener heard;
        {
            vyntest::MeetingDriver driver(meeting);
            ASSERT_TRUE(Enter(driver, meeting, kSpeaker, u"speaker")) << driver.Error();
            ASSERT_TRUE(room->IsStarted());
            room->AddNotify(&heard);
            const int starts = servers.Count("meeting", "recv", 6517);
            const int avInfos = servers.Count("meeting", "recv", 6508);
            const int logouts = servers.Count("meeting", "recv", 6505);
            bool startResult = true;
            // The pump's start, as the driver does it, right when the leave reaches its point.
            g_roomLeavePoint = row.point;
            g_atRoomLeave = [&] {
                std::thread pump([&] {
                    startResult = room->StartMeeting();
                    if (startResult) room->StartMeetingCompleted();
                });
                pump.join();
            };
            commonutil::SetTestPointHandler(&RunAtRoomLeave);
            if (row.logout)
                room->LogoutMeeting();
            else
                room->ExitMeeting();
            commonutil::SetTestPointHandler(nullptr);
            g_atRoomLeave = nullptr;
            EXPECT_FALSE(startResult);
            if (row.logout) {
                EXPECT_FALSE(room->IsStarted());
            }
            EXPECT_TRUE(heard.starts.empty());
            if (!row.logout) driver.Leave(); // its 6505 follows anything the start sent
            ASSERT_TRUE(servers.Wait("meeting", "recv", logouts + 1, 6505));
            std::vector<int> ids = servers.ReceivedIds("meeting");
            const auto lastLogout = std::find(ids.rbegin(), ids.rend(), 6505);
            EXPECT_EQ(std::count(ids.rbegin(), lastLogout, 6517), 0);
            EXPECT_EQ(std::count(ids.rbegin(), lastLogout, 6508), 0);
            EXPECT_EQ(servers.Count("meeting", "recv", 6517), starts);
            EXPECT_EQ(servers.Count("meeting", "recv", 6508), avInfos);
            room->RemoveNotify(&heard);
            driver.Leave();
        }
        app->DestoryMeeting(meeting);
    }
}

// A start after a finished logout: refused while the room has no meeting session, so nothing
// binds to the closed one and no listener hears of a start; a reconnection's session opened
// since (no InitMeeting between) starts the room again, 6517 on the new session, and wires the
// device receivers the logout took out of the audio-video component again (a camera added after a
// reconnection reaches the room). The role list that comes once more starts the room again on the
// same session: nothing of the start is sent twice.
TEST_F(RoomE2E, AfterALogoutOnlyASessionOpenedSinceStartsTheRoom)
{
    struct Row {
        const char* name;
        bool newSession;
    } rows[] = {
        {"no session since the logout", false},
        {"a reconnection's new session", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MeetingApplication* meeting = NewMeeting();
        ASSERT_NE(meeting, nullptr);
        MeetingRoom* room = meeting->GetMeetingRoom();
        ServerMsgProcessor* session = meeting->GetDataContainer()->GetMeetingServerProcessor();
        AVShareComponent* av = meeting->GetDataContainer()->GetAVShareComponent();
        ASSERT_NE(av, nullptr);
        // Whether the room receives camera, microphone and default-camera changes.
        auto wired = [av] {
            bool all = false;
            av->WithRoomNotifies([&all](AVShareRoomNotifies& notifies) {
                all = notifies.videoDeviceChangeNotify && notifies.audioDeviceChangeNotify &&
                      notifies.defaultVideoDeviceChangeNotify && notifies.audioPlayVolumeChangeNotify;
            });
            return all;
        };
        Listener heard;
        {
            vyntest::MeetingDriver driver(meeting);
            ASSERT_TRUE(Enter(driver, meeting, kSpeaker, u"speaker")) << driver.Error();
            EXPECT_TRUE(wired());
            room->LogoutMeeting();
            ASSERT_EQ(session->GetSessionId(), 0);
            EXPECT_FALSE(wired());
            std::atomic<int> opened{0};
            if (row.newSession) {
                // As the reconnection's start-up opens it, to the room's servers.
                RoomInfo* info = meeting->GetDataContainer()->GetMeetingConfig()->GetRoomInfo();
                std::string link;
                for (const RoomServerItem& server : info->Servers)
                    if (!server.SrvAddr.empty()) link += server.SrvAddr + ";";
                ASSERT_NE(session->Create2(link.c_str(), static_cast<uint16_t>(info->RoomAppID),
                                           [&opened](int type, SessionData*) {
                                               if (type == SESSION_EVENT_CREATED) opened = 1;
                                           }),
                          0);
                ASSERT_TRUE(vyntest::WaitUntil([&] { return opened.load() == 1; }));
            }
            room->AddNotify(&heard);
            const int starts = servers.Count("meeting", "recv", 6517);
            const int invitesBefore = servers.Count("meeting", "recv", 6534);
            const bool started = room->StartMeeting();
            if (started) room->StartMeetingCompleted();
            EXPECT_EQ(started, row.newSession);
            EXPECT_EQ(room->IsStarted(), row.newSession);
            EXPECT_EQ(heard.starts, row.newSession ? std::vector<int>{1} : std::vector<int>{});
            EXPECT_EQ(wired(), row.newSession);
            if (row.newSession) {
                EXPECT_TRUE(servers.Wait("meeting", "recv", starts + 1, 6517));
                ASSERT_TRUE(servers.Wait("meeting", "recv", invitesBefore + 1, 6534));
                const int avInfos = servers.Count("meeting", "recv", 6508);
                const int invites = servers.Count("meeting", "recv", 6534);
                // Started again on the same session, as by the role list; then one query of the
                // invite code as a mark that whatever the start sent has arrived.
                EXPECT_TRUE(room->StartMeeting());
                EXPECT_EQ(heard.starts, (std::vector<int>{1, 1}));
                ASSERT_TRUE(room->QueryRoomInviteCode());
                ASSERT_TRUE(servers.Wait("meeting", "recv", invites + 1, 6534));
                EXPECT_EQ(servers.Count("meeting", "recv", 6534), invites + 1);
                EXPECT_EQ(servers.Count("meeting", "recv", 6517), starts + 1);
                EXPECT_EQ(servers.Count("meeting", "recv", 6508), avInfos);
            } else {
                EXPECT_EQ(session->GetSessionId(), 0);
            }
            room->RemoveNotify(&heard);
            driver.Leave();
            // A logout closes the new session too.
            EXPECT_EQ(session->GetSessionId(), 0);
        }
        app->DestoryMeeting(meeting);
    }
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

// What the golden rows send, kept alive while they run.
struct GoldenInputs {
    RoomInfo locked;
    RoomUserInfo composite;
    ApplyAVRightInfo apply;
    VncBlock vnc{2, 5};
    MediaShareBlock media{1, 1, 3, 4};
    PrivateTalkInfo talk;
    UserContactInfo contact;
    RoomLayoutAbility one, two, three;
    OperateRightsData rights;
    WebCtrlUrlParam webCtrl;
    AudioChannel mic;
    VideoChannelMap camera;
    std::list<RecvVideo> recv;
};

struct Row {
    int cmdId;
    std::function<void()> send;
    std::vector<std::string> parts;  // each in the command's XML
    std::vector<std::string> absent; // none in it
};

// One row per writer family the room's state and layout requests use.
std::vector<Row> GoldenRows(MeetingRoom* room, GoldenInputs& in)
{
    in.locked.Lock = 1;
    in.composite.UserID = kListener;
    in.composite.DataState = 2;
    in.composite.SpeakerState = 1;
    in.talk.State = 2;
    in.talk.DstUserID = kSpeaker;
    in.contact.DisplayName = u"Bob";
    in.apply.SrcUserID = kSpeaker;
    in.apply.DstUserID = kListener;
    in.apply.Audio.ID = 3;
    in.apply.Video[4].ID = 4;
    for (RoomLayoutAbility* ability : {&in.one, &in.two, &in.three}) {
        ability->OwnLayouts = "A";
        ability->OwnDualLayouts = "A_B";
    }
    in.two.ScreenCount = 2;
    in.three.ScreenCount = 3;
    in.rights.Operation = 1;
    in.rights.RightType = 2;
    in.rights.UserID = kListener;
    in.rights.RightIndex = 4;
    in.webCtrl.ClientId = "web";
    in.webCtrl.Token = "t";
    in.mic.ID = 1;
    in.mic.Name = u"mic";
    in.camera[2].ID = 2;
    in.camera[2].Name = u"cam";
    RecvVideo entry;
    entry.ScreenID = 1;
    entry.Pos = 2;
    entry.UserID = kListener;
    entry.Channel = 3;
    in.recv = {entry};
    const std::string src = "<SrcUserID val=\"" + std::to_string(kSpeaker) + "\" />";
    const std::string toListener = "<DstUserID val=\"" + std::to_string(kListener) + "\" />";
    return {
        {6509, [room] { room->SetRoomUserDataState(kListener, 2); }, {"<DataState val=\"2\" />"}, {}},
        {6509, [room] { room->SetRoomUserVideoShareState(7, 2, 1); }, {"<UserID val=\"7\" />", "<ID val=\"2\" />"}, {}},
        {6509, [room, &in] { room->SetRoomUserAppShareState(kSpeaker, &in.vnc); },
         {"<VNCState val=\"2\" />", "<VNCAudioID val=\"5\" />"}, {}},
        {6509, [room, &in] { room->SetRoomUserMediaShareState(kSpeaker, &in.media); },
         {"<MediaShareState val=\"1\" /><AudioShareID val=\"3\" /><VideoShareID val=\"4\" />"}, {}},
        {6509, [room] { room->SetRoomUserOutMuteState(kListener, 1); }, {"<AudioOutMute val=\"1\" />"}, {}},
        {6509, [room, &in] { room->SetRoomUserPrivateTalkState(kListener, &in.talk); },
         {"<PrivateTalk><DstUserID val=\"100\" /><State val=\"2\" /></PrivateTalk>"}, {}},
        {6509, [room] { room->SetRoomUserAudioShareState(kListener, 1, 2); }, {"<Audio><ID val=\"1\" /><State val=\"2\" /></Audio>"}, {}},
        {6509, [room] { room->SetRoomUserManagerRightsState(kListener, 1); }, {"<ManagerState val=\"1\" />"}, {}},
        {6509, [room] { room->SetRoomUserGroupMeetingState(kListener, 3); }, {"<GroupState val=\"3\" />"}, {}},
        {6509, [room, &in] { room->SetRoomUserInfo(kListener, &in.contact, 7); },
         {"<Info>", "<DisplayName val=\"Bob\" />", "<SeatList val=\"7\" />"}, {}},
        {6509, [room] { room->SetRoomUserLanCode(kListener, 936); }, {"<LanCode val=\"936\" />"}, {}},
        {6509, [room] { room->SetRoomUserSpeakerState(kListener, 1); }, {"<SpeakerState val=\"1\" />"}, {"<DataState"}},
        {6509, [room] { room->SetRoomUserLocalRecordState(kListener, 2); }, {"<RecordState val=\"2\" />"}, {}},
        {6509, [room, &in] { room->SetRoomUserState(0x10001, &in.composite); },
         {"<DataState val=\"2\" />", "<SpeakerState val=\"1\" />"}, {}},
        {6510, [room, &in] { room->SetRoomInfoState(0x1, &in.locked); }, {"<Lock val=\"1\" />"}, {}},
        {6510, [room, &in] { room->SetRoomInfoState(0x1000, &in.locked); }, {}, {"<Lock"}},
        {6508, [room, &in] { room->SetUserAVInfo(kSpeaker, &in.mic, &in.camera, 1); },
         {"<Name val=\"mic\" />", "<DefVideoDevID val=\"1\" />", "<Name val=\"cam\" />"}, {}},
        {6542, [room, &in] { room->SetApplyOthresAudioRight(&in.apply); }, {"<ID val=\"3\" />"}, {}},
        {6543, [room, &in] { room->SetAnswerApplyVideoRight(&in.apply); }, {"<ID val=\"4\" />"}, {}},
        {6538, [room] { room->SetRoomMultiSharer(1, 0); },
         {"<EnableMultiDataSharer val=\"1\" /><Force val=\"0\" />"}, {}},
        // Each switch goes out as 0 or 1, whatever else the caller gives.
        {6538, [room] { room->SetRoomMultiSharer(2, 0x80); },
         {"<EnableMultiDataSharer val=\"1\" /><Force val=\"1\" />"}, {}},
        {6538, [room] { room->SetRoomMultiSharer(0, 255); },
         {"<EnableMultiDataSharer val=\"0\" /><Force val=\"1\" />"}, {}},
        {6540, [room] { room->SendUserData(u"en"); }, {"<Language val=\"en\" />"}, {}},
        {6530, [room, &in] { room->QueryOperateRights(&in.rights); },
         {"<Operation val=\"1\" /><RightType val=\"2\" /><UserID val=\"101\" /><RightIndex val=\"4\" />"}, {}},
        {6534, [room, &in] { room->QueryMeetingWebCtrlUrl(&in.webCtrl); }, {"<WebCtrlUrl><ClientId val=\"web\" />"}, {}},
        {6544, [room] { room->QueryClientUserSupportAbility(kListener); }, {}, {}},
        {6560, [room, &in] { room->SetLayoutAbilityRenegotiate(in.one); },
         {"<Code val=\"A\" />", "<ScreenCount val=\"1\" />"}, {}},
        {6560, [room, &in] { room->SetLayoutAbilityRenegotiate(in.two); },
         {"<Code val=\"A_B\" />", "<ScreenCount val=\"2\" />"}, {}},
        {6560, [room, &in] { room->SetLayoutAbilityRenegotiate(in.three); },
         {"<Code val=\"A\" />", "<ScreenCount val=\"3\" />"}, {}},
        {6545, [room] { room->QuerySupportAbilityUserList(u"feature"); }, {}, {}},
        // The stored layout (another user's, version 1) goes out as the local user's, with the
        // sync flag given.
        {6513, [room] { room->SetRoomLayout(true); },
         {"<User val=\"100\" />", "<Rand val=", "<V3><ScreenID val=\"0\" />", "<V3><ScreenID val=\"1\" />",
          "<ValidFullMode val=\"1\" />"},
         {"<User val=\"55\" />"}},
        // The web controller's copy: area and full-screen codes added, the tile code gone.
        {6700, [room] { room->SendRoomLayoutInfo(0, 1, 2, 0, kListener); },
         {src, toListener, "<msg id=\"6753\">", "WVA", "WFA", "WFS", "<ValidFullMode val=\"0\" />",
          "<extensionScreenOnOff val=\"1\" /><extensionScreenNum val=\"2\" /><followLayoutOnOff val=\"0\" />"},
         {"WVT"}},
        // The local polling table is empty until the local polling fills it: the message still goes.
        {6700, [room] { room->SendVideoPollingInfo(kListener); }, {src, toListener, "<msg id=\"6756\" />"}, {}},
        {6700, [room, &in] { room->SendRecvVideoList(kListener, &in.recv); },
         {src, toListener, "<msg id=\"6762\"><Item><ScreenID val=\"1\" /><Pos val=\"2\" /><UserID val=\"101\" />"
                           "<Channel val=\"3\" /></Item></msg>"},
         {}},
        {6700, [room] { room->SetFollowLayoutState(1); },
         {src, "<DstUserID val=\"0\" />", "<msg id=\"6760\"><followLayoutOnOff val=\"1\" /></msg>"}, {}},
    };
}

// A stored layout of another user in the old version, with the tile code on both screens.
MeetingLayoutInfo StoredLayout()
{
    MeetingLayoutInfo layout;
    layout.User = 55;
    layout.Version = 1;
    layout.SrcVer = 9;
    layout.Screens[0].LayoutMode = 3;
    layout.Screens[1].ScreenID = 1;
    for (auto& [id, screen] : layout.Screens) {
        screen.LayoutList = {"W1", "WVT"};
        screen.DataVideoLayoutList = {"WVT", "W3"};
    }
    return layout;
}

void ExpectStoredLayoutUnchanged(IMeetingConfig* config)
{
    MeetingLayoutInfo* copy = nullptr;
    ASSERT_TRUE(config->GetMeetingLayoutInfoCopy(&copy));
    EXPECT_EQ(copy->User, 55u);
    EXPECT_EQ(copy->Version, 1);
    EXPECT_FALSE(copy->ValidFullMode);
    ASSERT_EQ(copy->Screens.size(), 2u);
    for (const auto& [id, screen] : copy->Screens) {
        EXPECT_EQ(screen.LayoutList, (std::set<std::string>{"W1", "WVT"}));
        EXPECT_EQ(screen.DataVideoLayoutList, (std::set<std::string>{"WVT", "W3"}));
    }
    config->FreeMeetingLayoutInfo(copy, false);
}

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
    IMeetingConfig* config = speaker->GetDataContainer()->GetMeetingConfig();
    const MeetingLayoutInfo stored = StoredLayout();
    config->SetMeetingLayoutInfo(&stored);

    GoldenInputs inputs;
    const std::vector<Row> rows = GoldenRows(room, inputs);
    // What the start sent already, once it is all in.
    ASSERT_EQ(Received(6508, 1).size(), 1u);
    ASSERT_EQ(Received(6534, 1).size(), 1u);
    std::map<int, int> seen;
    for (const Row& row : rows) seen[row.cmdId] = servers.Count("meeting", "recv", row.cmdId);
    const std::map<int, int> before = seen;
    // Sent in between, and never reaching the server: local-only, empty or null requests.
    room->SetRoomInfoState(0x21, &locked);
    room->SendUserData(u"");
    VideoChannelMap none;
    room->SetUserAVInfo(kSpeaker, nullptr, &none, -1);
    room->SetUserAVInfo(kSpeaker, nullptr, nullptr, 0);
    room->SetRoomUserState(0x1, nullptr);
    room->SetApplyOthresVideoRight(nullptr);
    room->SendRecvVideoList(kListener, nullptr);
    for (const Row& row : rows) row.send();
    for (const Row& row : rows) {
        std::vector<std::string> xml = Received(row.cmdId, ++seen[row.cmdId]);
        ASSERT_GE(xml.size(), static_cast<size_t>(seen[row.cmdId])) << row.cmdId;
        const std::string& mine = xml[seen[row.cmdId] - 1];
        for (const std::string& part : row.parts) EXPECT_NE(mine.find(part), std::string::npos) << part << " in " << mine;
        for (const std::string& part : row.absent) EXPECT_EQ(mine.find(part), std::string::npos) << part << " in " << mine;
    }
    // The last row is in, so everything sent before it is too: one record per row, no more.
    for (const auto& [cmdId, count] : seen)
        EXPECT_EQ(servers.Count("meeting", "recv", cmdId), count) << cmdId << " (before the rows: " << before.at(cmdId) << ")";
    ExpectStoredLayoutUnchanged(config);

    // An empty stored layout sends no 6513 and no 6753.
    const MeetingLayoutInfo empty;
    config->SetMeetingLayoutInfo(&empty);
    room->SetRoomLayout(false);
    room->SendRoomLayoutInfo(0, 0, 0, 0, kListener);
    room->SetFollowLayoutState(0);
    ASSERT_EQ(Received(6700, seen[6700] + 1).size(), static_cast<size_t>(seen[6700] + 1));
    EXPECT_EQ(servers.Count("meeting", "recv", 6513), seen[6513]);
    EXPECT_EQ(servers.Count("meeting", "recv", 6700), seen[6700] + 1);
}

// Every row with the session open but the room not started (its role permissions never load):
// nothing goes out but the invite-code query, which does not wait for the start.
TEST_F(RoomE2E, StateRequestsSendNothingUnstarted)
{
    ASSERT_TRUE(servers.SetScript("meeting", R"({"room": {"name": "Demo room", "role_end": false}})"));
    MeetingApplication* meeting = NewMeeting();
    ASSERT_NE(meeting, nullptr);
    {
        vyntest::MeetingDriver driver(meeting);
        ASSERT_TRUE(Enter(driver, meeting, kSpeaker, u"speaker", false)) << driver.Error();
        MeetingRoom* room = meeting->GetMeetingRoom();
        ASSERT_FALSE(room->IsStarted());
        IMeetingConfig* config = meeting->GetDataContainer()->GetMeetingConfig();
        const MeetingLayoutInfo stored = StoredLayout();
        config->SetMeetingLayoutInfo(&stored);
        GoldenInputs inputs;
        const std::vector<Row> rows = GoldenRows(room, inputs);
        for (const Row& row : rows) row.send();
        // Sent on the same session after the rows: once it is in, any row's command would be too.
        EXPECT_TRUE(room->QueryRoomInviteCode());
        std::vector<std::string> invite = Received(6534, 1);
        ASSERT_EQ(invite.size(), 1u);
        EXPECT_NE(invite[0].find("<InviteCode val=\"1\" />"), std::string::npos) << invite[0];
        for (const Row& row : rows)
            EXPECT_EQ(servers.Count("meeting", "recv", row.cmdId), row.cmdId == 6534 ? 1 : 0) << row.cmdId;
        ExpectStoredLayoutUnchanged(config);
    }
    app->DestoryMeeting(meeting);
}

// The user's language handed over before the start, when nothing may be sent yet, goes out with
// the start, ahead of its 6517, once.
TEST_F(RoomE2E, ALanguageGivenBeforeTheStartGoesOutAheadOfIt)
{
    MeetingApplication* meeting = NewMeeting();
    ASSERT_NE(meeting, nullptr);
    {
        vyntest::MeetingDriver driver(meeting);
        MeetingRoom* room = meeting->GetMeetingRoom();
        driver.beforeStart = [room] {
            ASSERT_FALSE(room->IsStarted());
            room->SendUserData(u"zh-CN");
        };
        ASSERT_TRUE(EnterRoom(driver, kSpeaker, u"speaker")) << driver.Error();
        ASSERT_EQ(Received(6517, 1).size(), 1u);
        // Sent after the start on the same session: once it is in, a second 6540 would be too.
        EXPECT_TRUE(room->QueryRoomInviteCode());
        ASSERT_EQ(Received(6534, 2).size(), 2u);
        std::vector<int> ids = servers.ReceivedIds("meeting");
        ids.erase(std::remove_if(ids.begin(), ids.end(), [](int id) { return id != 6540 && id != 6517; }), ids.end());
        EXPECT_EQ(ids, (std::vector<int>{6540, 6517}));
        const std::vector<std::string> language = Received(6540, 1);
        ASSERT_EQ(language.size(), 1u);
        EXPECT_NE(language[0].find("<UserID val=\"100\" />"), std::string::npos) << language[0];
        EXPECT_NE(language[0].find("<Language val=\"zh-CN\" />"), std::string::npos) << language[0];
    }
    app->DestoryMeeting(meeting);
}

// Everything the room reports, in order, from the pump thread.
class ScenarioRecorder : public IMeetingStateNotify {
public:
    void OnUserEnter(const std::list<RoomUserInfo>* users) override { Add("enter:" + std::to_string(users->size())); }
    void OnUserLeave(uint32_t id) override { Add("leave:" + std::to_string(id)); }
    void OnRoomUserStateChanged(uint32_t mask, const RoomUserInfo* user) override
    {
        Add("state:" + std::to_string(user->UserID) + ":" + std::to_string(mask));
    }
    void OnRoomUserChannelChanged(uint32_t mask, const RoomUserInfo*, uint32_t channel) override
    {
        Add("channel:" + std::to_string(mask) + ":" + std::to_string(channel));
    }
    void OnRoomInfoChanged(uint32_t src, uint32_t mask, const RoomInfo*) override
    {
        Add("room:" + std::to_string(src) + ":" + std::to_string(mask));
    }
    void OnOperateRights(int result, const OperateRightsData*) override { Add("rights:" + std::to_string(result)); }
    void OnExtensionScreenOnOff(bool on) override { Add(std::string("extension:") + (on ? "1" : "0")); }
    void OnWebLayout(const MeetingLayoutInfo*) override { Add("weblayout"); }
    void OnFollowLayoutOnOff(bool on) override { Add(std::string("follow:") + (on ? "1" : "0")); }
    void OnLayoutAbilityRenegotiate() override { Add("renegotiate"); }

    // Waits for `count` entries, then hands them over and starts a new log.
    std::vector<std::string> Take(size_t count)
    {
        vyntest::WaitUntil([&] {
            std::lock_guard<std::mutex> lock(m_lock);
            return m_log.size() >= count;
        });
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::string> taken;
        taken.swap(m_log);
        return taken;
    }

    // Waits for `entry`, then forgets everything logged up to it.
    bool DrainThrough(const std::string& entry)
    {
        const bool seen = vyntest::WaitUntil([&] {
            std::lock_guard<std::mutex> lock(m_lock);
            return std::find(m_log.begin(), m_log.end(), entry) != m_log.end();
        });
        std::lock_guard<std::mutex> lock(m_lock);
        m_log.erase(m_log.begin(), std::find(m_log.begin(), m_log.end(), entry) + (seen ? 1 : 0));
        return seen;
    }

private:
    void Add(std::string entry)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_log.push_back(std::move(entry));
    }

    std::mutex m_lock;
    std::vector<std::string> m_log;
};

// The room's handlers on commands the meeting server pushes to a started room, one scenario per
// row in order (each builds on the store the rows before it left): the callbacks, their order and
// masks, and the stores afterwards.
TEST_F(RoomE2E, PushedScenariosReachTheHandlers)
{
    MeetingApplication* speaker = NewMeeting();
    ASSERT_NE(speaker, nullptr);
    {
        vyntest::MeetingDriver driver(speaker);
        ASSERT_TRUE(Enter(driver, speaker, kSpeaker, u"speaker")) << driver.Error();
        ASSERT_TRUE(driver.WaitUsers(1)) << driver.Error();
        MeetingRoom* room = speaker->GetMeetingRoom();
        MeetingDataContainer* container = speaker->GetDataContainer();
        // The start's own traffic is over once the server's echo of the local channels is in and
        // a pushed leave of a stranger (a barrier on the same connection) has come through.
        ASSERT_TRUE(vyntest::WaitUntil([&] {
            MeetingUserManager* users = container->GetUserManager();
            RoomUserInfo* copy = nullptr;
            bool echoed = users->GetUserCopy(kSpeaker, &copy) && copy && copy->Audio.Valid == 1 && copy->Video.size() == 1;
            users->FreeUserCopy(copy);
            return echoed;
        }));
        ScenarioRecorder recorder;
        room->AddNotify(&recorder);
        ASSERT_TRUE(servers.Push("meeting", R"([{"send": {"xml": "<cmd id=\"6605\"><UserID val=\"54321\" /></cmd>"}}])"));
        ASSERT_TRUE(recorder.DrainThrough("leave:54321"));

        auto user = [&](uint32_t id) {
            MeetingUserManager* users = container->GetUserManager();
            RoomUserInfo out, *copy = nullptr;
            if (users->GetUserCopy(id, &copy) && copy) out = *copy;
            users->FreeUserCopy(copy);
            return out;
        };
        auto roomInfo = [&] {
            IMeetingConfig* config = container->GetMeetingConfig();
            RoomInfo out, *copy = nullptr;
            if (config->GetRoomInfoCopy(&copy) && copy) out = *copy;
            config->FreeRoomInfo(copy, false);
            return out;
        };
        auto ability = [&] {
            IMeetingConfig* config = container->GetMeetingConfig();
            RoomLayoutAbility out, *copy = nullptr;
            if (config->GetRoomLayoutAbilityCopy(&copy) && copy) out = *copy;
            config->FreeRoomLayoutAbility(copy, false);
            return out;
        };
        const std::string self = std::to_string(kSpeaker);

        struct Scenario {
            const char* name;
            std::vector<std::string> pushed; // command texts, in order
            std::vector<std::string> log;
            std::function<void()> check;
        };
        const std::vector<Scenario> scenarios = {
            {"6602 all inactive: one OnUserEnter, no state change",
             {R"(<cmd id="6602"><User><UserID val="7" /><UserLevel val="1" /><DisplayName val="seven" /><DataState val="0" />)"
              R"(<VNCState val="0" /><Role val="speaker" /><Video><ID val="1" /><Name val="cam" /><State val="0" /></Video></User>)"
              R"(<User><UserID val="8" /><UserLevel val="1" /><DisplayName val="eight" /><DataState val="0" />)"
              R"(<VNCState val="0" /><Role val="speaker" /></User></cmd>)"},
             {"enter:2"},
             [&] {
                 EXPECT_EQ(user(7).Video.size(), 1u);
                 EXPECT_EQ(user(8).UserID, 8u);
             }},
            {"6609 0x4 with VNCAudioID 7 stores 253",
             {R"(<cmd id="6609"><UserID val="7" /><VNCAudioID val="7" /></cmd>)"},
             {"state:7:4"},
             [&] { EXPECT_EQ(user(7).VNCAudioID, 253); }},
            {"6609 0x80 naming a missing channel changes only SrcUserID",
             {R"(<cmd id="6609"><UserID val="7" /><SrcUserID val="5" /><Video><ID val="3" /><State val="2" /></Video></cmd>)"},
             {"state:7:128", "channel:128:4294967295"},
             [&] {
                 RoomUserInfo seven = user(7);
                 EXPECT_EQ(seven.SrcUserID, 5u);
                 ASSERT_EQ(seven.Video.size(), 1u);
                 EXPECT_EQ(seven.Video.at(1).State, 0);
             }},
            {"6609 for an unknown user adds it",
             {R"(<cmd id="6609"><UserID val="44" /><DataState val="2" /></cmd>)"},
             {"state:44:1"},
             [&] { EXPECT_EQ(user(44).DataState, 2); }},
            {"6610 Lock and Mode",
             {R"(<cmd id="6610"><SrcUserID val="7" /><Lock val="1" /><Mode val="2" /></cmd>)"},
             {"room:7:3"},
             [&] {
                 RoomInfo info = roomInfo();
                 EXPECT_EQ(info.Lock, 1);
                 EXPECT_EQ(info.Mode, 2);
             }},
            {"6608 second channel with multi-video off",
             {R"(<cmd id="6608"><UserID val="8" /><Video><Operation val="1" /><ID val="1" /></Video></cmd>)",
              R"(<cmd id="6608"><UserID val="8" /><Video><Operation val="1" /><ID val="2" /></Video></cmd>)"},
             {"state:8:4096", "state:8:4096"},
             [&] {
                 RoomUserInfo eight = user(8);
                 ASSERT_EQ(eight.Video.size(), 1u);
                 EXPECT_EQ(eight.Video.count(1), 1u);
             }},
            {"6608 modify with DefVideoDevID 0 stores only the device",
             {R"(<cmd id="6608"><UserID val="8" /><DefVideoDevID val="0" /><Video><Operation val="2" /><ID val="1" /><Name val="new" /></Video></cmd>)"},
             {"state:8:4096"},
             [&] {
                 RoomUserInfo eight = user(8);
                 EXPECT_EQ(eight.DefVideoDevID, 0);
                 ASSERT_EQ(eight.Video.count(1), 1u);
                 EXPECT_TRUE(eight.Video.at(1).Name.empty());
             }},
            {"6608 and 6609 for unknown users: 6608 nothing, then 6605 only OnUserLeave",
             {R"(<cmd id="6608"><UserID val="99" /><Video><Operation val="1" /><ID val="1" /></Video></cmd>)",
              R"(<cmd id="6605"><UserID val="55" /></cmd>)"},
             {"leave:55"},
             [&] { EXPECT_EQ(user(99).UserID, 0u); }},
            {"6630 makes the occupier the operate-right holder",
             {R"(<cmd id="6630"><Result val="0" /><Operation val="1" /><RightType val="1" /><OccupiedUserID val="7" /></cmd>)"},
             {"rights:0"},
             [&] { EXPECT_EQ(room->GetOperateRightHolder(), 7u); }},
            {"6630 Operation 0 by the holder clears it",
             {R"(<cmd id="6630"><Result val="0" /><Operation val="0" /><RightType val="1" /><OccupiedUserID val="7" /></cmd>)"},
             {"rights:0"},
             [&] { EXPECT_EQ(room->GetOperateRightHolder(), 0u); }},
            {"6754 from the host with two screens and extension screen 0",
             {R"(<cmd id="6700"><SrcUserID val="44" /><DstUserID val=")" + self + R"(" /><msg id="6754">)"
              R"(<V3><ScreenID val="0" /><LayoutMode val="3" /></V3><V3><ScreenID val="1" /><LayoutMode val="2" /></V3>)"
              R"(<extensionScreenOnOff val="0" /><followLayoutOnOff val="1" /></msg></cmd>)"},
             {"extension:1", "weblayout", "follow:1"},
             [&] {
                 MeetingLayoutInfo* copy = nullptr;
                 IMeetingConfig* config = container->GetMeetingConfig();
                 ASSERT_TRUE(config->GetMeetingLayoutInfoCopy(&copy));
                 EXPECT_EQ(copy->Screens.size(), 2u);
                 config->FreeMeetingLayoutInfo(copy, false);
             }},
            {"6660 codes: the underscore text, then the plain one",
             {R"(<cmd id="6660"><Layout><Code val="a_b" /></Layout></cmd>)",
              R"(<cmd id="6660"><Layout><Code val="ab" /></Layout></cmd>)"},
             {"renegotiate", "renegotiate"},
             [&] {
                 RoomLayoutAbility codes = ability();
                 EXPECT_EQ(codes.RoomDualLayouts, "a_b");
                 EXPECT_EQ(codes.RoomLayouts, "ab");
             }},
        };
        for (const Scenario& scenario : scenarios) {
            SCOPED_TRACE(scenario.name);
            std::string actions = "[";
            for (const std::string& xml : scenario.pushed)
                actions += std::string(actions.size() > 1 ? "," : "") + roomtest::SendXmlAction(xml);
            ASSERT_TRUE(servers.Push("meeting", actions + "]"));
            EXPECT_EQ(recorder.Take(scenario.log.size()), scenario.log);
            scenario.check();
        }
        room->RemoveNotify(&recorder);
    }
    app->DestoryMeeting(speaker);
}
