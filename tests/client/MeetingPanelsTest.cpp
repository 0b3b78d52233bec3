// The meeting window's video panels, menus, media buttons, chat column and recording, under
// Xvfb with recording managers in the bridge's pointers.
#include "CListMsgView.h"
#include "CListUserView.h"
#include "LayoutCheck.h"
#include "ClientStart.h"
#include "ClientTestEnv.h"
#include "MeetingSdkFakes.h"
#include "MeetingWidget.h"
#include "WindowOverFakes.h"
#include "QChatWidget.h"
#include "QEnterTextEdit.h"
#include "SdkEvents.h"
#include "SdkManager.h"
#include "UiManager.h"
#include "VoiceLabl.h"
#include "clientCfg.h"
#include "msgDataModel.h"
#include "ui_MeetingWidget.h"

#include <gtest/gtest.h>

#include <iterator>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QFontMetrics>
#include <QDateTime>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Last: X11's macros clash with the names of the headers above.
#include <X11/Xlib.h>
#undef Status
#undef None
#undef Bool

namespace {

using meetingtest::FakeSdkInstalled;

constexpr int kSelf = 3;
constexpr int kPeer = 7;

std::vector<std::string>& PanelLogs()
{
    static std::vector<std::string> logs;
    return logs;
}

void KeepLog(QtMsgType, const QMessageLogContext&, const QString& text)
{
    PanelLogs().push_back(text.toStdString());
}

bool Logged(const std::string& text)
{
    for (const std::string& line : PanelLogs())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::vector<std::string> ActionTexts(const QMenu* menu)
{
    std::vector<std::string> texts;
    if (!menu) return texts;
    for (const QAction* action : menu->actions()) texts.push_back(action->text().toStdString());
    return texts;
}

QAction* ActionNamed(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

class MeetingPanels : public meetingtest::WindowOverFakes {
protected:
    void SetUp() override
    {
        WindowOverFakes::SetUp();
        // A test before may have ended the application's loop when none ran; that exit would
        // end every box's loop at once. A loop of our own takes it.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QApplication::exec();
        InstallFakes(kSelf);
        fakes->users.Add(kPeer, u"张三");
        PanelLogs().clear();
        OpenWindow(KeepLog);
        window->resize(1200, 800);
    }
    void TearDown() override
    {
        for (QMenu* menu : {window->m_UserMenu.get(), window->m_PanelMenu.get(), window->m_MaximizeMenu.get()})
            if (menu) menu->hide();
        WindowOverFakes::TearDown();
    }
    void Show()
    {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void Deliver(QEvent* event)
    {
        QCoreApplication::postEvent(window, event);
        QCoreApplication::sendPostedEvents(window);
    }
    // A member whose channel slots hold {id, type, state} entries.
    XV_SDK::UserInfo& Member(int user, const std::u16string& name, std::vector<std::array<int, 3>> channels = {})
    {
        XV_SDK::UserInfo& info = fakes->users.Add(user, name);
        for (size_t i = 0; i < channels.size(); ++i) {
            XV_SDK::VideoChannelInfo& slot = info.videoChannels[i];
            slot.valid = 1;
            slot.id = static_cast<uint8_t>(channels[i][0]);
            slot.type = static_cast<uint8_t>(channels[i][1]);
            slot.state = static_cast<uint8_t>(channels[i][2]);
            const std::u16string camera = u"camera-" + std::u16string(1, static_cast<char16_t>(u'A' + i));
            std::copy(camera.begin(), camera.end(), slot.name);
        }
        return info;
    }
    void Publish(int user, int channel, int open = 2)
    {
        Deliver(new RemotePubVideoEvent(REMOTE_PUB_VIDEO_EVENT, user, static_cast<uint8_t>(channel),
                                        static_cast<uint8_t>(open)));
    }
    void Share(int user, int media, int open)
    {
        Deliver(new RemoteScreenShareEvent(REMOTE_SCREEN_SHARE_EVENT, user, static_cast<uint8_t>(media),
                                           static_cast<uint8_t>(open)));
    }
    // Panel 0: user 11's camera (channel 1); panel 1: user 13's screen share (media 5).
    void ShowCameraAndShare()
    {
        Show();
        Member(11, u"甲", {{{1, 0, 2}}});
        Member(13, u"丙");
        Publish(11, 1);
        Share(13, 5, 2);
    }
    VideoPanel& Panel(int index) { return window->m_VideoPanels[static_cast<size_t>(index)]; }
    std::vector<int> PanelUsers()
    {
        std::vector<int> users;
        for (const VideoPanel& panel : window->m_VideoPanels) users.push_back(panel.inUse ? panel.userId : -1);
        return users;
    }
    std::vector<std::string> Calls() { return fakes->sdk.calls.Take(); }
    std::vector<std::string> BoxTexts()
    {
        std::vector<std::string> texts;
        for (const QString& text : boxes.Texts()) texts.push_back(text.toStdString());
        boxes.Clear();
        return texts;
    }
    void Slot(const char* name) { QMetaObject::invokeMethod(window, name, Qt::DirectConnection); }
    void Slot(const char* name, bool on) { QMetaObject::invokeMethod(window, name, Qt::DirectConnection, Q_ARG(bool, on)); }
    // A drop: the reconnection's box, `during` while it shows, then the reconnection's success.
    // A reconnection, with the servers last heard at `lastServerContactMs` (0: not told).
    void Drop(const std::function<void()>& during, int64_t lastServerContactMs = 0)
    {
        bool back = false;
        boxes.SetChooser([&](QMessageBox* box) -> QAbstractButton* {
            if (!back && box == window->m_ReconnectBox) {
                back = true;
                during();
                QCoreApplication::postEvent(window, new SdkCommonEvent(RECONNECT_SUCCESS_EVENT, 0));
            }
            return nullptr;
        });
        Deliver(makeSdkEvent<RECONNECT_START_EVENT>(lastServerContactMs));
        boxes.SetChooser(nullptr);
        EXPECT_TRUE(back);
    }
    // Opens the user-list menu on `user`, selected in the chat column's list.
    const QMenu* UserMenuOn(int user)
    {
        CListUserView* list = window->ui->chatWidget->userList();
        list->clearUsers();
        list->addUser(user, QStringLiteral("someone"));
        list->setCurrentIndex(list->model()->index(0, 0));
        QMetaObject::invokeMethod(window, "on_listWidget_userList_customContextMenuRequested", Qt::DirectConnection,
                                  Q_ARG(QPoint, QPoint()));
        return window->m_UserMenu.get();
    }

    vyntest::ClientTestFolder folder{"client_meeting_panels"};
    vyntest::ModalBoxWatcher boxes;
};

TEST_F(MeetingPanels, StreamsTakeTheFirstFreePanelAndASeventeenthGetsNone)
{
    for (int user = 11; user <= 28; ++user) Member(user, u"用户（工程部）", {{{1, 0, 2}}});
    Publish(11, 1);
    Publish(12, 1);
    Publish(13, 1);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"startCheckVideoView 11 1", "startCheckVideoView 12 1",
                                                 "startCheckVideoView 13 1"}));
    EXPECT_EQ(Panel(1).nameLabel->text(), "用户");
    EXPECT_EQ(Panel(1).kind, 0);
    Publish(12, 1, 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"stopCheckVideoView 12 1", "setVideoFrameDataObserver 12 1 0"}));
    EXPECT_FALSE(Panel(1).inUse);
    Publish(14, 1);
    EXPECT_EQ(Panel(1).userId, 14);
    for (int user = 15; user <= 27; ++user) Publish(user, 1);
    Calls();
    ASSERT_EQ(PanelUsers().back(), 27);
    Publish(28, 1);
    EXPECT_TRUE(Logged("Cannot find available video panel!"));
    EXPECT_TRUE(Calls().empty());
    // A panel that becomes free later is not given to the refused stream.
    Publish(15, 1, 0);
    Calls();
    EXPECT_EQ(PanelUsers()[3], -1);
    QApplication::processEvents();
    EXPECT_TRUE(Calls().empty());
}

// One stream, one panel: a repeated "published" (2), or one after an apply (1), keeps the panel
// it has; the stream's end frees it.
TEST_F(MeetingPanels, StateSequencesKeepOnePanelPerStream)
{
    struct Row {
        const char* name;
        std::vector<int> states;
        int inUse; // panels in use at the end
        int starts; // views attached
    };
    const Row rows[] = {
        {"2,2,0", {2, 2, 0}, 0, 1},
        {"2,1,2,0", {2, 1, 2, 0}, 0, 1},
        {"2,0,2", {2, 0, 2}, 1, 2},
        {"2,2", {2, 2}, 1, 1},
    };
    Member(11, u"甲", {{{1, 0, 2}}});
    for (const Row& row : rows) {
        for (VideoPanel& panel : window->m_VideoPanels) panel.reset();
        Calls();
        for (int state : row.states) Publish(11, 1, state);
        const std::vector<int> users = PanelUsers();
        EXPECT_EQ(16 - std::count(users.begin(), users.end(), -1), row.inUse) << row.name;
        const std::vector<std::string> calls = Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "startCheckVideoView 11 1"), row.starts) << row.name;
    }
}

