// Owner of the two top-level windows and the router of the SDK's events to them. The router
// runs on the SDK's threads; the windows live on the GUI thread and leave the router (under its
// lock) before they die, so a posted event never reaches a dead window.
#pragma once

#include "ClientSdkEventHandler.h"

#include <QPointer>

#include <memory>
#include <mutex>
#include <vector>

class LoginWidget;
class MeetingWidget;
class QEvent;

class UiManager : public SdkEventHandler {
public:
    static UiManager* GetInstance();

    // Created without parent on first use; GUI thread only.
    LoginWidget* loginWidget();
    MeetingWidget* meetingWidget();
    // The router forgets a window; GUI thread, before the window is deleted.
    void ResetMeetingWidget();
    void ResetLoginWidget();
    // A window's destructor: the router forgets it if it still holds it (not a successor).
    void forgetWindow(QObject* window);

    void onSdkEvent(QEvent* event) override;

private:
    UiManager() = default;
    // The window behind `pointer`, created without parent when there is none; `made` sees a new
    // one once it is stored.
    template <typename Window, typename Made>
    Window* windowOf(QPointer<Window>& pointer, Made made);
    // Under the lock, as a new window is stored: the meeting window gets the room's events that
    // came before it, ahead of any later one.
    void stored(LoginWidget*) {}
    void stored(MeetingWidget* meeting);
    // The login window's requests to the meeting window and to the router.
    void followLogin(LoginWidget* login);

    std::mutex m_Lock;
    QPointer<LoginWidget> m_LoginWidget;
    QPointer<MeetingWidget> m_MeetingWidget;
    // The room's events (its chat among them) that came while no meeting window existed: the SDK
    // tells them while the entry goes on, before the window is made. Dropped when the entry
    // fails or the meeting is left.
    std::vector<std::unique_ptr<QEvent>> m_EarlyEvents;
    int m_EarlyEventsDropped = 0; // beyond the bound, logged once
    // Under the lock.
    void clearEarlyEvents();
};
