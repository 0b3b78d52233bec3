#include "MeetingFront/WFStartupAnswerStep.h"

#include "MeetingFront/StartupMeetingImpl.h"

WFStartupAnswerStep::~WFStartupAnswerStep()
{
    // The coordinator never calls a record that is gone.
    if (StartupMeetingImpl* coordinator = StartupMeetingImpl::Existing()) coordinator->ClearStartupNotify(&m_notify);
}

void WFStartupAnswerStep::OnWorkFlowCancel()
{
    BeginCancel(m_name);
    // Only a step the start-up still owes its answer, or that it answered with a refusal, stops
    // it: one of a login that has ended (its leave stopped the start-up and took the record) or
    // that never began would stop the next login's. A refused start-up is stopped so that the
    // next login starts afresh.
    StartupMeetingImpl* coordinator = StartupMeetingImpl::Existing();
    if (!coordinator) return;
    const bool owed = coordinator->ClearStartupNotify(&m_notify);
    if (owed || m_refused.exchange(false)) coordinator->Stop();
}

int32_t WFStartupAnswerStep::Callback(uint32_t msgId, uintptr_t value, uintptr_t, uintptr_t, void* userData)
{
    auto* step = static_cast<WFStartupAnswerStep*>(userData);
    if (!step || msgId != step->m_msgId) return 0;
    if (value == 0) step->m_refused.store(true);
    step->NotifyResult(value != 0, 0);
    return 0;
}

void WFStartupAnswerStep::WaitForAnswer()
{
    m_notify = WBASE_NOTIFY{WBASE_NOTIFY_MODE_CALLBACK, &WFStartupAnswerStep::Callback, m_msgId, this};
    StartupMeetingImpl::Instance()->SetStartupNotify(&m_notify);
}
