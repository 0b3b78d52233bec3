// The sixteen video panels: attaching streams, maximising, the filter's geometry, the voice
// icons and the context menus. They log what they would do until the panels are built.
#include "MeetingWidget.h"

#include "SdkEvents.h"

#include <QtDebug>

void MeetingWidget::onRemotePubVideo(RemotePubVideoEvent* event)
{
    qDebug("onRemotePubVideo 进入 user %d media %d open %d", event->userId, event->mediaId, event->open);
}

void MeetingWidget::showRemoteScreenShare(RemoteScreenShareEvent* event)
{
    qDebug("MeetingWidget::showRemoteScreenShare user %d state %d", event->userId, event->open);
}

bool MeetingWidget::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // The router reads the visibility on the SDK's threads.
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) m_Visible.store(isVisible());
    return handled;
}

bool MeetingWidget::eventFilter(QObject* watched, QEvent* event)
{
    return QWidget::eventFilter(watched, event);
}

void MeetingWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}

void MeetingWidget::OnVoiceMotivation() {}

void MeetingWidget::on_listWidget_userList_customContextMenuRequested(QPoint)
{
    qDebug("MeetingWidget::on_listWidget_userList_customContextMenuRequested");
}
