/*
 * Carries out login requests one after another on a thread of its own. A Start call only queues a
 * builder; the thread turns it into a run of segments, each a list of stages, and Advance walks
 * them until a stage has to wait. The outcome of a waiting stage comes back from other threads
 * under a token and is posted to the thread, or the deadline passes, and the walk goes on. m_lock
 * guards the queues, the epoch and the notify pointers, while the run and its wait fields belong
 * to the thread alone. SetNotify must come before the first Start call.
 */
#include "LoginSequencer.h"

#include "CommonUtil/ExitProof.h"
#include "CommonUtil/QzCLogUtil.h"

#include <map>
#include <utility>

namespace loginmanagercore {

namespace {

// Steps waited for, by the token handed to their factory as user data. A `done` whose token is no
// longer here (step timed out, sequence stopped, manager gone) is dropped.
std::mutex g_tokensLock;
// Kept at process exit: answers may still arrive on other threads.
commonutil::ExitProof<std::map<uint64_t, LoginSequencer*>> g_tokens;
// Counted up before use, so the first token is 1 and 0 can mean that nothing is waited for.
uint64_t g_lastToken = 0;

uint64_t NewToken(LoginSequencer* owner)
{
    std::lock_guard<std::mutex> guard(g_tokensLock);
    uint64_t token = ++g_lastToken;
    (*g_tokens)[token] = owner;
    return token;
}

void DropToken(uint64_t token)
{
    if (token == 0) return;
    std::lock_guard<std::mutex> guard(g_tokensLock);
    g_tokens->erase(token);
}

void DropTokens(LoginSequencer* owner)
{
    std::lock_guard<std::mutex> guard(g_tokensLock);
    for (auto it = g_tokens->begin(); it != g_tokens->end();) {
        if (it->second == owner)
            it = g_tokens->erase(it);
        else
            ++it;
    }
}

constexpr int kFirstStep = 2;
constexpr int kLastStep = 14;
constexpr int kRoomEntryStep = 14;
constexpr int kRefused = 1;
// The error of an entrance answer that did not come in time (a connection failure to the SDK).
constexpr int32_t kEntranceTimedOut = 110;
// An answer with state 0 or 1 lets the run go on; 2 is neither, so it stands for a failed query.
constexpr int32_t kEntranceFailed = 2;

} // namespace

LoginSequencer::LoginSequencer(std::unique_ptr<IEntranceQuery> entrance, TimeoutSource timeouts)
    : m_entrance(std::move(entrance)), m_timeouts(std::move(timeouts))
{
    m_thread = std::thread([this] { ThreadMain(); });
    // Kept apart from m_thread, whose own id is empty after a join or detach, so UnInit can still
    // tell whether it runs on the manager thread.
    m_threadId = m_thread.get_id();
}

LoginSequencer::~LoginSequencer()
{
    UnInit();
    std::lock_guard<std::mutex> joining(m_joinLock);
    if (m_thread.joinable()) m_thread.detach(); // released from its own report: the thread ends on its own
}

HRESULT LoginSequencer::SetNotify(loginmanager::INotify* notify, loginmanager::IDataSource* source)
{
    // Both pointers are needed, since Queue refuses requests while either is null. They are
    // borrowed, without a reference taken, and must stay valid until UnInit returns.
    if (!notify || !source) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_lock);
    m_notify = notify;
    m_source = source;
    return S_OK;
}

HRESULT LoginSequencer::RegisterWorkFlow(int id, loginmanager::WorkFlowFactory factory, void* context)
{
    // Ids 2 to 14 are accepted; the entrance query has no factory here, so 1 is refused.
    // Registering an id again replaces its factory for later steps.
    if (id < kFirstStep || id > kLastStep || !factory) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_lock);
    m_factories[id] = Factory{factory, context};
    return S_OK;
}

int LoginSequencer::StartUpdateServer()
{
    return Queue([this] { return BuildUpdateServer(); }, "StartUpdateServer");
}

