// The login window in-process: input checks, result handling, the room-password prompt,
// "loginCfg", the title bar, and a real anonymous login against the local servers.
#include "ClientLoginServers.h"
#include "ClientStart.h"
#include "ClientTestEnv.h"
#include "CommonUtil/TestPoint.h"
#include "FileManagerTestControl.h"
#include "LoginPages.h"
#include "LoginSetting.h"
#include "LoginSettingBar.h"
#include "LoginWidget.h"
#include "MeetingWidget.h"
#include "SdkErrorTexts.h"
#include "SdkEvents.h"
#include "SdkManager.h"
#include "UiManager.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTreeWidget>

#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace {

using XV_SDK::SdkInitParam;

// Records the SDK event types a window receives.
class LoginEventRecorder : public QObject {
public:
    std::vector<int> types;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() >= kFirstSdkEvent && event->type() <= kLastSdkEvent) types.push_back(event->type());
        return false;
    }
    bool Has(int type) const { return std::find(types.begin(), types.end(), type) != types.end(); }
};

class ClientLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoginWidget::setLoginConfigDir(QString::fromStdString(folder.path()));
        SdkManager::instance()->m_LoginEventHandler.setReceiver(UiManager::GetInstance());
    }
    void TearDown() override
    {
        SdkManager* sdk = SdkManager::instance();
        sdk->m_LoginEventHandler.setReceiver(nullptr);
        sdk->release();
        for (QWidget* window : {static_cast<QWidget*>(login.data()), static_cast<QWidget*>(meeting.data())})
            delete window;
        QApplication::processEvents();
        LoginWidget::setLoginConfigDir(QString());
    }
    LoginWidget* Open()
    {
        login = UiManager::GetInstance()->loginWidget();
        login->show();
        return login;
    }
    QString ConfigPath() const { return QString::fromStdString(folder.path()) + "/loginCfg"; }
    void WriteConfig(const std::map<QString, QString>& values)
    {
        QSettings config(ConfigPath(), QSettings::IniFormat);
        for (const auto& value : values) config.setValue(value.first, value.second);
    }
    template <typename T>
    static T* Child(QWidget* page, const char* name)
    {
        T* child = page->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    static void Type(QWidget* page, const char* name, const QString& text)
    {
        QLineEdit* edit = Child<QLineEdit>(page, name);
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    vyntest::ClientTestFolder folder{"client_login"};
    vyntest::ModalBoxWatcher boxes;
    QPointer<LoginWidget> login;
    QPointer<MeetingWidget> meeting;
};

TEST_F(ClientLogin, InputChecksRunInOrderBeforeAnySdkCall)
{
    // The SDK is not initialised: a login that passes the checks shows the bridge's failure box,
    // so a row ending in a check's text shows that no SDK call was made.
    struct Row {
        bool account;
        QString user, password, meetingNumber;
        QString box;
    };
    const Row rows[] = {
        {true, "", "", "", "请输入用户名"},
        {true, "", "pw", "", "请输入用户名"},
        {true, "alice", "", "", "请输入密码"},
        {true, "alice", "pw", "", "Account login failed."},
        {false, "", "", "", "请输入昵称"},
        {false, "", "pw", "1001", "请输入昵称"},
        {false, "bob", "pw", "", "请输入会议号"},
        {false, "bob", "pw", "0", "会议室不存在"},
        {false, "bob", "pw", "abc", "会议室不存在"},
        {false, "bob", "", "1001", "请输入会议密码"},
        {false, "bob", "pw", "1001", "Anonymous login failed."},
    };
    Open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.box.toStdString() + " " + row.user.toStdString() + "/" + row.meetingNumber.toStdString());
        boxes.Clear();
        QWidget* page = row.account ? static_cast<QWidget*>(login->m_AccountPage) : login->m_AnonymousPage;
        login->showPage(row.account ? 0 : 1);
        Type(page, "username", row.user);
        Type(page, "password", row.password);
        if (!row.account) Type(page, "meetingID", row.meetingNumber);
        QTest::mouseClick(Child<QPushButton>(page, "pushButton"), Qt::LeftButton);
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{row.box});
    }
    // The options of the join page reach the login window.
    EXPECT_TRUE(login->m_OpenCamera);
    EXPECT_TRUE(login->m_OpenMicrophone);
    EXPECT_EQ(login->m_MeetingNumber, "1001");
}

