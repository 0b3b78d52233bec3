// A whole login through the front side's host, as the SDK will run it: the framework loads the
// real login-manager, meeting-manager, online-manager and web-request components; the entrance,
// front and meeting servers and the HTTPS web server (a CA made for the run) are local. Each row
// is a server script and what the host must see.
#include "FrontFixture.h"
#include "FrontTestHost.h"
#include "TestServers.h"
#include "TestSupport.h"
#include "TestWait.h"

#include "FileManagerTestControl.h"
#include "LoginManagerTestControl.h"
#include "MeetingInside/MeetingInsideDataContainer.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "MeetingInside/MeetingRoomImpl.h"
#include "MultiAVMPTestControl.h"
#include "OnlineManagerTestControl.h"
#include "SdkErrorCode.h"
#include "SdkTestHandlers.h"
#include "VynSdkManager.h"
#include "WBaseNotify.h"
#include "XvSdkAllocator.h"
#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/TestPoint.h"
#include "app/MeetingApplication.h"
#include "av/AVShareComponent.h"
#include "data/MeetingDataContainer.h"
#include "data/TranslateEngine.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRoomId = 1001;
constexpr const char* kClientId = "host-client";
constexpr const char* kClientSecret = "host-client-secret";
constexpr const char* kRoomPassword = "room-secret";

// The front family's accounts and the demo room (with the room password no log may show).
const std::string kFrontScript =
    R"({"family": {"accounts": {"alice": "secret-1", "bob": ""}, "rooms": [{"RoomID": 1001, "Name": "Demo room", "Password": "room-secret"}]}})";
// The meeting room, with its role list after each room login.
const std::string kMeetingScript = R"({"room": {}})";
// The meeting server announces a second member, 555, to the latest session.
constexpr int kPeer = 555;
const char* const kPeerAnnounced =
    R"([{"send": {"xml": "<cmd id=\"6602\"><User><UserID val=\"555\" /><UserLevel val=\"1\" /><DisplayName val=\"peer\" /><DataState val=\"0\" /><VNCState val=\"0\" /><RecordState val=\"0\" /><SpeakerState val=\"0\" /><Name val=\"peer\" /><VNCAudioID val=\"0\" /><Role val=\"attendee\" /><ManagerState val=\"0\" /><DataSharerState val=\"0\" /><GroupState val=\"0\" /><CallRight val=\"0\" /><UserNodeID val=\"\" /><DeptID val=\"\" /><UserIP val=\"\" /><Tel val=\"\" /><Mobile val=\"\" /><EMail val=\"\" /><Sex val=\"0\" /><SeatList val=\"1000\" /><SuperManager val=\"0\" /><BuyServer val=\"0\" /><UserType val=\"0\" /><LanCode val=\"936\" /><Language val=\"\" /><DefVideoDevID val=\"-1\" /><MediaShareState val=\"0\" /><AudioShareID val=\"0\" /><VideoShareID val=\"0\" /><AudioOutMute val=\"0\" /><TerminalType val=\"21\" /></User></cmd>"}}])";

std::string EntranceScript(const std::string& version, const std::string& configCenter)
{
    return R"({"family": {"PlatformType": "private", "Version": ")" + version + R"(", "ConfigCenterAddr": ")" +
           configCenter + R"("}})";
}

class FrontHostE2E : public fronttest::FrontFixture {
protected:
    static void SetUpTestSuite() { certs = webtest::InstallCaBundle(); }
    static void TearDownTestSuite() { webtest::RemoveCaBundle(certs); }

    void SetUp() override
    {
        FrontFixture::SetUp();
        ASSERT_TRUE(certs->Ok());
    }
    void TearDown() override
    {
        // The host goes as the SDK's release takes it; the servers after it.
        host.UnInit();
        StopServers();
        FrontFixture::TearDown();
    }
    void StopServers()
    {
        web.Stop();
        servers.reset();
    }

