// The meeting window's handling of the SDK's events. Boxes and the leave's local loops let
// further events in while a handler waits, and a handled event may close (and so delete) the
// window: every handler checks after a box or loop that the window still exists.
#include "MeetingWidget.h"

#include "CListUserView.h"
#include "QChatWidget.h"
#include "SdkErrorTexts.h"
#include "SdkEvents.h"
#include "SdkManager.h"
#include "UiManager.h"
#include "clientCfg.h"
#include "ui_MeetingWidget.h"

#include <QApplication>
#include <QEventLoop>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QtDebug>

#include <algorithm>
#include <functional>

namespace {

// Failed automatic room entries since the last account login.
int g_EnterRoomAttempts = 0;
constexpr int kMaxEnterRoomAttempts = 3;

const XV_SDK::UserInfo* UserInfoOf(int userId)
{
    XV_SDK::IUserManager* users = SdkManager::instance()->m_UserManager;
    return users ? users->getUserInfo(userId) : nullptr;
}

const XV_SDK::UserInfo* OwnUserInfo()
{
    return UserInfoOf(SdkManager::instance()->getMyUserId());
}

} // namespace

void MeetingWidget::customEvent(QEvent* event)
{
    const int type = static_cast<int>(event->type());
    qDebug("MeetingWidget::customEvent, event: %d", type);
    SdkManager* sdk = SdkManager::instance();
    const int myId = sdk->getMyUserId();
    switch (type) {
    case ACCOUNT_LOGIN_EVENT: {
        const int value = static_cast<SdkCommonEvent*>(event)->value;
        if (value != 0) {
            qDebug("Account login failed");
            showCritical(this, QStringLiteral("登录失败，该用户已经在会议中，请先退出会议再登入！"));
            endLauncherWithoutMeeting();
            break;
        }
        qDebug("Account login success.");
        m_LoginTimer->stop();
        g_EnterRoomAttempts = 0;
        m_LoginTimer->start(clientCfg::instance().loginRetryMs);
        break;
    }
    case OFFLINE_EVENT:
        if (static_cast<SdkCommonEvent*>(event)->value == 13) {
            qDebug("被挤下线，准备退出会议.");
            UnInitMeeting(false);
        }
        break;
    case ANONYMOUS_LOGIN_EVENT: {
        const int value = static_cast<SdkCommonEvent*>(event)->value;
        if (value == 0)
            qDebug("Anonymous login success.");
        else {
            showCritical(this, QStringLiteral("Anonymous login failed, result: ") + sdkFailureText(value));
            endLauncherWithoutMeeting();
        }
        break;
    }
    case ENTER_ROOM_EVENT: {
        const int value = static_cast<SdkCommonEvent*>(event)->value;
        if (value == 0) {
            qDebug("Enter room success.");
            break;
        }
        qDebug().noquote() << "Enter room failed, result" << sdkFailureText(value);
        if (sdk->m_LoginManager) sdk->m_LoginManager->logout();
        showCritical(this, QStringLiteral("Enter room failed, result: ") + sdkFailureText(value));
        endLauncherWithoutMeeting();
        break;
    }
    case INIT_COMPLETED_EVENT:
        qDebug("INIT_COMPLETED_EVENT");
        initMeeting();
        show();
        StartFuncTimer();
        break;
    case EXIT_ROOM_EVENT:
        qDebug("EXIT_ROOM_EVENT");
        if (sdk->m_LoginManager) sdk->m_LoginManager->logout();
        emit exitMeetingFinish();
        qDebug("退出会议 EXIT_ROOM_EVENT");
        break;
    case PAAS_LOGIN_EVENT: {
        const int value = static_cast<SdkCommonEvent*>(event)->value;
        if (value == 0) break;
        QPointer<MeetingWidget> self(this);
        showCritical(this, QStringLiteral("Login PaaS failed, result: ") + sdkFailureText(value));
        if (!self) return;
        m_NoExitConfirm = true;
        close();
        break;
    }
    case REMOTE_PUB_AUDIO_EVENT: {
        auto* audio = static_cast<RemotePubMediaEvent*>(event);
        qDebug("onRemotePubAudio user=%d, bstate=%d", audio->userId, audio->open);
        if (audio->userId == myId) {
            updateMicButton();
        } else if (!sdk->m_InitFlag2 && sdk->m_AudioManager) {
            if (audio->open == 2)
                sdk->m_AudioManager->startRemoteAudio(audio->userId);
            else if (audio->open == 0)
                sdk->m_AudioManager->stopRemoteAudio(audio->userId);
        }
        break;
    }
    case REMOTE_PUB_VIDEO_EVENT:
        onRemotePubVideo(static_cast<RemotePubVideoEvent*>(event));
        break;
    case REMOTE_SCREEN_SHARE_EVENT: {
        auto* share = static_cast<RemoteScreenShareEvent*>(event);
        if (share->userId == myId)
            updateShareButton();
        else
            showRemoteScreenShare(share);
        break;
    }
    case REMOTE_VNC_CONTROL_EVENT: {
        auto* vnc = static_cast<RemotePubMediaEvent*>(event);
        answerVncControlRequest(vnc->userId, vnc->open != 0);
        break;
    }
    case USER_REFRESH_EVENT:
        onUserState(static_cast<UserRefreshEvent*>(event));
        qDebug("onUserState");
        // The own record may come after the meeting's start, its manager state with it.
        if (static_cast<UserRefreshEvent*>(event)->userId == myId && m_MeetingStarted) updateCloseRoomButton();
        break;
    case CHAT_MSG_EVENT:
        showChatMessage(static_cast<ChatMsgEvent*>(event));
        break;
    case MEETING_AUDIO_CAP_DEVICE_CHANGE:
        emit audioCapDeviceChange();
        break;
    case MEETING_AUDIO_PLAY_DEVICE_CHANGE:
        emit audioPlayDeviceChage();
        break;
    case MEETING_VIDEO_DEVICE_CHANGE:
        emit videoCapDeviceChange();
        emit OpenRtspPanel(0);
        qDebug("MEETING_VIDEO_DEVICE_CHANGE 开始广播rtsp流");
        break;
    case USER_MANAGER_STATE_EVENT: {
        auto* state = static_cast<UserStateUpdateEvent*>(event);
        if (state->userId != myId) break;
        QPointer<MeetingWidget> self(this);
        if (state->state == 0)
            showCountDownBox(this, QStringLiteral("您已不再是管理员"), 3);
        else if (state->state == 1)
            showCountDownBox(this, QStringLiteral("正在申请管理员"), 3);
        else if (state->state == 2)
            qDebug("您已成为管理员");
        if (self) updateCloseRoomButton();
        break;
    }
    case USER_HOST_STATE_EVENT: {
        auto* state = static_cast<UserStateUpdateEvent*>(event);
        if (state->userId != myId) break;
        if (state->state == 0)
            showCountDownBox(this, QStringLiteral("您已不再是主持人"), 3);
        else if (state->state == 1)
            showCountDownBox(this, QStringLiteral("正在申请主持人"), 3);
        else if (state->state == 2)
            showCountDownBox(this, QStringLiteral("您已成为主持人"), 3);
        break;
    }
    case USER_KICKED_EVENT: {
        // Only this user's own removal ends this window; another user's is no business of it.
        const int kicked = static_cast<UserStateUpdateEvent*>(event)->userId;
        if (kicked != myId) {
            qDebug("USER_KICKED_EVENT of user %d, not this user (%d): ignored", kicked, myId);
            break;
        }
        QPointer<MeetingWidget> self(this);
        showCountDownBox(this, QStringLiteral("您已被请出会议室!"), 5);
        if (!self) return;
        m_NoExitConfirm = true;
        close();
        break;
    }
    case MEETING_CLOSE_EVENT:
        meetingClosed();
        break;
    case APPLY_MANAGER_FAILED_EVENT: {
        const int code = static_cast<SdkCommonEvent*>(event)->value;
        if (code == 36)
            showCountDownBox(this, QStringLiteral("申请管理员失败:管理员密码错误!"), 3);
        else if (code == 37)
            showCountDownBox(this, QStringLiteral("申请管理员失败:房间不允许申请管理员!"), 3);
        else
            showCountDownBox(this, QStringLiteral("申请管理员失败:未知错误!"), 3);
        break;
    }
    case SCREEN_SHARE_FAILED_EVENT: {
        const int value = static_cast<SdkCommonEvent*>(event)->value;
        if (value == 0) break;
        ui->pushButton_scr->setChecked(false);
        ui->pushButton_scr->setText(QStringLiteral("屏幕共享"));
        showCritical(this, QStringLiteral("ShareScreen failed, result: ") + sdkFailureText(value));
        break;
    }
    case VNC_CONTROL_STATE_EVENT:
        applyVncControlState(static_cast<SdkCommonEvent*>(event)->value);
        break;
    case USER_INFO_UPDATE_EVENT:
        userInfoUpdated(static_cast<UserStateUpdateEvent*>(event)->userId);
        if (static_cast<UserStateUpdateEvent*>(event)->userId == myId && m_MeetingStarted) updateCloseRoomButton();
        break;
    case USER_APPLY_AV_EVENT:
        answerApplyAv(static_cast<UserApplyAvEvent*>(event));
        break;
    case ADD_RTSP_EVENT: {
        auto* rtsp = static_cast<AddRtspEvent*>(event);
        if (rtsp->errorCode == 0) {
            m_RtspDeviceIds.push_back(rtsp->deviceId);
            qDebug("ADD_RTSP_EVENT添加rtsp成功");
            break;
        }
        QPointer<MeetingWidget> self(this);
        showCountDownBox(this, QStringLiteral("add rtsp failed, result: ") + sdkFailureText(rtsp->errorCode), 3);
        if (self) qDebug("ADD_RTSP_EVENT添加rtsp失败");
        break;
    }
    case RECONNECT_START_EVENT:
        reconnectStarted();
        break;
    case RECONNECT_SUCCESS_EVENT:
        if (m_ReconnectBox) {
            QMessageBox* box = m_ReconnectBox;
            m_ReconnectBox = nullptr;
            box->reject();
        }
        m_MeetingStarted = false;
        initMeeting();
        break;
    case LOCAL_DEVICE_RECORD_EVENT:
        showCritical(this, QStringLiteral("startLocalDeviceRecord fail, id: %1")
                               .arg(static_cast<uint32_t>(static_cast<LocalDeviceRecordEvent*>(event)->deviceId)));
        break;
    default:
        qDebug("Invalid event type: %d", type);
        break;
    }
}

