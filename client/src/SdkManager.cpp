/*
 * Starts and stops the SDK session and passes Qt texts down to it as zero-terminated UTF-16. init
 * comes first: it sets the receivers, fetches the managers, attaches the handlers and then starts
 * the SDK, and release takes all that down again. In between, calls go down through the manager
 * pointers while callbacks come up through the handler objects to one shared receiver. Wrappers
 * that find their manager pointer null return a fixed fallback instead of calling the SDK.
 */
#include "SdkManager.h"

#include <QtDebug>

#include <string>

namespace {

// A fresh zero-terminated copy of a Qt text, alive for one SDK call.
std::u16string Buffer(const QString& text)
{
    // In a call such as f(Buffer(x).c_str()) the copy lives until the end of the full statement,
    // so the pointer must not be stored for later use.
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

} // namespace

QString toQString(XV_SDK::SdkString text)
{
    return QString::fromUtf16(text.c_str());
}

QString userDisplayName(const XV_SDK::UserInfo& user) { return recordText(user.displayName); }

int stripFileNameChars(XV_SDK::SdkString& text)
{
    return text.removeFileNameChars();
}

XV_SDK::SdkString toSdkString(const QString& text)
{
    XV_SDK::SdkString result;
    // assign gets a bare pointer, so a NUL inside the text ends it there: "a", NUL, "b" arrives as
    // "a".
    result.assign(Buffer(text).c_str());
    return result;
}

SdkManager* SdkManager::instance()
{
    static SdkManager* manager = new SdkManager(); // lives until the process ends: SDK threads may still call its handlers
    return manager;
}

// Each handler holds its own atomic pointer, so a callback on another thread sees either the old
// or the new receiver. The eight stores are separate steps, not one switch. A new handler object
// must be added here, or its events go nowhere.
void SdkManager::setReceivers(SdkEventHandler* receiver)
{
    m_LoginEventHandler.setReceiver(receiver);
    m_AudioEventHandler.setReceiver(receiver);
    m_VideoEventHandler.setReceiver(receiver);
    m_MeetingEventHandler.setReceiver(receiver);
    m_UserEventHandler.setReceiver(receiver);
    m_ChatEventHandler.setReceiver(receiver);
    m_ScreenShareEventHandler.setReceiver(receiver);
    m_SdkManagerEventHandler.setReceiver(receiver);
}

// Needs a non-null param, which is read again after initSdk. False means one of three steps
// failed: no root object, a missing manager, or a non-zero code from initSdk.
bool SdkManager::init(SdkEventHandler* receiver, const XV_SDK::SdkInitParam* param)
{
    setReceivers(receiver);
    m_MeetingApi = getSdkManager();
    if (!m_MeetingApi) {
        qDebug("SdkManager getSdkManager is null!");
        return false;
    }
    m_LoginManager = m_MeetingApi->getLoginManager();
    m_AudioManager = m_MeetingApi->getAudioManager();
    m_VideoManager = m_MeetingApi->getVideoManager();
    m_MeetingManager = m_MeetingApi->getMeetingManager();
    m_ChatManager = m_MeetingApi->getChatManager();
    m_UserManager = m_MeetingApi->getUserManager();
    m_ScreenShareManager = m_MeetingApi->getScreenShareManager();
    m_PermissionManager = m_MeetingApi->getPermissionManager();
    // Checked before the first setEventHandler, so a missing manager ends init with no handler
    // attached by this call.
    if (!m_LoginManager || !m_AudioManager || !m_VideoManager || !m_MeetingManager || !m_ChatManager ||
        !m_UserManager || !m_ScreenShareManager || !m_PermissionManager) {
        qDebug("SdkManager getManager is null!");
        return false;
    }
    // Handlers are attached before initSdk, so a callback raised while the SDK starts already has
    // a handler and a receiver.
    m_MeetingApi->setEventHandler(&m_SdkManagerEventHandler);
    m_LoginManager->setEventHandler(&m_LoginEventHandler);
    m_AudioManager->setEventHandler(&m_AudioEventHandler);
    m_VideoManager->setEventHandler(&m_VideoEventHandler);
    m_MeetingManager->setEventHandler(&m_MeetingEventHandler);
    m_ChatManager->setEventHandler(&m_ChatEventHandler);
    m_UserManager->setEventHandler(&m_UserEventHandler);
    m_ScreenShareManager->setEventHandler(&m_ScreenShareEventHandler);
    const int code = m_MeetingApi->initSdk(param);
    if (code != 0) {
        qDebug("SdkManager m_MeetingApi->initSdk err=%d", code);
        return false;
    }
    m_InitFlag2 = param->autoOpenRemoteAudio;
    return true;
}

// releaseSdk runs while the receivers are still set, so callbacks during the shutdown are still
// delivered. With the pointers null afterwards, the wrappers give their fallbacks and a second
// release skips releaseSdk.
void SdkManager::release()
{
    if (m_MeetingApi) m_MeetingApi->releaseSdk();
    m_MeetingApi = nullptr;
    m_LoginManager = nullptr;
    m_AudioManager = nullptr;
    m_VideoManager = nullptr;
    m_UserManager = nullptr;
    m_MeetingManager = nullptr;
    m_ChatManager = nullptr;
    m_PermissionManager = nullptr;
    m_ScreenShareManager = nullptr;
    setReceivers(nullptr);
}

// Client info goes first, then the address, and the first non-zero code ends the sequence. Empty
// texts are refused before the SDK is asked; the port is passed on unchecked.
bool SdkManager::setServerInfo(const QString& clientId, const QString& secret, const QString& address, int port)
{
    if (clientId.isEmpty() || secret.isEmpty() || address.isEmpty() || !m_LoginManager) return false;
    int code = m_LoginManager->setClientInfo(Buffer(clientId).c_str(), Buffer(secret).c_str());
    if (code != 0) {
        qDebug("SdkManager m_LoginManager->setClientInfo err=%d", code);
        return false;
    }
    code = m_LoginManager->setServerAddr(Buffer(address).c_str(), port);
    if (code != 0) {
        qDebug("SdkManager m_LoginManager->setServerAddr err=%d", code);
        return false;
    }
    return true;
}

// Returns the SDK's code for the request, or 1 when there is no login manager; the other int
// wrappers that start an action do the same.
int SdkManager::loginAccount(const QString& user, const QString& password)
{
    if (!m_LoginManager) return 1;
    return m_LoginManager->loginAccount(Buffer(user).c_str(), Buffer(password).c_str(), true);
}

int SdkManager::loginRoom(const QString& nickname, int roomId, const QString& password)
{
    if (!m_LoginManager) return 1;
    return m_LoginManager->loginRoom(Buffer(nickname).c_str(), roomId, Buffer(password).c_str());
}

int SdkManager::enterRoom(int roomId, const QString& password)
{
    if (!m_LoginManager) return 1;
    return m_LoginManager->enterRoom(false, roomId, Buffer(password).c_str());
}

int SdkManager::addRtspDevice(const QString& name, const QString& url)
{
    if (!m_VideoManager) return 1;
    return m_VideoManager->addRtspDevice(Buffer(name).c_str(), Buffer(url).c_str(), 2);
}

// deviceId must lie within 0 to 255, as the cast keeps only the low eight bits: 258 would reach
// the SDK as 2.
int SdkManager::startLocalDeviceRecord(const QString& path, int deviceId)
{
    if (!m_VideoManager) return 1;
    return m_VideoManager->startLocalDeviceRecord(Buffer(path).c_str(), static_cast<uint8_t>(deviceId), 1, 60);
}

int SdkManager::getMyUserId()
{
    return m_UserManager ? m_UserManager->getMyUserId() : 0;
}

const XV_SDK::UserInfo* SdkManager::userInfo(int userId)
{
    return m_UserManager ? m_UserManager->getUserInfo(userId) : nullptr;
}

// Without a user manager getMyUserId gives 0 and userInfo then gives nullptr, so callers need only
// the null check.
const XV_SDK::UserInfo* SdkManager::ownUserInfo() { return userInfo(getMyUserId()); }

// Frames that still arrive during the exit find no dump path and are dropped. The audio dump is
// not touched here; setAudioDataDump switches it.
void SdkManager::exitMeeting()
{
    // Dumps stop before the meeting goes.
    m_VideoEventHandler.clearDumps();
    if (m_MeetingManager) m_MeetingManager->exitMeeting();
}

// Gives an empty text without a meeting manager; a dump name built from it then simply has nothing
// between two underscores.
QString SdkManager::meetingNameForFile()
{
    if (!m_MeetingManager) return QString();
    XV_SDK::MeetingInfo info = m_MeetingManager->getMeetingInfo();
    XV_SDK::SdkString name = info.name;
    stripFileNameChars(name);
    return toQString(name);
}
