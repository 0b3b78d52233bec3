// The login window of login mode: account, meeting-number and choice pages, the server settings
// and last account in "loginCfg" beside the program, the login results routed to it, the room
// password prompt and the hand-over to the meeting window, which it asks for by its signals (the
// window owner connects them) and never reaches itself.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class LoginWidget;
}

class AccountLoginWidget;
class AnonymousLoginWidget;
class LoginSettingWiget;
class SelectLoginTypeWidget;

class LoginWidget : public QWidget {
    Q_OBJECT
public:
    LoginWidget();
    ~LoginWidget() override;

    // <program dir>/loginCfg; it holds the client secret and a remembered password, so 0600.
    static QString loginConfigPath();
    // The folder of "loginCfg"; the program's own folder unless set (tests keep theirs apart).
    static void setLoginConfigDir(const QString& dir);

    void accountLogin(const QString& user, const QString& password);
    void anonymousLogin(const QString& meetingNumber, const QString& nickname, const QString& password,
                        bool openCamera, bool openMicrophone);
    bool readLoginConfig();
    void saveLoginConfig();
    // Hands the server values to the SDK and stores them; false when the SDK refused them.
    bool applyServerInfo();
    void showPage(int index);

public slots:
    void updateMainLoginWidget();
    void showLoginSetting();

signals:
    // A login went through: the meeting window is to exist, for the room's next events.
    void meetingWanted();
    // The room has started: the meeting window takes over, opening the camera or microphone
    // the anonymous login asked for.
    void meetingStarted(bool openCamera, bool openMicrophone);
    // The room was left: the meeting window's exit is complete.
    void meetingExited();
    // The window closes, or is deleted (from its destructor): the router must let go of it.
    void closing();
    void leaving(QObject* window);

protected:
    void customEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void askRoomPassword();
    void handOverToMeeting();
    void logoutIfLoggedIn();
    void setLoginRunning(bool running);

    std::unique_ptr<Ui::LoginWidget> ui;
    bool m_PlacedOnScreen = false;

public:
    // Between a login's start and its end (the meeting handed over, or a failure).
    bool m_LoginRunning = false;

private:

public:
    QString m_ServerAddr;
    QString m_ServerPort;
    QString m_ClientId;
    QString m_Secret;
    QString m_AccountUser;
    QString m_AccountPassword;
    QString m_AccountRoomId;
    QString m_Nickname;
    QString m_MeetingPassword;
    QString m_MeetingNumber;
    // The room the account login entered last: the password prompt enters it again.
    int m_EnteredRoom = 0;
    bool m_OpenCamera = false;
    bool m_OpenMicrophone = false;
    AccountLoginWidget* m_AccountPage = nullptr;
    AnonymousLoginWidget* m_AnonymousPage = nullptr;
    SelectLoginTypeWidget* m_SelectPage = nullptr;
    // Deleted on its own close; a guard so a closed one is never reached.
    QPointer<LoginSettingWiget> m_LoginSetting;
};
