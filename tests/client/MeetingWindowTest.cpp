// The meeting window in-process under Xvfb, with recording managers in the bridge's pointers:
// its form, the SDK event table, automatic room entry, applications to open this user's
// devices, re-entry through boxes and the leave's loops, the user actions, the exits (each
// ending the event loop with 0) and the count-down box.
#include "CListUserView.h"
#include "CapturedLogs.h"
#include "ClientStart.h"
#include "ClientTestEnv.h"
#include "LayoutCheck.h"
#include "LoginPages.h"
#include "MeetingSdkFakes.h"
#include "WindowOverFakes.h"
#include "MeetingWidget.h"
#include "QChatWidget.h"
#include "SdkEvents.h"
#include "SdkManager.h"
#include "ThreadVoidceCheck.h"
#include "UiManager.h"
#include "VoiceLabl.h"
#include "clientCfg.h"
#include "ui_MeetingWidget.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGraphicsView>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QSettings>
#include <QStandardItemModel>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The tests' look at the window's private operations.
class MeetingWidgetProbe {
public:
    static void UserInfoUpdated(MeetingWidget* w, int user) { w->userInfoUpdated(user); }
    static int TargetUser(MeetingWidget* w, bool* found) { return w->targetUserId(found); }
    static void ToggleUserVideo(MeetingWidget* w, int user, uint8_t channel, bool on)
    {
        w->toggleUserVideo(user, channel, on);
    }
    // Finds the slot by name, so it must be known to Qt's meta-object system. The result is
    // dropped, so a misspelt name shows only as a missing effect. The direct connection runs the
    // slot before this returns, and a test can read the log right after.
    static void Call(MeetingWidget* w, const char* slot) { QMetaObject::invokeMethod(w, slot, Qt::DirectConnection); }
};

namespace {

using meetingtest::FakeSdkInstalled;

// These ids appear as plain numbers in the expected calls: "broadcastVideo 3 12 1" concerns the
// own user, "startRemoteAudio 7" the other one.
constexpr int kMe = 3;
constexpr int kOther = 7;

using clienttest::Capture;
using clienttest::Logs;

size_t CountLogs(const std::string& text)
{
    // Compares whole lines, unlike LogIndex, which is content with a part of a line.
    return static_cast<size_t>(std::count(Logs().begin(), Logs().end(), text));
}

// Index of the first log line holding `text`, or -1.
int LogIndex(const std::string& text)
{
    // Gives the first match only, so tests that compare positions clear the log before the step
    // they look at.
    for (size_t i = 0; i < Logs().size(); ++i)
        if (Logs()[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
}

// The close of the last window also asks the application to quit, which, handled outside its
// loop, would end every later loop at once: a loop of our own takes it.
void TakeApplicationQuit()
{
    // The zero timer ends the loop even when no quit is pending, so the function can be called
    // after every row whether or not a window closed.
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, [] { QCoreApplication::exit(0); });
    end.start(0);
    QApplication::exec();
}

// The text must match in full, with any count or mnemonic, as in "确定(3)" or "&No". Without a match
// it returns null, which the choosers below also use to leave a box unanswered for now.
QAbstractButton* ButtonNamed(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text) return button;
    return nullptr;
}

// Starts each test with user 3 as the own user, user 7 as another one, the fakes in the bridge and
// an open window. `window` becomes null when the widget is deleted, which the tests use to tell a
// closed window from a hidden one.
class MeetingWindow : public meetingtest::WindowOverFakes {
protected:
    void SetUp() override
    {
        WindowOverFakes::SetUp();
        // The settings object is shared by the tests, and some of them change it, so the values
        // relied on here are set for each test.
        clientCfg& config = clientCfg::instance();
        // Count-down boxes close when the watcher answers them, unless a test makes them tick.
        config.countDownTickMs = 60000;
        // With 1 ms the login retries and the function timer come due almost at once.
        config.loginRetryMs = 1;
        config.funcTimerMs = 1;
        // Long enough for an event posted by a test to arrive. Tests that want a wait to run out
        // lower these to 20 ms.
        config.exitWaitMs = 5000;
        config.shareStopWaitMs = 5000;
        config.applyPolicy = clientCfg::ApplyPolicy::Ask;
        // The fakes go in before the window opens, so what it asks of the SDK while it is being
        // built already reaches them.
        InstallFakes(kMe);
        fakes->users.Add(kOther, u"张三");
        // Cleared before the window is made, so the lines logged during its construction stay
        // available to the test.
        Logs().clear();
        OpenWindow(Capture);
        // Connected after the window is open; signals sent during its construction are therefore
        // not in the log.
        RecordSignals();
    }
    void TearDown() override
    {
        // The choosers capture locals of the test body by reference, and those are gone by now.
        // The chooser is removed first, so a box opened during the base's tear-down cannot call
        // into them.
        boxes.SetChooser(nullptr);
        WindowOverFakes::TearDown();
    }
    // Puts the window's signals into the log of the SDK calls, so a test can check the order
    // between both, such as "logout" before "signal exitMeetingFinish". The connections end with
    // the window, so a test that gets a new window calls this again.
    void RecordSignals()
    {
        vyntest::CallLog& log = fakes->sdk.calls;
        MeetingWidget* w = window;
        QObject::connect(w, &MeetingWidget::audioCapDeviceChange, [&log] { log.Add("signal audioCapDeviceChange"); });
        QObject::connect(w, &MeetingWidget::audioPlayDeviceChage, [&log] { log.Add("signal audioPlayDeviceChage"); });
        QObject::connect(w, &MeetingWidget::videoCapDeviceChange, [&log] { log.Add("signal videoCapDeviceChange"); });
        QObject::connect(w, &MeetingWidget::exitMeetingFinish, [&log] { log.Add("signal exitMeetingFinish"); });
        QObject::connect(w, &MeetingWidget::onStopRemoteScreenShare,
                         [&log] { log.Add("signal onStopRemoteScreenShare"); });
        QObject::connect(w, &MeetingWidget::OpenRtspPanel,
                         [&log](int channel) { log.Add("signal OpenRtspPanel " + std::to_string(channel)); });
    }
    // Posts the event and delivers it; boxes it opens are answered by the watcher meanwhile.
    void Deliver(QEvent* event)
    {
        // Qt owns a posted event and deletes it after delivery, so each delivery needs a new one.
        // The second call also delivers other events waiting for the window and returns only when
        // their handlers, with the boxes they open, are done.
        QCoreApplication::postEvent(window, event);
        QCoreApplication::sendPostedEvents(window);
    }
    std::vector<std::string> BoxTexts()
    {
        // Writes each box as "text [button,button]" and then empties the watcher, so the next call
        // reports only boxes opened since this one.
        std::vector<std::string> texts;
        for (const vyntest::ModalBoxWatcher::Box& box : boxes.Boxes())
            texts.push_back(box.text.toStdString() + " [" + box.buttons.join(",").toStdString() + "]");
        boxes.Clear();
        return texts;
    }
    // The chat column's user list holding these users.
    QListView* AddUserList(const std::vector<std::pair<int, QString>>& users)
    {
        // Adds to what the list already holds; it does not clear it first.
        CListUserView* list = window->ui->chatWidget->userList();
        for (const auto& user : users) list->addUser(user.first, user.second);
        return list;
    }
    // Runs the application's event loop until something ends it; its exit code (99: nothing
    // ended it within the shared time-out).
    int RunEventLoop(const std::function<void()>& action)
    {
        // The action has to start inside the running loop, because an exit asked for before exec()
        // would have no effect. The zero timer runs it as soon as the loop is up.
        QTimer::singleShot(0, action);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        // The constant is in seconds and the timer takes milliseconds. No test expects 99, so a
        // loop that nothing ended shows as a wrong code and does not hang the run.
        guard.start(vyntest::kWaitSeconds * 1000);
        const int code = QApplication::exec();
        // Deletions posted with deleteLater() can still be waiting when the loop ends. They are
        // carried out here, so the caller can check at once that the window is null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return code;
    }