TEST_F(ClientLogin, ResultsShowTheirTextsAndEnterTheRightRoom)
{
    struct Row {
        int type, value;
        QString accountRoom, meetingNumber;
        std::vector<QString> boxes;
    };
    const std::vector<Row> rows = {
        {ACCOUNT_LOGIN_EVENT, 5, "", "", {"登录失败 errorCode=5！"}},
        {ACCOUNT_LOGIN_EVENT, 0, "", "", {"会议室不存在"}},
        {ACCOUNT_LOGIN_EVENT, 0, "x", "", {"会议室不存在"}},
        // A room is entered (the bridge without SDK refuses it): the account's, else the typed one.
        {ACCOUNT_LOGIN_EVENT, 0, "1001", "", {"Enter room failed."}},
        {ACCOUNT_LOGIN_EVENT, 0, "", "77", {"Enter room failed."}},
        {OFFLINE_EVENT, 3, "", "", {}},
        {ANONYMOUS_LOGIN_EVENT, 1, "", "", {"Anonymous login failed, result: 1 (" + sdkErrorText(1) + ")"}},
        {ANONYMOUS_LOGIN_EVENT, 73, "", "", {"Anonymous login failed, result: 73 ()"}},
        {ENTER_ROOM_EVENT, 71, "", "", {"Enter room failed, result: 71 (" + sdkErrorText(71) + ")"}},
        {ENTER_ROOM_EVENT, 100, "", "", {"Enter room failed, result: 100 ()"}},
        {PAAS_LOGIN_EVENT, 0, "", "", {}},
        {PAAS_LOGIN_EVENT, 80, "", "", {"Login PaaS failed, result: 80 ()"}},
    };
    Open();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + "/" + std::to_string(row.value));
        boxes.Clear();
        login->m_AccountRoomId = row.accountRoom;
        login->m_MeetingNumber = row.meetingNumber;
        SdkCommonEvent event(row.type, row.value);
        QCoreApplication::sendEvent(login, &event);
        EXPECT_EQ(boxes.Texts(), row.boxes);
    }
    // A successful anonymous login or room entry makes the meeting window, not shown.
    for (int type : {ANONYMOUS_LOGIN_EVENT, ENTER_ROOM_EVENT}) {
        delete meeting.data();
        SdkCommonEvent event(type, 0);
        QCoreApplication::sendEvent(login, &event);
        meeting = UiManager::GetInstance()->meetingWidget();
        EXPECT_FALSE(meeting->isVisible());
    }
    // Leaving the meeting shows the login window again and tells the meeting window.
    login->hide();
    bool finished = false;
    QObject::connect(meeting, &MeetingWidget::exitMeetingFinish, [&] { finished = true; });
    SdkCommonEvent exit(EXIT_ROOM_EVENT, 0);
    QCoreApplication::sendEvent(login, &exit);
    EXPECT_TRUE(login->isVisible());
    EXPECT_TRUE(finished);
}

