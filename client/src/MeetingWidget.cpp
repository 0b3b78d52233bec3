#include "MeetingWidget.h"

#include "SdkErrorTexts.h"
#include "SdkManager.h"
#include "UiManager.h"
#include "ui_MeetingWidget.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QtDebug>

MeetingWidget::MeetingWidget() : QWidget(nullptr), ui(new Ui::MeetingWidget)
{
    ui->setupUi(this);
    const QPixmap logo(QStringLiteral(":/pic/logo"));
    setWindowIcon(logo.isNull() ? QIcon() : QIcon(logo));
}

MeetingWidget::~MeetingWidget()
{
    UiManager::GetInstance()->forgetWindow(this);
    delete ui;
}

void MeetingWidget::initTray()
{
    m_TrayIcon = new QSystemTrayIcon(this);
    m_TrayIcon->setToolTip(QCoreApplication::translate("VynMeeting", "VynMeeting Assistant"));
    m_TrayIcon->setIcon(QIcon(QStringLiteral(":/pic/logo@150")));
    auto* menu = new QMenu(this);
    QAction* show = menu->addAction(QStringLiteral("显示"));
    menu->addSeparator();
    // "退出" is bound to the exit path, which comes with the meeting window's exit actions.
    menu->addAction(QStringLiteral("退出"));
    connect(show, &QAction::triggered, this, &QWidget::showNormal);
    m_TrayIcon->setContextMenu(menu);
    m_TrayIcon->showMessage(QStringLiteral("VynMeeting"), QStringLiteral("VynMeeting"), QSystemTrayIcon::Information,
                            5000);
    m_TrayIcon->show();
}

void MeetingWidget::initMeeting()
{
    qDebug("MeetingWidget::initMeeting");
}

void MeetingWidget::StartFuncTimer()
{
    qDebug("MeetingWidget::StartFuncTimer");
}

bool MeetingWidget::startLogin(const QString& json)
{
    // A text that does not parse has shown its box; there is nothing to log in with.
    if (!m_LaunchParams.parse(json)) return false;
    SdkManager* sdk = SdkManager::instance();
    if (!sdk->setServerInfo(m_LaunchParams.ClientID, m_LaunchParams.Secret, m_LaunchParams.ServerAddr,
                            static_cast<quint16>(m_LaunchParams.Port))) {
        showCritical(this, QStringLiteral("登录信息设置失败！"));
        return false;
    }
    if (m_LaunchParams.LoginType == 1) {
        if (sdk->loginAccount(m_LaunchParams.Username, m_LaunchParams.UserPwd) != 0) {
            showCritical(this, QStringLiteral("账号登录会议室失败！"));
            return false;
        }
        qDebug("账号登录完成");
        return true;
    }
    if (m_LaunchParams.LoginType == 2) {
        if (sdk->loginRoom(m_LaunchParams.NickName, m_LaunchParams.MeetID.toInt(), m_LaunchParams.MeetPwd) != 0) {
            showCritical(this, QStringLiteral("匿名登录会议室失败！"));
            return false;
        }
        qDebug("匿名登录完成");
        return true;
    }
    return true;
}

bool MeetingWidget::nativeEventFilter(const QByteArray&, void*, long*)
{
    // The launcher's messages are handled with the launcher interface.
    return false;
}

bool MeetingWidget::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // The router reads the visibility on the SDK's threads.
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) m_Visible.store(isVisible());
    return handled;
}

void MeetingWidget::customEvent(QEvent* event)
{
    qDebug("MeetingWidget::customEvent, type = %d", static_cast<int>(event->type()));
}

void MeetingWidget::closeEvent(QCloseEvent* event)
{
    // While the launcher owns the window a close only hides it; the tray brings it back.
    if (m_HideOnClose) {
        event->ignore();
        hide();
        return;
    }
    QWidget::closeEvent(event);
}