    vyntest::ClientTestFolder folder{"client_meeting_window"};
    vyntest::ModalBoxWatcher boxes;
};

TEST_F(MeetingWindow, FormToolbarPanelsAndTimersAsBuilt)
{
    Ui::MeetingWidget* ui = window->ui.get();
    // The views fill a grid of four columns row by row: view 6 sits in row 6 / 4 = 1, column 6 % 4
    // = 2.
    for (int n = 0; n < 16; ++n) {
        auto* view = window->findChild<QGraphicsView*>(QStringLiteral("graphicsView_%1").arg(n));
        ASSERT_NE(view, nullptr) << n;
        int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
        ui->gridLayout_2->getItemPosition(ui->gridLayout_2->indexOf(view), &row, &column, &rowSpan, &columnSpan);
        EXPECT_EQ(row, n / 4) << n;
        EXPECT_EQ(column, n % 4) << n;
        const VideoPanel& panel = window->m_VideoPanels[static_cast<size_t>(n)];
        EXPECT_EQ(panel.view, view);
        EXPECT_FALSE(panel.inUse);
        EXPECT_EQ(panel.userId, -1);
        EXPECT_EQ(panel.recvChannelId, 255);
        EXPECT_EQ(panel.kind, -1);
        EXPECT_EQ(view->styleSheet(), "border-image : url(:/pic/video_default)");
        EXPECT_TRUE(panel.micClosedIcon && panel.micClosedIcon->isHidden());
        EXPECT_TRUE(panel.speakingIcon && panel.speakingIcon->isHidden());
        EXPECT_TRUE(panel.nameLabel && panel.nameLabel->isHidden());
    }
    // The toolbar in its order, with its texts and check ability.
    const std::vector<std::pair<QString, QString>> toolbar = {
        {"pushButton_mic", "解除静音"},        {"pushButton_cam", "开启视频"}, {"pushButton_scr", "屏幕共享"},
        {"pushButton_screen_record", "屏幕录制"}, {"pushButton_maximize_panel", "缩放"}, {"widget_2", ""},
        {"", ""},                               {"pushButton_set", "设置"},     {"pushButton_close_room", "关闭会议室"}};
    ASSERT_EQ(ui->horizontalLayout->count(), static_cast<int>(toolbar.size()));
    for (size_t i = 0; i < toolbar.size(); ++i) {
        QLayoutItem* item = ui->horizontalLayout->itemAt(static_cast<int>(i));
        // The empty name stands for the spacer between "widget_2" and the settings button; a
        // spacer has no widget to look at.
        if (toolbar[i].first.isEmpty()) {
            EXPECT_NE(item->spacerItem(), nullptr);
            continue;
        }
        ASSERT_NE(item->widget(), nullptr) << i;
        EXPECT_EQ(item->widget()->objectName(), toolbar[i].first);
        if (auto* button = qobject_cast<QPushButton*>(item->widget())) {
            EXPECT_EQ(button->text(), toolbar[i].second);
            // Only the first four, microphone, camera, screen share and recording, keep a pressed
            // state; the remaining buttons just fire.
            const bool checkable = i < 4;
            EXPECT_EQ(button->isCheckable(), checkable) << i;
            EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
        }
    }
    EXPECT_EQ(ui->combo_VideoType->count(), 4);
    EXPECT_EQ(ui->combo_VideoType->itemText(2), "显示RTSP");
    EXPECT_FALSE(ui->pushButton_close_room->isHidden());
    EXPECT_FALSE(ui->pushButton_close_room->isEnabled()); // until a manager's meeting starts
    EXPECT_TRUE(ui->pushButton_maximize_panel->styleSheet().contains("url(:/pic/tb_maximize)"));
    EXPECT_TRUE(window->windowTitle().isEmpty());
    EXPECT_EQ(window->size(), QSize(1306, 783));
    // This attribute deletes the window when a close is accepted, and the other tests rely on it
    // when they expect a null `window`.
    EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));
    // These timers exist from the start as children of the window, so they go with it, but they
    // stand still until something arms them. The voice timer checked below is different: it is
    // made only when the meeting is set up.
    for (QTimer* timer : {window->m_FuncTimer, window->m_RtspTimer, window->m_ParamPollTimer, window->m_ShuntTimer,
                          window->m_LoginTimer}) {
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->parent(), window.data());
        EXPECT_FALSE(timer->isActive());
    }
    EXPECT_EQ(window->m_VoiceTimer, nullptr);
    EXPECT_EQ(window->m_Role, 105);
    EXPECT_TRUE(window->m_HideOnClose);

    // The tray icon is made (Xvfb has no tray to show it in); "退出" leads to the exit question.
    window->initTray();
    ASSERT_NE(window->m_TrayIcon, nullptr);
    ASSERT_NE(window->m_TrayIcon->contextMenu(), nullptr);
    QStringList entries;
    // A separator is an action without text, hence the empty entry in the middle of the list.
    for (QAction* action : window->m_TrayIcon->contextMenu()->actions()) entries << action->text();
    EXPECT_EQ(entries, QStringList({"显示", "", "退出"}));

    window->show();
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return window->isVisible(); }));
    vyntest::SaveWidgetScreenshot(window, "meeting_window");

    // Destruction takes away the RTSP devices added while it lived.
    window->m_RtspDeviceIds = {4, 9};
    // Empties the log, so that only the destructor's calls are compared.
    fakes->sdk.calls.Take();
    // Deleted directly and not closed, so neither the exit question nor the leave takes part; the
    // devices are removed in the order of the list.
    delete window.data();
    EXPECT_EQ(fakes->sdk.calls.Take(), (std::vector<std::string>{"removeRtspDevice 4", "removeRtspDevice 9"}));
}

TEST_F(MeetingWindow, CloseHidesTrayBringsBackAndTheFilterHidesUsedPanelsOfOtherKinds)
{
    // Under the launcher, with a tray to bring it back.
    window->m_LauncherMode.store(true);
    // Set by hand because the test's display has no tray; without it the close below would lead to
    // the exit question.
    window->m_TrayAvailable = true;
    window->show();
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return window->isVisible(); }));
    // The window only hides, so WA_DeleteOnClose does not take effect and the same object can be
    // shown again.
    window->close();
    EXPECT_FALSE(window.isNull());
    EXPECT_FALSE(window->isVisible());
    // The slot is called with the kind of click. Context, the click that opens the menu, must
    // leave the window hidden; the double-click further down brings it back.
    QMetaObject::invokeMethod(window, "onActivated", Qt::DirectConnection,
                              Q_ARG(QSystemTrayIcon::ActivationReason, QSystemTrayIcon::Context));
    EXPECT_FALSE(window->isVisible());
    QMetaObject::invokeMethod(window, "onActivated", Qt::DirectConnection,
                              Q_ARG(QSystemTrayIcon::ActivationReason, QSystemTrayIcon::DoubleClick));
    EXPECT_TRUE(window->isVisible());

    // Panels 0..2 in use as camera, desktop and RTSP; 3 in use with another kind; the rest free.
    for (int i = 0; i < 4; ++i) {
        window->m_VideoPanels[static_cast<size_t>(i)].inUse = true;
        window->m_VideoPanels[static_cast<size_t>(i)].kind = i == 3 ? 3 : i;
    }
    struct Row {
        int index;
        // The fifth value belongs to panel 4, which is not in use.
        std::vector<bool> viewsShown; // panels 0..4
    };
    // Index 2 keeps kind 2, index 1 keeps kind 1 and index 3 keeps kind 0; the indexes 0 and 7
    // hide nothing. Panel 3 with its other kind and the free panel 4 stay shown in every row.
    const Row rows[] = {{2, {false, false, true, true, true}}, {1, {false, true, false, true, true}},
                        {3, {true, false, false, true, true}},  {0, {true, true, true, true, true}},
                        {7, {true, true, true, true, true}}};
    // The rows share one window, so each call also has to show again what the row before had
    // hidden, as panel 1 between the first two rows.
    for (const Row& row : rows) {
        QMetaObject::invokeMethod(window, "onComboBoxIndexChanged", Qt::DirectConnection, Q_ARG(int, row.index));
        for (size_t i = 0; i < row.viewsShown.size(); ++i) {
            const VideoPanel& panel = window->m_VideoPanels[i];
            EXPECT_EQ(!panel.view->isHidden(), row.viewsShown[i]) << row.index << " panel " << i;
            // The name label follows its view only for a panel in use: the free panel 4 shows its
            // view without a label.
            EXPECT_EQ(!panel.nameLabel->isHidden(), row.viewsShown[i] && panel.inUse) << row.index << " panel " << i;
        }
    }
    // The combo drives the same filter.
    window->ui->combo_VideoType->setCurrentIndex(2);
    EXPECT_TRUE(window->m_ShowRtspPanels);
    EXPECT_FALSE(window->m_ShowLocalPanels);
}

// Closing the window: under the launcher with a tray it only hides; in login mode, or without a
// tray, the user is asked. In login mode a leave closes the window as the host's close does (the
// event loop goes on, the login window comes back); under the launcher it ends the program.
TEST_F(MeetingWindow, ClosingAsksWhereAHiddenWindowCouldNotComeBack)
{
    struct Row {
        const char* name;
        bool launcher;
        bool tray;
        const char* answer; // null: no question expected
        bool gone;          // the window closed
        bool loopEnds;      // the event loop ended with 0
    };
    const Row rows[] = {
        {"login mode, leave", false, false, "确定", true, false},
        {"login mode, keep", false, false, "取消", false, false},
        {"login mode with a tray, leave", false, true, "确定", true, false},
        {"launcher with a tray", true, true, nullptr, false, false},
        {"launcher without a tray, keep", true, false, "取消", false, false},
        {"launcher without a tray, leave", true, false, "确定", true, true},
    };
    // Plays the SDK's answer to the exit. The event is posted and not sent, so it arrives after
    // exitMeeting has returned, when the leave is already waiting for it.
    fakes->sdk.onCall = [this](const std::string& call) {
        if (call == "exitMeeting" && window) QCoreApplication::postEvent(window, new SdkCommonEvent(EXIT_ROOM_EVENT, 0));
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A row that left has deleted the window, so the next one gets a new window from the
        // UiManager and needs its signals connected again.
        if (!window) {
            window = UiManager::GetInstance()->meetingWidget();
            RecordSignals();
        }
        window->m_LauncherMode.store(row.launcher);
        window->m_TrayAvailable = row.tray;
        window->show();
        ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return window->isVisible(); }));
        // The row without an expected question still gets an answer. Should a box open there after
        // all, it closes and shows up in the texts instead of blocking the row.
        boxes.SetChooser([&](QMessageBox* box) { return ButtonNamed(box, row.answer ? row.answer : "确定"); });
        fakes->sdk.calls.Take();
        int code = -1;
        // Only the leave under the launcher without a tray ends the loop, so only that row runs
        // inside one. The others leave `code` at -1, which is checked below.
        if (row.loopEnds) {
            code = RunEventLoop([&] { window->close(); });
        } else {
            window->close();
            // processEvents() outside an event loop does not carry out deferred deletions, so they
            // are sent by hand; otherwise the closed window would never become null.
            EXPECT_TRUE(vyntest::ProcessEventsUntil([&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                if (!row.answer) return !window->isVisible();
                // Waits for both the question and the window's fate, since a kept window looks the
                // same before and after the box.
                return !boxes.Boxes().empty() && window.isNull() == row.gone;
            }));
        }
        // Done after every row, so a quit left by a closed window cannot end the loop of a later
        // row early.
        TakeApplicationQuit();
        EXPECT_EQ(code, row.loopEnds ? 0 : -1);
        const std::vector<std::string> texts = BoxTexts();
        if (row.answer) {
            EXPECT_EQ(texts, std::vector<std::string>{std::string("是否退出会议？ [确定,取消]")});
        } else {
            EXPECT_TRUE(texts.empty()) << ::testing::PrintToString(texts);
        }
        EXPECT_EQ(window.isNull(), row.gone);
        if (!row.gone) {
            EXPECT_EQ(window->isVisible(), row.answer != nullptr); // kept shown, or hidden for the tray
        }
        const std::vector<std::string> calls = fakes->sdk.calls.Take();
        // Counted instead of comparing the whole list, because a leave makes other calls too. The
        // exit must be asked for exactly once, and not at all when the user stays.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "exitMeeting"), row.gone ? 1 : 0)
            << ::testing::PrintToString(calls);
        // The flag belongs to the whole application, so it is put back for the next row in case
        // the way out had changed it.
        QApplication::setQuitOnLastWindowClosed(true);
    }
    // Removed so that the tear-down's own calls do not post further exit events.
    fakes->sdk.onCall = nullptr;
}

