// The meeting window's actions on other users (their target is the user list's current item)
// and on the meeting as a whole: closing the room, leaving, and the count-down box. Leaving
// ends the application's event loop with 0, so that start-up releases the SDK as usual.
#include "MeetingWidget.h"

#include "CListUserView.h"
#include "LoginPages.h"
#include "QChatWidget.h"
#include "SdkErrorTexts.h"
#include "SdkManager.h"
#include "ScreenFit.h"
#include "UiManager.h"
#include "clientCfg.h"
#include "ui_MeetingWidget.h"

#include <QApplication>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QtDebug>

QListView* MeetingWidget::userListView() const
{
    return ui->chatWidget->userList();
}

// Returns the id stored under Qt::UserRole in the list's current item. The return is 0 both for
// "no selection" and for a user whose id is 0, so callers must test `found`, which is written on
// each path and must not be null.
int MeetingWidget::targetUserId(bool* found) const
{
    *found = false;
    QListView* users = userListView();
    if (!users || !users->currentIndex().isValid()) return 0;
    const QVariant id = users->currentIndex().data(Qt::UserRole);
    if (!id.isValid()) return 0;
    *found = true;
    return id.toInt();
}

// Acts only on a selected user. A missing audio manager is reported like an SDK refusal, with the
// same box.
void MeetingWidget::boardUserAudio()
{
    bool found = false;
    const int user = targetUserId(&found);
    if (!found) return;
    XV_SDK::IAudioManager* audio = SdkManager::instance()->m_AudioManager;
    if (!audio || audio->broadcastAudio(user, true) != 0) showCritical(this, QStringLiteral("boardUserAudio failed"));
}

void MeetingWidget::stopBoardUserAudio()
{
    bool found = false;
    const int user = targetUserId(&found);
    if (found) stopUserAudio(user);
}

// Takes the id as a parameter, so it also works for a user who is not the list's current item; the
// slot above only adds the selection.
void MeetingWidget::stopUserAudio(int user)
{
    XV_SDK::IAudioManager* audio = SdkManager::instance()->m_AudioManager;
    if (!audio || audio->broadcastAudio(user, false) != 0)
        showCritical(this, QStringLiteral("stopboardUserAudio failed"));
}

void MeetingWidget::boardUserVideo()
{
    bool found = false;
    const int user = targetUserId(&found);
    if (!found) return;
    SdkManager* sdk = SdkManager::instance();
    const XV_SDK::UserInfo* info = sdk->userInfo(user);
    // The channel of the record's first entry is the one broadcast; for a user without a record,
    // channel 0 is asked for and the SDK's answer decides.
    const uint8_t channel = info ? info->videoChannels[0].id : 0;
    if (!sdk->m_VideoManager || sdk->m_VideoManager->broadcastVideo(user, channel, true) != 0)
        showCritical(this, QStringLiteral("boardUserVideo failed"));
}

void MeetingWidget::stopBoardUserVideo()
{
    bool found = false;
    const int user = targetUserId(&found);
    if (found) stopUserVideo(user);
}

// Each channel that is valid and has a state other than 0 gets its own stop request, and a failure
// does not end the loop. Three valid channels with states 1, 0 and 1 make two requests and at most
// two boxes.
void MeetingWidget::stopUserVideo(int user)
{
    SdkManager* sdk = SdkManager::instance();
    const XV_SDK::UserInfo* info = sdk->userInfo(user);
    if (!info) return;
    // A copy: a box below lets events in that may change the SDK's record.
    const XV_SDK::UserInfo record = *info;
    QPointer<MeetingWidget> self(this);
    for (const XV_SDK::VideoChannelInfo& channel : record.videoChannels) {
        if (!channel.valid || channel.state == 0) continue;
        // Fetched on each pass, not once before the loop: events run while a failure's box is
        // open, and the manager may change meanwhile.
        XV_SDK::IVideoManager* video = SdkManager::instance()->m_VideoManager;
        if (!video || video->broadcastVideo(user, channel.id, false) != 0) {
            showCritical(this, QStringLiteral("stopboardUserVideo failed"));
            // The window may have been destroyed under the box; the next pass could then use a
            // dead `this` as a box's parent.
            if (!self) return;
        }
    }
}

