// Recording, snapshots, data dumps and the voice thread.
#include "MeetingWidget.h"

#include "WorkDir.h"
#include "SdkErrorTexts.h"
#include "SdkManager.h"
#include "ThreadVoidceCheck.h"
#include "ui_MeetingWidget.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QtDebug>

namespace {

constexpr int kFunctionLocalRecord = 3;
// Stands in for an SDK result when there is no meeting manager. Being nonzero, it takes the same
// failure path as a refused call.
constexpr int kNoMeetingManager = 71;

int StopLocalRecord()
{
    XV_SDK::IMeetingManager* meeting = SdkManager::instance()->m_MeetingManager;
    return meeting ? meeting->stopLocalRecord() : kNoMeetingManager;
}

} // namespace

// Recording is allowed either by the product function or by being manager or host. The rights are
// asked only if the function check does not already grant it; without a user manager the answer is
// then no.
bool MeetingWidget::recordAllowed() const
{
    SdkManager* sdk = SdkManager::instance();
    if (sdk->m_PermissionManager && sdk->m_PermissionManager->checkProductFunction(kFunctionLocalRecord)) return true;
    XV_SDK::IUserManager* users = sdk->m_UserManager;
    if (!users) return false;
    const int myId = users->getMyUserId();
    return users->isManager(myId) || users->isHost(myId);
}

// Starts or stops the screen recording to match the button. On failure the button goes back to its
// previous state; setChecked does not emit clicked, so this does not call the slot again.
void MeetingWidget::on_pushButton_screen_record_clicked(bool checked)
{
    QPushButton* button = ui->pushButton_screen_record;
    button->setChecked(checked);
    if (!recordAllowed()) {
        button->setChecked(!checked);
        showCritical(this, QStringLiteral("打开录屏失败"));
        return;
    }
    // Acts only where button and recording state disagree, so a repeated request starts or stops
    // nothing twice.
    if (checked && !m_ScreenRecording) {
        const QString folder = QStringLiteral("%1/work").arg(QCoreApplication::applicationDirPath());
        QDir().mkpath(folder);
        // Only characters a file name keeps: the SDK writes the name it is given, and the box
        // names that very file.
        const QString file = QStringLiteral("%1.mp4").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hhmmss")));
        // Kept from the start, because the file name holds the starting time and the message
        // appears only after the stop.
        m_RecordPathText = QStringLiteral("录制文件路径： %1/%2").arg(folder, file);
        qDebug("开始调用StartLocalRecord");
        XV_SDK::IMeetingManager* meeting = SdkManager::instance()->m_MeetingManager;
        const int result = meeting ? meeting->startLocalRecord(reinterpret_cast<const char16_t*>(folder.utf16()),
                                                               reinterpret_cast<const char16_t*>(file.utf16()))
                                   : kNoMeetingManager;
        if (result != 0) {
            button->setChecked(!checked);
            showCritical(this, QStringLiteral("打开录屏失败"));
            return;
        }
        button->setText(QStringLiteral("停止录制"));
        qDebug("调用StartLocalRecord结束");
        m_ScreenRecording = true;
    } else if (!checked && m_ScreenRecording) {
        qDebug("开始调用StopLocalRecord");
        // A refused stop leaves m_ScreenRecording set, so the user can try again.
        if (StopLocalRecord() != 0) {
            button->setChecked(!checked);
            showCritical(this, QStringLiteral("StopRecord failed"));
            return;
        }
        qDebug("调用StopLocalRecord结束");
        button->setText(QStringLiteral("屏幕录制"));
        m_ScreenRecording = false;
        QMessageBox::information(this, QString(), m_RecordPathText, QMessageBox::Ok);
    }
}

// Performs the same stop as the button does, but without the message naming the file. When the
// stop fails, the button stays checked, as the recording goes on.
void MeetingWidget::stopScreenRecord()
{
    if (!recordAllowed()) {
        ui->pushButton_screen_record->setChecked(true);
        qDebug("停止录屏失败: 没有权限录制会议!");
        return;
    }
    if (!m_ScreenRecording) return;
    qDebug("开始调用StopLocalRecord");
    if (StopLocalRecord() != 0) {
        ui->pushButton_screen_record->setChecked(true);
        showCritical(this, QStringLiteral("StopRecord failed"));
        return;
    }
    qDebug("调用StopLocalRecord结束");
    ui->pushButton_screen_record->setText(QStringLiteral("屏幕录制"));
    m_ScreenRecording = false;
}

// Adds record entries to the user menu, which must already exist. They appear only for the user's
// own devices, since the recording is local.
void MeetingWidget::addRecordMenu(const XV_SDK::UserInfo* user)
{
    if (!user || !m_UserMenu || user->userId != SdkManager::instance()->getMyUserId()) return;
    // Holds copies, not pointers, because each lambda keeps its slot until the entry is clicked.
    std::vector<XV_SDK::VideoChannelInfo> channels;
    for (const XV_SDK::VideoChannelInfo& slot : user->videoChannels)
        if (slot.valid) channels.push_back(slot);
    if (channels.empty()) return;
    XV_SDK::IVideoManager* video = SdkManager::instance()->m_VideoManager;
    QMenu* target = m_UserMenu.get();
    // One channel puts its entry straight into the user menu; two or more go into a submenu under
    // their own names.
    if (channels.size() > 1) target = m_UserMenu->addMenu(QStringLiteral("开启录制"));
    for (const XV_SDK::VideoChannelInfo& slot : channels) {
        QAction* action = target->addAction(channels.size() > 1 ? recordText(slot.name) : QStringLiteral("开启录制"));
        action->setCheckable(true);
        const bool recording = video && video->isLocalDeviceRecording(slot.id);
        action->setChecked(recording);
        connect(action, &QAction::triggered, this, [this, slot, recording] { toggleDeviceRecord(slot, recording); });
    }
}