TEST_F(MeetingPanels, KindsRolesAndRefusalsAsATable)
{
    struct Row {
        const char* name;
        int role;
        std::vector<std::array<int, 3>> channels; // of the publishing user 20
        int user;
        int failStart;
        int kind;             // the panel's kind, -1 for no panel
        const char* label;    // the label's text, null when hidden
        const char* log;
    };
    const Row rows[] = {
        {"camera", 105, {{2, 0, 2}}, 20, 0, 0, "王五", "视频流"},
        {"desktop for role 105", 105, {{2, 1, 2}}, 20, 0, 1, "王五", "接收人角色信息: 105"},
        {"desktop for role 1000", 1000, {{2, 1, 2}}, 20, 0, 1, "王五", "接收人角色信息: 1000"},
        {"desktop for role 56", 56, {{2, 1, 2}}, 20, 0, -1, nullptr, "不展示画面"},
        {"rtsp named as any camera", 105, {{2, 2, 2}}, 20, 0, 2, "王五", "RTSP流"},
        {"unlisted channel", 105, {{4, 0, 2}}, 20, 0, -1, nullptr, "onRemotePubVideo nDeviceType < 0"},
        {"unknown user", 105, {{2, 0, 2}}, 21, 0, -1, nullptr, "未找到用户信息"},
        {"attach refused", 105, {{2, 0, 2}}, 20, 5, -1, nullptr, "StartRecvRemoteVideo failed"},
    };
    for (const Row& row : rows) {
        Panel(0).reset();
        PanelLogs().clear();
        window->m_Role = row.role;
        Member(20, u"王五（外协）", row.channels);
        fakes->sdk.failing = row.failStart ? std::map<std::string, int>{{"startCheckVideoView", row.failStart}}
                                           : std::map<std::string, int>{};
        Publish(row.user, 2);
        EXPECT_EQ(Panel(0).kind, row.kind) << row.name;
        EXPECT_EQ(Panel(0).inUse, row.kind >= 0) << row.name;
        EXPECT_EQ(!Panel(0).nameLabel->isHidden(), row.label != nullptr) << row.name;
        if (row.label) {
            EXPECT_EQ(Panel(0).nameLabel->text().toStdString(), row.label) << row.name;
        }
        EXPECT_TRUE(Logged(row.log)) << row.name;
    }
    // The stream is gone whatever the detach answers: the refusal is logged and the panel freed
    // (kept, it showed a frozen picture under a stale name).
    fakes->sdk.failing = {{"stopCheckVideoView", 3}};
    Member(20, u"王五", {{{2, 0, 2}}});
    Panel(0).reset();
    Publish(20, 2);
    Publish(20, 2, 0);
    EXPECT_FALSE(Panel(0).inUse);
    EXPECT_TRUE(Panel(0).nameLabel->isHidden());
    EXPECT_TRUE(Logged("StopRecvRemoteVideo failed"));
}

// One panel per share, however often it is reported (a second login, a reconnection's events
// again); its end frees the panel also when the detach is refused, and a new share takes one.
TEST_F(MeetingPanels, ASharesReportsKeepOnePanelAndItsEndAlwaysFreesIt)
{
    struct Row {
        const char* name;
        std::vector<int> states;
        int stopFailure;
        int inUse;  // panels in use at the end
        int starts; // views attached
    };
    const Row rows[] = {
        {"2,2", {2, 2}, 0, 1, 1},
        {"2,2,2,0", {2, 2, 2, 0}, 0, 0, 1},
        {"2,0 refused", {2, 0}, 4, 0, 1},
        {"2,2,0 refused,2", {2, 2, 0, 2}, 4, 1, 2},
    };
    Member(13, u"丙");
    for (const Row& row : rows) {
        for (VideoPanel& panel : window->m_VideoPanels) panel.reset();
        PanelLogs().clear();
        Calls();
        fakes->sdk.failing = row.stopFailure ? std::map<std::string, int>{{"stopRemoteScreenShareView", row.stopFailure}}
                                             : std::map<std::string, int>{};
        for (int state : row.states) Share(13, 5, state);
        const std::vector<int> users = PanelUsers();
        EXPECT_EQ(16 - std::count(users.begin(), users.end(), -1), row.inUse) << row.name;
        const std::vector<std::string> calls = Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "startRemoteScreenShareView 13 5"), row.starts) << row.name;
        if (row.stopFailure) {
            EXPECT_TRUE(Logged("StopRecvRemoteScreenShare failed")) << row.name;
        }
    }
    fakes->sdk.failing.clear();
}

// The chat input holds what the SDK sends as one line (its limit in UTF-16 units, whatever the
// characters); a longer line is never shown as sent.
TEST_F(MeetingPanels, ChatLinesLongerThanOneLineCarriesAreNeitherTypedNorSent)
{
    struct Row {
        const char* name;
        QString text;
        bool fits;
    };
    const int limit = QEnterTextEdit::kMaxLineLength;
    ASSERT_EQ(limit, XV_SDK::IChatManager::kMaxChatMessageLength);
    const Row rows[] = {
        {"ASCII at the limit", QString(limit, 'a'), true},
        {"ASCII one over", QString(limit + 1, 'a'), false},
        {"the 70,000 of the flood", QString(70000, 'a'), false},
        {"Chinese at the limit", QString(limit, QChar(0x4F60)), true},
        {"Chinese one over", QString(limit + 1, QChar(0x4F60)), false},
        {"quotes at the limit", QString(limit, '"'), true},
    };
    for (const Row& row : rows) EXPECT_EQ(QEnterTextEdit::fitsOneLine(row.text), row.fits) << row.name;

    Show();
    QChatWidget* chat = window->ui->chatWidget;
    msgDataModel* messages = chat->messageList()->messageModel();
    // Pasted beyond the limit: cut to what fits, and the line under the input says so.
    EXPECT_FALSE(chat->limitNotice()->isVisible());
    chat->input()->setPlainText(QString(70000, 'a'));
    EXPECT_EQ(chat->input()->toPlainText().size(), limit);
    EXPECT_TRUE(Logged("chat input cut to " + std::to_string(limit) + " characters"));
    EXPECT_TRUE(chat->limitNotice()->isVisible());
    EXPECT_EQ(chat->limitNotice()->text(), QStringLiteral("消息最长%1字，超出的部分已删除").arg(limit));
    // Editing what is left keeps the word; an emptied input drops it.
    chat->input()->textCursor().insertText(QStringLiteral("x"));
    EXPECT_TRUE(chat->limitNotice()->isVisible());
    chat->input()->clear();
    EXPECT_FALSE(chat->limitNotice()->isVisible());
    // A character of two units across the limit goes whole.
    chat->input()->setPlainText(QString(limit - 1, 'b') + QString::fromUcs4(U"\U0001F600") + QStringLiteral("cc"));
    EXPECT_EQ(chat->input()->toPlainText(), QString(limit - 1, 'b'));
    // What fits is sent and shown once.
    Calls();
    chat->sendButton()->click();
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(messages->rowCount(), 1);
    // The SDK's refusal is a failure: a box, no bubble, the text kept.
    fakes->sdk.failing = {{"sendChatMessage", 1}};
    chat->input()->setPlainText(QStringLiteral("refused"));
    chat->sendButton()->click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"SendGroupMsg failed"});
    EXPECT_EQ(messages->rowCount(), 1);
    EXPECT_EQ(chat->input()->toPlainText(), "refused");
    fakes->sdk.failing.clear();
}

// A flood of lines keeps the last thousand in the view and in memory.
TEST_F(MeetingPanels, ChatHistoryKeepsTheLastThousandLines)
{
    msgDataModel* messages = window->ui->chatWidget->messageList()->messageModel();
    int removed = 0;
    QObject::connect(messages, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
        removed += last - first + 1;
    });
    for (int i = 0; i < msgDataModel::kMaxMessages + 5; ++i) {
        ChatMessageEntry entry;
        entry.senderId = kPeer;
        entry.text = QString::number(i);
        messages->append(entry);
    }
    EXPECT_EQ(messages->rowCount(), msgDataModel::kMaxMessages);
    EXPECT_EQ(removed, 5);
    EXPECT_EQ(messages->message(0)->text, "5");
    EXPECT_EQ(messages->message(msgDataModel::kMaxMessages - 1)->text, QString::number(msgDataModel::kMaxMessages + 4));
}