// A row holds a function that makes the event, because Qt deletes an event after delivery. An
// empty list means that no box, or no call, may appear.
struct EventRow {
    const char* name;
    std::function<QEvent*()> make;
    std::vector<std::string> boxes;
    std::vector<std::string> calls;
};

TEST_F(MeetingWindow, EventTableBoxesCallsAndSignals)
{
    // Each row ends by checking that the window is still visible, so it has to be shown first.
    window->show();
    fakes->users.users[kMe].audioPresent = 1;
    fakes->users.users[kMe].audioState = 1;
    fakes->users.users[kMe].vncState = 1;
    fakes->users.managers[kMe] = true;
    // The inner lambda copies type and value, since it runs long after the outer call has
    // returned.
    auto common = [](int type, int value) { return [=] { return new SdkCommonEvent(type, value); }; };
    auto state = [](int type, int user, int value) {
        return [=] { return new UserStateUpdateEvent(type, user, static_cast<uint8_t>(value)); };
    };
    // One helper serves three event classes: the type picks the class, and any type besides the
    // first two makes a RemoteVncControlEvent. The return type is spelt out because the branches
    // return different lambdas.
    auto media = [](int type, int user, int open) -> std::function<QEvent*()> {
        const auto state = static_cast<uint8_t>(open);
        if (type == REMOTE_PUB_AUDIO_EVENT) return [=] { return new RemotePubAudioEvent(type, user, 0, state); };
        if (type == REMOTE_SCREEN_SHARE_EVENT) return [=] { return new RemoteScreenShareEvent(type, user, 0, state); };
        return [=] { return new RemoteVncControlEvent(type, user, 0, state); };
    };
    // The rows run in this order on one window, and state carries over. The recording started by
    // "control granted" is stopped by "control recovered", and device 12 from "rtsp added" is
    // still needed after the loop.
    const EventRow rows[] = {
        {"account login refused", common(ACCOUNT_LOGIN_EVENT, 14),
         {"登录失败，该用户已经在会议中，请先退出会议再登入！ [确定]"}, {}},
        {"offline other than 13", common(OFFLINE_EVENT, 3), {}, {}},
        {"anonymous login ok", common(ANONYMOUS_LOGIN_EVENT, 0), {}, {}},
        {"anonymous login failed", common(ANONYMOUS_LOGIN_EVENT, 5),
         {"Anonymous login failed, result: 5 (ERR_INVALID_PARAM, 参数异常，用于登录参数验证) [确定]"}, {}},
        {"enter room ok", common(ENTER_ROOM_EVENT, 0), {}, {}},
        {"enter room failed", common(ENTER_ROOM_EVENT, 28),
         {"Enter room failed, result: 28 (ERR_ROOM_NOT_FOUND, 房间未找到) [确定]"}, {"logout"}},
        {"exit room", common(EXIT_ROOM_EVENT, 0), {}, {"logout", "signal exitMeetingFinish"}},
        {"paas ok", common(PAAS_LOGIN_EVENT, 0), {}, {}},
        {"other's audio opened", media(REMOTE_PUB_AUDIO_EVENT, kOther, 2), {}, {"startRemoteAudio 7"}},
        {"other's audio closed", media(REMOTE_PUB_AUDIO_EVENT, kOther, 0), {}, {"stopRemoteAudio 7"}},
        {"other's audio state 1", media(REMOTE_PUB_AUDIO_EVENT, kOther, 1), {}, {}},
        {"own screen share", media(REMOTE_SCREEN_SHARE_EVENT, kMe, 1), {}, {"signal onStopRemoteScreenShare"}},
        {"other's screen share", media(REMOTE_SCREEN_SHARE_EVENT, kOther, 1), {}, {}},
        {"microphone change", common(MEETING_AUDIO_CAP_DEVICE_CHANGE, 0), {}, {"signal audioCapDeviceChange"}},
        {"speaker change", common(MEETING_AUDIO_PLAY_DEVICE_CHANGE, 0), {}, {"signal audioPlayDeviceChage"}},
        {"camera change", common(MEETING_VIDEO_DEVICE_CHANGE, 0), {},
         {"signal videoCapDeviceChange", "signal OpenRtspPanel 0"}},
        {"own manager state 0", state(USER_MANAGER_STATE_EVENT, kMe, 0), {"您已不再是管理员 [确定(3)]"}, {}},
        {"own manager state 1", state(USER_MANAGER_STATE_EVENT, kMe, 1), {"正在申请管理员 [确定(3)]"}, {}},
        {"own manager state 2", state(USER_MANAGER_STATE_EVENT, kMe, 2), {}, {}},
        {"other's manager state", state(USER_MANAGER_STATE_EVENT, kOther, 0), {}, {}},
        {"own host state 0", state(USER_HOST_STATE_EVENT, kMe, 0), {"您已不再是主持人 [确定(3)]"}, {}},
        {"own host state 1", state(USER_HOST_STATE_EVENT, kMe, 1), {"正在申请主持人 [确定(3)]"}, {}},
        {"own host state 2", state(USER_HOST_STATE_EVENT, kMe, 2), {"您已成为主持人 [确定(3)]"}, {}},
        {"own host state 3", state(USER_HOST_STATE_EVENT, kMe, 3), {}, {}},
        {"other's host state", state(USER_HOST_STATE_EVENT, kOther, 2), {}, {}},
        {"another user kicked", state(USER_KICKED_EVENT, kOther, 0), {}, {}},
        {"admin password wrong", common(APPLY_MANAGER_FAILED_EVENT, 36),
         {"申请管理员失败:管理员密码错误! [确定(3)]"}, {}},
        {"admin not allowed", common(APPLY_MANAGER_FAILED_EVENT, 37),
         {"申请管理员失败:房间不允许申请管理员! [确定(3)]"}, {}},
        {"admin other failure", common(APPLY_MANAGER_FAILED_EVENT, 1), {"申请管理员失败:未知错误! [确定(3)]"}, {}},
        {"screen share ok", common(SCREEN_SHARE_FAILED_EVENT, 0), {}, {}},
        {"screen share failed", common(SCREEN_SHARE_FAILED_EVENT, 80), {"ShareScreen failed, result: 80 () [确定]"},
         {}},
        {"control granted", common(VNC_CONTROL_STATE_EVENT, 0), {"您已经获得远程控制权！ [确定(5)]"}, {"startLocalRecord"}},
        {"control refused", common(VNC_CONTROL_STATE_EVENT, 1), {"对方拒绝了您的远程控制请求！ [确定(5)]"}, {}},
        {"control recovered", common(VNC_CONTROL_STATE_EVENT, 2), {"对方已取消了您的远程控制！ [确定(5)]"},
         {"stopScreenShare", "stopLocalRecord"}},
        {"control released", common(VNC_CONTROL_STATE_EVENT, 3), {"您已释放远程控制权！ [确定(5)]"}, {}},
        {"control state 9", common(VNC_CONTROL_STATE_EVENT, 9), {}, {}},
        {"control withdrawn", media(REMOTE_VNC_CONTROL_EVENT, kOther, 0), {"您的远程控制已经释放！ [确定(5)]"},
         {"stopScreenShare"}},
        // Not among the own cameras yet: its publication is tried (the fake answers 0).
        {"rtsp added", [] { return new AddRtspEvent(ADD_RTSP_EVENT, 0, 12); }, {}, {"broadcastVideo 3 12 1"}},
        {"rtsp failed", [] { return new AddRtspEvent(ADD_RTSP_EVENT, 68, 13); },
         {"add rtsp failed, result: 68 (ERR_RTSP_WEBCAM_NOT_FOUND, RTSP无效) [确定(3)]"}, {}},
        {"device record failed", [] { return new LocalDeviceRecordEvent(LOCAL_DEVICE_RECORD_EVENT, 12); },
         {"startLocalDeviceRecord fail, id: 12 [确定]"}, {}},
        {"unknown type", common(31015, 0), {}, {}},
    };
    for (const EventRow& row : rows) {
        // Drops calls left from before this row, so that only this event's calls are compared.
        fakes->sdk.calls.Take();
        boxes.Clear();
        Deliver(row.make());
        EXPECT_EQ(BoxTexts(), row.boxes) << row.name;
        EXPECT_EQ(fakes->sdk.calls.Take(), row.calls) << row.name;
        EXPECT_TRUE(window->isVisible()) << row.name;
    }
    // Only device 12 is kept; the failed event for device 13 adds nothing.
    EXPECT_EQ(window->m_RtspDeviceIds, std::vector<int>{12});
    // A room of one camera per member keeps the cameras added here out: the user reads why, once,
    // and they are not tried again.
    fakes->sdk.failing["broadcastVideo"] = XV_SDK::ERR_NOT_SUPPORT;
    boxes.Clear();
    fakes->sdk.calls.Take();
    // Device 12 is still in the list, so the arrival of 14 tries both, 12 first. Both are refused,
    // yet only one box opens, and the list is empty afterwards.
    Deliver(new AddRtspEvent(ADD_RTSP_EVENT, 0, 14));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"本会议室每人只允许一路视频，网络摄像头无法广播: 70 (ERR_NOT_SUPPORT, "
                                                   "不支持功能) [确定(3)]"});
    EXPECT_EQ(fakes->sdk.calls.Take(), (std::vector<std::string>{"broadcastVideo 3 12 1", "broadcastVideo 3 14 1"}));
    EXPECT_TRUE(window->m_RtspDeviceIds.empty());
    fakes->sdk.failing.erase("broadcastVideo");
    EXPECT_NE(LogIndex("MeetingWidget::customEvent, event: 31015"), -1);
    EXPECT_NE(LogIndex("Invalid event type: 31015"), -1);
    EXPECT_FALSE(window->ui->pushButton_scr->isChecked());
    EXPECT_EQ(window->ui->pushButton_scr->text(), "屏幕共享");
    EXPECT_FALSE(window->m_VncControlling);
}

