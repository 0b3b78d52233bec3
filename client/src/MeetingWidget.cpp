#include "MeetingWidget.h"

#include "CListUserView.h"
#include "QChatWidget.h"
#include "QEnterTextEdit.h"
#include "SdkErrorTexts.h"
#include "SdkEvents.h"
#include "SdkManager.h"
#include "ServerPortCheck.h"
#include "SetWidget.h"
#include "ThreadVoidceCheck.h"
#include "UiManager.h"
#include "VoiceLabl.h"
#include "clientCfg.h"
#include "ui_MeetingWidget.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QGraphicsView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QtDebug>

namespace {
constexpr int kPanelCount = 16;
}

MeetingWidget::MeetingWidget() : QWidget(nullptr), ui(new Ui::MeetingWidget), m_VideoPanels(kPanelCount)
{
    ui->setupUi(this);
    initUi();
    m_FuncTimer = new QTimer(this);
    m_RtspTimer = new QTimer(this);
    m_ParamPollTimer = new QTimer(this);
    m_ShuntTimer = new QTimer(this);
    m_LoginTimer = new QTimer(this);
    connect(m_LoginTimer, &QTimer::timeout, this, &MeetingWidget::retryEnterRoom);
    connect(ui->chatWidget->userList(), &CListUserView::listWidget_userList_customContextMenuRequested, this,
            &MeetingWidget::on_listWidget_userList_customContextMenuRequested);
    connect(ui->chatWidget, &QChatWidget::pushButton_send_clicked, this, &MeetingWidget::on_pushButton_send_clicked);
    connect(ui->chatWidget->input(), &QEnterTextEdit::chatKeyReturnMsg, this, &MeetingWidget::on_pushButton_send_clicked);
    connect(this, &MeetingWidget::OpenRtspPanel, this, &MeetingWidget::onStartRtspDevice);

    m_HideOnClose = true;
    clearLauncherParam();
    m_Role = 105;
    m_ScreenRecording = false;
    ui->pushButton_screen_record->setCheckable(true);
    m_ShowLocalPanels = m_ShowDesktopPanels = m_ShowRtspPanels = true;
    m_CamPublishing = false;

    for (const char* item : {"显示所有类型", "显示桌面广播", "显示RTSP", "显示本地视频"})
        ui->combo_VideoType->addItem(QString::fromUtf8(item));
    connect(ui->combo_VideoType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MeetingWidget::onComboBoxIndexChanged);
}

MeetingWidget::~MeetingWidget()
{
    UiManager::GetInstance()->forgetWindow(this);
    m_MeetingStarted = false;
    for (VideoPanel& panel : m_VideoPanels) {
        if (panel.micClosedIcon) panel.micClosedIcon->close();
        if (panel.speakingIcon) panel.speakingIcon->close();
    }
    if (XV_SDK::IVideoManager* video = SdkManager::instance()->m_VideoManager) {
        for (int id : m_RtspDeviceIds) video->removeRtspDevice(id);
    }
    // The thread only sleeps and emits; it is asked to end and waited for, never killed.
    m_VoiceThread.reset();
    qDebug("~MeetingWidget()");
}

void MeetingWidget::initUi()
{
    qDebug("MeetingWidget::initUi start");
    setAttribute(Qt::WA_DeleteOnClose);
    const QPixmap logo(QStringLiteral(":/pic/logo"));
    setWindowTitle(QString());
    setWindowIcon(logo.isNull() ? QIcon() : QIcon(logo));
    ui->pushButton_mic->setText(QStringLiteral("解除静音"));
    ui->pushButton_maximize_panel->show();
    // Shown; start-up hides it for the launcher's roles other than its own. Enabled for a manager
    // once the meeting has started.
    ui->pushButton_close_room->setEnabled(false);
    for (int i = 0; i < kPanelCount; ++i) {
        VideoPanel& panel = m_VideoPanels[static_cast<size_t>(i)];
        panel.view = findChild<QGraphicsView*>(QStringLiteral("graphicsView_%1").arg(i));
        if (panel.view) {
            panel.view->viewport()->installEventFilter(this);
            panel.view->installEventFilter(this);
            if (i == 0 && panel.view->parentWidget()) panel.view->parentWidget()->installEventFilter(this);
        }
        panel.micClosedIcon = new VoiceLabl(QStringLiteral(":/pic/tb_speaking_closed"), this);
        panel.micClosedIcon->hide();
        panel.speakingIcon = new VoiceLabl(QStringLiteral(":/pic/tb_speaking4"), this);
        panel.speakingIcon->hide();
        panel.nameLabel = new QLabel(this);
        // By name: a rule for every widget would reach the label's tooltip, white on pale yellow.
        panel.nameLabel->setObjectName(QStringLiteral("panelName"));
        panel.nameLabel->setStyleSheet(QStringLiteral("QLabel#panelName { color: white; }"));
        panel.nameLabel->setAlignment(Qt::AlignCenter);
        panel.nameLabel->setTextFormat(Qt::PlainText);
        panel.nameLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        panel.nameLabel->setMaximumWidth(50);
        panel.nameLabel->hide();
        panel.reset();
    }
    initButtonFaces();
    qDebug("MeetingWidget::initUi end");
}

