/*
 * Tests a singleton that accepts interface pointers on any thread and releases them one after
 * another on a thread of its own. Fake objects write their index and the current thread id to a
 * shared log when released, so a test can compare hand-over order with release order. An object
 * with a gate can hold the release thread, which lets a queue build up behind it for the shutdown
 * and full-queue cases. Objects and logs belong to the test body, so each test that hands over
 * work calls Release() before they go out of scope.
 */
#include "app/PointerReleaseUtil.h"

#include "TestWait.h"
#include "capture_log.h"

#include "CommonUtil/WLock.h"
#include "CommonUtil/WThreadMessage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using meetingcore::PointerReleaseUtil;

namespace {

constexpr auto kTimeout = vyntest::kWaitTimeout;

struct Released {
    int index;
    uint32_t threadId;
};

class ReleaseLog {
public:
    void Add(int index)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_entries.push_back({index, WBASELIB::GetCurrentThreadId()});
        m_cond.notify_all();
    }
    bool WaitCount(size_t n)
    {
        std::unique_lock<std::mutex> g(m_mutex);
        // The condition is checked before sleeping, so entries added before the call count as
        // well. Returns false if fewer than n have arrived when kTimeout runs out.
        return m_cond.wait_for(g, kTimeout, [&] { return m_entries.size() >= n; });
    }
    std::vector<Released> Get()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // Hands out a copy made under the lock, so the caller can walk it while the release thread
        // goes on adding.
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Released> m_entries;
};

