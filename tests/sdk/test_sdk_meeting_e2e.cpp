// A meeting through getSdkManager in a host linked to libVynSdk.so, against the local entrance,
// front and meeting servers and the HTTPS web server (a CA made for the run), with the stand-ins
// of the output folder. The other participant is a second process: the command-line host.
#include "ClosedPort.h"
#include "FrameworkTestEnv.h"
#include "FileManagerTestControl.h"
#include "KorvaneTestControl.h"
#include "OnlineManagerTestControl.h"
#include "RecorderTestControl.h"
#include "ScreenRecorder.h"
#include "SdkMeetingFixture.h"
#include "WorkLog.h"

#include "MeetingInside/MeetingInsideFrame.h"
#include "MeetingInside/MeetingInsideMVP.h"
#include "MeetingInside/MeetingManagerImpl.h"
#include "MeetingInside/ScreenRecordManager.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace XV_SDK;
using namespace sdktest;

namespace {

// A front server that answers the room allocation with `result`.
std::string AllocationRefused(int result)
{
    return "{" + kFrontFamily + R"(, "rules": [{"on": 30004, "actions": [{"send": {"id": 30005, "fields": [["Result", )" +
           std::to_string(result) + R"(], ["RoomID", 1001]]}}]}]})";
}

using SdkMeetingE2E = sdktest::SdkMeetingFixture;

// The net features that turn the PaaS (XVP) login on.
const std::string kXvpOn = R"("/netfeatures": {"status": 200, "body": {"features": )"
                           R"("[{\"code\": \"xvp.login.enable\", \"value\": 1}, {\"code\": \"xvp.ss2.enable\", \"value\": 1}]"}})";

