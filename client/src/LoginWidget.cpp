/*
 * Takes a login from the typed values to the meeting window. The pages call accountLogin or
 * anonymousLogin, which check the values, start the SDK call and disable the login buttons; the
 * results arrive later as events in customEvent. After an account login this class enters a room
 * itself, while a join only asks for the meeting window. INIT_COMPLETED_EVENT ends both paths: the
 * window hides, the settings are saved and meetingStarted is emitted. The server and account
 * values live in members that are loaded from and saved to one settings file, so they must be set
 * before applyServerInfo or saveLoginConfig runs.
 */
#include "LoginWidget.h"

#include "FontScale.h"
#include "LoginPages.h"
#include "LoginSetting.h"
#include "SdkErrorTexts.h"
#include "SdkEvents.h"
#include "SdkManager.h"
#include "ScreenFit.h"
#include "ui_LoginWidget.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QtDebug>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

// A port text as the SDK takes it: an unsigned 16-bit decimal number, else 0.
int portNumber(const QString& text)
{
    bool ok = false;
    // "8080" gives 8080; "70000" does not fit 16 bits and "80a" does not parse, so both give 0.
    const ushort port = text.toUShort(&ok);
    return ok ? port : 0;
}

QString& loginConfigDir()
{
    // Handed out by reference, so setLoginConfigDir assigns straight into it; empty means that no
    // folder was set.
    static QString dir;
    return dir;
}

} // namespace

LoginWidget::LoginWidget() : QWidget(nullptr), ui(new Ui::LoginWidget)
{
    ui->setupUi(this);
    ui->m_label->setText(scaleFontSizes(ui->m_label->text()));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    // The SDK gets the server values only when all four are present. Applying them also saves the
    // file while m_AccountPage is still null, so the members must already hold what was read, or
    // the stored account would be overwritten with blanks.
    if (readLoginConfig() && !m_ServerAddr.isEmpty() && !m_ServerPort.isEmpty() && !m_ClientId.isEmpty() &&
        !m_Secret.isEmpty())
        applyServerInfo();
    QPalette palette = this->palette();
    palette.setBrush(QPalette::Window, QBrush(QPixmap(QStringLiteral(":/pic/login_bg"))));
    setPalette(palette);

    m_AccountPage = new AccountLoginWidget(this, ui->m_stackedWidget);
    m_AnonymousPage = new AnonymousLoginWidget(this, ui->m_stackedWidget);
    m_SelectPage = new SelectLoginTypeWidget(this, ui->m_stackedWidget);
    // The order of these calls fixes the indexes that showPage's callers pass as plain numbers.
    ui->m_stackedWidget->addWidget(m_AccountPage);
    ui->m_stackedWidget->addWidget(m_AnonymousPage);
    ui->m_stackedWidget->addWidget(m_SelectPage);
    ui->m_stackedWidget->setCurrentIndex(1);

    connect(ui->m_loginSettingBar, &LoginSettingBar::returnTopMainLoginWidget, this,
            &LoginWidget::updateMainLoginWidget);
    connect(ui->m_loginSettingBar, &LoginSettingBar::openLoginSetting, this, &LoginWidget::showLoginSetting);
}

LoginWidget::~LoginWidget()
{
    // Also when deleted without being closed: the router must not post to a dying window.
    emit leaving(this);
}

void LoginWidget::setLoginConfigDir(const QString& dir)
{
    loginConfigDir() = dir;
}

QString LoginWidget::loginConfigPath()
{
    // Worked out on every call, so a folder set after the window was built affects later reads and
    // saves but not the constructor's read.
    const QString dir = loginConfigDir().isEmpty() ? QCoreApplication::applicationDirPath() : loginConfigDir();
    return dir + QStringLiteral("/loginCfg");
}

