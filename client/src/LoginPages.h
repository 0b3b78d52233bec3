// The pages of the login window's stacked widget and the small hidden-text prompt.
#pragma once

#include <QWidget>

#include <functional>

#include <memory>

class LoginWidget;
class QLineEdit;

namespace Ui {
class AccountLoginWidget;
class AnonymousLoginWidget;
class SelectLoginTypeWidget;
class InputWidget;
}

// A line edit of the login pages: a blank leading action and a left margin keep the text clear
// of the edge.
void setLoginFieldMargin(QLineEdit* edit);

// The box text of the first missing account field, empty when both are given.
QString accountInputError(const QString& user, const QString& password);
// Likewise for the nickname and the meeting number of a join.
QString joinInputError(const QString& nickname, const QString& meetingNumber);

class AccountLoginWidget : public QWidget {
    Q_OBJECT
public:
    AccountLoginWidget(LoginWidget* login, QWidget* parent);
    ~AccountLoginWidget() override;

    bool rememberPassword() const;

private slots:
    void on_pushButton_clicked();

private:
    std::unique_ptr<Ui::AccountLoginWidget> ui;
    LoginWidget* m_Login;
};

class AnonymousLoginWidget : public QWidget {
    Q_OBJECT
public:
    AnonymousLoginWidget(LoginWidget* login, QWidget* parent);
    ~AnonymousLoginWidget() override;

private slots:
    void on_pushButton_clicked();

private:
    std::unique_ptr<Ui::AnonymousLoginWidget> ui;
    LoginWidget* m_Login;
};

class SelectLoginTypeWidget : public QWidget {
    Q_OBJECT
public:
    SelectLoginTypeWidget(LoginWidget* login, QWidget* parent);
    ~SelectLoginTypeWidget() override;

private slots:
    void on_accountPushButton_clicked();
    void on_anonyPushButton_clicked();

private:
    std::unique_ptr<Ui::SelectLoginTypeWidget> ui;
    LoginWidget* m_Login;
};

// Asks for one hidden text. OK calls the callback with (text, false): false keeps the prompt
// open, true closes it. Any other close while the callback is held calls it with cancelled set.
class InputWidget : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<bool(const QString& text, bool cancelled)>;
    InputWidget(QWidget* parent, const QString& title, const QString& placeholder, Callback callback);
    ~InputWidget() override;

private slots:
    void on_pushButton_ok_clicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::InputWidget> ui;
    Callback m_Callback;
};
