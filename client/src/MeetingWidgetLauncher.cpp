// The meeting window's side of the launcher: its requests, the delayed function, RTSP cameras
// and the HTTP callbacks. These log what they would do until the launcher transport is in.
#include "MeetingWidget.h"

#include <QtDebug>

bool MeetingWidget::DealwithQuest(int code, const QString& payload)
{
    qDebug("MeetingWidget::DealwithQuest code %d, %d characters", code, payload.size());
    return true;
}

void MeetingWidget::ExcuteFunc()
{
    m_FuncTimer->stop();
    qDebug("执行定时器-> ExcutrFunc %d", m_LaunchParams.ExpertModuleType);
}

void MeetingWidget::StartRtspUrlTimer()
{
    qDebug("StartRtspUrlTimer() 定时器执行");
}

void MeetingWidget::onStartRtspDevice(int)
{
    qDebug("MeetingWidget::onStartRtspDevice");
}

void MeetingWidget::pollLauncherParam()
{
    qDebug("MeetingWidget::pollLauncherParam");
}

void MeetingWidget::clearLauncherParam()
{
    qDebug("MeetingWidget::clearLauncherParam");
}

void MeetingWidget::SendToWebUrl()
{
    qDebug("MeetingWidget::SendToWebUrl");
}

bool MeetingWidget::CallShuntRecodeUrl()
{
    m_ShuntTimer->stop();
    qDebug("MeetingWidget::CallShuntRecodeUrl");
    return false;
}

bool MeetingWidget::nativeEventFilter(const QByteArray&, void*, long*)
{
    return false;
}