    // The local servers for one row: `version` of the entrance, `webScript` answers by path; the
    // entrance names `configCenter`, or else the HTTPS web server's address document.
    void StartServers(const std::string& version, const std::string& webScript = "{}",
                      const std::string& meetingScript = kMeetingScript, const std::string& configCenter = "")
    {
        servers = std::make_unique<vyntest::TestServers>(
            R"({"front": )" + kFrontScript + R"(, "meeting": )" + meetingScript + "}");
        ASSERT_TRUE(servers->Started());
        const std::string scriptFile = certs->Path("web-script.json");
        std::ofstream(scriptFile) << webScript;
        ASSERT_TRUE(web.Start("meetingserver.py",
                              {"--cert", certs->Path("server.pem"), "--key", certs->Path("server.key"), "--client-id",
                               kClientId, "--client-secret", kClientSecret, "--front",
                               "127.0.0.1:" + std::to_string(servers->Port("front")), "--script", scriptFile}));
        ASSERT_TRUE(servers->SetScript(
            "entrance", EntranceScript(version, configCenter.empty()
                                                    ? "https://127.0.0.1:" + std::to_string(web.Port()) + "/serveraddress"
                                                    : configCenter)));
        if (!host.IsUp()) {
            ASSERT_TRUE(host.Init(app));
        }
        host.ClearEvents();
        const std::u16string id(kClientId, kClientId + std::strlen(kClientId));
        const std::u16string secret(kClientSecret, kClientSecret + std::strlen(kClientSecret));
        ASSERT_TRUE(LoginImpl::Instance()->SetClientInfo(id.c_str(), secret.c_str()));
        ASSERT_TRUE(host.SetServerAddr("127.0.0.1", servers->Port("entrance")));
    }

    // What the servers received up to the room's start (6517), in arrival order, each run of
    // HTTPS requests folded into one "https".
    std::vector<std::string> LoginOrder()
    {
        std::vector<std::string> order =
            vyntest::FoldHttps(servers->ArrivalOrder(vyntest::ReadHttpsRecord(web.Port(), certs->Path("ca.pem"))));
        auto started = std::find(order.begin(), order.end(), "meeting 6517");
        if (started != order.end()) order.erase(started + 1, order.end());
        return order;
    }

    static webtest::TestCerts* certs;
    std::unique_ptr<vyntest::TestServers> servers;
    webtest::PyServer web;
    fronttest::FrontTestHost host;
};

webtest::TestCerts* FrontHostE2E::certs = nullptr;

// One run: the server script and the events the host must see.
struct Row {
    const char* name;
    const char* version;     // of the entrance
    std::string webScript;   // answers of the web server by path
    bool account;            // account login then enterRoom, or a room-code login
    std::string loginResult; // the first login event
    std::string enterResult; // the enterRoom event of an account login ("" for none)
};

const Row kRows[] = {
    {"room-code login", "4.30.0.0", "{}", false, "room 0", ""},
    {"account login, then the room", "4.30.0.0", "{}", true, "account 0", "enter 0"},
    {"entrance below the supported version", "4.0.0.0", "{}", false, "room 42", ""},
    {"entrance below the supported version, account", "4.0.0.0", "{}", true, "account 42", ""},
    {"token grant refused with 1007", "4.30.0.0",
     R"({"/oauth2/token": {"status": 400, "body": {"error": "invalid_grant", "grant_code": "1007", "grant_error_count": 1}}})", true, "account 6",
     ""},
    // After the good updates above: the stored addresses are the previous deployment's, on
    // which no login may run.
    {"address document refused", "4.30.0.0", R"({"/serveraddress": {"status": 500, "body": ""}})", false, "room 46", ""},
    {"address document refused, account", "4.30.0.0", R"({"/serveraddress": {"status": 500, "body": ""}})", true,
     "account 46", ""},
};

TEST_F(FrontHostE2E, LoginsByServerScript)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        StartServers(row.version, row.webScript);
        if (row.account) {
            ASSERT_TRUE(host.LoginWithAccount(u"alice", u"secret-1"));
            EXPECT_EQ(host.WaitForResult("account"), row.loginResult);
            if (!row.enterResult.empty()) {
                ASSERT_TRUE(host.EnterRoom(kRoomId, u"room-secret"));
                EXPECT_EQ(host.WaitForResult("enter"), row.enterResult);
            }
        } else {
            ASSERT_TRUE(host.LoginWithCode(kRoomId, u"room-secret", u"bob"));
            EXPECT_EQ(host.WaitForResult("room"), row.loginResult);
        }
        const bool entered = row.loginResult == "room 0" || row.enterResult == "enter 0";
        if (entered) {
            EXPECT_TRUE(host.WaitFor("started"));
            EXPECT_TRUE(servers->Wait("meeting", "recv", 1, 6517));
            EXPECT_EQ(servers->ReceivedIds("entrance"), std::vector<int>{1000});
            std::vector<int> front = servers->ReceivedIds("front");
            front.resize(std::min<size_t>(front.size(), 2));
            EXPECT_EQ(front, (std::vector<int>{30000, 30004}));
            std::vector<int> meeting = servers->ReceivedIds("meeting");
            meeting.resize(std::min<size_t>(meeting.size(), 2));
            EXPECT_EQ(meeting, (std::vector<int>{6501, 6517}));
            // The HTTPS queries come after the entrance and before the front login, in the
            // servers' own records.
            // The front session is released (30008, 30010) once the meeting server took the login.
            EXPECT_EQ(LoginOrder(), (std::vector<std::string>{"entrance 1000", "https", "front 30000", "front 30004",
                                                             "meeting 6501", "front 30008", "front 30010",
                                                             "meeting 6517"}));
            host.Leave();
            EXPECT_TRUE(host.WaitFor("exit"));
        } else {
            EXPECT_EQ(servers->Count("meeting", "recv", 6501), 0);
        }
        host.Logout();
        const std::vector<std::string> lines = SdkLines();
        EXPECT_FALSE(Has(lines, kRoomPassword));
        EXPECT_FALSE(Has(lines, "secret-1"));
        EXPECT_FALSE(Has(lines, kClientSecret));
        StopServers();
    }
}

