// The client's one gateway to the SDK: the root object, its eight managers, the eight handler
// objects the SDK calls back (each turns a callback into an event for its receiver), a few
// wrappers that hand Qt texts to the SDK, and the two optional media dumps.
#pragma once

#include "ClientSdkEventHandler.h"
#include "SdkInterface.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

// A copy of the SDK's text up to its first NUL; the reference handed in is released.
QString toQString(XV_SDK::SdkString text);
// Removes the characters a file name cannot hold, in place; how many went.
int stripFileNameChars(XV_SDK::SdkString& text);
// A string block of the SDK's allocator holding the text.
XV_SDK::SdkString toSdkString(const QString& text);
// The user's display name; the record's array need not end before its last slot.
QString userDisplayName(const XV_SDK::UserInfo& user);
// A text field of an SDK record, up to its first NUL; a field without one is taken whole.
template <size_t N>
QString recordText(const char16_t (&text)[N])
{
    size_t length = 0;
    while (length < N && text[length]) ++length;
    return QString::fromUtf16(text, static_cast<int>(length));
}

class SdkManager {
public:
    // Every handler's one extra member: the receiver of its events (null: callbacks ignored).
    class HandlerReceiver {
    public:
        void setReceiver(SdkEventHandler* receiver) { m_Receiver.store(receiver); }
        SdkEventHandler* receiver() const { return m_Receiver.load(); }

    protected:
        // Builds the event and hands it over only when there is a receiver.
        template <typename Build>
        void raise(Build build)
        {
            if (SdkEventHandler* target = m_Receiver.load()) target->onSdkEvent(build());
        }

    private:
        std::atomic<SdkEventHandler*> m_Receiver{nullptr};
    };

    class LoginEventHandler : public XV_SDK::ILoginEventHandler, public HandlerReceiver {
    public:
        void onLoginAccount(int result) override;
        void onOffline(int code) override;
        void onLoginRoom(int result) override;
        void onEnterRoom(int result) override;
        void onLoginPaas(int result) override;
        void onInitCompleted() override;
        void onExitRoom() override;
    };

    class AudioEventHandler : public XV_SDK::IAudioEventHandler, public HandlerReceiver {
    public:
        void onAudioCapDeviceChange() override;
        void onAudioPlayDeviceChange() override;
        void onRemotePubAudio(int userId, int state) override;
        void onApplyAudio(const XV_SDK::AvApplyInfo* info) override;
        void onLocalAudioData(const void* data, int length) override;
        void setAudioDataDump(bool on);
        // The open dump file's path, empty while off.
        QString audioDumpPath();

    private:
        // The SDK's callback writes while the GUI thread opens and closes.
        std::mutex m_DumpLock;
        QFile m_DumpFile;
    };

    class VideoEventHandler : public XV_SDK::IVideoEventHandler, public HandlerReceiver {
    public:
        void onVideoCapDeviceChange() override;
        void onRemotePubVideo(int userId, int channel, int state) override;
        void onApplyVideo(const XV_SDK::AvApplyInfo* info) override;
        void onVideoFrameData(int userId, int channel, const void* data, int length) override;
        void onAddRtspDevice(uint8_t errorCode, int deviceId) override;
        void onLocalDeviceRecordFailed(int deviceId) override;

        struct DumpKey {
            uint8_t channelId;
            int32_t userId;
            bool operator<(const DumpKey& other) const
            {
                return userId != other.userId ? userId < other.userId : channelId < other.channelId;
            }
        };
        void openDump(int32_t userId, uint8_t channelId);
        void removeDump(int32_t userId, uint8_t channelId);
        void clearDumps();
        // The dump path of a key, empty when it has none.
        QString dumpPath(int32_t userId, uint8_t channelId);

    private:
        std::recursive_mutex m_DumpLock;
        std::map<DumpKey, QString> m_DumpFiles;
    };

    class MeetingEventHandler : public XV_SDK::IMeetingEventHandler, public HandlerReceiver {
    public:
        void onApplyManagerFailed(int errorCode) override;
        void onUserManagerState(int userId, int managerState) override;
        void onUserHostState(int userId, int dataState) override;
        void onUserKicked(int userId) override;
        void onMeetingClosed() override;
    };

    class UserEventHandler : public XV_SDK::IUserEventHandler, public HandlerReceiver {
    public:
        void onUserEnter(int userId) override;
        void onUserLeave(int userId) override;
        void onUserInfoUpdate(int userId) override;
    };

    class ChatEventHandler : public XV_SDK::IChatEventHandler, public HandlerReceiver {
    public:
        void onChatMessage(const XV_SDK::ChatMessage* message) override;
    };

    class ScreenShareEventHandler : public XV_SDK::IScreenShareEventHandler, public HandlerReceiver {
    public:
        void onScreenShareFailed(int errorCode) override;
        void onRemoteScreenShare(int userId, uint8_t state, uint8_t extra) override;
        void onVncControlRequest(int userId, int state) override;
        void onVncControlState(int state) override;
    };

    class SdkManagerEventHandler : public XV_SDK::ISdkManagerEventHandler, public HandlerReceiver {
    public:
        void onServerError() override;
        void onReconnectStart() override;
        void onReconnectSuccess() override;
    };

    static SdkManager* instance();

    bool init(SdkEventHandler* receiver, const XV_SDK::SdkInitParam* param);
    // releaseSdk on the root object, then every SDK pointer and receiver cleared.
    void release();

    bool setServerInfo(const QString& clientId, const QString& secret, const QString& address, int port);
    int loginAccount(const QString& user, const QString& password);
    int loginRoom(const QString& nickname, int roomId, const QString& password);
    int enterRoom(int roomId, const QString& password);
    int addRtspDevice(const QString& name, const QString& url);
    int startLocalDeviceRecord(const QString& path, int deviceId);
    int getMyUserId();
    // The room's record of a user, and of this user; nullptr when the SDK has none.
    const XV_SDK::UserInfo* userInfo(int userId);
    const XV_SDK::UserInfo* ownUserInfo();
    void exitMeeting();
    void setVideoDataDump(int userId, uint8_t channelId, bool on);

    // The meeting's name as dump file names carry it.
    QString meetingNameForFile();

    LoginEventHandler m_LoginEventHandler;
    AudioEventHandler m_AudioEventHandler;
    VideoEventHandler m_VideoEventHandler;
    MeetingEventHandler m_MeetingEventHandler;
    UserEventHandler m_UserEventHandler;
    ChatEventHandler m_ChatEventHandler;
    ScreenShareEventHandler m_ScreenShareEventHandler;
    SdkManagerEventHandler m_SdkManagerEventHandler;
    XV_SDK::ISdkManager* m_MeetingApi = nullptr;
    XV_SDK::ILoginManager* m_LoginManager = nullptr;
    XV_SDK::IAudioManager* m_AudioManager = nullptr;
    XV_SDK::IVideoManager* m_VideoManager = nullptr;
    XV_SDK::IUserManager* m_UserManager = nullptr;
    XV_SDK::IMeetingManager* m_MeetingManager = nullptr;
    XV_SDK::IChatManager* m_ChatManager = nullptr;
    XV_SDK::IPermissionManager* m_PermissionManager = nullptr;
    XV_SDK::IScreenShareManager* m_ScreenShareManager = nullptr;
    bool m_InitFlag2 = false;

private:
    SdkManager() = default;
    void setReceivers(SdkEventHandler* receiver);
};