TEST_F(ClientLogin, RoomPasswordPromptIsCentredAndClosingItCancels)
{
    Open();
    SdkCommonEvent event(ENTER_ROOM_EVENT, 6);
    QCoreApplication::sendEvent(login, &event);
    InputWidget* prompt = login->findChild<InputWidget*>();
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_EQ(prompt->windowTitle(), "登录");
    QLineEdit* input = Child<QLineEdit>(prompt, "textEdit_input");
    EXPECT_EQ(input->placeholderText(), "会议室密码");
    EXPECT_EQ(input->echoMode(), QLineEdit::Password);
    EXPECT_EQ(prompt->pos(), QPoint(login->x() + (login->width() - prompt->width()) / 2,
                                    login->y() + (login->height() - prompt->height()) / 2));
    vyntest::SaveWidgetScreenshot(prompt, "client_login_password_prompt");
    QPointer<InputWidget> guard(prompt);
    prompt->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(ClientLogin, PromptCallsItsCallbackOnceWhicheverWayItEnds)
{
    struct Call {
        QString text;
        bool cancelled;
        bool operator==(const Call& other) const { return text == other.text && cancelled == other.cancelled; }
    };
    struct Row {
        const char* name;
        bool hasCallback;
        bool okResult;
        bool clickOk;
        bool closeAfter;
        std::vector<Call> calls;
        bool openAtEnd;
    };
    const Row rows[] = {
        {"ok accepted", true, true, true, true, {{"pw", false}}, false},
        {"ok refused, then closed", true, false, true, true, {{"pw", false}, {"pw", true}}, false},
        {"ok refused, left open", true, false, true, false, {{"pw", false}}, true},
        {"closed", true, true, false, true, {{"pw", true}}, false},
        {"no callback", false, true, true, false, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Call> calls;
        InputWidget::Callback callback;
        if (row.hasCallback) {
            callback = [&calls, &row](const QString& text, bool cancelled) {
                calls.push_back({text, cancelled});
                return row.okResult;
            };
        }
        QPointer<InputWidget> prompt(new InputWidget(nullptr, "t", "p", callback));
        prompt->show();
        QTest::keyClicks(Child<QLineEdit>(prompt, "textEdit_input"), "pw");
        if (row.clickOk) QTest::mouseClick(Child<QPushButton>(prompt, "pushButton_ok"), Qt::LeftButton);
        if (row.closeAfter && prompt) prompt->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(!prompt.isNull(), row.openAtEnd);
        EXPECT_TRUE(calls == row.calls);
        delete prompt.data();
    }
}

TEST_F(ClientLogin, PagesFormsAndTitleBarDragging)
{
    Open();
    EXPECT_EQ(Child<QStackedWidget>(login, "m_stackedWidget")->currentIndex(), 1);
    EXPECT_TRUE(login->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(login->windowTitle(), "VynDemo");
    vyntest::SaveWidgetScreenshot(login, "client_login_page_anonymous");
    QTest::mouseClick(Child<QPushButton>(login, "returnPushButton"), Qt::LeftButton);
    EXPECT_EQ(Child<QStackedWidget>(login, "m_stackedWidget")->currentIndex(), 2);
    vyntest::SaveWidgetScreenshot(login, "client_login_page_choice");
    QTest::mouseClick(Child<QPushButton>(login->m_SelectPage, "accountPushButton"), Qt::LeftButton);
    EXPECT_EQ(Child<QStackedWidget>(login, "m_stackedWidget")->currentIndex(), 0);
    vyntest::SaveWidgetScreenshot(login, "client_login_page_account");
    QTest::mouseClick(Child<QPushButton>(login, "returnPushButton"), Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>(login->m_SelectPage, "anonyPushButton"), Qt::LeftButton);
    EXPECT_EQ(Child<QStackedWidget>(login, "m_stackedWidget")->currentIndex(), 1);
    EXPECT_EQ(Child<QLineEdit>(login->m_AnonymousPage, "password")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(Child<QCheckBox>(login->m_AnonymousPage, "checkBox_2")->isChecked());

    // The grabbed point of the bar stays under the cursor.
    LoginSettingBar* bar = Child<LoginSettingBar>(login, "m_loginSettingBar");
    const QPoint grab(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, grab, bar->mapToGlobal(grab), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &press);
    const QPoint target(210, 170);
    const QPoint cursor = target + bar->mapTo(login, grab);
    QMouseEvent move(QEvent::MouseMove, bar->mapFromGlobal(cursor), cursor, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &move);
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return login->pos() == target; })) << login->pos().x();
}

TEST_F(ClientLogin, ConfigFileKeepsThePasswordOnlyWhenRememberedAndIsOwnerOnly)
{
    // No file: empty fields, nothing sent or written.
    Open();
    EXPECT_FALSE(login->readLoginConfig());
    EXPECT_TRUE(Child<QLineEdit>(login->m_AccountPage, "username")->text().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(ConfigPath()));
    delete login.data();

    WriteConfig({{"ServerInfo/ServerAddr", "127.0.0.1"},
                 {"ServerInfo/ServerPort", "70000"},
                 {"ServerInfo/ClientID", "cid"},
                 {"ServerInfo/Secret", "sec"},
                 {"AcountLoginInfo/UserName", "alice"},
                 {"AcountLoginInfo/UserPwd", "pw"},
                 {"AcountLoginInfo/AcountRoomID", "1001"}});
    chmod(ConfigPath().toLocal8Bit().constData(), 0644);
    Open();
    EXPECT_EQ(login->m_ServerPort, "70000");
    EXPECT_EQ(login->m_AccountRoomId, "1001");
    EXPECT_EQ(Child<QLineEdit>(login->m_AccountPage, "username")->text(), "alice");
    EXPECT_EQ(Child<QLineEdit>(login->m_AccountPage, "password")->text(), "pw");
    QCheckBox* remember = Child<QCheckBox>(login->m_AccountPage, "checkBox");
    EXPECT_TRUE(remember->isChecked());

    struct stat info {};
    const auto mode = [&] {
        stat(ConfigPath().toLocal8Bit().constData(), &info);
        return info.st_mode & 0777;
    };
    // All four server values set: applied and saved at construction, which makes it owner-only.
    EXPECT_EQ(mode(), 0600u);

    for (bool kept : {false, true}) {
        remember->setChecked(kept);
        login->m_AccountPassword = "pw2";
        login->saveLoginConfig();
        QSettings config(ConfigPath(), QSettings::IniFormat);
        EXPECT_EQ(config.value("AcountLoginInfo/UserPwd").toString(), kept ? "pw2" : "");
        EXPECT_EQ(config.value("ServerInfo/ServerPort").toString(), "70000");
        EXPECT_EQ(config.value("AcountLoginInfo/AcountRoomID").toString(), "1001");
        EXPECT_EQ(mode(), 0600u);
    }
}

TEST_F(ClientLogin, ServerSettingsCheckInOrderThenApplyAndStore)
{
    // No file: four empty fields.
    Open();
    const auto openSettings = [&] {
        QTest::mouseClick(Child<QPushButton>(login, "settingPushButton"), Qt::LeftButton);
        LoginSettingWiget* window = login->m_LoginSetting;
        EXPECT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
        return window;
    };
    QPointer<LoginSettingWiget> window = openSettings();
    for (const char* name : {"addr", "port", "clientId", "secret"})
        EXPECT_TRUE(Child<QLineEdit>(window, name)->text().isEmpty()) << name;
    EXPECT_EQ(Child<QLineEdit>(window, "secret")->echoMode(), QLineEdit::Password);
    QTreeWidget* tree = Child<QTreeWidget>(window, "treeWidget");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "会议");
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), "高级设置");

    struct Row {
        QString addr, port, clientId, secret, box;
    };
    const Row rows[] = {
        {"", "", "", "", "IP地址不能为空"},
        {"", "8000", "c", "s", "IP地址不能为空"},
        {"10.0.0.1", "", "c", "s", "端口不能为空"},
        {"10.0.0.1", "8000", "", "s", "ClientID不能为空"},
        {"10.0.0.1", "8000", "c", "", "Secret不能为空"},
        // A port no socket has (the SDK would take it as 0 and every login fail) is refused.
        {"10.0.0.1", "70000", "c", "s", "端口无效，请输入1到65535之间的数字"},
        {"10.0.0.1", "80a", "c", "s", "端口无效，请输入1到65535之间的数字"},
        {"10.0.0.1", "0", "c", "s", "端口无效，请输入1到65535之间的数字"},
        {"10.0.0.1", "-1", "c", "s", "端口无效，请输入1到65535之间的数字"},
    };
    QPushButton* apply = Child<QPushButton>(window, "pushButton");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.box.toStdString());
        boxes.Clear();
        Type(window, "addr", row.addr);
        Type(window, "port", row.port);
        Type(window, "clientId", row.clientId);
        Type(window, "secret", row.secret);
        QTest::mouseClick(apply, Qt::LeftButton);
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{row.box});
        EXPECT_FALSE(QFileInfo::exists(ConfigPath()));
        EXPECT_TRUE(apply->isEnabled());
    }
    boxes.Clear();
    Type(window, "addr", "10.0.0.1");
    Type(window, "port", "65535");
    Type(window, "clientId", "cid");
    Type(window, "secret", "sec");
    vyntest::SaveWidgetScreenshot(window, "client_login_server_settings");
    // Clicked where a user sees it: the centre of "应用" in the window's coordinates is inside
    // the window and hits the button.
    const QPoint centre = apply->mapTo(window, apply->rect().center());
    EXPECT_TRUE(window->rect().contains(centre));
    QWidget* hit = window->childAt(centre);
    ASSERT_EQ(hit, apply);
    QTest::mouseClick(hit, Qt::LeftButton, Qt::NoModifier, hit->mapFrom(window, centre));
    // The SDK is not initialised here, so it refuses the values: the user is told, Apply stays
    // enabled for another try, and the values are stored all the same for the next start.
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{"登录信息设置失败！"});
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_EQ(login->m_ServerPort, "65535");
    EXPECT_EQ(login->m_Secret, "sec");
    {
        QSettings config(ConfigPath(), QSettings::IniFormat);
        EXPECT_EQ(config.value("ServerInfo/ServerPort").toString(), "65535");
        EXPECT_EQ(config.value("ServerInfo/ServerAddr").toString(), "10.0.0.1");
    }
    // Its bar drags it, its close button closes (and deletes) it.
    QWidget* bar = Child<QWidget>(window, "widget");
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(3, 3), bar->mapToGlobal(QPoint(3, 3)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &press);
    const QPoint target(40, 60);
    const QPoint cursor = target + bar->mapTo(window, QPoint(3, 3));
    QMouseEvent move(QEvent::MouseMove, bar->mapFromGlobal(cursor), cursor, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &move);
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return window->pos() == target; }));
    QTest::mouseClick(Child<QPushButton>(window, "btn_close"), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());

    // Reopened: the stored values, Apply enabled again.
    window = openSettings();
    EXPECT_EQ(Child<QLineEdit>(window, "port")->text(), "65535");
    EXPECT_EQ(Child<QLineEdit>(window, "clientId")->text(), "cid");
    EXPECT_TRUE(Child<QPushButton>(window, "pushButton")->isEnabled());
    window->close();
}

