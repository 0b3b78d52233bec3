// The handler objects: each SDK callback becomes one event for the receiver. They run on the
// SDK's threads and touch nothing but the event they build.
#include "SdkEvents.h"
#include "SdkManager.h"

using H = SdkManager;

// The callback brings no code of its own, so the event carries a fixed one. As with each handler
// here, the lambda runs inside raise, before the callback returns, which is why capturing
// arguments by reference works.
void H::SdkManagerEventHandler::onServerError()
{
    raise([] { return makeSdkEvent<SERVER_ERROR_EVENT>(XV_SDK::ERR_SVR_CONNECT_ERR); });
}
// Asks getSdkManager instead of reading m_MeetingApi, a plain pointer that release sets to null.
// Without a root object the event carries 0.
void H::SdkManagerEventHandler::onReconnectStart()
{
    // Read during the event: it is the SDK's answer for this reconnection.
    raise([] {
        XV_SDK::ISdkManager* sdk = getSdkManager();
        return makeSdkEvent<RECONNECT_START_EVENT>(sdk ? sdk->getLastServerContact() : int64_t{0});
    });
}
// The 0 is a constant, here and in the other events whose callback has no arguments; receivers can
// learn nothing from it.
void H::SdkManagerEventHandler::onReconnectSuccess()
{
    raise([] { return makeSdkEvent<RECONNECT_SUCCESS_EVENT>(0); });
}

// The result is passed on unjudged, so failed logins raise the same event as successful ones and
// the receiver has to check the value.
void H::LoginEventHandler::onLoginAccount(int result)
{
    raise([&] { return makeSdkEvent<ACCOUNT_LOGIN_EVENT>(result); });
}
void H::LoginEventHandler::onOffline(int code)
{
    raise([&] { return makeSdkEvent<OFFLINE_EVENT>(code); });
}
// The event has another name than the callback: code waiting for the outcome of a room login must
// handle ANONYMOUS_LOGIN_EVENT.
void H::LoginEventHandler::onLoginRoom(int result)
{
    raise([&] { return makeSdkEvent<ANONYMOUS_LOGIN_EVENT>(result); });
}
void H::LoginEventHandler::onEnterRoom(int result)
{
    raise([&] { return makeSdkEvent<ENTER_ROOM_EVENT>(result); });
}
void H::LoginEventHandler::onLoginPaas(int result)
{
    raise([&] { return makeSdkEvent<PAAS_LOGIN_EVENT>(result); });
}
void H::LoginEventHandler::onInitCompleted()
{
    raise([] { return makeSdkEvent<INIT_COMPLETED_EVENT>(0); });
}
void H::LoginEventHandler::onExitRoom()
{
    raise([] { return makeSdkEvent<EXIT_ROOM_EVENT>(0); });
}

// Capture and playback changes raise different events, so a receiver can refresh just the list
// concerned.
void H::AudioEventHandler::onAudioCapDeviceChange()
{
    raise([] { return makeSdkEvent<MEETING_AUDIO_CAP_DEVICE_CHANGE>(0); });
}
void H::AudioEventHandler::onAudioPlayDeviceChange()
{
    raise([] { return makeSdkEvent<MEETING_AUDIO_PLAY_DEVICE_CHANGE>(0); });
}
// The constant 0 stands where onRemotePubVideo passes its channel. The state is cut to eight bits,
// so values above 255 would not survive.
void H::AudioEventHandler::onRemotePubAudio(int userId, int state)
{
    raise([&] { return makeSdkEvent<REMOTE_PUB_AUDIO_EVENT>(userId, 0, static_cast<uint8_t>(state)); });
}
// Audio and video requests share USER_APPLY_AV_EVENT, and only the last argument tells them apart:
// 0 from here, 1 from onApplyVideo. The null check must stay ahead of raise, as the lambda
// dereferences info.
void H::AudioEventHandler::onApplyAudio(const XV_SDK::AvApplyInfo* info)
{
    if (!info) return;
    raise([&] { return makeSdkEvent<USER_APPLY_AV_EVENT>(*info, 0); });
}

