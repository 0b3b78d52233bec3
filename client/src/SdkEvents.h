// The Qt events into which the SDK's callbacks are wrapped (types 31000-31032), one small
// class per payload shape. They are built on the SDK's threads and handled on the GUI thread.
#pragma once

#include "SdkTypes.h"

#include <QDateTime>
#include <QEvent>
#include <QString>

#include <cstdint>
#include <utility>

// X(name, type, class): every SDK event the program posts to its windows, with the class that
// carries it. The enum and SdkEventClass below are made from it.
#define VYN_SDK_EVENTS(X)                                                                                              \
    X(SERVER_ERROR_EVENT, 31000, SdkCommonEvent)                                                                       \
    X(ACCOUNT_LOGIN_EVENT, 31002, SdkCommonEvent)                                                                      \
    X(OFFLINE_EVENT, 31003, SdkCommonEvent)                                                                            \
    X(ANONYMOUS_LOGIN_EVENT, 31004, SdkCommonEvent)                                                                    \
    X(ENTER_ROOM_EVENT, 31005, SdkCommonEvent)                                                                         \
    X(INIT_COMPLETED_EVENT, 31006, SdkCommonEvent)                                                                     \
    X(EXIT_ROOM_EVENT, 31007, SdkCommonEvent)                                                                          \
    X(PAAS_LOGIN_EVENT, 31008, SdkCommonEvent)                                                                         \
    X(REMOTE_PUB_AUDIO_EVENT, 31009, RemotePubAudioEvent)                                                              \
    X(REMOTE_PUB_VIDEO_EVENT, 31010, RemotePubVideoEvent)                                                              \
    X(REMOTE_SCREEN_SHARE_EVENT, 31011, RemoteScreenShareEvent)                                                        \
    X(REMOTE_VNC_CONTROL_EVENT, 31012, RemoteVncControlEvent)                                                          \
    X(USER_REFRESH_EVENT, 31013, UserRefreshEvent)                                                                     \
    X(CHAT_MSG_EVENT, 31014, ChatMsgEvent)                                                                             \
    X(MEETING_AUDIO_CAP_DEVICE_CHANGE, 31016, SdkCommonEvent)                                                          \
    X(MEETING_AUDIO_PLAY_DEVICE_CHANGE, 31017, SdkCommonEvent)                                                         \
    X(MEETING_VIDEO_DEVICE_CHANGE, 31018, SdkCommonEvent)                                                              \
    X(USER_MANAGER_STATE_EVENT, 31020, UserManagerStateUpateEvent)                                                     \
    X(USER_HOST_STATE_EVENT, 31021, UserHostStateUpateEvent)                                                           \
    X(USER_KICKED_EVENT, 31022, UserKickedEvent)                                                                       \
    X(MEETING_CLOSE_EVENT, 31023, SdkCommonEvent)                                                                      \
    X(APPLY_MANAGER_FAILED_EVENT, 31024, SdkCommonEvent)                                                               \
    X(SCREEN_SHARE_FAILED_EVENT, 31025, SdkCommonEvent)                                                                \
    X(VNC_CONTROL_STATE_EVENT, 31026, SdkCommonEvent)                                                                  \
    X(USER_INFO_UPDATE_EVENT, 31027, UserInfoUpdateEvent)                                                              \
    X(USER_APPLY_AV_EVENT, 31028, UserApplyAvEvent)                                                                    \
    X(ADD_RTSP_EVENT, 31029, AddRtspEvent)                                                                             \
    X(RECONNECT_START_EVENT, 31030, ReconnectStartEvent)                                                               \
    X(RECONNECT_SUCCESS_EVENT, 31031, SdkCommonEvent)                                                                  \
    X(LOCAL_DEVICE_RECORD_EVENT, 31032, LocalDeviceRecordEvent)

// Turns a row into one enumerator; the class column is not used here.
#define VYN_SDK_EVENT_TYPE(name, type, cls) name = type,
// The row of CHAT_MSG_EVENT becomes CHAT_MSG_EVENT = 31014. A new row needs an unused number
// between QEvent::User (1000) and QEvent::MaxUser (65535), the range Qt leaves to programs. An
// enum would accept the same number twice, but the SdkEventClass specialisations below would then
// collide and stop the build.
enum SdkEventType { VYN_SDK_EVENTS(VYN_SDK_EVENT_TYPE) };
#undef VYN_SDK_EVENT_TYPE

// These two name the first and last rows by hand, so a row added before or after them means
// changing them too. The range has gaps (31001, 31015 and 31019 are not in the list), so a number
// between the two is not necessarily a listed event.
constexpr int kFirstSdkEvent = SERVER_ERROR_EVENT;
constexpr int kLastSdkEvent = LOCAL_DEVICE_RECORD_EVENT;