// The SDK initialised in-process against the local servers; the server values come from
// "loginCfg" at the window's construction.
class ClientLoginServersTest : public ClientLogin {
protected:
    // `storedServer`: the server values are in "loginCfg" before the window opens.
    bool Start(bool storedServer = true)
    {
        if (!servers.Ok()) return false;
        setenv("VYN_WEBREQUEST_CA_BUNDLE", servers.CaSetting().substr(strlen("VYN_WEBREQUEST_CA_BUNDLE=")).c_str(), 1);
        QDir().mkpath(getWorkDir());
        SdkInitParam param{};
        param.workDir = toSdkString(getWorkDir());
        param.autoOpenRemoteAudio = false;
        if (!SdkManager::instance()->init(UiManager::GetInstance(), &param)) return false;
        if (storedServer)
            WriteConfig({{"ServerInfo/ServerAddr", "127.0.0.1"},
                         {"ServerInfo/ServerPort", QString::number(servers.EntrancePort())},
                         {"ServerInfo/ClientID", vyntest::ClientLoginServers::kClientId},
                         {"ServerInfo/Secret", vyntest::ClientLoginServers::kClientSecret}});
        Open();
        login->installEventFilter(&events);
        return true;
    }
    void TearDown() override
    {
        unsetenv("VYN_WEBREQUEST_CA_BUNDLE");
        ClientLogin::TearDown();
    }
    void Join(const QString& number, const QString& password)
    {
        login->showPage(1);
        Type(login->m_AnonymousPage, "meetingID", number);
        Type(login->m_AnonymousPage, "password", password);
        Type(login->m_AnonymousPage, "username", "bob");
        QTest::mouseClick(Child<QPushButton>(login->m_AnonymousPage, "pushButton"), Qt::LeftButton);
    }

