// The program as a process under the fake launcher, logged into the local servers: it answers
// the launcher's question for the room, refuses a peer of another user, logs in again for a
// request of another meeting only, runs the requested function (seen at the meeting server and
// the RTSP camera), takes the own camera's picture, and a close request of the launcher's role for
// the same user calls the close notice back, closes the room and ends the program with 0.
#include "ClientLoginServers.h"
#include "ClientTestEnv.h"
#include "FakeLauncherProcess.h"
#include "LauncherChannel.h"
#include "LauncherFrame.h"
#include "OtherUserPeer.h"
#include "ReachableFolder.h"
#include "RtspCamera.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDate>
#include <QJsonObject>

#include <climits>
#include <fstream>
#include <memory>
#include <set>
#include <sys/stat.h>

// Last: X11's macros clash with names of the headers above.
#include "XvfbServer.h"

namespace {

using vyntest::ClientLoginServers;

using vyntest::Base64;

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

// The value of the first element `name` of a command's XML ("" without one).
std::string XmlValue(const std::string& xml, const std::string& name)
{
    const std::string open = "<" + name + " val=\"";
    const size_t at = xml.find(open);
    if (at == std::string::npos) return std::string();
    const size_t start = at + open.size();
    return xml.substr(start, xml.find('"', start) - start);
}

// The launch parameters that differ from request to request; the rest is the local servers'.
struct Who {
    std::string user = "bob";
    std::string nick = "bob";
    int meetId = ClientLoginServers::kRoomId;
};

class ClientLauncherE2E : public ::testing::Test {
protected:
    // Logged once per meeting start, and each time the requested function runs.
    static constexpr const char* kMeetingStarted = "INIT_COMPLETED_EVENT";
    static constexpr const char* kFunctionRan = "执行定时器-> ExcutrFunc";

    void SetUp() override
    {
        ASSERT_TRUE(servers.Ok());
        // A second room and a second nickname for requests of another meeting; members may publish
        // (the room keeps their camera channels only with that right).
        ASSERT_TRUE(servers.Servers().SetScript(
            "front", R"({"family": {"accounts": {"alice": "secret-1", "bob": "", "bobby": ""}, "rooms": [)"
                     R"({"RoomID": 1001, "Name": "Demo room", "Password": "room-secret", "PasswordResult": 8457},)"
                     R"({"RoomID": 1002, "Name": "Second room", "Password": "room-secret", "PasswordResult": 8457}]}})"));
        ASSERT_TRUE(servers.Servers().SetScript("meeting", RoomScript(false)));
        ASSERT_TRUE(callbacks.Start("meetingserver.py", {}));
        program = folder.InstallProgram("QtVynMeeting");
        ASSERT_FALSE(program.empty());
        dir = program.substr(0, program.rfind('/'));
        // Shortened timings beside the program.
        std::ofstream(dir + "/clientCfg.ini")
            << "[Timing]\nFuncMs=1\nParamPollMs=100\nPauseMs=0\nRtspMs=1\n";
        ASSERT_TRUE(launcher.Start({"--runtime-dir", folder.path() + "/run", "--config-home", configHome()}));
        ASSERT_TRUE(launcher.WaitEvent("listening"));
    }
    void TearDown() override
    {
        launcher.Command(R"({"quit": true})");
        // Its end is looked at too: a launcher that hangs or reports a leak fails the case.
        EXPECT_EQ(launcher.Finish(), 0);
        run.reset();
    }

    std::string configHome() const { return folder.path() + "/config"; }

    // The meeting server's room: members may publish their own audio and video; `multiVideo`
    // gives each camera of a member a channel of its own.
    static std::string RoomScript(bool multiVideo)
    {
        const std::string rights = R"([["Audio", 1, [["AudioCanBeBroadcasted", 1, []], ["BroadcastOwnAudio", 1, []]]],)"
                                   R"(["Video", 1, [["VideoCanBeBroadcasted", 1, []], ["BroadcastOwnVideo", 1, []]]]])";
        return std::string(R"({"room": {"config": {"EnableMultiVideo": )") + (multiVideo ? "1" : "0") +
               R"(}, "roles": [{"code": "chairman", "tree": )" + rights + R"(}, {"code": "attendee", "tree": )" + rights +
               "}]}}";
    }