// Server answers and stand-in failures, each heard by the host as its code; the PaaS login and the
// token refresh as the web server saw them. No secret of the run reaches the SDK's log.
TEST_F(SdkMeetingE2E, LoginsReachTheHostAsCodes)
{
    enum Failure { kNone, kRefusedFront, kFileServer, kRefusedAccess };
    struct Row {
        const char* name;
        std::string front;
        std::string meeting;
        Failure failure;
        std::string expected;      // the event that carries the code
        std::string webScript = ""; // answers of the web server by path
        bool account = false;       // loginAccount as alice (then enterRoom for an "enter" result)
        const char* paas = nullptr; // the PaaS authorisation asked: the open endpoint without a
                                    // bearer, the secured one with it
        int refreshGrants = 0;      // refresh_token grants the token server received
        const char* logged = "";    // what the SDK's log shows of the cause
    };
    const std::string shortToken = R"("/oauth2/token": {"expires_in": 20})";
    const Row rows[] = {
        {"30005 with 8457: the room password", AllocationRefused(8457), kRoom, kNone, "room 6"},
        {"30005 with 8450: no such room", AllocationRefused(8450), kRoom, kNone, "room 28"},
        {"6601 with 8451: the room is full", kFront, R"({"room": {"result": 8451}})", kNone, "room 30"},
        {"a refused front port", kFront, kRoom, kRefusedFront, "room 41"},
        {"three failed file-server logins", kFront, kRoom, kFileServer, "enter 27"},
        {"XVP on, room code", kFront, kRoom, kNone, "room 0", "{" + kXvpOn + "}", false, "/open/paasAuthInfo"},
        {"XVP on, account", kFront, kRoom, kNone, "enter 0", "{" + kXvpOn + "}", true, "/security/paasAuthInfo"},
        {"XVP on, account, access refused", kFront, kRoom, kRefusedAccess, "account 22",
         "{" + kXvpOn + R"(, "/serveraddress": {"entries": {"XVP_ACCESS": "tcp:127.0.0.1:7000"}}})", true,
         "/security/paasAuthInfo", 0, "Query paas access fail."},
        {"XVP on, account, no PC application", kFront, kRoom, kNone, "account 22",
         "{" + kXvpOn + R"(, "/security/paasAuthInfo": {"body": {"appIds": {"MOBILE": "paas-mobile"}, "authUser": "paas-user", "authToken": "paas-token"}}})",
         true, "/security/paasAuthInfo", 0, "FillPaasLoginParam: unusable authorisation"},
        {"short-lived token, refresh answered", kFront, kRoom, kNone, "enter 0", "{" + shortToken + "}", true, nullptr,
         1},
        {"short-lived token, refresh refused", kFront, kRoom, kNone, "enter 71",
         R"({"/oauth2/token": {"sequence": [{"expires_in": 20}, {"status": 400, "body": {"error": "invalid_grant"}}]}})",
         true, nullptr, 1, "RefreshToken Fail."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vyntest::ClosedPort closed;
        StartServers(row.front, row.meeting, row.failure == kRefusedFront ? closed.Port() : 0, row.webScript);
        events.Clear();
        Init("failures");
        const std::string work = works.back();
        IFileManagerTestControl* files = GetFileManagerTestControl();
        ASSERT_NE(files, nullptr);
        files->Fail(IFileManagerTestControl::kRefuseLogin, row.failure == kFileServer);
        IOnlineManagerTestControl* online = GetOnlineManagerTestControl();
        ASSERT_NE(online, nullptr);
        online->RefuseAccess(row.failure == kRefusedAccess);
        // Allowed again before the release unloads the stand-in, or on a way out of the row.
        std::shared_ptr<void> allow(nullptr, [online](void*) { online->RefuseAccess(false); });
        const std::string kind = row.expected.substr(0, row.expected.find(' '));
        if (row.account) {
            ASSERT_EQ(sdk->getLoginManager()->loginAccount(u"alice", u"secret-1", false), ERR_SUCCESS);
            if (kind == "enter") {
                ASSERT_EQ(events.WaitForResult("account"), "account 0");
                ASSERT_EQ(sdk->getLoginManager()->enterRoom(false, kRoomId, u""), ERR_SUCCESS);
            }
        } else {
            ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        }
        if (row.failure == kFileServer) {
            // The room was reached and created; the start it waited for never went out, and the
            // entry has that one outcome.
            EXPECT_TRUE(events.WaitFor(row.expected));
            EXPECT_EQ(events.Starting("enter "), (std::vector<std::string>{"enter 27"}));
            EXPECT_EQ(events.Count("room 0"), 1);
            EXPECT_EQ(events.Count("started"), 0);
            EXPECT_EQ(servers->Count("meeting", "recv", 6517), 0);
            files->Fail(IFileManagerTestControl::kRefuseLogin, false);
            // The failed entry left its meeting: a call into it answers as outside one, and a
            // logout raises no second ending.
            EXPECT_EQ(sdk->getChatManager()->sendChatMessage(0, u"hello"), ERR_FAIL);
            EXPECT_EQ(sdk->getLoginManager()->logout(), ERR_SUCCESS);
            EXPECT_EQ(events.Count("exit"), 0);
        } else {
            EXPECT_EQ(events.WaitForResult(kind), row.expected);
        }
        if (row.expected == "room 0" || row.expected == "enter 0") {
            EXPECT_TRUE(events.WaitFor("started"));
            for (const std::string& event : events.Starting("paas "))
                EXPECT_EQ(event, "paas 0");
            sdk->getMeetingManager()->exitMeeting();
            EXPECT_TRUE(events.WaitFor("exit"));
        }
        rapidjson::Document record;
        record.Parse(vyntest::ReadHttpsRecord(web.Port(), certs->Path("ca.pem")).c_str());
        ASSERT_TRUE(record.IsArray());
        std::map<std::string, int> paasAsked;
        int refreshGrants = 0;
        std::vector<std::string> secrets{"secret-1", kClientSecret, "paas-token"};
        for (const auto& request : record.GetArray()) {
            const std::string path = request["path"].GetString();
            const std::string body = request["body"].GetString();
            const bool bearer = request["headers"].HasMember("authorization");
            if (bearer) secrets.push_back(std::string(request["headers"]["authorization"].GetString()).substr(7));
            if (path == "/oauth2/token" && body.find("grant_type=refresh_token") != std::string::npos) {
                ++refreshGrants;
                const size_t at = body.find("refresh_token=", body.find("grant_type=refresh_token") + 24);
                if (at != std::string::npos) secrets.push_back(body.substr(at + 14, body.find('&', at) - at - 14));
            }
            if (path == "/open/paasAuthInfo" || path == "/security/paasAuthInfo") {
                ++paasAsked[path];
                EXPECT_EQ(bearer, path == "/security/paasAuthInfo") << path;
            }
        }
        EXPECT_EQ(refreshGrants, row.refreshGrants);
        if (row.paas) {
            EXPECT_GE(paasAsked[row.paas], 1);
            EXPECT_EQ(paasAsked.size(), 1u);
        } else {
            EXPECT_TRUE(paasAsked.empty());
        }
        allow.reset();
        Release();
        StopServers();
        const std::string log = vyntest::WorkLogText(work);
        EXPECT_NE(log.find(row.logged), std::string::npos) << row.logged;
        for (const std::string& secret : secrets)
            if (!secret.empty()) {
                EXPECT_EQ(log.find(secret), std::string::npos) << "logged: " << secret;
            }
    }
}

// Servers that never answer in time: each request's own time-out ends its step, which records its
// stage, well before the login manager's step guard. The time-outs are settings of the
// configuration centre; the deployment's net rules, which the first login stores and every later
// login loads before its requests, shorten them here. The web answers come in sequence, one per
// login: the first login gets through, then the net features answer late and the room check never
// does (its requests are still held at the release).
TEST_F(SdkMeetingE2E, SilentServersEndTheirStepsWithTheirStage)
{
    const std::string late = R"({"delay_ms": 5000})";
    StartServers(kFront, kRoom, 0,
                 R"({"/netfeatures": {"sequence": [{"status": 200, "body": {"features": )"
                 R"("[{\"code\": \"MeetingManager.RequestTimeoutMs\", \"value\": 1000},)"
                 R"( {\"code\": \"LoginManager.EntranceTimeoutMs\", \"value\": 1000}]"}}, )" + late + R"(]},)"
                 R"( "/open/rooms/getroominfo": {"sequence": [{}, {}, {"hang": true}]}})");
    Init("silent");
    EnterRoom();
    sdk->getMeetingManager()->exitMeeting();
    ASSERT_TRUE(events.WaitFor("exit"));
    sdk->getLoginManager()->logout();

    struct Row {
        const char* name;
        bool silentEntrance;
        std::string expected;
    };
    const Row rows[] = {
        // The net feature step records no time-out of its own: the code is the failed query's.
        {"the net features answer late", false, "room 50"},
        {"the room check never answers, three times", false, "room 10"},
        {"the entrance never answers", true, "room 41"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events.Clear();
        if (row.silentEntrance) {
            ASSERT_TRUE(servers->SetScript("entrance", "{}"));
            ASSERT_EQ(sdk->getLoginManager()->setServerAddr(u"127.0.0.1", servers->Port("entrance")), ERR_SUCCESS);
        }
        ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
        EXPECT_EQ(events.WaitForResult("room"), row.expected);
        sdk->getLoginManager()->logout();
    }
    // Each late request was asked for once per try: the room check three times.
    rapidjson::Document record;
    record.Parse(vyntest::ReadHttpsRecord(web.Port(), certs->Path("ca.pem")).c_str());
    ASSERT_TRUE(record.IsArray());
    int rooms = 0;
    bool pending = false;
    for (const auto& request : record.GetArray()) {
        if (std::string(request["path"].GetString()) == "/open/rooms/getroominfo") ++rooms;
        pending = pending || !request.HasMember("answered_at");
    }
    EXPECT_EQ(rooms, 2 + 3);

    // The late room checks are still in flight at the release, which aborts them: each request
    // of the meeting manager is completed then, so nothing of its library outlives the framework.
    EXPECT_TRUE(pending);
    Release();
    // A login of the next SDK runs the meeting manager's steps again (the net features still
    // answer late).
    ASSERT_TRUE(servers->SetScript("entrance", EntranceScript()));
    events.Clear();
    Init("silent_again");
    ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
    EXPECT_NE(events.WaitForResult("room"), "");
    sdk->getLoginManager()->logout();
}

