// The meeting window's side of the launcher: its requests, the delayed function, RTSP cameras,
// the picture for the launcher and the HTTP callbacks.
#include "MeetingWidget.h"

#include "Base64Decode.h"
#include "LauncherCallbacks.h"
#include "LauncherMessages.h"
#include "LauncherParamStore.h"
#include "LauncherRequest.h"
#include "SdkErrorTexts.h"
#include "SdkManager.h"
#include "clientCfg.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <algorithm>

namespace {

constexpr int kPictureCheckMs = 500;
// A user has six video channels; more RTSP cameras than panels is a broken parameter text.
constexpr int kMaxRtspCameras = 16;

const char16_t* Utf16(const QString& text)
{
    return reinterpret_cast<const char16_t*>(text.utf16());
}

// Waits in a local loop that leaves user input alone, so the SDK's reports keep arriving.
void WaitMs(int ms)
{
    if (ms <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

bool MeetingWidget::DealwithQuest(int code, const QString& payload)
{
    const std::string bytes = base64Decode(payload.toLocal8Bit().toStdString());
    const QString text = QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
    // The parameters carry passwords and the client secret: the log gets them masked.
    const QString masked = LaunchParams::maskedForLog(text);
    qDebug().noquote() << "base64 解密:" << masked;
    if (!text.contains(QLatin1String("ClientID"))) return true;
    qDebug().noquote() << "DealwithQuest 接受消息：" << masked;
    LaunchParams next;
    if (!next.parse(text)) return true;

    bool newLogin = false;
    if (m_Role == kLauncherRole) {
        newLogin = code != kLauncherRole || (next.Username != m_LaunchParams.Username &&
                                             next.Username.indexOf(m_LaunchParams.MeetID, 1) < 0);
        if (newLogin) qDebug("1111111");
    } else {
        newLogin = code != m_Role || next.MeetID != m_LaunchParams.MeetID || next.NickName != m_LaunchParams.NickName;
        if (newLogin) qDebug("1113222222");
    }
    if (newLogin) {
        if (SdkManager::instance()->ownUserInfo()) {
            QPointer<MeetingWidget> self(this);
            UnInitMeeting();
            if (!self) return false;
            QThread::msleep(static_cast<unsigned long>(clientCfg::instance().pauseMs));
        }
        m_Role = code;
        if (!startLogin(text)) {
            showCritical(this, QStringLiteral("客户端更新参数失败，请手动更新 "));
            return false;
        }
        qDebug().noquote() << "StartFuncTimer 准备：";
        notifyLauncherRoom(true);
        return true;
    }
    qDebug().noquote() << "nativeEventFilter 准备执行 StartFuncTimer：";
    m_LaunchParams.parse(text);
    StartFuncTimer();
    notifyLauncherRoom(true);
    return true;
}

void MeetingWidget::ExcuteFunc()
{
    m_FuncTimer->stop();
    const int type = m_LaunchParams.ExpertModuleType;
    qDebug("执行定时器-> ExcutrFunc %d", type);
    const bool launcherRole = m_Role == kLauncherRole;
    switch (type) {
    case 7: {
        // The notice waits in a local loop, through which the window may go.
        QPointer<MeetingWidget> self(this);
        if (launcherRole) SendToWebUrl();
        if (self) Admin_Close_room_clicked();
        return;
    }
    case 8:
        ExitVynMeeting();
        return;
    case 2:
    case 3:
    case 5:
        on_pushButton_gb_screen_clicked(true);
        break;
    default:
        if (launcherRole) on_pushButton_gb_screen_clicked(true);
        break;
    }
    if (type == 1 || type == 3) {
        // Brought to the front without touching its flags: changing them makes new native
        // windows, and the views the SDK paints into would be gone.
        if (isMinimized()) showNormal();
        show();
        raise();
        activateWindow();
        on_pushButton_scr_clicked(true);
    }
    if (type == 4 || type == 5) openCameraWhenListed();
    qDebug("start StartRtspUrlTimer");
    if (!m_LaunchParams.RtspUrl.isEmpty()) {
        m_RtspTimer = freshTimer(m_RtspTimer, &MeetingWidget::StartRtspUrlTimer, false);
        m_RtspNext = 0;
        m_RtspTimer->start(clientCfg::instance().rtspTimerMs);
        qDebug("END AddRtspUrl");
    }
    if (m_LaunchParams.openCamera) openCameraWhenListed();
    if (m_LaunchParams.openMicrophone) setMicrophoneOpen(true);
    qDebug("END ");
}

void MeetingWidget::StartRtspUrlTimer()
{
    // One camera per tick: the GUI thread goes back to its events between them.
    int count = 0;
    if (!m_LaunchParams.RtspName.isEmpty() && !m_LaunchParams.RtspUrl.isEmpty())
        count = std::min(m_LaunchParams.RtspNameList.size(), m_LaunchParams.RtspUrlList.size());
    if (m_RtspNext == 0) {
        qDebug("StartRtspUrlTimer() 定时器执行");
        if (count > kMaxRtspCameras)
            qWarning("StartRtspUrlTimer: %d RTSP cameras, only the first %d are added", count, kMaxRtspCameras);
    }
    count = std::min(count, kMaxRtspCameras);
    while (m_RtspNext < count) {
        const int i = m_RtspNext++;
        const QString& name = m_LaunchParams.RtspNameList[i];
        if (!needAddRtsp(name)) continue;
        SdkManager::instance()->addRtspDevice(name, m_LaunchParams.RtspUrlList[i]);
        break;
    }
    if (m_RtspNext < count) {
        m_RtspTimer->start(0);
        return;
    }
    m_RtspNext = 0;
    m_RtspTimer->stop();
}

bool MeetingWidget::needAddRtsp(const QString& name)
{
    const XV_SDK::UserInfo* me = SdkManager::instance()->ownUserInfo();
    if (!me) return false;
    for (const XV_SDK::VideoChannelInfo& slot : me->videoChannels) {
        if (slot.valid && slot.type == 2 && recordText(slot.name) == name &&
            std::find(m_RtspDeviceIds.begin(), m_RtspDeviceIds.end(), slot.id) != m_RtspDeviceIds.end())
            return false;
    }
    return true;
}

void MeetingWidget::onStartRtspDevice(int)
{
    qDebug("MeetingWidget::onStartRtspDevice");
    const XV_SDK::UserInfo* me = SdkManager::instance()->ownUserInfo();
    if (!me) return;
    // Copied: a box below runs events, which may change the SDK's record.
    const XV_SDK::UserInfo user = *me;
    const QString& wanted = m_LaunchParams.RtspName;
    XV_SDK::IVideoManager* video = SdkManager::instance()->m_VideoManager;
    for (const XV_SDK::VideoChannelInfo& slot : user.videoChannels) {
        if (!slot.valid || slot.type != 2 || slot.state != 0) continue;
        if (!wanted.isEmpty() && !wanted.contains(recordText(slot.name))) continue;
        if (!video || video->broadcastVideo(user.userId, slot.id, true) != 0)
            showCritical(this, QStringLiteral("optionUserVideo failed"));
    }
    // A camera added here that the room keeps out (one camera per member) is said once, not left
    // unseen: its broadcast is refused with ERR_NOT_SUPPORT.
    bool refused = false;
    for (auto id = m_RtspDeviceIds.begin(); video && id != m_RtspDeviceIds.end();) {
        if (publishUnlistedCamera(user, *id) != XV_SDK::ERR_NOT_SUPPORT) {
            ++id;
            continue;
        }
        id = m_RtspDeviceIds.erase(id);
        refused = true;
    }
    if (refused)
        showCountDownBox(this, QStringLiteral("本会议室每人只允许一路视频，网络摄像头无法广播: ") +
                                   sdkFailureText(XV_SDK::ERR_NOT_SUPPORT), 3);
}

int MeetingWidget::publishUnlistedCamera(const XV_SDK::UserInfo& user, int id)
{
    const bool listed = std::any_of(std::begin(user.videoChannels), std::end(user.videoChannels),
                                    [&](const XV_SDK::VideoChannelInfo& slot) { return slot.valid && slot.id == id; });
    XV_SDK::IVideoManager* video = SdkManager::instance()->m_VideoManager;
    if (listed) return 0;
    return video ? video->broadcastVideo(user.userId, static_cast<uint8_t>(id), true) : XV_SDK::ERR_FAIL;
}

void MeetingWidget::checkRtspPublished()
{
    // During a reconnection the room refuses every broadcast for now: asked again once it is back.
    if (m_ReconnectBox) {
        m_RtspCheckTimer->start(clientCfg::instance().mediaAnswerWaitMs);
        return;
    }
    const XV_SDK::UserInfo* me = SdkManager::instance()->ownUserInfo();
    if (!me) return;
    const XV_SDK::UserInfo user = *me;
    // An added camera the room never listed among the own channels is published by nothing:
    // asked once more, and a refusal says why.
    QString failures;
    for (auto id = m_RtspDeviceIds.begin(); id != m_RtspDeviceIds.end();) {
        const int result = publishUnlistedCamera(user, *id);
        if (result == 0) {
            ++id;
            continue;
        }
        qWarning("network camera %d not published: %d", *id, result);
        failures = sdkFailureText(result);
        id = m_RtspDeviceIds.erase(id);
    }
    if (!failures.isEmpty()) showCountDownBox(this, QStringLiteral("网络摄像头无法广播: ") + failures, 3);
}

void MeetingWidget::startExpertList()
{
    m_ExpertServerAddr.clear();
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/roomCfg");
    if (QFileInfo::exists(path)) {
        QSettings settings(path, QSettings::IniFormat);
        m_ExpertServerAddr = settings.value(QStringLiteral("ServerInfo/ServerAddr")).toString();
        qDebug().noquote() << "Get roomCfg file ServerAddr = " << m_ExpertServerAddr;
    }
    if (m_ExpertTimer || m_LaunchParams.MeetID.toUInt() == 0) return;
    m_ExpertTimer = new QTimer(this);
    connect(m_ExpertTimer, &QTimer::timeout, this, &MeetingWidget::updateUserList);
    m_ExpertTimer->start(clientCfg::instance().expertTimerMs);
}

void MeetingWidget::capturePicture()
{
    const XV_SDK::UserInfo* me = SdkManager::instance()->ownUserInfo();
    if (!me) {
        notifyLauncherPicture(false);
        return;
    }
    const XV_SDK::VideoChannelInfo* camera = nullptr;
    for (const XV_SDK::VideoChannelInfo& slot : me->videoChannels) {
        if (slot.valid && slot.type == 0 && slot.state == 2) {
            camera = &slot;
            break;
        }
    }
    const VideoPanel* panel = nullptr;
    if (camera) {
        for (const VideoPanel& candidate : m_VideoPanels) {
            if (candidate.inUse && candidate.userId == me->userId && candidate.channelId == camera->id) {
                panel = &candidate;
                break;
            }
        }
    }
    if (!panel) {
        notifyLauncherPicture(false);
        return;
    }
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/VynMeeting");
    const QString fileName = QStringLiteral("VynCapturePic.bmp");
    const QString picture = folder + QLatin1Char('/') + fileName;
    QFile::remove(picture);
    QDir().mkpath(folder);
    XV_SDK::IVideoManager* video = SdkManager::instance()->m_VideoManager;
    const int userId = panel->userId;
    const uint8_t channelId = panel->channelId;
    if (!video || video->saveRawPicture(userId, channelId, Utf16(folder), Utf16(fileName)) != 0) {
        qWarning().noquote() << "capturePicture: the SDK did not take the picture request";
        notifyLauncherPicture(false);
        return;
    }
    // The SDK writes the file on its own; a write that never ends must not hold the window.
    const int limitMs = clientCfg::instance().pictureWaitMs;
    QPointer<MeetingWidget> self(this);
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(picture)) {
        const qint64 left = limitMs - waited.elapsed();
        if (left <= 0) {
            qWarning().noquote() << "capturePicture: no picture after" << limitMs << "ms";
            notifyLauncherPicture(false);
            return;
        }
        WaitMs(static_cast<int>(std::min<qint64>(left, kPictureCheckMs)));
        if (!self) {
            // The window went during the wait (the meeting was closed): the launcher is told
            // now whether a picture is there, without the window.
            const bool written = QFileInfo::exists(picture);
            qWarning("capturePicture: the window closed during the wait");
            ::notifyLauncherPicture(written);
            return;
        }
    }
    notifyLauncherPicture(true);
}

void MeetingWidget::notifyLauncherRoom(bool inRoom)
{
    ::notifyLauncherRoom(m_LaunchParams.MeetID, inRoom);
}

void MeetingWidget::notifyLauncherPicture(bool written)
{
    ::notifyLauncherPicture(written);
}

void MeetingWidget::pollLauncherParam()
{
    // A leave, a picture wait and the callbacks run local loops, in which this timer fires again.
    if (m_HandlingLauncherRequest) return;
    LauncherParamStore store;
    const LauncherRequest request = ::pollLauncherParam(store);
    m_HandlingLauncherRequest = true;
    // The host may close the meeting inside those loops, and the window goes with it.
    QPointer<MeetingWidget> self(this);
    if (request.kind == LauncherRequest::Kind::Picture)
        capturePicture();
    else if (request.kind == LauncherRequest::Kind::Quest)
        DealwithQuest(request.code, QString::fromStdString(request.payload));
    if (self) m_HandlingLauncherRequest = false;
}

void MeetingWidget::clearLauncherParam()
{
    LauncherParamStore store;
    ::clearLauncherParam(store);
}

void MeetingWidget::SendToWebUrl()
{
    qDebug("MeetingWidget::SendToWebUrl");
    ::SendToWebUrl(m_LaunchParams.CloseMeetCallBack);
}

bool MeetingWidget::CallShuntRecodeUrl()
{
    m_ShuntTimer->stop();
    return ::CallShuntRecodeUrl(m_LaunchParams.ShuntRecordUrl, std::chrono::milliseconds(clientCfg::instance().pauseMs));
}

LauncherAck MeetingWidget::handleLauncherFrame(const LauncherFrame& frame)
{
    LauncherAck ack;
    long result = 0;
    ack.handled = filterLauncherMessage(frame, m_LaunchParams.MeetID, &result);
    ack.result = static_cast<int32_t>(result);
    return ack;
}

bool MeetingWidget::nativeEventFilter(const QByteArray&, void*, long*)
{
    // The launcher's messages arrive as frames on the client's socket (handleLauncherFrame);
    // every native event of the display goes on to its ordinary handling.
    return false;
}
