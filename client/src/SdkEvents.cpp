/*
 * Builds the event objects that carry the SDK's callback data, storing the values in the event so
 * that a handler can read them later on another thread. The type number is passed in and cast to
 * QEvent::Type rather than fixed by the class, because one class can serve several types.
 */
#include "SdkEvents.h"

#include <QtDebug>

SdkCommonEvent::SdkCommonEvent(int type, int32_t value) : QEvent(static_cast<QEvent::Type>(type)), value(value)
{
    qDebug("SdkCommonEvent type: %d", type);
}

RemotePubMediaEvent::RemotePubMediaEvent(int type, int32_t userId, uint8_t mediaId, uint8_t open)
    : QEvent(static_cast<QEvent::Type>(type)), userId(userId), mediaId(mediaId), open(open)
{
    // The uint8_t values are promoted to int in the variadic call, so %d prints them as numbers.
    qDebug("RemotePubMediaEvent, type: %d, user: %d, media: %d, open: %d", type, userId, mediaId, open);
}

UserStateUpdateEvent::UserStateUpdateEvent(int type, int32_t userId, uint8_t state)
    : QEvent(static_cast<QEvent::Type>(type)), userId(userId), state(state)
{
    qDebug("UserStateUpdateEvent, type: %d, user: %d, bstate: %d", type, userId, state);
}

UserRefreshEvent::UserRefreshEvent(int type, int32_t userId, uint8_t joined)
    : QEvent(static_cast<QEvent::Type>(type)), userId(userId), joined(joined)
{
    qDebug("UserRefreshEvent type: %d", type);
}

UserApplyAvEvent::UserApplyAvEvent(int type, const XV_SDK::AvApplyInfo& info, uint8_t kind)
    : QEvent(static_cast<QEvent::Type>(type)), info(info), kind(kind)
{
    qDebug("UserApplyAvEvent");
}

ChatMsgEvent::ChatMsgEvent(int type, int32_t srcUserId, int32_t dstUserId, const QString& text)
    : QEvent(static_cast<QEvent::Type>(type)),
      srcUserId(srcUserId),
      dstUserId(dstUserId),
      text(text),
      said(QDateTime::currentDateTime())
{
    // Logs only that a message came, not its text or its users.
    qDebug("GroupMsgEvent");
}

// `value` is fixed at 0, so code that handles this as a plain SdkCommonEvent learns nothing from
// it. The base constructor writes the log line.
ReconnectStartEvent::ReconnectStartEvent(int type, int64_t lastServerContactMs)
    : SdkCommonEvent(type, 0), lastServerContactMs(lastServerContactMs)
{
}

AddRtspEvent::AddRtspEvent(int type, int32_t errorCode, int32_t deviceId)
    : QEvent(static_cast<QEvent::Type>(type)), errorCode(errorCode), deviceId(deviceId)
{
}

LocalDeviceRecordEvent::LocalDeviceRecordEvent(int type, int32_t deviceId)
    : QEvent(static_cast<QEvent::Type>(type)), deviceId(deviceId)
{
}
