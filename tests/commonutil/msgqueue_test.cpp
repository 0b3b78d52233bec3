// The element pool and the bounded queue.
#include "CommonUtil/WMsgQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace WBASELIB;

namespace {

struct Item {
    uint32_t value;
    uint32_t producer;
    Item* next;
};

TEST(WElementAllocatorTest, GrowsByHundredOnThe101stRequest)
{
    WElementAllocator<Item> pool;
    EXPECT_EQ(pool.GetTotal(), 0u);
    std::set<Item*> handed;
    for (int i = 0; i < 100; ++i) {
        Item* e = pool.Alloc();
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(handed.insert(e).second);
    }
    EXPECT_EQ(pool.GetTotal(), 100u);
    Item* extra = pool.Alloc();
    ASSERT_NE(extra, nullptr);
    EXPECT_TRUE(handed.insert(extra).second);
    EXPECT_EQ(pool.GetTotal(), 200u);
}

TEST(WElementAllocatorTest, HandsOutTheBlockBackwardsAndReusesFreedLast)
{
    WElementAllocator<Item> pool;
    Item* first = pool.Alloc();
    Item* second = pool.Alloc();
    // The free list was built with the array's last element at its head.
    EXPECT_EQ(second, first - 1);
    pool.Free(first);
    // A freed element comes back only after all 98 that were free before it.
    for (int i = 0; i < 98; ++i) EXPECT_NE(pool.Alloc(), first);
    EXPECT_EQ(pool.Alloc(), first);
    EXPECT_EQ(pool.GetTotal(), 100u);
}

// A thread takes its elements a batch at a time (1, 2, 4, ... while it stays with one pool);
// what it has not handed out goes back to the list's head when it turns to another pool or
// ends, so the list's order and total hold.
TEST(WElementAllocatorTest, ABatchNotHandedOutComesBackInOrder)
{
    WElementAllocator<Item> pool;
    // The block's last element first, then the ones before it, as the list holds them. After
    // six, this thread still holds a - 6 from its batch of four.
    Item* a = pool.Alloc();
    for (int i = 1; i < 6; ++i) ASSERT_EQ(pool.Alloc(), a - i);
    {
        // Turning to another pool gives a - 6 back to the head of this one's list.
        WElementAllocator<Item> other;
        ASSERT_NE(other.Alloc(), nullptr);
    }
    // Turning back (the other pool is gone by now) takes it first.
    ASSERT_EQ(pool.Alloc(), a - 6);

    // Another thread takes a - 7 to a - 13 in batches, hands out four and ends: the three it
    // did not hand out go back in front of the list.
    std::vector<Item*> theirs;
    std::thread([&] {
        for (int i = 0; i < 4; ++i) theirs.push_back(pool.Alloc());
    }).join();
    EXPECT_EQ(theirs, (std::vector<Item*>{a - 7, a - 8, a - 9, a - 10}));
    for (int i = 11; i < 100; ++i) ASSERT_EQ(pool.Alloc(), a - i) << i;
    EXPECT_EQ(pool.GetTotal(), 100u);
    // Nothing is free now: the next takes a new block.
    ASSERT_NE(pool.Alloc(), nullptr);
    EXPECT_EQ(pool.GetTotal(), 200u);
}

// A pool may go while another thread still holds a batch of it: nothing it holds dangles.
TEST(WElementAllocatorTest, APoolGoesWhileAnotherThreadHoldsABatch)
{
    auto pool = std::make_unique<WElementAllocator<Item>>();
    std::atomic<int> step{0};
    std::thread holder([&] {
        Item* e = pool->Alloc();
        ASSERT_NE(e, nullptr);
        e->value = 1;
        step = 1;
        while (step != 2) std::this_thread::yield();
        // Turning to another pool gives the batch back to the list the gone pool left.
        WElementAllocator<Item> next;
        EXPECT_NE(next.Alloc(), nullptr);
    });
    while (step != 1) std::this_thread::yield();
    pool.reset();
    step = 2;
    holder.join();
}

TEST(WMsgQueueTest, The1001stPutIsRefusedUntilOneIsTaken)
{
    WMsgQueue<Item> queue;
    std::vector<Item> items(1001);
    for (uint32_t i = 0; i < 1000; ++i) {
        items[i].value = i;
        ASSERT_TRUE(queue.PutMsg(&items[i]));
    }
    EXPECT_FALSE(queue.PutMsg(&items[1000]));
    Item* got = queue.GetMsg(0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->value, 0u);
    EXPECT_TRUE(queue.PutMsg(&items[1000]));
    EXPECT_EQ(queue.GetCount(), 1000u);
}

TEST(WMsgQueueTest, OrderSurvivesWrapAroundOfTheSlots)
{
    WMsgQueue<Item> queue;
    std::vector<Item> items(4000);
    for (uint32_t i = 0; i < items.size(); ++i) items[i].value = i;
    // Keep 700 queued so the indices pass slot 1000 many times with a full-ish queue.
    uint32_t put = 0, taken = 0;
    for (; put < 700; ++put) ASSERT_TRUE(queue.PutMsg(&items[put]));
    for (; put < items.size(); ++put) {
        ASSERT_TRUE(queue.PutMsg(&items[put]));
        Item* got = queue.GetMsg(0);
        ASSERT_NE(got, nullptr);
        ASSERT_EQ(got->value, taken++);
    }
    while (Item* got = queue.GetMsg(0)) ASSERT_EQ(got->value, taken++);
    EXPECT_EQ(taken, items.size());
}

TEST(WMsgQueueTest, EmptyPollReturnsNullAtOnce)
{
    WMsgQueue<Item> queue;
    EXPECT_EQ(queue.GetMsg(0), nullptr);
    EXPECT_EQ(queue.GetMsg(10), nullptr);
}

TEST(WMsgQueueTest, StopIsFinal)
{
    WMsgQueue<Item> queue;
    Item a{1, 0, nullptr};
    ASSERT_TRUE(queue.PutMsg(&a));
    queue.Stop();
    EXPECT_EQ(queue.GetCount(), 0u);
    EXPECT_FALSE(queue.PutMsg(&a));
    // Returns at once even without a time limit, though the semaphore still holds a unit.
    EXPECT_EQ(queue.GetMsg(INFINITE), nullptr);
    EXPECT_EQ(queue.GetMsg(0), nullptr);
}

TEST(WMsgQueueTest, StopWakesAWaitingConsumer)
{
    WMsgQueue<Item> queue;
    std::atomic<bool> returned{false};
    Item* result = reinterpret_cast<Item*>(1);
    std::thread consumer([&] {
        result = queue.GetMsg(INFINITE);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.Stop();
    consumer.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(result, nullptr);
}

TEST(WMsgQueueTest, StopGivesQueuedElementsBackToTheLinkedPool)
{
    WElementAllocator<Item> pool;
    WMsgQueue<Item> queue;
    queue.SetElementAllocator(&pool);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.PutMsg(pool.Alloc()));
    queue.Stop();
    // All 100 are free again: taking them all needs no second block.
    for (int i = 0; i < 100; ++i) ASSERT_NE(pool.Alloc(), nullptr);
    EXPECT_EQ(pool.GetTotal(), 100u);
}

TEST(WMsgQueueTest, ProducersRacingStopLoseNoElement)
{
    WElementAllocator<Item> pool;
    WMsgQueue<Item> queue;
    queue.SetElementAllocator(&pool);
    std::vector<std::thread> producers;
    std::atomic<bool> go{false};
    std::atomic<bool> stopped{false};
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (;;) {
                Item* e = pool.Alloc();
                ASSERT_NE(e, nullptr);
                if (queue.PutMsg(e)) continue;
                pool.Free(e);
                // Refused because full (the consumer drains it) or because stopped, for good.
                if (stopped) return;
                std::this_thread::yield();
            }
        });
    }
    std::thread consumer([&] {
        while (Item* e = queue.GetMsg(INFINITE)) pool.Free(e);
    });
    go = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.Stop();
    stopped = true;
    consumer.join();
    for (auto& t : producers) t.join();
    // Every element is back in the pool: taking `total` of them grows nothing.
    uint32_t total = pool.GetTotal();
    for (uint32_t i = 0; i < total; ++i) ASSERT_NE(pool.Alloc(), nullptr);
    EXPECT_EQ(pool.GetTotal(), total);
}

TEST(WMsgQueueTest, ManyProducersOneConsumerKeepEachProducersOrder)
{
    constexpr uint32_t kProducers = 4;
    constexpr uint32_t kPerProducer = 20000;
    WElementAllocator<Item> pool;
    WMsgQueue<Item> queue;
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (uint32_t i = 0; i < kPerProducer; ++i) {
                Item* e = pool.Alloc();
                ASSERT_NE(e, nullptr);
                e->producer = p;
                e->value = i;
                while (!queue.PutMsg(e)) std::this_thread::yield();
            }
        });
    }
    std::vector<uint32_t> next(kProducers, 0);
    for (uint32_t n = 0; n < kProducers * kPerProducer; ++n) {
        Item* e = queue.GetMsg(10000);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->value, next[e->producer]++);
        pool.Free(e);
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(queue.GetMsg(0), nullptr);
}

} // namespace