TEST_F(MeetingWindow, OwnStateEventsRefreshTheButtons)
{
    // A reference into the fake's own record: a change made here is what the window reads the next
    // time it asks for the user.
    XV_SDK::UserInfo& me = fakes->users.users[kMe];
    me.audioPresent = 1;
    me.audioState = 1;
    me.videoChannels[1].valid = 1;
    me.videoChannels[1].type = 0;
    me.videoChannels[1].state = 2;
    me.vncState = 1;
    Deliver(new RemotePubAudioEvent(REMOTE_PUB_AUDIO_EVENT, kMe, 0, 2));
    EXPECT_EQ(window->ui->pushButton_mic->text(), "静音");
    EXPECT_TRUE(window->ui->pushButton_mic->isChecked());
    Deliver(new RemoteScreenShareEvent(REMOTE_SCREEN_SHARE_EVENT, kMe, 0, 1));
    EXPECT_EQ(window->ui->pushButton_scr->text(), "停止共享");
    // The record is changed before the event is delivered, because the window can read it while
    // handling the event.
    me.audioState = 0;
    Deliver(new RemotePubAudioEvent(REMOTE_PUB_AUDIO_EVENT, kMe, 0, 0));
    EXPECT_EQ(window->ui->pushButton_mic->text(), "解除静音");
    EXPECT_FALSE(window->ui->pushButton_mic->isChecked());

    // A manager-state event of another user changes nothing; state 5 of the own user only the
    // close-room button.
    window->ui->pushButton_close_room->setEnabled(false);
    // The own user is a manager before both events, so the only difference between them is the
    // user they name.
    fakes->users.managers[kMe] = true;
    Deliver(new UserManagerStateUpateEvent(USER_MANAGER_STATE_EVENT, kOther, 5));
    EXPECT_FALSE(window->ui->pushButton_close_room->isEnabled());
    Deliver(new UserManagerStateUpateEvent(USER_MANAGER_STATE_EVENT, kMe, 5));
    EXPECT_TRUE(window->ui->pushButton_close_room->isEnabled());
    EXPECT_TRUE(BoxTexts().empty());

    // The SDK opening remote audio itself: another user's audio calls nothing.
    SdkManager::instance()->m_InitFlag2 = true;
    fakes->sdk.calls.Take();
    // In the event table the same event leads to "startRemoteAudio 7"; with the flag set it leads
    // to no call.
    Deliver(new RemotePubAudioEvent(REMOTE_PUB_AUDIO_EVENT, kOther, 0, 2));
    EXPECT_TRUE(fakes->sdk.calls.Take().empty());

    // A renamed user's list entry takes the new name.
    CListUserView* users = window->ui->chatWidget->userList();
    // User 7 is entered twice with the own user in between. The last row is checked as well as the
    // name lookup, so a rename that stopped at the first entry would be noticed.
    users->addUser(kOther, "old");
    users->addUser(kMe, "me");
    users->addUser(kOther, "old");
    // The event carries only the id; the new name comes from the user's record in the fake.
    Deliver(new UserInfoUpdateEvent(USER_INFO_UPDATE_EVENT, kOther, 0));
    EXPECT_EQ(users->nameOf(kOther), "张三");
    EXPECT_EQ(users->userModel()->index(2, 0).data().toString(), "张三");
    // User 99 has no record, and the other entries must stay as they are.
    Deliver(new UserInfoUpdateEvent(USER_INFO_UPDATE_EVENT, 99, 0));
    EXPECT_EQ(users->nameOf(kMe), "me");
}

TEST_F(MeetingWindow, KickedOnlyForTheOwnUserAndPaasFailureCloses)
{
    // Under the launcher, with a tray to bring the window back.
    window->m_LauncherMode.store(true);
    window->m_TrayAvailable = true;
    window->show();
    // The kick of another user opens no box and leaves the exit question switched on.
    Deliver(new UserKickedEvent(USER_KICKED_EVENT, kOther, 0));
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->m_NoExitConfirm);
    Deliver(new UserKickedEvent(USER_KICKED_EVENT, kMe, 0));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"您已被请出会议室! [确定(5)]"});
    // This flag lets the close go ahead without the exit question, since the user has already been
    // told why he must go.
    EXPECT_TRUE(window->m_NoExitConfirm);
    EXPECT_FALSE(window->isVisible()); // hidden: the launcher still owns it

    window->show();
    // Put back by hand, so that the check after the failed login proves that this event sets the
    // flag itself.
    window->m_NoExitConfirm = false;
    Deliver(new SdkCommonEvent(PAAS_LOGIN_EVENT, 22));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Login PaaS failed, result: 22 (ERR_LOGIN_PASS_FAILED, 登录Pass失败) [确定]"});
    EXPECT_TRUE(window->m_NoExitConfirm);
    EXPECT_FALSE(window->isVisible());

    // In login mode the kicked user leaves without a question: the window goes.
    window->m_LauncherMode.store(false);
    window->m_NoExitConfirm = false;
    window->show();
    fakes->sdk.onCall = [this](const std::string& call) {
        if (call == "exitMeeting" && window) QCoreApplication::postEvent(window, new SdkCommonEvent(EXIT_ROOM_EVENT, 0));
    };
    fakes->sdk.calls.Take();
    Deliver(new UserKickedEvent(USER_KICKED_EVENT, kMe, 0));
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    }));
    fakes->sdk.onCall = nullptr;
    // Only the notice is listed: the exit question that a normal close asks in login mode is
    // missing, as it should be.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"您已被请出会议室! [确定(5)]"});
    const std::vector<std::string> calls = fakes->sdk.calls.Take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "exitMeeting"), 1);
    // The window that closed here was the last one, and its quit must not reach the loop of
    // another test.
    TakeApplicationQuit();
}

TEST_F(MeetingWindow, AutomaticRoomEntryThreeAttemptsThenTheBox)
{
    struct Row {
        const char* name;
        QString room;
        int enterResult;
        std::vector<std::string> calls;
        size_t missingRoomLogs;
        std::vector<std::string> boxes;
    };
    // Room "0" is never sent to the SDK: each of the three attempts only logs the missing room,
    // then the box opens. Room 1001 refused gives three calls and the same box, while an accepted
    // one ends after the first call.
    const Row rows[] = {
        {"room 0", "0", 0, {}, 3, {"Enter room failed. [确定]"}},
        {"refused", "1001", 1, {"enterRoom 1001", "enterRoom 1001", "enterRoom 1001"}, 0, {"Enter room failed. [确定]"}},
        {"accepted", "1001", 0, {"enterRoom 1001"}, 0, {}},
    };
    for (const Row& row : rows) {
        window->m_LaunchParams.MeetID = row.room;
        // Written in every row, so it replaces the result of the row before; the stored 0 of the
        // last row means success.
        fakes->sdk.failing["enterRoom"] = row.enterResult;
        fakes->sdk.calls.Take();
        Logs().clear();
        // A login result of 0 arms the retry timer, which the next line checks before any attempt
        // can have ended it.
        Deliver(new SdkCommonEvent(ACCOUNT_LOGIN_EVENT, 0));
        ASSERT_TRUE(window->m_LoginTimer->isActive()) << row.name;
        // The timer stops by itself, after a success or after the third failure, so its end marks
        // the end of the row.
        EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return !window->m_LoginTimer->isActive(); })) << row.name;
        EXPECT_EQ(BoxTexts(), row.boxes) << row.name;
        EXPECT_EQ(fakes->sdk.calls.Take(), row.calls) << row.name;
        EXPECT_EQ(CountLogs("会议室不存在"), row.missingRoomLogs) << row.name;
    }
    // The log is cleared at the start of each row, so this line can only come from the accepted
    // entry.
    EXPECT_NE(LogIndex("入会成功，RoomId =  1001"), -1);
}

