// Reconnect at the first check after Reset (and after construction); from then on the next
// strategy decides.
#pragma once

#include "MeetingFront/NotifiableReconnectionStrategy.h"

#include <atomic>

class OnceReconnectStrategy : public NotifiableReconnectionStrategy {
public:
    // `next` is not owned and must outlive this strategy. Notify gets (0, 0) on the first check.
    OnceReconnectStrategy(onlinemanager::IReconnectionStrategy* next, Notify notify);

    int ShouldReconnect() override;
    bool Reset(unsigned value) override;

private:
    onlinemanager::IReconnectionStrategy* const m_next;
    std::atomic<bool> m_pending{true};
};
