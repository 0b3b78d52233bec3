// Moving messages from 1, 4 or 8 producer threads to one consumer: the bounded queue with its
// element pool beside a plain std::deque under one mutex and condition variable.
#include "CommonUtil/WMsgQueue.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kMessages = 200000;

struct Msg {
    uint32_t id;
    uint32_t parameter;
    uintptr_t data1;
    uintptr_t data2;
    Msg* next;
};

// Producers take elements from the pool and retry while the queue is full; the consumer gives
// each element back.
struct PooledQueue {
    WBASELIB::WElementAllocator<Msg> pool;
    WBASELIB::WMsgQueue<Msg> queue;

    void Put(uint32_t id)
    {
        Msg* m = pool.Alloc();
        m->id = id;
        m->parameter = 0;
        m->data1 = m->data2 = 0;
        // Full: retry a few times, then leave the processor to the consumer for a moment.
        for (int tries = 0; !queue.PutMsg(m); ++tries) {
            if (tries < 8)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(10));
        }
    }
    uint64_t Get()
    {
        Msg* m = queue.GetMsg(WBASELIB::INFINITE);
        uint64_t id = m->id;
        pool.Free(m);
        return id;
    }
};

struct DequeQueue {
    std::mutex mutex;
    std::condition_variable cond;
    std::deque<Msg> items;

    void Put(uint32_t id)
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            items.push_back(Msg{id, 0, 0, 0, nullptr});
        }
        cond.notify_one();
    }
    uint64_t Get()
    {
        std::unique_lock<std::mutex> guard(mutex);
        cond.wait(guard, [this] { return !items.empty(); });
        uint64_t id = items.front().id;
        items.pop_front();
        return id;
    }
};

template <typename Queue>
void PutGet(benchmark::State& state)
{
    const int producers = static_cast<int>(state.range(0));
    const int perProducer = kMessages / producers;
    const int total = perProducer * producers;
    for (auto _ : state) {
        Queue q;
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&q, perProducer] {
                for (int i = 0; i < perProducer; ++i) q.Put(static_cast<uint32_t>(i));
            });
        uint64_t sum = 0;
        for (int i = 0; i < total; ++i) sum += q.Get();
        benchmark::DoNotOptimize(sum);
        for (auto& t : threads) t.join();
    }
    state.SetItemsProcessed(state.iterations() * total);
}

BENCHMARK_TEMPLATE(PutGet, PooledQueue)->Name("WMsgQueue")->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(PutGet, DequeQueue)->Name("DequeMutexCv")->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
