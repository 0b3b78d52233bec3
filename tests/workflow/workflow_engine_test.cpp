/*
 * Tests an engine that runs a list of steps in order, where a step only begins its work and its
 * outcome is reported later from another thread. Steps and the final callback write short texts to
 * one recorder, and most tests compare the complete sequence, which also catches events that
 * should not have happened. A successful run gives every step a finish, a failed or stopped one
 * gives every step a cancel, and the callback comes last. Tests wait for the callback's text and
 * then call Stop(true), so that the run is over before they look at the results.
 */
#include "CommonUtil/WorkFlowEngine.h"

#include "TestWait.h"
#include "capture_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using commonutil::IWorkFlow;
using commonutil::IWorkFlowCompletedNotify;
using commonutil::WorkFlowEngine;

namespace {

using Events = std::vector<std::string>;
constexpr auto kTimeout = vyntest::kWaitTimeout;

// Everything the steps and the callback did, in order, from whatever thread.
class Recorder {
public:
    void Add(const std::string& e)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_events.push_back(e);
        m_cond.notify_all();
    }
    // Waits until `e` has been recorded `times` times.
    bool WaitFor(const std::string& e, size_t times = 1)
    {
        std::unique_lock<std::mutex> g(m_mutex);
        // Counts over the whole history, so an event recorded before the call is not missed. For
        // the same reason a second run must be awaited with times = 2: the first run's entry is
        // still there.
        return m_cond.wait_for(g, kTimeout, [&] {
            size_t n = 0;
            for (auto& x : m_events)
                if (x == e) ++n;
            return n >= times;
        });
    }
    Events Get()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    Events m_events;
};

// Completions come from threads of their own, as outside answers do; joined before the engine goes.
class Reporters {
public:
    ~Reporters() { JoinAll(); }
    void Report(IWorkFlowCompletedNotify* notify, bool ok, int32_t code)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // Captures copies, since Report returns at once. The completion may therefore reach the
        // engine even before the step's OnWorkFlowExcute has returned, and notify must stay valid
        // until the thread is joined.
        m_threads.emplace_back([=] { notify->OnWorkFlowCompleted(ok, code, 0); });
    }
    void JoinAll()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            // Moves the threads out and joins them without the lock, so a Report from another
            // thread is not held up meanwhile. A thread added after the swap is left for the next
            // call, and a repeated call finds an empty list, so nothing is joined twice.
            threads.swap(m_threads);
        }
        for (auto& t : threads) t.join();
    }

private:
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
};

// Hang starts but never reports, so only a stop or the engine's destruction ends it. CannotStart
// refuses at once, and no completion follows.
enum class Kind { Ok, Fail, Hang, CannotStart };

struct Step : IWorkFlow {
    Step(std::string n, Kind k, int32_t c, Recorder& r, Reporters& p) : name(std::move(n)), kind(k), code(c), rec(r), rep(p) {}
    // True means that the step has begun and its outcome comes through notify; false means that it
    // never began.
    bool OnWorkFlowExcute(IWorkFlowCompletedNotify* notify) override
    {
        rec.Add("exec " + name);
        switch (kind) {
        case Kind::Ok: rep.Report(notify, true, code); return true;
        case Kind::Fail: rep.Report(notify, false, code); return true;
        case Kind::Hang: return true;
        case Kind::CannotStart: return false;
        }
        return false;
    }
    void OnWorkFlowCancel() override { rec.Add("cancel " + name); }
    void OnWorkFlowFinished() override { rec.Add("finish " + name); }

    std::string name;
    Kind kind;
    int32_t code;
    // References, so both must outlive the engine, which shares ownership of the steps and calls
    // them until its run is over.
    Recorder& rec;
    Reporters& rep;
};

struct StepPlan {
    Kind kind;
    int32_t code;
};

enum class Action { None, StopDuringFirstStep, StopWithoutWaitDuringFirstStep, StopRightAfterStart };

struct Scenario {
    const char* what;
    std::vector<StepPlan> steps;
    Action action;
    Events expected;
    bool reachedEnd;
    bool allOk;
    int32_t lastCode;
};

// The two flags are independent: a failed step gives "callback stopped failed", while a stop asked
// for by the caller gives "callback stopped ok", as no step has failed.
std::string Callback(bool reached, bool ok)
{
    return std::string("callback ") + (reached ? "end" : "stopped") + (ok ? " ok" : " failed");
}

// Declared in this order so completion threads are joined before the engine is destroyed.
struct Fixture {
    // First, and so destroyed last: destroying the engine can still cancel steps, which write
    // here.
    Recorder rec;
    WorkFlowEngine engine;
    Reporters rep;

    void AddSteps(const std::vector<StepPlan>& plans)
    {
        for (size_t i = 0; i < plans.size(); ++i) {
            // Names count from 1, so the plan at index 0 is recorded as "exec 1".
            auto step = std::make_shared<Step>(std::to_string(i + 1), plans[i].kind, plans[i].code, rec, rep);
            engine.AddWorkFlow(WorkFlowEngine::kPositionEnd, step);
        }
    }
    bool Start()
    {
        return engine.Start([this](bool& reached, bool& ok) { rec.Add(Callback(reached, ok)); });
    }
};

