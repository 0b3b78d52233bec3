// A login step's wait for the front or meeting server, bounded: a server that took the
// connection and then says nothing fails the login as one that could not be reached, as the
// entrance's own wait does, instead of leaving it to the login manager's last guard. Armed when
// the step starts to wait, renewed by each sign of life of the servers, disarmed by the answer.
// A bound that passes while an answer to its own request waits for the application's thread
// (held by a host's handler) starts again; nothing else the servers sent counts.
#pragma once

#include "CommonUtil/MonotonicClock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ServerSilenceBound {
public:
    // The longest silence of the servers while a step waits.
    static constexpr uint64_t kSilenceMs = 10000;

    // What the guarded request waits for, by server: the command ids of its answers. A server
    // with none is not asked of; one with some answers also by its session's opening, failure
    // or close.
    struct Answers {
        std::vector<uint32_t> front;
        std::vector<uint32_t> meeting;
    };

    // `onSilent` runs on the bound's own thread when the bound passes; `who` names it in the log.
    ServerSilenceBound(const char* who, Answers answers, std::function<void()> onSilent);
    // Ends a bound that is passing first.
    ~ServerSilenceBound();
    ServerSilenceBound(const ServerSilenceBound&) = delete;
    ServerSilenceBound& operator=(const ServerSilenceBound&) = delete;

    void Arm();
    // Starts the bound again when it runs (a sign of life); nothing when none runs.
    void Renew();
    void Disarm();
    // Takes the timer down: after this no bound passes until the next Arm.
    void Stop();
    // For tests: the clock the bound runs on (null: the system clock); disarms.
    void SetClock(commonutil::IMonotonicClock* clock);

    // The login's error record for servers that fell silent: the network's code for the host.
    static void WriteLoginError();

private:
    // Whether an answer to the guarded request was received and waits to be handled.
    bool AnswerWaits() const;
    void Schedule(bool renew);
    void OnPassed(uint64_t generation);

    const char* m_who;
    const Answers m_answers;
    std::function<void()> m_onSilent;
    // The timer and its clock, the armed bound's timer id (0: none) and its generation (a bound
    // passes only while it is the one armed). The timer is cancelled and taken down outside the
    // lock, as a passing bound takes it.
    std::mutex m_lock;
    commonutil::IMonotonicClock* m_clock = nullptr;
    std::unique_ptr<commonutil::CancellableTimer> m_timer;
    uint32_t m_bound = 0;
    uint64_t m_generation = 0;
};