    vyntest::ClientLoginServers servers;
    LoginEventRecorder events;
};

TEST_F(ClientLoginServersTest, AnonymousLoginEntersTheDemoRoomAndHandsOver)
{
    ASSERT_TRUE(Start());
    Join(QString::number(vyntest::ClientLoginServers::kRoomId), vyntest::ClientLoginServers::kRoomPassword);
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return events.Has(INIT_COMPLETED_EVENT) || !boxes.Texts().empty(); }))
        << events.types.size();
    EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts().front().toStdString();
    EXPECT_TRUE(events.Has(ANONYMOUS_LOGIN_EVENT));
    EXPECT_FALSE(login->isVisible());
    meeting = UiManager::GetInstance()->meetingWidget();
    EXPECT_TRUE(meeting->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(meeting->pos(), QPoint((screen.width() - meeting->width()) / 2, (screen.height() - meeting->height()) / 2));
    EXPECT_EQ(meeting->m_Role, 0);
    EXPECT_TRUE(meeting->m_LaunchParams.openCamera);
    EXPECT_TRUE(meeting->m_LaunchParams.openMicrophone);
    QSettings config(ConfigPath(), QSettings::IniFormat);
    EXPECT_EQ(config.value("ServerInfo/ClientID").toString(), vyntest::ClientLoginServers::kClientId);
    vyntest::SaveWidgetScreenshot(meeting, "client_login_meeting_window");
}

