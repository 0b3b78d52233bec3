/*
 * Sends the client's room and picture news to the launcher and handles the frames coming from it.
 * Everything outgoing passes through sendToLauncher(), which blocks its caller until the ack
 * arrives or the time-out ends.
 */
#include "LauncherMessages.h"

#include "LauncherChannel.h"

#include <QtDebug>

bool sendToLauncher(uint32_t message, int32_t wParam)
{
    const LauncherChannel::SendResult sent =
        LauncherChannel::send(LauncherChannel::socketPath(LauncherChannel::kLauncherName), LauncherFrame{message, wParam, 0});
    // NoAck still counts as found: a launcher was there, even if its answer came late or not at
    // all.
    if (sent.status == LauncherChannel::SendStatus::NotFound || sent.status == LauncherChannel::SendStatus::WrongPeer)
        return false;
    qDebug().noquote() << "TovnConsole 已找到";
    return true;
}

void notifyLauncherRoom(const QString& meetId, bool inRoom)
{
    // toInt() gives 0 for an id that is not a number, so only -1 means no room.
    const int value = inRoom ? meetId.toInt() : -1;
    if (sendToLauncher(kMsgRoom, value)) qDebug().noquote() << "已发送消息 到TovnConsole :" << value;
}

void notifyLauncherPicture(bool written)
{
    sendToLauncher(kMsgPictureResult, written ? 1 : 0);
}

bool filterLauncherMessage(const LauncherFrame& frame, const QString& meetId, long* result)
{
    switch (frame.message) {
    case kMsgCopyData:
        break;
    case kMsgAskRoom:
        // The room travels as a message of its own; the result of this frame is just 0.
        sendToLauncher(kMsgRoom, meetId.toInt());
        break;
    case kMsgPostMsg:
        qDebug().noquote() << "nativeEventFilter 接受消息类型：WM_QtVynMeetingPostMsg";
        break;
    default:
        return false;
    }
    if (result) *result = 0;
    return true;
}