// The meeting server drops the session of a started room: the inside layer logs in again and the
// room starts once more, reported as a reconnection, for a room-code login and an account's room.
TEST_F(FrontHostE2E, AfterTheMeetingServerClosesTheSessionTheLoginRunsAgain)
{
    for (bool account : {false, true}) {
        SCOPED_TRACE(account ? "account" : "room code");
        StartServers("4.30.0.0");
        const std::string kind = account ? "enter" : "room";
        if (account) {
            ASSERT_TRUE(host.LoginWithAccount(u"alice", u"secret-1"));
            ASSERT_EQ(host.WaitForResult("account"), "account 0");
            ASSERT_TRUE(host.EnterRoom(kRoomId, u"room-secret"));
        } else {
            ASSERT_TRUE(host.LoginWithCode(kRoomId, u"room-secret", u"bob"));
        }
        ASSERT_EQ(host.WaitForResult(kind), kind + " 0");
        ASSERT_TRUE(host.WaitFor("started"));
        ASSERT_TRUE(servers->Push("meeting", R"([{"close": true}])"));
        EXPECT_TRUE(host.WaitFor("closed"));
        EXPECT_EQ(host.WaitForResult(kind, 1), kind + " 0");
        EXPECT_TRUE(host.WaitFor("reconnected"));
        EXPECT_EQ(servers->Count("meeting", "recv", 6501), 2);
        EXPECT_TRUE(servers->Wait("meeting", "recv", 2, 6517));
        const std::vector<std::string> events = host.Events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "started"), 1);
        EXPECT_EQ(std::count(events.begin(), events.end(), "closed"), 1);
        host.Leave();
        host.Logout();
        StopServers();
    }
}

// The users the inside layer reports and the chat messages it receives, in order.
class UserLog : public sdktest::UserHandler, public sdktest::ChatHandler {
public:
    void onUserEnter(int id) override { Add("enter " + std::to_string(id)); }
    void onUserLeave(int id) override { Add("leave " + std::to_string(id)); }
    void onChatMessage(const XV_SDK::ChatMessage* message) override
    {
        std::string text;
        for (const char16_t* c = message->text.c_str(); *c; ++c) text += static_cast<char>(*c);
        Add("chat " + std::to_string(message->srcUserId) + " " + std::to_string(message->dstUserId) + " " + text);
    }
    bool WaitFor(const std::string& event)
    {
        return vyntest::WaitUntil([&] {
            std::lock_guard<std::mutex> guard(m_lock);
            return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
        });
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> out;
        out.swap(m_events);
        return out;
    }

private:
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(event);
    }
    std::mutex m_lock;
    std::vector<std::string> m_events;
};

// Leaving: 6505, the login manager's end of the meeting and onExitRoom; closing sends 6507 with
// "Room Closed" first. The start was sent once, after the conditions the inside layer registered.
TEST_F(FrontHostE2E, TheInsideRoomStartsOnceAndLeavesOrClosesTheMeeting)
{
    ILoginManagerTestControl* logins = nullptr;
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "exit");
        StartServers("4.30.0.0");
        logins = GetLoginManagerTestControl();
        ASSERT_NE(logins, nullptr);
        ASSERT_TRUE(host.LoginWithCode(kRoomId, u"room-secret", u"bob"));
        ASSERT_EQ(host.WaitForResult("room"), "room 0");
        ASSERT_TRUE(host.WaitFor("started"));
        ASSERT_TRUE(servers->Wait("meeting", "recv", 1, 6517));
        std::shared_ptr<MeetingRoomImpl> room = MeetingInsideFrame::Instance()->GetRoomImpl();
        ASSERT_NE(room, nullptr);
        const int ended = logins->EndMeetingCount();
        room->Exit(close);
        EXPECT_TRUE(host.WaitFor("exit"));
        EXPECT_EQ(logins->EndMeetingCount(), ended + 1);
        EXPECT_TRUE(servers->Wait("meeting", "recv", 1, 6505));
        std::vector<int> ids = servers->ReceivedIds("meeting");
        ids.erase(std::remove_if(ids.begin(), ids.end(), [](int id) { return id != 6505 && id != 6507 && id != 6517; }),
                  ids.end());
        EXPECT_EQ(ids, close ? (std::vector<int>{6517, 6507, 6505}) : (std::vector<int>{6517, 6505}));
        if (close) {
            const std::vector<std::string> closing = servers->ReceivedXml("meeting", 6507, 1);
            ASSERT_EQ(closing.size(), 1u);
            EXPECT_NE(closing[0].find("Room Closed"), std::string::npos) << closing[0];
        }
        // The room implementation goes with the meeting, once its caller lets go.
        EXPECT_EQ(MeetingInsideFrame::Instance()->GetRoomImpl(), nullptr);
        EXPECT_EQ(room.use_count(), 1);
        // A loss reported after the leave starts nothing.
        room->OnSessionClosed();
        room.reset();
        host.Logout();
        StopServers();
        const std::vector<std::string> events = host.Events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "closed"), 0);
    }
}