TEST_F(MeetingPanels, MaximiseByDoubleClickAndMenuRestoreAndTheFilter)
{
    Show();
    Member(11, u"甲", {{{1, 0, 2}}});
    Member(12, u"乙", {{{1, 0, 2}}});
    Member(13, u"丙");
    Publish(11, 1);
    Publish(12, 1);
    Share(13, 5, 2);
    ASSERT_EQ(Panel(2).kind, 3);
    const QRect grid(Panel(0).view->geometry().topLeft(), Panel(15).view->geometry().bottomRight());
    const QRect original = Panel(1).view->geometry();

    QTest::mouseDClick(Panel(5).view->viewport(), Qt::LeftButton);
    EXPECT_EQ(window->m_MaximizedPanel, nullptr);
    QTest::mouseDClick(Panel(1).view->viewport(), Qt::LeftButton);
    ASSERT_EQ(window->m_MaximizedPanel, &Panel(1));
    EXPECT_EQ(Panel(1).view->geometry(), grid);
    EXPECT_TRUE(Panel(0).view->isHidden());
    EXPECT_EQ(Panel(1).nameLabel->pos(), Panel(1).view->mapTo(window, QPoint(0, 0)));
    QTest::mouseDClick(Panel(1).view->viewport(), Qt::LeftButton);
    EXPECT_EQ(window->m_MaximizedPanel, nullptr);
    EXPECT_EQ(Panel(1).view->geometry(), original);
    EXPECT_FALSE(Panel(0).view->isHidden());
    EXPECT_FALSE(Panel(7).view->isHidden());

    // The menu lists the panels in use by index.
    Slot("on_pushButton_maximize_panel_clicked");
    EXPECT_EQ(ActionTexts(window->m_MaximizeMenu.get()), (std::vector<std::string>{"屏幕 0", "屏幕 1", "屏幕 2"}));
    ActionNamed(window->m_MaximizeMenu.get(), "屏幕 1")->trigger();
    window->m_MaximizeMenu->hide();
    EXPECT_EQ(window->m_MaximizedPanel, &Panel(1));
    // The end of the maximised stream restores the grid.
    Publish(12, 1, 0);
    EXPECT_EQ(window->m_MaximizedPanel, nullptr);
    EXPECT_EQ(Panel(1).view->geometry(), original);
    EXPECT_FALSE(Panel(1).inUse);

    // Restoring applies the filter; a share panel is never filtered.
    window->m_ShowLocalPanels = false;
    Slot("on_pushButton_maximize_panel_clicked");
    ActionNamed(window->m_MaximizeMenu.get(), "屏幕 2")->trigger();
    window->m_MaximizeMenu->hide();
    ASSERT_EQ(window->m_MaximizedPanel, &Panel(2));
    Slot("on_pushButton_maximize_panel_clicked");
    EXPECT_EQ(window->m_MaximizedPanel, nullptr);
    EXPECT_TRUE(Panel(0).view->isHidden());
    EXPECT_FALSE(Panel(2).view->isHidden());
    EXPECT_FALSE(Panel(1).view->isHidden());
    // The share's end frees its panel.
    Share(13, 5, 0);
    EXPECT_FALSE(Panel(2).inUse);
    EXPECT_EQ(Calls().back(), "stopRemoteScreenShareView 13 5");
}

TEST_F(MeetingPanels, BackFromMinimisedEveryViewIsAttachedAgainAndALeaversPanelFreed)
{
    ShowCameraAndShare();
    Calls();
    // Not from minimised: nothing.
    QWindowStateChangeEvent fromMaximised(Qt::WindowMaximized);
    QApplication::sendEvent(window, &fromMaximised);
    EXPECT_TRUE(Calls().empty());
    fakes->users.users.erase(11);
    QWindowStateChangeEvent fromMinimised(Qt::WindowMinimized);
    QApplication::sendEvent(window, &fromMinimised);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"stopCheckVideoView 11 1", "stopRemoteScreenShareView 13 5",
                                                 "startRemoteScreenShareView 13 5"}));
    EXPECT_FALSE(Panel(0).inUse);
    EXPECT_TRUE(Panel(1).inUse);
    EXPECT_FALSE(Panel(1).nameLabel->isHidden());
}

// Each shown label sits on its panel's top-left corner, wherever layouts moved the views: after
// the attach, a maximise and its restore, the filter (the grid closes up around hidden views),
// the function that raises the window, and a resize.
TEST_F(MeetingPanels, LabelsStayOnTheirPanels)
{
    Show();
    window->m_Role = 105;
    Member(11, u"甲", {{{1, 0, 2}}});
    Member(12, u"乙", {{{1, 1, 2}}}); // a desktop
    Member(13, u"丙", {{{1, 0, 2}}});
    Publish(11, 1);
    Publish(12, 1);
    Publish(13, 1);
    const auto misplaced = [&] {
        QApplication::processEvents();
        std::vector<int> wrong;
        for (int i = 0; i < 16; ++i) {
            const VideoPanel& panel = Panel(i);
            if (panel.nameLabel->isHidden()) continue;
            if (panel.nameLabel->pos() != panel.view->mapTo(window, QPoint(0, 0))) wrong.push_back(i);
        }
        return wrong;
    };
    const std::vector<int> none;
    ASSERT_EQ(Panel(2).userId, 13);
    EXPECT_FALSE(Panel(2).nameLabel->isHidden());
    EXPECT_EQ(misplaced(), none) << "attach";
    QTest::mouseDClick(Panel(2).view->viewport(), Qt::LeftButton);
    ASSERT_EQ(window->m_MaximizedPanel, &Panel(2));
    EXPECT_EQ(misplaced(), none) << "maximise";
    QTest::mouseDClick(Panel(2).view->viewport(), Qt::LeftButton);
    EXPECT_EQ(misplaced(), none) << "restore";
    for (int filter : {1, 3, 2, 0}) {
        window->ui->combo_VideoType->setCurrentIndex(filter);
        EXPECT_EQ(misplaced(), none) << "filter " << filter;
    }
    window->ui->combo_VideoType->setCurrentIndex(3); // cameras only: panel 2 moves up the grid
    window->m_LaunchParams.ExpertModuleType = 1;
    Slot("ExcuteFunc");
    EXPECT_EQ(misplaced(), none) << "function 1";
    window->resize(900, 600);
    EXPECT_EQ(misplaced(), none) << "resize";
    // A layout change inside the window (the chat column goes): the grid moves, the window keeps
    // its size.
    const QPoint before = Panel(0).view->mapTo(window, QPoint(0, 0));
    const QSize size = Panel(0).view->size();
    window->ui->chatWidget->hide();
    QApplication::processEvents();
    EXPECT_TRUE(Panel(0).view->mapTo(window, QPoint(0, 0)) != before || Panel(0).view->size() != size);
    EXPECT_EQ(misplaced(), none) << "layout change";
    window->ui->chatWidget->show();
    EXPECT_EQ(misplaced(), none) << "layout change back";
    window->ui->combo_VideoType->setCurrentIndex(0);
    EXPECT_EQ(misplaced(), none) << "all shown again";
}

int IgnoreXErrorsOfPanels(Display*, XErrorEvent*)
{
    return 0;
}

// Whether `window` is a window of the display (the renderer paints into it).
bool LiveXWindow(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XErrorHandler previous = XSetErrorHandler(IgnoreXErrorsOfPanels);
    XWindowAttributes attributes;
    const bool live = XGetWindowAttributes(display, window, &attributes) != 0;
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return live;
}

// The delayed functions that bring the window to the front (1 and 3) keep the native windows the
// views were attached with: each stays a live X window and nothing needs attaching again.
TEST_F(MeetingPanels, FunctionsThatRaiseTheWindowKeepTheViewsWindows)
{
    for (int type : {1, 3}) {
        SCOPED_TRACE(type);
        ShowCameraAndShare();
        window->m_Role = 7;
        window->m_LaunchParams.ExpertModuleType = type;
        const WId camera = Panel(0).view->winId();
        const WId share = Panel(1).view->winId();
        ASSERT_TRUE(LiveXWindow(camera));
        Calls();
        Slot("ExcuteFunc");
        QApplication::processEvents();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(Panel(0).view->winId(), camera);
        EXPECT_EQ(Panel(1).view->winId(), share);
        EXPECT_TRUE(LiveXWindow(camera));
        EXPECT_TRUE(LiveXWindow(share));
        EXPECT_TRUE(Panel(0).inUse);
        EXPECT_TRUE(Panel(1).inUse);
        for (const std::string& call : Calls()) {
            EXPECT_EQ(call.find("CheckVideoView"), std::string::npos) << call;
            EXPECT_EQ(call.find("RemoteScreenShareView"), std::string::npos) << call;
        }
        for (VideoPanel& panel : window->m_VideoPanels) panel.reset();
    }
}

