// The toolbar's local media buttons, the maximise menu and sending a chat line.
#include "MeetingWidget.h"

#include "CListMsgView.h"
#include "QChatWidget.h"
#include "QEnterTextEdit.h"
#include "SdkErrorTexts.h"
#include "SdkManager.h"
#include "clientCfg.h"
#include "ui_MeetingWidget.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDesktopWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtDebug>

namespace {

// checkPermission types.
constexpr int kPermissionScreenShare = 11;
constexpr int kPermissionTextChat = 13;

// How often the entry's camera looks for its listing.
constexpr int kCameraListPollMs = 100;

// The first camera among the user's channels: the camera button shows and switches it.
const XV_SDK::VideoChannelInfo* firstCamera(const XV_SDK::UserInfo& user)
{
    // A channel counts only when its slot is valid and its type is 0. The pointer returned leads
    // into the user's own record, so use it at once and do not keep it across calls that may
    // change the record.
    for (const XV_SDK::VideoChannelInfo& channel : user.videoChannels)
        if (channel.valid && channel.type == 0) return &channel;
    // No camera listed gives null. openCameraWhenListed goes on waiting for one, and
    // updateLocalVideoBtnState leaves the button as it is.
    return nullptr;
}

bool HasPermission(int type)
{
    // Without a permission manager the answer is no, so callers refuse the action instead of
    // reaching for a missing SDK object.
    XV_SDK::IPermissionManager* permissions = SdkManager::instance()->m_PermissionManager;
    return permissions && permissions->checkPermission(type, 0);
}

} // namespace