int LoginSequencer::StartAccountLogin()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A refusal is used up by one login of either kind. After a failed entrance query the next
        // login call returns 1 and clears the flag, and the one after that is queued as usual.
        if (m_refuseNextLogin) {
            m_refuseNextLogin = false;
            QZLOG("LoginManager::StartAccountLogin refused: the entrance server was not reached.\n");
            return kRefused;
        }
    }
    return Queue([this] { return BuildAccountLogin(); }, "StartAccountLogin");
}

int LoginSequencer::StartAnonymousLogin(int startFlag)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_refuseNextLogin) {
            m_refuseNextLogin = false;
            QZLOG("LoginManager::StartAnonymousLogin refused: the entrance server was not reached.\n");
            return kRefused;
        }
    }
    return Queue([this, startFlag] { return BuildAnonymousLogin(startFlag); }, "StartAnonymousLogin");
}

int LoginSequencer::StartStartup(bool notOwnRoom, int reconnect)
{
    (void)reconnect;
    return Queue([this, notOwnRoom] { return BuildStartup(notOwnRoom); }, "StartStartup");
}

// Returns 0 once the request is queued; how the run goes is told through the notify. Only the
// first request posts StartNextRun, because the end of a run posts the next one. Two quick calls
// thus leave two pending builders but one task, and they run in the order of the calls.
int LoginSequencer::Queue(std::function<Run()> build, const char* name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_notify || !m_source || m_stopThread) {
        QZLOG("LoginManager::%s refused: not initialised.\n", name);
        return kRefused;
    }
    m_pendingRuns.push_back(std::move(build));
    if (!m_running) {
        m_running = true;
        m_tasks.push_back(TaskItem{true, [this] { StartNextRun(); }});
        m_wake.notify_all();
    }
    QZLOG("LoginManager::%s queued.\n", name);
    return 0;
}

void LoginSequencer::StopLogin()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The run itself may be in use on the manager thread and cannot be freed here. The new
        // epoch makes Advance and FinishSegment give it up at their next check, even when this
        // call comes from inside a report.
        ++m_epoch;
        m_pendingRuns.clear();
        // Outcomes and starts of the stopped run go; other requests stay.
        for (auto it = m_tasks.begin(); it != m_tasks.end();) {
            if (it->runTask)
                it = m_tasks.erase(it);
            else
                ++it;
        }
        m_running = false;
        // This clean-up goes to the back of the queue, so the StartNextRun of a later Start call
        // lands behind it and finds m_run empty. It is itself a run task: a second StopLogin
        // removes it and adds its own.
        m_tasks.push_back(TaskItem{true, [this] {
            // The run of the old epoch is dropped where it stands.
            DropToken(m_waitToken);
            m_waitToken = 0;
            m_run.reset();
        }});
        m_wake.notify_all();
    }
    // Done after m_lock is released. DoneEntry takes the token lock and then m_lock through Post,
    // so taking them here in the other order could deadlock.
    DropTokens(this);
    if (m_entrance) m_entrance->Cancel();
    QZLOG("LoginManager::StopLogin\n");
}

void LoginSequencer::EndMeeting()
{
    // Posted because the flag belongs to the manager thread, and marked as no run task so that
    // StopLogin leaves it queued. The flag is cleared before the report, so a second EndMeeting
    // restores nothing.
    Post(
        [this] {
            if (!m_roomReplacedFeatures) return;
            m_roomReplacedFeatures = false;
            if (loginmanager::INotify* notify = Notify()) notify->RestoreNetFeature();
        },
        false);
}

void LoginSequencer::UnInit()
{
    StopLogin();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // From here on Post and Queue refuse work, and the thread leaves its loop without running
        // the tasks still queued.
        m_stopThread = true;
        m_notify = nullptr;
        m_source = nullptr;
        m_wake.notify_all();
    }
    // The caller frees the notify and data source once this returns, and a task in flight may
    // still hold them: the thread ends first. Its tasks only call the SDK's notify, data source
    // and step factories, none of which waits for the releasing thread. From the thread's own
    // report it cannot be joined; it stops after that report.
    if (m_threadId == std::this_thread::get_id()) return;
    // Two callers may arrive together, or the destructor may follow an earlier UnInit; the later
    // one finds the thread no longer joinable and returns.
    std::lock_guard<std::mutex> joining(m_joinLock);
    if (m_thread.joinable()) m_thread.join();
}

