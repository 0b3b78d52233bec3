/*
 * Gives a thread a message queue that others reach by its thread id through a process-wide
 * registry. Posting looks up an existing queue and appends to it; reading uses the calling
 * thread's own queue and creates it on first use. The registry lock is released before a queue's
 * lock is taken, and the shared pointer keeps a queue alive for a poster that found it just before
 * its owner dropped it.
 */
#include "CommonUtil/WThreadMessage.h"

#include "CommonUtil/WLock.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <sys/syscall.h>
#include <unistd.h>

namespace WBASELIB {
namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable cond;
    std::deque<ThreadMsg> items;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::shared_ptr<Queue>> queues;
};

Registry& registry()
{
    // Leaked on purpose: threads may post during static destruction.
    static Registry* r = new Registry;
    return *r;
}

// Drops the calling thread's queue when the thread ends.
struct QueueOwner {
    bool owns = false;
    ~QueueOwner()
    {
        if (owns) DestroyThreadMsgQueue();
    }
};
thread_local QueueOwner t_owner;

std::shared_ptr<Queue> find(uint32_t id)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.queues.find(id);
    return it == r.queues.end() ? nullptr : it->second;
}

std::shared_ptr<Queue> ownQueue()
{
    CreateThreadMsgQueue();
    return find(GetCurrentThreadId());
}

} // namespace

uint32_t GetCurrentThreadId()
{
    static thread_local uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

void CreateThreadMsgQueue()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto& slot = r.queues[GetCurrentThreadId()];
    if (!slot) {
        slot = std::make_shared<Queue>();
        // Using t_owner here also registers its destructor for this thread, which removes the
        // queue at thread exit.
        t_owner.owns = true;
    }
}

void DestroyThreadMsgQueue()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.queues.erase(GetCurrentThreadId());
    t_owner.owns = false;
}

bool PostThreadMsg(uint32_t threadId, uint32_t message, uintptr_t wParam, uintptr_t lParam)
{
    auto q = find(threadId);
    // Posting does not create a queue: a thread that has not made one yet, or has already dropped
    // it, makes the post fail.
    if (!q) return false;
    {
        std::lock_guard<std::mutex> guard(q->mutex);
        q->items.push_back(ThreadMsg{message, wParam, lParam});
    }
    q->cond.notify_one();
    return true;
}

bool GetThreadMsg(ThreadMsg* out, uint32_t timeoutMs)
{
    auto q = ownQueue();
    std::unique_lock<std::mutex> guard(q->mutex);
    auto ready = [&] { return !q->items.empty(); };
    if (timeoutMs == INFINITE)
        q->cond.wait(guard, ready);
    else if (!q->cond.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    // A null out still removes the message, which discards it.
    if (out) *out = q->items.front();
    q->items.pop_front();
    return true;
}

bool PeekThreadMsg(ThreadMsg* out)
{
    auto q = ownQueue();
    std::lock_guard<std::mutex> guard(q->mutex);
    if (q->items.empty()) return false;
    if (out) *out = q->items.front();
    q->items.pop_front();
    return true;
}

} // namespace WBASELIB