// The record the AV share component makes for its media processor's reports (message 1004 to
// the component's pump): whoever calls it reports as the processor does. Once the meeting has
// gone, a call posts nothing. Mode 0 when there is no meeting.
WBASE_NOTIFY MediaProcessorNotify()
{
    WBASE_NOTIFY record{};
    MeetingInsideDataContainer* inside = MeetingInsideFrame::Instance()->GetObjects().dataContainer.get();
    meetingcore::IMeetingApplication* meeting = inside ? inside->GetMeetingApplication() : nullptr;
    meetingcore::MeetingDataContainer* data = meeting ? meeting->GetDataContainer() : nullptr;
    meetingcore::AVShareComponent* av = data ? data->GetAVShareComponent() : nullptr;
    MsgPumpClient* pump = meeting ? meeting->GetMsgPumpClient() : nullptr;
    if (av && pump) pump->MakeNotify(meetingcore::MEETING_MSG_AVMP_NOTIFY, av->GetTargetKey(), &record);
    return record;
}

// The media processor loses its session and reports it (1004 with 2) through the AV share
// component's pump, alone or as the meeting server closes the session too: one reconnection, the
// users reported leaving (the local user last), one login again, one onReconnectSuccess and no
// second onInitCompleted; once the host has left and the front side is down, no thread is left.
TEST_F(FrontHostE2E, ALossReportedTwiceReconnectsOnce)
{
    // The first meeting makes what lives as long as the application (its pumps): after a plain
    // meeting and the front side's UnInit, that is all there is.
    StartServers("4.30.0.0");
    ASSERT_TRUE(host.LoginWithCode(kRoomId, u"room-secret", u"bob"));
    ASSERT_TRUE(host.WaitFor("started"));
    host.Leave();
    ASSERT_TRUE(host.WaitFor("exit"));
    host.Logout();
    host.UnInit();
    StopServers();
    const int threadsBefore = vyntest::ThreadCount();
    for (bool serverCloses : {false, true}) {
        SCOPED_TRACE(serverCloses ? "the server and the media processor" : "the media processor alone");
        StartServers("4.30.0.0");
        UserLog users;
        XV_SDK::SdkNotify::Instance()->SetUserEventHandler(&users);
        std::shared_ptr<void> unregister(nullptr,
                                         [](void*) { XV_SDK::SdkNotify::Instance()->SetUserEventHandler(nullptr); });
        IMultiAVMPTestControl* media = GetMultiAVMPTestControl();
        ASSERT_NE(media, nullptr);
        ASSERT_TRUE(host.LoginWithCode(kRoomId, u"room-secret", u"bob"));
        ASSERT_EQ(host.WaitForResult("room"), "room 0");
        ASSERT_TRUE(host.WaitFor("started"));
        ASSERT_TRUE(servers->Push("meeting", kPeerAnnounced));
        ASSERT_TRUE(users.WaitFor("enter " + std::to_string(kPeer)));
        std::shared_ptr<MeetingRoomImpl> room = MeetingInsideFrame::Instance()->GetRoomImpl();
        ASSERT_NE(room, nullptr);
        WBASE_NOTIFY processor = MediaProcessorNotify();
        ASSERT_EQ(processor.mode, WBASE_NOTIFY_MODE_CALLBACK);
        users.Take();
        SdkLines();

        if (serverCloses) {
            ASSERT_TRUE(servers->Push("meeting", R"([{"close": true}])"));
        }
        media->LoseSession();
        const int32_t posted = WBaseNotifyCall(&processor, 2, 0, 0);
        // Alone, the report is the only news of the loss: it must reach the component.
        if (!serverCloses) {
            EXPECT_EQ(posted, 1);
        }
        ASSERT_TRUE(host.WaitFor("closed"));
        EXPECT_TRUE(host.WaitFor("reconnected"));
        EXPECT_EQ(host.WaitForResult("room", 1), "room 0");
        EXPECT_TRUE(servers->Wait("meeting", "recv", 2, 6517));
        ASSERT_TRUE(vyntest::WaitUntil([&] { return !room->ReconnectRunning(); }));
        const std::vector<std::string> events = host.Events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "closed"), 1);
        EXPECT_EQ(std::count(events.begin(), events.end(), "reconnected"), 1);
        EXPECT_EQ(std::count(events.begin(), events.end(), "started"), 1);
        EXPECT_EQ(servers->Count("meeting", "recv", 6501), 2);
        std::vector<std::string> left = users.Take();
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [](const std::string& event) { return event.compare(0, 6, "leave ") != 0; }),
                   left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"leave " + std::to_string(kPeer), "leave 100"}));
        const std::vector<std::string> lines = SdkLines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) {
                                    return line.find("LoginImpl::ReconnectMeeting, Start Reconnect.") != std::string::npos;
                                }),
                  1);
        if (!serverCloses) {
            EXPECT_TRUE(Has(lines, "MeetingRoomImpl::OnMultiAVMPSessionClosed."));
        }
        EXPECT_FALSE(room->IsReconnecting());

        host.Leave();
        EXPECT_TRUE(host.WaitFor("exit"));
        EXPECT_EQ(MeetingInsideFrame::Instance()->GetRoomImpl(), nullptr);
        EXPECT_FALSE(room->ReconnectRunning());
        room.reset();
        host.Logout();
        host.UnInit();
        StopServers();
        EXPECT_TRUE(vyntest::WaitUntil([&] { return vyntest::ThreadCount() == threadsBefore; }))
            << vyntest::ThreadCount() << " threads, " << threadsBefore << " before";
    }
}