void MeetingWidget::initButtonFaces()
{
    // A picture above the text, kept at its own size; where the button is checkable the picture
    // follows the checked state, so every path that sets the state also sets the picture.
    struct Face {
        QPushButton* button;
        const char* picture;
        const char* checkedPicture;
        QString tip;
    };
    // A null checkedPicture means one picture for both states. The names are put into resource
    // paths under :/pic/, so each must match an entry there.
    const Face faces[] = {
        {ui->pushButton_mic, "tb_mic_closed", "tb_mic", QStringLiteral("打开或关闭自己的麦克风")},
        {ui->pushButton_cam, "tb_video_close", "tb_video", QStringLiteral("开启或停止自己的视频")},
        {ui->pushButton_scr, "tb_share", "tb_shareOpen", QStringLiteral("开始或停止共享屏幕")},
        {ui->pushButton_screen_record, "tb_record", nullptr, QStringLiteral("开始或停止录制屏幕")},
        {ui->pushButton_maximize_panel, "tb_maximize", nullptr, QStringLiteral("放大一路视频，或恢复全部")},
        {ui->pushButton_set, "tb_setting", nullptr, QStringLiteral("音频和视频设备设置")},
        {ui->pushButton_close_room, "tb_close_room", nullptr, QStringLiteral("关闭会议室，结束会议")},
    };
    for (const Face& face : faces) {
        QString sheet = QStringLiteral("QPushButton{background-image:url(:/pic/%1);background-repeat:no-repeat;"
                                       "background-position:center top;padding:32px 6px 2px 6px;}")
                            .arg(QLatin1String(face.picture));
        // The checked rule replaces just the image. Position, repeat and padding still come from
        // the general rule, whose 32px top padding keeps the text below the picture.
        if (face.checkedPicture)
            sheet += QStringLiteral("QPushButton:checked{background-image:url(:/pic/%1);}")
                         .arg(QLatin1String(face.checkedPicture));
        face.button->setStyleSheet(sheet);
        face.button->setToolTip(face.tip);
        // The form's width is the least: a larger font widens the button instead of cutting its text.
        face.button->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

void MeetingWidget::on_pushButton_mic_clicked(bool)
{
    // The click asks for the opposite of what the SDK holds: after a drop or an unanswered
    // request the button's own state may say otherwise.
    const XV_SDK::UserInfo* me = SdkManager::instance()->ownUserInfo();
    const bool open = me && me->audioState != 0;
    // Qt has already flipped a checkable button when clicked arrives. It is put back first because
    // setMicrophoneOpen may return without a request, and the button must then still show the
    // SDK's state.
    ui->pushButton_mic->setChecked(open);
    setMicrophoneOpen(!open);
}

// Asks the SDK to open or close the own microphone; the click and on_pushButton_gb_screen_clicked
// both come through here. Without an own record or an audio device nothing is asked and the button
// stays untouched.
void MeetingWidget::setMicrophoneOpen(bool on)
{
    const XV_SDK::UserInfo* me = SdkManager::instance()->ownUserInfo();
    if (!me || !me->audioPresent) return;
    // Until the SDK takes the request, the button shows the state before it. A failure box
    // therefore never stands over a button that already claims success.
    ui->pushButton_mic->setChecked(!on);
    XV_SDK::IAudioManager* audio = SdkManager::instance()->m_AudioManager;
    if (!audio || audio->applyBroadcastAudio(on) != 0) {
        QPointer<MeetingWidget> self(this);
        showCritical(this, on ? QStringLiteral("StartPublishAudio failed") : QStringLiteral("StopPublishAudio failed"));
        if (self) followOwnMedia();
        return;
    }
    // Sent: picture and text say what was asked at once (the answer may wait for a reconnection),
    // and both read the SDK's state again a while later.
    ui->pushButton_mic->setChecked(on);
    ui->pushButton_mic->setText(on ? QStringLiteral("静音") : QStringLiteral("解除静音"));
    // Should the room never answer, this later reading puts the button back to what the SDK really
    // holds.
    followOwnMediaLater();
}

void MeetingWidget::on_pushButton_cam_clicked(bool)
{
    // As the microphone's: the opposite of what the SDK holds.
    const XV_SDK::UserInfo* me = SdkManager::instance()->ownUserInfo();
    const XV_SDK::VideoChannelInfo* camera = me ? firstCamera(*me) : nullptr;
    // With no camera listed this asks for an opening, and setCameraOpen then tells the user that
    // none was found, provided a panel is free.
    setCameraOpen(!(camera && camera->state != 0));
}

// Polls until a camera is listed or mediaAnswerWaitMs has passed, then asks for the opening either
// way, so a camera that never appears is reported by setCameraOpen. UnInitMeeting stops the
// polling when the meeting is left.
void MeetingWidget::openCameraWhenListed()
{
    // The start may come before the room lists the user's own channels (a loaded machine).
    const XV_SDK::UserInfo* me = SdkManager::instance()->ownUserInfo();
    if (!me) return;
    if (!firstCamera(*me)) {
        // The clock starts at the first miss only and later polls measure from there. With a wait
        // of 1000 ms and a poll each 100 ms, that makes about ten tries.
        if (!m_CameraListWait.isValid()) m_CameraListWait.start();
        if (m_CameraListWait.elapsed() < clientCfg::instance().mediaAnswerWaitMs) {
            m_CameraListTimer = freshTimer(m_CameraListTimer, &MeetingWidget::openCameraWhenListed, true);
            m_CameraListTimer->start(kCameraListPollMs);
            return;
        }
    }
    // Invalid again, so that the next entry measures its own wait from the start.
    m_CameraListWait.invalidate();
    setCameraOpen(true);
    m_CamPublishing = true;
}

// The two directions differ: closing goes through all open cameras and stops at the first failure,
// while opening asks for one camera only, the first that is closed.
void MeetingWidget::setCameraOpen(bool checked)
{
    qDebug("enter checked=%d", checked);
    ui->pushButton_cam->setChecked(!checked);
    const XV_SDK::UserInfo* me = SdkManager::instance()->ownUserInfo();
    if (!me) return;
    XV_SDK::IVideoManager* video = SdkManager::instance()->m_VideoManager;
    QPointer<MeetingWidget> self(this);
    if (!checked) {
        for (const XV_SDK::VideoChannelInfo& slot : me->videoChannels) {
            if (!slot.valid || slot.type != 0 || slot.state == 0) continue;
            // Just a channel in state 2 must have a panel to be stopped. One in another open
            // state, such as 1, goes straight to the request.
            if (slot.state == 2 && !findPanel(me->userId, slot.id)) {
                showCritical(this, QStringLiteral("Cannot find video panel!"));
                return;
            }
            if (!video || video->applyBroadcastVideo(slot.id, false) != 0) {
                showCritical(this, QStringLiteral("StopPublishVideo failed"));
                if (self) followOwnMedia();
                return;
            }
            ui->pushButton_cam->setChecked(false);
            ui->pushButton_cam->setText(QStringLiteral("开启视频"));
            m_CamPublishing = false;
            followOwnMediaLater();
        }
        return;
    }
    // Tested before any request: with all panels taken nothing is sent, and the button keeps the
    // closed state set above.
    if (!findFreePanel()) {
        showCritical(this, QStringLiteral("Cannot find available video panel!"));
        return;
    }
    qDebug("find userinfo channel");
    // Tells "no camera at all" from "cameras there, but none closed". Only the first case brings
    // the box at the end.
    bool seen = false;
    for (const XV_SDK::VideoChannelInfo& slot : me->videoChannels) {
        qDebug("item.type=%d item.state=%d", slot.type, slot.state);
        if (!slot.valid || slot.type != 0) continue;
        seen = true;
        // An open camera is passed over. With a first camera in state 2 and a second in state 0,
        // the request goes to the second.
        if (slot.state != 0) continue;
        qDebug("start video");
        if (!video || video->applyBroadcastVideo(slot.id, true) != 0) {
            showCritical(this, QStringLiteral("StartPublishVideo failed"));
            if (!self) return;
            followOwnMedia();
        } else {
            ui->pushButton_cam->setChecked(true);
            ui->pushButton_cam->setText(QStringLiteral("停止视频"));
            m_CamPublishing = true;
            qDebug("end start video");
            followOwnMediaLater();
        }
        break;
    }
    qDebug("end find userinfo channel,bhave=%d", seen);
    if (!seen) showCritical(this, QStringLiteral("未检测到摄像头设备"));
}

// Here the button's new state decides, not the SDK's record. Each refusal must therefore undo the
// flip that the click has made.
void MeetingWidget::on_pushButton_scr_clicked(bool checked)
{
    if (!HasPermission(kPermissionScreenShare)) {
        // setChecked emits toggled but not clicked, so putting the state back does not run this
        // slot again.
        ui->pushButton_scr->setChecked(!checked);
        showCritical(this, QStringLiteral("StartPublishScreenShare failed: 没有权限屏幕共享!"));
        return;
    }
    XV_SDK::IScreenShareManager* share = SdkManager::instance()->m_ScreenShareManager;
    if (checked) {
        // The screen this window is on is the one shared. QRect's right and bottom are the last
        // pixels inside: a 1920x1080 screen at 0,0 gives 1919 and 1079.
        const QRect screen = QApplication::desktop()->screenGeometry(this);
        XV_SDK::ScreenShareParam param{};
        param.left = screen.left();
        param.top = screen.top();
        param.right = screen.right();
        param.bottom = screen.bottom();
        param.mode = 1;
        if (share && share->startScreenShare(&param) == 0) {
            // reconnectStarted takes a share as lost by a drop only while this is false, so each
            // new share has to clear it.
            m_ShareStoppedByUser = false;
            ui->pushButton_scr->setText(QStringLiteral("停止共享"));
            qDebug("开始屏幕共享on_pushButton_scr_clicked");
        } else {
            ui->pushButton_scr->setChecked(!checked);
            showCritical(this, QStringLiteral("StartPublishScreenShare failed"));
        }
        return;
    }
    if (!share || share->stopScreenShare() != 0) {
        ui->pushButton_scr->setChecked(true);
        showCritical(this, QStringLiteral("StopPublishScreenShare failed"));
        return;
    }
    // Ended by the user: nothing to tell about it after a drop, also while the room has yet to
    // answer the stop when the connection goes.
    m_ShareBeforeDrop = false;
    m_ShareStoppedByUser = true;
    ui->pushButton_scr->setText(QStringLiteral("屏幕共享"));
}

// Stops the share whatever the button shows; UnInitMeeting uses it when leaving. After a refused
// or failed stop, no end of the share follows from here, and the wait there may run to its limit.
void MeetingWidget::Stop_scr_clicked()
{
    if (!HasPermission(kPermissionScreenShare)) {
        ui->pushButton_scr->setChecked(true);
        qDebug("没有权限屏幕共享");
        return;
    }
    qDebug("开始停止共享Stop_scr_clicked");
    XV_SDK::IScreenShareManager* share = SdkManager::instance()->m_ScreenShareManager;
    if (!share || share->stopScreenShare() != 0) {
        ui->pushButton_scr->setChecked(true);
        showCritical(this, QStringLiteral("StopPublishScreenShare failed"));
        return;
    }
    m_ShareBeforeDrop = false;
    m_ShareStoppedByUser = true;
    // Only the text changes here. The checked state follows in updateShareButton, once the event
    // of the own share arrives.
    ui->pushButton_scr->setText(QStringLiteral("屏幕共享"));
    qDebug("结束停止共享Stop_scr_clicked");
}

// Starts or stops the broadcast of the own channels of type 1 and takes the microphone along.
// UnInitMeeting calls it with false; when no such channel is open, the microphone is left alone.
void MeetingWidget::on_pushButton_gb_screen_clicked(bool checked)
{
    qDebug("on_pushButton_gb_screen_clicked 开始");
    const XV_SDK::UserInfo* me = SdkManager::instance()->ownUserInfo();
    if (!me) return;
    // The record may change under the calls below: work on a copy of the slots.
    std::vector<XV_SDK::VideoChannelInfo> channels(std::begin(me->videoChannels), std::end(me->videoChannels));
    const int myId = me->userId;
    XV_SDK::IVideoManager* video = SdkManager::instance()->m_VideoManager;
    for (const XV_SDK::VideoChannelInfo& slot : channels) {
        if (!slot.valid || slot.type != 1) continue;
        if (checked && slot.state == 0) {
            if (!video || video->broadcastVideo(myId, slot.id, true) != 0) {
                showCritical(this, QStringLiteral("boardUserVideo failed"));
                // A channel that did not start leaves the microphone as it was, and the next one
                // is still tried.
                continue;
            }
            setMicrophoneOpen(true);
            qDebug("on_pushButton_gb_screen_clicked 完成1");
        } else if (!checked && slot.state != 0) {
            if (!video || video->broadcastVideo(myId, slot.id, false) != 0)
                showCritical(this, QStringLiteral("stopboardUserVideo failed"));
            // Runs after a failed stop too: the condition above guards the box alone.
            setMicrophoneOpen(false);
        }
    }
    if (checked) qDebug("on_pushButton_gb_screen_clicked 完成2");
}

void MeetingWidget::on_pushButton_maximize_panel_clicked()
{
    if (m_MaximizedPanel) {
        restorePanels();
        return;
    }
    // popup returns at once, so the menu must outlive this call and is held by the window. It is
    // emptied and filled again for each use.
    if (!m_MaximizeMenu) m_MaximizeMenu = std::make_unique<QMenu>();
    m_MaximizeMenu->clear();
    m_MaximizeMenu->setFixedWidth(120);
    for (size_t i = 0; i < m_VideoPanels.size(); ++i) {
        if (!m_VideoPanels[i].inUse) continue;
        // The number is the panel's index, not a running count: with panels 0 and 2 in use, the
        // menu offers 0 and 2.
        QAction* action = m_MaximizeMenu->addAction(QStringLiteral("屏幕 %1").arg(i));
        // The index is captured by value and the panel looked up when the entry is chosen, so
        // maximizePanel gets the panel as it is then.
        connect(action, &QAction::triggered, this, [this, i] { maximizePanel(&m_VideoPanels[i]); });
    }
    if (!m_MaximizeMenu->actions().isEmpty()) m_MaximizeMenu->popup(QCursor::pos());
}

void MeetingWidget::on_pushButton_send_clicked()
{
    if (!HasPermission(kPermissionTextChat)) {
        showCritical(this, QStringLiteral("会议不允许文字聊天!"));
        return;
    }
    QEnterTextEdit* input = ui->chatWidget->input();
    const QString text = input->toPlainText();
    if (text.isEmpty()) return;
    if (!QEnterTextEdit::fitsOneLine(text)) {
        showCritical(this, QStringLiteral("消息过长，未发送"));
        return;
    }
    SdkManager* sdk = SdkManager::instance();
    // utf16 points into the buffer of text, which stays unchanged until the call returns.
    if (!sdk->m_ChatManager || sdk->m_ChatManager->sendChatMessage(0, reinterpret_cast<const char16_t*>(text.utf16())) != 0) {
        showCritical(this, QStringLiteral("SendGroupMsg failed"));
        return;
    }
    // The line is listed under the own id with the local time. After a drop, reconnectStarted uses
    // both to mark lines that may not have arrived.
    ui->chatWidget->messageList()->addMessage(sdk->getMyUserId(), QString(), text, QDateTime::currentDateTime());
    // Cleared only after a successful send, so a refused text stays in place to be shortened or
    // sent again.
    input->clear();
}

void MeetingWidget::updateMicButton()
{
    const XV_SDK::UserInfo* me = SdkManager::instance()->ownUserInfo();
    if (!me || !me->audioPresent) return;
    const bool open = me->audioState != 0;
    // The text names what the next click will do, while the picture shows the present state. Any
    // state but 0 counts as open, as in the click handler.
    ui->pushButton_mic->setText(open ? QStringLiteral("静音") : QStringLiteral("解除静音"));
    ui->pushButton_mic->setChecked(open);
}

void MeetingWidget::updateLocalVideoBtnState()
{
    const XV_SDK::UserInfo* me = SdkManager::instance()->ownUserInfo();
    // Only the first camera counts: if it is closed and a second one is open, the button reads as
    // closed.
    const XV_SDK::VideoChannelInfo* camera = me ? firstCamera(*me) : nullptr;
    if (!camera) return;
    const bool open = camera->state != 0;
    ui->pushButton_cam->setText(open ? QStringLiteral("停止视频") : QStringLiteral("开启视频"));
    ui->pushButton_cam->setChecked(open);
}

void MeetingWidget::followOwnMedia()
{
    updateMicButton();
    updateLocalVideoBtnState();
}

void MeetingWidget::followOwnMediaLater()
{
    if (!m_OwnMediaTimer) {
        m_OwnMediaTimer = new QTimer(this);
        m_OwnMediaTimer->setSingleShot(true);
        // A single-shot timer is no longer active when its timeout arrives. checkShareAfterDrop
        // relies on this: with the share still running, it ends its watch only when this timer is
        // idle.
        connect(m_OwnMediaTimer, &QTimer::timeout, this, [this] {
            followOwnMedia();
            checkShareAfterDrop();
        });
    }
    // Starting a running timer begins its wait anew, so several quick requests lead to one
    // reading, counted from the last.
    m_OwnMediaTimer->start(clientCfg::instance().mediaAnswerWaitMs);
}

void MeetingWidget::updateShareButton()
{
    if (const XV_SDK::UserInfo* me = SdkManager::instance()->ownUserInfo()) {
        const bool sharing = me->vncState != 0;
        ui->pushButton_scr->setText(sharing ? QStringLiteral("停止共享") : QStringLiteral("屏幕共享"));
        ui->pushButton_scr->setChecked(sharing);
    }
    // Emitted whatever the record says, even without one. UnInitMeeting waits for this signal
    // after asking for the stop, so it must not depend on the branch above.
    emit onStopRemoteScreenShare();
}

void MeetingWidget::updateCloseRoomButton()
{
    SdkManager* sdk = SdkManager::instance();
    // Without a user manager the button is disabled. The right can change during a meeting, so the
    // event handlers call this again when the own record or manager state changes.
    ui->pushButton_close_room->setEnabled(sdk->m_UserManager && sdk->m_UserManager->isManager(sdk->getMyUserId()));
}
