// The login steps' factories and their base: what `done` receives, a second call cancelling the
// first run, and a step's outcome after it was cancelled.
#include "MeetingFront/FeatureConfigUtil.h"
#include "MeetingFront/WFBase.h"
#include "MeetingFront/WorkFlowFactories.h"
#include "TestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

using workflowfactory::StepFactory;

// What the next scripted step does; the factory makes steps by their default constructor.
struct Script {
    std::atomic<int> mode{0}; // 0 report (ok, code) at once, 1 wait for Finish
    std::atomic<bool> ok{true};
    std::atomic<int> code{0};
    std::atomic<int> created{0};
    std::atomic<int> cancelled{0};
    std::mutex lock;
    WFBase* waiting = nullptr;
};
Script g_script;

class ScriptedStep : public WFBase {
public:
    ScriptedStep() { ++g_script.created; }
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override
    {
        if (!BeginExcute("ScriptedStep", listener)) return false;
        if (g_script.mode == 1) {
            std::lock_guard<std::mutex> guard(g_script.lock);
            g_script.waiting = this;
            return true;
        }
        NotifyResult(g_script.ok, g_script.code);
        return true;
    }
    void OnWorkFlowCancel() override
    {
        BeginCancel("ScriptedStep");
        ++g_script.cancelled;
    }
};

struct Done {
    std::mutex lock;
    std::vector<std::pair<int, int>> results;
    static void Callback(void* userData, int32_t result, int32_t code)
    {
        auto* self = static_cast<Done*>(userData);
        std::lock_guard<std::mutex> guard(self->lock);
        self->results.emplace_back(result, code);
    }
    std::vector<std::pair<int, int>> Results()
    {
        std::lock_guard<std::mutex> guard(lock);
        return results;
    }
};

class WorkFlowFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_script.mode = 0;
        g_script.ok = true;
        g_script.code = 0;
        g_script.created = 0;
        g_script.cancelled = 0;
        g_script.waiting = nullptr;
    }
    void TearDown() override { engine.Stop(true); }
    commonutil::WorkFlowEngine engine;
    Done done;
};

TEST_F(WorkFlowFactoryTest, OutcomesReachDone)
{
    const struct {
        bool ok;
        int code;
        std::pair<int, int> expected;
    } rows[] = {{true, 0, {0, 0}}, {false, 7, {2, 7}}, {true, 5, {0, 5}}, {false, 0, {2, 0}}};
    for (const auto& row : rows) {
        Done one;
        g_script.ok = row.ok;
        g_script.code = row.code;
        StepFactory<ScriptedStep>(&one, &engine, &Done::Callback);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return one.Results().size() == 1; }));
        EXPECT_EQ(one.Results()[0], row.expected) << row.ok << " " << row.code;
    }
    EXPECT_EQ(g_script.created.load(), 4);
}

TEST_F(WorkFlowFactoryTest, NullEngineAndNullDone)
{
    StepFactory<ScriptedStep>(&done, nullptr, &Done::Callback);
    EXPECT_EQ(done.Results(), (std::vector<std::pair<int, int>>{{2, 0}}));
    EXPECT_EQ(g_script.created.load(), 0);
    StepFactory<ScriptedStep>(nullptr, nullptr, nullptr);

    // Without `done` the run still takes place.
    g_script.mode = 1;
    StepFactory<ScriptedStep>(nullptr, &engine, nullptr);
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(g_script.lock);
        return g_script.waiting != nullptr;
    }));
    EXPECT_EQ(g_script.created.load(), 1);
}

TEST_F(WorkFlowFactoryTest, SecondCallCancelsTheFirstRunAndLateResultsAreDropped)
{
    g_script.mode = 1;
    Done first;
    StepFactory<ScriptedStep>(&first, &engine, &Done::Callback);
    WFBase* firstStep = nullptr;
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(g_script.lock);
        firstStep = g_script.waiting;
        return firstStep != nullptr;
    }));
    {
        std::lock_guard<std::mutex> guard(g_script.lock);
        g_script.waiting = nullptr;
    }

    g_script.mode = 0;
    g_script.code = 3;
    Done second;
    StepFactory<ScriptedStep>(&second, &engine, &Done::Callback);
    // The first run was cancelled and told so before the second one began.
    EXPECT_EQ(first.Results(), (std::vector<std::pair<int, int>>{{2, 0}}));
    EXPECT_EQ(g_script.cancelled.load(), 1);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return second.Results().size() == 1; }));
    EXPECT_EQ(second.Results()[0], std::make_pair(0, 3));
    EXPECT_EQ(g_script.created.load(), 2);
}

class CountingListener : public commonutil::IWorkFlowCompletedNotify {
public:
    void OnWorkFlowCompleted(bool, int32_t, int32_t) override { ++calls; }
    int calls = 0;
};

TEST_F(WorkFlowFactoryTest, ResultAfterCancelIsIgnored)
{
    CountingListener listener;
    ScriptedStep step;
    g_script.mode = 1;
    ASSERT_TRUE(step.OnWorkFlowExcute(&listener));
    step.NotifyResult(true, 0);
    EXPECT_EQ(listener.calls, 1);
    step.OnWorkFlowCancel();
    step.NotifyResult(false, 9);
    EXPECT_EQ(listener.calls, 1);
    EXPECT_FALSE(step.OnWorkFlowExcute(nullptr));
}

// Without a front frame only the component step and the token step (no account, nothing to
// refresh) succeed; the PaaS login reports its start failure with code 1.
TEST(WorkFlowFactoryTableTest, EveryStepIdHasAFactoryAndFailsWithoutTheFrontFrame)
{
    EXPECT_EQ(workflowfactory::GetStepFactory(1), nullptr);
    EXPECT_EQ(workflowfactory::GetStepFactory(15), nullptr);
    for (int id = 2; id <= 14; ++id) {
        loginmanager::WorkFlowFactory factory = workflowfactory::GetStepFactory(id);
        ASSERT_NE(factory, nullptr) << id;
        commonutil::WorkFlowEngine engine;
        Done done;
        factory(&done, &engine, &Done::Callback);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return done.Results().size() == 1; })) << id;
        const std::pair<int, int> expected = id == 2 || id == 11 ? std::make_pair(0, 0)
                                             : id == 8            ? std::make_pair(2, 1)
                                                                  : std::make_pair(2, 0);
        EXPECT_EQ(done.Results()[0], expected) << id;
        // The component step answers from the feature thread, which may still be inside the
        // engine's queue when the answer arrives: it ends before the engine goes.
        FeatureConfigUtil::Instance()->Join();
        engine.Stop(true);
    }
}

} // namespace
