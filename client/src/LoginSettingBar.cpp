/*
 * Minimise and close act on the window that holds the bar, while back and settings are only
 * signalled for its owner to carry out. A press stores the grabbed point and each mouse move
 * shifts the window by it, through two helpers that the settings window's bar uses too.
 */
#include "LoginSettingBar.h"

#include "ui_LoginSettingBar.h"

#include <QMouseEvent>

QPoint windowPressPoint(QWidget* bar, const QPoint& localPos)
{
    return bar->mapTo(bar->window(), localPos);
}

void dragWindowTo(QWidget* bar, const QPoint& globalPos, const QPoint& pressPoint)
{
    // With the press at (100, 10) in the window and the cursor now at (500, 300) on screen, the
    // window's corner goes to (400, 290).
    bar->window()->move(globalPos - pressPoint);
}

LoginSettingBar::LoginSettingBar(QWidget* parent) : QWidget(parent), ui(new Ui::LoginSettingBar)
{
    ui->setupUi(this);
}

LoginSettingBar::~LoginSettingBar() = default;

void LoginSettingBar::on_returnPushButton_clicked()
{
    emit returnTopMainLoginWidget();
}

void LoginSettingBar::on_mixPushButton_clicked()
{
    window()->showMinimized();
}

void LoginSettingBar::on_closePushButton_clicked()
{
    window()->close();
}

void LoginSettingBar::on_settingPushButton_clicked()
{
    emit openLoginSetting();
}

void LoginSettingBar::mousePressEvent(QMouseEvent* event)
{
    m_PressPos = windowPressPoint(this, event->pos());
    QWidget::mousePressEvent(event);
}

void LoginSettingBar::mouseMoveEvent(QMouseEvent* event)
{
    dragWindowTo(this, event->globalPos(), m_PressPos);
    QWidget::mouseMoveEvent(event);
}
