// The cancellable timer on an injected clock: due order, cancellation, no run after cancel,
// callbacks that cancel or schedule, and the system clock.
#include "CommonUtil/MonotonicClock.h"
#include "TestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

using commonutil::CancellableTimer;
using commonutil::ManualClock;

class TimerTest : public ::testing::Test {
protected:
    std::vector<int> Ran()
    {
        std::lock_guard<std::mutex> guard(lock);
        return ran;
    }
    CancellableTimer::Callback Record(int value)
    {
        return [this, value] {
            std::lock_guard<std::mutex> guard(lock);
            ran.push_back(value);
        };
    }

    ManualClock clock{1000};
    std::mutex lock;
    std::vector<int> ran;
};

TEST_F(TimerTest, RunsInDueOrderOnlyWhenTheClockGetsThere)
{
    CancellableTimer timer(&clock);
    EXPECT_NE(timer.Schedule(500, Record(2)), 0u);
    EXPECT_NE(timer.Schedule(100, Record(1)), 0u);
    EXPECT_NE(timer.Schedule(5000, Record(3)), 0u);
    EXPECT_EQ(timer.Schedule(1, nullptr), 0u);
    clock.Advance(99);
    // Nothing is due: the timer is idle with all three pending.
    EXPECT_EQ(timer.Pending(), 3u);
    EXPECT_TRUE(Ran().empty());
    clock.Advance(1);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Ran().size() == 1; }));
    clock.Advance(400);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Ran().size() == 2; }));
    EXPECT_EQ(timer.Pending(), 1u);
    clock.Advance(4500);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Ran().size() == 3; }));
    EXPECT_EQ(Ran(), (std::vector<int>{1, 2, 3}));
}

TEST_F(TimerTest, CancelledCallbacksNeverRun)
{
    CancellableTimer timer(&clock);
    const uint32_t first = timer.Schedule(10, Record(1));
    const uint32_t second = timer.Schedule(20, Record(2));
    timer.Schedule(30, Record(3));
    EXPECT_TRUE(timer.Cancel(first));
    EXPECT_FALSE(timer.Cancel(first));
    EXPECT_FALSE(timer.Cancel(12345));
    timer.Schedule(40, Record(4));
    timer.CancelAll();
    EXPECT_EQ(timer.Pending(), 0u);
    EXPECT_FALSE(timer.Cancel(second));
    timer.Schedule(50, Record(5));
    clock.Advance(100);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return !Ran().empty(); }));
    EXPECT_EQ(Ran(), std::vector<int>{5});
}

TEST_F(TimerTest, CancelWaitsForARunningCallback)
{
    CancellableTimer timer(&clock);
    std::atomic<bool> entered{false}, release{false}, finished{false};
    const uint32_t id = timer.Schedule(0, [&] {
        entered = true;
        while (!release) std::this_thread::yield();
        finished = true;
    });
    clock.Advance(0);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return entered.load(); }));
    std::thread releaser([&] { release = true; });
    EXPECT_FALSE(timer.Cancel(id)); // already running: waits for it to end
    EXPECT_TRUE(finished.load());
    releaser.join();
}

TEST_F(TimerTest, CallbacksMayCancelAndSchedule)
{
    CancellableTimer timer(&clock);
    uint32_t later = 0;
    std::atomic<bool> rescheduled{false};
    later = timer.Schedule(200, Record(9));
    timer.Schedule(100, [&] {
        timer.Cancel(later);
        timer.Schedule(50, Record(7));
        rescheduled = true;
    });
    clock.Advance(100);
    // The callback's own end, not the count: one is pending as well while the callback has been
    // taken but has not yet run, and a clock moved on then would put its new one out of reach.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return rescheduled.load(); }));
    EXPECT_EQ(timer.Pending(), 1u);
    clock.Advance(100);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return !Ran().empty(); }));
    EXPECT_EQ(Ran(), std::vector<int>{7});
    timer.Stop();
    EXPECT_EQ(timer.Schedule(1, Record(8)), 0u);
}

TEST_F(TimerTest, SystemClockIsMonotonicAndRunsShortDelays)
{
    commonutil::IMonotonicClock* system = commonutil::GetSystemClock();
    const uint64_t before = system->NowMs();
    EXPECT_GE(system->NowMs(), before);
    CancellableTimer timer;
    EXPECT_EQ(timer.Clock(), system);
    timer.Schedule(1, Record(1));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Ran().size() == 1; }));
}

} // namespace
