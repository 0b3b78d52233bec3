// The start-up run in-process: arguments to mode, exit code, boxes and the first window; the
// SDK's initialisation replaced where a test only looks at the order of the steps.
#include "ClientStart.h"
#include "ClientTestEnv.h"
#include "CommandLine.h"
#include "LogMessageHandler.h"
#include "MeetingWidget.h"
#include "SdkManager.h"
#include "UiManager.h"
#include "LoginWidget.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

using vyntest::Base64;

// What one start-up showed, read inside its event loop.
struct Seen {
    bool sdkInitialised = false;
    bool eventLoop = false;
    bool loginVisible = false;
    QPoint loginPos;
    QSize loginSize;
    bool meetingExists = false;
    bool meetingVisible = false;
    bool meetingLauncherMode = false;
    bool closeRoomHidden = false;
    bool meetingIcon = false;
    int role = 0;
    QString title;
    bool quitOnLastClosed = true;
    QString styleSheet;
    std::vector<QString> boxes;
    std::vector<QString> openBoxes; // non-modal, open when the event loop starts
};

class ClientStart : public ::testing::Test {
protected:
    // Runs the start-up on `line` (split as the launcher's command line is); `realSdk` keeps the
    // SDK's own initialisation.
    int Run(const std::string& line, bool realSdk = false, bool sdkResult = true)
    {
        seen = Seen();
        StartHooks hooks;
        std::unique_ptr<vyntest::ModalBoxWatcher> watcher;
        hooks.applicationReady = [&] {
            setLogProgramDir(QString::fromStdString(folder.path()));
            watcher = std::make_unique<vyntest::ModalBoxWatcher>();
        };
        if (!realSdk) {
            hooks.initSdk = [&, sdkResult](const QString&) {
                seen.sdkInitialised = true;
                return sdkResult;
            };
        }
        hooks.eventLoopStarting = [&] {
            seen.eventLoop = true;
            seen.sdkInitialised = seen.sdkInitialised || realSdk;
            seen.styleSheet = qApp->styleSheet();
            seen.quitOnLastClosed = QApplication::quitOnLastWindowClosed();
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* login = qobject_cast<LoginWidget*>(widget)) {
                    seen.loginVisible = login->isVisible();
                    seen.loginPos = login->pos();
                    seen.loginSize = login->size();
                    vyntest::SaveWidgetScreenshot(login, "client_start_login_window");
                }
                if (auto* meeting = qobject_cast<MeetingWidget*>(widget)) {
                    seen.meetingExists = true;
                    seen.meetingVisible = meeting->isVisible();
                    seen.meetingLauncherMode = meeting->m_LauncherMode.load();
                    seen.role = meeting->m_Role;
                    seen.title = meeting->windowTitle();
                    seen.meetingIcon = !meeting->windowIcon().isNull();
                    seen.closeRoomHidden =
                        meeting->findChild<QPushButton*>("pushButton_close_room")->isHidden();
                    if (seen.meetingVisible) vyntest::SaveWidgetScreenshot(meeting, "client_start_meeting_window");
                }
            }
            // Warnings that do not hold up the start are open now; answered here.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible()) continue;
                seen.openBoxes.push_back(box->text());
                box->close();
            }
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        };
        hooks.eventLoopEnded = [&] {
            // The windows belong to the application object that goes with this run.
            std::vector<QPointer<QWidget>> windows;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<LoginWidget*>(widget) || qobject_cast<MeetingWidget*>(widget)) windows.push_back(widget);
            }
            for (QPointer<QWidget>& window : windows) delete window.data();
        };
        std::vector<std::string> arguments = splitCommandLine(line);
        const int code = WinMain(arguments, hooks);
        if (watcher) {
            seen.boxes = watcher->Texts();
        }
        seen.boxes.insert(seen.boxes.end(), seen.openBoxes.begin(), seen.openBoxes.end());
        return code;
    }
    QString Log()
    {
        return QString::fromStdString(vyntest::ReadFile(
            folder.path() + "/logs/" + QDate::currentDate().toString("yyyy-MM-dd").toStdString() + "log.txt"));
    }

    vyntest::ClientTestFolder folder{"client_start"};
    Seen seen;
};