// Run at the room's test point as its logout begins.
std::function<void()> g_atRoomLogout;

void RunAtRoomLogout(const char* point)
{
    if (g_atRoomLogout && std::string(point) == "MeetingRoom::LogoutMeeting") g_atRoomLogout();
}

// The media processor reports a lost session while the host leaves the meeting (as the room
// logs out, the last moment the media session still reports): the room hears of it and starts
// nothing.
TEST_F(FrontHostE2E, ALossWhileLeavingStartsNothing)
{
    StartServers("4.30.0.0");
    ASSERT_TRUE(host.LoginWithCode(kRoomId, u"room-secret", u"bob"));
    ASSERT_EQ(host.WaitForResult("room"), "room 0");
    ASSERT_TRUE(host.WaitFor("started"));
    MeetingInsideDataContainer* inside = MeetingInsideFrame::Instance()->GetObjects().dataContainer.get();
    ASSERT_NE(inside, nullptr);
    WBASE_NOTIFY processor = MediaProcessorNotify();
    ASSERT_EQ(processor.mode, WBASE_NOTIFY_MODE_CALLBACK);
    SdkLines();
    int heard = 0;
    g_atRoomLogout = [&] {
        // Still listening, and leaving: the report must reach the room now.
        if (!inside->IsExiting() || inside->IsSessionClosed()) return;
        if (WBaseNotifyCall(&processor, 2, 0, 0) != 1) return;
        if (vyntest::WaitUntil([&] { return inside->IsSessionClosed(); })) ++heard;
    };
    commonutil::SetTestPointHandler(&RunAtRoomLogout);
    std::shared_ptr<void> unhook(nullptr, [](void*) {
        commonutil::SetTestPointHandler(nullptr);
        g_atRoomLogout = nullptr;
    });
    host.Leave();
    commonutil::SetTestPointHandler(nullptr);
    g_atRoomLogout = nullptr;
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(host.WaitFor("exit"));
    const std::vector<std::string> lines = SdkLines();
    EXPECT_TRUE(Has(lines, "MeetingRoomImpl::OnMultiAVMPSessionClosed."));
    EXPECT_FALSE(Has(lines, "Start Reconnect"));
    const std::vector<std::string> events = host.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "closed"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "reconnected"), 0);
    EXPECT_EQ(servers->Count("meeting", "recv", 6501), 1);
    EXPECT_EQ(MeetingInsideFrame::Instance()->GetRoomImpl(), nullptr);
    host.Logout();
    StopServers();
}

