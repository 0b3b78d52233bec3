/*
 * Builds a chain of reconnection strategies, hands its outer end to the PaaS-online object and
 * answers that object's reports. A check enters at the condition strategy, which is given the once
 * strategy, and that falls through to the timing strategy. The reports rearm the chain: success
 * resets the once and the timing strategy, failure the timing strategy alone. Start and Stop are
 * serialised by the control lock, while the state lock covers the pointers that the reports read.
 */
#include "MeetingFront/PaasReconnectImpl.h"

#include "CommonUtil/QzCLogUtil.h"
#include "MeetingFront/ConditionReconnectionStrategy.h"
#include "MeetingFront/FrontRecords.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "MeetingFront/OnceReconnectStrategy.h"
#include "MeetingFront/TimingReconnectionStrategy.h"

#include <algorithm>

namespace {

constexpr unsigned kInterval = static_cast<unsigned>(TimingReconnectionStrategy::kDefaultIntervalSeconds);

// How many seconds apart the countdown is logged for an interval.
unsigned CountdownStep(unsigned interval)
{
    // The bounds are inclusive: an interval of 30 gives 5, 31 gives 10. The result is at least 1,
    // which OnReconnectCountdown relies on because it divides by it.
    if (interval <= 5) return 1;
    if (interval <= 30) return 5;
    if (interval <= 60) return 10;
    if (interval <= 180) return 30;
    return 60;
}

} // namespace

PaasReconnectImpl::PaasReconnectImpl() = default;

PaasReconnectImpl::~PaasReconnectImpl() = default;

bool PaasReconnectImpl::Start()
{
    std::lock_guard<std::mutex> control(m_controlLock);
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        if (m_started) return true;
    }
    onlinemanager::IOnlineManager* online = MeetingFrontDataContainer::Instance()->GetOnlineManager();
    if (!online) {
        QZLOG("PaasReconnectImpl::Start: no online manager.\n");
        return false;
    }
    onlinemanager::IPaasOnline* paas = nullptr;
    if (online->GetPaasOnline(&paas) != 0 || !paas) {
        QZLOG("PaasReconnectImpl::Start: no PaaS-online object.\n");
        return false;
    }
    {
        // Stored before AddNotify, so a report that arrives during the registration already finds
        // the object through Paas().
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_paas = paas;
    }
    paas->AddNotify(this);

    // Built from the inside out, because each strategy takes a raw pointer to the one built before
    // it.
    auto timing = std::make_unique<TimingReconnectionStrategy>(
        [this](unsigned first, unsigned second) { OnReconnectCountdown(false, first, second); }, m_clock);
    auto once = std::make_unique<OnceReconnectStrategy>(
        timing.get(), [this](unsigned first, unsigned second) { OnFirstReconnect(true, first, second); });
    auto condition = std::make_unique<ConditionReconnectionStrategy>([this] { return IsLeftMeeting(); }, once.get(),
                                                                      once.get(), nullptr);
    // Taken before the moves below: once condition has been moved into the member, its get()
    // returns null.
    onlinemanager::IReconnectionStrategy* outermost = condition.get();
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_timing = std::move(timing);
        m_once = std::move(once);
        m_condition = std::move(condition);
    }
    // Called with the state lock released, since the report handlers take that lock and it is not
    // recursive. The strategies are already in the members by now, so a report can reset them.
    paas->SetReconnectionStrategy(outermost);
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_started = true;
    return true;
}

void PaasReconnectImpl::Stop()
{
    std::lock_guard<std::mutex> control(m_controlLock);
    onlinemanager::IPaasOnline* paas = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        // The swap leaves null behind, so a second Stop, or a Stop without a Start, makes no
        // outside calls, and a report still under way gets null from Paas().
        std::swap(paas, m_paas);
    }
    // Once these return the online manager neither asks the strategies nor reports to us.
    if (paas) {
        paas->SetReconnectionStrategy(nullptr);
        paas->RemoveNotify(this);
    }
    std::unique_ptr<ConditionReconnectionStrategy> condition;
    std::unique_ptr<OnceReconnectStrategy> once;
    std::unique_ptr<TimingReconnectionStrategy> timing;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        condition.swap(m_condition);
        once.swap(m_once);
        timing.swap(m_timing);
        m_started = false;
    }
    // The outer strategy goes first, because it points to the inner ones; they are destroyed with
    // the state lock free.
    condition.reset();
    once.reset();
    timing.reset();
}

