// Messages posted through MsgPumpClient to a handler on a pump thread, beside a bare thread that
// takes the same messages from a locked queue. Each iteration posts a batch and waits until the
// handler has seen all of it.
#include "CommonUtil/FrameWorkLoader.h"
#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/StringUtil.h"
#include "FrameWork.h"
#include "MsgPump.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Both benchmarks post this many messages before they wait, so the sleep and wake at the end of an
// iteration is spread over 1000 messages.
constexpr int kBatch = 1000;

// Counts deliveries and wakes the poster when a target is reached.
struct Completion {
    // Guards the four other fields, as Arrived runs on the consuming thread and WaitFor on the
    // posting one.
    std::mutex lock;
    std::condition_variable done;
    // Both counts are running totals that are not reset between iterations: the second batch waits
    // for 2000, not for 1000 again.
    uint64_t seen = 0;
    uint64_t target = 0;

    // While a new batch is coming in, target still holds the last one's total, so arrivals 1001,
    // 1002 and so on notify with nobody waiting. That does no harm, as the waiter checks the
    // counts itself.
    void Arrived(uint64_t sum)
    {
        std::lock_guard<std::mutex> guard(lock);
        seen += 1;
        checksum += sum;
        if (seen >= target) done.notify_one();
    }
    // The target is set under the lock that Arrived takes, so no arrival falls between the check
    // and the sleep. If the whole batch is already in, this returns without sleeping.
    void WaitFor(uint64_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        target = count;
        done.wait(guard, [&] { return seen >= target; });
    }
    uint64_t checksum = 0;
};

// Holds references only, so the client and the completion have to outlive it.
class CountingHandler : public commonutil::IMsgHandler {
public:
    CountingHandler(MsgPumpClient& client, Completion& completion) : m_client(client), m_completion(completion) {}
    bool HandleProcess(commonutil::Message* message) override
    {
        // The fields are read first because the message is given up on the next line. Arrived
        // comes last: it can wake the poster, which may go on to take down the client, so the
        // message must be back by then.
        uint64_t sum = message->parameter + message->data1;
        m_client.FreeMessage(message);
        m_completion.Arrived(sum);
        return true;
    }

private:
    MsgPumpClient& m_client;
    Completion& m_completion;
};

// The framework with the pump component, loaded once for the program.
struct Pumps {
    IUnknown* framework = nullptr;
    threadpump::IMsgPumpFactory* factory = nullptr;

    Pumps()
    {
        std::u16string list = std::u16string(commonutil::GetModuleDirectory(nullptr)) + u";";
        if (FWLoadFrameWorkFromPathList(0, list.c_str(), nullptr, &framework, "libThreadPump.so;", 0) < 0) {
            std::fprintf(stderr, "framework core not found next to the program\n");
            std::exit(1);
        }
        void* object = nullptr;
        auto* components = dynamic_cast<IComponentFactory*>(framework);
        // The object comes back as a void pointer, and the cast below adjusts nothing, so the
        // interface id asked for here must be that of the type cast to.
        if (!components || components->CreateComponent(threadpump::CLSID_MsgPumpFactory,
                                                       threadpump::IID_IMsgPumpFactory, nullptr, &object) < 0) {
            std::fprintf(stderr, "thread-pump component missing\n");
            std::exit(1);
        }
        factory = static_cast<threadpump::IMsgPumpFactory*>(object);
    }
    // Undoes the constructor in reverse: the factory goes before the framework that made it, and
    // the framework before its global shutdown.
    ~Pumps()
    {
        factory->Release();
        framework->Release();
        FWUnInitFrameWork();
    }
};

// Loads on the first call, so a run filtered down to the baseline needs no framework; the
// destructor runs at program exit.
Pumps& GetPumps()
{
    static Pumps pumps;
    return pumps;
}

void BM_MsgPumpClientPost(benchmark::State& state)
{
    Pumps& pumps = GetPumps();
    threadpump::IMsgPump* pump = nullptr;
    pumps.factory->CreateMsgPump(threadpump::MSGPUMP_KIND_THREAD, &pump);
    MsgPumpClient client;
    client.Attach(pump, nullptr);
    Completion completion;
    CountingHandler handler(client, completion);
    pump->AddMsgHandler(&handler);
    // The same id that Post is given below.
    pump->AddMsgHandlerForId(1003, &handler);
    uint64_t posted = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            if (!client.Post(handler.GetTargetKey(), 1003, static_cast<uintptr_t>(i), 1, 0)) state.SkipWithError("refused");
        }
        posted += kBatch;
        completion.WaitFor(posted);
    }
    state.SetItemsProcessed(static_cast<int64_t>(posted));
    // The handler is a local, so it leaves the pump before it goes out of scope, and the client
    // lets go of the pump before the pump is destroyed.
    pump->RemoveMsgHandler(&handler);
    client.Detach();
    pumps.factory->DestroyMsgPump(&pump);
    benchmark::DoNotOptimize(completion.checksum);
}
// Wall time, because the work is done on the pump thread while this one sleeps in WaitFor, and the
// default CPU time would leave that out.
BENCHMARK(BM_MsgPumpClientPost)->UseRealTime();

// Baseline: one thread taking plain messages from a mutex-guarded queue.
void BM_BareThreadLockedQueue(benchmark::State& state)
{
    struct Msg {
        uint32_t id;
        uintptr_t parameter;
        uintptr_t data1;
        uintptr_t data2;
    };
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Msg> queue;
    bool quit = false;
    Completion completion;
    std::thread worker([&] {
        for (;;) {
            Msg msg;
            {
                std::unique_lock<std::mutex> guard(lock);
                ready.wait(guard, [&] { return quit || !queue.empty(); });
                // Quitting comes before anything still queued. Nothing is lost by it, as quit is
                // set after the last WaitFor has seen all that was posted.
                if (quit) return;
                msg = queue.front();
                queue.pop_front();
            }
            // Called with the queue's lock released, so the poster can go on pushing. Each message
            // adds i + 1, which makes 500500 for a batch.
            completion.Arrived(msg.parameter + msg.data1);
        }
    });
    uint64_t posted = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            {
                std::lock_guard<std::mutex> guard(lock);
                queue.push_back(Msg{1003, static_cast<uintptr_t>(i), 1, 0});
            }
            ready.notify_one();
        }
        posted += kBatch;
        completion.WaitFor(posted);
    }
    {
        // Set under the lock: otherwise the worker could find quit false, miss the notify before
        // it sleeps, and leave join waiting forever.
        std::lock_guard<std::mutex> guard(lock);
        quit = true;
    }
    ready.notify_one();
    worker.join();
    state.SetItemsProcessed(static_cast<int64_t>(posted));
    benchmark::DoNotOptimize(completion.checksum);
}
BENCHMARK(BM_BareThreadLockedQueue)->UseRealTime();

} // namespace
