// The login window of login mode. For now it receives the login results routed to it; its
// pages and settings come with the login window's own work.
#pragma once

#include <QWidget>

namespace Ui {
class LoginWidget;
}

class LoginWidget : public QWidget {
    Q_OBJECT
public:
    LoginWidget();
    ~LoginWidget() override;

protected:
    void customEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Ui::LoginWidget* ui;
};
