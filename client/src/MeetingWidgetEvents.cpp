// The meeting window's handling of the SDK's events. Boxes and the leave's local loops let
// further events in while a handler waits, and a handled event may close (and so delete) the
// window: every handler checks after a box or loop that the window still exists.
#include "MeetingWidget.h"

#include "CListMsgView.h"
#include "CListUserView.h"
#include "QChatWidget.h"
#include "SdkErrorTexts.h"
#include "SdkEvents.h"
#include "SdkManager.h"
#include "UiManager.h"
#include "clientCfg.h"
#include "ui_MeetingWidget.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGraphicsView>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QStandardItemModel>
#include <QtDebug>

#include <algorithm>
#include <functional>
#include <iterator>
#include <type_traits>

namespace {

// Failed automatic room entries since the last account login.
int g_EnterRoomAttempts = 0;
constexpr int kMaxEnterRoomAttempts = 3;

} // namespace

// The SDK events, one handler each. A row ties an event type to its handler; the handler takes
// the event's class as SdkEvents.h lists it (or a base of it), or nothing.
struct MeetingWidgetEventRoutes {
    using Handle = void (*)(MeetingWidget*, QEvent*);
    struct Route {
        int type;
        Handle handle;
    };

    template <typename Handler>
    struct EventOf {
        using Type = void;
    };
    template <typename Event>
    struct EventOf<void (MeetingWidget::*)(Event*)> {
        using Type = Event;
    };

    template <int Type, auto Handler>
    static constexpr Route On()
    {
        using Event = typename EventOf<decltype(Handler)>::Type;
        static_assert(std::is_void_v<Event> || std::is_base_of_v<Event, typename SdkEventClass<Type>::Type>,
                      "the handler takes another class than the one the event carries");
        return {Type, [](MeetingWidget* window, QEvent* event) {
                    if constexpr (std::is_void_v<Event>) {
                        (void)event;
                        (window->*Handler)();
                    } else {
                        (window->*Handler)(static_cast<Event*>(event));
                    }
                }};
    }

    template <size_t N>
    static constexpr bool Sorted(const Route (&routes)[N])
    {
        for (size_t i = 1; i < N; ++i)
            if (routes[i - 1].type >= routes[i].type) return false;
        return true;
    }

    static const Route* Find(int type)
    {
        using W = MeetingWidget;
        static constexpr Route kRoutes[] = {
            On<ACCOUNT_LOGIN_EVENT, &W::onAccountLogin>(),
            On<OFFLINE_EVENT, &W::onOffline>(),
            On<ANONYMOUS_LOGIN_EVENT, &W::onAnonymousLogin>(),
            On<ENTER_ROOM_EVENT, &W::onEnterRoom>(),
            On<INIT_COMPLETED_EVENT, &W::onInitCompleted>(),
            On<EXIT_ROOM_EVENT, &W::onExitRoom>(),
            On<PAAS_LOGIN_EVENT, &W::onPaasLogin>(),
            On<REMOTE_PUB_AUDIO_EVENT, &W::onRemotePubAudio>(),
            On<REMOTE_PUB_VIDEO_EVENT, &W::onRemotePubVideo>(),
            On<REMOTE_SCREEN_SHARE_EVENT, &W::onRemoteScreenShare>(),
            On<REMOTE_VNC_CONTROL_EVENT, &W::onRemoteVncControl>(),
            On<USER_REFRESH_EVENT, &W::onUserRefresh>(),
            On<CHAT_MSG_EVENT, &W::showChatMessage>(),
            On<MEETING_AUDIO_CAP_DEVICE_CHANGE, &W::audioCapDeviceChange>(),
            On<MEETING_AUDIO_PLAY_DEVICE_CHANGE, &W::audioPlayDeviceChage>(),
            On<MEETING_VIDEO_DEVICE_CHANGE, &W::onVideoDeviceChange>(),
            On<USER_MANAGER_STATE_EVENT, &W::onManagerState>(),
            On<USER_HOST_STATE_EVENT, &W::onHostState>(),
            On<USER_KICKED_EVENT, &W::onUserKicked>(),
            On<MEETING_CLOSE_EVENT, &W::meetingClosed>(),
            On<APPLY_MANAGER_FAILED_EVENT, &W::onApplyManagerFailed>(),
            On<SCREEN_SHARE_FAILED_EVENT, &W::onScreenShareFailed>(),
            On<VNC_CONTROL_STATE_EVENT, &W::onVncControlState>(),
            On<USER_INFO_UPDATE_EVENT, &W::onUserInfoUpdate>(),
            On<USER_APPLY_AV_EVENT, &W::answerApplyAv>(),
            On<ADD_RTSP_EVENT, &W::onAddRtsp>(),
            On<RECONNECT_START_EVENT, &W::reconnectStarted>(),
            On<RECONNECT_SUCCESS_EVENT, &W::onReconnectSuccess>(),
            On<LOCAL_DEVICE_RECORD_EVENT, &W::onLocalDeviceRecord>(),
        };
        static_assert(Sorted(kRoutes), "looked up by binary search");
        const Route* end = std::end(kRoutes);
        const Route* found = std::lower_bound(std::begin(kRoutes), end, type,
                                              [](const Route& route, int key) { return route.type < key; });
        return found != end && found->type == type ? found : nullptr;
    }
};