TEST_F(ClientStart, LoginModeShowsTheLoginWindowCentred)
{
    for (const char* line : {"/opt/vyn/QtVynMeeting", "\"/opt/my vyn/QtVynMeeting\" \"\""}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(Run(line), 0);
        EXPECT_TRUE(seen.sdkInitialised);
        EXPECT_TRUE(seen.loginVisible);
        EXPECT_FALSE(seen.meetingExists);
        const QSize screen(1600, 1024);
        EXPECT_EQ(seen.loginPos, QPoint((screen.width() - seen.loginSize.width()) / 2,
                                        (screen.height() - seen.loginSize.height()) / 2));
        EXPECT_TRUE(seen.quitOnLastClosed);
        EXPECT_TRUE(seen.styleSheet.contains("QPushButton"));
        EXPECT_TRUE(seen.boxes.empty());
    }
    EXPECT_TRUE(Log().contains("Debug: strParam: /opt/my vyn/QtVynMeeting\r\n"));
    EXPECT_TRUE(Log().contains("Debug: 角色: 0\r\n"));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(folder.home()) + "/Documents/QtVynMeeting").isDir());
}

TEST_F(ClientStart, FailedSdkInitialisationEndsWithZeroAndNoWindow)
{
    EXPECT_EQ(Run("prog", false, false), 0);
    EXPECT_FALSE(seen.eventLoop);
    EXPECT_EQ(Run("prog 7 " + Base64(R"({"bShowInterface": 1})"), false, false), 0);
    EXPECT_FALSE(seen.eventLoop);
}

TEST_F(ClientStart, LauncherModeRolesAndTheShowFlag)
{
    struct Case {
        std::string line;
        bool visible;
        bool closeRoomHidden;
        int role;
        std::vector<QString> boxes;
    };
    const std::string show = Base64(R"({"bShowInterface": 1, "LoginType": "0", "ClientID": "c", "Secret": "s", "ServerAddr": "127.0.0.1", "Port": "1"})");
    const std::string hide = Base64(R"({"bShowInterface": 0, "LoginType": "0", "ClientID": "c", "Secret": "s", "ServerAddr": "127.0.0.1", "Port": "1"})");
    // Nothing listens on port 1: the login warns and goes on.
    const QString portWarning = QStringLiteral("Vyn服务端端口联通检测失败，请注意客户端后续是否工作正常！");
    const Case cases[] = {
        {"prog 7 " + show, true, true, 7, {portWarning}},
        {"prog 7 " + hide, false, true, 7, {portWarning}},
        {"prog abc " + show, true, true, 0, {portWarning}},  // a role that is no number is 0
        // The close-room button is the launcher's own role's only; 105: the window is neither
        // shown nor hidden.
        {"prog 105 " + show, false, false, 105, {portWarning}},
        {"prog 105 " + hide, false, false, 105, {portWarning}},
        {"prog 56 " + show, true, true, 56, {portWarning}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Run(c.line, true), 0);
        EXPECT_TRUE(seen.meetingExists);
        EXPECT_EQ(seen.meetingVisible, c.visible && c.role != 105);
        EXPECT_EQ(seen.closeRoomHidden, c.closeRoomHidden);
        EXPECT_EQ(seen.role, c.role);
        EXPECT_TRUE(seen.meetingLauncherMode);
        EXPECT_EQ(seen.title, "QtVynMeeting");
        EXPECT_TRUE(seen.meetingIcon);
        EXPECT_FALSE(seen.quitOnLastClosed);
        EXPECT_EQ(seen.boxes, c.boxes);
        // The port warning does not hold up the start: it is still open when the event loop
        // (and with it the launcher's socket) runs.
        EXPECT_EQ(seen.openBoxes, c.boxes);
    }
}

// A launcher start whose login cannot start showed its box and then stayed as a process with no
// window and no tray; it ends with -1 as the other launcher failures do, the SDK released.
TEST_F(ClientStart, LauncherLoginThatCannotStartEndsWithMinusOne)
{
    struct Case {
        const char* name;
        std::string json;
        QString box;
    };
    const std::string server = R"("ClientID": "c", "Secret": "s", "ServerAddr": "127.0.0.1")";
    const Case cases[] = {
        {"meeting id as text", R"({"LoginType": "2", "MeetID": "abc", "NickName": "n", "MeetPwd": "p", "Port": "1", )" + server + "}",
         QStringLiteral("匿名登录会议室失败！")},
        {"port out of range", R"({"LoginType": "2", "MeetID": 1001, "Port": "70000", )" + server + "}",
         QStringLiteral("登录信息设置失败！")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run("prog 7 " + Base64(c.json), true), -1);
        EXPECT_NE(std::find(seen.boxes.begin(), seen.boxes.end(), c.box), seen.boxes.end());
        EXPECT_EQ(SdkManager::instance()->m_MeetingApi, nullptr);
    }
}