bool PaasReconnectImpl::IsStarted()
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_started;
}

bool PaasReconnectImpl::IsLeftMeeting()
{
    return MeetingFrontDataContainer::Instance()->GetFlag(LEFT_MEETING);
}

void PaasReconnectImpl::SetClock(commonutil::IMonotonicClock* clock)
{
    std::lock_guard<std::mutex> control(m_controlLock);
    m_clock = clock;
}

onlinemanager::IPaasOnline* PaasReconnectImpl::Paas()
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_paas;
}

void PaasReconnectImpl::OnFirstReconnect(bool inMeeting, unsigned first, unsigned second)
{
    (void)inMeeting;
    (void)first;
    (void)second;
    QZLOG("Paas断线首次重连, 在会中.\n");
}

void PaasReconnectImpl::OnReconnectCountdown(bool flag, unsigned remaining, unsigned interval)
{
    (void)flag;
    const int seconds = static_cast<int>(remaining);
    // With an interval of 60 the step is 10, so 50 remaining seconds are logged and 45 are not;
    // with an interval of 3 the step is 1 and no second is skipped.
    if (seconds % static_cast<int>(CountdownStep(interval)) == 0)
        QZLOG("重连倒计时, 需间隔%u秒, %d秒之后开始重连.\n", interval, seconds);
}

void PaasReconnectImpl::OnReadyReconnect(int disconnectType)
{
    if (disconnectType == kIgnoredDisconnectType) return;
    if (onlinemanager::IPaasOnline* paas = Paas()) paas->AcknowledgeReconnect();
}

void PaasReconnectImpl::OnReconnectStart(int disconnectType)
{
    if (disconnectType == kIgnoredDisconnectType) return;
    QZLOG("===重连开始...===\n");
}

void PaasReconnectImpl::OnReconnectSucess(int disconnectType)
{
    if (disconnectType == kIgnoredDisconnectType) return;
    QZLOG("===重连成功===\n");
    onlinemanager::IPaasOnline* paas = Paas();
    if (!paas) return; // stopped meanwhile
    paas->AcknowledgeReconnect();
    {
        // Under the lock: Stop destroys the strategies only after taking them from here.
        std::lock_guard<std::mutex> guard(m_stateLock);
        // Rearming the once strategy gives the next loss an immediate attempt again; without it
        // the timing strategy would decide from the first check on.
        if (m_once) m_once->Reset(0);
        if (m_timing) m_timing->Reset(kInterval);
    }
    RestoreUserState(paas);
}

void PaasReconnectImpl::RestoreUserState(onlinemanager::IPaasOnline* paas)
{
    onlinemanager::IPaasUserState* state = nullptr;
    if (paas->GetUserState(&state) != 0 || !state) return;
    if (IsLeftMeeting()) {
        state->SetText(u"");
        return;
    }
    char16_t text[kStateTextCapacity] = {};
    // A text that could not be read is not published as an empty one.
    if (!state->GetText(text, kStateTextCapacity).success) {
        QZLOG("PaasReconnectImpl: the state text could not be read, not published again.\n");
        return;
    }
    // SetText reads up to the terminator, so the last unit is forced to zero whatever GetText
    // wrote; at most 511 units of text remain.
    text[kStateTextCapacity - 1] = 0;
    state->SetText(text);
}

void PaasReconnectImpl::OnReconnectFailed(int disconnectType, int reason)
{
    (void)reason;
    if (disconnectType == kIgnoredDisconnectType) return;
    QZLOG("===重连失败===\n");
    std::lock_guard<std::mutex> guard(m_stateLock);
    // The once strategy is left as it is, so a failed attempt is followed by the interval and not
    // by another immediate attempt.
    if (m_timing) m_timing->Reset(kInterval);
}