TEST_F(MeetingWindow, ApplicationsAskAllowOrRefuse)
{
    // Starts from a zeroed record, so the result is 0 until an answer is written. The last
    // argument of the event tells a microphone request (0) from a camera request (1).
    auto audio = [](int src, int dst) {
        XV_SDK::AvApplyInfo info{};
        info.srcUserId = src;
        info.dstUserId = dst;
        info.audioChannelId = 0;
        return new UserApplyAvEvent(USER_APPLY_AV_EVENT, info, 0);
    };
    auto video = [](int src, int channel, int type) {
        XV_SDK::AvApplyInfo info{};
        info.srcUserId = src;
        info.dstUserId = kMe;
        info.videoChannelId = channel;
        info.type = type;
        return new UserApplyAvEvent(USER_APPLY_AV_EVENT, info, 1);
    };
    struct Row {
        const char* name;
        clientCfg::ApplyPolicy policy;
        QString answer; // the button the user clicks when asked
        std::vector<std::string> boxes;
        std::vector<std::string> calls;
    };
    // The last number of the entry is the answer, 0 for yes and 1 for no, whether it came from a
    // click or from the policy. Only the Ask rows open a box.
    const Row rows[] = {
        {"ask, yes", clientCfg::ApplyPolicy::Ask, "同意", {"用户[ 张三 ]申请打开您的麦克风 [同意,拒绝]"},
         {"answerApplyAudio 7 0 0"}},
        {"ask, no", clientCfg::ApplyPolicy::Ask, "拒绝", {"用户[ 张三 ]申请打开您的麦克风 [同意,拒绝]"},
         {"answerApplyAudio 7 0 1"}},
        {"allow", clientCfg::ApplyPolicy::Allow, "", {}, {"answerApplyAudio 7 0 0"}},
        {"refuse", clientCfg::ApplyPolicy::Refuse, "", {}, {"answerApplyAudio 7 0 1"}},
    };
    for (const Row& row : rows) {
        clientCfg::instance().applyPolicy = row.policy;
        boxes.SetChooser([&](QMessageBox* box) { return ButtonNamed(box, row.answer); });
        fakes->sdk.calls.Take();
        Deliver(audio(kOther, kMe));
        EXPECT_EQ(BoxTexts(), row.boxes) << row.name;
        EXPECT_EQ(fakes->sdk.calls.Take(), row.calls) << row.name;
        // Must be true again after each answer; while a question is open, a further microphone
        // request is ignored.
        EXPECT_TRUE(window->m_ApplyPromptIdle) << row.name;
    }
    clientCfg::instance().applyPolicy = clientCfg::ApplyPolicy::Ask;

    // Not for this user, or from a user the SDK does not know: ignored.
    Deliver(audio(kOther, 99));
    // User 55 has no record, so getUserInfo returns null and there is no name to put into a
    // question.
    Deliver(audio(55, kMe));
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_TRUE(fakes->sdk.calls.Take().empty());

    // A second audio request while the first is asked is ignored.
    bool posted = false;
    // The watcher asks again as long as it gets null. The first time the chooser posts the second
    // request and clicks nothing, so the box's own loop can deliver it; the next time it answers.
    boxes.SetChooser([&](QMessageBox* box) -> QAbstractButton* {
        if (!posted) {
            posted = true;
            QCoreApplication::postEvent(window, audio(kOther, kMe));
            return nullptr;
        }
        return ButtonNamed(box, "同意");
    });
    Deliver(audio(kOther, kMe));
    // Two requests, but one answer and one box: the second request was dropped and not queued.
    EXPECT_EQ(fakes->sdk.calls.Take(), std::vector<std::string>{"answerApplyAudio 7 0 0"});
    EXPECT_EQ(BoxTexts().size(), 1u);

    // A type-0 video batch: those arriving while the first is asked are answered with it (a
    // channel already queued only once), then the queue is empty.
    posted = false;
    // The first request is for channel 1. While its box is open, channel 2 and channel 1 again
    // arrive, which makes a queue of 1 and 2.
    boxes.SetChooser([&](QMessageBox* box) -> QAbstractButton* {
        if (!posted) {
            posted = true;
            QCoreApplication::postEvent(window, video(kOther, 2, 0));
            QCoreApplication::postEvent(window, video(kOther, 1, 0));
            return nullptr;
        }
        // Both arrived and joined the batch before the answer.
        if (window->m_VideoOpenApplies.size() < 2) return nullptr;
        return ButtonNamed(box, "拒绝");
    });
    Deliver(video(kOther, 1, 0));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"用户[ 张三 ]申请打开您的摄像头 [同意,拒绝]"});
    // One click answers the whole queue in order of arrival, each entry with result 1, and channel
    // 1 only once.
    EXPECT_EQ(fakes->sdk.calls.Take(), (std::vector<std::string>{"answerApplyVideo 7 1 0 1", "answerApplyVideo 7 2 0 1"}));
    EXPECT_TRUE(window->m_VideoOpenApplies.empty());

    // Type 1 under the allow policy; type 5 is neither queued nor answered.
    clientCfg::instance().applyPolicy = clientCfg::ApplyPolicy::Allow;
    // The entry reads user 7, channel 3, type 1, result 0, and no box is needed.
    Deliver(video(kOther, 3, 1));
    EXPECT_EQ(fakes->sdk.calls.Take(), std::vector<std::string>{"answerApplyVideo 7 3 1 0"});
    EXPECT_TRUE(window->m_VideoApplies.empty());
    Deliver(video(kOther, 3, 5));
    EXPECT_TRUE(fakes->sdk.calls.Take().empty());
    EXPECT_TRUE(window->m_VideoApplies.empty() && window->m_VideoOpenApplies.empty());

    // The asking user leaving withdraws the question: refused.
    clientCfg::instance().applyPolicy = clientCfg::ApplyPolicy::Ask;
    boxes.SetChooser([&](QMessageBox*) -> QAbstractButton* {
        // Sent while the question is open, and the chooser never clicks a button, so the refusal
        // below comes from this signal alone.
        emit window->closeApplyVncCtrl(kOther);
        return nullptr;
    });
    Deliver(audio(kOther, kMe));
    EXPECT_EQ(fakes->sdk.calls.Take(), std::vector<std::string>{"answerApplyAudio 7 0 1"});
}

TEST_F(MeetingWindow, RemoteControlRequestAllowRefuseAndLeaving)
{
    struct Row {
        const char* name;
        std::function<QAbstractButton*(QMessageBox*)> choose;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {"allowed", [](QMessageBox* box) { return ButtonNamed(box, "同意"); }, {"allowVncControl 1", "startLocalRecord"}},
        {"refused", [](QMessageBox* box) { return ButtonNamed(box, "拒绝"); }, {"allowVncControl 0"}},
        {"the asking user leaves",
         [this](QMessageBox*) -> QAbstractButton* {
             emit window->closeApplyVncCtrl(kOther);
             return nullptr;
         },
         {"allowVncControl 0"}},
    };
    // Allowing starts the meeting recording, which needs its right.
    fakes->permissions.functions[3] = true;
    // The rows share the window, so a recording started by the first row is still running in the
    // later ones.
    for (const Row& row : rows) {
        boxes.SetChooser(row.choose);
        fakes->sdk.calls.Take();
        // State 1 of this event asks for control; the event table uses state 0 of the same event
        // for its withdrawal.
        Deliver(new RemoteVncControlEvent(REMOTE_VNC_CONTROL_EVENT, kOther, 0, 1));
        EXPECT_EQ(fakes->sdk.calls.Take(), row.calls) << row.name;
    }
    // Another user leaving leaves the question open.
    bool asked = false;
    boxes.SetChooser([&](QMessageBox* box) -> QAbstractButton* {
        if (!asked) {
            asked = true;
            // User 8 leaves, not the asking user 7. The chooser then returns null, and the
            // question has to be there still for the next call to answer.
            emit window->closeApplyVncCtrl(kOther + 1);
            return nullptr;
        }
        return ButtonNamed(box, "同意");
    });
    Deliver(new RemoteVncControlEvent(REMOTE_VNC_CONTROL_EVENT, kOther, 0, 1));
    // There is no "startLocalRecord" this time: the first row started the recording, and no call
    // has stopped it since.
    EXPECT_EQ(fakes->sdk.calls.Take(), std::vector<std::string>{"allowVncControl 1"});
    // The boxes of the rows above were not cleared, so only the last one belongs to this question.
    EXPECT_EQ(BoxTexts().back(), "用户[ 张三 ]申请远程控制您的电脑桌面 [同意,拒绝]");
    // A user the SDK does not know: neither allowed nor refused.
    Deliver(new RemoteVncControlEvent(REMOTE_VNC_CONTROL_EVENT, 55, 0, 1));
    EXPECT_TRUE(fakes->sdk.calls.Take().empty());
}

TEST_F(MeetingWindow, EventsArriveWhileBoxesAndTheLeaveWait)
{
    // While a count-down box is open: a reconnection starts (its box opens), a second start is
    // ignored, and the reconnection's success closes its box and sets the meeting up again.
    clientCfg::instance().countDownTickMs = 1;
    // Marks how far the nesting has come: 1 after the start posted from the count-down box, 2
    // after the events posted from the reconnection box. The final 2 proves that both boxes were
    // open when expected.
    int reconnectBoxes = 0;
    boxes.SetChooser([&](QMessageBox* box) -> QAbstractButton* {
        if (box->text() == "正在申请管理员") {
            if (reconnectBoxes == 0) {
                ++reconnectBoxes;
                QCoreApplication::postEvent(window, makeSdkEvent<RECONNECT_START_EVENT>(int64_t{0}));
            }
            return nullptr; // it counts down by itself
        }
        // Compares the box itself and not only its text, so the second round of events is posted
        // from the box the window holds as its reconnection box.
        if (box->text() == "正在断线重连..." && box == window->m_ReconnectBox && reconnectBoxes == 1) {
            ++reconnectBoxes;
            // Posted events arrive in order, so the second start comes while the box is still
            // open; the success after it closes the box.
            QCoreApplication::postEvent(window, makeSdkEvent<RECONNECT_START_EVENT>(int64_t{0}));
            QCoreApplication::postEvent(window, new SdkCommonEvent(RECONNECT_SUCCESS_EVENT, 0));
        }
        return nullptr;
    });
    // Set by hand, as if a meeting were running when the connection broke.
    window->m_MeetingStarted = true;
    // Returns only when the count-down box has run out and the reconnection box opened inside it
    // has closed too.
    Deliver(new UserManagerStateUpateEvent(USER_MANAGER_STATE_EVENT, kMe, 1));
    EXPECT_EQ(reconnectBoxes, 2);
    EXPECT_EQ(window->m_ReconnectBox, nullptr);
    EXPECT_TRUE(window->m_MeetingStarted); // cleared, then set again by the meeting set-up
    // The voice timer is null in a new window, so its existence shows that the meeting set-up ran.
    EXPECT_NE(window->m_VoiceTimer, nullptr);
    EXPECT_FALSE(window.isNull());

    // Inside the leave's two loops: a host-state box and the own share's end, then the exit.
    boxes.SetChooser(nullptr);
    // The fake reports a running share and, with vncState 1 in the own record, it is this user's
    // share. The leave then stops it and waits for the event of its end.
    fakes->share.sharing = true;
    fakes->users.users[kMe].vncState = 1;
    fakes->sdk.calls.Take();
    Logs().clear();
    // Only posted here, so both events are delivered inside the leave's first loop: the box opens
    // while the leave is waiting, and the share's end after it lets the leave go on.
    QCoreApplication::postEvent(window, new UserHostStateUpateEvent(USER_HOST_STATE_EVENT, kMe, 2));
    QCoreApplication::postEvent(window, new RemoteScreenShareEvent(REMOTE_SCREEN_SHARE_EVENT, kMe, 0, 0));
    // The exit is reported only once it has been asked for, so this event is the second loop's to
    // receive.
    fakes->sdk.onCall = [this](const std::string& call) {
        if (call == "exitMeeting") QCoreApplication::postEvent(window, new SdkCommonEvent(EXIT_ROOM_EVENT, 0));
    };
    window->UnInitMeeting();
    fakes->sdk.onCall = nullptr;
    const std::vector<std::string> calls = fakes->sdk.calls.Take();
    // The order matters: the share has to end before the meeting is left, and the logout follows
    // only after the reported exit.
    EXPECT_EQ(calls, (std::vector<std::string>{"stopScreenShare", "signal onStopRemoteScreenShare", "exitMeeting",
                                               "logout", "signal exitMeetingFinish"}));
    const int start = LogIndex("UnInitMeeting 退出开始：");
    const int box = LogIndex("您已成为主持人");
    const int shareDone = LogIndex("onStopRemoteScreenShare 退出完成：");
    const int done = LogIndex("UnInitMeeting 退出完成：");
    // The four lines must follow each other. Only the first needs a check against -1, because each
    // later one has to be larger than the one before it.
    EXPECT_TRUE(start >= 0 && start < box && box < shareDone && shareDone < done) << start << box << shareDone << done;
    EXPECT_EQ(LogIndex("UnInitMeeting: the SDK did not report"), -1);

    // Nothing comes: each wait ends after its setting's time, logged.
    clientCfg::instance().shareStopWaitMs = 20;
    clientCfg::instance().exitWaitMs = 20;
    Logs().clear();
    // The fake's stopScreenShare does not clear `sharing`, so the leave finds a share again, and
    // with no hook set neither of the two events will come.
    window->UnInitMeeting();
    EXPECT_NE(LogIndex("UnInitMeeting: no end of the screen share within 20 ms"), -1);
    EXPECT_NE(LogIndex("UnInitMeeting: the SDK did not report the exit within 20 ms"), -1);
    EXPECT_NE(LogIndex("UnInitMeeting 退出完成："), -1);

    // The room is gone (closed by its host, or this user put offline): nothing of it will confirm
    // the share's end, so the share is stopped without waiting for it.
    fakes->sdk.calls.Take();
    Logs().clear();
    // The argument says that the room is gone. The hook is still missing, so the exit wait again
    // runs for its 20 ms; only the wait for the share is skipped.
    window->UnInitMeeting(false);
    EXPECT_EQ(LogIndex("UnInitMeeting: no end of the screen share"), -1);
    EXPECT_NE(LogIndex("UnInitMeeting: the room is gone, the screen share is stopped without waiting"), -1);
    const std::vector<std::string> gone = fakes->sdk.calls.Take();
    // front() of an empty vector is undefined, so this check has to stop the test first.
    ASSERT_FALSE(gone.empty());
    EXPECT_EQ(gone.front(), "stopScreenShare");
    EXPECT_NE(LogIndex("UnInitMeeting 退出完成："), -1);

    // Another user shares: his share is neither stopped nor waited for (no event of it would come).
    fakes->users.users[kMe].vncState = 0;
    // `sharing` is still true, but the own record now says that the share is not this user's.
    // Should the leave wait for its end all the same, the raised time would hold the test for 15
    // seconds and leave the log line checked below.
    clientCfg::instance().shareStopWaitMs = 15000;
    fakes->sdk.calls.Take();
    Logs().clear();
    window->UnInitMeeting();
    const std::vector<std::string> others = fakes->sdk.calls.Take();
    EXPECT_EQ(std::count(others.begin(), others.end(), "stopScreenShare"), 0) << ::testing::PrintToString(others);
    EXPECT_EQ(LogIndex("UnInitMeeting: no end of the screen share"), -1);
    EXPECT_NE(LogIndex("UnInitMeeting 退出完成："), -1);
}

