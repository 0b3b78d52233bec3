// The program as a process in a folder of its own: without the framework core it ends at once
// with 0; under the launcher it logs into the local servers from its base64 parameters.
#include "ClientLoginServers.h"
#include "ClientTestEnv.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDate>
#include <QString>

// Last: X11's macros clash with names of the headers above.
#include "XvfbServer.h"

namespace {

std::string TodaysLog(const std::string& program)
{
    const std::string dir = program.substr(0, program.rfind('/'));
    return vyntest::ReadFile(dir + "/logs/" + QDate::currentDate().toString("yyyy-MM-dd").toStdString() + "log.txt");
}

TEST(ClientProcess, WithoutTheFrameworkCoreItEndsWithZeroAndNoWindow)
{
    vyntest::ClientTestFolder folder("client_no_core");
    const std::string program = folder.InstallProgram("QtVynMeeting", {"libKorvane32.so"});
    ASSERT_FALSE(program.empty());
    // A login window would keep the event loop, and the process, running: it ends by itself.
    vyntest::ClientProcess run(program, {});
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Wait(), 0);
    const std::string log = TodaysLog(program);
    EXPECT_NE(log.find("SdkManager m_MeetingApi->initSdk err=2"), std::string::npos) << log;
    EXPECT_EQ(log.find("customEvent"), std::string::npos);
}

// The whole way of a launcher start: command line, base64 JSON, the SDK's real login against
// the local servers, the results (login, then the room's start) routed to the meeting window.
TEST(ClientProcess, LauncherModeLogsIntoTheLocalServers)
{
    vyntest::ClientTestFolder folder("client_launcher_login");
    vyntest::ClientLoginServers servers;
    ASSERT_TRUE(servers.Ok());
    const std::string program = folder.InstallProgram("QtVynMeeting");
    const std::string json = std::string(R"({"ServerAddr": "127.0.0.1", "Port": ")") +
                             std::to_string(servers.EntrancePort()) +
                             R"(", "LoginType": "2", "NickName": "bob", "MeetID": 1001, "MeetPwd": ")" +
                             vyntest::ClientLoginServers::kRoomPassword + R"(", "ClientID": ")" +
                             vyntest::ClientLoginServers::kClientId + R"(", "Secret": ")" +
                             vyntest::ClientLoginServers::kClientSecret + R"(", "bShowInterface": 1})";
    const std::string encoded = QByteArray::fromStdString(json).toBase64().toStdString();
    vyntest::ClientProcess run(program, {"7", encoded}, {servers.CaSetting()});
    ASSERT_TRUE(run.Started());

    // The room login reaches the meeting server, and its result the meeting window.
    EXPECT_TRUE(servers.Servers().Wait("meeting", "recv", 1, 6501));
    EXPECT_TRUE(vyntest::WaitUntil([&] {
        return TodaysLog(program).find("MeetingWidget::customEvent, event: 31004") != std::string::npos;
    }));
    // The room started: its event reaches the meeting window too.
    EXPECT_TRUE(vyntest::WaitUntil([&] {
        return TodaysLog(program).find("MeetingWidget::customEvent, event: 31006") != std::string::npos;
    }));
    const std::string log = TodaysLog(program);
    EXPECT_NE(log.find("匿名登录完成"), std::string::npos);
    EXPECT_EQ(log.find("网页调用不应该走这里"), std::string::npos);
    for (const char* secret : {vyntest::ClientLoginServers::kRoomPassword, vyntest::ClientLoginServers::kClientSecret})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;

    // The shown window, as the screen has it.
    if (Display* display = XOpenDisplay(nullptr)) {
        const int width = DisplayWidth(display, DefaultScreen(display));
        const int height = DisplayHeight(display, DefaultScreen(display));
        vyntest::SaveScreenshot(vyntest::GrabWindow(display, DefaultRootWindow(display), width, height),
                                "client_launcher_login_screen.ppm");
        XCloseDisplay(display);
    }
    run.Stop();
}

} // namespace