// Qt's own texts (the standard buttons of a box) come in the program's language.
TEST_F(ClientStart, QtsOwnButtonsSpeakChinese)
{
    const QString file = QLibraryInfo::location(QLibraryInfo::TranslationsPath) + "/qtbase_zh_CN.qm";
    if (!QFileInfo::exists(file)) GTEST_SKIP() << file.toStdString() << " is not installed";
    QString yes;
    StartHooks hooks;
    hooks.initSdk = [](const QString&) { return true; };
    hooks.eventLoopStarting = [&] {
        QMessageBox box(QMessageBox::Question, "t", "是否关闭会议室？", QMessageBox::Yes | QMessageBox::No);
        yes = box.button(QMessageBox::Yes)->text();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    };
    hooks.eventLoopEnded = [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<LoginWidget*>(widget)) delete widget;
    };
    EXPECT_EQ(WinMain({"prog"}, hooks), 0);
    EXPECT_FALSE(yes.isEmpty());
    EXPECT_FALSE(yes.contains("Yes")) << yes.toStdString();
}

TEST_F(ClientStart, BrokenParametersEndWithMinusOneBeforeTheSdk)
{
    struct Case {
        std::string parameter;
        QString box;
    };
    const Case cases[] = {
        {"!!!", "参数为空"},                      // decodes to nothing
        {Base64("{\"MeetID\": 10"), "参数解析失败"}, // broken JSON
        {Base64("[1, 2, 3]"), "参数解析失败"},       // JSON, but no object
        {Base64("\"text\""), "参数解析失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        EXPECT_EQ(Run("prog 7 " + c.parameter), -1);
        EXPECT_FALSE(seen.sdkInitialised);
        EXPECT_FALSE(seen.eventLoop);
        EXPECT_EQ(seen.boxes, std::vector<QString>{c.box});
    }
}

// A role alone (or no argument at all, launcher mode too) has no parameters to log in with: the
// box, then the end, as with broken ones, and no instance lock left behind.
TEST_F(ClientStart, NoParametersEndWithMinusOneBeforeTheSdk)
{
    for (const char* line : {"prog 105", "prog 56", ""}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(Run(line), -1);
        EXPECT_FALSE(seen.sdkInitialised);
        EXPECT_FALSE(seen.eventLoop);
        EXPECT_EQ(seen.boxes, std::vector<QString>{"参数为空"});
    }
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder.tmp()) + "/drvyn.lock"));
    EXPECT_EQ(Run("prog 56 " + Base64("[broken")), -1);
    EXPECT_EQ(seen.boxes, std::vector<QString>{"参数解析失败"}); // the lock was free
}

TEST_F(ClientStart, LaunchParametersReachTheLogMasked)
{
    const std::string json =
        R"({"ClientID": "c", "Secret": "client-secret-9", "UserPwd": "user-pw-9", "MeetPwd": "meet-pw-9", "AdminPwd": "admin-pw-9", "NickName": "nick", "ServerAddr": "127.0.0.1", "Port": "1"})";
    const std::string encoded = Base64(json);
    // With the SDK: its server values are taken, and no login is asked for.
    EXPECT_EQ(Run("prog 7 " + encoded, true), 0);
    const QString log = Log();
    for (const char* secret : {"client-secret-9", "user-pw-9", "meet-pw-9", "admin-pw-9"})
        EXPECT_FALSE(log.contains(secret)) << secret;
    EXPECT_FALSE(log.contains(QString::fromStdString(encoded)));
    EXPECT_TRUE(log.contains(QStringLiteral("解密之前: (%1 characters)").arg(encoded.size())));
    EXPECT_TRUE(log.contains(R"("Secret":"******")"));
    EXPECT_TRUE(log.contains(R"("NickName":"nick")"));
}

// Role 56 takes the single-instance lock: while a running instance holds it the start shows its
// box and ends with 1, before the parameters are looked at; once that instance has ended the
// next start gets past the lock.
TEST_F(ClientStart, RoleFiftySixWhileAnotherInstanceHoldsTheLock)
{
    const std::string program = folder.InstallProgram("QtVynMeeting");
    ASSERT_FALSE(program.empty());
    const std::string lock = folder.tmp() + "/drvyn.lock";
    {
        // The running instance: role 56 without parameters, waiting in its box.
        vyntest::ClientProcess running(program, {"56"});
        ASSERT_TRUE(running.Started());
        ASSERT_TRUE(vyntest::WaitUntil([&] { return QFileInfo::exists(QString::fromStdString(lock)); }));
        EXPECT_EQ(Run("prog 56 " + Base64("[broken")), 1);
        EXPECT_FALSE(seen.sdkInitialised);
        EXPECT_EQ(seen.boxes,
                  std::vector<QString>{QStringLiteral("视频会议系统正在运行中! \n只允许运行该应用程序的一个实例! ")});
    }
    EXPECT_EQ(Run("prog 56 " + Base64("[broken")), -1);
    EXPECT_EQ(seen.boxes, std::vector<QString>{"参数解析失败"});
}

} // namespace
