// The chat column seen from the meeting window: users joining and leaving, incoming lines and
// the expert names. They log what they would do until the chat column is built.
#include "MeetingWidget.h"

#include "SdkEvents.h"

#include <QtDebug>

void MeetingWidget::onUserState(UserRefreshEvent* event)
{
    qDebug("MeetingWidget::onUserState user %d joined %d", event->userId, event->joined);
}

void MeetingWidget::showChatMessage(ChatMsgEvent* event)
{
    qDebug("MeetingWidget::showChatMessage from %d", event->srcUserId);
}

void MeetingWidget::updateUserList()
{
    qDebug("MeetingWidget::updateUserList");
}