TEST_F(MeetingPanels, VoiceIconsMutedSpeakingAndSilent)
{
    Show();
    Member(11, u"甲", {{{1, 0, 2}}}).audioState = 0;
    Member(12, u"乙", {{{1, 0, 2}}}).audioState = 1;
    Member(13, u"丙", {{{1, 0, 2}}}).audioState = 1;
    Member(kSelf, u"本人", {{{1, 0, 2}}}).audioState = 1;
    fakes->audio.levels = {{12, 30}, {kSelf, 30}};
    for (int user : {11, 12, 13, kSelf}) Publish(user, 1);
    Slot("OnVoiceMotivation");
    EXPECT_TRUE(Panel(0).micClosedIcon->isVisible());
    EXPECT_FALSE(Panel(0).speakingIcon->isVisible());
    EXPECT_TRUE(Panel(1).speakingIcon->isVisible());
    EXPECT_FALSE(Panel(1).micClosedIcon->isVisible());
    const QRect view(Panel(1).view->mapTo(window, QPoint(0, 0)), Panel(1).view->size());
    EXPECT_EQ(Panel(1).speakingIcon->geometry(),
              QRect(view.x() + view.width() / 5 * 4, view.y(), std::min(view.width() / 5, 100),
                    std::min(view.height() / 5, 100)));
    for (int index : {2, 3}) {
        EXPECT_FALSE(Panel(index).speakingIcon->isVisible()) << index;
        EXPECT_FALSE(Panel(index).micClosedIcon->isVisible()) << index;
    }
    // The speaker falls silent.
    fakes->audio.levels[12] = 0;
    Slot("OnVoiceMotivation");
    EXPECT_FALSE(Panel(1).speakingIcon->isVisible());
}

TEST_F(MeetingPanels, UserMenuEntriesByRightsAsATable)
{
    struct Row {
        const char* name;
        bool iManage, iHost;
        int role;
        int target;
        bool targetManager, targetHost;
        uint8_t vnc;
        bool controlling;
        bool audio;
        int cameras;
        std::vector<std::string> entries;
    };
    const Row rows[] = {
        {"participant on a peer sharing nothing", false, false, 105, kPeer, false, false, 0, false, true, 1, {}},
        {"participant on a sharing peer", false, false, 105, kPeer, false, false, 1, false, true, 1, {"请求远程控制"}},
        {"controlling a sharing peer", false, false, 105, kPeer, false, false, 1, true, false, 0, {"释放远程控制"}},
        {"own user, one camera", false, false, 105, kSelf, false, false, 0, false, true, 1,
         {"解除静音", "音频旁路", "开启视频", "开启录制", "申请管理员", "申请主持人"}},
        {"own user with rights, two cameras, sharing", true, true, 105, kSelf, true, true, 1, false, true, 2,
         {"解除静音", "音频旁路", "开启视频", "开启录制", "放弃管理员", "放弃主持人", "收回远程控制"}},
        {"manager on a manager host", true, false, 105, kPeer, true, true, 0, false, false, 0,
         {"取消管理员", "取消主持人", "请出会议室"}},
        {"manager on a plain peer", true, false, 105, kPeer, false, false, 0, false, false, 0,
         {"授予管理员", "授予主持人", "请出会议室"}},
        {"host on a peer", false, true, 105, kPeer, false, false, 0, false, false, 0, {"授予主持人"}},
        {"role 1000 on a peer with a camera", false, false, 1000, kPeer, false, false, 0, false, false, 1,
         {"开启视频", "授予主持人"}},
    };
    for (const Row& row : rows) {
        fakes->users.managers = {{kSelf, row.iManage}, {row.target, row.targetManager}};
        fakes->users.hosts = {{kSelf, row.iHost}, {row.target, row.targetHost}};
        if (row.target == kSelf) {
            fakes->users.managers[kSelf] = row.iManage;
            fakes->users.hosts[kSelf] = row.iHost;
        }
        window->m_Role = row.role;
        window->m_VncControlling = row.controlling;
        std::vector<std::array<int, 3>> channels;
        for (int i = 0; i < row.cameras; ++i) channels.push_back({i + 1, 0, i == 0 ? 2 : 0});
        XV_SDK::UserInfo& info = Member(row.target, row.target == kSelf ? u"本人" : u"张三", channels);
        info.vncState = row.vnc;
        info.audioPresent = row.audio;
        info.audioState = 1;
        const QMenu* menu = UserMenuOn(row.target);
        ASSERT_NE(menu, nullptr) << row.name;
        EXPECT_EQ(ActionTexts(menu), row.entries) << row.name;
        EXPECT_EQ(menu->isVisible(), !row.entries.empty()) << row.name;
        if (row.cameras == 2) {
            const QAction* video = ActionNamed(menu, "开启视频");
            ASSERT_NE(video->menu(), nullptr);
            EXPECT_EQ(ActionTexts(video->menu()), (std::vector<std::string>{"camera-A", "camera-B"}));
            EXPECT_TRUE(video->menu()->actions()[0]->isChecked());
            EXPECT_FALSE(video->menu()->actions()[1]->isChecked());
        }
        window->m_UserMenu->hide();
    }
    // A muted peer's entry opens his audio; an unknown user gives the box.
    fakes->users.managers[kSelf] = true;
    Member(kPeer, u"张三").audioPresent = 1;
    Calls();
    ActionNamed(UserMenuOn(kPeer), "解除静音")->trigger();
    EXPECT_EQ(Calls(), std::vector<std::string>{"broadcastAudio 7 1"});
    UserMenuOn(55);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"userinfo null"});
}

TEST_F(MeetingPanels, PanelMenuSnapshotAndDumpNoneOnAShareOrFreePanel)
{
    ShowCameraAndShare();
    auto contextMenu = [this](int index) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5));
        QApplication::sendEvent(Panel(index).view->viewport(), &event);
    };
    contextMenu(1);
    contextMenu(4);
    EXPECT_EQ(window->m_PanelMenu.get(), nullptr);
    contextMenu(0);
    ASSERT_NE(window->m_PanelMenu.get(), nullptr);
    EXPECT_EQ(ActionTexts(window->m_PanelMenu.get()), (std::vector<std::string>{"视频截图", "视频旁路"}));
    Calls();
    ActionNamed(window->m_PanelMenu.get(), "视频截图")->trigger();
    EXPECT_EQ(Calls(), std::vector<std::string>{"saveRawPicture 11 1"});
    ActionNamed(window->m_PanelMenu.get(), "视频旁路")->trigger();
    EXPECT_EQ(Calls(), std::vector<std::string>{"setVideoFrameDataObserver 11 1 1"});
    EXPECT_TRUE(Panel(0).videoDump);
    EXPECT_FALSE(SdkManager::instance()->m_VideoEventHandler.dumpPath(11, 1).isEmpty());
    window->m_PanelMenu->hide();
    contextMenu(0);
    EXPECT_TRUE(ActionNamed(window->m_PanelMenu.get(), "视频旁路")->isChecked());
    window->m_PanelMenu->hide();
    // The stream's end ends its dump.
    Publish(11, 1, 0);
    EXPECT_TRUE(SdkManager::instance()->m_VideoEventHandler.dumpPath(11, 1).isEmpty());
}

TEST_F(MeetingPanels, MediaButtonsAsATable)
{
    struct Row {
        const char* name;
        std::function<void(XV_SDK::UserInfo&)> setup;
        const char* slot;
        bool on;
        std::map<std::string, int> failing;
        std::vector<std::string> calls;
        std::vector<std::string> boxes;
    };
    auto camera = [](int state) {
        return [state](XV_SDK::UserInfo& me) {
            me.videoChannels[0].valid = 1;
            me.videoChannels[0].id = 2;
            me.videoChannels[0].type = 0;
            me.videoChannels[0].state = static_cast<uint8_t>(state);
        };
    };
    auto noRight = [this](XV_SDK::UserInfo&) { fakes->permissions.rights[11] = false; };
    const Row rows[] = {
        {"microphone without audio", [](XV_SDK::UserInfo& me) { me.audioPresent = 0; }, "on_pushButton_mic_clicked",
         true, {}, {}, {}},
        {"microphone opens", [](XV_SDK::UserInfo& me) { me.audioPresent = 1; }, "on_pushButton_mic_clicked", true, {},
         {"applyBroadcastAudio 1"}, {}},
        {"microphone refused",
         [](XV_SDK::UserInfo& me) {
             me.audioPresent = 1;
             me.audioState = 2;
         },
         "on_pushButton_mic_clicked", false, {{"applyBroadcastAudio", 4}}, {"applyBroadcastAudio 0"},
         {"StopPublishAudio failed"}},
        // A click asks for the opposite of what the SDK holds, whatever the button's state was.
        {"microphone open at the SDK: a click closes it",
         [](XV_SDK::UserInfo& me) {
             me.audioPresent = 1;
             me.audioState = 2;
         },
         "on_pushButton_mic_clicked", true, {}, {"applyBroadcastAudio 0"}, {}},
        {"camera opens", camera(0), "on_pushButton_cam_clicked", true, {}, {"applyBroadcastVideo 2 1"}, {}},
        {"camera published at the SDK: a click closes it", camera(1), "on_pushButton_cam_clicked", true, {},
         {"applyBroadcastVideo 2 0"}, {}},
        {"no camera", [](XV_SDK::UserInfo&) {}, "on_pushButton_cam_clicked", true, {}, {}, {"未检测到摄像头设备"}},
        {"camera shown nowhere", camera(2), "on_pushButton_cam_clicked", false, {}, {}, {"Cannot find video panel!"}},
        {"share without right", noRight, "on_pushButton_scr_clicked", true, {}, {},
         {"StartPublishScreenShare failed: 没有权限屏幕共享!"}},
        {"share starts", [](XV_SDK::UserInfo&) {}, "on_pushButton_scr_clicked", true, {}, {"startScreenShare"}, {}},
        {"share stop refused", [](XV_SDK::UserInfo&) {}, "on_pushButton_scr_clicked", false, {{"stopScreenShare", 2}},
         {"stopScreenShare"}, {"StopPublishScreenShare failed"}},
        {"desktop broadcast opens the microphone",
         [](XV_SDK::UserInfo& me) {
             me.audioPresent = 1;
             me.videoChannels[0].valid = 1;
             me.videoChannels[0].id = 9;
             me.videoChannels[0].type = 1;
         },
         "on_pushButton_gb_screen_clicked", true, {}, {"broadcastVideo 3 9 1", "applyBroadcastAudio 1"}, {}},
    };
    for (const Row& row : rows) {
        fakes->permissions.rights.clear();
        row.setup(Member(kSelf, u"本人"));
        fakes->sdk.failing = row.failing;
        Calls();
        Slot(row.slot, row.on);
        EXPECT_EQ(Calls(), row.calls) << row.name;
        EXPECT_EQ(BoxTexts(), row.boxes) << row.name;
    }
    // The faces follow successful calls.
    fakes->sdk.failing.clear();
    camera(0)(Member(kSelf, u"本人"));
    Slot("on_pushButton_cam_clicked", true);
    EXPECT_EQ(window->ui->pushButton_cam->text(), "停止视频");
    EXPECT_TRUE(window->m_CamPublishing);
    EXPECT_TRUE(window->ui->pushButton_cam->isChecked()); // picture and text at once
    Slot("on_pushButton_scr_clicked", true);
    EXPECT_EQ(window->ui->pushButton_scr->text(), "停止共享");
    Slot("on_pushButton_scr_clicked", false);
    EXPECT_EQ(window->ui->pushButton_scr->text(), "屏幕共享");
}

