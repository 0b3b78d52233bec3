/*
 * Runs one restartable timeout for a login step and calls the stored callback when it passes
 * without an answer. Arming, renewing and disarming replace or drop the timer entry and raise
 * m_generation, so a timer callback already on its way finds itself outdated in OnPassed and does
 * nothing. Before reporting silence, OnPassed looks for an answer that was received but not yet
 * handled, and starts the bound again if there is one.
 */
#include "MeetingFront/ServerSilenceBound.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TestPoint.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "data/MeetingDataContainer.h"
#include "session/ServerMsgProcessor.h"

#include <utility>

namespace {

// The kind of a start-up failure whose server could not be reached (STARTUP_CONNECT_SERVER_FAIL).
constexpr int32_t kConnectServerFail = 2;

} // namespace

ServerSilenceBound::ServerSilenceBound(const char* who, Answers answers, std::function<void()> onSilent)
    : m_who(who), m_answers(std::move(answers)), m_onSilent(std::move(onSilent))
{
}

ServerSilenceBound::~ServerSilenceBound()
{
    Stop();
}

void ServerSilenceBound::Arm()
{
    Schedule(false);
}

void ServerSilenceBound::Renew()
{
    Schedule(true);
}

void ServerSilenceBound::Schedule(bool renew)
{
    commonutil::CancellableTimer* timer = nullptr;
    uint32_t previous = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Checked under the lock, so a Renew that comes after Disarm, or after the bound passed,
        // does not start a new one.
        if (renew && m_bound == 0) return;
        if (!m_timer) m_timer = std::make_unique<commonutil::CancellableTimer>(m_clock);
        timer = m_timer.get();
        previous = std::exchange(m_bound, 0);
        // On a fresh object Arm makes this 1 and a Renew makes it 2; the callback that carries 1
        // then no longer matches.
        const uint64_t generation = ++m_generation;
        const int64_t bound =
            commonutil::TestValue("ServerSilenceBound: the bound", static_cast<int64_t>(kSilenceMs));
        m_bound = timer->Schedule(static_cast<uint64_t>(bound), [this, generation] { OnPassed(generation); });
    }
    if (previous) timer->Cancel(previous);
}

void ServerSilenceBound::Disarm()
{
    commonutil::CancellableTimer* timer = nullptr;
    uint32_t previous = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        timer = m_timer.get();
        previous = std::exchange(m_bound, 0);
        ++m_generation;
    }
    if (timer && previous) timer->Cancel(previous);
}

void ServerSilenceBound::Stop()
{
    // Declared outside the locked block so that the timer is destroyed after the guard is
    // released; an OnPassed waiting for m_lock can then take it, see the new generation and
    // return.
    std::unique_ptr<commonutil::CancellableTimer> timer;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        timer.swap(m_timer);
        m_bound = 0;
        ++m_generation;
    }
}

void ServerSilenceBound::SetClock(commonutil::IMonotonicClock* clock)
{
    // The clock is read only when Schedule creates a timer, so the old timer has to go for the new
    // clock to take effect.
    Stop();
    std::lock_guard<std::mutex> guard(m_lock);
    m_clock = clock;
}

void ServerSilenceBound::OnPassed(uint64_t generation)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (generation != m_generation) return;
        // Cleared before the callback runs: StartupMeetingImpl's callback ends in Disarm, which
        // then finds no id and does not cancel the entry it is running in.
        m_bound = 0;
    }
    // The server did answer: its answer waits for the application's thread, which the host's
    // code may hold (a handler of the meeting just left). Not silence: counted again from here.
    // What else waits there (the old meeting's messages) says nothing of this request.
    if (AnswerWaits()) {
        QZLOG("%s: the server's answer waits for its turn on the application's thread, the bound starts again.\n",
              m_who);
        commonutil::TestPoint("ServerSilenceBound: an answer waits its turn");
        Schedule(false);
        return;
    }
    QZLOG("%s: the server said nothing for %u ms, the login fails.\n", m_who, static_cast<unsigned>(kSilenceMs));
    m_onSilent();
}

bool ServerSilenceBound::AnswerWaits() const
{
    meetingcore::MeetingDataContainer* data = MeetingFrontDataContainer::Instance()->GetDataContainer();
    if (!data) return false;
    meetingcore::ServerMsgProcessor* front = data->GetFrontServerProcessor();
    meetingcore::ServerMsgProcessor* meeting = data->GetMeetingServerProcessor();
    return (front && !m_answers.front.empty() && front->HasPendingAnswer(m_answers.front)) ||
           (meeting && !m_answers.meeting.empty() && meeting->HasPendingAnswer(m_answers.meeting));
}

void ServerSilenceBound::WriteLoginError()
{
    MeetingFrontDataContainer* front = MeetingFrontDataContainer::Instance();
    // Starts from the current record, so the fields not set below keep their values; an earlier
    // error code is reset to 0.
    LoginErrorInfo error = front->GetLoginError();
    error.stage = LOGIN_STAGE_VERIFY_ANONYMOUS_STARTUP;
    error.kind = kConnectServerFail;
    error.timed_out = 1;
    error.code = 0;
    front->SetLoginError(error);
}