bool LoginWidget::readLoginConfig()
{
    const QString path = loginConfigPath();
    // False means only that there is no file, and the members stay as they were. A file lacking
    // some keys still returns true with those members empty, which is why the constructor tests
    // them one by one.
    if (!QFile::exists(path)) return false;
    QSettings config(path, QSettings::IniFormat);
    config.beginGroup(QStringLiteral("ServerInfo"));
    m_ServerAddr = config.value(QStringLiteral("ServerAddr")).toString();
    m_ServerPort = config.value(QStringLiteral("ServerPort")).toString();
    m_ClientId = config.value(QStringLiteral("ClientID")).toString();
    m_Secret = config.value(QStringLiteral("Secret")).toString();
    config.endGroup();
    config.beginGroup(QStringLiteral("AcountLoginInfo"));
    m_AccountUser = config.value(QStringLiteral("UserName")).toString();
    m_AccountPassword = config.value(QStringLiteral("UserPwd")).toString();
    m_AccountRoomId = config.value(QStringLiteral("AcountRoomID")).toString();
    config.endGroup();
    return true;
}

void LoginWidget::saveLoginConfig()
{
    const QString path = loginConfigPath();
    // Made owner-only before anything is written into it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // Opened just to make the file exist; without O_TRUNC an existing one keeps its content.
    if (fd >= 0) ::close(fd);
    // The mode given to open counts only for a file it creates, so one that was already there is
    // restricted here.
    QFile::setPermissions(path, kOwnerOnly);
    // Before the pages exist (the save at construction) a stored password was a remembered one.
    const bool remember = m_AccountPage ? m_AccountPage->rememberPassword() : !m_AccountPassword.isEmpty();
    {
        // The enclosing block destroys the settings object, and so ends its writing, before the
        // permissions are set for the last time.
        QSettings config(path, QSettings::IniFormat);
        config.beginGroup(QStringLiteral("ServerInfo"));
        config.setValue(QStringLiteral("ServerAddr"), m_ServerAddr);
        config.setValue(QStringLiteral("ServerPort"), m_ServerPort);
        config.setValue(QStringLiteral("ClientID"), m_ClientId);
        config.setValue(QStringLiteral("Secret"), m_Secret);
        config.endGroup();
        config.beginGroup(QStringLiteral("AcountLoginInfo"));
        config.setValue(QStringLiteral("UserName"), m_AccountUser);
        // With the box unticked an empty text replaces any password stored earlier, while the
        // member keeps it for this run.
        config.setValue(QStringLiteral("UserPwd"), remember ? m_AccountPassword : QString());
        config.setValue(QStringLiteral("AcountRoomID"), m_AccountRoomId);
        config.endGroup();
        // Written now and not in the destructor, so that status() below can report a failed write.
        config.sync();
        if (config.status() != QSettings::NoError) qWarning("LoginWidget: could not write %s", qPrintable(path));
    }
    // The settings writer may replace the file; keep it owner-only.
    QFile::setPermissions(path, kOwnerOnly);
}

bool LoginWidget::applyServerInfo()
{
    // The SDK gets the port as a number, while the file keeps the text as it was entered.
    const bool applied =
        SdkManager::instance()->setServerInfo(m_ClientId, m_Secret, m_ServerAddr, portNumber(m_ServerPort));
    saveLoginConfig();
    return applied;
}

void LoginWidget::showPage(int index)
{
    ui->m_stackedWidget->setCurrentIndex(index);
}

void LoginWidget::updateMainLoginWidget()
{
    showPage(2);
}

void LoginWidget::showEvent(QShowEvent* event)
{
    // The first time only: later the user's own placement stays.
    if (!m_PlacedOnScreen) {
        m_PlacedOnScreen = true;
        placeOnScreen(this);
    }
    QWidget::showEvent(event);
}

void LoginWidget::showLoginSetting()
{
    auto* setting = new LoginSettingWiget(this);
    m_LoginSetting = setting;
    // Application-modal, so the title bar cannot open a second settings window while this one is
    // up.
    setting->setWindowModality(Qt::ApplicationModal);
    // Over the login window, not where a window manager puts a window of its own.
    centreOnParent(setting, this);
    setting->show();
}

