// A meeting through getSdkManager in a host linked to libVynSdk.so, against the local entrance,
// front and meeting servers and the HTTPS web server (a CA made for the run), with the stand-ins
// of the output folder. The other participant is a second process: the command-line host.
#include "CallLog.h"
#include "ClosedPort.h"
#include "FrameworkTestEnv.h"
#include "FileManagerTestControl.h"
#include "HostProcess.h"
#include "KorvaneTestControl.h"
#include "RecorderTestControl.h"
#include "ScreenRecorder.h"
#include "SdkInterface.h"
#include "SdkTestHandlers.h"
#include "TestServers.h"
#include "TestSupport.h"
#include "TestWait.h"

#include "MeetingInside/MeetingInsideFrame.h"
#include "MeetingInside/MeetingInsideMVP.h"
#include "MeetingInside/MeetingManagerImpl.h"
#include "MeetingInside/ScreenRecordManager.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace XV_SDK;

namespace {

constexpr int kRoomId = 1001;
constexpr const char* kClientId = "host-client";
constexpr const char* kClientSecret = "host-client-secret";

// Accounts of the front family; each user name gets its own room user id.
const std::string kFrontFamily =
    R"("family": {"accounts": {"alice": "secret-1", "bob": "", "carol": ""}, "rooms": [{"RoomID": 1001, "Name": "Demo room"}], "RoomUserIDStart": 100})";
const std::string kFront = "{" + kFrontFamily + "}";
const std::string kRoom = R"({"room": {}})";

// A front server that answers the room allocation with `result`.
std::string AllocationRefused(int result)
{
    return "{" + kFrontFamily + R"(, "rules": [{"on": 30004, "actions": [{"send": {"id": 30005, "fields": [["Result", )" +
           std::to_string(result) + R"(], ["RoomID", 1001]]}}]}]})";
}

std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

// Every event the tests look at, as "room 0", "enter 27", "started", "user enter 101",
// "chat 101 0 text", ... in the order they came.
class EventLog : public sdktest::SdkManagerHandler,
                 public sdktest::LoginHandler,
                 public sdktest::UserHandler,
                 public sdktest::ChatHandler,
                 public sdktest::MeetingHandler {
public:
    void onReconnectStart() override { Add("reconnect start"); }
    void onReconnectSuccess() override { Add("reconnect success"); }
    void onLoginAccount(int result) override { Add("account " + std::to_string(result)); }
    void onLoginRoom(int result) override { Add("room " + std::to_string(result)); }
    void onEnterRoom(int result) override { Add("enter " + std::to_string(result)); }
    void onInitCompleted() override { Add("started"); }
    void onExitRoom() override { Add("exit"); }
    void onUserEnter(int id) override { Add("user enter " + std::to_string(id)); }
    void onUserLeave(int id) override { Add("user leave " + std::to_string(id)); }
    void onMeetingClosed() override { Add("closed"); }
    void onChatMessage(const ChatMessage* message) override
    {
        if (message)
            Add("chat " + std::to_string(message->srcUserId) + " " + std::to_string(message->dstUserId) + " " +
                Narrow(message->text.c_str()));
    }

    bool WaitFor(const std::string& event, int count = 1)
    {
        return vyntest::WaitUntil([&] { return Count(event) >= count; });
    }
    // The first event that starts with `kind` + " ", once one came; "" when none did.
    std::string WaitForResult(const std::string& kind)
    {
        std::string found;
        vyntest::WaitUntil([&] {
            for (const std::string& event : m_log.Calls())
                if (event.compare(0, kind.size() + 1, kind + " ") == 0) {
                    found = event;
                    return true;
                }
            return false;
        });
        return found;
    }
    int Count(const std::string& event)
    {
        const std::vector<std::string> events = m_log.Calls();
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }
    void Clear() { m_log.Take(); }

private:
    void Add(const std::string& event) { m_log.Add(event); }

    vyntest::CallLog m_log;
};

class SdkMeetingE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        certs = new webtest::TestCerts();
        setenv("VYN_WEBREQUEST_CA_BUNDLE", certs->Path("ca.pem").c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        unsetenv("VYN_WEBREQUEST_CA_BUNDLE");
        delete certs;
        certs = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(certs->Ok()); }
    void TearDown() override
    {
        Release();
        StopServers();
        // A failed test keeps its work folders: the SDK's logs are in them.
        if (!HasFailure())
            for (const std::string& folder : works) std::filesystem::remove_all(folder);
    }