// `broadcasting` is the present state, and the opposite is requested: true sends a stop, false a
// start.
void MeetingWidget::toggleUserVideo(int userId, uint8_t channel, bool broadcasting)
{
    XV_SDK::IVideoManager* video = SdkManager::instance()->m_VideoManager;
    if (!video || video->broadcastVideo(userId, channel, !broadcasting) != 0)
        showCritical(this, QStringLiteral("optionUserVideo failed"));
}

// Asks for the opposite of m_VncControlling but leaves the flag alone; applyVncControlState
// changes it when the state arrives. A second call before that repeats the same request.
void MeetingWidget::queryVncControl()
{
    XV_SDK::IScreenShareManager* share = SdkManager::instance()->m_ScreenShareManager;
    if (!share || share->queryVncControl(!m_VncControlling) != 0)
        showCritical(this, QStringLiteral("optionVncContrl failed"));
}

void MeetingWidget::recoverVncControl()
{
    XV_SDK::IScreenShareManager* share = SdkManager::instance()->m_ScreenShareManager;
    if (!share || share->recoverVncControl() != 0) showCritical(this, QStringLiteral("optionVncContrl failed"));
}

// Handles both ends of a control by another user: with `asks` false the control is over and the
// share and recording are stopped; with `asks` true this user is asked. The window is brought up
// first, so that the box is seen.
void MeetingWidget::answerVncControlRequest(int userId, bool asks)
{
    if (!isActiveWindow()) activateWindow();
    if (isMinimized()) showNormal();
    SdkManager* sdk = SdkManager::instance();
    if (!asks) {
        m_VncControlling = false;
        Stop_scr_clicked();
        stopScreenRecord();
        // Comes last because the box holds this function until it closes, and the window may be
        // gone by then; the flag, share and recording are settled before.
        showCountDownBox(this, QStringLiteral("您的远程控制已经释放！"), 5);
        return;
    }
    const XV_SDK::UserInfo* info = sdk->userInfo(userId);
    // Without a record there is no name to show: no question appears and nothing is sent to the
    // SDK.
    if (!info) return;
    const QString text =
        QStringLiteral("用户[ %1 ]申请远程控制您的电脑桌面").arg(QString::fromUtf16(info->displayName));
    const int answer = askUser(text, userId);
    if (answer < 0) return;
    // Read after the question, as events ran while it was open.
    XV_SDK::IScreenShareManager* share = sdk->m_ScreenShareManager;
    if (answer == QMessageBox::Yes) {
        if (share) share->allowVncControl(true);
        on_pushButton_screen_record_clicked(true);
    } else if (share) {
        share->allowVncControl(false);
    }
}

// In each case the flag and the recording are dealt with before the count-down box, whose event
// loop may deliver a further state that has to find them up to date. RECOVER also ends the own
// share, RELEASED only the recording; an unlisted state changes nothing.
void MeetingWidget::applyVncControlState(int state)
{
    switch (state) {
    case XV_SDK::VNCCONTROL_GRANTED:
        m_VncControlling = true;
        on_pushButton_screen_record_clicked(true);
        showCountDownBox(this, QStringLiteral("您已经获得远程控制权！"), 5);
        break;
    case XV_SDK::VNCCONTROL_REFUSED:
        m_VncControlling = false;
        showCountDownBox(this, QStringLiteral("对方拒绝了您的远程控制请求！"), 5);
        break;
    case XV_SDK::VNCCONTROL_RECOVER:
        m_VncControlling = false;
        qDebug("XV_SDK::VncControlState::VNCCONTROL_RECOVER:");
        Stop_scr_clicked();
        stopScreenRecord();
        showCountDownBox(this, QStringLiteral("对方已取消了您的远程控制！"), 5);
        break;
    case XV_SDK::VNCCONTROL_RELEASED:
        m_VncControlling = false;
        stopScreenRecord();
        showCountDownBox(this, QStringLiteral("您已释放远程控制权！"), 5);
        break;
    default:
        break;
    }
}