// The facades inside a started room: the summary, the users with a second member the meeting
// server announces, chat both ways, a permission of a known and an unknown user; then
// exitMeeting sends 6505 and raises onExitRoom, closeMeeting sends 6507 first.
TEST_F(FrontHostE2E, FacadesInsideAMeeting)
{
    XV_SDK::ISdkManager* sdk = getSdkManager();
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "closeMeeting" : "exitMeeting");
        StartServers("4.30.0.0");
        UserLog peers;
        sdk->getUserManager()->setEventHandler(static_cast<XV_SDK::IUserEventHandler*>(&peers));
        sdk->getChatManager()->setEventHandler(static_cast<XV_SDK::IChatEventHandler*>(&peers));
        // The handlers go before the log, on every way out of the round.
        std::shared_ptr<void> unregister(nullptr, [sdk](void*) {
            sdk->getUserManager()->setEventHandler(nullptr);
            sdk->getChatManager()->setEventHandler(nullptr);
        });
        ASSERT_TRUE(host.LoginWithCode(kRoomId, u"room-secret", u"bob"));
        ASSERT_EQ(host.WaitForResult("room"), "room 0");
        ASSERT_TRUE(host.WaitFor("started"));
        ASSERT_TRUE(servers->Wait("meeting", "recv", 1, 6517));

        XV_SDK::IUserManager* users = sdk->getUserManager();
        const int self = users->getMyUserId();
        EXPECT_NE(self, 0);
        {
            XV_SDK::MeetingInfo info = sdk->getMeetingManager()->getMeetingInfo();
            EXPECT_EQ(std::u16string(info.name.c_str()), u"Demo room");
            EXPECT_NE(info.roomId, 0);
        }
        ASSERT_TRUE(servers->Push("meeting", kPeerAnnounced));
        ASSERT_TRUE(peers.WaitFor("enter 555"));
        XV_SDK::SdkArray<XV_SDK::UserInfo> list = users->getUserList();
        std::vector<int> ids;
        for (int i = 0; i < list.count; ++i) ids.push_back(list.data[i].userId);
        XvSdkFree(list.data);
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        EXPECT_NE(std::find(ids.begin(), ids.end(), kPeer), ids.end());
        const XV_SDK::UserInfo* peer = users->getUserInfo(kPeer);
        ASSERT_NE(peer, nullptr);
        EXPECT_EQ(std::u16string(peer->name), u"peer");
        EXPECT_EQ(users->getUserInfo(4242), nullptr);
        EXPECT_GE(users->getUserCount(), 2);
        EXPECT_TRUE(sdk->getPermissionManager()->checkPermission(14, kPeer));
        EXPECT_FALSE(sdk->getPermissionManager()->checkPermission(14, 4242));

        // Chat out: the meeting server delivers it (to nobody real) and records it.
        EXPECT_EQ(sdk->getChatManager()->sendChatMessage(0, u"hello room"), 0);
        EXPECT_TRUE(servers->Wait("meeting", "recv", 1, 6512));
        // Chat in, from the announced member.
        ASSERT_TRUE(servers->Push(
            "meeting", R"([{"send": {"xml": "<cmd id=\"6612\"><SrcUserID val=\"555\" /><DstUserID val=\"0\" /><Text val=\"hi bob\" /></cmd>"}}])"));
        EXPECT_TRUE(peers.WaitFor("chat 555 0 hi bob"));

        if (close)
            sdk->getMeetingManager()->closeMeeting();
        else
            sdk->getMeetingManager()->exitMeeting();
        EXPECT_TRUE(host.WaitFor("exit"));
        EXPECT_TRUE(servers->Wait("meeting", "recv", 1, 6505));
        std::vector<int> sent = servers->ReceivedIds("meeting");
        sent.erase(std::remove_if(sent.begin(), sent.end(), [](int id) { return id != 6505 && id != 6507; }),
                   sent.end());
        EXPECT_EQ(sent, close ? (std::vector<int>{6507, 6505}) : (std::vector<int>{6505}));
        // Outside the meeting again.
        EXPECT_EQ(users->getMyUserId(), 0);
        EXPECT_EQ(users->getUserInfo(0), nullptr);
        host.Logout();
        StopServers();
    }
}