// A good address update, then a deployment whose address document fails: the next login fails as
// that update did (46) and reaches no front server, rather than going on with the old deployment.
TEST_F(SdkMeetingE2E, AFailedUpdateAfterAGoodOneFailsTheNextLogin)
{
    StartServers();
    Init("update_fails");
    EnterRoom();
    sdk->getLoginManager()->logout();
    const int frontLogins = servers->Count("front", "recv", 30000);

    webtest::PyServer failing;
    ASSERT_NO_FATAL_FAILURE(
        StartWeb(failing, "failing-web-script.json", 0, R"({"/serveraddress": {"status": 500, "body": ""}})"));
    ASSERT_TRUE(servers->SetScript("entrance", EntranceScript(failing.Port())));
    ASSERT_EQ(sdk->getLoginManager()->setServerAddr(u"127.0.0.1", servers->Port("entrance")), ERR_SUCCESS);
    events.Clear();
    ASSERT_EQ(sdk->getLoginManager()->loginRoom(u"bob", kRoomId, u""), ERR_SUCCESS);
    EXPECT_EQ(events.WaitForResult("room"), "room " + std::to_string(ERR_SVR_REQ_ADDR_ERR));
    EXPECT_EQ(servers->Count("front", "recv", 30000), frontLogins);
    sdk->getLoginManager()->logout();
    failing.Stop();
}