void MeetingWidget::toggleDeviceRecord(const XV_SDK::VideoChannelInfo& channel, bool recording)
{
    SdkManager* sdk = SdkManager::instance();
    // Starts as a failure, so that a stop without a video manager ends in the error message.
    int result = 1;
    if (recording) {
        if (sdk->m_VideoManager) result = sdk->m_VideoManager->stopLocalDeviceRecord(channel.id);
        if (result == 0) showDeviceRecordFiles(channel.id);
    } else {
        // Device names come from the launcher or a user: no path parts may reach the file name.
        XV_SDK::SdkString name = toSdkString(recordText(channel.name));
        stripFileNameChars(name);
        // The SDK records only into a folder that exists.
        const QString folder = getWorkDir() + QStringLiteral("/Video Record");
        QDir().mkpath(folder);
        // The three values are filled in by one arg call, so a percent sign in the device name is
        // not taken for a placeholder. A device "Cam" started on 6 May 2024 at 07:08:09 gives
        // "Cam20240506070809.mp4".
        const QString path = QStringLiteral("%1/%2%3.mp4")
                                 .arg(folder, toQString(name),
                                      QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")));
        result = sdk->startLocalDeviceRecord(path, channel.id);
        if (result == 0) {
            // Remembered only after a successful start, by channel id, so that
            // showDeviceRecordFiles can find the files after the stop.
            m_DeviceRecordPaths[channel.id] = path;
            showCountDownBox(this, QStringLiteral("摄像头开始录制：%1").arg(recordText(channel.name)), 3);
            return;
        }
    }
    if (result != 0) showCritical(this, QStringLiteral("option UserLocalDeviceRecord failed"));
}

// Lists the files of a finished recording, working from the path saved at its start. Without a
// saved path it shows nothing.
void MeetingWidget::showDeviceRecordFiles(uint8_t deviceId)
{
    const auto known = m_DeviceRecordPaths.find(deviceId);
    if (known == m_DeviceRecordPaths.end()) return;
    const QFileInfo asked(known->second);
    // The entry is used up here; asked has its own copy of the path, so erasing does not affect
    // it.
    m_DeviceRecordPaths.erase(known);
    // The recording is cut into numbered files beside the name it was given: "<name>_1.mp4", ...
    const QString base = asked.completeBaseName();
    const QDir folder = asked.absoluteDir();
    QStringList files;
    // Counts up to the first number with no file: with _1 and _2 present and _3 absent, two files
    // are listed.
    for (int segment = 1;; ++segment) {
        const QString file = QStringLiteral("%1_%2.mp4").arg(base).arg(segment);
        if (!folder.exists(file)) break;
        files << folder.filePath(file);
    }
    // If no numbered file is found, the message names the folder instead.
    const QString where = files.isEmpty() ? folder.path() : files.join(QLatin1Char('\n'));
    QMessageBox::information(this, QString(), QStringLiteral("录制文件路径： %1").arg(where), QMessageBox::Ok);
}

void MeetingWidget::takeSnapshot(const VideoPanel& panel)
{
    qDebug() << QStringLiteral("视频截图 %1 %2").arg(panel.userId).arg(panel.channelId);
    if (XV_SDK::IVideoManager* video = SdkManager::instance()->m_VideoManager)
        video->saveRawPicture(panel.userId, panel.channelId, nullptr, nullptr);
}

void MeetingWidget::toggleVideoDump(VideoPanel& panel)
{
    SdkManager* sdk = SdkManager::instance();
    const bool on = !panel.videoDump;
    sdk->setVideoDataDump(panel.userId, panel.channelId, on);
    // The flag changes only when the SDK accepts the observer, so after a refusal the menu's tick
    // keeps its old state.
    if (sdk->m_VideoManager && sdk->m_VideoManager->setVideoFrameDataObserver(panel.userId, panel.channelId, on) == 0)
        panel.videoDump = on;
}

void MeetingWidget::toggleLocalAudioDump()
{
    SdkManager* sdk = SdkManager::instance();
    if (!sdk->m_AudioManager) return;
    const bool on = !m_LocalAudioDump;
    // The SDK is asked first; if it refuses, neither the dump nor the flag changes and the two
    // stay in step.
    if (sdk->m_AudioManager->setLocalAudioDataObserver(on) != 0) return;
    sdk->m_AudioEventHandler.setAudioDataDump(on);
    m_LocalAudioDump = on;
}

// The thread object is created once and reused. Calling start on a running QThread does nothing,
// so repeated calls do no harm.
void MeetingWidget::startThread()
{
    if (!m_VoiceThread) m_VoiceThread = std::make_unique<ThreadVoidceCheck>();
    m_VoiceThread->start(QThread::LowestPriority);
}
