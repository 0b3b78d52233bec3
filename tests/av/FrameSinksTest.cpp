// The media processor's table of frame sinks: setting a sink waits for nothing, letting one go
// waits for a frame being handed to it on another thread, never for one on the same thread.
#include "ProcessorShared.h"
#include "TestWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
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
// How long a call that must not wait may take before the test calls it waiting.
constexpr std::chrono::seconds kBound{10};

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
        if (!holding.WaitInside()) {
            ADD_FAILURE() << "the frame never reached its sink";
            delivery.join();
            continue;
        }
        std::future<void> set = std::async(std::launch::async, [&] { sinks.Set(row.key, row.sink); });
        if (set.wait_for(kBound) == std::future_status::ready)
            EXPECT_TRUE(holding.Inside()) << "the call waited for the held frame";
        else
            ADD_FAILURE() << "the call still waited for the held frame after " << kBound.count() << " s";
        holding.Let();
        set.wait();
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

    // From inside the delivery, on a thread of its own: a wait for itself would never end, and
    // the thread is then left to it with what it uses.
    struct Own {
        FrameSinks sinks;
        HoldingSink sink;
        std::promise<bool> delivered;
        uint8_t frame[8] = {};
    };
    auto own = std::make_shared<Own>();
    own->sink.during = [raw = own.get()] { raw->sinks.Set(kHeld, nullptr); };
    own->sink.Let();
    own->sinks.Set(kHeld, &own->sink);
    std::future<bool> delivered = own->delivered.get_future();
    std::thread inside([own] { own->delivered.set_value(own->sinks.Deliver(kHeld, own->frame, sizeof own->frame)); });
    if (delivered.wait_for(kBound) != std::future_status::ready) {
        inside.detach();
        FAIL() << "letting the sink go from inside its own delivery still waited for that delivery after "
               << kBound.count() << " s";
    }
    inside.join();
    EXPECT_TRUE(delivered.get());
    EXPECT_FALSE(own->sinks.Deliver(kHeld, frame, sizeof frame));
}

} // namespace