// startLocalRecord in a started room: the folder and disk checks, the recorder's creation and its
// start.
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
        bool folderMade;
        uint64_t free;
        bool noRecorder;
        bool refuseStart;
        int result;
    };
    // The recorder, once made, is kept: the row without one comes first.
    const Row rows[] = {
        {"a missing folder", false, 1ull << 40, false, false, ERR_RECORD_PATHERROR},
        {"no recorder", true, 1ull << 40, true, false, ERR_RECORD_COMPONENT_ERROR},
        {"500 MiB free", true, 500ull << 20, false, false, ERR_RECORD_NO_ENOUGH_STORAGE},
        {"the recorder refuses the start", true, 1ull << 40, false, true, ERR_RECORD_START_ERROR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.folderMade) std::filesystem::create_directories(folder);
        freeSpace(row.free);
        if (row.noRecorder) korvane->FailCreation(CLSID_ScreenRecorder, E_FAIL, -1);
        recorders->FailStart(row.refuseStart);
        EXPECT_EQ(sdk->getMeetingManager()->startLocalRecord(wideFolder.c_str(), u"meeting"), row.result);
        korvane->ClearFailures();
        recorders->FailStart(false);
        EXPECT_EQ(recorders->LiveScreenRecorders() > 0, row.folderMade && !row.noRecorder && row.free > (500ull << 20));
        // None is made for a start.
        EXPECT_EQ(std::filesystem::is_directory(folder), row.folderMade);
    }
    manager.reset();
    sdk->getMeetingManager()->exitMeeting();
    EXPECT_TRUE(events.WaitFor("exit"));
}

// Arguments the calls can not carry out answer 5 and change nothing, in a started room; the
// edges of each range beside them are taken.
TEST_F(SdkMeetingE2E, BadArgumentsAnswerFive)
{
    StartServers();
    Init("arguments");
    EnterRoom();
    ILoginManager* login = sdk->getLoginManager();
    IAudioManager* audio = sdk->getAudioManager();
    IMeetingManager* meeting = sdk->getMeetingManager();
    SdkArray<AudioDeviceInfo> speakers = audio->getSpeakerDeviceList();
    SdkArray<AudioDeviceInfo> microphones = audio->getMicrophoneDeviceList();
    const int speakerCount = speakers.count, microphoneCount = microphones.count;
    speakers.release();
    microphones.release();
    ASSERT_GT(speakerCount, 0);
    ASSERT_GT(microphoneCount, 0);
    const LocalRecordParam recordBefore = meeting->getLocalRecordParam();
    const uint16_t entrance = servers->Port("entrance");
    struct Row {
        const char* name;
        std::function<int()> call;
        int result;
    };
    const Row rows[] = {
        {"port 70000 (4464 when narrowed)", [&] { return login->setServerAddr(u"127.0.0.1", 70000); }, ERR_INVALID_PARAM},
        {"port 0", [&] { return login->setServerAddr(u"127.0.0.1", 0); }, ERR_INVALID_PARAM},
        {"port -1", [&] { return login->setServerAddr(u"127.0.0.1", -1); }, ERR_INVALID_PARAM},
        {"the entrance's port", [&] { return login->setServerAddr(u"127.0.0.1", entrance); }, ERR_SUCCESS},
        {"speaker volume 101", [&] { return audio->setSpeakerVolume(101); }, ERR_INVALID_PARAM},
        {"speaker volume -1", [&] { return audio->setSpeakerVolume(-1); }, ERR_INVALID_PARAM},
        {"speaker volume 100", [&] { return audio->setSpeakerVolume(100); }, ERR_SUCCESS},
        {"microphone volume 101", [&] { return audio->setMicrophoneVolume(101); }, ERR_INVALID_PARAM},
        {"microphone volume -1", [&] { return audio->setMicrophoneVolume(-1); }, ERR_INVALID_PARAM},
        {"microphone volume 0", [&] { return audio->setMicrophoneVolume(0); }, ERR_SUCCESS},
        {"speaker -1", [&] { return audio->setSpeakerDevice(-1); }, ERR_INVALID_PARAM},
        {"speaker past the list", [&] { return audio->setSpeakerDevice(speakerCount); }, ERR_INVALID_PARAM},
        {"the list's last speaker", [&] { return audio->setSpeakerDevice(speakerCount - 1); }, ERR_SUCCESS},
        {"microphone -1", [&] { return audio->setMicrophoneDevice(-1); }, ERR_INVALID_PARAM},
        {"microphone past the list", [&] { return audio->setMicrophoneDevice(microphoneCount); }, ERR_INVALID_PARAM},
        {"applyManager without a password", [&] { return meeting->applyManager(nullptr); }, ERR_INVALID_PARAM},
        {"a chat line without a text", [&] { return sdk->getChatManager()->sendChatMessage(0, nullptr); }, ERR_INVALID_PARAM},
        {"no record settings", [&] { return meeting->setLocalRecordParam(nullptr); }, ERR_INVALID_PARAM},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), row.result);
    }
    // Only the rows that were taken changed anything.
    int volume = -1;
    ASSERT_EQ(audio->getSpeakerVolume(&volume, 0, 0), ERR_SUCCESS);
    EXPECT_EQ(volume, 100);
    ASSERT_EQ(audio->getMicrophoneVolume(&volume, 0, 0), ERR_SUCCESS);
    EXPECT_EQ(volume, 0);
    EXPECT_EQ(audio->getSpeakerDevice(), speakerCount - 1);
    const LocalRecordParam recordAfter = meeting->getLocalRecordParam();
    EXPECT_TRUE(std::equal(std::begin(recordBefore.words), std::end(recordBefore.words), std::begin(recordAfter.words)));
    // Nothing went to the room: neither a chat line (6512) nor a request for the manager's right
    // (6511).
    EXPECT_EQ(servers->Count("meeting", "recv", 6512), 0);
    EXPECT_EQ(servers->Count("meeting", "recv", 6511), 0);
    meeting->exitMeeting();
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