TEST_F(MeetingWindow, UserActionsOnTheListsCurrentUser)
{
    XV_SDK::UserInfo& other = fakes->users.users[kOther];
    other.videoChannels[0] = XV_SDK::VideoChannelInfo{};
    other.videoChannels[0].valid = 1;
    // The ids differ from the positions in the array, 4 at position 0 and 6 at position 1, so the
    // calls show that the id is passed on and not the index.
    other.videoChannels[0].id = 4;
    other.videoChannels[0].state = 2;
    other.videoChannels[1].valid = 1;
    other.videoChannels[1].id = 6;
    other.videoChannels[1].state = 1;
    other.videoChannels[2].valid = 1;
    other.videoChannels[2].id = 8;
    // State 0 keeps channel 8 out of all calls. Opening the user's video asks for channel 4 alone,
    // and stopping it closes 4 and 6.
    other.videoChannels[2].state = 0;
    QListView* users = AddUserList({{kOther, "张三"}});

    // No current item: nothing.
    for (const char* slot : {"boardUserAudio", "kickUser", "grantManager", "stopBoardUserVideo"})
        MeetingWidgetProbe::Call(window, slot);
    EXPECT_TRUE(fakes->sdk.calls.Take().empty());

    // The slots act on the list's current item; row 0 is user 7.
    users->setCurrentIndex(users->model()->index(0, 0));
    struct Row {
        const char* slot;
        std::map<std::string, int> failing;
        std::vector<std::string> calls;
        std::vector<std::string> boxes;
    };
    // grantHost reaches the SDK as assignHost. When stopping the video fails, the window still
    // goes on to the second channel and opens a box for each failure.
    const Row rows[] = {
        {"boardUserAudio", {}, {"broadcastAudio 7 1"}, {}},
        {"boardUserAudio", {{"broadcastAudio", 57}}, {"broadcastAudio 7 1"}, {"boardUserAudio failed [确定]"}},
        {"stopBoardUserAudio", {{"broadcastAudio", 57}}, {"broadcastAudio 7 0"}, {"stopboardUserAudio failed [确定]"}},
        {"boardUserVideo", {}, {"broadcastVideo 7 4 1"}, {}},
        {"stopBoardUserVideo", {{"broadcastVideo", 5}}, {"broadcastVideo 7 4 0", "broadcastVideo 7 6 0"},
         {"stopboardUserVideo failed [确定]", "stopboardUserVideo failed [确定]"}},
        {"abandonManager", {}, {"abandonManager"}, {}},
        {"grantManager", {}, {"grantManager 7 1"}, {}},
        {"applyHost", {}, {"applyHost 1"}, {}},
        {"abandonHost", {}, {"abandonHost"}, {}},
        {"grantHost", {}, {"assignHost 7 1"}, {}},
        {"kickUser", {}, {"kickUser 7"}, {}},
    };
    for (const Row& row : rows) {
        // Replaces the whole map, so a failure set for one row does not reach the next.
        fakes->sdk.failing = row.failing;
        fakes->sdk.calls.Take();
        MeetingWidgetProbe::Call(window, row.slot);
        EXPECT_EQ(fakes->sdk.calls.Take(), row.calls) << row.slot;
        EXPECT_EQ(BoxTexts(), row.boxes) << row.slot;
    }
    fakes->sdk.failing.clear();
    // A manager loses the right, a host the host right.
    fakes->users.managers[kOther] = true;
    // Both slots switch the right over: for a user who already has it they ask for 0, where the
    // rows above asked for 1.
    fakes->users.hosts[kOther] = true;
    MeetingWidgetProbe::Call(window, "grantManager");
    MeetingWidgetProbe::Call(window, "grantHost");
    EXPECT_EQ(fakes->sdk.calls.Take(), (std::vector<std::string>{"grantManager 7 0", "assignHost 7 0"}));
    // The flag passed in is the present state, and the call asks for the opposite: true leads to
    // "broadcastVideo 7 6 0".
    MeetingWidgetProbe::ToggleUserVideo(window, kOther, 6, true);
    EXPECT_EQ(fakes->sdk.calls.Take(), std::vector<std::string>{"broadcastVideo 7 6 0"});

    // The manager prompt, centred, hands the password to the SDK.
    window->show();
    MeetingWidgetProbe::Call(window, "applyManager");
    InputWidget* prompt = window->findChild<InputWidget*>();
    ASSERT_NE(prompt, nullptr);
    // Centred on the window: a prompt 306 wide over the window's 1306 would start (1306 - 306) / 2
    // = 500 from its left edge.
    EXPECT_EQ(prompt->pos(), QPoint(window->x() + (window->width() - prompt->width()) / 2,
                                    window->y() + (window->height() - prompt->height()) / 2));
    auto* edit = prompt->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->placeholderText(), "管理员密码");
    QTest::keyClicks(edit, "admin-1");
    // Calls the OK button's slot by name, so the test does not depend on where the button is.
    QMetaObject::invokeMethod(prompt, "on_pushButton_ok_clicked", Qt::DirectConnection);
    EXPECT_EQ(fakes->sdk.calls.Take(), std::vector<std::string>{"applyManager admin-1"});
}

TEST_F(MeetingWindow, ExitsEndTheEventLoopWithZero)
{
    struct Row {
        const char* name;
        int role;
        std::function<void(MeetingWidget*)> action;
        QString answer; // button clicked in a question; "Escape" presses it
        bool leaves;
        std::vector<std::string> calls;
    };
    // Wraps a slot name as an action, so that rows with a slot and rows with a lambda of their own
    // fit the same field.
    auto slot = [](const char* name) { return [name](MeetingWidget* w) { MeetingWidgetProbe::Call(w, name); }; };
    // Rows with "logout" go through the full leave and wait for the reported exit; the other rows
    // that leave end the loop right after their single SDK call. Escape in the exit question
    // counts as leaving, not as cancelling.
    const Row rows[] = {
        {"tray exit, cancel", 105, slot("onExitMeeting"), "取消", false, {}},
        {"tray exit, ok", 105, slot("onExitMeeting"), "确定", true, {"exitMeeting"}},
        {"tray exit, Escape", 105, slot("onExitMeeting"), "Escape", true, {"exitMeeting"}},
        {"close room, no", 105, slot("on_pushButton_close_room_clicked"), "&No", false, {}},
        {"close room, yes", 105, slot("on_pushButton_close_room_clicked"), "&Yes", true, {"closeMeeting"}},
        {"launcher closes the room", 0, slot("CloseVynMeeting"), "", true, {"closeMeeting"}},
        {"a participant closes the meeting", 105,
         [](MeetingWidget* w) { QCoreApplication::postEvent(w, new SdkCommonEvent(MEETING_CLOSE_EVENT, 0)); }, "",
         true, {"exitMeeting", "logout", "signal exitMeetingFinish"}},
        {"launcher exit", 105, [](MeetingWidget* w) { w->ExitVynMeeting(); }, "", true,
         {"exitMeeting", "logout", "signal exitMeetingFinish"}},
    };
    for (const Row& row : rows) {
        // The SDK reports the exit where the flow waits for it.
        const bool reportsExit = std::find(row.calls.begin(), row.calls.end(), "logout") != row.calls.end();
        // The flag is captured by value for this row. In the rows without "logout" no exit event
        // is posted, so they must end without one.
        fakes->sdk.onCall = [this, reportsExit](const std::string& call) {
            if (reportsExit && call == "exitMeeting" && window)
                QCoreApplication::postEvent(window, new SdkCommonEvent(EXIT_ROOM_EVENT, 0));
        };
        if (!window) {
            window = UiManager::GetInstance()->meetingWidget();
            RecordSignals();
        }
        window->m_Role = row.role;
        window->show();
        ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return window->isVisible(); })) << row.name;
        boxes.SetChooser([&](QMessageBox* box) -> QAbstractButton* {
            if (row.answer == "Escape") {
                // The key press closes the box by itself, so there is no button to return.
                QTest::keyClick(box, Qt::Key_Escape);
                return nullptr;
            }
            return ButtonNamed(box, row.answer);
        });
        fakes->sdk.calls.Take();
        Logs().clear();
        int code = -1;
        if (row.leaves) {
            code = RunEventLoop([&] { row.action(window); });
            EXPECT_EQ(code, 0) << row.name;
            // RunEventLoop has already carried out the deferred deletions, so the window must be
            // gone here and not just closed.
            EXPECT_TRUE(window.isNull()) << row.name;
        } else {
            row.action(window);
            EXPECT_FALSE(window.isNull()) << row.name;
            EXPECT_TRUE(window->isVisible()) << row.name;
        }
        EXPECT_EQ(fakes->sdk.calls.Take(), row.calls) << row.name;
        const int web = LogIndex("MeetingWidget::SendToWebUrl");
        // The expectation is read from the row's name: "room" must occur in it, the row must
        // leave, and the role must be 105. Only "close room, yes" meets all three, since "launcher
        // closes the room" has role 0. Renaming a row can therefore change what is expected of it.
        EXPECT_EQ(web >= 0, row.leaves && row.role == 105 && std::string(row.name).find("room") != std::string::npos)
            << row.name;
        QApplication::setQuitOnLastWindowClosed(true);
    }
    fakes->sdk.onCall = nullptr;
}

