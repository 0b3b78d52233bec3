/*
 * One atomic exchange claims the first check after a reset, so of several threads asking together
 * just one gets the immediate 1.
 */
#include "MeetingFront/OnceReconnectStrategy.h"

OnceReconnectStrategy::OnceReconnectStrategy(onlinemanager::IReconnectionStrategy* next, Notify notify)
    : NotifiableReconnectionStrategy(std::move(notify)), m_next(next)
{
}

int OnceReconnectStrategy::ShouldReconnect()
{
    if (!m_pending.exchange(false)) return m_next ? m_next->ShouldReconnect() : 0;
    RaiseNotify(0, 0);
    return 1;
}

bool OnceReconnectStrategy::Reset(unsigned value)
{
    (void)value;
    m_pending = true;
    return true;
}