void MeetingWidget::customEvent(QEvent* event)
{
    const int type = static_cast<int>(event->type());
    qDebug("MeetingWidget::customEvent, event: %d", type);
    if (const MeetingWidgetEventRoutes::Route* route = MeetingWidgetEventRoutes::Find(type))
        route->handle(this, event);
    else
        qDebug("Invalid event type: %d", type);
}

void MeetingWidget::onAccountLogin(SdkCommonEvent* event)
{
    if (event->value != 0) {
        qDebug("Account login failed");
        showCritical(this, QStringLiteral("登录失败，该用户已经在会议中，请先退出会议再登入！"));
        endLauncherWithoutMeeting();
        return;
    }
    qDebug("Account login success.");
    m_LoginTimer->stop();
    g_EnterRoomAttempts = 0;
    m_LoginTimer->start(clientCfg::instance().loginRetryMs);
}

void MeetingWidget::onOffline(SdkCommonEvent* event)
{
    if (event->value == XV_SDK::ERR_LOGIN_OTHER_DEVICE) {
        qDebug("被挤下线，准备退出会议.");
        UnInitMeeting(false);
    }
}

void MeetingWidget::onAnonymousLogin(SdkCommonEvent* event)
{
    if (event->value == 0) {
        qDebug("Anonymous login success.");
        return;
    }
    showCritical(this, QStringLiteral("Anonymous login failed, result: ") + sdkFailureText(event->value));
    endLauncherWithoutMeeting();
}

void MeetingWidget::onEnterRoom(SdkCommonEvent* event)
{
    const int value = event->value;
    if (value == 0) {
        qDebug("Enter room success.");
        return;
    }
    qDebug().noquote() << "Enter room failed, result" << sdkFailureText(value);
    SdkManager* sdk = SdkManager::instance();
    if (sdk->m_LoginManager) sdk->m_LoginManager->logout();
    showCritical(this, QStringLiteral("Enter room failed, result: ") + sdkFailureText(value));
    endLauncherWithoutMeeting();
}

void MeetingWidget::onInitCompleted()
{
    qDebug("INIT_COMPLETED_EVENT");
    initMeeting();
    show();
    StartFuncTimer();
}

void MeetingWidget::onExitRoom()
{
    qDebug("EXIT_ROOM_EVENT");
    SdkManager* sdk = SdkManager::instance();
    if (sdk->m_LoginManager) sdk->m_LoginManager->logout();
    emit exitMeetingFinish();
    qDebug("退出会议 EXIT_ROOM_EVENT");
}

void MeetingWidget::onPaasLogin(SdkCommonEvent* event)
{
    const int value = event->value;
    if (value == 0) return;
    QPointer<MeetingWidget> self(this);
    showCritical(this, QStringLiteral("Login PaaS failed, result: ") + sdkFailureText(value));
    if (!self) return;
    m_NoExitConfirm = true;
    close();
}

void MeetingWidget::onRemotePubAudio(RemotePubMediaEvent* audio)
{
    SdkManager* sdk = SdkManager::instance();
    qDebug("onRemotePubAudio user=%d, bstate=%d", audio->userId, audio->open);
    if (audio->userId == sdk->getMyUserId()) {
        updateMicButton();
    } else if (!sdk->m_InitFlag2 && sdk->m_AudioManager) {
        if (audio->open == 2)
            sdk->m_AudioManager->startRemoteAudio(audio->userId);
        else if (audio->open == 0)
            sdk->m_AudioManager->stopRemoteAudio(audio->userId);
    }
}

