// The program as a process in a folder of its own: without the framework core it ends at once
// with 0; under the launcher it logs into the local servers from its base64 parameters, and when
// another participant closes the meeting it leaves, releases the SDK and ends with 0.
#include "ClientLoginServers.h"
#include "ClientTestEnv.h"
#include "HostProcess.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDate>
#include <QString>

// Last: X11's macros clash with names of the headers above.
#include "XvfbServer.h"
// Xlib's macro would rename HostProcess::Status below.
#undef Status

namespace {

std::string TodaysLog(const std::string& program)
{
    const std::string dir = program.substr(0, program.rfind('/'));
    return vyntest::ReadFile(dir + "/logs/" + QDate::currentDate().toString("yyyy-MM-dd").toStdString() + "log.txt");
}

// The SDK's own log of today, in the program's work folder under the test's home.
std::string TodaysSdkLog(const vyntest::ClientTestFolder& folder)
{
    return vyntest::ReadFile(folder.home() + "/Documents/QtVynMeeting/log/" +
                             QDate::currentDate().toString("yyyy-MM-dd").toStdString() + "/Tessaly.log");
}

// Where `first` occurs before `second` in `text`, both present.
bool InOrder(const std::string& text, const std::string& first, const std::string& second)
{
    const size_t at = text.find(first);
    return at != std::string::npos && text.find(second, at + first.size()) != std::string::npos;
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
    const std::string json = servers.LaunchJson(R"(, "bShowInterface": 1)");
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

// The meeting closed by another participant, the room's host (vyn_host --close, in first), who
// chats first: the program under the launcher's role leaves the room, its window closes, the event loop ends, the
// SDK is released after it and the process ends with 0, by itself.
TEST(ClientProcess, LauncherModeEndsWithZeroWhenAnotherParticipantClosesTheMeeting)
{
    vyntest::ClientTestFolder folder("client_meeting_closed");
    vyntest::ClientLoginServers servers;
    ASSERT_TRUE(servers.Ok());
    const std::string stay = std::to_string(vyntest::kWaitSeconds * 4 * 1000);
    sdktest::HostProcess closer(
        {"--server", "127.0.0.1:" + std::to_string(servers.EntrancePort()), "--room",
         std::to_string(vyntest::ClientLoginServers::kRoomId), "--name", "carol", "--client-id",
         vyntest::ClientLoginServers::kClientId, "--work", folder.path() + "/closer", "--stay-ms", stay, "--chat",
         "hello from carol", "--close"},
        {{"VYN_WEBREQUEST_CA_BUNDLE", servers.CaFile()},
         {"VYN_CLIENT_SECRET", vyntest::ClientLoginServers::kClientSecret},
         {"VYN_ROOM_PASSWORD", vyntest::ClientLoginServers::kRoomPassword}});
    ASSERT_TRUE(closer.WaitForLine("event onInitCompleted")) << closer.Text();

    const std::string program = folder.InstallProgram("QtVynMeeting");
    ASSERT_FALSE(program.empty());
    const std::string json = servers.LaunchJson(R"(, "Username": "bob", "ExpertModuleType": 4)");
    vyntest::ClientProcess run(program, {"105", QByteArray::fromStdString(json).toBase64().toStdString()},
                               {servers.CaSetting()});
    ASSERT_TRUE(run.Started());
    // In the room, the closer in the window's user list.
    ASSERT_TRUE(vyntest::WaitUntil(
        [&] { return TodaysLog(program).find("onUserState NickName = carol") != std::string::npos; }))
        << TodaysLog(program);

    // She chats, then closes the room.
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        return TodaysLog(program).find("MeetingWidget::customEvent, event: 31014") != std::string::npos;
    })) << TodaysLog(program);
    ASSERT_TRUE(closer.Leave()) << closer.Text();
    EXPECT_EQ(closer.Status(), 0) << closer.Text();
    EXPECT_TRUE(closer.HasLine("call closeMeeting 0")) << closer.Text();
    EXPECT_EQ(run.Wait(), 0) << TodaysLog(program);

    // The close handled to its end: the meeting left before the window closed.
    const std::string log = TodaysLog(program);
    EXPECT_TRUE(InOrder(log, "MeetingWidget::customEvent, event: 31023", "开始关闭会议室 MEETING_CLOSE_EVENT")) << log;
    EXPECT_TRUE(InOrder(log, "开始关闭会议室 MEETING_CLOSE_EVENT", "UnInitMeeting 退出完成：")) << log;
    EXPECT_TRUE(InOrder(log, "UnInitMeeting 退出完成：", "会议室已关闭 MEETING_CLOSE_EVENT")) << log;
    EXPECT_EQ(log.find("did not report the exit"), std::string::npos) << log;
    // The SDK heard the close, and was released after it.
    const std::string sdkLog = TodaysSdkLog(folder);
    EXPECT_TRUE(InOrder(sdkLog, "MeetingRoomImpl::OnMeetingClosed.", "VynSdkManager::releaseSdk.")) << sdkLog;
    // The meeting server: the close (6507), then both leaves (6505).
    EXPECT_TRUE(servers.Servers().Wait("meeting", "recv", 2, 6505));
    EXPECT_EQ(servers.Servers().Count("meeting", "recv", 6507), 1);
}

} // namespace
