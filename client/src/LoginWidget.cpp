#include "LoginWidget.h"

#include "UiManager.h"
#include "ui_LoginWidget.h"

#include <QCloseEvent>
#include <QPalette>
#include <QPixmap>
#include <QtDebug>

LoginWidget::LoginWidget() : QWidget(nullptr), ui(new Ui::LoginWidget)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    QPalette palette = this->palette();
    palette.setBrush(QPalette::Window, QBrush(QPixmap(QStringLiteral(":/pic/login_bg"))));
    setPalette(palette);
}

LoginWidget::~LoginWidget()
{
    // Also when deleted without being closed: the router must not post to a dying window.
    UiManager::GetInstance()->forgetWindow(this);
    delete ui;
}

void LoginWidget::customEvent(QEvent* event)
{
    qDebug("LoginWidget::customEvent, type = %d", static_cast<int>(event->type()));
}

void LoginWidget::closeEvent(QCloseEvent* event)
{
    UiManager::GetInstance()->ResetLoginWidget();
    QWidget::closeEvent(event);
}