void LoginWidget::accountLogin(const QString& user, const QString& password)
{
    if (m_LoginRunning) return;
    m_AccountUser = user;
    m_AccountPassword = password;
    const QString error = accountInputError(user, password);
    if (!error.isEmpty()) {
        showCritical(this, error);
        return;
    }
    // A 0 means only that the login was started; its outcome comes as ACCOUNT_LOGIN_EVENT. The
    // buttons are therefore disabled after this call, and a failure here has nothing to undo.
    if (SdkManager::instance()->loginAccount(user, password) != 0) {
        showCritical(this, QStringLiteral("Account login failed."));
        return;
    }
    setLoginRunning(true);
}

void LoginWidget::anonymousLogin(const QString& meetingNumber, const QString& nickname, const QString& password,
                                 bool openCamera, bool openMicrophone)
{
    if (m_LoginRunning) return;
    m_MeetingNumber = meetingNumber;
    // Forgets the room of an earlier account login, so that a password prompt during this join
    // falls back on the meeting number just given.
    m_EnteredRoom = 0;
    m_Nickname = nickname;
    m_MeetingPassword = password;
    m_OpenCamera = openCamera;
    m_OpenMicrophone = openMicrophone;
    QString error = joinInputError(nickname, meetingNumber);
    // The join page does not check for a missing password; it is refused here.
    if (error.isEmpty() && password.isEmpty()) error = QStringLiteral("请输入会议密码");
    if (!error.isEmpty()) {
        showCritical(this, error);
        return;
    }
    if (SdkManager::instance()->loginRoom(nickname, meetingNumber.toInt(), password) != 0) {
        showCritical(this, QStringLiteral("Anonymous login failed."));
        return;
    }
    setLoginRunning(true);
}

void LoginWidget::setLoginRunning(bool running)
{
    // A second click while a login runs would start another one over the meeting it enters.
    m_LoginRunning = running;
    // The buttons are found by object name, so both forms must keep "pushButton" for their login
    // button. A page not yet built is skipped.
    for (QWidget* page : {static_cast<QWidget*>(m_AccountPage), static_cast<QWidget*>(m_AnonymousPage)})
        if (auto* button = page ? page->findChild<QPushButton*>(QStringLiteral("pushButton")) : nullptr)
            button->setEnabled(!running);
}

void LoginWidget::logoutIfLoggedIn()
{
    // Tests only that the SDK has a login manager, not whether a login is active.
    if (XV_SDK::ILoginManager* login = SdkManager::instance()->m_LoginManager) login->logout();
}

