/*
 * Builds the pages of the login window and a one-field prompt for hidden text. The account and
 * join pages read their fields on a click, show the first problem in a box and otherwise pass the
 * texts to the LoginWidget they were given, which makes the SDK calls. The choice page only
 * switches that window's stack by index. LoginWidget runs the two input checks again in its own
 * login methods, so a login started from elsewhere meets the same rules. The prompt reports
 * through a callback that it drops once an answer is accepted or the prompt closes.
 */
#include "LoginPages.h"

#include "FontScale.h"
#include "LoginWidget.h"
#include "SdkErrorTexts.h"
#include "ui_AccountLoginWidget.h"
#include "ui_AnonymousLoginWidget.h"
#include "ui_InputWidget.h"
#include "ui_SelectLoginTypeWidget.h"

#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QSettings>

void setLoginFieldMargin(QLineEdit* edit)
{
    edit->addAction(QIcon(), QLineEdit::LeadingPosition);
    edit->setTextMargins(20, 0, 0, 0);
}

QString accountInputError(const QString& user, const QString& password)
{
    // The order decides the message: with both fields empty the user name is asked for first.
    // Nothing is trimmed, so a single space counts as given.
    if (user.isEmpty()) return QStringLiteral("请输入用户名");
    if (password.isEmpty()) return QStringLiteral("请输入密码");
    return QString();
}

QString joinInputError(const QString& nickname, const QString& meetingNumber)
{
    if (nickname.isEmpty()) return QStringLiteral("请输入昵称");
    if (meetingNumber.isEmpty()) return QStringLiteral("请输入会议号");
    return QString();
}

AccountLoginWidget::AccountLoginWidget(LoginWidget* login, QWidget* parent)
    : QWidget(parent), ui(new Ui::AccountLoginWidget), m_Login(login)
{
    ui->setupUi(this);
    ui->label->setStyleSheet(scaleFontSizes(ui->label->styleSheet()));
    setLoginFieldMargin(ui->username);
    setLoginFieldMargin(ui->password);
    const QString path = LoginWidget::loginConfigPath();
    if (QFile::exists(path)) {
        QSettings config(path, QSettings::IniFormat);
        // Group and key spellings are those LoginWidget reads and writes; a change here alone
        // would leave the fields blank.
        config.beginGroup(QStringLiteral("AcountLoginInfo"));
        ui->username->setText(config.value(QStringLiteral("UserName")).toString());
        const QString password = config.value(QStringLiteral("UserPwd")).toString();
        ui->password->setText(password);
        // Only a remembered password is ever stored.
        ui->checkBox->setChecked(!password.isEmpty());
    }
}

// Defaulted here and not in the header, because unique_ptr needs the complete Ui type, which only
// the generated header provides.
AccountLoginWidget::~AccountLoginWidget() = default;

bool AccountLoginWidget::rememberPassword() const
{
    return ui->checkBox->isChecked();
}

void AccountLoginWidget::on_pushButton_clicked()
{
    const QString user = ui->username->text();
    const QString password = ui->password->text();
    const QString error = accountInputError(user, password);
    if (!error.isEmpty()) {
        showCritical(this, error);
        return;
    }
    m_Login->accountLogin(user, password);
}

AnonymousLoginWidget::AnonymousLoginWidget(LoginWidget* login, QWidget* parent)
    : QWidget(parent), ui(new Ui::AnonymousLoginWidget), m_Login(login)
{
    ui->setupUi(this);
    ui->label->setStyleSheet(scaleFontSizes(ui->label->styleSheet()));
    setLoginFieldMargin(ui->meetingID);
    setLoginFieldMargin(ui->password);
    setLoginFieldMargin(ui->username);
}

AnonymousLoginWidget::~AnonymousLoginWidget() = default;

void AnonymousLoginWidget::on_pushButton_clicked()
{
    const QString nickname = ui->username->text();
    const QString password = ui->password->text();
    const QString meetingNumber = ui->meetingID->text();
    QString error = joinInputError(nickname, meetingNumber);
    // toInt() gives 0 for text that is no number or does not fit an int, so "12a", "0" and
    // "99999999999" all end in this message.
    if (error.isEmpty() && meetingNumber.toInt() == 0) error = QStringLiteral("会议室不存在");
    if (!error.isEmpty()) {
        showCritical(this, error);
        return;
    }
    m_Login->anonymousLogin(meetingNumber, nickname, password, ui->checkBox->isChecked(),
                            ui->checkBox_2->isChecked());
}

SelectLoginTypeWidget::SelectLoginTypeWidget(LoginWidget* login, QWidget* parent)
    : QWidget(parent), ui(new Ui::SelectLoginTypeWidget), m_Login(login)
{
    ui->setupUi(this);
}

SelectLoginTypeWidget::~SelectLoginTypeWidget() = default;

void SelectLoginTypeWidget::on_accountPushButton_clicked()
{
    // Indexes follow the addWidget order in LoginWidget's constructor; reordering there would make
    // these buttons open other pages.
    m_Login->showPage(0);
}

void SelectLoginTypeWidget::on_anonyPushButton_clicked()
{
    m_Login->showPage(1);
}

InputWidget::InputWidget(QWidget* parent, const QString& title, const QString& placeholder, Callback callback)
    : QWidget(parent), ui(new Ui::InputWidget), m_Callback(std::move(callback))
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The form's size, or more where a larger font needs it.
    setFixedSize(size().expandedTo(minimumSizeHint()));
    // Closing deletes the prompt, so whoever creates it with new must not delete it or use the
    // pointer after a close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    ui->textEdit_input->setPlaceholderText(placeholder);
    ui->textEdit_input->setEchoMode(QLineEdit::Password);
}

InputWidget::~InputWidget() = default;

void InputWidget::on_pushButton_ok_clicked()
{
    if (m_Callback) {
        // A refused answer keeps the callback, so the user can correct the text and press OK
        // again.
        if (!m_Callback(ui->textEdit_input->text(), false)) return;
        // Dropped before close(): closeEvent takes a callback still held for a cancellation and
        // would call it a second time.
        m_Callback = nullptr;
    }
    close();
}

void InputWidget::closeEvent(QCloseEvent* event)
{
    if (m_Callback) {
        // Taken first: the callback may close the prompt again.
        Callback callback = std::move(m_Callback);
        // A moved-from std::function has an unspecified state, so it is emptied explicitly for the
        // test above to hold on a nested close.
        m_Callback = nullptr;
        // The result is ignored: a cancelled prompt closes whatever the callback returns.
        callback(ui->textEdit_input->text(), true);
    }
    QWidget::closeEvent(event);
}
