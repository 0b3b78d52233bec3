// The server settings window opened from the login window's title bar: its draggable bar, a
// navigation tree and the one page that edits the server address, port, client id and secret.
#pragma once

#include <QPoint>
#include <QWidget>

#include <memory>

class LoginWidget;

namespace Ui {
class LoginSettingWiget;
class AdvancedSetingBar;
class AdvancedSettingWidget;
}

class AdvancedSetingBar : public QWidget {
    Q_OBJECT
public:
    explicit AdvancedSetingBar(QWidget* parent = nullptr);
    ~AdvancedSetingBar() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<Ui::AdvancedSetingBar> ui;
    QPoint m_PressPos;
};

class AdvancedSettingWidget : public QWidget {
    Q_OBJECT
public:
    explicit AdvancedSettingWidget(LoginWidget* login, QWidget* parent = nullptr);
    ~AdvancedSettingWidget() override;

private slots:
    void on_pushButton_clicked();

private:
    std::unique_ptr<Ui::AdvancedSettingWidget> ui;
    LoginWidget* m_Login;
};

class LoginSettingWiget : public QWidget {
    Q_OBJECT
public:
    explicit LoginSettingWiget(LoginWidget* login);
    ~LoginSettingWiget() override;

private:
    std::unique_ptr<Ui::LoginSettingWiget> ui;
};