    // The JSON of an anonymous login into a room of the local servers, with `function` and
    // `extra` keys (each starting with ", ").
    std::string Params(const Who& who, int function, const std::string& extra = std::string()) const
    {
        return R"({"ServerAddr": "127.0.0.1", "Port": ")" + std::to_string(servers.EntrancePort()) +
               R"(", "LoginType": "2", "Username": ")" + who.user + R"(", "NickName": ")" + who.nick +
               R"(", "MeetID": )" + std::to_string(who.meetId) + R"(, "MeetPwd": ")" +
               ClientLoginServers::kRoomPassword + R"(", "ClientID": ")" + ClientLoginServers::kClientId +
               R"(", "Secret": ")" + ClientLoginServers::kClientSecret +
               R"(", "ExpertModuleType": )" + std::to_string(function) + extra + "}";
    }

    // Starts the program under `role`, and waits until it is in the room with the meeting set
    // up (the request poll runs from then on) and the function of `params` has run.
    void StartInTheRoom(int role, const std::string& params)
    {
        run = std::make_unique<vyntest::ClientProcess>(
            program, std::vector<std::string>{std::to_string(role), Base64(params)},
            std::vector<std::string>{servers.CaSetting(), "XDG_CONFIG_HOME=" + configHome()});
        ASSERT_TRUE(run->Started());
        ASSERT_TRUE(servers.Servers().Wait("meeting", "recv", 1, 6501));
        ASSERT_TRUE(WaitLogged(kMeetingStarted)) << Log();
        ASSERT_TRUE(WaitLogged(kFunctionRan)) << Log();
    }

    std::string Log() const
    {
        return vyntest::ReadFile(dir + "/logs/" + QDate::currentDate().toString("yyyy-MM-dd").toStdString() + "log.txt");
    }
    bool WaitLogged(const std::string& text, size_t times = 1) const
    {
        return vyntest::WaitUntil([&] { return Occurrences(Log(), text) >= times; });
    }

    bool Request(int code, const std::string& params)
    {
        return Request(std::to_string(code) + ":" + Base64(params));
    }
    bool Request(const std::string& value)
    {
        return launcher.Command("{\"request\": \"" + value + "\"}") && launcher.WaitEvent("written");
    }
    // The wParam of the next `message` the program sends the launcher; INT_MIN when none comes.
    int NextToLauncher(uint32_t message)
    {
        QJsonObject event;
        const bool came = launcher.WaitEvent(
            [message](const QJsonObject& e) {
                return e["event"].toString() == "received" && e["message"].toInt() == static_cast<int>(message);
            },
            &event);
        return came ? event["wParam"].toInt() : INT_MIN;
    }
    size_t ToLauncher(uint32_t message)
    {
        size_t count = 0;
        for (const QJsonObject& e : launcher.Events())
            if (e["event"].toString() == "received" && e["message"].toInt() == static_cast<int>(message)) ++count;
        return count;
    }
    int Received(const char* server, int command) { return servers.Servers().Count(server, "recv", command); }

    // The screen as it is, into the build's artefact folder.
    static void SaveScreen(const std::string& name)
    {
        if (Display* display = XOpenDisplay(nullptr)) {
            const int width = DisplayWidth(display, DefaultScreen(display));
            const int height = DisplayHeight(display, DefaultScreen(display));
            vyntest::SaveScreenshot(vyntest::GrabWindow(display, DefaultRootWindow(display), width, height), name);
            XCloseDisplay(display);
        }
    }

    // Short: the sockets' paths inside it have a length limit.
    vyntest::ClientTestFolder folder{
        "launcher_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 16)};
    ClientLoginServers servers;
    webtest::PyServer callbacks;
    std::string program;
    std::string dir;
    vyntest::FakeLauncherProcess launcher;
    std::unique_ptr<vyntest::ClientProcess> run;
};