void LoginWidget::customEvent(QEvent* event)
{
    const int type = static_cast<int>(event->type());
    qDebug("LoginWidget::customEvent, type = %d", type);
    // Comes before the cast: only types in this range are taken to be SdkCommonEvent, and a new
    // result event numbered outside it would be dropped here.
    if (type < ACCOUNT_LOGIN_EVENT || type > PAAS_LOGIN_EVENT) return;
    const int value = static_cast<SdkCommonEvent*>(event)->value;
    const QString failure = sdkFailureText(value);
    switch (type) {
    case ACCOUNT_LOGIN_EVENT: {
        if (value != 0) {
            setLoginRunning(false);
            showCritical(this, QStringLiteral("登录失败 errorCode=%1！").arg(value));
            break;
        }
        qDebug("Account login success.");
        // The account's own room when one is stored, else the last meeting number typed here.
        int room = m_AccountRoomId.toInt();
        // An empty stored id converts to 0 and falls through: after an earlier join with "1234"
        // the room becomes 1234, and with neither value it stays 0 and is refused below.
        if (room == 0) room = m_MeetingNumber.toInt();
        // Kept before entering, because the first try below goes without a password and the prompt
        // must be able to retry the same room.
        m_EnteredRoom = room;
        if (room == 0) {
            setLoginRunning(false);
            showCritical(this, QStringLiteral("会议室不存在"));
        } else if (SdkManager::instance()->enterRoom(room, QString()) != 0) {
            setLoginRunning(false);
            showCritical(this, QStringLiteral("Enter room failed."));
        }
        break;
    }
    case ANONYMOUS_LOGIN_EVENT:
        // Success leaves the buttons disabled, since the login counts as running until
        // INIT_COMPLETED_EVENT or a failure.
        if (value != 0) {
            setLoginRunning(false);
            showCritical(this, QStringLiteral("Anonymous login failed, result: ") + failure);
        } else
            emit meetingWanted();
        break;
    case ENTER_ROOM_EVENT:
        // This result asks for the password and keeps the login running, so no other login can
        // start behind the prompt.
        if (value == 6) {
            askRoomPassword();
        } else if (value != 0) {
            setLoginRunning(false);
            // The login itself had succeeded before the room refused, so it is undone for the next
            // attempt to start afresh.
            logoutIfLoggedIn();
            showCritical(this, QStringLiteral("Enter room failed, result: ") + failure);
        } else {
            qDebug("Enter room success.");
            emit meetingWanted();
        }
        break;
    case INIT_COMPLETED_EVENT:
        // Released before the window hides, so the buttons work when EXIT_ROOM_EVENT shows it
        // again.
        setLoginRunning(false);
        handOverToMeeting();
        break;
    case EXIT_ROOM_EVENT:
        setLoginRunning(false);
        logoutIfLoggedIn();
        show();
        emit meetingExited();
        break;
    case PAAS_LOGIN_EVENT:
        // Only reported: a running login and its disabled buttons are left as they are.
        if (value != 0) showCritical(this, QStringLiteral("Login PaaS failed, result: ") + failure);
        break;
    default:
        break;
    }
}

void LoginWidget::askRoomPassword()
{
    // The prompt is a child of this window, so it does not outlive the captured pointer. The
    // callback returns true on every path, so each OK closes the prompt.
    auto* prompt = new InputWidget(this, QStringLiteral("登录"), QStringLiteral("会议室密码"),
                                   [this](const QString& text, bool cancelled) {
                                       if (cancelled) {
                                           setLoginRunning(false);
                                           logoutIfLoggedIn();
                                           return true;
                                       }
                                       // The room that asked, also when it was the account's own.
                                       const int room = m_EnteredRoom != 0 ? m_EnteredRoom
                                                                           : m_MeetingNumber.toInt();
                                       // When the call is accepted the login goes on: the answer
                                       // is another ENTER_ROOM_EVENT, and a further 6 there opens
                                       // a new prompt.
                                       if (room == 0 || SdkManager::instance()->enterRoom(room, text) != 0) {
                                           setLoginRunning(false);
                                           if (room != 0) showCritical(this, QStringLiteral("Enter room failed."));
                                       }
                                       return true;
                                   });
    // Centres the prompt on this window: at x 100 and 800 wide, a prompt 300 wide starts at 100 +
    // 250 = 350.
    const QPoint over(x() + (width() - prompt->width()) / 2, y() + (height() - prompt->height()) / 2);
    placeOnScreen(prompt, &over);
    prompt->show();
}

void LoginWidget::handOverToMeeting()
{
    // Hidden and not closed, because closing would delete the window that has to come back on
    // EXIT_ROOM_EVENT.
    hide();
    // Puts the account of a login on disk once its meeting has started; a failed login does not
    // save by itself.
    saveLoginConfig();
    emit meetingStarted(m_OpenCamera, m_OpenMicrophone);
}

void LoginWidget::closeEvent(QCloseEvent* event)
{
    // An accepted close also deletes the window, so a listener gets closing first and leaving
    // later from the destructor.
    emit closing();
    QWidget::closeEvent(event);
}
