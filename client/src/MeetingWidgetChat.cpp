// The chat column seen from the meeting window: users joining and leaving, incoming lines and
// the expert names.
#include "MeetingWidget.h"

#include "CListUserView.h"
#include "QChatWidget.h"
#include "SdkEvents.h"
#include "msgDataModel.h"
#include "ui_MeetingWidget.h"

#include <QtDebug>

void MeetingWidget::onUserState(UserRefreshEvent* event)
{
    QChatWidget* chat = ui->chatWidget;
    CListUserView* list = chat ? chat->userList() : nullptr;
    if (!list) {
        qWarning("Cannot find user list widget!");
        return;
    }
    const int user = event->userId;
    if (event->joined) {
        chat->addUserFromSdk(user);
        return;
    }
    if (list->findEntry(user)) {
        // Each of his streams is detached as if he had unpublished it.
        for (VideoPanel& panel : m_VideoPanels) {
            if (!panel.inUse || panel.userId != user) continue;
            if (panel.kind == 3) {
                RemoteScreenShareEvent stop(REMOTE_SCREEN_SHARE_EVENT, user, panel.recvChannelId, 0);
                showRemoteScreenShare(&stop);
            } else {
                RemotePubVideoEvent stop(REMOTE_PUB_VIDEO_EVENT, user, panel.channelId, 0);
                onRemotePubVideo(&stop);
            }
        }
        list->removeUser(user);
    }
    emit closeApplyVncCtrl(user);
    list->viewport()->update();
}

void MeetingWidget::showChatMessage(ChatMsgEvent* event)
{
    // Said while this user enters: the room's records, its senders' names among them, are in
    // once the meeting starts; the lines wait for it, in order.
    if (!m_MeetingStarted) {
        if (m_ChatBeforeStart.size() >= static_cast<size_t>(msgDataModel::kMaxMessages)) m_ChatBeforeStart.pop_front();
        m_ChatBeforeStart.push_back(ChatMessageEntry{event->srcUserId, QString(), event->text, event->said});
        return;
    }
    if (!isVisible()) {
        show();
        raise();
        activateWindow();
    } else if (isMinimized()) {
        showNormal();
    }
    ui->chatWidget->showIncomingMessage(event->srcUserId, event->text, event->said);
}

void MeetingWidget::showChatBeforeStart()
{
    for (const ChatMessageEntry& line : m_ChatBeforeStart)
        ui->chatWidget->showIncomingMessage(line.senderId, line.text, line.time);
    m_ChatBeforeStart.clear();
}

void MeetingWidget::updateUserList()
{
    ui->chatWidget->updateUserList(m_ExpertServerAddr, m_LaunchParams.MeetID.toInt());
}