// onReconnectSuccess comes on the login thread once it has created the meeting again and holds
// no lock (a logout from inside it once waited for the creation it ran inside, for ever): the
// logout from inside it leaves the meeting.
TEST_F(SdkMeetingE2E, LogoutInsideTheReconnectionEventLeaves)
{
    struct LogoutOnReconnect : SdkManagerHandler {
        ISdkManager* sdk = nullptr;
        EventLog* events = nullptr;
        std::atomic<int> result{-1};
        void onReconnectStart() override { events->onReconnectStart(); }
        void onReconnectSuccess() override
        {
            result = sdk->getLoginManager()->logout();
            events->onReconnectSuccess();
        }
    };
    StartServers();
    Init("logout_in_event");
    LogoutOnReconnect handler;
    handler.sdk = sdk;
    handler.events = &events;
    sdk->setEventHandler(static_cast<ISdkManagerEventHandler*>(&handler));
    std::shared_ptr<void> restore(nullptr, [this](void*) {
        sdk->setEventHandler(static_cast<ISdkManagerEventHandler*>(&events));
    });
    EnterRoom();
    ASSERT_TRUE(servers->Push("meeting", R"([{"close": true}])"));
    ASSERT_TRUE(events.WaitFor("reconnect success"));
    EXPECT_EQ(handler.result.load(), ERR_SUCCESS);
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

// The login events of both logins in their order: onEnterRoom(0) once the meeting exists, after a
// room-code login's onLoginRoom(0) as after enterRoom; a refused room gives its one event alone.
TEST_F(SdkMeetingE2E, BothLoginsRaiseTheirEventsInOrder)
{
    struct Row {
        const char* name;
        bool account;
        int room;
        std::vector<std::string> order; // the login events, onInitCompleted apart
    };
    const Row rows[] = {
        {"room code", false, kRoomId, {"room 0", "enter 0"}},
        {"account, then the room", true, kRoomId, {"account 0", "enter 0"}},
        {"room code, no such room", false, 4242, {"room 28"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartServers();
        events.Clear();
        Init("order");
        ILoginManager* login = sdk->getLoginManager();
        if (row.account) {
            ASSERT_EQ(login->loginAccount(u"alice", u"secret-1", false), ERR_SUCCESS);
            ASSERT_EQ(events.WaitForResult("account"), "account 0");
            ASSERT_EQ(login->enterRoom(false, row.room, u""), ERR_SUCCESS);
        } else {
            ASSERT_EQ(login->loginRoom(u"bob", row.room, u""), ERR_SUCCESS);
        }
        const bool enters = row.order.back() == "enter 0";
        if (enters) {
            EXPECT_TRUE(events.WaitFor("started"));
        } else {
            EXPECT_EQ(events.WaitForResult("room"), row.order.back());
        }
        std::vector<std::string> seen;
        for (const std::string& event : events.Starting(""))
            if (event.rfind("room ", 0) == 0 || event.rfind("account ", 0) == 0 || event.rfind("enter ", 0) == 0)
                seen.push_back(event);
        EXPECT_EQ(seen, row.order);
        EXPECT_EQ(events.Count("started"), enters ? 1 : 0);
        if (enters) {
            sdk->getMeetingManager()->exitMeeting();
            EXPECT_TRUE(events.WaitFor("exit"));
        }
        Release();
        StopServers();
    }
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
