// The unbounded lock-free queue that pumps add their messages to.
#include "CommonUtil/WMpscQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace WBASELIB;

namespace {

struct Node {
    uint32_t value;
    uint32_t producer;
    Node* next;
};

using Queue = WMpscQueue<Node>;

// Everything taken until the queue says empty, waiting out adders between their steps.
std::vector<uint32_t> TakeAll(Queue& queue)
{
    std::vector<uint32_t> values;
    Queue::State state;
    for (;;) {
        Node* node = queue.Pop(&state);
        if (node) {
            values.push_back(node->value);
        } else if (state == Queue::State::kEmpty) {
            return values;
        } else {
            std::this_thread::yield();
        }
    }
}

TEST(WMpscQueueTest, EmptyQueueSaysSoAndTakesInAddingOrder)
{
    Queue queue;
    Queue::State state = Queue::State::kElement;
    EXPECT_EQ(queue.Pop(&state), nullptr);
    EXPECT_EQ(state, Queue::State::kEmpty);
    EXPECT_FALSE(queue.Added());
    std::vector<Node> nodes(5);
    for (uint32_t i = 0; i < nodes.size(); ++i) {
        nodes[i].value = i;
        queue.Push(&nodes[i]);
    }
    EXPECT_TRUE(queue.Added());
    EXPECT_EQ(TakeAll(queue), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(queue.Added());
    // A taken element is free to be added again, also when it was the last one.
    queue.Push(&nodes[4]);
    queue.Push(&nodes[0]);
    EXPECT_EQ(TakeAll(queue), (std::vector<uint32_t>{4, 0}));
}

// An adder that has claimed its place but not linked yet is never passed over: the taker is told
// to wait, and once it links everything comes out in order.
TEST(WMpscQueueTest, AnElementBetweenItsTwoStepsIsNotPassed)
{
    Queue queue;
    Node zero{0, 0, nullptr}, first{1, 0, nullptr}, second{2, 0, nullptr}, third{3, 0, nullptr};
    queue.Push(&zero);
    queue.Push(&first);
    Node* previous = queue.Claim(&second);
    queue.Push(&third);
    Queue::State state;
    EXPECT_EQ(queue.Pop(&state), &zero);
    EXPECT_EQ(queue.Pop(&state), nullptr);
    EXPECT_EQ(state, Queue::State::kLinking);
    EXPECT_EQ(queue.Pop(&state), nullptr);
    EXPECT_EQ(state, Queue::State::kLinking);
    Queue::Link(previous, &second);
    EXPECT_EQ(TakeAll(queue), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(WMpscQueueTest, RemoveIfKeepsTheOrderOfTheRest)
{
    struct Case {
        std::vector<uint32_t> drop;
        std::vector<uint32_t> left;
    };
    const Case cases[] = {
        {{0}, {1, 2, 3, 4}},
        {{2}, {0, 1, 3, 4}},
        {{4}, {0, 1, 2, 3}},
        {{0, 1, 3}, {2, 4}},
        {{0, 1, 2, 3, 4}, {}},
        {{}, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        Queue queue;
        std::vector<Node> nodes(5);
        for (uint32_t i = 0; i < nodes.size(); ++i) {
            nodes[i].value = i;
            queue.Push(&nodes[i]);
        }
        const size_t removed = queue.RemoveIf([&](Node* node) {
            for (uint32_t d : c.drop)
                if (node->value == d) return true;
            return false;
        });
        EXPECT_EQ(removed, c.drop.size());
        // Added after the removal: behind what was kept.
        Node later{9, 0, nullptr};
        queue.Push(&later);
        std::vector<uint32_t> expected = c.left;
        expected.push_back(9);
        EXPECT_EQ(TakeAll(queue), expected);
    }
}

TEST(WMpscQueueTest, ClearTakesEverythingIncludingWhatWasKept)
{
    Queue queue;
    std::vector<Node> nodes(4);
    for (Node& node : nodes) queue.Push(&node);
    queue.RemoveIf([&](Node* node) { return node == &nodes[1]; });
    queue.Push(&nodes[1]);
    EXPECT_EQ(queue.Clear(), 4u);
    Queue::State state;
    EXPECT_EQ(queue.Pop(&state), nullptr);
    EXPECT_EQ(state, Queue::State::kEmpty);
}

// Producers add without a lock; the taking side is shared by a consumer and a remover under one
// lock, as a pump's thread and its purges share it. Nothing is lost or taken twice, and each
// producer's elements come out in its order.
TEST(WMpscQueueTest, ManyProducersOneTakingSideLoseNothingAndKeepEachProducersOrder)
{
    constexpr uint32_t kProducers = 4;
    constexpr uint32_t kPerProducer = 20000;
    constexpr uint32_t kDropped = 0;  // the remover drops this producer's elements
    std::vector<std::vector<Node>> nodes(kProducers, std::vector<Node>(kPerProducer));
    Queue queue;
    std::mutex takeLock;
    std::atomic<bool> producing{true};
    std::atomic<uint32_t> removed{0};

    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (uint32_t i = 0; i < kPerProducer; ++i) {
                Node& node = nodes[p][i];
                node.producer = p;
                node.value = i;
                queue.Push(&node);
            }
        });
    }
    std::thread remover([&] {
        while (producing.load()) {
            std::lock_guard<std::mutex> guard(takeLock);
            removed += static_cast<uint32_t>(queue.RemoveIf([](Node* node) { return node->producer == kDropped; }));
        }
    });

    std::vector<int64_t> last(kProducers, -1);
    std::vector<uint32_t> taken(kProducers, 0);
    uint32_t total = 0;
    auto takeOne = [&]() -> bool {
        std::lock_guard<std::mutex> guard(takeLock);
        Queue::State state;
        Node* node = queue.Pop(&state);
        if (!node) return false;
        EXPECT_GT(static_cast<int64_t>(node->value), last[node->producer]) << "producer " << node->producer;
        last[node->producer] = node->value;
        ++taken[node->producer];
        ++total;
        return true;
    };
    for (;;) {
        if (takeOne()) continue;
        if (total + removed.load() == kProducers * kPerProducer) break;
        std::this_thread::yield();
    }
    for (std::thread& producer : producers) producer.join();
    producing = false;
    remover.join();
    EXPECT_EQ(taken[kDropped] + removed.load(), kPerProducer);
    for (uint32_t p = 0; p < kProducers; ++p) {
        if (p != kDropped) {
            EXPECT_EQ(taken[p], kPerProducer) << "producer " << p;
        }
    }
    std::lock_guard<std::mutex> guard(takeLock);
    Queue::State state;
    EXPECT_EQ(queue.Pop(&state), nullptr);
    EXPECT_EQ(state, Queue::State::kEmpty);
}

} // namespace
