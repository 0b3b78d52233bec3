// The SDK's entry for a host: getSdkManager gives the root object, which gives the eight
// managers. All of them are process-wide objects of the library (never deleted by the host),
// usable before initSdk. Texts are UTF-16 and owned by the caller; lists and strings handed out
// are freed with XvSdkFree. Results are SdkErrorCode values unless said otherwise. Every manager
// call is safe from any thread; from releaseSdk on until the next initSdk each answers
// ERR_UNINIT_SDK (false, null, an empty record, or 0 for a count or user id).
#pragma once

#include "SdkErrorCode.h"
#include "SdkEventHandler.h"
#include "SdkTypes.h"

#include <cstdint>

namespace XV_SDK {

class ISdkInterface {
public:
    virtual ~ISdkInterface() = default;
    // Stores the handler of this object's family, or switches its events off (null or a handler
    // of another family). Replacing or clearing a handler waits for the calls to the handlers it
    // replaced that run on other threads: once it returns none of them runs or is called again,
    // and the host may free them. From inside a handler it does not wait (a call elsewhere may be
    // waiting for that thread), and an event raised meanwhile may still reach the old handler.
    // So a handler must never wait for a thread that replaces or clears a handler of the
    // handler's own family: the change waits for the handler and the handler for the change, a
    // deadlock with no bound. A change of another family waits for none of its calls.
    virtual void setEventHandler(IEventHandler* handler) = 0;
};

class ILoginManager : public ISdkInterface {
public:
    virtual int setClientInfo(const char16_t* clientId, const char16_t* clientSecret) = 0;
    // Ports run from 1 to 65535: another is refused with ERR_INVALID_PARAM.
    virtual int setServerAddr(const char16_t* address, int port) = 0;
    virtual int loginAccount(const char16_t* account, const char16_t* password, bool flag) = 0;
    // Room ids run from 1 to 2^31-1; 0 or a negative id is refused with ERR_INVALID_PARAM.
    virtual int loginRoom(const char16_t* nickname, int roomId, const char16_t* password) = 0;
    // Refused with ERR_UNKNOW inside onReconnectSuccess, or any other event raised while the SDK
    // creates the meeting: call it after that event has returned.
    virtual int logout() = 0;
    // After a successful loginAccount (and no logout since); else refused with ERR_UNKNOW.
    virtual int enterRoom(bool isMine, int roomId, const char16_t* password) = 0;
    // Only logs: it cancels nothing (an entry ends with logout or exitMeeting).
    virtual void cancelEnterRoom() = 0;
};

class IAudioManager : public ISdkInterface {
public:
    virtual SdkArray<AudioDeviceInfo> getSpeakerDeviceList() = 0;
    virtual SdkArray<AudioDeviceInfo> getMicrophoneDeviceList() = 0;
    virtual int getSpeakerDevice() = 0;
    virtual int getMicrophoneDevice() = 0;
    // An index that names no device of the list is refused with ERR_INVALID_PARAM.
    virtual int setSpeakerDevice(int index) = 0;
    virtual int setMicrophoneDevice(int index) = 0;
    virtual int setEnableSpeakerDevice(bool enable) = 0;
    virtual int setEnableMicrophone(bool enable) = 0;
    virtual int getMicrophoneVolume(int* volume, uintptr_t reserved1, uintptr_t reserved2) = 0;
    virtual int getSpeakerVolume(int* volume, uintptr_t reserved1, uintptr_t reserved2) = 0;
    // Volumes run from 0 to 100: another is refused with ERR_INVALID_PARAM (not clamped).
    virtual int setSpeakerVolume(int volume) = 0;
    virtual int setMicrophoneVolume(int volume) = 0;
    virtual int getAudioParam(int key, int* value) = 0;
    virtual int setAudioParam(int key, int value) = 0;
    virtual int applyBroadcastAudio(bool open) = 0;
    virtual int broadcastAudio(int userId, bool open) = 0;
    virtual int answerApplyAudio(const AvApplyInfo* info) = 0;
    virtual int startRemoteAudio(int userId) = 0;
    virtual int stopRemoteAudio(int userId) = 0;
    virtual int getUserAudioLevel(int userId, int* level) = 0;
    virtual int setLocalAudioDataObserver(bool on) = 0;
};

// Window handles are pointer-sized.
class IVideoManager : public ISdkInterface {
public:
    virtual SdkArray<VideoChannelInfo> getVideoDeviceList() = 0;
    virtual int setDefaultVideoDevice(uint8_t deviceId) = 0;
    virtual int getVideoParam(uint8_t channel, int key, int* value) = 0;
    virtual int setVideoParam(uint8_t channel, int key, int value) = 0;
    virtual int startLocalVideoPreview(uint8_t channel, intptr_t windowHandle) = 0;
    virtual int stopLocalVideoPreview(uint8_t channel) = 0;
    virtual int startCheckVideoView(int userId, uint8_t channel, intptr_t windowHandle) = 0;
    virtual int stopCheckVideoView(int userId, uint8_t channel) = 0;
    virtual int pauseVideo(int userId, uint8_t channel, bool pause) = 0;
    virtual int setDisplayMode(int userId, uint8_t channel, int mode) = 0;
    virtual int applyBroadcastVideo(uint8_t channel, bool open) = 0;
    virtual int broadcastVideo(int userId, uint8_t channel, bool open) = 0;
    virtual int answerApplyVideo(const AvApplyInfo* info) = 0;
    virtual int saveRawPicture(int userId, uint8_t channel, const char16_t* folder, const char16_t* name) = 0;
    virtual int setVideoFrameDataObserver(int userId, uint8_t channel, bool on) = 0;
    virtual int addRtspDevice(const char16_t* name, const char16_t* url, int kind) = 0; // device id or -1
    virtual int removeRtspDevice(int deviceId) = 0;
    virtual int startLocalDeviceRecord(const char16_t* path, uint8_t deviceId, int a, int b) = 0;
    virtual int stopLocalDeviceRecord(uint8_t deviceId) = 0;
    virtual bool isLocalDeviceRecording(uint8_t deviceId) = 0;
};

class IChatManager : public ISdkInterface {
public:
    // The longest chat line, in UTF-16 code units: any such line fits the meeting server's
    // packet, whatever its characters. A longer one is refused with ERR_INVALID_PARAM; a line
    // sent before the room has started (onInitCompleted) with ERR_ROOM_NOT_START, outside a
    // meeting with ERR_FAIL, one holding a surrogate without its pair with ERR_INVALID_PARAM, and
    // so is a null text.
    static constexpr int kMaxChatMessageLength = 10000;
    virtual int sendChatMessage(int dstUserId, const char16_t* text) = 0;
};

class IMeetingManager : public ISdkInterface {
public:
    virtual MeetingInfo getMeetingInfo() = 0;
    // A null password is refused with ERR_INVALID_PARAM; a room without one takes u"".
    virtual int applyManager(const char16_t* password) = 0;
    virtual int abandonManager() = 0;
    // grantManager, grantHost, assignHost and kickUser: ERR_ROOM_NOT_START before the room has
    // started, ERR_FAIL outside a meeting, ERR_INVALID_PARAM for a user who is not in the room.
    virtual int grantManager(int userId, bool grant) = 0;
    virtual int applyHost(bool apply) = 0;
    virtual int abandonHost() = 0;
    virtual int grantHost(int userId, bool grant) = 0;
    virtual int assignHost(int userId, bool grant) = 0;
    // The folder must exist (none is made): ERR_RECORD_PATHERROR otherwise;
    // ERR_RECORD_NO_ENOUGH_STORAGE with 500 MiB free there or less. Without a folder (null or
    // empty) the meeting's last one is used, at first "Video Record" in the work folder: it too
    // must exist.
    virtual int startLocalRecord(const char16_t* folder, const char16_t* name) = 0;
    virtual int pauseLocalRecord(int state) = 0;
    virtual int stopLocalRecord() = 0;
    // A null param is refused with ERR_INVALID_PARAM.
    virtual int setLocalRecordParam(const LocalRecordParam* param) = 0;
    virtual LocalRecordParam getLocalRecordParam() = 0;
    virtual int kickUser(int userId) = 0;
    virtual int exitMeeting() = 0;
    virtual int closeMeeting() = 0;
};

class IUserManager : public ISdkInterface {
public:
    virtual SdkArray<UserInfo> getUserList() = 0;
    // Points into one buffer that the next call overwrites; null for an unknown user.
    virtual const UserInfo* getUserInfo(int userId) = 0;
    virtual int getUserCount() = 0;
    virtual int getMyUserId() = 0;
    virtual bool isManager(int userId) = 0;
    virtual bool isHost(int userId) = 0;
};

class IScreenShareManager : public ISdkInterface {
public:
    // ERR_INVALID_PARAM for null, a rectangle whose right or bottom comes before its left or top
    // (all 0 is the whole screen) or a mode other than 0 and 1; ERR_ROOM_NOT_START before the
    // room has started, ERR_FAIL outside a meeting.
    virtual int startScreenShare(const ScreenShareParam* param) = 0;
    virtual int stopScreenShare() = 0;
    virtual int startRemoteScreenShareView(int userId, uint8_t option, intptr_t windowHandle) = 0;
    virtual int stopRemoteScreenShareView(int userId, uint8_t option) = 0;
    virtual bool isScreenSharing() = 0;
    virtual int queryVncControl(bool request) = 0;
    virtual int recoverVncControl() = 0;
    virtual int allowVncControl(bool allow) = 0;
};

// Its setEventHandler does nothing.
class IPermissionManager : public ISdkInterface {
public:
    virtual bool checkPermission(int type, int userId) = 0;
    // Types 11, 13 and 15 (else ERR_FAIL); ERR_ROOM_NOT_START before the room has started,
    // ERR_FAIL outside a meeting.
    virtual int setPermission(int type, uint8_t state, int userId) = 0;
    virtual bool checkProductFunction(int type) = 0;
    virtual int setProductFunction(int type, int enable) = 0;
};

class ISdkManager : public ISdkInterface {
public:
    // 0, or 2 (ERR_UNINIT_SDK) when initialisation fails, the work folder among it when it can
    // not be made. initSdk and releaseSdk run one at a time: a call while the other thread's runs
    // waits for it; a second initSdk answers 0.
    virtual int initSdk(const SdkInitParam* param) = 0;
    // Waits for the manager calls under way, then takes everything down. Called from inside an
    // event handler it returns at once, and the release is carried out as soon as that handler
    // has returned, on a thread that is none of the SDK's; an initSdk or releaseSdk called
    // meanwhile waits for it (initSdk inside a handler is refused and answers 2 then).
    virtual void releaseSdk() = 0;
    virtual ILoginManager* getLoginManager() = 0;
    virtual IAudioManager* getAudioManager() = 0;
    virtual IVideoManager* getVideoManager() = 0;
    virtual IChatManager* getChatManager() = 0;
    virtual IMeetingManager* getMeetingManager() = 0;
    virtual IUserManager* getUserManager() = 0;
    virtual IScreenShareManager* getScreenShareManager() = 0;
    virtual IPermissionManager* getPermissionManager() = 0;
    // When the servers last gave a sign of life before the reconnection under way, or the last
    // one, began: milliseconds since 1970-01-01 UTC. The SDK notices a silent network only after
    // its keep-alive has gone unanswered (16-25 s on), so what was sent since this time may not
    // have arrived. Kept from the onReconnectStart on, which may read it, until the next one,
    // also after a leave and in the meetings that follow; 0 before the first of this initSdk, or
    // when nothing had come. A loss of a meeting being left raises no onReconnectStart and
    // changes nothing here.
    virtual int64_t getLastServerContact() = 0;
};

} // namespace XV_SDK

extern "C" {
// The root object; the same address on every call, from any thread.
XV_SDK::ISdkManager* getSdkManager();
}