// Values the SDK takes: no box, and Apply stays disabled for the life of the window.
// While a login runs its buttons are off: a double click on "立即加入" entered the room and then
// showed a second login's failure over the meeting. A failed login turns them on again.
TEST_F(ClientLoginServersTest, JoinAndLoginButtonsAreOffWhileALoginRuns)
{
    ASSERT_TRUE(Start());
    QPushButton* join = Child<QPushButton>(login->m_AnonymousPage, "pushButton");
    QPushButton* account = Child<QPushButton>(login->m_AccountPage, "pushButton");
    Join(QString::number(vyntest::ClientLoginServers::kRoomId), "wrong-password");
    EXPECT_FALSE(join->isEnabled());
    EXPECT_FALSE(account->isEnabled());
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return !boxes.Texts().empty(); }));
    EXPECT_TRUE(join->isEnabled());
    EXPECT_TRUE(account->isEnabled());
    boxes.Clear();

    Join(QString::number(vyntest::ClientLoginServers::kRoomId), vyntest::ClientLoginServers::kRoomPassword);
    EXPECT_FALSE(join->isEnabled());
    // The second click of a double click, and a second login however it comes: nothing starts.
    QTest::mouseClick(join, Qt::LeftButton);
    login->anonymousLogin(QString::number(vyntest::ClientLoginServers::kRoomId), "bob",
                          vyntest::ClientLoginServers::kRoomPassword, false, false);
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return events.Has(INIT_COMPLETED_EVENT) || !boxes.Texts().empty(); }));
    meeting = UiManager::GetInstance()->meetingWidget();
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts().front().toStdString();
    EXPECT_TRUE(join->isEnabled());
    EXPECT_FALSE(login->m_LoginRunning);
}

TEST_F(ClientLoginServersTest, ServerSettingsTheSdkTakesDisableApply)
{
    ASSERT_TRUE(Start(false));
    login->showLoginSetting();
    QPointer<LoginSettingWiget> window = login->m_LoginSetting;
    ASSERT_NE(window, nullptr);
    Type(window, "addr", "127.0.0.1");
    Type(window, "port", QString::number(servers.EntrancePort()));
    Type(window, "clientId", vyntest::ClientLoginServers::kClientId);
    Type(window, "secret", vyntest::ClientLoginServers::kClientSecret);
    QPushButton* apply = Child<QPushButton>(window, "pushButton");
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_FALSE(apply->isEnabled());
    QSettings config(ConfigPath(), QSettings::IniFormat);
    EXPECT_EQ(config.value("ServerInfo/ServerPort").toString(), QString::number(servers.EntrancePort()));
    window->close();
}

// The audio dump in a meeting: the local audio observer on (as the user menu turns it on), the
// microphone broadcast, and the stand-in's synthetic microphone bytes end up in the dump file.
TEST_F(ClientLoginServersTest, AudioDumpHoldsTheSyntheticMicrophonesBytesInAMeeting)
{
    ASSERT_TRUE(Start());
    Join(QString::number(vyntest::ClientLoginServers::kRoomId), vyntest::ClientLoginServers::kRoomPassword);
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return events.Has(INIT_COMPLETED_EVENT) || !boxes.Texts().empty(); }));
    ASSERT_TRUE(events.Has(INIT_COMPLETED_EVENT));
    meeting = UiManager::GetInstance()->meetingWidget();
    SdkManager* sdk = SdkManager::instance();
    ASSERT_NE(sdk->m_AudioManager, nullptr);
    ASSERT_EQ(sdk->m_AudioManager->setLocalAudioDataObserver(true), 0);
    sdk->m_AudioEventHandler.setAudioDataDump(true);
    const QString path = sdk->m_AudioEventHandler.audioDumpPath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("LocalAudioData_")) << path.toStdString();
    EXPECT_EQ(sdk->m_AudioManager->broadcastAudio(sdk->m_UserManager->getMyUserId(), true), 0);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return QFileInfo(path).size() > 0; })) << path.toStdString();
    sdk->m_AudioEventHandler.setAudioDataDump(false);
    EXPECT_EQ(sdk->m_AudioManager->setLocalAudioDataObserver(false), 0);
    // Closed: nothing more is written.
    const qint64 closed = QFileInfo(path).size();
    EXPECT_GT(closed, 0);
    sdk->exitMeeting();
    EXPECT_EQ(QFileInfo(path).size(), closed);
}

