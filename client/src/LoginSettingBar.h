// The login window's title bar: back to the choice page, server settings, minimise, close, and
// dragging the window by it.
#pragma once

#include <QPoint>
#include <QWidget>

#include <memory>

namespace Ui {
class LoginSettingBar;
}

class LoginSettingBar : public QWidget {
    Q_OBJECT
public:
    explicit LoginSettingBar(QWidget* parent = nullptr);
    ~LoginSettingBar() override;

signals:
    void returnTopMainLoginWidget();
    void openLoginSetting();

private slots:
    void on_returnPushButton_clicked();
    void on_mixPushButton_clicked();
    void on_closePushButton_clicked();
    void on_settingPushButton_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<Ui::LoginSettingBar> ui;
    QPoint m_PressPos;
};

// Dragging a frameless window by a bar inside it: the press point in the window's coordinates,
// then every move puts that point back under the cursor.
QPoint windowPressPoint(QWidget* bar, const QPoint& localPos);
void dragWindowTo(QWidget* bar, const QPoint& globalPos, const QPoint& pressPoint);
