// The media processor's table of frame sinks: setting a sink waits for nothing, letting one go
// waits for a frame being handed to it on another thread, never for one on the same thread.
#include "ProcessorShared.h"
#include "TestWait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace {

using avenv::videomp::FrameSinks;

// Holds the frame handed to it until let go (bounded, so that a call that waits for it ends
// instead of the test); `during` runs inside the delivery first.
class HoldingSink : public IMediaDataSink {
public:
    void OnMediaData(uint32_t, uint8_t, int32_t, const uint8_t*, int32_t) override
    {
        if (during) during();
        std::unique_lock<std::mutex> guard(m_lock);
        m_inside = true;
        m_changed.notify_all();
        m_changed.wait_for(guard, vyntest::kWaitTimeout, [this] { return m_let; });
        m_inside = false;
        m_changed.notify_all();
    }
    bool WaitInside()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, vyntest::kWaitTimeout, [this] { return m_inside; });
    }
    bool Inside()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_inside;
    }
    void Let()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_let = true;
        m_changed.notify_all();
    }

    std::function<void()> during;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_inside = false;
    bool m_let = false;
};

class NullSink : public IMediaDataSink {
public:
    void OnMediaData(uint32_t, uint8_t, int32_t, const uint8_t*, int32_t) override {}
};

constexpr FrameSinks::Key kHeld{7, 1};
constexpr FrameSinks::Key kOther{8, 1};

// While a frame of kHeld is in its sink on another thread, each call returns without waiting
// for that frame.
TEST(FrameSinksTest, OnlyLettingTheKeysSinkGoWaitsForItsFrame)
{
    NullSink other;
    struct Row {
        const char* name;
        FrameSinks::Key key;
        IMediaDataSink* sink;
    } rows[] = {
        {"another sink in the held key's place", kHeld, &other},
        {"a sink for another key", kOther, &other},
        {"another key's sink let go", kOther, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FrameSinks sinks;
        HoldingSink holding;
        sinks.Set(kHeld, &holding);
        const uint8_t frame[8] = {};
        std::thread delivery([&] { EXPECT_TRUE(sinks.Deliver(kHeld, frame, sizeof frame)); });
        ASSERT_TRUE(holding.WaitInside());
        sinks.Set(row.key, row.sink);
        EXPECT_TRUE(holding.Inside()) << "the call waited for the held frame";
        holding.Let();
        delivery.join();
    }
}

// Letting the sink go waits for its frame on another thread, and hands it nothing afterwards;
// from inside the delivery it returns at once.
TEST(FrameSinksTest, LettingTheSinkGoWaitsForItsFrameElsewhereOnly)
{
    FrameSinks sinks;
    HoldingSink holding;
    sinks.Set(kHeld, &holding);
    const uint8_t frame[8] = {};
    std::thread delivery([&] { sinks.Deliver(kHeld, frame, sizeof frame); });
    ASSERT_TRUE(holding.WaitInside());
    std::promise<void> clearing;
    std::future<bool> cleared = std::async(std::launch::async, [&] {
        clearing.set_value();
        sinks.Set(kHeld, nullptr);
        // Returned only once the delivery had ended.
        return !holding.Inside();
    });
    clearing.get_future().wait();
    holding.Let();
    EXPECT_TRUE(cleared.get());
    delivery.join();
    EXPECT_FALSE(sinks.Deliver(kHeld, frame, sizeof frame));

    HoldingSink self;
    self.during = [&] { sinks.Set(kHeld, nullptr); };
    self.Let();
    sinks.Set(kHeld, &self);
    EXPECT_TRUE(sinks.Deliver(kHeld, frame, sizeof frame));
    EXPECT_FALSE(sinks.Deliver(kHeld, frame, sizeof frame));
}

} // namespace