    // `front` is the front port the address document names (0: the one of this run).
    void StartServers(const std::string& front = kFront, const std::string& meeting = kRoom, uint16_t frontPort = 0)
    {
        servers = std::make_unique<vyntest::TestServers>(R"({"front": )" + front + R"(, "meeting": )" + meeting + "}");
        ASSERT_TRUE(servers->Started());
        ASSERT_TRUE(web.Start("meetingserver.py",
                              {"--cert", certs->Path("server.pem"), "--key", certs->Path("server.key"), "--client-id",
                               kClientId, "--client-secret", kClientSecret, "--front",
                               "127.0.0.1:" + std::to_string(frontPort ? frontPort : servers->Port("front"))}));
        ASSERT_TRUE(servers->SetScript(
            "entrance", R"({"family": {"PlatformType": "private", "Version": "4.30.0.0", "ConfigCenterAddr": "https://127.0.0.1:)" +
                            std::to_string(web.Port()) + R"(/serveraddress"}})"));
    }
    void StopServers()
    {
        web.Stop();
        servers.reset();
    }

    std::string Work(const std::string& name)
    {
        static int made = 0;
        const std::string folder =
            sdktest::BinDir() + "/sdk_meeting_" + name + "_" + std::to_string(getpid()) + "_" + std::to_string(++made);
        std::filesystem::remove_all(folder);
        works.push_back(folder);
        return folder;
    }

    // initSdk in a work folder of its own, the handlers, the client and the entrance.
    void Init(const std::string& name)
    {
        threadsBefore = vyntest::ThreadCount();
        sdk = getSdkManager();
        sdk->setEventHandler(static_cast<ISdkManagerEventHandler*>(&events));
        sdk->getLoginManager()->setEventHandler(static_cast<ILoginEventHandler*>(&events));
        sdk->getUserManager()->setEventHandler(static_cast<IUserEventHandler*>(&events));
        sdk->getChatManager()->setEventHandler(static_cast<IChatEventHandler*>(&events));
        sdk->getMeetingManager()->setEventHandler(static_cast<IMeetingEventHandler*>(&events));
        const std::string work = Work(name);
        const std::u16string wide(work.begin(), work.end());
        SdkInitParam param{};
        param.workDir.assign(wide.c_str());
        param.autoOpenRemoteAudio = true;
        ASSERT_EQ(sdk->initSdk(&param), ERR_SUCCESS);
        initialised = true;
        const std::string id = kClientId, secret = kClientSecret;
        ASSERT_EQ(sdk->getLoginManager()->setClientInfo(std::u16string(id.begin(), id.end()).c_str(),
                                                        std::u16string(secret.begin(), secret.end()).c_str()),
                  ERR_SUCCESS);
        ASSERT_EQ(sdk->getLoginManager()->setServerAddr(u"127.0.0.1", servers->Port("entrance")), ERR_SUCCESS);
    }

    // A room-code login as "bob" that reaches the started room.
    void EnterRoom()
    {
        ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        ASSERT_EQ(events.WaitForResult("room"), "room 0");
        ASSERT_TRUE(events.WaitFor("started"));
    }

    // Logout and releaseSdk; the handlers go after, and no thread of the SDK is left.
    void Release()
    {
        if (!initialised) return;
        initialised = false;
        sdk->getLoginManager()->logout();
        sdk->releaseSdk();
        sdk->setEventHandler(nullptr);
        sdk->getLoginManager()->setEventHandler(nullptr);
        sdk->getUserManager()->setEventHandler(nullptr);
        sdk->getChatManager()->setEventHandler(nullptr);
        sdk->getMeetingManager()->setEventHandler(nullptr);
        EXPECT_EQ(vyntest::ThreadCount(), threadsBefore);
    }

    // A command-line host as the other participant; it stays until asked to leave.
    std::unique_ptr<sdktest::HostProcess> StartPeer(const std::string& name, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"--server",    "127.0.0.1:" + std::to_string(servers->Port("entrance")),
                                      "--room",      std::to_string(kRoomId),
                                      "--name",      name,
                                      "--client-id", kClientId,
                                      "--work",      Work("peer_" + name),
                                      "--stay-ms",   std::to_string(vyntest::kWaitSeconds * 4 * 1000)};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<sdktest::HostProcess>(
            args, std::map<std::string, std::string>{{"VYN_WEBREQUEST_CA_BUNDLE", certs->Path("ca.pem")},
                                                     {"VYN_CLIENT_SECRET", kClientSecret}});
    }

    static webtest::TestCerts* certs;
    std::unique_ptr<vyntest::TestServers> servers;
    webtest::PyServer web;
    std::vector<std::string> works;
    EventLog events;
    ISdkManager* sdk = nullptr;
    bool initialised = false;
    int threadsBefore = 0;
};

webtest::TestCerts* SdkMeetingE2E::certs = nullptr;