bool LoginSequencer::IsRunning()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_running;
}

void LoginSequencer::Post(Task task, bool runTask)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stopThread) return;
    m_tasks.push_back(TaskItem{runTask, std::move(task)});
    m_wake.notify_all();
}

// The loop checks for the stop first, then for tasks, and sleeps only when there are none. Tasks
// run without m_lock, since they take it themselves through Post and Notify.
void LoginSequencer::ThreadMain()
{
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        if (m_stopThread) break;
        if (!m_tasks.empty()) {
            Task task = std::move(m_tasks.front().fn);
            m_tasks.pop_front();
            guard.unlock();
            task();
            guard.lock();
            continue;
        }
        if (m_waitToken != 0) {
            // An outcome posted just as the deadline passes wins, because the time-out counts only
            // while no task is queued. The deadline is a fixed point in time, so waking early for
            // another task does not lengthen the wait.
            if (m_wake.wait_until(guard, m_deadline) == std::cv_status::timeout && m_tasks.empty() &&
                m_waitToken != 0 && !m_stopThread) {
                guard.unlock();
                StepTimedOut();
                guard.lock();
            }
        } else {
            m_wake.wait(guard);
        }
    }
    guard.unlock();
    // A task in flight when StopLogin dropped the tokens may have made a new one since. Dropping
    // again as the thread ends keeps DoneEntry from finding an owner that is going away.
    DropTokens(this);
}

void LoginSequencer::StartNextRun()
{
    if (m_run) return;
    std::function<Run()> build;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The check and the change of m_running share one lock. A request that comes at the same
        // moment is either found here or sees false in Queue and posts a new start.
        if (m_pendingRuns.empty()) {
            m_running = false;
            return;
        }
        build = std::move(m_pendingRuns.front());
        m_pendingRuns.pop_front();
        // Noted before the builder runs, because builders already report the start to the notify.
        // If that report calls StopLogin, the epochs differ and Advance drops the run before its
        // first stage.
        m_runEpoch = m_epoch;
    }
    m_run = std::make_unique<Run>(build());
    Advance();
}

// Runs stages until one waits for an outcome or the run ends.
void LoginSequencer::Advance()
{
    while (m_run) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // No next run is posted here: StopLogin has set m_running to false, so the next Start
            // call posts its own.
            if (m_runEpoch != m_epoch) {
                m_run.reset();
                return;
            }
        }
        if (m_run->segments.empty()) {
            m_run.reset();
            // Posted instead of called, so that tasks already queued, such as an EndMeeting, get
            // their turn between two runs.
            Post([this] { StartNextRun(); });
            return;
        }
        Segment& segment = m_run->segments.front();
        if (m_run->next >= segment.stages.size()) {
            FinishSegment(true);
            continue;
        }
        // Copied, because the action of XvpSteps inserts into this same vector and may move its
        // elements while the action is running. next is raised beforehand, so the walk resumes
        // after this stage once its outcome is in.
        Stage stage = segment.stages[m_run->next++];
        if (stage.entrance) {
            if (!StartEntrance()) FinishSegment(false);
            else return;
        } else if (stage.step != 0) {
            if (!CallFactory(stage.step)) FinishSegment(false);
            else return;
        } else if (stage.action && !stage.action()) {
            FinishSegment(false);
        }
    }
}