// Serves the many rows that carry just one number. The class does not tell these events apart, so
// a handler must look at type() before it can interpret `value`.
class SdkCommonEvent : public QEvent {
public:
    // Both parameters are plain integers, so swapping them compiles without complaint;
    // makeSdkEvent puts the type first by itself.
    SdkCommonEvent(int type, int32_t value);
    int32_t value;
};

// The start of a reconnection, with the time the servers were last heard from (ms since 1970,
// 0 when the SDK did not tell): what was sent since may not have arrived.
class ReconnectStartEvent : public SdkCommonEvent {
public:
    ReconnectStartEvent(int type, int64_t lastServerContactMs);
    // Needs 64 bits, which is why it does not travel in `value`: a time such as 1700000000000 ms
    // is far beyond the int32_t maximum of 2147483647. Test for 0 before calculating with it, or
    // the gap seems to reach back to 1970.
    int64_t lastServerContactMs;
};

// Shared payload of the four remote media events below. They add no members, only a C++ type of
// their own that the list can name.
class RemotePubMediaEvent : public QEvent {
public:
    RemotePubMediaEvent(int type, int32_t userId, uint8_t mediaId, uint8_t open);
    int32_t userId;
    uint8_t mediaId;
    uint8_t open;
};

// The inherited constructor still takes the type as an argument, so nothing in the class ties it
// to REMOTE_PUB_AUDIO_EVENT. That link exists only in the list and is applied by makeSdkEvent; the
// same holds for the other classes that inherit their constructors.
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

// Base for events that concern one user and carry one small number. What `state` says depends on
// the derived class.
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

// Carries no name or other new data, only the id and `state`; a handler has to read the user's
// record from the SDK, as QChatWidget::followUserName does.
class UserInfoUpdateEvent : public UserStateUpdateEvent {
public:
    using UserStateUpdateEvent::UserStateUpdateEvent;
};

// Laid out like UserStateUpdateEvent but not derived from it, so an event of this type must not be
// cast to that class.
class UserRefreshEvent : public QEvent {
public:
    UserRefreshEvent(int type, int32_t userId, uint8_t joined);
    int32_t userId;
    uint8_t joined;
};

class UserApplyAvEvent : public QEvent {
public:
    UserApplyAvEvent(int type, const XV_SDK::AvApplyInfo& info, uint8_t kind);
    // Held by value, so the event has its own copy of the struct while it waits in the queue.
    XV_SDK::AvApplyInfo info;
    uint8_t kind; // 0 audio, 1 video
};

class ChatMsgEvent : public QEvent {
public:
    ChatMsgEvent(int type, int32_t srcUserId, int32_t dstUserId, const QString& text);
    int32_t srcUserId;
    int32_t dstUserId;
    QString text;
    QDateTime said;  // when the SDK told it: a line kept until the window shows is dated by it
};

class AddRtspEvent : public QEvent {
public:
    // The error code comes before the device id. Both are int32_t, so the compiler does not notice
    // when they are swapped.
    AddRtspEvent(int type, int32_t errorCode, int32_t deviceId);
    int32_t errorCode;
    int32_t deviceId;
};

class LocalDeviceRecordEvent : public QEvent {
public:
    LocalDeviceRecordEvent(int type, int32_t deviceId);
    int32_t deviceId;
};

// The class of the event of `Type`; undefined for a type that is not in the list.
template <int Type>
struct SdkEventClass;
// Maps a type number to its class at compile time: SdkEventClass<CHAT_MSG_EVENT>::Type is
// ChatMsgEvent.
#define VYN_SDK_EVENT_CLASS(name, type, cls)                                                                           \
    template <>                                                                                                        \
    struct SdkEventClass<name> {                                                                                       \
        using Type = cls;                                                                                              \
    };
// Has to stand below the event classes, because each row names one and an undeclared name does not
// compile.
VYN_SDK_EVENTS(VYN_SDK_EVENT_CLASS)
#undef VYN_SDK_EVENT_CLASS

// A new event of `Type`, of the class the list gives it.
template <int Type, typename... Args>
typename SdkEventClass<Type>::Type* makeSdkEvent(Args&&... args)
{
    // The number and the class come from the same row, so they cannot disagree:
    // makeSdkEvent<ENTER_ROOM_EVENT>(0) is new SdkCommonEvent(31005, 0). The caller owns the
    // result until it is handed to QCoreApplication::postEvent, which deletes it after delivery;
    // sendEvent would not. Because of the parentheses an int argument narrows silently to a
    // uint8_t parameter, so 256 would arrive as 0.
    return new typename SdkEventClass<Type>::Type(Type, std::forward<Args>(args)...);
}
