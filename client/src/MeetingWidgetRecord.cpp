// Recording, snapshots, data dumps and the voice thread. They log what they would do until
// recording is built, except the voice thread's start.
#include "MeetingWidget.h"

#include "ThreadVoidceCheck.h"

#include <QtDebug>

void MeetingWidget::on_pushButton_screen_record_clicked(bool checked)
{
    qDebug("MeetingWidget::on_pushButton_screen_record_clicked %d", checked);
}

void MeetingWidget::stopScreenRecord()
{
    qDebug("MeetingWidget::stopScreenRecord");
}

void MeetingWidget::addRecordMenu(const XV_SDK::UserInfo*)
{
    qDebug("MeetingWidget::addRecordMenu");
}

void MeetingWidget::startThread()
{
    if (!m_VoiceThread) m_VoiceThread = new ThreadVoidceCheck();
    m_VoiceThread->start(QThread::LowestPriority);
}
