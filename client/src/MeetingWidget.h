// The meeting window. For now: what start-up and routing need of it (role, launcher mode,
// launch parameters and the login from them, the tray, close handling, the events routed to
// it); its panels, toolbar and event handling come with the meeting window's own work.
#pragma once

#include "LaunchParams.h"

#include <QAbstractNativeEventFilter>
#include <QWidget>

#include <atomic>

class QSystemTrayIcon;

namespace Ui {
class MeetingWidget;
}

class MeetingWidget : public QWidget, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    MeetingWidget();
    ~MeetingWidget() override;

    void initTray();
    // Placeholders of the meeting window's own work, called by the login window's hand-over.
    void initMeeting();
    void StartFuncTimer();
    // Parses the launcher's JSON text into m_LaunchParams and starts its login.
    bool startLogin(const QString& json);

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

    int m_Role = 105;
    bool m_HideOnClose = true;
    // Read by the router on the SDK's threads.
    std::atomic<bool> m_LauncherMode{false};
    std::atomic<bool> m_Visible{false};
    LaunchParams m_LaunchParams;
    QSystemTrayIcon* m_TrayIcon = nullptr;

signals:
    void exitMeetingFinish();

protected:
    bool event(QEvent* event) override;
    void customEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Ui::MeetingWidget* ui;
};
