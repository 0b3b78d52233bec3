// Command-line driver of the README's run command: it walks the most complete end-to-end path
// the code base has, and prints what happens at each step.
#include "CommonUtil/WMsgQueue.h"
#include "CommonUtil/WThread.h"
#include "CommonUtil/WThreadMessage.h"

#include <cstdio>

namespace {

struct Item {
    int value;
    Item* next;
};

// A worker thread that drains a bounded queue fed from the main thread.
class Worker : public WBASELIB::WThread {
public:
    WBASELIB::WMsgQueue<Item> queue;
    WBASELIB::WElementAllocator<Item> pool;
    int sum = 0;

    int32_t ThreadProcEx() override
    {
        while (Item* item = queue.GetMsg(WBASELIB::INFINITE)) {
            sum += item->value;
            pool.Free(item);
        }
        return sum;
    }
};

} // namespace

int main()
{
    std::printf("[base] starting a worker thread with its own message queue\n");
    Worker worker;
    if (!worker.Start(true)) {
        std::printf("[base] thread start failed\n");
        return 1;
    }
    for (int i = 1; i <= 100; ++i) {
        Item* item = worker.pool.Alloc();
        item->value = i;
        if (!worker.queue.PutMsg(item)) worker.pool.Free(item);
    }
    while (worker.queue.GetCount() > 0) {
        WBASELIB::ThreadMsg msg;
        WBASELIB::GetThreadMsg(&msg, 10); // idle wait on our own queue
    }
    worker.queue.Stop();
    worker.Stop();
    uint32_t code = 0;
    std::printf("[base] worker summed 1..100 = %d (thread stopped: %s)\n", worker.sum,
                worker.GetExitCode(&code) ? "no" : "yes");
    return worker.sum == 5050 ? 0 : 1;
}