void MeetingWidget::retryEnterRoom()
{
    const int roomId = m_LaunchParams.MeetID.toInt();
    if (roomId == 0) {
        qDebug("会议室不存在");
        ++g_EnterRoomAttempts;
    } else if (SdkManager::instance()->enterRoom(roomId, m_LaunchParams.MeetPwd) == 0) {
        qDebug().noquote() << "入会成功，RoomId = " << roomId;
        m_LoginTimer->stop();
        return;
    } else {
        qDebug("入会失败");
        ++g_EnterRoomAttempts;
    }
    if (g_EnterRoomAttempts >= kMaxEnterRoomAttempts) {
        // Stopped before the box: its loop must not run further attempts.
        m_LoginTimer->stop();
        showCritical(this, QStringLiteral("Enter room failed."));
    }
}

void MeetingWidget::closeMessageBoxes()
{
    for (QMessageBox* box : findChildren<QMessageBox*>()) box->close();
}

void MeetingWidget::meetingClosed()
{
    qDebug("开始关闭会议室 MEETING_CLOSE_EVENT");
    QPointer<MeetingWidget> self(this);
    leaveAndClose(false);
    // The window is deleted later, after this event.
    if (self) qDebug("会议室已关闭 MEETING_CLOSE_EVENT");
}

void MeetingWidget::leaveAndClose(bool roomOpen)
{
    QApplication::setQuitOnLastWindowClosed(true);
    closeMessageBoxes();
    QPointer<MeetingWidget> self(this);
    UnInitMeeting(roomOpen);
    if (!self) return;
    UiManager::GetInstance()->ResetMeetingWidget();
    m_NoExitConfirm = true;
    m_HideOnClose = false;
    close();
}