TEST(WorkFlowEngine, Scenarios)
{
    // lastCode follows the latest completion: 5 after the codes 0, 0 and 5, and 7 when step 2
    // fails. It is 0 when a step can't start or never reports.
    const std::vector<Scenario> scenarios = {
        {"three steps succeed",
         {{Kind::Ok, 0}, {Kind::Ok, 0}, {Kind::Ok, 5}},
         Action::None,
         {"exec 1", "exec 2", "exec 3", "finish 1", "finish 2", "finish 3", Callback(true, true)},
         true, true, 5},
        {"step 2 fails with code 7: every step is cancelled, step 3 never runs",
         {{Kind::Ok, 0}, {Kind::Fail, 7}, {Kind::Ok, 0}},
         Action::None,
         {"exec 1", "exec 2", "cancel 1", "cancel 2", "cancel 3", Callback(false, false)},
         false, false, 7},
        {"first step cannot start",
         {{Kind::CannotStart, 0}, {Kind::Ok, 0}},
         Action::None,
         {"exec 1", "cancel 1", "cancel 2", Callback(false, false)},
         false, false, 0},
        {"a later step cannot start",
         {{Kind::Ok, 0}, {Kind::CannotStart, 0}, {Kind::Ok, 0}},
         Action::None,
         {"exec 1", "exec 2", "cancel 1", "cancel 2", "cancel 3", Callback(false, false)},
         false, false, 0},
        {"Stop while step 1 runs",
         {{Kind::Hang, 0}, {Kind::Ok, 0}, {Kind::Ok, 0}},
         Action::StopDuringFirstStep,
         {"exec 1", "cancel 1", "cancel 2", "cancel 3", Callback(false, true)},
         false, true, 0},
        {"Stop without waiting while step 1 runs",
         {{Kind::Hang, 0}, {Kind::Ok, 0}},
         Action::StopWithoutWaitDuringFirstStep,
         {"exec 1", "cancel 1", "cancel 2", Callback(false, true)},
         false, true, 0},
        {"Stop right after Start",
         {{Kind::Hang, 0}, {Kind::Ok, 0}, {Kind::Ok, 0}},
         Action::StopRightAfterStart,
         {"exec 1", "cancel 1", "cancel 2", "cancel 3", Callback(false, true)},
         false, true, 0},
    };

    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        Fixture f;
        f.AddSteps(s.steps);
        ASSERT_TRUE(f.Start());
        switch (s.action) {
        case Action::None: break;
        case Action::StopDuringFirstStep:
            // Makes sure that the stop meets a step already in progress. That step is of kind
            // Hang, so it can't complete before the stop arrives.
            ASSERT_TRUE(f.rec.WaitFor("exec 1"));
            // The result is the state that Stop met, not the one it leaves: the engine is idle by
            // the end of the scenario. Without waiting, the result is 0.
            EXPECT_EQ(f.engine.Stop(true), WorkFlowEngine::kRunning);
            break;
        case Action::StopWithoutWaitDuringFirstStep:
            ASSERT_TRUE(f.rec.WaitFor("exec 1"));
            EXPECT_EQ(f.engine.Stop(false), 0);
            break;
        // Even a stop this early does not skip step 1: the expected events still begin with "exec
        // 1".
        case Action::StopRightAfterStart:
            // Must not wait for ever although the first step may not have begun yet.
            f.engine.Stop(true);
            break;
        }
        const std::string done = Callback(s.reachedEnd, s.allOk);
        ASSERT_TRUE(f.rec.WaitFor(done));
        // The callback's text is recorded from inside the callback, so the run may not be quite
        // over yet. This waits for its end, without which the idle check below could come too
        // soon. It must add no events of its own.
        f.engine.Stop(true);
        f.rep.JoinAll();
        EXPECT_EQ(f.rec.Get(), s.expected);
        EXPECT_EQ(f.engine.GetLastCode(), s.lastCode);
        EXPECT_EQ(f.engine.GetState(), WorkFlowEngine::kIdle);
    }
}