// Reports the first segment's outcome; a failure ends the run.
void LoginSequencer::FinishSegment(bool ok)
{
    // Taken out of the run before its callbacks are called, since after may append further
    // segments. On failure the remaining ones are cleared first: a failed entrance query, for
    // example, drops the segment with step 3. The caller has to call Advance or loop on, as
    // nothing here moves the run forward.
    Segment segment = std::move(m_run->segments.front());
    m_run->segments.pop_front();
    m_run->next = 0;
    if (!ok) m_run->segments.clear();
    uint64_t epoch = m_runEpoch;
    if (segment.complete) segment.complete(ok);
    if (!m_run) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (epoch != m_epoch) return; // stopped from the report
    }
    if (segment.after) segment.after(ok);
}

bool LoginSequencer::CallFactory(int step)
{
    Factory factory;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Copied under the lock and called without it, so the factory may call back into the
        // sequencer.
        factory = m_factories[step];
    }
    if (!factory.factory) {
        QZLOG("LoginManager: no work flow registered for step %d.\n", step);
        return false;
    }
    StepTimeouts timeouts = m_timeouts ? m_timeouts() : StepTimeouts{};
    m_waitStep = step;
    m_deadline = std::chrono::steady_clock::now() + (step == kRoomEntryStep ? timeouts.roomEntry : timeouts.step);
    // The wait is set up in full before the factory is called, as it may report at once. Even then
    // DoneEntry only posts, so StepDone runs after the current task has returned.
    m_waitToken = NewToken(this);
    QZLOG("LoginManager: step %d starts.\n", step);
    // The token travels as the user data; it is only compared, never dereferenced.
    factory.factory(reinterpret_cast<void*>(static_cast<uintptr_t>(m_waitToken)), factory.context, &DoneEntry);
    return true;
}

void LoginSequencer::DoneEntry(void* userData, int32_t result, int32_t code)
{
    uint64_t token = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(userData));
    // Held across Post, so the owner cannot finish UnInit between the lookup and the call:
    // dropping its tokens needs this lock. Erasing the token makes a second report of the same
    // step a late one.
    std::lock_guard<std::mutex> guard(g_tokensLock);
    auto it = g_tokens->find(token);
    if (it == g_tokens->end()) {
        QZLOG("LoginManager: late step outcome %d (code %d) dropped.\n", int(result), int(code));
        return;
    }
    LoginSequencer* owner = it->second;
    g_tokens->erase(it);
    owner->Post([owner, token, result, code] { owner->StepDone(token, result, code); });
}

void LoginSequencer::StepDone(uint64_t token, int32_t result, int32_t code)
{
    // An outcome may be posted just as the step times out, with its token already gone from the
    // table. By then m_waitToken is 0 or belongs to a newer step, and the outcome is ignored.
    if (token != m_waitToken || !m_run) return;
    m_waitToken = 0;
    QZLOG("LoginManager: step %d done, result %d, code %d.\n", m_waitStep, int(result), int(code));
    if (result != 0)
        FinishSegment(false);
    // Needed after success and failure alike: it starts the next stage, or ends the run when no
    // segments are left.
    Advance();
}

void LoginSequencer::StepTimedOut()
{
    DropToken(m_waitToken);
    m_waitToken = 0;
    if (!m_run) return;
    // Step 0 marks the entrance query, as registered steps begin at 2. It is reported with state 2
    // and error 110 before the segment fails; other steps fail the segment without such a report.
    if (m_waitStep == 0) {
        // The entrance's own time-out: told as a failed answer, which the SDK records.
        QZLOG("LoginManager: the entrance server did not answer in time.\n");
        if (m_entrance) m_entrance->Cancel();
        loginmanager::EntranceServerData data;
        data.state = kEntranceFailed;
        data.error = kEntranceTimedOut;
        if (loginmanager::INotify* notify = Notify()) notify->OnActionResult(1, &data);
    } else {
        QZLOG("LoginManager: step %d timed out.\n", m_waitStep);
    }
    FinishSegment(false);
    Advance();
}