void MeetingWidget::applyManager()
{
    // The prompt is not modal: show() returns at once and the callback runs later. It therefore
    // captures nothing of this window and looks the manager up when it runs.
    auto* prompt = new InputWidget(this, QStringLiteral("申请管理员"), QStringLiteral("管理员密码"),
                                   [](const QString& text, bool cancelled) {
                                       if (cancelled) return true;
                                       if (XV_SDK::IMeetingManager* meeting = SdkManager::instance()->m_MeetingManager)
                                           meeting->applyManager(toSdkString(text).c_str());
                                       return true;
                                   });
    // Centres the prompt over the window: with the window at x 100 and 1000 wide, and a prompt 300
    // wide, x is 100 + 700 / 2 = 450.
    const QPoint over(x() + (width() - prompt->width()) / 2, y() + (height() - prompt->height()) / 2);
    placeOnScreen(prompt, &over);
    prompt->show();
}

void MeetingWidget::abandonManager()
{
    if (XV_SDK::IMeetingManager* meeting = SdkManager::instance()->m_MeetingManager) meeting->abandonManager();
}

void MeetingWidget::grantManager()
{
    bool found = false;
    const int user = targetUserId(&found);
    SdkManager* sdk = SdkManager::instance();
    if (!found || !sdk->m_MeetingManager || !sdk->m_UserManager) return;
    // A toggle: a user who is not a manager becomes one, a manager loses the role. grantHost does
    // the same with the host role.
    sdk->m_MeetingManager->grantManager(user, !sdk->m_UserManager->isManager(user));
}

void MeetingWidget::applyHost()
{
    if (XV_SDK::IMeetingManager* meeting = SdkManager::instance()->m_MeetingManager) meeting->applyHost(true);
}

void MeetingWidget::abandonHost()
{
    if (XV_SDK::IMeetingManager* meeting = SdkManager::instance()->m_MeetingManager) meeting->abandonHost();
}

void MeetingWidget::grantHost()
{
    bool found = false;
    const int user = targetUserId(&found);
    SdkManager* sdk = SdkManager::instance();
    if (!found || !sdk->m_MeetingManager || !sdk->m_UserManager) return;
    sdk->m_MeetingManager->assignHost(user, !sdk->m_UserManager->isHost(user));
}

void MeetingWidget::kickUser()
{
    bool found = false;
    const int user = targetUserId(&found);
    if (!found) return;
    if (XV_SDK::IMeetingManager* meeting = SdkManager::instance()->m_MeetingManager) meeting->kickUser(user);
}