// An account login enters the account's own room ("AcountRoomID"); the room wants a password:
// the prompt comes, a wrong password brings it again, the right one enters that room.
TEST_F(ClientLoginServersTest, AccountRoomWithAPasswordPromptsUntilTheRightOne)
{
    WriteConfig({{"AcountLoginInfo/AcountRoomID", QString::number(vyntest::ClientLoginServers::kRoomId)}});
    ASSERT_TRUE(Start());
    login->showPage(0);
    Type(login->m_AccountPage, "username", "alice");
    Type(login->m_AccountPage, "password", "secret-1");
    QTest::mouseClick(Child<QPushButton>(login->m_AccountPage, "pushButton"), Qt::LeftButton);
    const auto prompt = [&]() -> InputWidget* {
        InputWidget* found = nullptr;
        vyntest::ProcessEventsUntil([&] {
            for (InputWidget* widget : login->findChildren<InputWidget*>())
                if (widget->isVisible()) found = widget;
            return found != nullptr || !boxes.Texts().empty();
        });
        return found;
    };
    for (const char* password : {"wrong", vyntest::ClientLoginServers::kRoomPassword}) {
        SCOPED_TRACE(password);
        InputWidget* asking = prompt();
        ASSERT_NE(asking, nullptr) << (boxes.Texts().empty() ? "" : boxes.Texts().front().toStdString());
        QTest::keyClicks(Child<QLineEdit>(asking, "textEdit_input"), password);
        QTest::mouseClick(Child<QPushButton>(asking, "pushButton_ok"), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return events.Has(INIT_COMPLETED_EVENT) || !boxes.Texts().empty(); }));
    EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts().front().toStdString();
    EXPECT_TRUE(events.Has(ACCOUNT_LOGIN_EVENT));
    EXPECT_FALSE(login->isVisible());
    meeting = UiManager::GetInstance()->meetingWidget();
    EXPECT_TRUE(meeting->isVisible());
    // The front server had the account's room asked for, with the password once it was right.
    EXPECT_GE(servers.Servers().Count("meeting", "recv", 6501), 1);
}

// A wrong room password on the join page: the front server's code (8457) reaches the box as the
// SDK's code with its text.
TEST_F(ClientLoginServersTest, AServersFailureCodeIsShownWithItsText)
{
    ASSERT_TRUE(Start());
    Join(QString::number(vyntest::ClientLoginServers::kRoomId), "wrong");
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return !boxes.Texts().empty(); }));
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Anonymous login failed, result: 6 (" + sdkErrorText(6) + ")"});
    EXPECT_FALSE(events.Has(INIT_COMPLETED_EVENT));
    EXPECT_TRUE(login->isVisible());
}

// A join whose start is never decided (the file server holds its answer): the SDK ends the entry
// at the start's bound (shortened here) with 27, the box says so, and "立即加入" and the login
// button are on again.
TEST_F(ClientLoginServersTest, AJoinWhoseStartNeverComesGivesTheBoxAndTheButtonsBack)
{
    commonutil::SetTestValueHandler([](const char* name, int64_t value) -> int64_t {
        return std::strcmp(name, "LoginImpl: the start's bound") == 0 ? 1500 : value;
    });
    std::shared_ptr<void> restore(nullptr, [](void*) { commonutil::SetTestValueHandler(nullptr); });
    ASSERT_TRUE(Start());
    IFileManagerTestControl* files = GetFileManagerTestControl();
    ASSERT_NE(files, nullptr);
    files->HoldLoginResults(true);
    std::shared_ptr<void> answer(nullptr, [files](void*) { files->Reset(); });
    QPushButton* join = Child<QPushButton>(login->m_AnonymousPage, "pushButton");
    QPushButton* account = Child<QPushButton>(login->m_AccountPage, "pushButton");
    Join(QString::number(vyntest::ClientLoginServers::kRoomId), vyntest::ClientLoginServers::kRoomPassword);
    EXPECT_FALSE(join->isEnabled());
    EXPECT_FALSE(account->isEnabled());
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return !boxes.Texts().empty(); }));
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Enter room failed, result: 27 (" + sdkErrorText(27) + ")"});
    EXPECT_TRUE(events.Has(ANONYMOUS_LOGIN_EVENT));
    EXPECT_FALSE(events.Has(INIT_COMPLETED_EVENT));
    EXPECT_TRUE(join->isEnabled());
    EXPECT_TRUE(account->isEnabled());
    EXPECT_TRUE(login->isVisible());
}