TEST_F(MeetingWindow, ReconnectionBoxQuitEndsTheEventLoop)
{
    window->show();
    boxes.SetChooser([](QMessageBox* box) { return ButtonNamed(box, "退出会议"); });
    // The box runs its own loop inside this one. Its button has to end the outer loop with 0,
    // which is the code returned here.
    const int code = RunEventLoop([this] { Deliver(makeSdkEvent<RECONNECT_START_EVENT>(int64_t{0})); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"正在断线重连... [退出会议]"});
    // The window itself is still there, unlike after the exits in the table above; only its
    // pointer to the box has been reset.
    EXPECT_EQ(window->m_ReconnectBox, nullptr);
}

TEST_F(MeetingWindow, CountDownBoxCountsToOneThenCloses)
{
    struct Row {
        int seconds;
        QStringList texts;
    };
    // A box of n seconds shows n down to 1 and closes without showing 0. A box started with 0
    // shows "确定(0)" once and does not count below it.
    const Row rows[] = {{5, {"确定(5)", "确定(4)", "确定(3)", "确定(2)", "确定(1)"}}, {1, {"确定(1)"}}, {0, {"确定(0)"}}};
    // Returns null for every box, so nobody clicks and only the count-down can close it.
    boxes.SetChooser([](QMessageBox*) { return nullptr; });
    clientCfg::instance().countDownTickMs = 20;
    QStringList boxFaults;
    for (const Row& row : rows) {
        QStringList seen;
        QTimer watch;
        // An interval of 0 fires whenever the loop is idle, so the button is read many times
        // within each 20 ms tick.
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
                // The box can be found as a child before it is shown or has its button; first()
                // needs a list that is not empty.
                if (!box->isVisible() || box->buttons().isEmpty()) continue;
                // The screenshot and the layout check are made once for each row, at the first
                // sight of its box.
                if (seen.isEmpty()) {
                    vyntest::SaveWidgetScreenshot(box, "meeting_count_down_box");
                    boxFaults += vyntest::LayoutFaults(box);
                }
                const QString text = box->buttons().first()->text();
                // A text is added only when it differs from the last one, so the many readings
                // within a tick count once.
                if (seen.isEmpty() || seen.back() != text) seen << text;
            }
        });
        watch.start();
        // Blocks until the box has closed; the watch timer runs inside the box's own loop.
        window->showCountDownBox(window, "倒计时", row.seconds);
        watch.stop();
        EXPECT_EQ(seen, row.texts) << row.seconds;
        // The closed box is removed by a deferred deletion. Once that is carried out, no box may
        // be left as a child of the window, or they would pile up with each notice.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window->findChildren<QMessageBox*>().isEmpty()) << row.seconds;
    }
    EXPECT_TRUE(boxFaults.isEmpty()) << boxFaults.join("\n").toStdString();
}

// Each toolbar button says what it does: its text, a tooltip, and a picture above the text for
// each of its states (not stretched under it); and the window cuts none of them.
TEST_F(MeetingWindow, ToolbarButtonsShowTextPictureAndTipAndNothingIsCut)
{
    vyntest::ProgramStyle style;
    Ui::MeetingWidget* ui = window->ui.get();
    struct Row {
        QPushButton* button;
        int pictures; // one per state
    };
    const Row rows[] = {
        {ui->pushButton_mic, 2},       {ui->pushButton_cam, 2},
        {ui->pushButton_scr, 2},       {ui->pushButton_screen_record, 1},
        {ui->pushButton_maximize_panel, 1}, {ui->pushButton_set, 1},
        {ui->pushButton_close_room, 1},
    };
    // Captures the resource path with its leading colon, such as ":/pic/tb_maximize", which QImage
    // can open as it is.
    const QRegularExpression url(QStringLiteral(R"(url\((:/[^)]+)\))"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.button->objectName().toStdString());
        EXPECT_FALSE(row.button->text().isEmpty());
        EXPECT_FALSE(row.button->toolTip().isEmpty());
        const QString sheet = row.button->styleSheet();
        EXPECT_FALSE(sheet.contains("border-image")) << sheet.toStdString();
        QStringList pictures;
        auto found = url.globalMatch(sheet);
        while (found.hasNext()) pictures << found.next().captured(1);
        EXPECT_EQ(pictures.size(), row.pictures) << sheet.toStdString();
        for (const QString& picture : pictures) {
            // A path that is missing from the resources loads as a null image.
            const QImage image(picture);
            EXPECT_FALSE(image.isNull()) << picture.toStdString();
            // Above the text: the picture and the text both fit the button's height.
            EXPECT_LE(image.height() + row.button->fontMetrics().height(), row.button->height()) << picture.toStdString();
        }
    }
    ui->pushButton_close_room->show();
    window->show();
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return window->isVisible(); }));
    // Lets pending layout and paint events finish before the picture is taken and the layout is
    // checked.
    QApplication::processEvents();
    vyntest::SaveWidgetScreenshot(window, "look_meeting_window");
    const QStringList faults = vyntest::LayoutFaults(window);
    EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
}

TEST_F(MeetingWindow, StartFuncTimerRunsTheFunctionOnceAndInitMeetingArmsOnce)
{
    window->StartFuncTimer();
    // A QPointer turns null when its timer is deleted, so a replaced timer cannot pass for the
    // first one by reusing its address.
    QPointer<QTimer> first = window->m_FuncTimer;
    window->StartFuncTimer(); // re-arming: the same timer, its one slot once
    EXPECT_EQ(first.data(), window->m_FuncTimer);
    ASSERT_NE(window->m_FuncTimer, nullptr);
    EXPECT_TRUE(window->m_FuncTimer->isSingleShot());
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return LogIndex("执行定时器-> ExcutrFunc") >= 0; }));
    // Two calls that each connected the slot would log two lines. Both would come from the same
    // time-out, so a second line would already be here when the first is found.
    EXPECT_EQ(std::count_if(Logs().begin(), Logs().end(),
                            [](const std::string& l) { return l.find("ExcutrFunc") != std::string::npos; }),
              1);

    // The close-room button is enabled for a manager only, so the right is given before the
    // set-up.
    fakes->users.managers[kMe] = true;
    window->initMeeting();
    EXPECT_TRUE(window->m_MeetingStarted);
    EXPECT_TRUE(window->ui->pushButton_close_room->isEnabled());
    ASSERT_NE(window->m_VoiceTimer, nullptr);
    EXPECT_EQ(window->m_VoiceTimer->interval(), 3000);
    EXPECT_TRUE(window->m_ParamPollTimer->isActive());
    QTimer* voice = window->m_VoiceTimer;
    QTimer* poll = window->m_ParamPollTimer;
    window->initMeeting(); // started already: only the own user's entry
    // The same objects as before: a second set-up must not make a second pair of timers.
    EXPECT_EQ(window->m_VoiceTimer, voice);
    EXPECT_EQ(window->m_ParamPollTimer, poll);

    // Events 31006: set-up, shown, function armed.
    window->hide();
    Deliver(new SdkCommonEvent(INIT_COMPLETED_EVENT, 0));
    EXPECT_TRUE(window->isVisible());
    // The single shot from the start of the test is over, so an active timer means that the event
    // armed it again. Deliver handles only the window's posted events, so the 1 ms shot cannot
    // have fired yet.
    EXPECT_TRUE(window->m_FuncTimer->isActive());
}

TEST_F(MeetingWindow, VoiceThreadEndsWhenAskedAndWithTheWindow)
{
    MeetingWidgetProbe::Call(window, "startThread");
    // The same thread object is used for both runs, which is why this pointer can still be asked
    // after the second start.
    ThreadVoidceCheck* thread = window->m_VoiceThread.get();
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return thread->isRunning(); }));
    thread->requestInterruption();
    // The first run has to be over before the next start, because starting a running QThread does
    // nothing.
    EXPECT_TRUE(thread->wait(vyntest::kWaitSeconds * 1000));
    MeetingWidgetProbe::Call(window, "startThread");
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return thread->isRunning(); }));
    // Qt aborts the program when a QThread is destroyed while running, so getting past this line
    // shows that the wait took place.
    delete window.data(); // asks it to end and waits
    EXPECT_TRUE(window.isNull());
}