// A room with translation: the user's language (6540, the text of the local user's entry in the
// translation information the server sent during the login) goes to the meeting server before the
// start, and the start (6517) only once the file-server and media logins are in, once. Without an
// entry for the local user, or with the room's multi-language switch off, 6517 goes alone.
TEST_F(FrontHostE2E, TheTranslationTextGoesFirstAndTheStartWaitsForTheLogins)
{
    struct Row {
        const char* name;
        const char* info;       // the room's extra RoomInfo keys
        const char* translate;  // the translation entries sent after the room login
        std::vector<int> sent;  // 6540 and 6517 as the meeting server received them
    };
    const char* kBoth =
        R"([{"UserID": 7, "SrcCode": "en", "SrcDesc": "English", "DstCode": "zh-CN", "DstDesc": "Chinese"},)"
        R"( {"UserID": 100, "SrcCode": "zh-CN", "SrcDesc": "Chinese", "DstCode": "en", "DstDesc": "English"}])";
    const Row rows[] = {
        {"an entry for the local user", R"({"EnableMultiLanguage": 1})", kBoth, {6540, 6517}},
        {"entries for others only", R"({"EnableMultiLanguage": 1})",
         R"([{"UserID": 7, "SrcCode": "en", "SrcDesc": "English", "DstCode": "zh-CN", "DstDesc": "Chinese"}])", {6517}},
        {"multi-language off", "{}", kBoth, {6517}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartServers("4.30.0.0", "{}",
                     std::string(R"({"room": {"info": )") + row.info + R"(, "translate": )" + row.translate + "}}");
        IFileManagerTestControl* files = GetFileManagerTestControl();
        ASSERT_NE(files, nullptr);
        files->HoldLoginResults(true);
        // Whatever ends the round, the file manager answers again.
        std::shared_ptr<void> release(nullptr, [files](void*) { files->Reset(); });
        ASSERT_TRUE(host.LoginWithCode(kRoomId, u"room-secret", u"bob"));
        ASSERT_EQ(host.WaitForResult("room"), "room 0");
        MeetingInsideDataContainer* inside = MeetingInsideFrame::Instance()->GetObjects().dataContainer.get();
        ASSERT_NE(inside, nullptr);
        std::shared_ptr<MeetingRoomImpl> room = MeetingInsideFrame::Instance()->GetRoomImpl();
        ASSERT_NE(room, nullptr);
        // The translation information and the media login are in; the file server's answer waits.
        ASSERT_TRUE(vyntest::WaitUntil([&] {
            meetingcore::TranslateEngine* engine = inside->GetTranslateEngine();
            return engine && engine->IsTranslateInfoComplete();
        }));
        ASSERT_TRUE(vyntest::WaitUntil([&] {
            return room->GetMediaFactor() > 0 && inside->IsStartFactorReported(room->GetMediaFactor());
        }));
        EXPECT_EQ(inside->GetStartFactorCount(), 2);
        EXPECT_EQ(servers->Count("meeting", "recv", 6517), 0);
        EXPECT_EQ(servers->Count("meeting", "recv", 6540), 0);
        files->HoldLoginResults(false);
        ASSERT_TRUE(host.WaitFor("started"));
        ASSERT_TRUE(servers->Wait("meeting", "recv", 1, 6517));
        // The start's own requests follow its 6517 on the same session: once they are in, nothing
        // of the start is still on its way.
        ASSERT_TRUE(servers->Wait("meeting", "recv", 1, 6534));
        std::vector<int> sent = servers->ReceivedIds("meeting");
        sent.erase(std::remove_if(sent.begin(), sent.end(), [](int id) { return id != 6540 && id != 6517; }),
                   sent.end());
        EXPECT_EQ(sent, row.sent);
        if (row.sent.size() == 2) {
            const std::vector<std::string> language = servers->ReceivedXml("meeting", 6540, 1);
            ASSERT_EQ(language.size(), 1u);
            EXPECT_NE(language[0].find("<UserID val=\"100\" />"), std::string::npos) << language[0];
            EXPECT_NE(language[0].find("<Language val=\"zh-CN\" />"), std::string::npos) << language[0];
        }
        room.reset();
        host.Leave();
        EXPECT_TRUE(host.WaitFor("exit"));
        host.Logout();
        StopServers();
    }
}

} // namespace

// With the PaaS login on, a room-code user (no token) asks the open PaaS endpoint with its user
// id, and its login goes through the PaaS steps into the room.
TEST_F(FrontHostE2E, RoomCodeLoginAsksTheOpenPaasEndpoint)
{
    StartServers("4.30.0.0", R"({"/netfeatures": {"status": 200, "body": {"features": )"
                             R"("[{\"code\": \"xvp.login.enable\", \"value\": 1}, {\"code\": \"xvp.ss2.enable\", \"value\": 1}]"}}})");
    ASSERT_TRUE(host.LoginWithCode(kRoomId, u"room-secret", u"bob"));
    EXPECT_EQ(host.WaitForResult("room"), "room 0");
    EXPECT_TRUE(host.WaitFor("started"));
    // The PaaS login failed with 22 when the request went to the secured endpoint.
    for (const std::string& event : host.Events())
        EXPECT_TRUE(event.rfind("paas ", 0) != 0 || event == "paas 0") << event;
    rapidjson::Document record;
    record.Parse(vyntest::ReadHttpsRecord(web.Port(), certs->Path("ca.pem")).c_str());
    ASSERT_TRUE(record.IsArray());
    int open = 0, secured = 0;
    for (const auto& request : record.GetArray()) {
        const std::string path = request["path"].GetString();
        if (path == "/open/paasAuthInfo") {
            ++open;
            EXPECT_EQ(std::string(request["query"].GetString()).rfind("userId=", 0), 0u);
            EXPECT_FALSE(request["headers"].HasMember("authorization"));
        }
        if (path == "/security/paasAuthInfo") ++secured;
    }
    EXPECT_EQ(open, 1);
    EXPECT_EQ(secured, 0);
    host.Leave();
    EXPECT_TRUE(host.WaitFor("exit"));
    host.Logout();
    StopServers();
}