TEST(WorkFlowEngine, SecondRunAfterAFinishedOne)
{
    // The same steps again: the run repeats exactly.
    Fixture f;
    f.AddSteps({{Kind::Ok, 0}, {Kind::Ok, 0}});
    ASSERT_TRUE(f.Start());
    ASSERT_TRUE(f.rec.WaitFor(Callback(true, true), 1));
    // Follows as soon as the callback's text is seen, perhaps before the callback has returned,
    // and must succeed even then. The steps are not added again, as a finished run leaves them in
    // the list.
    ASSERT_TRUE(f.Start());
    ASSERT_TRUE(f.rec.WaitFor(Callback(true, true), 2));
    f.engine.Stop(true);
    f.rep.JoinAll();
    Events once = {"exec 1", "exec 2", "finish 1", "finish 2", Callback(true, true)};
    Events twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(f.rec.Get(), twice);

    // A fresh list after a finished run: the new run stands on its own.
    Fixture g;
    g.AddSteps({{Kind::Ok, 0}});
    ASSERT_TRUE(g.Start());
    ASSERT_TRUE(g.rec.WaitFor(Callback(true, true)));
    g.engine.Stop(true);
    // Without this the failing step would be appended behind the old one, and both would run.
    g.engine.ClearWorkFlow();
    g.AddSteps({{Kind::Fail, 3}});
    ASSERT_TRUE(g.Start());
    ASSERT_TRUE(g.rec.WaitFor(Callback(false, false)));
    g.engine.Stop(true);
    g.rep.JoinAll();
    EXPECT_EQ(g.rec.Get(), (Events{"exec 1", "finish 1", Callback(true, true), "exec 1", "cancel 1", Callback(false, false)}));
    EXPECT_EQ(g.engine.GetLastCode(), 3);
}

TEST(WorkFlowEngine, AddWorkFlowPositionsAndIds)
{
    Fixture f;
    auto mk = [&](const char* n) { return std::make_shared<Step>(n, Kind::Ok, 0, f.rec, f.rep); };
    // Ids follow the order of adding, not the place in the list, and a position that is an
    // existing id means "before that step". The list grows as a; a b; c a b; c a b d; c a e b d.
    EXPECT_EQ(f.engine.AddWorkFlow(WorkFlowEngine::kPositionEnd, mk("a")), 1u);
    EXPECT_EQ(f.engine.AddWorkFlow(WorkFlowEngine::kPositionEnd, mk("b")), 2u);
    EXPECT_EQ(f.engine.AddWorkFlow(WorkFlowEngine::kPositionFront, mk("c")), 3u);
    EXPECT_EQ(f.engine.AddWorkFlow(99, mk("d")), 4u);  // no such id: appended
    EXPECT_EQ(f.engine.AddWorkFlow(2, mk("e")), 5u);   // before b
    ASSERT_TRUE(f.Start());
    ASSERT_TRUE(f.rec.WaitFor(Callback(true, true)));
    f.engine.Stop(true);
    Events got = f.rec.Get();
    // Compares just the five exec events; the finish events and the callback come after them.
    EXPECT_EQ(Events(got.begin(), got.begin() + 5), (Events{"exec c", "exec a", "exec e", "exec b", "exec d"}));
}

TEST(WorkFlowEngine, StartWithoutStepsFailsAndCallsNoCallback)
{
    WorkFlowEngine engine;
    bool called = false;
    EXPECT_FALSE(engine.Start([&](bool&, bool&) { called = true; }));
    // Asking to wait must not block here, as no run was ever started.
    EXPECT_EQ(engine.Stop(true), WorkFlowEngine::kIdle);
    EXPECT_FALSE(called);
}

TEST(WorkFlowEngine, StartAndWaitingStopFromTheEngineThreadAreRefused)
{
    CaptureLog lines;
    Fixture f;
    f.AddSteps({{Kind::Ok, 0}});
    // Both begin with values other than the expected ones, so the checks fail if the callback
    // leaves them unset.
    bool restarted = true;
    int32_t stopped = 0;
    ASSERT_TRUE(f.engine.Start([&](bool&, bool&) {
        restarted = f.engine.Start(nullptr);
        // A waiting stop on this thread would wait for the very run that is calling it, so it has
        // to be refused and not block.
        stopped = f.engine.Stop(true);
        // Recorded last: once the test thread has seen this text, both results are written and can
        // be read without a lock.
        f.rec.Add("callback");
    }));
    ASSERT_TRUE(f.rec.WaitFor("callback"));
    f.engine.Stop(true);
    EXPECT_FALSE(restarted);
    EXPECT_EQ(stopped, WorkFlowEngine::kStopRefused);
    EXPECT_TRUE(lines.Has("WorkFlowEngine::Start refused on the engine's own thread."));
    EXPECT_TRUE(lines.Has("WorkFlowEngine::Stop with wait refused on the engine's own thread."));
}

TEST(WorkFlowEngine, DestroyingARunningEngineCancelsItsSteps)
{
    // Declared outside the block so that the events can be read after the engine is gone.
    Recorder rec;
    Reporters rep;
    {
        WorkFlowEngine engine;
        engine.AddWorkFlow(WorkFlowEngine::kPositionEnd, std::make_shared<Step>("1", Kind::Hang, 0, rec, rep));
        ASSERT_TRUE(engine.Start([&](bool& reached, bool& ok) { rec.Add(Callback(reached, ok)); }));
        ASSERT_TRUE(rec.WaitFor("exec 1"));
    }
    // Read without any wait, so the destructor itself must have cancelled the step and run the
    // callback before it returned.
    EXPECT_EQ(rec.Get(), (Events{"exec 1", "cancel 1", Callback(false, true)}));
}

} // namespace