void MeetingWidget::userInfoUpdated(int userId)
{
    const XV_SDK::UserInfo* info = UserInfoOf(userId);
    if (!info) return;
    CListUserView* users = ui->chatWidget->userList();
    if (users->renameAll(userId, userDisplayName(*info))) users->viewport()->update();
}

void MeetingWidget::endLauncherWithoutMeeting()
{
    // Started by the launcher, the window shows only once the meeting has started: after a
    // failed login nothing would ever show and no tray entry could end the program.
    if (!m_LauncherMode.load() || m_MeetingStarted) return;
    qWarning("launcher login failed before the meeting started: the program ends");
    QCoreApplication::exit(-1);
}

void MeetingWidget::reconnectStarted()
{
    if (m_ReconnectBox) return;
    if (ui->pushButton_screen_record->isChecked()) on_pushButton_screen_record_clicked(false);
    auto* box = new QMessageBox(QMessageBox::Information, qAppName(), QStringLiteral("正在断线重连..."),
                                QMessageBox::Cancel, this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    m_ReconnectBox = box;
    QAbstractButton* cancel = box->button(QMessageBox::Cancel);
    cancel->setText(QStringLiteral("退出会议"));
    QPointer<MeetingWidget> self(this);
    QPointer<QMessageBox> alive(box);
    box->exec();
    if (!self || !alive) return;
    const bool quitChosen = box->clickedButton() == cancel;
    if (m_ReconnectBox == box) m_ReconnectBox = nullptr;
    box->deleteLater();
    if (quitChosen) QCoreApplication::quit();
}

int MeetingWidget::askUser(const QString& text, int askingUserId)
{
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("demo"), text, QMessageBox::Yes | QMessageBox::No,
                                this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // The question names the asking user.
    box->setTextFormat(Qt::PlainText);
    box->button(QMessageBox::Yes)->setText(QStringLiteral("同意"));
    box->button(QMessageBox::No)->setText(QStringLiteral("拒绝"));
    // The asking user leaving the meeting withdraws the question.
    connect(this, &MeetingWidget::closeApplyVncCtrl, box, [box, askingUserId](int userId) {
        if (userId == askingUserId) box->reject();
    });
    QPointer<MeetingWidget> self(this);
    QPointer<QMessageBox> alive(box);
    const int answer = box->exec();
    if (!self) return -1;
    if (alive) box->deleteLater();
    return answer;
}

int MeetingWidget::askApplyAv(int srcUserId, int kind)
{
    const clientCfg::ApplyPolicy policy = clientCfg::instance().applyPolicy;
    if (policy != clientCfg::ApplyPolicy::Ask) {
        qDebug().noquote() << "apply of user" << srcUserId << "kind" << kind << "answered by policy"
                           << clientCfg::policyName(policy);
        return policy == clientCfg::ApplyPolicy::Allow ? 0 : 1;
    }
    const XV_SDK::UserInfo* info = UserInfoOf(srcUserId);
    const QString name = info ? QString::fromUtf16(info->displayName) : QString::number(srcUserId);
    const QString text = kind == 0 ? QStringLiteral("用户[ %1 ]申请打开您的麦克风").arg(name)
                                   : QStringLiteral("用户[ %1 ]申请打开您的摄像头").arg(name);
    const int answer = askUser(text, srcUserId);
    if (answer < 0) return -1;
    qDebug("apply of user %d kind %d %s", srcUserId, kind, answer == QMessageBox::Yes ? "granted" : "refused");
    return answer == QMessageBox::Yes ? 0 : 1;
}

void MeetingWidget::answerApplyAv(UserApplyAvEvent* event)
{
    SdkManager* sdk = SdkManager::instance();
    const XV_SDK::AvApplyInfo info = event->info;
    if (info.dstUserId != sdk->getMyUserId() || !UserInfoOf(info.srcUserId)) return;
    if (event->kind != 0) {
        // Only the first of a batch asks; those arriving while it is asked join its answer.
        if (!queueVideoApply(info) || (info.type != 0 && info.type != 1)) return;
        const int result = askApplyAv(info.srcUserId, event->kind);
        if (result < 0) return;
        answerQueuedVideoApplies(info.type, result);
        (info.type == 0 ? m_VideoOpenApplies : m_VideoApplies).clear();
        return;
    }
    if (!m_ApplyPromptIdle) {
        qDebug("audio apply of user %d ignored: another is being answered", info.srcUserId);
        return;
    }
    m_ApplyPromptIdle = false;
    const int result = askApplyAv(info.srcUserId, 0);
    if (result < 0) return;
    XV_SDK::AvApplyInfo answer = info;
    answer.result = result;
    if (XV_SDK::IAudioManager* audio = SdkManager::instance()->m_AudioManager) audio->answerApplyAudio(&answer);
    m_ApplyPromptIdle = true;
}

bool MeetingWidget::queueVideoApply(const XV_SDK::AvApplyInfo& info)
{
    if (info.type == 0) {
        if (std::any_of(m_VideoOpenApplies.begin(), m_VideoOpenApplies.end(),
                        [&](const XV_SDK::AvApplyInfo& queued) { return queued.videoChannelId == info.videoChannelId; }))
            return false;
        m_VideoOpenApplies.push_back(info);
        return m_VideoOpenApplies.size() == 1;
    }
    if (info.type == 1) {
        if (std::any_of(m_VideoApplies.begin(), m_VideoApplies.end(), [&](const XV_SDK::AvApplyInfo& queued) {
                return queued.videoChannelId == info.videoChannelId && queued.srcUserId == info.srcUserId;
            }))
            return false;
        m_VideoApplies.push_back(info);
        return m_VideoApplies.size() == 1;
    }
    return true;
}

void MeetingWidget::answerQueuedVideoApplies(int type, int result)
{
    if (type != 0 && type != 1) return;
    XV_SDK::IVideoManager* video = SdkManager::instance()->m_VideoManager;
    for (XV_SDK::AvApplyInfo& queued : type == 0 ? m_VideoOpenApplies : m_VideoApplies) {
        queued.result = result;
        if (video) video->answerApplyVideo(&queued);
    }
}

void MeetingWidget::answerVncControlRequest(int userId, bool asks)
{
    if (!isActiveWindow()) activateWindow();
    if (isMinimized()) showNormal();
    SdkManager* sdk = SdkManager::instance();
    if (!asks) {
        m_VncControlling = false;
        Stop_scr_clicked();
        stopScreenRecord();
        showCountDownBox(this, QStringLiteral("您的远程控制已经释放！"), 5);
        return;
    }
    const XV_SDK::UserInfo* info = UserInfoOf(userId);
    if (!info) return;
    const QString text = QStringLiteral("用户[ %1 ]申请远程控制您的电脑桌面").arg(QString::fromUtf16(info->displayName));
    const int answer = askUser(text, userId);
    if (answer < 0) return;
    XV_SDK::IScreenShareManager* share = sdk->m_ScreenShareManager;
    if (answer == QMessageBox::Yes) {
        if (share) share->allowVncControl(true);
        on_pushButton_screen_record_clicked(true);
    } else if (share) {
        share->allowVncControl(false);
    }
}

void MeetingWidget::applyVncControlState(int state)
{
    switch (state) {
    case 0:
        m_VncControlling = true;
        on_pushButton_screen_record_clicked(true);
        showCountDownBox(this, QStringLiteral("您已经获得远程控制权！"), 5);
        break;
    case 1:
        m_VncControlling = false;
        showCountDownBox(this, QStringLiteral("对方拒绝了您的远程控制请求！"), 5);
        break;
    case 2:
        m_VncControlling = false;
        qDebug("XV_SDK::VncControlState::VNCCONTROL_RECOVER:");
        Stop_scr_clicked();
        stopScreenRecord();
        showCountDownBox(this, QStringLiteral("对方已取消了您的远程控制！"), 5);
        break;
    case 3:
        m_VncControlling = false;
        stopScreenRecord();
        showCountDownBox(this, QStringLiteral("您已释放远程控制权！"), 5);
        break;
    default:
        break;
    }
}

void MeetingWidget::updateMicButton()
{
    const XV_SDK::UserInfo* me = OwnUserInfo();
    if (!me || !me->audioPresent) return;
    const bool open = me->audioState != 0;
    ui->pushButton_mic->setText(open ? QStringLiteral("静音") : QStringLiteral("解除静音"));
    ui->pushButton_mic->setChecked(open);
}

void MeetingWidget::updateLocalVideoBtnState()
{
    const XV_SDK::UserInfo* me = OwnUserInfo();
    if (!me) return;
    for (const XV_SDK::VideoChannelInfo& channel : me->videoChannels) {
        if (!channel.valid || channel.type != 0) continue;
        const bool open = channel.state != 0;
        ui->pushButton_cam->setText(open ? QStringLiteral("停止视频") : QStringLiteral("开启视频"));
        ui->pushButton_cam->setChecked(open);
        return;
    }
}

void MeetingWidget::updateShareButton()
{
    if (const XV_SDK::UserInfo* me = OwnUserInfo()) {
        const bool sharing = me->vncState != 0;
        ui->pushButton_scr->setText(sharing ? QStringLiteral("停止共享") : QStringLiteral("屏幕共享"));
        ui->pushButton_scr->setChecked(sharing);
    }
    emit onStopRemoteScreenShare();
}

void MeetingWidget::updateCloseRoomButton()
{
    SdkManager* sdk = SdkManager::instance();
    ui->pushButton_close_room->setEnabled(sdk->m_UserManager && sdk->m_UserManager->isManager(sdk->getMyUserId()));
}

void MeetingWidget::startShuntTimer(int userId)
{
    if (userId != SdkManager::instance()->getMyUserId()) return;
    m_ShuntTimer = freshTimer(m_ShuntTimer, &MeetingWidget::CallShuntRecodeUrl, true);
    m_ShuntTimer->start(clientCfg::instance().shuntTimerMs);
}

template <typename Signal>
bool MeetingWidget::runAndWait(Signal signal, const std::function<void()>& start, int timeoutMs)
{
    QEventLoop loop;
    bool fired = false;
    // Connected before the call: what it waits for may be reported while the call is made.
    const QMetaObject::Connection done = connect(this, signal, &loop, [&] {
        fired = true;
        loop.quit();
    });
    // A window closed meanwhile ends the wait too; the caller checks for that.
    const QMetaObject::Connection gone = connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    start();
    if (!fired) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    disconnect(done);
    disconnect(gone);
    return fired;
}

void MeetingWidget::UnInitMeeting(bool roomOpen)
{
    qDebug("UnInitMeeting 退出开始：");
    QPointer<MeetingWidget> self(this);
    SdkManager* sdk = SdkManager::instance();
    const clientCfg& config = clientCfg::instance();
    on_pushButton_gb_screen_clicked(false);
    if (sdk->m_ScreenShareManager && sdk->m_ScreenShareManager->isScreenSharing() && !roomOpen) {
        Stop_scr_clicked();
        if (!self) return;
        qDebug("UnInitMeeting: the room is gone, the screen share is stopped without waiting for its end");
    } else if (sdk->m_ScreenShareManager && sdk->m_ScreenShareManager->isScreenSharing()) {
        // The stop is confirmed by the own share state (31011) arriving inside the loop.
        const bool stopped =
            runAndWait(&MeetingWidget::onStopRemoteScreenShare, [this] { Stop_scr_clicked(); }, config.shareStopWaitMs);
        if (!self) return;
        if (!stopped)
            qWarning("UnInitMeeting: no end of the screen share within %d ms; leaving anyway", config.shareStopWaitMs);
    }
    qDebug("onStopRemoteScreenShare 退出完成：");
    // Only the own broadcast ends with the leave: the user selected in the list keeps his.
    const int myId = sdk->getMyUserId();
    const XV_SDK::UserInfo* me = OwnUserInfo();
    if (me && me->audioState != 0) stopUserAudio(myId);
    if (!self) return;
    stopUserVideo(myId);
    if (!self) return;
    updateLocalVideoBtnState();
    qDebug("updateLocalVideoBtnState 退出完成：");
    ui->chatWidget->userList()->clearUsers();
    const bool exited = runAndWait(&MeetingWidget::exitMeetingFinish, [sdk] { sdk->exitMeeting(); }, config.exitWaitMs);
    if (!self) return;
    if (!exited) qWarning("UnInitMeeting: the SDK did not report the exit within %d ms; going on", config.exitWaitMs);
    qDebug("UnInitMeeting 退出完成：");
}
