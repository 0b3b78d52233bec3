// The toolbar's local media buttons, the maximise menu and sending a chat line. They log what
// they would do until the buttons are built.
#include "MeetingWidget.h"

#include <QtDebug>

void MeetingWidget::on_pushButton_mic_clicked(bool checked)
{
    qDebug("MeetingWidget::on_pushButton_mic_clicked %d", checked);
}

void MeetingWidget::on_pushButton_cam_clicked(bool checked)
{
    qDebug("MeetingWidget::on_pushButton_cam_clicked %d", checked);
}

void MeetingWidget::on_pushButton_scr_clicked(bool checked)
{
    qDebug("MeetingWidget::on_pushButton_scr_clicked %d", checked);
}

void MeetingWidget::on_pushButton_gb_screen_clicked(bool checked)
{
    qDebug("MeetingWidget::on_pushButton_gb_screen_clicked %d", checked);
}

void MeetingWidget::on_pushButton_maximize_panel_clicked()
{
    qDebug("MeetingWidget::on_pushButton_maximize_panel_clicked");
}

void MeetingWidget::on_pushButton_send_clicked()
{
    qDebug("MeetingWidget::on_pushButton_send_clicked");
}

void MeetingWidget::Stop_scr_clicked()
{
    qDebug("MeetingWidget::Stop_scr_clicked");
}
