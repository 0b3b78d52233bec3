/*
 * Creates the login and meeting windows on demand and passes the SDK's events to the one that
 * should get them. SDK threads come in through onSdkEvent while the GUI thread creates and forgets
 * windows, so the window pointers and the queue of early room events are shared under m_Lock. Room
 * events that find no meeting window wait in that queue until meetingWidget() stores a new one.
 * The login window drives the meeting window through the signals wired in followLogin. The mutex
 * is not recursive: code that holds it must not call a function that takes it.
 */
#include "UiManager.h"

#include "LoginWidget.h"
#include "MeetingWidget.h"
#include "SdkErrorTexts.h"
#include "SdkEvents.h"

#include <QCoreApplication>
#include <QtDebug>

#include <memory>

namespace {

// A bound on what waits for the meeting window: as many as the chat's history keeps.
constexpr size_t kMaxEarlyEvents = 1000;

} // namespace

UiManager* UiManager::GetInstance()
{
    static UiManager* manager = new UiManager(); // outlives every SDK thread
    return manager;
}

// The check and the store take the lock separately, which holds only while a single thread creates
// windows; two callers at once could each build one.
template <typename Window, typename Made>
Window* UiManager::windowOf(QPointer<Window>& pointer, Made made)
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (pointer) return pointer.data();
    }
    // Built outside the lock: a constructor that calls the SDK may be answered at once.
    auto* window = new Window();
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        pointer = window;
        stored(window);
    }
    // The lock is released by now, so the callback may call functions that take it.
    made(window);
    return window;
}

LoginWidget* UiManager::loginWidget()
{
    return windowOf(m_LoginWidget, [this](LoginWidget* login) { followLogin(login); });
}

MeetingWidget* UiManager::meetingWidget()
{
    return windowOf(m_MeetingWidget, [](MeetingWidget*) {});
}

void UiManager::stored(MeetingWidget* meeting)
{
    if (!m_EarlyEvents.empty())
        qDebug("the meeting window takes %d room events that came before it (%d more dropped)",
               static_cast<int>(m_EarlyEvents.size()), m_EarlyEventsDropped);
    // Each event passes to Qt's queue, which deletes it after delivery. The caller holds the lock,
    // so no SDK thread can post a newer event in between and the order of arrival is kept.
    for (std::unique_ptr<QEvent>& event : m_EarlyEvents) QCoreApplication::postEvent(meeting, event.release());
    clearEarlyEvents();
}

void UiManager::clearEarlyEvents()
{
    m_EarlyEvents.clear();
    m_EarlyEventsDropped = 0;
}

void UiManager::followLogin(LoginWidget* login)
{
    // The login window is the context object of these connections, so they end with it.
    QObject::connect(login, &LoginWidget::meetingWanted, login, [this] { meetingWidget(); });
    QObject::connect(login, &LoginWidget::meetingStarted, login, [this](bool openCamera, bool openMicrophone) {
        MeetingWidget* meeting = meetingWidget();
        meeting->initTray();
        meeting->show();
        // The role first: the start shows the room's streams by it.
        if (openCamera || openMicrophone) meeting->m_Role = 0;
        meeting->initMeeting();
        if (openCamera || openMicrophone) {
            meeting->m_LaunchParams.openCamera = openCamera;
            meeting->m_LaunchParams.openMicrophone = openMicrophone;
            meeting->StartFuncTimer();
        }
    });
    QObject::connect(login, &LoginWidget::meetingExited, login, [this] { emit meetingWidget()->exitMeetingFinish(); });
    QObject::connect(login, &LoginWidget::closing, login, [this] { ResetLoginWidget(); });
    QObject::connect(login, &LoginWidget::leaving, login, [this](QObject* window) { forgetWindow(window); });
}

// Only lets go of the pointer: the window is not deleted here, and the next meetingWidget() call
// builds a new one.
void UiManager::ResetMeetingWidget()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_MeetingWidget.clear();
    clearEarlyEvents();
}

void UiManager::ResetLoginWidget()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_LoginWidget.clear();
}

void UiManager::forgetWindow(QObject* window)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_LoginWidget.data() == window) m_LoginWidget.clear();
    if (m_MeetingWidget.data() == window) {
        m_MeetingWidget.clear();
        clearEarlyEvents();
    }
}

void UiManager::onSdkEvent(QEvent* event)
{
    if (!event) return;
    std::unique_ptr<QEvent> owned(event);  // posted on, or dropped here
    const int type = event->type();
    if (type == SERVER_ERROR_EVENT) {
        // The box belongs to the GUI thread.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app, [] { showCritical(nullptr, QStringLiteral("Connect server failed.")); }, Qt::QueuedConnection);
        }
        return;
    }
    if (type < kFirstSdkEvent || type > kLastSdkEvent) return;
    // Posting under the lock: a window clears its pointer under it before it can die.
    std::lock_guard<std::mutex> guard(m_Lock);
    QObject* target = nullptr;
    if (type >= ACCOUNT_LOGIN_EVENT && type <= EXIT_ROOM_EVENT) {
        // An entry that failed, or a meeting left: what waited for its window is of no meeting now.
        const bool failed = (type == ACCOUNT_LOGIN_EVENT || type == ANONYMOUS_LOGIN_EVENT || type == ENTER_ROOM_EVENT) &&
                            static_cast<SdkCommonEvent*>(event)->value != 0;
        // An ENTER_ROOM_EVENT with value 0 leaves the queue as it is, one with value 5 empties it,
        // and an EXIT_ROOM_EVENT empties it whatever it carries.
        if (failed || type == EXIT_ROOM_EVENT) clearEarlyEvents();
        if (m_MeetingWidget && m_MeetingWidget->m_LauncherMode.load()) {
            target = m_MeetingWidget.data();
        } else {
            qDebug("网页调用不应该走这里");
            target = m_LoginWidget.data();
        }
    } else if (type == PAAS_LOGIN_EVENT) {
        if (m_MeetingWidget && m_MeetingWidget->m_Visible.load())
            target = m_MeetingWidget.data();
        else
            target = m_LoginWidget.data();
    } else {
        target = m_MeetingWidget.data();
        if (!target) {
            // The first 1000 events are kept; the 1001st is dropped and logged, and later ones are
            // only counted until the queue is cleared.
            if (m_EarlyEvents.size() < kMaxEarlyEvents)
                m_EarlyEvents.push_back(std::move(owned));
            else if (m_EarlyEventsDropped++ == 0)
                qWarning("room events dropped from event %d on: %d wait already for the meeting window", type,
                         static_cast<int>(m_EarlyEvents.size()));
            return;
        }
    }
    // Without a target the event is deleted as `owned` goes out of scope, which happens after the
    // unlock because the guard was declared later.
    if (target) QCoreApplication::postEvent(target, owned.release());
}
