// Locks, semaphores, threads with their message queues, and dynamic libraries.
#include "CommonUtil/WLock.h"
#include "CommonUtil/WThread.h"
#include "CommonUtil/WThreadMessage.h"
#include "TestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace WBASELIB;

namespace {

// Milliseconds. An upper bound for waits that should end early, so a passing run does not spend
// these ten seconds; a run where the wake-up is lost ends with a failed expectation instead of
// hanging.
constexpr uint32_t kLongWait = 10000;

// A store without its lock yet hands a null lock to its guards: the guard must neither
// dereference it (a crash here) nor fall back on a lock of its own, so two threads are inside
// such guards at the same time.
TEST(WLockTest, NullAutoLockDoesNothing)
{
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    // Stays in scope to the end of the test, so the guard in the other thread is taken while this
    // one is still alive.
    WAutoLock outer(nullptr);
    std::thread other([&] {
        WAutoLock guard(nullptr);
        inside = true;
        while (!release) std::this_thread::yield();
    });
    // EXPECT and not ASSERT: an early return here would destroy a joinable std::thread, which
    // terminates the process, and would leave the other thread spinning on release.
    EXPECT_TRUE(vyntest::WaitUntil([&] { return inside.load(); }));
    release = true;
    other.join();
}

TEST(WLockTest, LockedTwiceNeedsTwoUnlocksBeforeAnotherThreadGetsIt)
{
    WLock lock;
    lock.Lock();
    lock.Lock(); // re-entrant: must not deadlock
    // Two locks minus one unlock leaves a hold count of one, still owned by this thread.
    lock.UnLock();

    std::atomic<bool> acquired{false};
    std::thread other([&] {
        WAutoLock guard(&lock);
        acquired = true;
    });
    // Still held once: the other thread must stay out.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The sleep can only let a fault slip by, not cause a false failure: if the other thread is
    // slow to start, acquired is false anyway.
    EXPECT_FALSE(acquired);
    // The hold count drops to zero here, and only then can the guard in the other thread go on.
    // The join before the last check makes its result final.
    lock.UnLock();
    other.join();
    EXPECT_TRUE(acquired);
}

TEST(WSemaphoreTest, ReleaseRespectsMaximumAndWaitTimesOut)
{
    // Starts at 0 with a maximum of 2. The count then goes: Release(3) refused as a whole, still
    // 0; Release(2) gives 2; Release(1) would make 3 and is refused; two waits take it back to 0,
    // so the last wait times out.
    WSemaphore sem(0, 2);
    EXPECT_EQ(sem.Wait(0), WAIT_TIMEOUT);
    EXPECT_FALSE(sem.Release(3));
    EXPECT_TRUE(sem.Release(2));
    EXPECT_FALSE(sem.Release(1));
    EXPECT_EQ(sem.Wait(0), WAIT_OBJECT_0);
    // INFINITE does not block here, because one unit is left from Release(2).
    EXPECT_EQ(sem.Wait(INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(sem.Wait(10), WAIT_TIMEOUT);
}

TEST(WSemaphoreTest, WaitWakesOnReleaseFromAnotherThread)
{
    WSemaphore sem(0, 1);
    std::thread releaser([&] {
        // Gives the main thread time to block first. If the release wins the race, the count keeps
        // it and Wait returns at once, so the result is the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sem.Release(1);
    });
    EXPECT_EQ(sem.Wait(kLongWait), WAIT_OBJECT_0);
    releaser.join();
}

// A thread that answers posted messages: every WM_USER+1 is counted, WM_QUIT ends the body.
class EchoThread : public WThread {
public:
    // The counters are atomic because the started thread writes them while the test thread owns
    // the object and reads them.
    std::atomic<int> received{0};
    std::atomic<int> bodies{0};
    std::atomic<uintptr_t> lastParam{0};
    // Differs from 0 and from STILL_ACTIVE, so a test can tell that this value came from the
    // body's return.
    int32_t exitCode = 7;

    int32_t ThreadProcEx() override
    {
        // Counts runs of the body, not objects: a restarted object reaches 2.
        ++bodies;
        ThreadMsg msg;
        // GetThreadMsg also returns false on a timeout, so the body ends by itself if no WM_QUIT
        // arrives within kLongWait.
        while (GetThreadMsg(&msg, kLongWait)) {
            if (msg.message == WM_QUIT) break;
            if (msg.message == WM_USER + 1) {
                // Stored before the count goes up, so whoever sees the new count also sees the
                // matching parameter.
                lastParam = msg.wParam;
                ++received;
            }
        }
        return exitCode;
    }
    int32_t StopFlag() const { return m_bStop; }
};

TEST(WThreadTest, StartWithWaitReadyCanBePostedToAtOnce)
{
    EchoThread t;
    ASSERT_TRUE(t.Start(true));
    ASSERT_NE(t.GetThreadId(), 0u);
    // No delay: the queue must already exist when Start returns.
    EXPECT_TRUE(PostThreadMsg(t.GetThreadId(), WM_USER + 1, 42, 0));
    // Queued behind the first message, so the body handles 42 before it leaves its loop.
    EXPECT_TRUE(PostThreadMsg(t.GetThreadId(), WM_QUIT, 0, 0));
    // The checks below rely on the body having ended by the time Stop returns; only then are its
    // counters final.
    t.Stop();
    EXPECT_EQ(t.received, 1);
    EXPECT_EQ(t.lastParam, 42u);
}

TEST(WThreadTest, StartWithoutWaitReadyStillKnowsItsId)
{
    EchoThread t;
    ASSERT_TRUE(t.Start(false));
    EXPECT_NE(t.GetThreadId(), 0u);
    EXPECT_TRUE(PostThreadMsg(t.GetThreadId(), WM_QUIT, 0, 0));
    t.Stop();
}

TEST(WThreadTest, StartOnRunningThreadStartsNoSecondOne)
{
    EchoThread t;
    ASSERT_TRUE(t.Start(true));
    uint32_t id = t.GetThreadId();
    // A second Start reports success, but the unchanged id and a single body run show that it kept
    // the existing thread.
    EXPECT_TRUE(t.Start(true));
    EXPECT_EQ(t.GetThreadId(), id);
    PostThreadMsg(id, WM_QUIT, 0, 0);
    t.Stop();
    EXPECT_EQ(t.bodies, 1);
}

TEST(WThreadTest, SignalStopBeforeStartLeavesFlagClear)
{
    EchoThread t;
    // With no thread to stop, the request is dropped and not remembered for a later Start.
    t.SignalStop();
    EXPECT_EQ(t.StopFlag(), 0);
    EXPECT_FALSE(t.IsRunning());
}

TEST(WThreadTest, StopThenStartAgainRunsAFreshThread)
{
    EchoThread t;
    ASSERT_TRUE(t.Start(true));
    PostThreadMsg(t.GetThreadId(), WM_QUIT, 0, 0);
    // The body has returned, yet the thread counts as running until Stop.
    uint32_t code = 0;
    // GetExitCode also succeeds while the body runs and then gives STILL_ACTIVE, so the loop has
    // to wait for the value 7 and not just for success.
    vyntest::WaitUntil([&] { return t.GetExitCode(&code) && code == 7; });
    ASSERT_TRUE(t.GetExitCode(&code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(t.IsRunning());

    t.Stop();
    // Stop leaves the flag set, but clears the id and makes the exit code unavailable. It is the
    // next Start that resets the flag to 0.
    EXPECT_EQ(t.StopFlag(), 1);
    EXPECT_EQ(t.GetThreadId(), 0u);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(t.GetExitCode(&code));

    ASSERT_TRUE(t.Start(true));
    EXPECT_EQ(t.StopFlag(), 0);
    EXPECT_NE(t.GetThreadId(), 0u);
    EXPECT_TRUE(PostThreadMsg(t.GetThreadId(), WM_USER + 1, 1, 0));
    PostThreadMsg(t.GetThreadId(), WM_QUIT, 0, 0);
    t.Stop();
    // Totals over both runs: the body ran twice, but only the second run was sent a WM_USER+1.
    EXPECT_EQ(t.bodies, 2);
    EXPECT_EQ(t.received, 1);
}

TEST(WThreadTest, ExitCodeIsStillActiveWhileBodyRuns)
{
    EchoThread t;
    ASSERT_TRUE(t.Start(true));
    uint32_t code = 0;
    // No message has been posted yet, so the body is still inside GetThreadMsg and cannot have
    // returned 7.
    ASSERT_TRUE(t.GetExitCode(&code));
    EXPECT_EQ(code, STILL_ACTIVE);
    PostThreadMsg(t.GetThreadId(), WM_QUIT, 0, 0);
    t.Stop();
}

// A body that waits on the stop event, the way blocking bodies end.
class StopWaiter : public WThread {
public:
    // Returns 1 if the event was signalled and 0 if the wait ran out, so the exit code tells why
    // the body ended.
    int32_t ThreadProcEx() override { return m_hStopEvent.Wait(kLongWait) == WAIT_OBJECT_0 ? 1 : 0; }
    int32_t Code() const { return m_nExitCode; }
};

TEST(WThreadTest, StopSignalsABlockedBody)
{
    StopWaiter t;
    ASSERT_TRUE(t.Start(true));
    // No message is posted, so Stop itself has to signal the event. Otherwise the body would sit
    // out kLongWait and leave 0.
    t.Stop();
    EXPECT_EQ(t.Code(), 1);
}

// Deletes itself when its body returns; the destructor reports on a shared flag.
class SelfDeleting : public WThread {
public:
    // The counter is borrowed and must outlive the object. Auto-delete is set in the constructor,
    // so it is in force before Start can run the body.
    explicit SelfDeleting(std::atomic<int>* deleted) : m_deleted(deleted) { SetAutoDelete(true); }
    ~SelfDeleting() override { ++*m_deleted; }
    int32_t ThreadProcEx() override { return 0; }

private:
    std::atomic<int>* m_deleted;
};

TEST(WThreadTest, AutoDeleteDestroysTheObjectAfterItsBody)
{
    std::atomic<int> deleted{0};
    // Even rounds start with waiting for readiness, odd ones without, ten of each kind.
    for (int i = 0; i < 20; ++i) {
        // The body returns at once, racing with the end of Start.
        auto* t = new SelfDeleting(&deleted);
        // After Start, t may already be deleted, so it must not be used again, not even for Stop.
        ASSERT_TRUE(t->Start(i % 2 == 0));
    }
    // With no object left to stop or join, polling the shared counter is how the test learns that
    // the threads are done.
    vyntest::WaitUntil([&] { return deleted == 20; });
    EXPECT_EQ(deleted, 20);
}

TEST(WThreadTest, SeparateRunObjectRunsItsBody)
{
    // Declared before starter and so destroyed after it: the run object outlives the thread that
    // uses it. It is never started itself.
    EchoThread runner;
    WThread starter;
    ASSERT_TRUE(starter.Start(true, &runner));
    ASSERT_NE(starter.GetThreadId(), 0u);
    // The queue belongs to the thread, so a message posted to starter's id is read by runner's
    // loop.
    EXPECT_TRUE(PostThreadMsg(starter.GetThreadId(), WM_USER + 1, 5, 0));
    PostThreadMsg(starter.GetThreadId(), WM_QUIT, 0, 0);
    starter.Stop();
    EXPECT_EQ(runner.received, 1);
    EXPECT_EQ(runner.bodies, 1);
}

TEST(ThreadMessageTest, PostToThreadWithoutQueueFails)
{
    uint32_t id = 0;
    // This thread makes no message queue and has ended before the post. The join also makes
    // reading id well defined.
    std::thread t([&] { id = GetCurrentThreadId(); });
    t.join();
    EXPECT_FALSE(PostThreadMsg(id, WM_USER, 0, 0));
}

TEST(ThreadMessageTest, MessagesArriveInPostingOrder)
{
    // The queue must exist before the poster starts, since a post to a thread without one fails.
    CreateThreadMsgQueue();
    uint32_t self = GetCurrentThreadId();
    std::thread poster([self] {
        for (uintptr_t i = 0; i < 100; ++i) PostThreadMsg(self, WM_USER, i, i * 2);
    });
    // Joined before reading, so the 100 messages are already waiting and the loop tests their
    // order, not their timing.
    poster.join();
    ThreadMsg msg;
    for (uintptr_t i = 0; i < 100; ++i) {
        ASSERT_TRUE(GetThreadMsg(&msg, kLongWait));
        EXPECT_EQ(msg.wParam, i);
        EXPECT_EQ(msg.lParam, i * 2);
    }
    EXPECT_FALSE(PeekThreadMsg(&msg));
    EXPECT_FALSE(GetThreadMsg(&msg, 0));
    // The queue belongs to the test thread, which goes on to run other tests.
    DestroyThreadMsgQueue();
}

TEST(WDynamicLibraryTest, WithoutLibraryNothingResolves)
{
    WDynamicLibrary lib;
    EXPECT_EQ(lib.GetProcAddress("cos"), nullptr);
    EXPECT_EQ(lib.Free(), 0);
    EXPECT_FALSE(lib.Load(nullptr));
    // A failed load must leave the object as empty as before, which the lookup below confirms.
    EXPECT_FALSE(lib.Load(u"libDoesNotExist_vyn.so"));
    EXPECT_EQ(lib.GetProcAddress("cos"), nullptr);
}

TEST(WDynamicLibraryTest, LoadsResolvesAndFrees)
{
    WDynamicLibrary lib;
    // The math library's file name on glibc Linux; cos is one of its exported functions.
    ASSERT_TRUE(lib.Load(u"libm.so.6"));
    EXPECT_NE(lib.GetProcAddress("cos"), nullptr);
    EXPECT_EQ(lib.GetProcAddress("no_such_symbol_vyn"), nullptr);
    EXPECT_EQ(lib.Free(), 1);
    // The first Free dropped the library, so this one finds nothing to release and returns 0.
    EXPECT_EQ(lib.Free(), 0);
}

} // namespace
