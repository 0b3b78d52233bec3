#include "UiManager.h"

#include "LoginWidget.h"
#include "MeetingWidget.h"
#include "SdkErrorTexts.h"
#include "SdkEvents.h"

#include <QCoreApplication>
#include <QtDebug>

UiManager* UiManager::GetInstance()
{
    static UiManager* manager = new UiManager(); // outlives every SDK thread
    return manager;
}

template <typename Window>
Window* UiManager::windowOf(QPointer<Window>& pointer)
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (pointer) return pointer.data();
    }
    // Built outside the lock: a constructor that calls the SDK may be answered at once.
    auto* window = new Window();
    std::lock_guard<std::mutex> guard(m_Lock);
    pointer = window;
    return window;
}

LoginWidget* UiManager::loginWidget()
{
    return windowOf(m_LoginWidget);
}

MeetingWidget* UiManager::meetingWidget()
{
    return windowOf(m_MeetingWidget);
}

void UiManager::ResetMeetingWidget()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_MeetingWidget.clear();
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
    if (m_MeetingWidget.data() == window) m_MeetingWidget.clear();
}

void UiManager::onSdkEvent(QEvent* event)
{
    if (!event) return;
    const int type = event->type();
    if (type == SERVER_ERROR_EVENT) {
        delete event;
        // The box belongs to the GUI thread.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app, [] { showCritical(nullptr, QStringLiteral("Connect server failed.")); }, Qt::QueuedConnection);
        }
        return;
    }
    if (type < kFirstSdkEvent || type > kLastSdkEvent) {
        delete event;
        return;
    }
    // Posting under the lock: a window clears its pointer under it before it can die.
    std::lock_guard<std::mutex> guard(m_Lock);
    QObject* target = nullptr;
    if (type >= ACCOUNT_LOGIN_EVENT && type <= EXIT_ROOM_EVENT) {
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
    }
    if (target)
        QCoreApplication::postEvent(target, event);
    else
        delete event;
}