void H::VideoEventHandler::onVideoCapDeviceChange()
{
    raise([] { return makeSdkEvent<MEETING_VIDEO_DEVICE_CHANGE>(0); });
}
// Channel and state are both cut to eight bits, the same width that the video dump keys use for a
// channel.
void H::VideoEventHandler::onRemotePubVideo(int userId, int channel, int state)
{
    raise([&] {
        return makeSdkEvent<REMOTE_PUB_VIDEO_EVENT>(userId, static_cast<uint8_t>(channel), static_cast<uint8_t>(state));
    });
}
void H::VideoEventHandler::onApplyVideo(const XV_SDK::AvApplyInfo* info)
{
    if (!info) return;
    raise([&] { return makeSdkEvent<USER_APPLY_AV_EVENT>(*info, 1); });
}
// Raised whatever the error code is, so the receiver must look at the code before it uses the
// device id.
void H::VideoEventHandler::onAddRtspDevice(uint8_t errorCode, int deviceId)
{
    raise([&] { return makeSdkEvent<ADD_RTSP_EVENT>(errorCode, deviceId); });
}
// The event carries the device id alone, with no reason for the failure.
void H::VideoEventHandler::onLocalDeviceRecordFailed(int deviceId)
{
    raise([&] { return makeSdkEvent<LOCAL_DEVICE_RECORD_EVENT>(deviceId); });
}

void H::MeetingEventHandler::onApplyManagerFailed(int errorCode)
{
    raise([&] { return makeSdkEvent<APPLY_MANAGER_FAILED_EVENT>(errorCode); });
}
// The user id keeps its full width while the state is cut to eight bits, as in onUserHostState.
void H::MeetingEventHandler::onUserManagerState(int userId, int managerState)
{
    raise([&] { return makeSdkEvent<USER_MANAGER_STATE_EVENT>(userId, static_cast<uint8_t>(managerState)); });
}
void H::MeetingEventHandler::onUserHostState(int userId, int dataState)
{
    raise([&] { return makeSdkEvent<USER_HOST_STATE_EVENT>(userId, static_cast<uint8_t>(dataState)); });
}
void H::MeetingEventHandler::onUserKicked(int userId)
{
    raise([&] { return makeSdkEvent<USER_KICKED_EVENT>(userId, 0); });
}
void H::MeetingEventHandler::onMeetingClosed()
{
    raise([] { return makeSdkEvent<MEETING_CLOSE_EVENT>(0); });
}

// Arrivals and departures share USER_REFRESH_EVENT: the second argument is 1 here and 0 in
// onUserLeave.
void H::UserEventHandler::onUserEnter(int userId)
{
    raise([&] { return makeSdkEvent<USER_REFRESH_EVENT>(userId, 1); });
}
void H::UserEventHandler::onUserLeave(int userId)
{
    raise([&] { return makeSdkEvent<USER_REFRESH_EVENT>(userId, 0); });
}
// Passes the id without the changed record; a receiver that needs the new data can fetch it
// through SdkManager::userInfo.
void H::UserEventHandler::onUserInfoUpdate(int userId)
{
    raise([&] { return makeSdkEvent<USER_INFO_UPDATE_EVENT>(userId, 0); });
}

// The text is turned into a QString during the callback, so the event holds no pointer to the
// message.
void H::ChatEventHandler::onChatMessage(const XV_SDK::ChatMessage* message)
{
    if (!message) return;
    raise(
        [&] { return makeSdkEvent<CHAT_MSG_EVENT>(message->srcUserId, message->dstUserId, toQString(message->text)); });
}

void H::ScreenShareEventHandler::onScreenShareFailed(int errorCode)
{
    raise([&] { return makeSdkEvent<SCREEN_SHARE_FAILED_EVENT>(errorCode); });
}
// With state 1 and extra 3 the event is built from (userId, 3, 1); swapping the two would still
// compile, since both are uint8_t.
void H::ScreenShareEventHandler::onRemoteScreenShare(int userId, uint8_t state, uint8_t extra)
{
    // The event keeps the media id before the open flag: the call's third argument comes first.
    raise([&] { return makeSdkEvent<REMOTE_SCREEN_SHARE_EVENT>(userId, extra, state); });
}
void H::ScreenShareEventHandler::onVncControlRequest(int userId, int state)
{
    raise([&] { return makeSdkEvent<REMOTE_VNC_CONTROL_EVENT>(userId, 0, static_cast<uint8_t>(state)); });
}
// Passes the state as a full int, unlike onVncControlRequest, which cuts it to eight bits.
void H::ScreenShareEventHandler::onVncControlState(int state)
{
    raise([&] { return makeSdkEvent<VNC_CONTROL_STATE_EVENT>(state); });
}
