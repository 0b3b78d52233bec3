/*
 * Forwards session reports to whichever target was set last, or logs them once that target is
 * gone.
 */
#include "MeetingInside/AvmpNotifyRelay.h"

#include "CommonUtil/QzCLogUtil.h"

#include <utility>

AvmpNotifyRelay* AvmpNotifyRelay::Instance()
{
    // Never deleted: a component may report after every meeting object has gone.
    static AvmpNotifyRelay* relay = new AvmpNotifyRelay;
    return relay;
}

void AvmpNotifyRelay::SetTarget(std::weak_ptr<meetingcore::IAVShareComponentNotify> target)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_target = std::move(target);
}

std::shared_ptr<meetingcore::IAVShareComponentNotify> AvmpNotifyRelay::Target()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The returned shared_ptr keeps the target alive through the report, while the mutex is
    // released before the target is called, so a target may call SetTarget from inside a report
    // without deadlocking.
    return m_target.lock();
}

void AvmpNotifyRelay::OnMultiAVMPLogined(int32_t result)
{
    if (auto target = Target())
        target->OnMultiAVMPLogined(result);
    else
        QZLOG("AvmpNotifyRelay::OnMultiAVMPLogined %d: no room to tell.\n", result);
}

void AvmpNotifyRelay::OnMultiAVMPSessionClosed()
{
    if (auto target = Target())
        target->OnMultiAVMPSessionClosed();
    else
        QZLOG("AvmpNotifyRelay::OnMultiAVMPSessionClosed: no room to tell.\n");
}