void MeetingWidget::onRemoteScreenShare(RemoteScreenShareEvent* share)
{
    if (share->userId == SdkManager::instance()->getMyUserId()) {
        updateShareButton();
        checkShareAfterDrop();
    } else {
        showRemoteScreenShare(share);
    }
}

void MeetingWidget::onRemoteVncControl(RemotePubMediaEvent* vnc)
{
    answerVncControlRequest(vnc->userId, vnc->open != 0);
}

void MeetingWidget::onUserRefresh(UserRefreshEvent* event)
{
    onUserState(event);
    qDebug("onUserState");
    // The own record may come after the meeting's start, its manager and media states with it.
    if (event->userId == SdkManager::instance()->getMyUserId() && m_MeetingStarted) {
        updateCloseRoomButton();
        followOwnMedia();
    }
}

void MeetingWidget::onVideoDeviceChange()
{
    emit videoCapDeviceChange();
    emit OpenRtspPanel(0);
    qDebug("MEETING_VIDEO_DEVICE_CHANGE 开始广播rtsp流");
}

void MeetingWidget::onManagerState(UserStateUpdateEvent* state)
{
    if (state->userId != SdkManager::instance()->getMyUserId()) return;
    QPointer<MeetingWidget> self(this);
    if (state->state == 0)
        showCountDownBox(this, QStringLiteral("您已不再是管理员"), 3);
    else if (state->state == 1)
        showCountDownBox(this, QStringLiteral("正在申请管理员"), 3);
    else if (state->state == 2)
        qDebug("您已成为管理员");
    if (self) updateCloseRoomButton();
}

void MeetingWidget::onHostState(UserStateUpdateEvent* state)
{
    if (state->userId != SdkManager::instance()->getMyUserId()) return;
    if (state->state == 0)
        showCountDownBox(this, QStringLiteral("您已不再是主持人"), 3);
    else if (state->state == 1)
        showCountDownBox(this, QStringLiteral("正在申请主持人"), 3);
    else if (state->state == 2)
        showCountDownBox(this, QStringLiteral("您已成为主持人"), 3);
}

void MeetingWidget::onUserKicked(UserStateUpdateEvent* event)
{
    // Only this user's own removal ends this window; another user's is no business of it.
    const int kicked = event->userId;
    const int myId = SdkManager::instance()->getMyUserId();
    if (kicked != myId) {
        qDebug("USER_KICKED_EVENT of user %d, not this user (%d): ignored", kicked, myId);
        return;
    }
    QPointer<MeetingWidget> self(this);
    showCountDownBox(this, QStringLiteral("您已被请出会议室!"), 5);
    if (!self) return;
    m_NoExitConfirm = true;
    close();
}

void MeetingWidget::onApplyManagerFailed(SdkCommonEvent* event)
{
    if (event->value == XV_SDK::ERR_ROOM_ADMIN_PWD_ERR)
        showCountDownBox(this, QStringLiteral("申请管理员失败:管理员密码错误!"), 3);
    else if (event->value == XV_SDK::ERR_ROOM_NO_ALLOW_ADMIN)
        showCountDownBox(this, QStringLiteral("申请管理员失败:房间不允许申请管理员!"), 3);
    else
        showCountDownBox(this, QStringLiteral("申请管理员失败:未知错误!"), 3);
}

void MeetingWidget::onScreenShareFailed(SdkCommonEvent* event)
{
    const int value = event->value;
    if (value == 0) return;
    ui->pushButton_scr->setChecked(false);
    ui->pushButton_scr->setText(QStringLiteral("屏幕共享"));
    showCritical(this, QStringLiteral("ShareScreen failed, result: ") + sdkFailureText(value));
}

void MeetingWidget::onVncControlState(SdkCommonEvent* event)
{
    applyVncControlState(event->value);
}

void MeetingWidget::onUserInfoUpdate(UserStateUpdateEvent* event)
{
    userInfoUpdated(event->userId);
    if (event->userId == SdkManager::instance()->getMyUserId() && m_MeetingStarted) {
        updateCloseRoomButton();
        followOwnMedia();
    }
}