// After a drop, a refusal or a request never answered the buttons may show what the SDK does not
// hold: a click asks for the opposite of the SDK's state, and the buttons read that state again.
TEST_F(MeetingPanels, MediaButtonsFollowTheSdkAfterARefusalASilenceAndADrop)
{
    Show();
    clientCfg::instance().mediaAnswerWaitMs = 20;
    XV_SDK::UserInfo& me = Member(kSelf, u"本人", {{{2, 0, 1}}});
    me.audioPresent = 1;
    me.audioState = 2;
    QPushButton* mic = window->ui->pushButton_mic;
    QPushButton* cam = window->ui->pushButton_cam;
    // Shown closed while the SDK holds both open (a stop sent into a dead link): a click closes.
    mic->setChecked(false);
    cam->setChecked(false);
    Calls();
    mic->click();
    cam->click();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"applyBroadcastAudio 0", "applyBroadcastVideo 2 0"}));
    // Sent: the faces say "closed" while the SDK's answer is awaited, pictures and texts alike
    // (the answer may wait for a reconnection).
    EXPECT_EQ(mic->text(), "解除静音");
    EXPECT_EQ(cam->text(), "开启视频");
    EXPECT_FALSE(mic->isChecked());
    EXPECT_FALSE(cam->isChecked());
    // No answer: a while later both read the SDK's state again, still open.
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] {
        return mic->isChecked() && mic->text() == "静音" && cam->isChecked() && cam->text() == "停止视频";
    }));
    // Refused (the link is down): the box, then the SDK's state at once, and the next click asks
    // the same again, not the opposite of the button.
    fakes->sdk.failing = {{"applyBroadcastAudio", 35}};
    for (int click = 0; click < 2; ++click) {
        mic->click();
        EXPECT_EQ(Calls(), std::vector<std::string>{"applyBroadcastAudio 0"}) << click;
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"StopPublishAudio failed"}) << click;
        EXPECT_TRUE(mic->isChecked()) << click;
        EXPECT_EQ(mic->text(), "静音") << click;
    }
    // Back after the drop the SDK holds both closed, and no event says so.
    fakes->sdk.failing.clear();
    me.audioState = 0;
    me.videoChannels[0].state = 0;
    Deliver(new SdkCommonEvent(RECONNECT_SUCCESS_EVENT, 0));
    EXPECT_FALSE(mic->isChecked());
    EXPECT_EQ(mic->text(), "解除静音");
    EXPECT_FALSE(cam->isChecked());
    EXPECT_EQ(cam->text(), "开启视频");
    Calls();
    mic->click();
    EXPECT_EQ(Calls(), std::vector<std::string>{"applyBroadcastAudio 1"});
    EXPECT_TRUE(BoxTexts().empty());
}

// The own share that ended with a lost connection is told once, in the window and without a box;
// nothing shares again by itself. A share that came through the drop is not told about.
TEST_F(MeetingPanels, AShareEndedByADropIsToldOnceInTheWindow)
{
    Show();
    clientCfg::instance().mediaAnswerWaitMs = 20;
    clientCfg::instance().noticeMs = 100;
    XV_SDK::UserInfo& me = Member(kSelf, u"本人");
    auto drop = [&](const std::function<void()>& during) { Drop(during); };
    auto noticeShown = [&] { return window->m_Notice && window->m_Notice->isVisible(); };
    QPushButton* share = window->ui->pushButton_scr;

    me.vncState = 1;
    share->setChecked(true);
    Calls();
    drop([&] { me.vncState = 0; });
    ASSERT_TRUE(noticeShown());
    EXPECT_TRUE(window->m_Notice->text().contains(QStringLiteral("屏幕共享已结束")));
    EXPECT_FALSE(share->isChecked());
    EXPECT_EQ(share->text(), "屏幕共享");
    const std::vector<std::string> calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "startScreenShare"), 0) << ::testing::PrintToString(calls);
    EXPECT_TRUE(BoxTexts().empty());
    // It goes by itself, and is told once: the next drop without a share says nothing.
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return !noticeShown(); }));
    drop([] {});
    EXPECT_FALSE(noticeShown());

    // The SDK cleared the own record before the drop is handled; the share's end comes in the
    // reconnection's box: the button still showed the share.
    share->setChecked(true);
    drop([&] { Share(kSelf, 0, 0); });
    EXPECT_TRUE(noticeShown());
    EXPECT_FALSE(share->isChecked());
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return !noticeShown(); }));

    // The record still says "shared" when the room is back; the own share's end comes after it.
    me.vncState = 1;
    drop([] {});
    EXPECT_FALSE(noticeShown());
    me.vncState = 0;
    Share(kSelf, 0, 0);
    EXPECT_TRUE(noticeShown());
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return !noticeShown(); }));

    // The share came through the drop: nothing is told, then or at its later end.
    me.vncState = 1;
    drop([] {});
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return !window->m_ShareBeforeDrop; }));
    me.vncState = 0;
    Share(kSelf, 0, 0);
    EXPECT_FALSE(noticeShown());
    EXPECT_TRUE(BoxTexts().empty());

    // The user stops his share just before the connection goes: the room's answer never came,
    // the record says "shared" at the drop. The drop did not end it: nothing is told.
    me.vncState = 1;
    Share(kSelf, 0, 2);
    share->setChecked(true);
    Slot("on_pushButton_scr_clicked", false);
    EXPECT_EQ(share->text(), "屏幕共享");
    drop([&] { me.vncState = 0; });
    Share(kSelf, 0, 0);
    EXPECT_FALSE(noticeShown());
    EXPECT_TRUE(BoxTexts().empty());
}

// Across a drop the participant list keeps its order (everyone leaves and comes back in the
// server's order), the own lines sent since the connection went are marked as perhaps not
// delivered (an older one is not), and the reconnection box is wide enough for its title.
TEST_F(MeetingPanels, ADropKeepsTheListOrderMarksLinesItMayHaveLostAndShowsTheBoxTitleWhole)
{
    Show();
    clientCfg::instance().lossNoticeMs = 60000;
    Member(kSelf, u"本人");
    Member(21, u"甲");
    Member(22, u"乙");
    for (int user : {kSelf, kPeer, 21, 22}) Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, user, 1));
    CListUserView* list = window->ui->chatWidget->userList();
    auto order = [list] {
        std::vector<int> ids;
        for (const UserListEntry* entry : list->entries()) ids.push_back(entry->userId);
        return ids;
    };
    ASSERT_EQ(order(), (std::vector<int>{kSelf, kPeer, 21, 22}));
    CListMsgView* lines = window->ui->chatWidget->messageList();
    lines->addMessage(kSelf, QString(), QStringLiteral("早些时候"), QDateTime::currentDateTime().addSecs(-120));
    lines->addMessage(kPeer, QStringLiteral("张三"), QStringLiteral("他的"), QDateTime::currentDateTime());
    window->ui->chatWidget->input()->setPlainText(QStringLiteral("刚发的"));
    window->ui->chatWidget->sendButton()->click();

    int titleRoom = 0, titleNeeds = 0;
    Drop([&] {
        QMessageBox* box = window->m_ReconnectBox;
        QFont bold = box->font();
        bold.setBold(true);
        titleNeeds = QFontMetrics(bold).horizontalAdvance(box->windowTitle());
        titleRoom = box->width();
        for (int user : {21, kPeer, 22}) Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, user, 0));
        for (int user : {22, 21, kPeer}) Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, user, 1));
    });
    EXPECT_EQ(order(), (std::vector<int>{kSelf, kPeer, 21, 22}));
    // The title bar's buttons take their part of the box besides the title.
    EXPECT_GE(titleRoom, titleNeeds + 100) << "title " << titleNeeds << " px in a box of " << titleRoom;
    msgDataModel* model = lines->messageModel();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->message(0)->text, "早些时候");
    EXPECT_EQ(model->message(1)->text, "他的");
    EXPECT_EQ(model->message(2)->text, "刚发的（网络中断，可能未送达）");
    // A user who joins after the drop comes last, as ever.
    Member(23, u"丁");
    Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, 23, 1));
    EXPECT_EQ(order(), (std::vector<int>{kSelf, kPeer, 21, 22, 23}));
}

