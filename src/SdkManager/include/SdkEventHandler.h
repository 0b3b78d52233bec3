// The host's event-handler interfaces. The host implements them and registers them with
// setEventHandler on the root object and the managers; every operation is called on the thread
// that raised the event, with records valid only during the call, and must return quickly.
#pragma once

#include "SdkTypes.h"

#include <cstdint>

namespace XV_SDK {

class IEventHandler {
public:
    virtual ~IEventHandler() = default;
};

// Registered on the SDK's root object.
class ISdkManagerEventHandler : public IEventHandler {
public:
    virtual void onServerError() = 0;
    virtual void onReconnectStart() = 0;
    virtual void onReconnectSuccess() = 0;
};

// Registered on the login manager. Results are 0 or an SdkErrorCode.
//
// The order of a room-code login (loginRoom):
//   onLoginRoom(0) once the meeting is created, then one onEnterRoom: 0 once every condition of
//   the room's start (the media and file-server logins) has succeeded and the start is sent,
//   then onInitCompleted once the meeting server has started the room; or
//   onEnterRoom(ERR_LOGIN_OTHERSERVICE_FAILED) alone when a condition failed (the room is left).
//   onLoginRoom(code) alone when the login or the meeting's creation failed.
// The order of an account login and its room:
//   loginAccount: onLoginAccount(0) or onLoginAccount(code);
//   enterRoom: one onEnterRoom, as above (0 then onInitCompleted, or a code alone).
// The events of the room's messages (chat, users, their states and channels) come after the
// entry's onEnterRoom(0), in the order they came, and never for an entry that failed or was left.
// A logout ends the login's events: none comes once it has returned; exitMeeting during an entry
// ends it likewise, with onExitRoom its one outcome. onLoginPaas comes between,
// when the PaaS login is on. A reconnection raises onReconnectStart, then onReconnectSuccess
// and the login's onLoginRoom or onEnterRoom events again, and no second onInitCompleted.
class ILoginEventHandler : public IEventHandler {
public:
    virtual void onLoginAccount(int result) = 0;
    virtual void onOffline(int code) = 0;
    virtual void onLoginRoom(int result) = 0;
    virtual void onEnterRoom(int result) = 0;
    virtual void onLoginPaas(int result) = 0;
    virtual void onInitCompleted() = 0;
    virtual void onExitRoom() = 0;
};

// Registered on the audio manager. States: 0, 1 or 2 (2 = published).
class IAudioEventHandler : public IEventHandler {
public:
    virtual void onAudioCapDeviceChange() = 0;
    virtual void onAudioPlayDeviceChange() = 0;
    virtual void onRemotePubAudio(int userId, int state) = 0;
    virtual void onApplyAudio(const AvApplyInfo* info) = 0;
    virtual void onLocalAudioData(const void* data, int length) = 0;
};

// Registered on the video manager.
class IVideoEventHandler : public IEventHandler {
public:
    virtual void onVideoCapDeviceChange() = 0;
    virtual void onRemotePubVideo(int userId, int channel, int state) = 0;
    virtual void onApplyVideo(const AvApplyInfo* info) = 0;
    // A raw I420 picture of an observed view; videoFrameSizeOf(data) tells its size.
    virtual void onVideoFrameData(int userId, int channel, const void* data, int length) = 0;
    // 0 added, 68 bad URL or camera not found, 69 camera needs authentication, 72 (with -1) the
    // address is a camera's already.
    virtual void onAddRtspDevice(uint8_t errorCode, int deviceId) = 0;
    virtual void onLocalDeviceRecordFailed(int deviceId) = 0;
};

// Registered on the meeting manager.
class IMeetingEventHandler : public IEventHandler {
public:
    virtual void onApplyManagerFailed(int errorCode) = 0;
    virtual void onUserManagerState(int userId, int managerState) = 0;
    virtual void onUserHostState(int userId, int dataState) = 0;
    virtual void onUserKicked(int userId) = 0;
    virtual void onMeetingClosed() = 0;
};

// Registered on the chat manager.
class IChatEventHandler : public IEventHandler {
public:
    virtual void onChatMessage(const ChatMessage* message) = 0;
};

// Registered on the user manager.
class IUserEventHandler : public IEventHandler {
public:
    virtual void onUserEnter(int userId) = 0;
    virtual void onUserLeave(int userId) = 0;
    virtual void onUserInfoUpdate(int userId) = 0;
};

// Registered on the screen-share manager.
class IScreenShareEventHandler : public IEventHandler {
public:
    virtual void onScreenShareFailed(int errorCode) = 0;
    // A user started sharing (the two bytes of its share state) or stopped (0, 0).
    virtual void onRemoteScreenShare(int userId, uint8_t state, uint8_t extra) = 0;
    // 1: the user asks this sharer for remote control; 0: withdrawn or ended.
    virtual void onVncControlRequest(int userId, int state) = 0;
    virtual void onVncControlState(int state) = 0;
};

} // namespace XV_SDK
