// The login manager's sequencer: runs the login sequences, one at a time, from the step factories
// the SDK registers. Every factory and every report runs on the sequencer's own thread, after the
// start call has returned; a step's `done` only queues its outcome, so that a factory (which may
// join an engine thread) is never called from inside a `done`.
#pragma once

#include "MeetingManagers.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loginmanagercore {

// The entrance server's query (1000 out, 1100 back). `answer` may come on any thread, once per
// Start that returned true; nothing comes after Cancel has returned.
class IEntranceQuery {
public:
    virtual ~IEntranceQuery() = default;
    virtual bool Start(const loginmanager::LoginEntranceInfo& entrance, const loginmanager::ClientVersionInfo& client,
                       std::function<void(const loginmanager::EntranceServerData&)> answer) = 0;
    virtual void Cancel() = 0;
};

// How long a step may run before it fails the sequence, read when the step starts.
struct StepTimeouts {
    // The entrance query; past it the query fails as a connection that got no answer.
    std::chrono::milliseconds entrance{10000};
    // A last guard: each step's own requests time out well before it.
    std::chrono::milliseconds step{60000};
    // The room entry (step 14) waits while the waiting room holds the user.
    std::chrono::milliseconds roomEntry{600000};
};

class LoginSequencer {
public:
    using TimeoutSource = std::function<StepTimeouts()>;

    // `entrance` may be null: the server update then fails at its query.
    LoginSequencer(std::unique_ptr<IEntranceQuery> entrance, TimeoutSource timeouts);
    ~LoginSequencer();
    LoginSequencer(const LoginSequencer&) = delete;
    LoginSequencer& operator=(const LoginSequencer&) = delete;

    HRESULT SetNotify(loginmanager::INotify* notify, loginmanager::IDataSource* source);
    HRESULT RegisterWorkFlow(int id, loginmanager::WorkFlowFactory factory, void* context);
    int StartUpdateServer();
    int StartAccountLogin();
    int StartAnonymousLogin(int startFlag);
    int StartStartup(bool notOwnRoom, int reconnect);
    void StopLogin();
    void EndMeeting();
    // Stops the sequences and ends the thread: once this returns, the notify, data source and
    // step factories are no longer used.
    void UnInit();

    // For the test control.
    bool IsRunning();
    std::thread::id ThreadId() const { return m_threadId; }

private:
    struct Stage {
        int step = 0;                              // a step id, or 0 for `action`
        bool entrance = false;                     // the entrance query
        std::function<bool()> action;              // false fails the segment
    };
    struct Segment {
        std::vector<Stage> stages;
        std::function<void(bool)> complete;        // the segment's completion report
        std::function<void(bool)> after;           // runs after `complete` (may add segments)
    };
    struct Run {
        std::deque<Segment> segments;
        size_t next = 0;                           // next stage of the first segment
    };
    using Task = std::function<void()>;
    struct TaskItem {
        bool runTask; // belongs to the running sequence: StopLogin drops it
        Task fn;
    };

    int Queue(std::function<Run()> build, const char* name);
    void Post(Task task, bool runTask = true);
    void ThreadMain();
    void Advance();
    void FinishSegment(bool ok);
    void StartNextRun();
    void StepDone(uint64_t token, int32_t result, int32_t code);
    void StepTimedOut();
    static void DoneEntry(void* userData, int32_t result, int32_t code);
    bool CallFactory(int step);
    bool StartEntrance();

    loginmanager::INotify* Notify();
    static Stage Step(int id);
    static Stage Action(std::function<bool()> action);
    Stage XvpSteps();
    Run BuildUpdateServer();
    Run BuildAccountLogin();
    Run BuildAnonymousLogin(int startFlag);
    Run BuildStartup(bool notOwnRoom);

    // Guarded by m_lock.
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<TaskItem> m_tasks;
    std::deque<std::function<Run()>> m_pendingRuns;
    bool m_running = false;       // a run is going or queued to start
    bool m_stopThread = false;
    bool m_refuseNextLogin = false;
    uint64_t m_epoch = 0;         // StopLogin drops everything of an older epoch
    loginmanager::INotify* m_notify = nullptr;
    loginmanager::IDataSource* m_source = nullptr;
    struct Factory {
        loginmanager::WorkFlowFactory factory = nullptr;
        void* context = nullptr;
    };
    Factory m_factories[15];

    // Used on the sequencer's thread only.
    std::unique_ptr<Run> m_run;
    uint64_t m_runEpoch = 0;
    uint64_t m_waitToken = 0;     // the step or query waited for, 0 for none
    int m_waitStep = 0;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_accountFeaturesSaved = false;
    bool m_roomReplacedFeatures = false;

    std::unique_ptr<IEntranceQuery> m_entrance;
    TimeoutSource m_timeouts;
    std::mutex m_joinLock; // UnInit may come from two threads at once
    std::thread m_thread;
    std::thread::id m_threadId;
};

} // namespace loginmanagercore