void MeetingWidget::onAddRtsp(AddRtspEvent* rtsp)
{
    if (rtsp->errorCode == 0) {
        m_RtspDeviceIds.push_back(rtsp->deviceId);
        qDebug("ADD_RTSP_EVENT添加rtsp成功");
        // The cameras may have changed before this answer came: publish it, or say why not.
        onStartRtspDevice(0);
        // Its channel comes with the room's device change; one that never comes is said.
        m_RtspCheckTimer = freshTimer(m_RtspCheckTimer, &MeetingWidget::checkRtspPublished, true);
        m_RtspCheckTimer->start(clientCfg::instance().mediaAnswerWaitMs);
        return;
    }
    QPointer<MeetingWidget> self(this);
    showCountDownBox(this, QStringLiteral("add rtsp failed, result: ") + sdkFailureText(rtsp->errorCode), 3);
    if (self) qDebug("ADD_RTSP_EVENT添加rtsp失败");
}

void MeetingWidget::onReconnectSuccess()
{
    if (m_ReconnectBox) {
        QMessageBox* box = m_ReconnectBox;
        m_ReconnectBox = nullptr;
        box->reject();
    }
    m_MeetingStarted = false;
    initMeeting();
    // No event need tell what the drop did to the own microphone, camera and share: the SDK's
    // record says it, now and once the room's records have come in again.
    followOwnMedia();
    followOwnMediaLater();
    checkShareAfterDrop();
    forgetPanelPlacesLater();
}

void MeetingWidget::forgetPanelPlacesLater()
{
    if (!m_PanelPlacesTimer) {
        m_PanelPlacesTimer = new QTimer(this);
        m_PanelPlacesTimer->setSingleShot(true);
        connect(m_PanelPlacesTimer, &QTimer::timeout, this, [this] {
            if (!m_KeptPanelPlaces.empty())
                qDebug("reconnection settled: %d kept panels were not taken back", static_cast<int>(m_KeptPanelPlaces.size()));
            m_KeptPanelPlaces.clear();
        });
    }
    // The same wait as for the own media's record: the room's records have come in by then.
    m_PanelPlacesTimer->start(clientCfg::instance().mediaAnswerWaitMs);
}

void MeetingWidget::checkShareAfterDrop()
{
    if (!m_ShareBeforeDrop || m_ReconnectBox) return;
    const XV_SDK::UserInfo* me = SdkManager::instance()->ownUserInfo();
    if (!me) return;
    if (me->vncState != 0) {
        // The share came through the drop; a later end of it is an ordinary one.
        if (!m_OwnMediaTimer || !m_OwnMediaTimer->isActive()) m_ShareBeforeDrop = false;
        return;
    }
    m_ShareBeforeDrop = false;
    updateShareButton();
    qDebug("the own screen share ended with the lost connection");
    // Not shared again by itself: a screen is shown only when its user asks.
    showNotice(QStringLiteral("网络中断，您的屏幕共享已结束，其他人已看不到您的屏幕"));
}

void MeetingWidget::showNotice(const QString& text)
{
    if (!m_Notice) {
        m_Notice = new QLabel(this);
        m_Notice->setObjectName(QStringLiteral("windowNotice"));
        m_Notice->setTextFormat(Qt::PlainText);
        m_Notice->setAlignment(Qt::AlignCenter);
        m_Notice->setWordWrap(true);
        m_Notice->setStyleSheet(QStringLiteral("QLabel#windowNotice { background: #e8f1fb; color: #0f3f73; "
                                               "border: 1px solid #1e6ec8; border-radius: 3px; padding: 8px 16px; }"));
        m_NoticeTimer = new QTimer(this);
        m_NoticeTimer->setSingleShot(true);
        connect(m_NoticeTimer, &QTimer::timeout, m_Notice, &QWidget::hide);
    }
    m_Notice->setText(text);
    placeNotice();
    m_Notice->show();
    m_Notice->raise();
    m_NoticeTimer->start(clientCfg::instance().noticeMs);
}

void MeetingWidget::raiseOverPanels(QWidget* widget)
{
    if (widget) widget->raise();
    // Nothing of the panels stands over the notice: a word under a voice icon is a word lost.
    if (m_Notice) m_Notice->raise();
}