// Across a drop the streams are closed and published again in the server's order: each takes
// back the panel it had, as the list keeps its order; a stream new since takes a panel none of
// them may come back to, and one that comes later takes its own.
TEST_F(MeetingPanels, ADropKeepsThePanelsOrder)
{
    Show();
    for (int user : {21, 22, 23}) {
        Member(user, u"成员", {{{0, 0, 2}}});
        Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, user, 1));
        Publish(user, 0);
    }
    Member(24, u"新人", {{{0, 0, 2}}});
    Share(22, 7, 2);
    const std::vector<int> before = PanelUsers();
    ASSERT_EQ(std::vector<int>(before.begin(), before.begin() + 5), (std::vector<int>{21, 22, 23, 22, -1}));
    Drop([&] {
        for (int user : {21, 22, 23}) Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, user, 0));
        EXPECT_EQ(PanelUsers(), std::vector<int>(before.size(), -1));
        for (int user : {23, 21, 22}) Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, user, 1));
        Publish(23, 0);
        Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, 24, 1));
        Publish(24, 0);
        Publish(21, 0);
    });
    Share(22, 7, 2);
    Publish(22, 0);
    const std::vector<int> after = PanelUsers();
    EXPECT_EQ(std::vector<int>(after.begin(), after.begin() + 6), (std::vector<int>{21, 22, 23, 22, 24, -1}));
    EXPECT_EQ(Panel(3).kind, 3);
    // Taken back once: a later close and open is an ordinary one, at the first free panel.
    Publish(21, 0, 0);
    Publish(23, 0, 0);
    Publish(23, 0);
    EXPECT_EQ(PanelUsers()[0], 23);
}

// A panel kept for a stream is kept while the reconnection settles: a view that failed to start
// keeps it for the stream's next try, and a stream that never comes back (its member left in the
// drop) leaves it to a new stream once the room's records are in again, not a hole in the grid.
TEST_F(MeetingPanels, AKeptPanelOutlivesAFailedStartButNotTheReconnection)
{
    Show();
    clientCfg::instance().mediaAnswerWaitMs = 200;
    for (int user : {21, 22, 23}) {
        Member(user, u"成员", {{{0, 0, 2}}});
        Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, user, 1));
        Publish(user, 0);
    }
    auto firstPanels = [this](size_t count) {
        const std::vector<int> users = PanelUsers();
        return std::vector<int>(users.begin(), users.begin() + static_cast<std::ptrdiff_t>(count));
    };
    ASSERT_EQ(firstPanels(4), (std::vector<int>{21, 22, 23, -1}));
    Drop([&] {
        for (int user : {21, 22, 23}) Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, user, 0));
        // 22 left while the connection was gone; 24 came.
        fakes->users.users.erase(22);
        Member(24, u"新人", {{{0, 0, 2}}});
        for (int user : {23, 21, 24}) Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, user, 1));
        fakes->sdk.failing = {{"startCheckVideoView", 5}};
        Publish(21, 0);
        fakes->sdk.failing.clear();
        EXPECT_EQ(PanelUsers()[0], -1);
        Publish(23, 0);
        Publish(24, 0);
        Publish(21, 0);
    });
    EXPECT_EQ(firstPanels(5), (std::vector<int>{21, -1, 23, 24, -1}));
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return window->m_KeptPanelPlaces.empty(); }))
        << "the panel kept for a stream that did not come back is still kept";
    Member(25, u"新人", {{{0, 0, 2}}});
    Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, 25, 1));
    Publish(25, 0);
    EXPECT_EQ(firstPanels(5), (std::vector<int>{21, 25, 23, 24, -1}));
}

// The SDK notices a silent network 16-25 s after it went: the own lines marked are those sent
// since the servers were last heard from, whenever the loss is noticed, not those of a fixed
// time before the notice.
TEST_F(MeetingPanels, ADropMarksTheOwnLinesSentSinceTheServersWereLastHeard)
{
    Show();
    clientCfg::instance().lossNoticeMs = 20000;
    Member(kSelf, u"本人");
    const QDateTime noticed = QDateTime::currentDateTime();
    const QDateTime wentAt = noticed.addSecs(-25);       // the link went 25 s before the notice
    const QDateTime lastHeard = wentAt.addSecs(-4);      // the last keep-alive answer came before
    const struct {
        const char* text;
        int sender;
        QDateTime sent;
        bool marked;
    } rows[] = {
        {"before the last answer", kSelf, lastHeard.addSecs(-2), false},
        {"after it, before the link went", kSelf, lastHeard.addSecs(2), true},
        {"3 s into the drop", kSelf, wentAt.addSecs(3), true},
        {"a peer's, in the drop", kPeer, wentAt.addSecs(4), false},
        {"just before the notice", kSelf, noticed.addSecs(-1), true},
    };
    CListMsgView* lines = window->ui->chatWidget->messageList();
    for (const auto& row : rows)
        lines->addMessage(row.sender, row.sender == kSelf ? QString() : QStringLiteral("张三"),
                          QString::fromUtf8(row.text), row.sent);
    Drop([] {}, lastHeard.toMSecsSinceEpoch());
    msgDataModel* model = lines->messageModel();
    ASSERT_EQ(model->rowCount(), static_cast<int>(std::size(rows)));
    for (int i = 0; i < model->rowCount(); ++i) {
        SCOPED_TRACE(rows[i].text);
        const QString text = QString::fromUtf8(rows[i].text);
        EXPECT_EQ(model->message(i)->text, rows[i].marked ? text + QStringLiteral("（网络中断，可能未送达）") : text);
    }
}

// The own network camera's panel is named like any other: its user and the camera.
TEST_F(MeetingPanels, TheOwnNetworkCamerasPanelIsNamed)
{
    Show();
    Member(kSelf, u"本人", {{{5, 2, 2}}});
    Publish(kSelf, 5);
    ASSERT_TRUE(Panel(0).inUse);
    EXPECT_EQ(Panel(0).kind, 2);
    EXPECT_EQ(Panel(0).nameLabel->text(), "本人");
    EXPECT_TRUE(Panel(0).nameLabel->toolTip().contains(QStringLiteral("本人 · camera-A")))
        << Panel(0).nameLabel->toolTip().toStdString();
    EXPECT_TRUE(Panel(0).nameLabel->isVisible());
}

// A network camera whose channel never comes (its start refused) is said with the reason, once
// the wait for the room's answer is over.
TEST_F(MeetingPanels, ANetworkCameraThatCannotStartSaysWhy)
{
    Show();
    clientCfg::instance().mediaAnswerWaitMs = 20;
    Member(kSelf, u"本人");
    fakes->sdk.failing = {{"broadcastVideo", 5}};
    Deliver(new AddRtspEvent(ADD_RTSP_EVENT, 0, 12));
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return !boxes.Texts().empty(); }));
    const std::vector<std::string> texts = BoxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("网络摄像头无法广播: 5 (", 0), 0u) << texts[0];
    EXPECT_TRUE(window->m_RtspDeviceIds.empty());
}

