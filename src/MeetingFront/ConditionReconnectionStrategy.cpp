/*
 * Passes each reconnect check on to one of two strategies, picked by a condition evaluated at that
 * moment, and notifies when the picked one says reconnect.
 */
#include "MeetingFront/ConditionReconnectionStrategy.h"

ConditionReconnectionStrategy::ConditionReconnectionStrategy(Condition condition,
                                                             onlinemanager::IReconnectionStrategy* whenTrue,
                                                             onlinemanager::IReconnectionStrategy* whenFalse,
                                                             Notify notify)
    : NotifiableReconnectionStrategy(std::move(notify)), m_condition(std::move(condition)), m_whenTrue(whenTrue),
      m_whenFalse(whenFalse)
{
}

int ConditionReconnectionStrategy::ShouldReconnect()
{
    // An empty condition, or a null strategy on the picked side, answers 0 without a notification.
    if (!m_condition) return 0;
    const bool condition = m_condition();
    onlinemanager::IReconnectionStrategy* strategy = condition ? m_whenTrue : m_whenFalse;
    if (!strategy) return 0;
    const int result = strategy->ShouldReconnect();
    // Other results are returned without notifying.
    if (result == 1) RaiseNotify(condition ? 1u : 0u, 0);
    return result;
}

bool ConditionReconnectionStrategy::Reset(unsigned value)
{
    (void)value;
    return false;
}