bool LoginSequencer::StartEntrance()
{
    loginmanager::IDataSource* source = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        source = m_source;
    }
    if (!m_entrance || !source) return false;
    loginmanager::LoginEntranceInfo entrance{};
    loginmanager::ClientVersionInfo client{};
    source->GetLoginEntranceInfo(&entrance);
    source->GetClientVersionInfo(&client);
    // The fields come from the data source, so their last element is set to zero to end the text
    // there at the latest.
    entrance.entrance[511] = 0;
    client.version[63] = 0;
    client.device_id[63] = 0;
    StepTimeouts timeouts = m_timeouts ? m_timeouts() : StepTimeouts{};
    m_waitStep = 0;
    m_deadline = std::chrono::steady_clock::now() + timeouts.entrance;
    // Registered before Start, because the answer may come on another thread before Start returns.
    uint64_t token = NewToken(this);
    m_waitToken = token;
    bool started = m_entrance->Start(entrance, client, [this, token](const loginmanager::EntranceServerData& data) {
        {
            std::lock_guard<std::mutex> guard(g_tokensLock);
            // Whoever erases the token first decides: after a time-out or a stop it is gone, and
            // the answer is dropped.
            if (g_tokens->erase(token) == 0) return;
        }
        // The answer is passed by reference and may end with the callback, while the posted task
        // runs later; the shared copy lives as long as the task does.
        auto copy = std::make_shared<loginmanager::EntranceServerData>(data);
        Post([this, token, copy] {
            if (token != m_waitToken || !m_run) return;
            m_waitToken = 0;
            if (loginmanager::INotify* notify = Notify()) notify->OnActionResult(1, copy.get());
            // States 0 and 1 go on to the next stage. The notify has seen the answer by then, so
            // it comes before the segment's completion report.
            if (copy->state != 0 && copy->state != 1) FinishSegment(false);
            Advance();
        });
    });
    if (!started) {
        DropToken(token);
        m_waitToken = 0;
        QZLOG("LoginManager: the entrance query could not start.\n");
        // The entrance failure is still reported as an answer of the failed kind.
        loginmanager::EntranceServerData data;
        data.state = kEntranceFailed;
        if (loginmanager::INotify* notify = Notify()) notify->OnActionResult(1, &data);
        return false;
    }
    return true;
}

loginmanager::INotify* LoginSequencer::Notify()
{
    // The pointer is read under the lock and used outside it, so a report may call StopLogin or a
    // Start method without deadlock. It is null after UnInit, hence the test at each use.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_notify;
}

LoginSequencer::Stage LoginSequencer::Step(int id)
{
    // A stage is one of three kinds, tested by Advance in this order: the entrance flag, a step
    // number other than 0, or an action.
    return Stage{id, false, nullptr};
}

LoginSequencer::Stage LoginSequencer::Action(std::function<bool()> action)
{
    return Stage{0, false, std::move(action)};
}

// Appends steps 6, 7 and 8 to the running segment when the XVP login is on at this point.
LoginSequencer::Stage LoginSequencer::XvpSteps()
{
    return Action([this] {
        loginmanager::IDataSource* source = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            source = m_source;
        }
        // Asked when the stage is reached, not when the run is built, so what earlier steps
        // changed counts. Since next already points past this stage, the steps land directly
        // behind it: in the account login it is index 5, and they become 6, 7 and 8.
        if (source && source->IsXvpLoginEnabled() && m_run && !m_run->segments.empty()) {
            auto& stages = m_run->segments.front().stages;
            stages.insert(stages.begin() + static_cast<std::ptrdiff_t>(m_run->next), {Step(6), Step(7), Step(8)});
        }
        return true;
    });
}