void MeetingWidget::initTray()
{
    // Start-up and the login window both call this; one icon is enough.
    if (m_TrayIcon) return;
    m_TrayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    if (!m_TrayAvailable) qDebug("no system tray: closing the window leaves the meeting");
    m_TrayIcon = new QSystemTrayIcon(this);
    m_TrayIcon->setToolTip(QCoreApplication::translate("VynMeeting", "VynMeeting Assistant"));
    m_TrayIcon->setIcon(QIcon(QStringLiteral(":/pic/logo@150")));
    auto* menu = new QMenu(this);
    QAction* show = menu->addAction(QStringLiteral("显示"));
    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("退出"));
    connect(show, &QAction::triggered, this, &QWidget::showNormal);
    connect(quit, &QAction::triggered, this, &MeetingWidget::onExitMeeting);
    m_TrayIcon->setContextMenu(menu);
    m_TrayIcon->showMessage(QStringLiteral("VynMeeting"), QStringLiteral("VynMeeting"), QSystemTrayIcon::Information,
                            5000);
    connect(m_TrayIcon, &QSystemTrayIcon::activated, this, &MeetingWidget::onActivated);
    m_TrayIcon->show();
}

void MeetingWidget::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::DoubleClick && reason != QSystemTrayIcon::Trigger) return;
    showNormal();
    raise();
    activateWindow();
}

void MeetingWidget::onComboBoxIndexChanged(int nIndex)
{
    m_ShowLocalPanels = nIndex == 3;
    m_ShowDesktopPanels = nIndex == 1;
    m_ShowRtspPanels = nIndex == 2;
    if (nIndex < 1 || nIndex > 3) m_ShowLocalPanels = m_ShowDesktopPanels = m_ShowRtspPanels = true;
    for (VideoPanel& panel : m_VideoPanels) {
        const bool filtered = panel.inUse && ((panel.kind == 0 && !m_ShowLocalPanels) ||
                                              (panel.kind == 1 && !m_ShowDesktopPanels) ||
                                              (panel.kind == 2 && !m_ShowRtspPanels));
        if (filtered) {
            if (panel.view) panel.view->hide();
            if (panel.nameLabel) panel.nameLabel->hide();
        } else {
            if (panel.view) panel.view->show();
            if (panel.nameLabel) panel.nameLabel->setVisible(panel.inUse);
        }
    }
}

void MeetingWidget::closeEvent(QCloseEvent* event)
{
    if (!m_HideOnClose) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    // While the launcher owns the window a close only hides it; the tray brings it back.
    if (m_LauncherMode.load() && m_TrayAvailable) {
        hide();
        return;
    }
    // Otherwise a hidden window could never come back: the user is asked whether to leave.
    // After the close has returned, so that the leave's close is not one inside this one.
    QMetaObject::invokeMethod(this, &MeetingWidget::leaveOnClose, Qt::QueuedConnection);
}

void MeetingWidget::leaveOnClose()
{
    if (m_LauncherMode.load()) {
        // As the tray's "退出": the program ends.
        onExitMeeting();
        return;
    }
    // A close after a kick or a failed login asks nothing: the meeting is over for this user.
    if (!m_NoExitConfirm && !confirmLeave()) return;
    leaveAndClose();
}

void MeetingWidget::quitMeeting() {}

void MeetingWidget::on_pushButton_set_clicked()
{
    SetWidget::openFor(this);
}

bool MeetingWidget::startLogin(const QString& json)
{
    // A text that does not parse has shown its box; there is nothing to log in with.
    if (!m_LaunchParams.parse(json)) return false;
    // A port no socket can have is refused as the SDK refuses bad server values, not cut to 16 bits.
    if (m_LaunchParams.Port < 0 || m_LaunchParams.Port > 65535) {
        qWarning("startLogin: server port %d out of range", m_LaunchParams.Port);
        showCritical(this, QStringLiteral("登录信息设置失败！"));
        return false;
    }
    // Only a warning: the login goes on either way, and the box does not wait for the user.
    if (!serverPortReachable(m_LaunchParams.ServerAddr.toStdString(), m_LaunchParams.Port,
                             std::chrono::milliseconds(clientCfg::instance().portCheckMs)))
        showCriticalLater(this, QStringLiteral("Vyn服务端端口联通检测失败，请注意客户端后续是否工作正常！"));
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

void MeetingWidget::initMeeting()
{
    SdkManager* sdk = SdkManager::instance();
    const int myId = sdk->getMyUserId();
    UserRefreshEvent joined(USER_REFRESH_EVENT, myId, 1);
    onUserState(&joined);
    qDebug("UserRefreshEvent type: %d", static_cast<int>(USER_REFRESH_EVENT));
    if (m_MeetingStarted) return;
    ui->pushButton_close_room->setEnabled(sdk->m_UserManager && sdk->m_UserManager->isManager(myId));
    m_MeetingStarted = true;
    showRoomAsItIs();
    showChatBeforeStart();
    const clientCfg& config = clientCfg::instance();
    m_ParamPollTimer = freshTimer(m_ParamPollTimer, &MeetingWidget::pollLauncherParam, false);
    m_ParamPollTimer->start(config.paramPollMs);
    if (!m_VoiceTimer) {
        m_VoiceTimer = new QTimer(this);
        connect(m_VoiceTimer, &QTimer::timeout, this, &MeetingWidget::OnVoiceMotivation);
        m_VoiceTimer->start(config.voiceTimerMs);
    }
    startExpertList();
}

void MeetingWidget::StartFuncTimer()
{
    m_FuncTimer = freshTimer(m_FuncTimer, &MeetingWidget::ExcuteFunc, true, Qt::QueuedConnection);
    m_FuncTimer->start(clientCfg::instance().funcTimerMs);
}