TEST_F(MeetingPanels, ChatSendAndIncomingLines)
{
    Show();
    QChatWidget* chat = window->ui->chatWidget;
    msgDataModel* messages = chat->messageList()->messageModel();
    // No right: the text even for an empty input.
    fakes->permissions.rights[13] = false;
    chat->sendButton()->click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"会议不允许文字聊天!"});
    fakes->permissions.rights.clear();
    chat->sendButton()->click();
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(BoxTexts().empty());

    chat->input()->setPlainText(QStringLiteral("你好"));
    fakes->sdk.failing = {{"sendChatMessage", 9}};
    chat->sendButton()->click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"SendGroupMsg failed"});
    EXPECT_EQ(chat->input()->toPlainText(), "你好");
    EXPECT_EQ(messages->rowCount(), 0);
    fakes->sdk.failing.clear();
    Calls();
    // Control+Return breaks the line; Return sends.
    chat->input()->setFocus();
    chat->input()->moveCursor(QTextCursor::End);
    QTest::keyClick(chat->input(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(chat->input()->toPlainText(), "你好\n");
    EXPECT_TRUE(Calls().empty());
    QTest::keyClick(chat->input(), Qt::Key_Return);
    EXPECT_EQ(Calls(), std::vector<std::string>{"sendChatMessage 0 你好\n"});
    EXPECT_TRUE(chat->input()->toPlainText().isEmpty());
    ASSERT_EQ(messages->rowCount(), 1);
    EXPECT_EQ(messages->message(0)->senderId, kSelf);
    EXPECT_TRUE(messages->message(0)->senderName.isEmpty());

    // Incoming lines before the meeting has started wait for its start, when the room's records
    // (the senders' names) are in: the peer's name, "我", or the id.
    for (int sender : {kPeer, kSelf, 99, kPeer + 1})
        Deliver(new ChatMsgEvent(CHAT_MSG_EVENT, sender, 0, QStringLiteral("line")));
    ASSERT_EQ(messages->rowCount(), 1);
    Member(kPeer + 1, u"李四");
    window->initMeeting();
    ASSERT_EQ(messages->rowCount(), 5);
    EXPECT_EQ(messages->message(1)->senderName, "张三");
    EXPECT_EQ(messages->message(2)->senderName, "我");
    EXPECT_EQ(messages->message(3)->senderName, "99");
    EXPECT_EQ(messages->message(4)->senderName, "李四");
    // A hidden window comes to the front.
    window->hide();
    Deliver(new ChatMsgEvent(CHAT_MSG_EVENT, kPeer, 0, QStringLiteral("again")));
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MeetingPanels, UsersJoinTwiceAndALeaverLosesHisPanels)
{
    std::vector<int> closed;
    QObject::connect(window, &MeetingWidget::closeApplyVncCtrl, [&closed](int user) { closed.push_back(user); });
    CListUserView* list = window->ui->chatWidget->userList();
    Member(kPeer, u"张三", {{{1, 0, 2}, {2, 0, 2}}});
    Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, kPeer, 1));
    Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, kPeer, 1));
    Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, 55, 1));
    EXPECT_EQ(list->entries().size(), 1); // listed once; 55 has no record
    Publish(kPeer, 1);
    Publish(kPeer, 2);
    Share(kPeer, 6, 2);
    Calls();
    Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, kPeer, 0));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"stopCheckVideoView 7 1", "setVideoFrameDataObserver 7 1 0",
                                                 "stopCheckVideoView 7 2", "setVideoFrameDataObserver 7 2 0",
                                                 "stopRemoteScreenShareView 7 6"}));
    EXPECT_EQ(PanelUsers(), std::vector<int>(16, -1));
    EXPECT_TRUE(list->entries().isEmpty()); // one leave takes him off the list
    // Someone never listed: only the question closes.
    Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, 56, 0));
    EXPECT_EQ(closed, (std::vector<int>{kPeer, 56}));
    EXPECT_TRUE(list->entries().isEmpty());
}

// A meeting joined while under way: its start lists everybody the SDK knows and opens the
// cameras and shares published then (not one only applied for); the events that follow, and a
// reconnection's start, open nothing twice; what came during the drop is shown after it.
TEST_F(MeetingPanels, TheStartShowsTheRoomAsItIsOnceAndAgainAfterAReconnection)
{
    Show();
    Member(kPeer, u"张三", {{{0, 0, 2}, {1, 0, 1}}});
    Member(11, u"甲");
    fakes->users.users[11].vncState = 2;
    fakes->users.users[11].vncAudioId = 5;
    Member(12, u"乙", {{{0, 0, 0}}});
    CListUserView* list = window->ui->chatWidget->userList();
    auto listed = [&] {
        std::vector<int> ids;
        for (const UserListEntry* entry : list->entries()) ids.push_back(entry->userId);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    Calls();
    window->initMeeting();
    EXPECT_EQ(listed(), (std::vector<int>{kSelf, kPeer, 11, 12}));
    const std::vector<std::string> started{"startCheckVideoView 7 0", "startRemoteScreenShareView 11 5"};
    std::vector<std::string> calls = Calls();
    for (const std::string& call : started) EXPECT_EQ(std::count(calls.begin(), calls.end(), call), 1) << call;
    EXPECT_EQ(PanelUsers()[0], kPeer);
    EXPECT_EQ(Panel(0).nameLabel->text(), "张三");
    EXPECT_EQ(PanelUsers()[1], 11);
    EXPECT_EQ(Panel(1).kind, 3);
    EXPECT_EQ(PanelUsers()[2], -1);

    // The SDK's events of the same state, late: nothing more.
    Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, kPeer, 1));
    Publish(kPeer, 0);
    Share(11, 5, 2);
    window->initMeeting();
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(list->entries().size(), 4);

    // During a drop user 12 published his camera; the reconnection's start shows it, and only it.
    fakes->users.users[12].videoChannels[0].state = 2;
    Deliver(new SdkCommonEvent(RECONNECT_SUCCESS_EVENT, 0));
    calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "startCheckVideoView 12 0"), 1);
    for (const std::string& call : started) EXPECT_EQ(std::count(calls.begin(), calls.end(), call), 0) << call;
    EXPECT_EQ(PanelUsers()[2], 12);
    EXPECT_EQ(list->entries().size(), 4);
}

// Lines said while the program enters wait for the meeting's start; a sender the SDK has no name
// of then is shown under his id until his record comes with one (his entry, or a later record),
// and then under his name, a row measured again for it; a line keeps the time it was said.
TEST_F(MeetingPanels, HeldChatLinesAreDatedWhenSaidAndNamedWhenTheirSenderIsListed)
{
    Show();
    msgDataModel* messages = window->ui->chatWidget->messageList()->messageModel();
    CListUserView* list = window->ui->chatWidget->userList();
    constexpr int kLate = 41, kNameless = 42;
    std::vector<std::unique_ptr<ChatMsgEvent>> lines;
    for (int sender : {kLate, kPeer, kLate, kNameless})
        lines.push_back(std::make_unique<ChatMsgEvent>(CHAT_MSG_EVENT, sender, 0, QStringLiteral("line from %1").arg(sender)));
    const QDateTime said = lines.back()->said;
    for (std::unique_ptr<ChatMsgEvent>& line : lines) Deliver(line.release());
    // Shown later than said: the clock has moved on when the meeting starts.
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return QDateTime::currentDateTime() > said; }));
    window->initMeeting();
    ASSERT_EQ(messages->rowCount(), 4);
    auto names = [&] {
        std::vector<std::string> out;
        for (int row = 0; row < messages->rowCount(); ++row) out.push_back(messages->message(row)->senderName.toStdString());
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"41", "张三", "41", "42"}));
    for (int row = 0; row < messages->rowCount(); ++row)
        EXPECT_LE(messages->message(row)->time, said)
            << row << ": " << messages->message(row)->time.toString(Qt::ISODateWithMs).toStdString() << " said "
            << said.toString(Qt::ISODateWithMs).toStdString();
    const int height = window->ui->chatWidget->messageList()->rowHeight(0);

    // The user list comes: each sender's lines take his name, the nameless one's not yet.
    Member(kLate, u"Dr. Maximilian Alexander von Hohenberg-Lichtenstein");
    Member(kNameless, u"");
    Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, kLate, 1));
    Deliver(new UserRefreshEvent(USER_REFRESH_EVENT, kNameless, 1));
    EXPECT_EQ(names(), (std::vector<std::string>{"Dr. Maximilian Alexander von Hohenberg-Lichtenstein", "张三",
                                                 "Dr. Maximilian Alexander von Hohenberg-Lichtenstein", "42"}));
    EXPECT_EQ(list->nameOf(kNameless), "42");
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return window->ui->chatWidget->messageList()->rowHeight(0) > height; }))
        << "the long name's header is not measured";
    // His record gets a name later: the list and his lines follow.
    fakes->users.Add(kNameless, u"王五");
    Deliver(new UserInfoUpdateEvent(USER_INFO_UPDATE_EVENT, kNameless, 0));
    EXPECT_EQ(messages->message(3)->senderName, "王五");
    EXPECT_EQ(list->nameOf(kNameless), "王五");
    // A line after the start from a listed sender has his name at once.
    Deliver(new ChatMsgEvent(CHAT_MSG_EVENT, kNameless, 0, QStringLiteral("again")));
    EXPECT_EQ(messages->message(4)->senderName, "王五");
}

