// A strategy that may tell its owner (first, second) when it decides; the meaning of the two
// values is each strategy's own.
#pragma once

#include "MeetingFront/IPaasReconnectStrategy.h"

#include <functional>
#include <utility>

class NotifiableReconnectionStrategy : public IPaasReconnectStrategy {
public:
    using Notify = std::function<void(unsigned first, unsigned second)>;

protected:
    explicit NotifiableReconnectionStrategy(Notify notify) : m_notify(std::move(notify)) {}

    void RaiseNotify(unsigned first, unsigned second) const
    {
        if (m_notify) m_notify(first, second);
    }

private:
    const Notify m_notify;
};