TEST_F(ClientLauncherE2E, AnswersTheRoomAndClosesItOnRequest)
{
    ASSERT_NO_FATAL_FAILURE(StartInTheRoom(105, Params(Who(), 2)));

    // The launcher asks for the room: the answer is the room of the parameters.
    ASSERT_TRUE(launcher.Command("{\"send\": " + std::to_string(kMsgAskRoom) + "}"));
    EXPECT_EQ(NextToLauncher(kMsgRoom), 1001);

    // The same user under the launcher's role asks to close the room: no new login, the close
    // notice is posted, the room closed and the program ends.
    const std::string closeUrl = "http://127.0.0.1:" + std::to_string(callbacks.Port()) + "/callbacks/close";
    ASSERT_TRUE(Request(105, Params(Who(), 7, ", \"CloseMeetCallBack\": \"" + closeUrl + "\"")));
    EXPECT_EQ(run->Wait(), 0);
    const std::string log = Log();
    EXPECT_NE(log.find("nativeEventFilter 准备执行 StartFuncTimer："), std::string::npos) << log;
    EXPECT_EQ(log.find("1111111"), std::string::npos);
    EXPECT_NE(log.find("SendToWebUrl request protobufHttp NoError"), std::string::npos) << log;
    EXPECT_NE(log.find("Admin_Close_room_clicked"), std::string::npos);
    EXPECT_EQ(Received("meeting", 6501), 1);
    // The secrets stay out of the log.
    for (const char* secret : {ClientLoginServers::kRoomPassword, ClientLoginServers::kClientSecret})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(ClientLauncherE2E, APeerOfAnotherUserIsRefusedAndTheProgramGoesOn)
{
    std::string why;
    if (!vyntest::OtherUser::Available(&why)) GTEST_SKIP() << why;
    // The program's socket where the other user reaches it at all: the uid check is what stands then.
    vyntest::ReachableFolder reachable;
    ASSERT_TRUE(reachable.UseAsRuntimeFolder());
    launcher.Command(R"({"quit": true})");
    EXPECT_EQ(launcher.Finish(), 0);
    ASSERT_TRUE(launcher.Start({"--runtime-dir", reachable.path() + "/run", "--config-home", configHome()}));
    ASSERT_TRUE(launcher.WaitEvent("listening"));
    ASSERT_NO_FATAL_FAILURE(StartInTheRoom(105, Params(Who(), 2)));
    const std::string socket = LauncherChannel::socketPath(LauncherChannel::kClientName);
    ASSERT_EQ(socket.rfind(reachable.path(), 0), 0u);
    ASSERT_EQ(chmod(socket.c_str(), 0666), 0);

    // The other user asks for the room: closed without an ack, logged, and nothing reaches the
    // launcher.
    EXPECT_EQ(vyntest::SendAsOtherUser(socket, {kMsgAskRoom, 0, 0}), vyntest::OtherUserSend::Closed);
    ASSERT_TRUE(WaitLogged("LauncherChannel: refused a peer of another user, uid " +
                           std::to_string(vyntest::OtherUser::Uid())))
        << Log();
    EXPECT_EQ(ToLauncher(kMsgRoom), 0u);

    // The program keeps serving its own user: the launcher's question is answered.
    ASSERT_TRUE(launcher.Command("{\"send\": " + std::to_string(kMsgAskRoom) + "}"));
    EXPECT_EQ(NextToLauncher(kMsgRoom), 1001);
    EXPECT_EQ(ToLauncher(kMsgRoom), 1u);
    EXPECT_EQ(Received("meeting", 6505), 0);
}

// A request of the same meeting keeps it; any other leaves it and logs in again. Each row is one
// request against the state the rows before it left (a new login takes the request's code as
// the role); each is answered with the room.
struct QuestRow {
    const char* name;
    int code;
    Who who;
    bool newLogin;
};

class ClientLauncherQuests : public ClientLauncherE2E {
protected:
    void Run(const std::vector<QuestRow>& rows)
    {
        int logins = 1;
        int leaves = 0;
        for (const QuestRow& row : rows) {
            SCOPED_TRACE(row.name);
            const size_t kept = Occurrences(Log(), "nativeEventFilter 准备执行 StartFuncTimer：");
            const size_t ran = Occurrences(Log(), kFunctionRan);
            ASSERT_TRUE(Request(row.code, Params(row.who, 6)));
            EXPECT_EQ(NextToLauncher(kMsgRoom), row.who.meetId);
            if (row.newLogin) {
                ++logins;
                ++leaves;
                // Left, then in again at the servers, and the meeting set up anew.
                ASSERT_TRUE(servers.Servers().Wait("meeting", "recv", leaves, 6505));
                ASSERT_TRUE(servers.Servers().Wait("meeting", "recv", logins, 6501));
                ASSERT_TRUE(WaitLogged(kMeetingStarted, static_cast<size_t>(logins))) << Log();
            } else {
                ASSERT_TRUE(WaitLogged("nativeEventFilter 准备执行 StartFuncTimer：", kept + 1)) << Log();
            }
            // Either way the request's function runs once: in the new meeting, or at once.
            ASSERT_TRUE(WaitLogged(kFunctionRan, ran + 1)) << Log();
            EXPECT_EQ(Received("meeting", 6505), leaves);
            EXPECT_EQ(Received("meeting", 6501), logins);
        }
        // Nothing came late: every login the servers saw was a row's.
        EXPECT_EQ(Received("front", 30004), logins);
        EXPECT_EQ(Received("meeting", 6501), logins);
        EXPECT_EQ(Received("meeting", 6505), leaves);
        EXPECT_EQ(ToLauncher(kMsgRoom), rows.size());
        const std::string log = Log();
        for (const char* secret : {ClientLoginServers::kRoomPassword, ClientLoginServers::kClientSecret})
            EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
};

TEST_F(ClientLauncherQuests, UnderTheLauncherRoleTheUserNameDecides)
{
    // Started as the launcher's role 105, "bob" in room 1001.
    ASSERT_NO_FATAL_FAILURE(StartInTheRoom(105, Params(Who(), 6)));
    Run({
        {"same code, same user", 105, {"bob", "bob", 1001}, false},
        {"a user holding the room id", 105, {"x1001", "bob", 1001}, false},
        {"the room id only at the start", 105, {"1001x", "bob", 1001}, true},
        {"another user", 105, {"carol", "bob", 1001}, true},
        {"another code", 56, {"carol", "bob", 1001}, true},
    });
    EXPECT_EQ(Occurrences(Log(), "1111111"), 3u);
}

TEST_F(ClientLauncherQuests, UnderAnotherRoleTheRoomAndNicknameDecide)
{
    // Started under role 7, "bob" in room 1001.
    ASSERT_NO_FATAL_FAILURE(StartInTheRoom(7, Params(Who(), 6)));
    Run({
        {"same code, room and nickname, another user", 7, {"dave", "bob", 1001}, false},
        {"another nickname", 7, {"dave", "bobby", 1001}, true},
        {"another room", 7, {"dave", "bobby", 1002}, true},
        {"another code", 8, {"dave", "bobby", 1002}, true},
    });
    EXPECT_EQ(Occurrences(Log(), "1113222222"), 3u);
    // The front server gave the rows their rooms.
    const std::vector<std::string> rooms = servers.Servers().ReceivedXml("front", 30004, 4);
    ASSERT_EQ(rooms.size(), 4u);
    const char* expected[] = {"1001", "1001", "1002", "1002"};
    for (size_t i = 0; i < rooms.size(); ++i) EXPECT_EQ(XmlValue(rooms[i], "RoomID"), expected[i]) << rooms[i];
}

// The requested function as the servers and the RTSP camera see it, one request after the other
// on one program under role 7, each of the same meeting (no new login), each run after the
// shortened delay. The own camera shown in a panel gives the launcher its picture.
TEST_F(ClientLauncherE2E, TheRequestedFunctionAtTheServersAndThePicture)
{
    vyntest::RtspCamera rtsp({"/cam1", "/cam2", "/cam3"});
    const std::string picture = dir + "/VynMeeting/VynCapturePic.bmp";
    // A room where the RTSP cameras get channels of their own beside the synthetic camera.
    ASSERT_TRUE(servers.Servers().SetScript("meeting", RoomScript(true)));
    // Started with a function that does nothing under role 7.
    ASSERT_NO_FATAL_FAILURE(StartInTheRoom(7, Params(Who(), 6)));
    EXPECT_EQ(Received("meeting", 6509), 0);

    // No camera of the own user shows yet: the picture request is answered with 0.
    ASSERT_TRUE(Request("-1:x"));
    EXPECT_EQ(NextToLauncher(kMsgPictureResult), 0);
    EXPECT_TRUE(vyntest::ReadFile(picture).empty());

    // 4: the camera. Opening the own camera asks the room for it (state 1) ...
    ASSERT_TRUE(Request(7, Params(Who(), 4)));
    const std::vector<std::string> asked = servers.Servers().ReceivedXml("meeting", 6509, 1);
    ASSERT_EQ(asked.size(), 1u);
    const std::string me = XmlValue(asked[0], "UserID");
    const std::string camera = XmlValue(asked[0], "ID");
    EXPECT_EQ(XmlValue(asked[0], "State"), "1") << asked[0];
    const std::vector<std::string> channels = servers.Servers().ReceivedXml("meeting", 6508, 1);
    ASSERT_FALSE(channels.empty());
    EXPECT_NE(channels[0].find("<Video><Operation val=\"1\" /><ID val=\"" + camera + "\" />"), std::string::npos)
        << channels[0];
    // ... the room lets members publish: it grants the request and hands on state 2 for this user,
    // which shows the camera in a panel.
    ASSERT_TRUE(WaitLogged("onRemotePubVideo 进入 user " + me + " media " + camera + " open 2")) << Log();
    ASSERT_TRUE(WaitLogged("onRemotePubVideo 退出")) << Log();
    SaveScreen("client_launcher_own_camera.ppm");

    // Now the picture is written and reported.
    ASSERT_TRUE(Request("-1:x"));
    EXPECT_EQ(NextToLauncher(kMsgPictureResult), 1);
    const std::string bytes = vyntest::ReadFile(picture);
    ASSERT_GE(bytes.size(), 54u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");

    // 9 (nothing else under role 7) with two RTSP cameras: each probed at the camera, added as
    // a channel of the own user, and its broadcast asked for.
    const std::string cameras = R"(, "RtspName": "cam1,cam2", "RtspUrl": ")" + rtsp.Url("/cam1") + "," +
                                rtsp.Url("/cam2") + "\"";
    ASSERT_TRUE(Request(7, Params(Who(), 9, cameras)));
    ASSERT_TRUE(WaitLogged("ADD_RTSP_EVENT添加rtsp成功", 2)) << Log();
    std::set<std::string> probed;
    for (const std::string& path : rtsp.Described()) probed.insert(path);
    EXPECT_EQ(probed, (std::set<std::string>{"/cam1", "/cam2"}));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Received("meeting", 6509) >= 3; })) << Log();
    // Each camera's channel is reported once the camera list has it, which may be after the asks.
    std::set<std::string> rtspChannels;
    vyntest::WaitUntil([&] {
        rtspChannels.clear();
        for (const std::string& xml : servers.Servers().ReceivedXml("meeting", 6508, Received("meeting", 6508)))
            for (const char* name : {"cam1", "cam2"})
                if (xml.find("<Name val=\"" + std::string(name) + "\" /><Type val=\"2\" />") != std::string::npos)
                    rtspChannels.insert(name);
        return rtspChannels.size() == 2;
    });
    EXPECT_EQ(rtspChannels, (std::set<std::string>{"cam1", "cam2"}));
    const std::vector<std::string> published = servers.Servers().ReceivedXml("meeting", 6509, 3);
    for (size_t i = 1; i < published.size(); ++i) {
        EXPECT_NE(XmlValue(published[i], "ID"), camera) << published[i];
        EXPECT_EQ(XmlValue(published[i], "State"), "1") << published[i];
    }

    // The same cameras again and a third: only the third is new, so only it is added (its
    // result comes after the probes of anything added before it).
    const size_t probes = rtsp.Described().size();
    ASSERT_TRUE(Request(7, Params(Who(), 9,
                                  R"(, "RtspName": "cam1,cam2,cam3", "RtspUrl": ")" + rtsp.Url("/cam1") + "," +
                                      rtsp.Url("/cam2") + "," + rtsp.Url("/cam3") + "\"")));
    ASSERT_TRUE(WaitLogged("ADD_RTSP_EVENT添加rtsp成功", 3)) << Log();
    const std::vector<std::string> requests = rtsp.Described();
    ASSERT_GT(requests.size(), probes);
    for (size_t i = probes; i < requests.size(); ++i) EXPECT_EQ(requests[i], "/cam3");
    EXPECT_EQ(Occurrences(Log(), "ADD_RTSP_EVENT添加rtsp成功"), 3u);
    EXPECT_EQ(Received("meeting", 6501), 1);
}
} // namespace