TEST(ClientConfig, ReadOnceFromIniWithDefaultsForMissingAndBadValues)
{
    vyntest::ClientTestFolder folder("client_cfg");
    const QString path = QString::fromStdString(folder.path()) + "/clientCfg.ini";
    // An object of its own and not instance(), so the settings shared by the other tests stay as
    // they are.
    clientCfg defaults;
    // Without a file load() returns false, and the built-in values remain.
    EXPECT_FALSE(defaults.load(path));
    EXPECT_EQ(defaults.countDownTickMs, 1000);
    EXPECT_EQ(defaults.expertTimerMs, 180000);
    EXPECT_EQ(defaults.applyPolicy, clientCfg::ApplyPolicy::Ask);
    {
        // The block ends the QSettings object, whose destructor writes the file; only then can
        // load() read the values.
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue("Timing/CountDownTickMs", "10");
        // Two kinds of bad value: a negative time here and a word that is no number below. Each
        // leaves its own default, 15000 and 4000, while the good value 10 next to them is still
        // taken.
        ini.setValue("Timing/ExitWaitMs", "-4");
        ini.setValue("Timing/FuncMs", "soon");
        ini.setValue("Policy/AvApply", "Refuse");
    }
    clientCfg config;
    EXPECT_TRUE(config.load(path));
    EXPECT_EQ(config.countDownTickMs, 10);
    EXPECT_EQ(config.exitWaitMs, 15000);
    EXPECT_EQ(config.funcTimerMs, 4000);
    EXPECT_EQ(config.applyPolicy, clientCfg::ApplyPolicy::Refuse);
    {
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue("Policy/AvApply", "sometimes");
    }
    clientCfg unknown;
    unknown.load(path);
    // An unknown word falls back to asking, so a misspelt policy never opens a device by itself.
    EXPECT_EQ(unknown.applyPolicy, clientCfg::ApplyPolicy::Ask);
}

// A timing of 0 (a poll that floods the servers) or of 2^31-1 ms (a wait that never ends) is
// refused like a bad value: logged, the default kept.
TEST(ClientConfig, TimingsOutsideTheirRangeKeepTheDefault)
{
    vyntest::ClientTestFolder folder("client_cfg_range");
    const QString path = QString::fromStdString(folder.path()) + "/clientCfg.ini";
    // The expected values come from a fresh object and not from literals, so a changed default
    // needs no change here.
    const clientCfg defaults;
    struct Row {
        const char* key;
        // A pointer to member ties the key in the file to the field it fills, so one loop can
        // check every timing.
        int clientCfg::*field;
    };
    const Row rows[] = {
        {"VoiceMs", &clientCfg::voiceTimerMs},         {"FuncMs", &clientCfg::funcTimerMs},
        {"ShuntMs", &clientCfg::shuntTimerMs},         {"ExpertMs", &clientCfg::expertTimerMs},
        {"LoginRetryMs", &clientCfg::loginRetryMs},    {"ParamPollMs", &clientCfg::paramPollMs},
        {"RtspMs", &clientCfg::rtspTimerMs},           {"PauseMs", &clientCfg::pauseMs},
        {"CountDownTickMs", &clientCfg::countDownTickMs}, {"ShareStopWaitMs", &clientCfg::shareStopWaitMs},
        {"ExitWaitMs", &clientCfg::exitWaitMs},        {"PictureWaitMs", &clientCfg::pictureWaitMs},
        {"PortCheckMs", &clientCfg::portCheckMs},
    };
    // These tests do not use the window's fixture, so the log capture is installed here. Only
    // EXPECT checks follow, which do not leave the function, so the line that puts the old handler
    // back is reached.
    const QtMessageHandler previous = qInstallMessageHandler(Capture);
    // Both texts are valid int values, so it is the range check that must refuse them and not the
    // conversion.
    for (const char* value : {"0", "2147483647"}) {
        {
            QSettings ini(path, QSettings::IniFormat);
            for (const Row& row : rows) ini.setValue(QStringLiteral("Timing/") + row.key, value);
        }
        Logs().clear();
        clientCfg config;
        // A refused value does not make the load fail; only the missing file in the test above
        // does.
        EXPECT_TRUE(config.load(path));
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.key) + "=" + value);
            EXPECT_EQ(config.*row.field, defaults.*row.field);
            EXPECT_NE(LogIndex(std::string("clientCfg: bad value for Timing/") + row.key + " : " + value), -1);
        }
    }
    qInstallMessageHandler(previous);
}

// Leaving takes the own broadcast off the meeting; the user selected in the list keeps his
// microphone and camera.
TEST_F(MeetingWindow, LeavingStopsOnlyTheOwnBroadcast)
{
    // The other user's microphone and camera are open too, so a stop sent to the wrong user would
    // show as a call with 7.
    XV_SDK::UserInfo& other = fakes->users.users[kOther];
    other.audioPresent = 1;
    other.audioState = 2;
    other.videoChannels[0].valid = 1;
    other.videoChannels[0].type = 0;
    other.videoChannels[0].id = 4;
    other.videoChannels[0].state = 2;
    // Own: microphone open, camera (1) and desktop (2) broadcast.
    XV_SDK::UserInfo& me = fakes->users.users[kMe];
    me.audioPresent = 1;
    me.audioState = 2;
    me.videoChannels[0].valid = 1;
    me.videoChannels[0].type = 0;
    me.videoChannels[0].id = 1;
    me.videoChannels[0].state = 2;
    me.videoChannels[1].valid = 1;
    me.videoChannels[1].type = 1;
    me.videoChannels[1].id = 2;
    me.videoChannels[1].state = 2;
    window->show();
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return window->isVisible(); }));
    // The list's current row: none, the own user, the other user.
    for (const int selected : {-1, 0, 1}) {
        SCOPED_TRACE(selected);
        // Each round adds both users again at the end of the list, so row 0 stays the own user and
        // row 1 the other one.
        QListView* users = AddUserList({{kMe, "本人"}, {kOther, "张三"}});
        // The round with -1 comes first because no row has been made current before it.
        if (selected >= 0) users->setCurrentIndex(users->model()->index(selected, 0));
        if (selected == 1) vyntest::SaveWidgetScreenshot(window, "meeting_leave_with_other_user_selected");
        fakes->sdk.onCall = [this](const std::string& call) {
            if (call == "exitMeeting") QCoreApplication::postEvent(window, new SdkCommonEvent(EXIT_ROOM_EVENT, 0));
        };
        fakes->sdk.calls.Take();
        Logs().clear();
        // Run three times on the same window. The fakes do not change the user records, so every
        // round starts with the same open devices.
        window->UnInitMeeting();
        fakes->sdk.onCall = nullptr;
        const std::vector<std::string> calls = fakes->sdk.calls.Take();
        const std::string all = ::testing::PrintToString(calls);
        const auto count = [&](const std::string& call) { return std::count(calls.begin(), calls.end(), call); };
        for (const std::string& call : calls) {
            // rfind with position 0 matches only at the start of the entry. The blank after the 7
            // keeps ids such as 70 from matching.
            EXPECT_EQ(call.rfind("broadcastAudio 7 ", 0), std::string::npos) << all;
            EXPECT_EQ(call.rfind("broadcastVideo 7 ", 0), std::string::npos) << all;
        }
        // At least once, not exactly once: the record keeps its state after a stop, so the leave
        // may ask for the same channel again.
        EXPECT_GE(count("broadcastVideo 3 2 0"), 1) << all; // the desktop broadcast
        EXPECT_GE(count("broadcastVideo 3 1 0"), 1) << all; // the camera
        EXPECT_GE(count("broadcastAudio 3 0"), 1) << all;   // the microphone
        EXPECT_EQ(count("exitMeeting"), 1) << all;
        EXPECT_TRUE(BoxTexts().empty());
        EXPECT_NE(LogIndex("UnInitMeeting 退出完成："), -1);
    }
}

// The expert list's request waits in a local loop (up to the service's time-out). The host
// closes the meeting meanwhile and the window with its chat column goes inside that loop; the
// answer that comes afterwards renames nobody.
TEST_F(MeetingWindow, ClosedDuringTheExpertRequest)
{
    AddUserList({{kMe, "本人"}, {kOther, "张三"}});
    window->show();
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return window->isVisible(); }));
    vyntest::SaveWidgetScreenshot(window, "meeting_before_expert_request");
    QTcpServer service;
    // No port is given, so the system picks a free one, which is read back below for the address.
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost));
    // The socket may be gone by the time the window is destroyed, so the pointer is checked before
    // the answer is written.
    QPointer<QTcpSocket> asked;
    QObject::connect(&service, &QTcpServer::newConnection, [&] {
        asked = service.nextPendingConnection();
        // The connection shows that the window is now waiting for its answer. The request is left
        // unanswered, and the host's close is posted into that wait.
        QCoreApplication::postEvent(window, new SdkCommonEvent(MEETING_CLOSE_EVENT, 0));
    });
    // The answer, renaming the listed other user, once the window has gone.
    QObject::connect(window, &QObject::destroyed, &service, [&] {
        // Kept as bytes because Content-Length counts bytes and not characters: the three
        // characters of the name take nine in UTF-8.
        const QByteArray body = R"({"Result": true, "ExpertList": [{"Vyn_UserId": "7", "NickName": "李专家"}]})";
        if (asked)
            asked->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\n\r\n" + body);
    });
    fakes->sdk.onCall = [this](const std::string& call) {
        if (call == "exitMeeting" && window)
            QCoreApplication::postEvent(window, new SdkCommonEvent(EXIT_ROOM_EVENT, 0));
    };
    // The meeting's set-up arms the expert timer; its first tick asks.
    clientCfg::instance().expertTimerMs = 1;
    // The meeting number is in place before the set-up that arms the timer.
    window->m_LaunchParams.MeetID = QStringLiteral("42");
    window->initMeeting();
    // Still in time after the set-up: the timer cannot fire before events are processed on the
    // next line.
    window->m_ExpertServerAddr = QStringLiteral("http://127.0.0.1:%1/experts").arg(service.serverPort());
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return window.isNull(); }));
    fakes->sdk.onCall = nullptr;
    EXPECT_NE(LogIndex("会议室已关闭 MEETING_CLOSE_EVENT"), -1);
    // Proves that the request was really made; without it the missing rename below would say
    // nothing.
    EXPECT_NE(LogIndex("Fuc:GetAllExperts sReqUrl= "), -1);
    EXPECT_EQ(LogIndex("update Name: 李专家"), -1);
    // The closed last window also asks the application to quit; not the next test's loop.
    QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
    // Carries out deletions still waiting, so nothing of this window reaches the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