// An outside object whose Release records itself; with a gate it blocks there until opened.
class FakeObject : public IUnknown {
public:
    FakeObject(int index, ReleaseLog& log, WBASELIB::WEvent* gate = nullptr) : m_index(index), m_log(log), m_gate(gate) {}
    HRESULT QueryInterface(REFIID, void** object) override
    {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    // No reference count is kept: the test owns the object, and Release neither counts nor
    // deletes. The object can therefore still be looked at after it was released.
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override
    {
        // The entry is written only after the wait ends, so an object held at its gate is not yet
        // in the log.
        if (m_gate) m_gate->Wait(20000);
        m_log.Add(m_index);
        return 0;
    }

private:
    int m_index;
    ReleaseLog& m_log;
    WBASELIB::WEvent* m_gate;
};

// Indexes run from first to first + count - 1. MakeObjects(1, 20, log) gives 1 to 20 and leaves 0
// for a blocker handed over earlier, so each index equals its expected place in the log.
std::vector<std::unique_ptr<FakeObject>> MakeObjects(int first, int count, ReleaseLog& log)
{
    std::vector<std::unique_ptr<FakeObject>> objects;
    for (int i = 0; i < count; ++i) objects.push_back(std::make_unique<FakeObject>(first + i, log));
    return objects;
}

PointerReleaseUtil* StartedUtil()
{
    PointerReleaseUtil* util = PointerReleaseUtil::Instance();
    if (!util->IsRunning()) {
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(util->Start(true));
    }
    return util;
}

bool HandOver(PointerReleaseUtil* util, IUnknown* object) { return util->ReleaseComoponentPointerLater(object); }

struct PointerReleaseTest : ::testing::Test {
    // Each test ends the singleton it used; the next one gets a fresh instance.
    void TearDown() override { PointerReleaseUtil::Release(); }
};

TEST_F(PointerReleaseTest, ReleasesInHandOverOrderOnTheReleaseThread)
{
    CaptureLog lines;
    ReleaseLog log;
    PointerReleaseUtil* util = StartedUtil();
    // Read now, because the instance is gone by the time the log is compared.
    const uint32_t releaseThread = util->GetThreadId();
    ASSERT_NE(releaseThread, 0u);
    ASSERT_NE(releaseThread, WBASELIB::GetCurrentThreadId());

    auto objects = MakeObjects(0, 200, log);
    // Handed over from two threads in turn, so the order is the hand-over order, not one caller's.
    for (size_t i = 0; i < objects.size(); ++i) {
        if (i % 2 == 0) {
            ASSERT_TRUE(HandOver(util, objects[i].get()));
        } else {
            bool ok = false;
            // Joining at once ends this hand-over before the next begins, so object i really is
            // the i-th one queued. It also makes the plain bool fit to read afterwards.
            std::thread([&] { ok = HandOver(util, objects[i].get()); }).join();
            ASSERT_TRUE(ok);
        }
    }
    ASSERT_TRUE(log.WaitCount(objects.size()));

    // A release function replaces the object's own Release.
    FakeObject viaFunc(1000, log);
    // Written on the release thread without a lock, so they are read only after Release() has
    // ended that thread.
    int funcCalls = 0;
    uint32_t funcThread = 0;
    ASSERT_TRUE(util->ReleaseComoponentPointerLater<FakeObject>(&viaFunc, [&](FakeObject*) {
        ++funcCalls;
        funcThread = WBASELIB::GetCurrentThreadId();
    }));
    // Nothing waited for the release function above, so this call must still run it before it
    // returns. The log then holds 200 entries and not 201, which shows that viaFunc's own Release
    // was not used.
    PointerReleaseUtil::Release();

    auto released = log.Get();
    ASSERT_EQ(released.size(), objects.size());
    for (size_t i = 0; i < released.size(); ++i) {
        EXPECT_EQ(released[i].index, static_cast<int>(i));
        EXPECT_EQ(released[i].threadId, releaseThread);
    }
    EXPECT_EQ(funcCalls, 1);
    EXPECT_EQ(funcThread, releaseThread);

    const std::string thread = "thread(" + std::to_string(releaseThread) + ")";
    EXPECT_TRUE(lines.Has("PointerReleaseUtil::ThreadProcEx " + thread + " started."));
    EXPECT_TRUE(lines.Has("PointerReleaseUtil::ThreadProcEx " + thread + " exited."));
    EXPECT_TRUE(lines.Has("meetingcore::PointerReleaseUtil::OnDestroy()"));
    EXPECT_TRUE(lines.Has("PointerReleaseUtil::OnDestroy Ready stop thread ."));
    EXPECT_TRUE(lines.Has(") use func(1)."));
    char handedOver[128];
    snprintf(handedOver, sizeof(handedOver), "ReleaseComoponentPointerLater instance %p.", static_cast<void*>(objects[0].get()));
    EXPECT_TRUE(lines.Has(handedOver));
}

TEST_F(PointerReleaseTest, ShutdownDrainsTheQueueAndRefusesLaterHandOvers)
{
    ReleaseLog log;
    WBASELIB::WEvent gate(true, false);
    PointerReleaseUtil* util = StartedUtil();
    const uint32_t releaseThread = util->GetThreadId();

    // The first object holds the release thread, so the rest is still queued when shutdown begins.
    FakeObject blocker(0, log, &gate);
    ASSERT_TRUE(HandOver(util, &blocker));
    auto queued = MakeObjects(1, 20, log);
    for (auto& object : queued) ASSERT_TRUE(HandOver(util, object.get()));

    // Probes are handed over until one is refused, which shows that the shutdown has begun; only
    // then is the first release let go.
    ReleaseLog probeLog;
    std::vector<std::unique_ptr<FakeObject>> probes;
    size_t acceptedProbes = 0;
    size_t releasedBeforeGate = 0;
    // Needs its own thread: Release() below can't return while the blocker is held, so the test
    // thread could not open the gate itself. The probes have a separate log because their number
    // varies from run to run and would upset the index check.
    std::thread prober([&] {
        for (;;) {
            probes.push_back(std::make_unique<FakeObject>(static_cast<int>(100 + probes.size()), probeLog));
            if (!HandOver(util, probes.back().get())) break;
            ++acceptedProbes;
            // Slows the probes down so that they don't fill the queue. A full queue refuses too,
            // and would be mistaken for the shutdown.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Taken before the gate opens, so a count of 0 proves that neither the blocker nor
        // anything behind it had been released when the refusal came.
        releasedBeforeGate = log.Get().size();
        gate.Set();
    });
    PointerReleaseUtil::Release();
    prober.join();

    EXPECT_EQ(releasedBeforeGate, 0u);
    auto released = log.Get();
    ASSERT_EQ(released.size(), 1 + queued.size());
    for (size_t i = 0; i < released.size(); ++i) {
        EXPECT_EQ(released[i].index, static_cast<int>(i));
        EXPECT_EQ(released[i].threadId, releaseThread);
    }
    // Accepted probes were released too, the refused one (the last) was not.
    EXPECT_EQ(probeLog.Get().size(), acceptedProbes);
    // With 3 probes accepted, for example, the vector holds 4, as the loop stores a probe before
    // it tries to hand it over.
    EXPECT_EQ(probes.size(), acceptedProbes + 1);
}

TEST_F(PointerReleaseTest, RefusedHandOvers)
{
    CaptureLog lines;
    ReleaseLog log;
    FakeObject object(1, log);

    PointerReleaseUtil* util = PointerReleaseUtil::Instance();
    EXPECT_FALSE(HandOver(util, &object)) << "thread not started";

    util = StartedUtil();
    EXPECT_FALSE(HandOver(util, nullptr));

    PointerReleaseUtil::Release();
    // The old pointer must not be used after Release(), so the instance is fetched again.
    util = PointerReleaseUtil::Instance();
    EXPECT_FALSE(HandOver(util, &object)) << "fresh instance after a release, not started";
    // A refused object is not released either; it stays with the caller.
    EXPECT_TRUE(log.Get().empty());
    EXPECT_TRUE(lines.Has("PointerReleaseUtil::ReleaseComoponentPointerLater thread did not start."));
    EXPECT_TRUE(lines.Has("PointerReleaseUtil::ReleaseComoponentPointerLater instance invalid."));
}

TEST_F(PointerReleaseTest, AHandOverThatCannotBeQueuedIsRefused)
{
    ReleaseLog log;
    WBASELIB::WEvent gate(true, false);
    PointerReleaseUtil* util = StartedUtil();

    FakeObject blocker(0, log, &gate);
    ASSERT_TRUE(HandOver(util, &blocker));
    // Whether or not the blocker has left the queue yet, it is full within capacity + 1 more.
    auto filler = MakeObjects(1, WBASELIB::WMsgQueue<commonutil::Message>::kCapacity + 1, log);
    size_t accepted = 0;
    bool refused = false;
    for (size_t i = 0; i < filler.size(); ++i) {
        if (!HandOver(util, filler[i].get())) {
            refused = true;
            // Stops at the first refusal. If the blocker left the queue just then, a later object
            // could still be accepted, and the gap in the indexes would break the order check
            // below.
            break;
        }
        ++accepted;
    }
    ASSERT_TRUE(refused);
    // Must come before Release(): the shutdown runs on this same thread, and nobody else would
    // open the gate.
    gate.Set();
    // The shutdown's quit message waits for room in the full queue.
    PointerReleaseUtil::Release();
    auto released = log.Get();
    ASSERT_EQ(released.size(), 1 + accepted);
    for (size_t i = 0; i < released.size(); ++i) EXPECT_EQ(released[i].index, static_cast<int>(i));
}

} // namespace
