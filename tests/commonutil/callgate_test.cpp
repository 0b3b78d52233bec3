// The call gate: a closer waits for the calls of other threads, a call that closes from inside
// itself is either not waited for (Close) or refused (CloseFromOutside).
#include "CommonUtil/CallGate.h"
#include "TestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using commonutil::CallGate;

namespace {

// Holds a pass on its own thread until told to leave.
class HeldCall {
public:
    explicit HeldCall(CallGate& gate)
        : m_thread([this, &gate] {
              CallGate::Pass pass(gate);
              m_entered = static_cast<bool>(pass);
              m_inside.set_value();
              m_leave.get_future().wait();
          })
    {
        m_inside.get_future().wait();
    }
    ~HeldCall()
    {
        Leave();
        m_thread.join();
    }
    void Leave()
    {
        if (!m_left.exchange(true)) m_leave.set_value();
    }
    bool Entered() const { return m_entered; }

private:
    std::promise<void> m_inside;
    std::promise<void> m_leave;
    std::atomic<bool> m_left{false};
    bool m_entered = false;
    std::thread m_thread;
};

TEST(CallGateTest, ClosersWaitForTheCallsOfOtherThreads)
{
    struct Row {
        const char* name;
        bool fromOutside; // CloseFromOutside, else Close
    };
    for (const Row& row : {Row{"Close", false}, Row{"CloseFromOutside", true}}) {
        SCOPED_TRACE(row.name);
        CallGate gate;
        HeldCall call(gate);
        ASSERT_TRUE(call.Entered());
        std::atomic<bool> closed{false};
        std::thread closer([&] {
            if (row.fromOutside)
                EXPECT_TRUE(gate.CloseFromOutside());
            else
                gate.Close();
            closed = true;
        });
        // Turned away as soon as the close began, while the call inside still holds it.
        ASSERT_TRUE(vyntest::WaitUntil([&] { return !CallGate::Pass(gate); }));
        EXPECT_FALSE(closed.load());
        call.Leave();
        closer.join();
        EXPECT_TRUE(closed.load());
        gate.Open();
        EXPECT_TRUE(static_cast<bool>(CallGate::Pass(gate)));
    }
}

TEST(CallGateTest, AThreadInsideIsRefusedByCloseFromOutsideAndNotWaitedForByClose)
{
    CallGate gate;
    EXPECT_FALSE(gate.InsideHere());
    {
        CallGate::Pass outer(gate);
        CallGate::Pass nested(gate);
        ASSERT_TRUE(outer && nested);
        EXPECT_TRUE(gate.InsideHere());
        // Refused: the gate stays open.
        EXPECT_FALSE(gate.CloseFromOutside());
        EXPECT_TRUE(static_cast<bool>(CallGate::Pass(gate)));
        // Close returns at once for this thread's own call, and turns new calls away.
        gate.Close();
        EXPECT_FALSE(static_cast<bool>(CallGate::Pass(gate)));
    }
    EXPECT_FALSE(gate.InsideHere());
    gate.Open();
    // Another thread's call is not this thread's: InsideHere tells them apart.
    HeldCall other(gate);
    EXPECT_FALSE(gate.InsideHere());
}

} // namespace
