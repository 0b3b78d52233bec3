// The optional debug dumps of media data: the local microphone's PCM and each watched video
// channel's frames, in files of the work directory.
#include "SdkManager.h"
#include "WorkDir.h"

#include <QDateTime>

#include <string>

namespace {

// Has a resolution of one second, on a 24-hour clock: 14:07:09 ends the text with 140709. Two
// dumps of the same source started within one second get the same name and, as files are opened
// for appending, share one file.
QString Now()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
}

} // namespace

// Switching on twice keeps the first file: the second call builds a name, finds the file open and
// drops the name. Switching off when nothing is open does nothing.
void SdkManager::AudioEventHandler::setAudioDataDump(bool on)
{
    if (!on) {
        std::lock_guard<std::mutex> guard(m_DumpLock);
        if (m_DumpFile.isOpen()) m_DumpFile.close();
        return;
    }
    // The name asks the SDK, which may be inside this handler's callback: not under the lock.
    const QString name = QStringLiteral("%1LocalAudioData_%2_%3.pcm")
                             .arg(getWorkDir() + QLatin1Char('/'), SdkManager::instance()->meetingNameForFile(), Now());
    std::lock_guard<std::mutex> guard(m_DumpLock);
    if (m_DumpFile.isOpen()) return;
    m_DumpFile.setFileName(name);
    m_DumpFile.open(QIODevice::WriteOnly | QIODevice::Append);
}

QString SdkManager::AudioEventHandler::audioDumpPath()
{
    std::lock_guard<std::mutex> guard(m_DumpLock);
    return m_DumpFile.isOpen() ? m_DumpFile.fileName() : QString();
}

// The lock is held through the write, so setAudioDataDump cannot close the file halfway through a
// block. Samples are written as they come, with no header.
void SdkManager::AudioEventHandler::onLocalAudioData(const void* data, int length)
{
    if (!data || length <= 0) return;
    std::lock_guard<std::mutex> guard(m_DumpLock);
    if (m_DumpFile.isOpen()) m_DumpFile.write(static_cast<const char*>(data), length);
}

// Only registers a path; the file itself appears with the first frame in onVideoFrameData. The
// lock is recursive, so a callback on this same thread during the SDK calls below could take it
// again.
void SdkManager::VideoEventHandler::openDump(int32_t userId, uint8_t channelId)
{
    std::lock_guard<std::recursive_mutex> guard(m_DumpLock);
    // The channel comes first here, the reverse of the parameter order.
    const DumpKey key{channelId, userId};
    // A key already present keeps its path, so a running dump is not split by a second request.
    if (m_DumpFiles.count(key)) return;
    SdkManager* bridge = SdkManager::instance();
    const XV_SDK::UserInfo* user = bridge->m_UserManager ? bridge->m_UserManager->getUserInfo(userId) : nullptr;
    if (!user) return;
    XV_SDK::SdkString name = toSdkString(userDisplayName(*user));
    stripFileNameChars(name);
    // One arg call fills all four places in a single pass, so a meeting or user name containing
    // "%4" is not taken for a placeholder.
    m_DumpFiles[key] = QStringLiteral("%1UserVideoData_%2_%3_%4.h264")
                           .arg(getWorkDir() + QLatin1Char('/'), bridge->meetingNameForFile(), toQString(name), Now());
}

// Forgetting the path is enough to stop, as no file stays open between frames. The written file
// remains, and a later openDump builds a new name.
void SdkManager::VideoEventHandler::removeDump(int32_t userId, uint8_t channelId)
{
    std::lock_guard<std::recursive_mutex> guard(m_DumpLock);
    m_DumpFiles.erase(DumpKey{channelId, userId});
}

void SdkManager::VideoEventHandler::clearDumps()
{
    std::lock_guard<std::recursive_mutex> guard(m_DumpLock);
    m_DumpFiles.clear();
}

QString SdkManager::VideoEventHandler::dumpPath(int32_t userId, uint8_t channelId)
{
    std::lock_guard<std::recursive_mutex> guard(m_DumpLock);
    auto found = m_DumpFiles.find(DumpKey{channelId, userId});
    return found == m_DumpFiles.end() ? QString() : found->second;
}

// Opens, appends and closes for each frame. Because the lock covers the write, no frame is written
// any more once removeDump or clearDumps has returned.
void SdkManager::VideoEventHandler::onVideoFrameData(int userId, int channel, const void* data, int length)
{
    if (!data || length <= 0) return;
    std::lock_guard<std::recursive_mutex> guard(m_DumpLock);
    auto found = m_DumpFiles.find(DumpKey{static_cast<uint8_t>(channel), userId});
    if (found == m_DumpFiles.end()) return;
    QFile file(found->second);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    file.write(static_cast<const char*>(data), length);
    file.close();
}

void SdkManager::setVideoDataDump(int userId, uint8_t channelId, bool on)
{
    if (on)
        m_VideoEventHandler.openDump(userId, channelId);
    else
        m_VideoEventHandler.removeDump(userId, channelId);
}