LoginSequencer::Run LoginSequencer::BuildUpdateServer()
{
    // Two segments give two reports: one once the entrance query is over, and one for the whole
    // update after step 3.
    Run run;
    if (loginmanager::INotify* notify = Notify()) notify->OnUpdateServerStart();
    Segment entrance;
    entrance.stages.push_back(Stage{0, true, nullptr});
    entrance.complete = [this](bool ok) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Set before the report, so a login started from inside it already meets the new
            // value. A later successful query clears a refusal that was not used up.
            m_refuseNextLogin = !ok;
        }
        if (loginmanager::INotify* notify = Notify()) notify->OnUpdateServerCompleted(ok);
    };
    entrance.after = [this](bool ok) {
        // After a failed query step 3 is skipped; the update still gets its one completion.
        if (ok) return;
        if (loginmanager::INotify* notify = Notify()) notify->OnUpdateServerAllActionCompleted(false);
    };
    Segment config;
    config.stages.push_back(Step(3));
    config.complete = [this](bool ok) {
        if (loginmanager::INotify* notify = Notify()) notify->OnUpdateServerAllActionCompleted(ok);
    };
    run.segments.push_back(std::move(entrance));
    run.segments.push_back(std::move(config));
    return run;
}

LoginSequencer::Run LoginSequencer::BuildAccountLogin()
{
    Run run;
    if (loginmanager::INotify* notify = Notify()) notify->OnAccountLoginStart();
    Segment login;
    // Steps 6 to 8 join this same segment, so a failure in them fails the account login as a
    // whole. The net features are saved after step 5 and before those steps.
    login.stages = {Step(2), Step(4), Step(10), Step(5), Action([this] {
                        m_accountFeaturesSaved = true;
                        m_roomReplacedFeatures = false;
                        if (loginmanager::INotify* notify = Notify()) notify->SaveNetFeature();
                        return true;
                    }),
                    XvpSteps()};
    login.complete = [this](bool ok) {
        if (loginmanager::INotify* notify = Notify()) notify->OnAccountLoginCompleted(ok);
    };
    run.segments.push_back(std::move(login));
    return run;
}

LoginSequencer::Run LoginSequencer::BuildAnonymousLogin(int startFlag)
{
    Run run;
    if (loginmanager::INotify* notify = Notify()) notify->OnAnonymousLoginStart();
    Segment login;
    // A reconnection (flag 1) keeps the verification, token and net features it has.
    if (startFlag != 1) login.stages = {Step(2), Step(4)};
    login.stages.push_back(Step(9));
    if (startFlag != 1) {
        login.stages.push_back(Step(5));
        login.stages.push_back(Action([this] {
            // The room's features now stand in for the account's, until the meeting ends.
            m_roomReplacedFeatures = m_accountFeaturesSaved;
            return true;
        }));
    }
    for (int id : {12, 13, 14}) login.stages.push_back(Step(id));
    login.complete = [this](bool ok) {
        if (loginmanager::INotify* notify = Notify()) notify->OnAnonymousLoginCompleted(ok);
    };
    login.after = [this](bool ok) {
        if (!ok || !m_run) return;
        loginmanager::IDataSource* source = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            source = m_source;
        }
        if (!source || !source->IsXvpLoginEnabled()) return;
        Segment paas;
        paas.stages = {Step(6), Step(7), Step(8)};
        paas.complete = [this](bool paasOk) {
            if (loginmanager::INotify* notify = Notify()) notify->OnStartLoginPaasCompleted(paasOk);
        };
        // Added after the login has been reported as complete, so a failure of steps 6 to 8 gets a
        // report of its own and leaves the login's result as it was. Advance finds the new segment
        // on its next pass and continues the same run.
        m_run->segments.push_back(std::move(paas));
    };
    run.segments.push_back(std::move(login));
    return run;
}

LoginSequencer::Run LoginSequencer::BuildStartup(bool notOwnRoom)
{
    Run run;
    if (loginmanager::INotify* notify = Notify()) notify->OnStartupStart();
    Segment enter;
    enter.stages.push_back(Step(11));
    // The stages are 11, 12, 13, 14, with 9 placed after 11 when the room is not the user's own.
    if (notOwnRoom) enter.stages.push_back(Step(9));
    for (int id : {12, 13, 14}) enter.stages.push_back(Step(id));
    enter.complete = [this](bool ok) {
        if (loginmanager::INotify* notify = Notify()) notify->OnStartupCompleted(ok);
    };
    run.segments.push_back(std::move(enter));
    return run;
}

} // namespace loginmanagercore
