// Asks one of two strategies, chosen by a condition at each check.
#pragma once

#include "MeetingFront/NotifiableReconnectionStrategy.h"

#include <functional>

class ConditionReconnectionStrategy : public NotifiableReconnectionStrategy {
public:
    using Condition = std::function<bool()>;

    // The two strategies are not owned and must outlive this one; they may be the same.
    // Notify gets (condition, 0) when the chosen strategy says reconnect.
    ConditionReconnectionStrategy(Condition condition, onlinemanager::IReconnectionStrategy* whenTrue,
                                  onlinemanager::IReconnectionStrategy* whenFalse, Notify notify);

    int ShouldReconnect() override;
    // Nothing to reset here: the chosen strategies are reset by their owner.
    bool Reset(unsigned value) override;

private:
    const Condition m_condition;
    onlinemanager::IReconnectionStrategy* const m_whenTrue;
    onlinemanager::IReconnectionStrategy* const m_whenFalse;
};