// Plain http never carries the client secret or the password, nor the address document that
// decides where they go: a configuration centre of the entrance that speaks plain http is not
// asked at all, and an https document that names a plain http service gets no grant sent there.
// Either way the login fails with 24 and the plain server receives nothing.
TEST_F(FrontHostE2E, CredentialsAndTheAddressDocumentAreNeverFetchedOverPlainHttp)
{
    webtest::PyServer plain;
    ASSERT_TRUE(plain.Start("meetingserver.py", {"--client-id", kClientId, "--client-secret", kClientSecret}));
    const std::string home = "http://127.0.0.1:" + std::to_string(plain.Port());
    struct Row {
        const char* name;
        std::string webScript;
        std::string configCenter;
        std::string refused;  // as the meeting manager's log names it
    } rows[] = {
        {"plain configuration centre", "{}", home + "/serveraddress",
         "document is refused over plain http: " + home + "/serveraddress"},
        {"https document naming a plain service",
         R"({"/serveraddress": {"entries": {"INTERFACE_HOMEPAGE": ")" + home + R"("}}})", "",
         "credentials is refused over plain http: " + home + "/oauth2/token"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartServers("4.30.0.0", row.webScript, kMeetingScript, row.configCenter);
        control->TakeCapturedLines();
        ASSERT_TRUE(host.LoginWithAccount(u"alice", u"secret-1"));
        EXPECT_EQ(host.WaitForResult("account"), "account " + std::to_string(XV_SDK::ERR_LOGIN_VERIFY_FAILED));

        // What the plain server received, read over plain http from its record: nothing.
        const std::string command = std::string(VYN_PYTHON3) +
                                    " -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen("
                                    "sys.argv[1], timeout=10).read().decode())' '" + home + "/_control/requests'";
        std::string text;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n = 0;
            while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
            pclose(pipe);
        }
        rapidjson::Document record;
        record.Parse(text.c_str());
        ASSERT_TRUE(record.IsArray()) << text;
        EXPECT_EQ(record.Size(), 0u) << text;
        host.Logout();
        std::vector<std::string> lines;
        for (const KorvaneLogLine& line : control->TakeCapturedLines()) lines.push_back(line.text);
        EXPECT_TRUE(Has(lines, row.refused));
        StopServers();
    }
}

// The join step's tunnel for an account's room with the PaaS login on: type 2 (the meeting's
// own), or type 1 (the PaaS connection's) when the net features turn it on and the room offers
// it; either way the joined presence carries bit 1.
TEST_F(FrontHostE2E, JoinTypesSetThePresenceBit)
{
    struct Row {
        const char* name;
        std::string webScript;
        int tunnel;
    };
    // The net features that turn the PaaS login on, and with it the PaaS tunnel or not.
    auto features = [](bool tunnel) {
        return std::string(R"({"/netfeatures": {"status": 200, "body": {"features": )") +
               R"("[{\"code\": \"xvp.login.enable\", \"value\": 1}, {\"code\": \"xvp.ss2.enable\", \"value\": )" +
               (tunnel ? "1" : "0") + R"(}]"}}})";
    };
    const Row rows[] = {
        {"meeting tunnel", features(false), 2},
        {"PaaS tunnel", features(true), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartServers("4.30.0.0", row.webScript);
        SdkLines();
        ASSERT_TRUE(host.LoginWithAccount(u"alice", u"secret-1"));
        ASSERT_EQ(host.WaitForResult("account"), "account 0");
        ASSERT_TRUE(host.EnterRoom(kRoomId, u"room-secret"));
        ASSERT_EQ(host.WaitForResult("enter"), "enter 0");
        EXPECT_TRUE(host.WaitFor("started"));
        IOnlineManagerTestControl* online = GetOnlineManagerTestControl();
        ASSERT_NE(online, nullptr);
        EXPECT_TRUE(vyntest::WaitUntil([&] {
            unsigned value = 0;
            for (char16_t c : online->PublishedStateText()) {
                if (c < u'0' || c > u'9') break;
                value = value * 10 + static_cast<unsigned>(c - u'0');
            }
            return (value & 1u) != 0;
        }));
        const std::vector<std::string> lines = SdkLines();
        EXPECT_TRUE(Has(lines, "JoinMeeting, AVMP Tunnel is " + std::to_string(row.tunnel)));
        host.Leave();
        host.Logout();
        StopServers();
    }
}