// Server answers and stand-in failures, each heard by the host as its code.
TEST_F(SdkMeetingE2E, FailuresReachTheHostAsCodes)
{
    enum Failure { kNone, kRefusedFront, kFileServer };
    struct Row {
        const char* name;
        std::string front;
        std::string meeting;
        Failure failure;
        std::string expected; // the event that carries the code
    };
    const Row rows[] = {
        {"30005 with 8457: the room password", AllocationRefused(8457), kRoom, kNone, "room 6"},
        {"30005 with 8450: no such room", AllocationRefused(8450), kRoom, kNone, "room 28"},
        {"6601 with 8451: the room is full", kFront, R"({"room": {"result": 8451}})", kNone, "room 30"},
        {"a refused front port", kFront, kRoom, kRefusedFront, "room 41"},
        {"three failed file-server logins", kFront, kRoom, kFileServer, "enter 27"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vyntest::ClosedPort closed;
        StartServers(row.front, row.meeting, row.failure == kRefusedFront ? closed.Port() : 0);
        events.Clear();
        Init("failures");
        IFileManagerTestControl* files = GetFileManagerTestControl();
        ASSERT_NE(files, nullptr);
        files->Fail(IFileManagerTestControl::kRefuseLogin, row.failure == kFileServer);
        ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        const std::string kind = row.expected.substr(0, row.expected.find(' '));
        EXPECT_EQ(events.WaitForResult(kind), row.expected);
        if (row.failure == kFileServer) {
            // The room was reached; the start it waited for never went out.
            EXPECT_EQ(events.Count("room 0"), 1);
            EXPECT_EQ(events.Count("started"), 0);
            EXPECT_EQ(servers->Count("meeting", "recv", 6517), 0);
            files->Fail(IFileManagerTestControl::kRefuseLogin, false);
            sdk->getMeetingManager()->exitMeeting();
        }
        Release();
        StopServers();
    }
}

// startLocalRecord in a started room: the disk check, the recorder's creation and its start.
TEST_F(SdkMeetingE2E, LocalRecordStatuses)
{
    StartServers();
    Init("record");
    EnterRoom();
    std::shared_ptr<MeetingManagerImpl> manager = MeetingInsideFrame::Instance()->GetObjects().mvp->GetManager();
    ASSERT_NE(manager, nullptr);
    IKorvaneTestControl* korvane = GetKorvaneTestControl();
    IScreenRecorderTestControl* recorders = GetScreenRecorderTestControl();
    ASSERT_NE(korvane, nullptr);
    ASSERT_NE(recorders, nullptr);
    const std::string folder = Work("records");
    const std::u16string wideFolder(folder.begin(), folder.end());

    // Free space as statvfs reports it.
    auto freeSpace = [&](uint64_t bytes) {
        ScreenRecordSystem system = ScreenRecordSystem::Default();
        system.statFs = [bytes](const char*, struct statvfs* out) {
            *out = {};
            out->f_frsize = 4096;
            out->f_bsize = 4096;
            out->f_bavail = bytes / 4096;
            return 0;
        };
        manager->GetScreenRecorder().SetSystem(system);
    };
    struct Row {
        const char* name;
        uint64_t free;
        bool noRecorder;
        bool refuseStart;
        int result;
    };
    // The recorder, once made, is kept: the row without one comes first.
    const Row rows[] = {
        {"no recorder", 1ull << 40, true, false, ERR_RECORD_COMPONENT_ERROR},
        {"500 MiB free", 500ull << 20, false, false, ERR_RECORD_PATHERROR},
        {"the recorder refuses the start", 1ull << 40, false, true, ERR_RECORD_START_ERROR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        freeSpace(row.free);
        if (row.noRecorder) korvane->FailCreation(CLSID_ScreenRecorder, E_FAIL, -1);
        recorders->FailStart(row.refuseStart);
        EXPECT_EQ(sdk->getMeetingManager()->startLocalRecord(wideFolder.c_str(), u"meeting"), row.result);
        korvane->ClearFailures();
        recorders->FailStart(false);
        EXPECT_EQ(recorders->LiveScreenRecorders() > 0, !row.noRecorder && row.free > (500ull << 20));
    }
    manager.reset();
    sdk->getMeetingManager()->exitMeeting();
    EXPECT_TRUE(events.WaitFor("exit"));
}

// The meeting server closes the session: the SDK logs in again and reports the reconnection,
// without a second onInitCompleted.
TEST_F(SdkMeetingE2E, ReconnectsWhenTheMeetingServerClosesTheSession)
{
    StartServers();
    Init("reconnect");
    EnterRoom();
    ASSERT_TRUE(servers->Push("meeting", R"([{"close": true}])"));
    EXPECT_TRUE(events.WaitFor("reconnect start"));
    EXPECT_TRUE(events.WaitFor("reconnect success"));
    EXPECT_TRUE(servers->Wait("meeting", "recv", 2, 6517));
    EXPECT_EQ(servers->Count("meeting", "recv", 6501), 2);
    EXPECT_EQ(events.Count("reconnect start"), 1);
    EXPECT_EQ(events.Count("started"), 1);
    sdk->getMeetingManager()->exitMeeting();
    EXPECT_TRUE(events.WaitFor("exit"));
    EXPECT_TRUE(servers->Wait("meeting", "recv", 1, 6505));
}

// An account, then the room: both results, the start, and the servers' record in the login's order.
TEST_F(SdkMeetingE2E, AccountThenRoom)
{
    StartServers();
    Init("account");
    ASSERT_EQ(sdk->getLoginManager()->loginAccount(u"alice", u"secret-1", false), ERR_SUCCESS);
    ASSERT_EQ(events.WaitForResult("account"), "account 0");
    ASSERT_EQ(sdk->getLoginManager()->enterRoom(false, kRoomId, u""), ERR_SUCCESS);
    EXPECT_EQ(events.WaitForResult("enter"), "enter 0");
    EXPECT_TRUE(events.WaitFor("started"));
    ASSERT_TRUE(servers->Wait("meeting", "recv", 1, 6517));
    std::vector<std::string> order =
        vyntest::FoldHttps(servers->ArrivalOrder(vyntest::ReadHttpsRecord(web.Port(), certs->Path("ca.pem"))));
    const std::set<std::string> steps{"entrance 1000", "https", "front 30000", "front 30004", "meeting 6501",
                                      "meeting 6517"};
    order.erase(std::remove_if(order.begin(), order.end(), [&](const std::string& step) { return !steps.count(step); }),
                order.end());
    EXPECT_EQ(order, (std::vector<std::string>{"entrance 1000", "https", "front 30000", "front 30004", "meeting 6501",
                                               "meeting 6517"}));
    sdk->getMeetingManager()->exitMeeting();
    EXPECT_TRUE(events.WaitFor("exit"));
}

// The other participant is a command-line host process: it enters, the users are seen from both
// sides, chat goes both ways, and it leaves.
TEST_F(SdkMeetingE2E, AnotherParticipantAsAProcess)
{
    // Room user ids in login order: bob 100, carol 101.
    StartServers(kFront, R"({"room": {"users": {"101": {"DataState": 2, "ManagerState": 2}}}})");
    Init("peer");
    EnterRoom();
    IUserManager* users = sdk->getUserManager();
    const int me = users->getMyUserId();
    ASSERT_GT(me, 0);
    std::unique_ptr<sdktest::HostProcess> peer = StartPeer("carol", {"--chat", "hello from carol"});
    ASSERT_TRUE(peer->WaitForLine("call sendChatMessage 0")) << peer->Text();
    const int other = peer->NumberAfter("me");
    ASSERT_GT(other, 0) << peer->Text();
    EXPECT_NE(other, me);
    EXPECT_TRUE(events.WaitFor("user enter " + std::to_string(other)));
    EXPECT_TRUE(events.WaitFor("chat " + std::to_string(other) + " 0 hello from carol"));

    EXPECT_EQ(users->getUserCount(), 2);
    SdkArray<UserInfo> list = users->getUserList();
    std::vector<int> ids;
    for (int32_t i = 0; i < list.count && list.data; ++i) ids.push_back(list.data[i].userId);
    list.release();
    // The room's users; the local user is counted, not listed.
    EXPECT_EQ(ids, std::vector<int>{other});
    const UserInfo* info = users->getUserInfo(other);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->userId, other);
    EXPECT_EQ(Narrow(info->name), "carol");
    // The meeting server makes the newcomer host and manager.
    EXPECT_TRUE(users->isHost(other));
    EXPECT_TRUE(users->isManager(other));
    EXPECT_FALSE(users->isHost(me));

    EXPECT_EQ(sdk->getChatManager()->sendChatMessage(0, u"hello from bob"), ERR_SUCCESS);
    EXPECT_TRUE(peer->WaitForLine("event onChatMessage " + std::to_string(me) + " 0 hello from bob")) << peer->Text();

    ASSERT_TRUE(peer->Leave()) << peer->Text();
    EXPECT_EQ(peer->Status(), 0) << peer->Text();
    EXPECT_TRUE(events.WaitFor("user leave " + std::to_string(other)));
    EXPECT_EQ(users->getUserCount(), 1);
    sdk->getMeetingManager()->exitMeeting();
    EXPECT_TRUE(events.WaitFor("exit"));
}

} // namespace