void MeetingWidget::placeNotice()
{
    if (!m_Notice) return;
    // Over the top of the video panels, where the user looks.
    const QWidget* panels = m_VideoPanels.front().view ? m_VideoPanels.front().view->parentWidget() : nullptr;
    const QRect area = panels ? QRect(panels->mapTo(this, QPoint(0, 0)), panels->size()) : rect();
    const int width = std::min(area.width() - 16, std::max(m_Notice->fontMetrics().horizontalAdvance(m_Notice->text()) + 40, 200));
    m_Notice->setFixedWidth(std::max(width, 0));
    m_Notice->adjustSize();
    m_Notice->move(area.x() + (area.width() - m_Notice->width()) / 2, area.y() + 12);
}

void MeetingWidget::onLocalDeviceRecord(LocalDeviceRecordEvent* event)
{
    m_DeviceRecordPaths.erase(static_cast<uint8_t>(event->deviceId));
    showCritical(this,
                 QStringLiteral("startLocalDeviceRecord fail, id: %1").arg(static_cast<uint32_t>(event->deviceId)));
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
    ui->chatWidget->followUserName(userId);
}

void MeetingWidget::endLauncherWithoutMeeting()
{
    // Started by the launcher, the window shows only once the meeting has started: after a
    // failed login nothing would ever show and no tray entry could end the program.
    if (!m_LauncherMode.load() || m_MeetingStarted) return;
    qWarning("launcher login failed before the meeting started: the program ends");
    QCoreApplication::exit(-1);
}

void MeetingWidget::reconnectStarted(ReconnectStartEvent* event)
{
    if (m_ReconnectBox) return;
    // The SDK may have cleared the own record's share already, before its end's event: the
    // button still shows what the user was sharing.
    const XV_SDK::UserInfo* me = SdkManager::instance()->ownUserInfo();
    m_ShareBeforeDrop = !m_ShareStoppedByUser &&
                        (m_ShareBeforeDrop || (me && me->vncState != 0) || ui->pushButton_scr->isChecked());
    if (ui->pushButton_screen_record->isChecked()) on_pushButton_screen_record_clicked(false);
    // Everyone is told entering again once the room is back, in the server's order, and the
    // streams are published again in it: the list and the panels keep the order they had.
    ui->chatWidget->userList()->keepOrder();
    keepPanelPlaces();
    // The own lines sent since the servers were last heard from may not have arrived: said at
    // each of them. The SDK notices a silent network late, 16-25 s on; without its time, the
    // configured bound.
    const QDateTime lastHeard =
        event->lastServerContactMs > 0
            ? QDateTime::fromMSecsSinceEpoch(event->lastServerContactMs)
            : QDateTime::currentDateTime().addMSecs(-clientCfg::instance().lossNoticeMs);
    qDebug().noquote() << "reconnection: the servers were last heard at" << lastHeard.toString(Qt::ISODateWithMs);
    ui->chatWidget->messageList()->markSentSince(SdkManager::instance()->getMyUserId(), lastHeard,
                                                 QStringLiteral("（网络中断，可能未送达）"));
    const QString title = qAppName();
    auto* box = new QMessageBox(QMessageBox::Information, title, QStringLiteral("正在断线重连..."),
                                QMessageBox::Cancel, this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // As wide as its title needs beside the title bar's buttons: the text and the one button
    // alone make a box that cuts it.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        QFont titleFont = box->font();
        titleFont.setBold(true);
        const int width = QFontMetrics(titleFont).horizontalAdvance(title) * 3 / 2 + 160;
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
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
    const XV_SDK::UserInfo* info = SdkManager::instance()->userInfo(srcUserId);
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
    if (info.dstUserId != sdk->getMyUserId() || !SdkManager::instance()->userInfo(info.srcUserId)) return;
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
    // The entry's camera still waiting for its listing belongs to this meeting, not the next.
    if (m_CameraListTimer) m_CameraListTimer->stop();
    m_CameraListWait.invalidate();
    QPointer<MeetingWidget> self(this);
    SdkManager* sdk = SdkManager::instance();
    const clientCfg& config = clientCfg::instance();
    on_pushButton_gb_screen_clicked(false);
    // Only the own share is stopped and waited for: another user's share ends with him, and
    // no event of it would come.
    const XV_SDK::UserInfo* own = sdk->ownUserInfo();
    const bool sharing = sdk->m_ScreenShareManager && own && own->vncState != 0;
    if (sharing && !roomOpen) {
        Stop_scr_clicked();
        if (!self) return;
        qDebug("UnInitMeeting: the room is gone, the screen share is stopped without waiting for its end");
    } else if (sharing) {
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
    const XV_SDK::UserInfo* me = SdkManager::instance()->ownUserInfo();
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