// The participant list takes each name from the SDK's record when it refills (the meeting's start
// after a reconnection): a name that changed or came meanwhile replaces the listed one, a record
// without a name keeps what is listed, and a user is never listed without a name.
TEST_F(MeetingPanels, TheListTakesEachNameFromTheSdkWhenItRefills)
{
    Show();
    struct Row {
        int user;
        std::u16string atEntry, atRefill;
        std::string listed, refilled;
    };
    const Row rows[] = {
        {11, u"甲", u"甲", "甲", "甲"},
        {12, u"", u"乙", "12", "乙"},
        {13, u"丙", u"", "丙", "丙"},
        {14, u"丁", u"丁二", "丁", "丁二"},
    };
    CListUserView* list = window->ui->chatWidget->userList();
    for (const Row& row : rows) Member(row.user, row.atEntry);
    window->initMeeting();
    for (const Row& row : rows) EXPECT_EQ(list->nameOf(row.user).toStdString(), row.listed) << row.user;
    for (const Row& row : rows) fakes->users.Add(row.user, row.atRefill);
    Deliver(new SdkCommonEvent(RECONNECT_SUCCESS_EVENT, 0));
    for (const Row& row : rows) EXPECT_EQ(list->nameOf(row.user).toStdString(), row.refilled) << row.user;
    EXPECT_EQ(static_cast<size_t>(list->entries().size()), fakes->users.users.size()); // each listed once
}

// The notice over the panels stays over them: no voice icon or name label a panel raises (each
// voice tick raises them) stands over any part of it.
TEST_F(MeetingPanels, NothingOfThePanelsCoversTheNotice)
{
    Show();
    // Panels all round the notice's place at the top: muted users, the first ones speaking.
    for (int user = 20; user < 28; ++user) {
        Member(user, u"用户" + std::u16string(1, static_cast<char16_t>(u'0' + user - 20)), {{{1, 0, 2}}}).audioState =
            user < 24 ? 1 : 0;
        fakes->audio.levels[user] = 30;
        Publish(user, 1);
    }
    // The own share ends with a drop: the notice says so.
    clientCfg::instance().noticeMs = 60000;
    clientCfg::instance().mediaAnswerWaitMs = 20;
    XV_SDK::UserInfo& me = Member(kSelf, u"本人");
    me.vncState = 1;
    window->ui->pushButton_scr->setChecked(true);
    Drop([&] { me.vncState = 0; });
    Slot("OnVoiceMotivation");
    QLabel* notice = window->m_Notice;
    ASSERT_TRUE(notice && notice->isVisible());
    int beneath = 0;
    EXPECT_EQ(vyntest::CoveredBy(notice, &beneath), std::vector<std::string>{});
    EXPECT_GT(beneath, 0) << "nothing of the panels lies where the notice is: the test shows nothing";
}

TEST_F(MeetingPanels, MeetingRecordingStartStopAndRefusal)
{
    QPushButton* button = window->ui->pushButton_screen_record;
    Slot("on_pushButton_screen_record_clicked", true);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"打开录屏失败"});
    EXPECT_FALSE(button->isChecked());
    EXPECT_TRUE(Calls().empty());

    fakes->permissions.functions[3] = true;
    Slot("on_pushButton_screen_record_clicked", true);
    EXPECT_EQ(Calls(), std::vector<std::string>{"startLocalRecord"});
    const QString folder = QString::fromStdU16String(fakes->meeting.recordFolder);
    const QString file = QString::fromStdU16String(fakes->meeting.recordFile);
    EXPECT_EQ(folder, QCoreApplication::applicationDirPath() + "/work");
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // A name the SDK writes as given (it would clean ':' and the like), so the box names the file.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d-\\d{6}\\.mp4$").match(file).hasMatch()) << file.toStdString();
    EXPECT_EQ(button->text(), "停止录制");
    EXPECT_TRUE(button->isChecked());
    // Starting again while recording does nothing.
    Slot("on_pushButton_screen_record_clicked", true);
    EXPECT_TRUE(Calls().empty());
    Slot("on_pushButton_screen_record_clicked", false);
    EXPECT_EQ(Calls(), std::vector<std::string>{"stopLocalRecord"});
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{("录制文件路径： " + folder + "/" + file).toStdString()});
    EXPECT_EQ(button->text(), "屏幕录制");
    EXPECT_FALSE(window->m_ScreenRecording);
    // A refused start keeps the state.
    fakes->sdk.failing = {{"startLocalRecord", 8}};
    Slot("on_pushButton_screen_record_clicked", true);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"打开录屏失败"});
    EXPECT_FALSE(button->isChecked());
    EXPECT_FALSE(window->m_ScreenRecording);
}

TEST_F(MeetingPanels, DeviceRecordingOneAndTwoCamerasAndAUsersNameStaysAFileName)
{
    XV_SDK::UserInfo& me = Member(kSelf, u"本人", {{{1, 0, 2}}});
    const std::u16string name = u"../../evil:cam";
    std::fill(std::begin(me.videoChannels[0].name), std::end(me.videoChannels[0].name), u'\0');
    std::copy(name.begin(), name.end(), me.videoChannels[0].name);
    const QMenu* menu = UserMenuOn(kSelf);
    QAction* record = ActionNamed(menu, "开启录制");
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->isCheckable());
    EXPECT_FALSE(record->isChecked());
    Calls();
    record->trigger();
    window->m_UserMenu->hide();
    EXPECT_EQ(Calls(), std::vector<std::string>{"startLocalDeviceRecord 1"});
    const QString path = QString::fromStdU16String(fakes->video.lastRecordPath);
    const QFileInfo file(path);
    EXPECT_EQ(file.absolutePath(), getWorkDir() + "/Video Record") << path.toStdString();
    // The SDK records only into a folder that exists: the program makes it.
    EXPECT_TRUE(QFileInfo(file.absolutePath()).isDir());
    EXPECT_TRUE(QRegularExpression("^....evilcam\\d{14}\\.mp4$").match(file.fileName()).hasMatch())
        << path.toStdString();
    // The start is said; the name shows as the user gave it.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"摄像头开始录制：../../evil:cam"});

    // Two cameras: a submenu by name; a recording device's entry stops it.
    Member(kSelf, u"本人", {{{1, 0, 2}, {4, 0, 0}}});
    fakes->video.recordingDevices = {4};
    menu = UserMenuOn(kSelf);
    const QAction* sub = ActionNamed(menu, "开启录制");
    ASSERT_NE(sub->menu(), nullptr);
    EXPECT_EQ(ActionTexts(sub->menu()), (std::vector<std::string>{"camera-A", "camera-B"}));
    EXPECT_TRUE(sub->menu()->actions()[1]->isChecked());
    fakes->sdk.failing = {{"stopLocalDeviceRecord", 6}};
    sub->menu()->actions()[1]->trigger();
    window->m_UserMenu->hide();
    EXPECT_EQ(Calls(), std::vector<std::string>{"stopLocalDeviceRecord 4"});
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"option UserLocalDeviceRecord failed"});

    // The first camera's stop names the numbered files it was cut into, as the screen
    // recording's stop does; the name first asked for is never written itself.
    fakes->sdk.failing.clear();
    fakes->video.recordingDevices = {1};
    const QString base = file.absolutePath() + "/" + file.completeBaseName();
    for (const QString& segment : {base + "_1.mp4", base + "_2.mp4"}) {
        QFile made(segment);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    menu = UserMenuOn(kSelf);
    ActionNamed(menu, "开启录制")->menu()->actions()[0]->trigger();
    window->m_UserMenu->hide();
    EXPECT_EQ(Calls(), std::vector<std::string>{"stopLocalDeviceRecord 1"});
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{("录制文件路径： " + base + "_1.mp4\n" + base + "_2.mp4").toStdString()});
    // Told once: a second stop of a recording it did not start names nothing.
    menu = UserMenuOn(kSelf);
    ActionNamed(menu, "开启录制")->menu()->actions()[0]->trigger();
    window->m_UserMenu->hide();
    EXPECT_EQ(Calls(), std::vector<std::string>{"stopLocalDeviceRecord 1"});
    EXPECT_TRUE(BoxTexts().empty());
    for (const QString& segment : {base + "_1.mp4", base + "_2.mp4"}) QFile::remove(segment);
}

TEST_F(MeetingPanels, LocalAudioDumpFromTheUserMenu)
{
    QDir().mkpath(getWorkDir()); // start-up makes it
    Member(kSelf, u"本人").audioPresent = 1;
    QAction* dump = ActionNamed(UserMenuOn(kSelf), "音频旁路");
    ASSERT_NE(dump, nullptr);
    EXPECT_FALSE(dump->isChecked());
    Calls();
    dump->trigger();
    window->m_UserMenu->hide();
    EXPECT_EQ(Calls(), std::vector<std::string>{"setLocalAudioDataObserver 1"});
    EXPECT_TRUE(window->m_LocalAudioDump);
    SdkManager::AudioEventHandler& audio = SdkManager::instance()->m_AudioEventHandler;
    const QString path = audio.audioDumpPath();
    ASSERT_FALSE(path.isEmpty());
    const char frame[64] = {1, 2, 3};
    audio.onLocalAudioData(frame, sizeof frame);
    ActionNamed(UserMenuOn(kSelf), "音频旁路")->trigger();
    window->m_UserMenu->hide();
    EXPECT_FALSE(window->m_LocalAudioDump);
    EXPECT_TRUE(audio.audioDumpPath().isEmpty());
    EXPECT_EQ(QFileInfo(path).size(), 64);
}

} // namespace
