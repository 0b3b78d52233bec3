// The Qt events into which the SDK's callbacks are wrapped (types 31000-31032), one small
// class per payload shape. They are built on the SDK's threads and handled on the GUI thread.
#pragma once

#include "SdkTypes.h"

#include <QEvent>
#include <QString>

#include <cstdint>

enum SdkEventType {
    SERVER_ERROR_EVENT = 31000,
    ACCOUNT_LOGIN_EVENT = 31002,
    OFFLINE_EVENT = 31003,
    ANONYMOUS_LOGIN_EVENT = 31004,
    ENTER_ROOM_EVENT = 31005,
    INIT_COMPLETED_EVENT = 31006,
    EXIT_ROOM_EVENT = 31007,
    PAAS_LOGIN_EVENT = 31008,
    REMOTE_PUB_AUDIO_EVENT = 31009,
    REMOTE_PUB_VIDEO_EVENT = 31010,
    REMOTE_SCREEN_SHARE_EVENT = 31011,
    REMOTE_VNC_CONTROL_EVENT = 31012,
    USER_REFRESH_EVENT = 31013,
    CHAT_MSG_EVENT = 31014,
    MEETING_AUDIO_CAP_DEVICE_CHANGE = 31016,
    MEETING_AUDIO_PLAY_DEVICE_CHANGE = 31017,
    MEETING_VIDEO_DEVICE_CHANGE = 31018,
    USER_MANAGER_STATE_EVENT = 31020,
    USER_HOST_STATE_EVENT = 31021,
    USER_KICKED_EVENT = 31022,
    MEETING_CLOSE_EVENT = 31023,
    APPLY_MANAGER_FAILED_EVENT = 31024,
    SCREEN_SHARE_FAILED_EVENT = 31025,
    VNC_CONTROL_STATE_EVENT = 31026,
    USER_INFO_UPDATE_EVENT = 31027,
    USER_APPLY_AV_EVENT = 31028,
    ADD_RTSP_EVENT = 31029,
    RECONNECT_START_EVENT = 31030,
    RECONNECT_SUCCESS_EVENT = 31031,
    LOCAL_DEVICE_RECORD_EVENT = 31032,
};

constexpr int kFirstSdkEvent = SERVER_ERROR_EVENT;
constexpr int kLastSdkEvent = LOCAL_DEVICE_RECORD_EVENT;

class SdkCommonEvent : public QEvent {
public:
    SdkCommonEvent(int type, int32_t value);
    int32_t value;
};

class RemotePubMediaEvent : public QEvent {
public:
    RemotePubMediaEvent(int type, int32_t userId, uint8_t mediaId, uint8_t open);
    int32_t userId;
    uint8_t mediaId;
    uint8_t open;
};

class RemotePubAudioEvent : public RemotePubMediaEvent {
public:
    using RemotePubMediaEvent::RemotePubMediaEvent;
};

class RemotePubVideoEvent : public RemotePubMediaEvent {
public:
    using RemotePubMediaEvent::RemotePubMediaEvent;
};

class RemoteScreenShareEvent : public RemotePubMediaEvent {
public:
    using RemotePubMediaEvent::RemotePubMediaEvent;
};

class RemoteVncControlEvent : public RemotePubMediaEvent {
public:
    using RemotePubMediaEvent::RemotePubMediaEvent;
};

class UserStateUpdateEvent : public QEvent {
public:
    UserStateUpdateEvent(int type, int32_t userId, uint8_t state);
    int32_t userId;
    uint8_t state;
};

class UserManagerStateUpateEvent : public UserStateUpdateEvent {
public:
    using UserStateUpdateEvent::UserStateUpdateEvent;
};

class UserHostStateUpateEvent : public UserStateUpdateEvent {
public:
    using UserStateUpdateEvent::UserStateUpdateEvent;
};

class UserKickedEvent : public UserStateUpdateEvent {
public:
    using UserStateUpdateEvent::UserStateUpdateEvent;
};

class UserInfoUpdateEvent : public UserStateUpdateEvent {
public:
    using UserStateUpdateEvent::UserStateUpdateEvent;
};

class UserRefreshEvent : public QEvent {
public:
    UserRefreshEvent(int type, int32_t userId, uint8_t joined);
    int32_t userId;
    uint8_t joined;
};

class UserApplyAvEvent : public QEvent {
public:
    UserApplyAvEvent(int type, const XV_SDK::AvApplyInfo& info, uint8_t kind);
    XV_SDK::AvApplyInfo info;
    uint8_t kind; // 0 audio, 1 video
};

class ChatMsgEvent : public QEvent {
public:
    ChatMsgEvent(int type, int32_t srcUserId, int32_t dstUserId, const QString& text);
    int32_t srcUserId;
    int32_t dstUserId;
    QString text;
};

class AddRtspEvent : public QEvent {
public:
    AddRtspEvent(int type, int32_t errorCode, int32_t deviceId);
    int32_t errorCode;
    int32_t deviceId;
};

class LocalDeviceRecordEvent : public QEvent {
public:
    LocalDeviceRecordEvent(int type, int32_t deviceId);
    int32_t deviceId;
};