// No stored server: the values typed into the settings window are stored and the next login
// goes to that address.
TEST_F(ClientLoginServersTest, ANewServerAddressIsStoredAndUsed)
{
    ASSERT_TRUE(Start(false));
    QTest::mouseClick(Child<QPushButton>(login, "settingPushButton"), Qt::LeftButton);
    QPointer<LoginSettingWiget> window = login->m_LoginSetting;
    ASSERT_FALSE(window.isNull());
    Type(window, "addr", "127.0.0.1");
    Type(window, "port", QString::number(servers.EntrancePort()));
    Type(window, "clientId", vyntest::ClientLoginServers::kClientId);
    Type(window, "secret", vyntest::ClientLoginServers::kClientSecret);
    QTest::mouseClick(Child<QPushButton>(window, "pushButton"), Qt::LeftButton);
    EXPECT_TRUE(boxes.Texts().empty());
    window->close();
    {
        QSettings config(ConfigPath(), QSettings::IniFormat);
        EXPECT_EQ(config.value("ServerInfo/ServerPort").toString(), QString::number(servers.EntrancePort()));
    }
    Join(QString::number(vyntest::ClientLoginServers::kRoomId), vyntest::ClientLoginServers::kRoomPassword);
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return events.Has(INIT_COMPLETED_EVENT) || !boxes.Texts().empty(); }));
    EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts().front().toStdString();
    EXPECT_EQ(servers.Servers().Count("entrance", "recv", 1000), 1);
    // Closed with the test: left open, its start-up timer opened the camera in the next test's
    // room before that room had started (a "StartPublishVideo failed" box there).
    meeting = UiManager::GetInstance()->meetingWidget();
}

// The entrance server's port, reachable only from the moment Open() is called: each connection
// to it is passed on to the real server, on the GUI thread.
class LatePort : public QObject {
public:
    explicit LatePort(int target) : m_target(target)
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
    }
    int Port() const { return m_port; }
    bool Open()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* in = m_server.nextPendingConnection()) {
                auto* out = new QTcpSocket(in);
                connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
                connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
                connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
                connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
                out->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_target));
            }
        });
        return m_server.listen(QHostAddress::LocalHost, static_cast<quint16>(m_port));
    }

private:
    int m_target;
    int m_port = 0;
    QTcpServer m_server;
};

// The program started while its entrance server could not be reached: a later login asks the
// server again instead of failing at once with 41 until the settings are applied anew.
TEST_F(ClientLoginServersTest, ALoginAfterAStartWithTheServerDownReachesTheRoom)
{
    ASSERT_TRUE(servers.Ok());
    LatePort late(servers.EntrancePort());
    WriteConfig({{"ServerInfo/ServerAddr", "127.0.0.1"},
                 {"ServerInfo/ServerPort", QString::number(late.Port())},
                 {"ServerInfo/ClientID", vyntest::ClientLoginServers::kClientId},
                 {"ServerInfo/Secret", vyntest::ClientLoginServers::kClientSecret}});
    // The window hands the stored server to the SDK at once; nothing answers there yet.
    ASSERT_TRUE(Start(false));
    // Until that update has failed: a login while it still runs waits for it and takes its failure.
    ASSERT_TRUE(vyntest::ProcessEventsUntil([] {
        return vyntest::WorkLogText(getWorkDir().toStdString()).find("LoginImpl::OnServerUpdated: the update failed") !=
               std::string::npos;
    }));
    EXPECT_EQ(servers.Servers().Count("entrance", "recv", 1000), 0);
    ASSERT_TRUE(late.Open());
    Join(QString::number(vyntest::ClientLoginServers::kRoomId), vyntest::ClientLoginServers::kRoomPassword);
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return events.Has(INIT_COMPLETED_EVENT) || !boxes.Texts().empty(); }));
    EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts().front().toStdString();
    EXPECT_GE(servers.Servers().Count("entrance", "recv", 1000), 1);
    meeting = UiManager::GetInstance()->meetingWidget();
}

} // namespace