void MeetingWidget::on_pushButton_close_room_clicked()
{
    QPointer<MeetingWidget> self(this);
    const QMessageBox::StandardButton answer =
        QMessageBox::question(this, QStringLiteral("demo"), QStringLiteral("是否关闭会议室？"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // Escape and closing the box arrive as No, the box's only button with that role. `self` is
    // tested first, since the window may go while the question is open.
    if (!self || answer == QMessageBox::No) return;
    if (m_Role == 105) SendToWebUrl();
    if (self) Admin_Close_room_clicked();
}

// The same path as the close button's, without its question.
void MeetingWidget::CloseVynMeeting()
{
    QPointer<MeetingWidget> self(this);
    if (m_Role == 105) SendToWebUrl();
    if (self) Admin_Close_room_clicked();
}

// Closes the room for everyone and then this window. It does not call QCoreApplication::exit as
// onExitMeeting does; whether the program ends is left to Qt's last-window rule.
void MeetingWidget::Admin_Close_room_clicked()
{
    qDebug("Admin_Close_room_clicked 管理员开始关闭会议室");
    QApplication::setQuitOnLastWindowClosed(true);
    closeMessageBoxes();
    if (XV_SDK::IMeetingManager* meeting = SdkManager::instance()->m_MeetingManager) meeting->closeMeeting();
    UiManager::GetInstance()->ResetMeetingWidget();
    m_NoExitConfirm = true;
    // Must precede close(): while it is true, closeEvent ignores the close and either hides the
    // window or queues leaveOnClose. Once it is false the close goes through, and WA_DeleteOnClose
    // deletes the window.
    m_HideOnClose = false;
    close();
}

// False also stands for a window destroyed during the wait, so a caller that returns on false
// touches no member of it.
bool MeetingWidget::confirmLeave()
{
    QPointer<MeetingWidget> self(this);
    // Only "取消" keeps the meeting: Escape and closing the box leave like "确定".
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Vyn会议"), QStringLiteral("是否退出会议？"),
                                QMessageBox::NoButton, this);
    QPushButton* leave = box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box->setDefaultButton(leave);
    box->setEscapeButton(leave);
    QPointer<QMessageBox> alive(box);
    box->exec();
    if (!self) return false;
    // If only the box vanished during the wait, nothing was cancelled and the answer is to leave.
    const bool keep = alive && box->clickedButton() == cancel;
    if (alive) box->deleteLater();
    return !keep;
}

void MeetingWidget::onExitMeeting()
{
    if (!m_NoExitConfirm && !confirmLeave()) return;
    QApplication::setQuitOnLastWindowClosed(true);
    closeMessageBoxes();
    SdkManager::instance()->exitMeeting();
    UiManager::GetInstance()->ResetMeetingWidget();
    qDebug("UiManager::GetInstance().ResetMeetingWidget()");
    m_HideOnClose = false;
    close();
    // The process ends through the event loop's end, so start-up still releases the SDK.
    qDebug("onExitMeeting task kill");
    QCoreApplication::exit(0);
}

// Leaves without a question. UnInitMeeting waits for the SDK's exit, during which the window may
// be destroyed, hence the check after it.
void MeetingWidget::ExitVynMeeting()
{
    qDebug("开始关闭会议室 MEETING_CLOSE_EVENT");
    QApplication::setQuitOnLastWindowClosed(true);
    UiManager::GetInstance()->ResetMeetingWidget();
    QPointer<MeetingWidget> self(this);
    UnInitMeeting();
    if (!self) return;
    // Copied before the close, so that the last log line reads no member of a closed window.
    const int function = m_LaunchParams.ExpertModuleType;
    m_NoExitConfirm = true;
    m_HideOnClose = false;
    close();
    qDebug("ExitVynMeeting() taskkill");
    // Only asks the event loop to end and then returns, so the line below still runs.
    QCoreApplication::exit(0);
    qDebug("ExitVynMeeting 退出会议 %d", function);
}

// `seconds` counts timer ticks, whose length is countDownTickMs. With 5 the button shows 5, 4, 3,
// 2, 1 and the fifth tick accepts the box; 0 or less closes it at the first tick. The call blocks
// until then and uses no member after the wait.
void MeetingWidget::showCountDownBox(QWidget* parent, const QString& text, int seconds)
{
    qDebug().noquote() << text;
    auto* box = new QMessageBox(QMessageBox::Information, qAppName(), text, QMessageBox::NoButton, parent,
                                Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box->setTextFormat(Qt::PlainText);
    QPushButton* button = box->addButton(QStringLiteral("确定(%1)").arg(seconds), QMessageBox::AcceptRole);
    auto* timer = new QTimer(box);
    int count = seconds;
    // `count` is captured by reference, which holds only while exec() keeps this frame alive; the
    // timer must not tick after that.
    connect(timer, &QTimer::timeout, box, [box, button, timer, &count] {
        --count;
        if (count < 1) {
            timer->stop();
            box->accept();
            return;
        }
        button->setText(QStringLiteral("确定(%1)").arg(count));
    });
    // Covers a box closed by hand before the count ran out.
    connect(box, &QDialog::finished, timer, &QTimer::stop);
    timer->start(clientCfg::instance().countDownTickMs);
    QPointer<QMessageBox> alive(box);
    box->exec();
    // Gone already when its parent went during the wait; else it goes now, not with the window.
    if (alive) {
        // deleteLater leaves the box and its timer alive until the event loop runs again; a tick
        // in between would write to the vanished `count`.
        timer->stop();
        box->deleteLater();
    }
}
