// The program as a process under the fake launcher, logged into the local servers: it answers
// the launcher's question for the room, and a close request of the launcher's role for the same
// user calls the close notice back, closes the room and ends the program with 0.
#include "ClientLoginServers.h"
#include "ClientTestEnv.h"
#include "FakeLauncherProcess.h"
#include "LauncherFrame.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDate>
#include <QJsonObject>

#include <fstream>

namespace {

std::string ProgramLog(const std::string& program)
{
    const std::string dir = program.substr(0, program.rfind('/'));
    return vyntest::ReadFile(dir + "/logs/" + QDate::currentDate().toString("yyyy-MM-dd").toStdString() + "log.txt");
}

std::string Base64(const std::string& text)
{
    return QByteArray::fromStdString(text).toBase64().toStdString();
}

TEST(ClientLauncherE2E, AnswersTheRoomAndClosesItOnRequest)
{
    vyntest::ClientTestFolder folder("client_launcher_close");
    vyntest::ClientLoginServers servers;
    ASSERT_TRUE(servers.Ok());
    webtest::PyServer callbacks;
    ASSERT_TRUE(callbacks.Start("meetingserver.py", {}));
    const std::string program = folder.InstallProgram("QtVynMeeting");
    ASSERT_FALSE(program.empty());
    const std::string dir = program.substr(0, program.rfind('/'));
    // Shortened timings beside the program.
    std::ofstream(dir + "/clientCfg.ini") << "[Timing]\nFuncMs=1\nParamPollMs=100\nPauseMs=0\nRtspMs=1\n";
    const std::string configHome = folder.path() + "/config";

    vyntest::FakeLauncherProcess launcher;
    ASSERT_TRUE(launcher.Start({"--runtime-dir", folder.path() + "/run", "--config-home", configHome}));
    ASSERT_TRUE(launcher.WaitEvent("listening"));

    const auto params = [&](int function, const std::string& extra) {
        return std::string(R"({"ServerAddr": "127.0.0.1", "Port": ")") + std::to_string(servers.EntrancePort()) +
               R"(", "LoginType": "2", "Username": "bob", "NickName": "bob", "MeetID": 1001, "MeetPwd": ")" +
               vyntest::ClientLoginServers::kRoomPassword + R"(", "ClientID": ")" +
               vyntest::ClientLoginServers::kClientId + R"(", "Secret": ")" +
               vyntest::ClientLoginServers::kClientSecret + R"(", "ExpertModuleType": )" + std::to_string(function) +
               extra + "}";
    };
    vyntest::ClientProcess run(program, {"105", Base64(params(2, ""))},
                               {servers.CaSetting(), "XDG_CONFIG_HOME=" + configHome});
    ASSERT_TRUE(run.Started());

    // In the room, the meeting set up: the request poll runs.
    ASSERT_TRUE(servers.Servers().Wait("meeting", "recv", 1, 6501));
    ASSERT_TRUE(vyntest::WaitUntil(
        [&] { return ProgramLog(program).find("UserRefreshEvent type: 31013") != std::string::npos; }))
        << ProgramLog(program);

    // The launcher asks for the room: the answer is the room of the parameters.
    ASSERT_TRUE(launcher.Command("{\"send\": " + std::to_string(kMsgAskRoom) + "}"));
    QJsonObject event;
    ASSERT_TRUE(launcher.WaitEvent(
        [](const QJsonObject& e) {
            return e["event"].toString() == "received" && e["message"].toInt() == static_cast<int>(kMsgRoom);
        },
        &event));
    EXPECT_EQ(event["wParam"].toInt(), 1001);

    // The same user under the launcher's role asks to close the room: no new login, the close
    // notice is posted, the room closed and the program ends.
    const std::string closeUrl = "http://127.0.0.1:" + std::to_string(callbacks.Port()) + "/callbacks/close";
    ASSERT_TRUE(launcher.Command("{\"request\": \"105:" +
                                 Base64(params(7, ", \"CloseMeetCallBack\": \"" + closeUrl + "\"")) + "\"}"));
    EXPECT_EQ(run.Wait(), 0);
    const std::string log = ProgramLog(program);
    EXPECT_NE(log.find("nativeEventFilter 准备执行 StartFuncTimer："), std::string::npos) << log;
    EXPECT_EQ(log.find("1111111"), std::string::npos);
    EXPECT_NE(log.find("SendToWebUrl request protobufHttp NoError"), std::string::npos) << log;
    EXPECT_NE(log.find("Admin_Close_room_clicked"), std::string::npos);
    // The secrets stay out of the log.
    for (const char* secret : {vyntest::ClientLoginServers::kRoomPassword, vyntest::ClientLoginServers::kClientSecret})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    launcher.Command(R"({"quit": true})");
}

} // namespace
