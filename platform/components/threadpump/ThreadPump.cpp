// The thread-pump component. A pump of kind 2 owns a thread and one queue; a pump of kind 0 has
// no thread: its posts go into the queue of the kind-2 pump it is attached to and its handlers run
// on that thread. Each queued message is delivered, one at a time and in posting order, to the
// handler of its pump whose target key it carries, when that handler registered for its id there.
// Target keys belong to handlers, not pumps: a handler added to several pumps has one key.
#include "CommonUtil/ExitProof.h"
#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/WMpscQueue.h"
#include "ComponentEntryHelper.h"
#include "MsgPump.h"
#include "ThreadPumpTestControl.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <linux/futex.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <shared_mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using commonutil::IMsgHandler;
using commonutil::Message;

// Live objects of this library (factories and pumps): the library may be unloaded at 0.
std::atomic<int> g_liveObjects{0};
std::atomic<int> g_livePumps{0};
// Test control: pump threads still running, removals waiting for a running handler, and a hook
// run by a poster once its message is queued and the poster touches the pump no more.
std::atomic<int> g_runningThreads{0};
std::atomic<int> g_waitingRemovals{0};

// Threads of pumps that freed themselves: joined by the next caller that reaps, so a thread is
// counted as running until it has really ended, and none outlives the library's unloading.
struct FinishedThreads {
    std::mutex lock;
    std::vector<std::thread> threads;
    void Add(std::thread thread)
    {
        std::lock_guard<std::mutex> guard(lock);
        threads.push_back(std::move(thread));
    }
    void Reap()
    {
        std::vector<std::thread> ended;
        {
            std::lock_guard<std::mutex> guard(lock);
            ended.swap(threads);
        }
        for (std::thread& thread : ended) {
            thread.join();
            --g_runningThreads;
        }
    }
};
// Never destroyed: pumps that a process exit finds running still add their threads here. The
// unloading of the library reaps it instead.
commonutil::ExitProof<FinishedThreads> g_finished;
__attribute__((destructor)) void ReapOnUnload() { g_finished->Reap(); }
// Set only by tests; a post reads the flag alone unless a hook is set.
std::atomic<bool> g_hookSet{false};
std::mutex g_hookLock;
void (*g_afterPostHook)(void*) = nullptr;
void* g_afterPostContext = nullptr;

void RunAfterPostHook()
{
    if (!g_hookSet.load(std::memory_order_acquire)) return;
    void (*hook)(void*) = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_hookLock);
        hook = g_afterPostHook;
        context = g_afterPostContext;
    }
    if (hook) hook(context);
}
// Chosen creation failures by kind (test control).
std::mutex g_failureLock;
std::map<int32_t, int> g_failures;

bool TakeFailure(int32_t kind)
{
    std::lock_guard<std::mutex> guard(g_failureLock);
    auto found = g_failures.find(kind);
    if (found == g_failures.end()) return false;
    if (found->second > 0 && --found->second == 0) g_failures.erase(found);
    return true;
}
// Target keys are unique in the process: one counter for every pump of every factory.
std::atomic<uint32_t> g_nextTargetKey{0};
// Guards reading and giving a handler's key: one handler added to two pumps at once gets one key.
std::mutex g_keyLock;
std::atomic<uint32_t> g_nextPumpSerial{0};

bool IsIssuedKey(uint32_t key)
{
    return key != 0 && key <= g_nextTargetKey.load();
}
// Guards the links between attachable pumps and their parents: posts read a link (shared),
// attaching, detaching and destroying a parent change links (exclusive).
std::shared_mutex g_links;

class ThreadPump;
class PumpBase;

// Every change of a pump's routing table takes a new number from one counter, so that a number
// is never seen twice, even by a pump at the address of a freed one.
std::atomic<uint64_t> g_tableVersions{0};

// The last route a delivering thread looked up, reused while the pump's table is unchanged.
struct RouteCache {
    const PumpBase* pump = nullptr;
    uint64_t version = 0;
    uint32_t target = 0;
    uint32_t id = 0;
    IMsgHandler* handler = nullptr;
};

class PumpBase : public threadpump::IMsgPump {
public:
    PumpBase() : m_serial(++g_nextPumpSerial)
    {
        ++g_liveObjects;
        ++g_livePumps;
    }
    ~PumpBase() override
    {
        --g_livePumps;
        --g_liveObjects;
    }

    bool AddMsgHandler(IMsgHandler* handler) override
    {
        if (!handler) return false;
        std::lock_guard<std::mutex> guard(m_tableLock);
        std::lock_guard<std::mutex> keys(g_keyLock);
        uint32_t key = handler->m_dwTargetKey;
        auto found = m_handlers.find(key);
        if (found != m_handlers.end() && found->second == handler) return true;
        // A handler keeps the key an earlier pump of this process gave it, so one key reaches it
        // on every pump it is on. A key no pump gave out, or one this pump already routes to
        // another handler (a copied handler carries its original's key), is replaced.
        if (!IsIssuedKey(key) || found != m_handlers.end()) {
            do {
                key = ++g_nextTargetKey;
            } while (key == 0);
            handler->m_dwTargetKey = key;
            handler->m_dwPumpData = m_serial;
        }
        m_handlers[key] = handler;
        TableChanged();
        return true;
    }

    bool AddMsgHandlerForId(uint32_t id, IMsgHandler* handler) override
    {
        if (!handler) return false;
        std::lock_guard<std::mutex> guard(m_tableLock);
        auto found = m_handlers.find(handler->m_dwTargetKey);
        if (found == m_handlers.end() || found->second != handler) return false;
        m_subscriptions[id].insert(handler->m_dwTargetKey);
        TableChanged();
        return true;
    }

    bool RemoveMsgHandlerForId(uint32_t id) override
    {
        std::lock_guard<std::mutex> guard(m_tableLock);
        const bool removed = m_subscriptions.erase(id) > 0;
        TableChanged();
        return removed;
    }

    bool RemoveMsgHandler(IMsgHandler* handler) override
    {
        if (!handler) return false;
        std::unique_lock<std::mutex> guard(m_tableLock);
        bool found = false;
        for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
            if (it->second == handler) {
                uint32_t key = it->first;
                m_handlers.erase(it);
                for (auto sub = m_subscriptions.begin(); sub != m_subscriptions.end();) {
                    sub->second.erase(key);
                    sub = sub->second.empty() ? m_subscriptions.erase(sub) : std::next(sub);
                }
                found = true;
                break;
            }
        }
        // Before looking for the running handler: a delivery that did not see the change has
        // announced its handler by then.
        TableChanged();
        // A handler running on the pump's thread must have returned before another thread may
        // free it; on the pump's own thread (from inside a handler) there is nothing to wait for.
        if (m_running.load(std::memory_order_seq_cst) == handler &&
            m_runningThread.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
            m_runningWaiters.fetch_add(1, std::memory_order_relaxed);
            ++g_waitingRemovals;
            // The delivering thread signals a waiter it sees; one it missed (its look and this
            // count crossed) finds the handler done at the next look.
            while (m_running.load(std::memory_order_acquire) == handler)
                m_runningDone.wait_for(guard, kRunningPoll);
            --g_waitingRemovals;
            m_runningWaiters.fetch_sub(1, std::memory_order_relaxed);
        }
        return found;
    }

    // On the delivering thread, with that thread's route cache.
    void Deliver(uint32_t id, uint32_t target, Message* message, RouteCache& route)
    {
        if (m_stopped.load()) return;
        IMsgHandler* handler = TakeCachedRoute(id, target, route);
        if (!handler) {
            std::lock_guard<std::mutex> guard(m_tableLock);
            auto found = m_handlers.find(target);
            if (found == m_handlers.end()) return;
            auto sub = m_subscriptions.find(id);
            if (sub == m_subscriptions.end() || sub->second.count(target) == 0) return;
            handler = found->second;
            m_runningThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
            m_running.store(handler, std::memory_order_relaxed);
            route = RouteCache{this, m_tableVersion.load(std::memory_order_relaxed), target, id, handler};
        }
        handler->HandleProcess(message);
        // The pump outlives this call (it is destroyed only once its deliveries are over); the
        // handler may be freed as soon as a remover sees it done. No fence on this hot path: a
        // remover whose wait this misses looks again after a short while.
        HandlerReturned();
    }

    bool IsStopped() const { return m_stopped.load(); }

protected:
    std::atomic<bool> m_stopped{false};

private:
    static constexpr std::chrono::milliseconds kRunningPoll{1};

    // Under the table lock.
    void TableChanged() { m_tableVersion.store(++g_tableVersions, std::memory_order_seq_cst); }

    // The cached handler, announced as running, when the table is still the one it was read
    // from. The announcement and the second look at the table are in sequential order, as a
    // remover's change and its look for the running handler: either the remover sees the
    // handler running and waits, or this sees the change and takes the locked way.
    IMsgHandler* TakeCachedRoute(uint32_t id, uint32_t target, const RouteCache& route)
    {
        const uint64_t version = m_tableVersion.load(std::memory_order_acquire);
        if (route.pump != this || route.version != version || route.target != target || route.id != id)
            return nullptr;
        m_runningThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
        m_running.store(route.handler, std::memory_order_seq_cst);
        if (m_tableVersion.load(std::memory_order_seq_cst) == version) return route.handler;
        HandlerReturned();
        return nullptr;
    }

    void HandlerReturned()
    {
        m_running.store(nullptr, std::memory_order_release);
        if (m_runningWaiters.load(std::memory_order_relaxed) > 0) {
            std::lock_guard<std::mutex> guard(m_tableLock);
            m_runningDone.notify_all();
        }
    }

    const uint32_t m_serial;
    std::mutex m_tableLock;
    std::condition_variable m_runningDone;
    std::map<uint32_t, IMsgHandler*> m_handlers;                // target key -> handler
    std::map<uint32_t, std::set<uint32_t>> m_subscriptions;     // message id -> target keys
    std::atomic<uint64_t> m_tableVersion{++g_tableVersions};
    // Set under the table lock or, from the route cache, announced in sequential order; cleared
    // without the lock.
    std::atomic<IMsgHandler*> m_running{nullptr};
    std::atomic<std::thread::id> m_runningThread{};  // of the running handler; read only while it is set
    std::atomic<int> m_runningWaiters{0};
};

class AttachablePump;

class ThreadPump : public PumpBase {
public:
    ThreadPump()
    {
        ++g_runningThreads;
        m_thread = std::thread([this] { Run(); });
        m_threadId = m_thread.get_id();
    }

    ~ThreadPump() override
    {
        {
            std::unique_lock<std::shared_mutex> links(g_links);
            ReleaseChildren();
        }
    }

    bool Attach(IMsgPump* parent) override
    {
        // It has a thread of its own: detaching is all it can do.
        return parent == nullptr;
    }

    bool PostMsg(uint32_t id, uint32_t target, Message* message, uintptr_t) override
    {
        return Enqueue(this, id, target, message);
    }

    void Stop() override
    {
        m_stopped.store(true, std::memory_order_seq_cst);
        std::lock_guard<std::mutex> guard(m_takeLock);
        m_queue.Clear();
        // Taken messages of this pump find it stopped; those of attached pumps are marked.
        for (size_t i = 0; i < m_takenCount; ++i) m_taken[i].dropped = true;
    }

    // Posters do not lock: the message is added to the queue's back. Until it is linked nobody
    // can take it, so the pump is surely alive while the poster reads the stop and sleep flags;
    // only a poster that must act after linking (wake the thread, or empty a stopped queue)
    // touches the pump afterwards, and it is counted so that the pump is freed after it.
    bool Enqueue(PumpBase* pump, uint32_t id, uint32_t target, Message* message)
    {
        if (!message || m_stopped.load(std::memory_order_acquire)) return false;
        message->pump = pump;
        message->target = target;
        message->postedId = id;
        Message* previous = m_queue.Claim(message);
        // Sequential order with Stop's store and the thread's sleep flag: either this poster
        // sees them, or they see the message.
        const bool stopped = m_stopped.load(std::memory_order_seq_cst);
        const bool sleeping = m_sleeping.load(std::memory_order_seq_cst);
        if (!stopped && !sleeping) {
            Queue::Link(previous, message);
            RunAfterPostHook();
            return true;
        }
        m_lateCallers.fetch_add(1, std::memory_order_relaxed);
        Queue::Link(previous, message);
        if (stopped) {
            // Stop may have emptied the queue before this message was linked.
            std::lock_guard<std::mutex> guard(m_takeLock);
            m_queue.Clear();
        } else if (m_sleeping.exchange(0, std::memory_order_seq_cst) != 0) {
            // Only the poster that lowers the flag wakes the thread. The pump is freed only
            // after its late callers, this one among them, are gone.
            FutexWake(&m_sleeping, 1);
        }
        m_lateCallers.fetch_sub(1, std::memory_order_release);
        if (stopped) {
            // Refused, as a post after Stop is: the thread, had it taken the message, saw the
            // stop first and delivers nothing more, so the element is the poster's again.
            return false;
        }
        RunAfterPostHook();
        return true;
    }

    // Drops the queued messages of `pump` and, off this pump's thread, waits until a message of
    // it being delivered has returned.
    void Purge(PumpBase* pump, bool wait)
    {
        std::unique_lock<std::mutex> guard(m_takeLock);
        m_queue.RemoveIf([pump](Message* message) { return message->pump == pump; });
        for (size_t i = 0; i < m_takenCount; ++i)
            if (m_taken[i].pump == pump) m_taken[i].dropped = true;
        if (wait && std::this_thread::get_id() != m_threadId && m_current == pump) {
            ++m_currentWaiters;
            m_currentDone.wait(guard, [&] { return m_current != pump; });
            --m_currentWaiters;
        }
    }

    void AddChild(AttachablePump* child) { m_children.insert(child); }      // under g_links
    void RemoveChild(AttachablePump* child) { m_children.erase(child); }   // under g_links

    // Stops the thread and frees the pump; from the pump's own thread the thread frees it on its way out.
    void Destroy()
    {
        Stop();
        {
            std::lock_guard<std::mutex> guard(m_takeLock);
            m_quit = true;
        }
        m_sleeping.store(0, std::memory_order_seq_cst);
        FutexWake(&m_sleeping, INT_MAX);
        if (std::this_thread::get_id() == m_threadId) {
            std::lock_guard<std::mutex> guard(m_takeLock);
            m_deleteOnExit = true;
            return;
        }
        m_thread.join();
        --g_runningThreads;
        WaitForLateCallers();
        delete this;
    }

private:
    using Queue = WBASELIB::WMpscQueue<Message>;
    static constexpr int kSpinTurns = 200;
    // Messages taken from the queue at once: one lock for the batch, not one per message.
    static constexpr size_t kBatch = 32;

    // A taken message, read from it while the queue still held it.
    struct Taken {
        PumpBase* pump;
        uint32_t id;
        uint32_t target;
        Message* message;
        bool dropped;  // by Stop or a purge; written and read under the take lock
    };

    void ReleaseChildren();

    void WaitForLateCallers()
    {
        // They only link, lock briefly and signal: this is short.
        while (m_lateCallers.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    }

    static void CpuRelax()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    // The thread sleeps on its flag itself rather than on a condition variable: a wake-up is
    // then one system call for the poster and one for the thread, where the variable's mutex
    // added another on every wake-up.
    static void FutexWait(std::atomic<uint32_t>* word, uint32_t expected)
    {
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
    }
    static void FutexWake(std::atomic<uint32_t>* word, int count)
    {
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
    }

    // Takes up to a batch from the queue (under the take lock); false when nothing came, with
    // what the queue said.
    bool TakeBatch(Queue::State* state)
    {
        m_takenCount = 0;
        while (m_takenCount < kBatch) {
            Message* message = m_queue.Pop(state);
            if (!message) break;
            m_taken[m_takenCount++] =
                Taken{static_cast<PumpBase*>(message->pump), message->postedId, message->target, message, false};
        }
        return m_takenCount > 0;
    }

    // Without the take lock. A message of this pump needs no lock: the pump outlives its thread
    // and Deliver drops it once stopped. A message of an attached pump is checked under the lock,
    // as a purge may have dropped it, and the purger waits until its delivery is over.
    void DeliverTaken(const Taken& taken, std::unique_lock<std::mutex>& guard)
    {
        if (taken.pump == this) {
            Deliver(taken.id, taken.target, taken.message, m_route);
            return;
        }
        guard.lock();
        const bool dropped = taken.dropped || m_stopped.load(std::memory_order_relaxed);
        if (!dropped) m_current = taken.pump;
        guard.unlock();
        if (dropped) return;
        taken.pump->Deliver(taken.id, taken.target, taken.message, m_route);
        guard.lock();
        m_current = nullptr;
        // Under the lock, like every signal of this pump: a purger woken by it may free it.
        if (m_currentWaiters > 0) m_currentDone.notify_all();
        guard.unlock();
    }

    void Run()
    {
        pthread_setname_np(pthread_self(), "ThreadPump");
        std::unique_lock<std::mutex> guard(m_takeLock);
        for (;;) {
            if (m_quit) break;
            Queue::State state;
            if (!TakeBatch(&state)) {
                if (state == Queue::State::kLinking) {
                    guard.unlock();
                    std::this_thread::yield();
                    guard.lock();
                } else if (!m_sleeping.load(std::memory_order_relaxed)) {
                    // A poster is usually about to deliver: a few turns of waiting spare the
                    // sleep and the wake-up, which cost more than the message itself.
                    guard.unlock();
                    for (int turn = 0; turn < kSpinTurns && !m_queue.Added(); ++turn) CpuRelax();
                    guard.lock();
                    // Raised before the queue is looked at again, as posters look at the queue
                    // before the flag.
                    m_sleeping.store(1, std::memory_order_seq_cst);
                } else {
                    // Returns at once when a poster or Destroy has lowered the flag meanwhile.
                    guard.unlock();
                    FutexWait(&m_sleeping, 1);
                    guard.lock();
                }
                continue;
            }
            m_sleeping.store(0, std::memory_order_relaxed);
            const size_t count = m_takenCount;
            guard.unlock();
            // From here each message is its handler's.
            for (size_t i = 0; i < count; ++i) DeliverTaken(m_taken[i], guard);
            guard.lock();
        }
        m_takenCount = 0;
        const bool deleteSelf = m_deleteOnExit;
        guard.unlock();
        if (deleteSelf) {
            WaitForLateCallers();
            g_finished->Add(std::move(m_thread));
            delete this;
        }
    }

    std::thread m_thread;
    std::thread::id m_threadId;
    // Taken by the thread to take from the queue, and by Stop, purges and wake-ups; posters
    // add without it.
    std::mutex m_takeLock;
    std::condition_variable m_currentDone;
    Queue m_queue;
    // 1 while the thread sleeps, or is about to: the poster that lowers it wakes the thread.
    // Raised by the thread under the take lock; the futex word it sleeps on.
    alignas(64) std::atomic<uint32_t> m_sleeping{0};
    // Posters still touching the pump after their message became visible.
    std::atomic<int> m_lateCallers{0};
    // The batch being delivered: written by the thread under the take lock, marked by Stop and
    // purges under it.
    Taken m_taken[kBatch];
    size_t m_takenCount = 0;
    RouteCache m_route;  // the thread's own
    // The attached pump whose message is being delivered.
    PumpBase* m_current = nullptr;
    int m_currentWaiters = 0;
    bool m_quit = false;
    bool m_deleteOnExit = false;
    std::set<AttachablePump*> m_children;
};

class AttachablePump : public PumpBase {
public:
    ~AttachablePump() override = default;

    bool Attach(IMsgPump* parent) override
    {
        ThreadPump* newParent = nullptr;
        if (parent) {
            newParent = dynamic_cast<ThreadPump*>(parent);
            if (!newParent) return false;  // only a pump with a thread can carry it
        }
        ThreadPump* old = nullptr;
        {
            std::unique_lock<std::shared_mutex> links(g_links);
            if (m_parent == newParent) return true;
            old = m_parent;
            if (old) old->RemoveChild(this);
            m_parent = newParent;
            if (newParent) newParent->AddChild(this);
        }
        // Outside the link lock: a handler being delivered may itself post.
        if (old) old->Purge(this, true);
        return true;
    }

    bool PostMsg(uint32_t id, uint32_t target, Message* message, uintptr_t) override
    {
        if (m_stopped.load()) return false;
        std::shared_lock<std::shared_mutex> links(g_links);
        return m_parent ? m_parent->Enqueue(this, id, target, message) : false;
    }

    void Stop() override
    {
        m_stopped.store(true);
        std::shared_lock<std::shared_mutex> links(g_links);
        if (m_parent) m_parent->Purge(this, false);
    }

    // The parent is going away (under g_links).
    void LoseParent() { m_parent = nullptr; }

private:
    ThreadPump* m_parent = nullptr;
};

void ThreadPump::ReleaseChildren()
{
    for (AttachablePump* child : m_children) child->LoseParent();
    m_children.clear();
}

class MsgPumpFactory : public componententry::NonAggregatedObject<threadpump::IMsgPumpFactory> {
public:
    MsgPumpFactory() { ++g_liveObjects; }
    ~MsgPumpFactory() override
    {
        g_finished->Reap();
        --g_liveObjects;
    }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == threadpump::IID_IMsgPumpFactory || iid == IID_IUnknown) {
            *object = static_cast<threadpump::IMsgPumpFactory*>(this);
            NonDelegatingAddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    bool CreateMsgPump(int32_t kind, threadpump::IMsgPump** pump) override
    {
        if (!pump) return false;
        *pump = nullptr;
        g_finished->Reap();
        if (TakeFailure(kind)) return false;
        if (kind == threadpump::MSGPUMP_KIND_THREAD)
            *pump = new ThreadPump;
        else if (kind == threadpump::MSGPUMP_KIND_ATTACHABLE)
            *pump = new AttachablePump;
        return *pump != nullptr;
    }

    void DestroyMsgPump(threadpump::IMsgPump** pump) override
    {
        if (!pump || !*pump) return;
        PumpBase* base = static_cast<PumpBase*>(*pump);
        *pump = nullptr;
        if (auto* threaded = dynamic_cast<ThreadPump*>(base)) {
            threaded->Destroy();
        } else {
            base->Stop();
            base->Attach(nullptr);
            delete base;
        }
    }
};

const ComponentClassEntry kClasses[] = {
    {u"MsgPumpFactory", &threadpump::CLSID_MsgPumpFactory, 0, &componententry::CreateNonAggregated<MsgPumpFactory>},
};

class TestControl : public IThreadPumpTestControl {
public:
    void FailCreateMsgPump(int32_t kind, int times) override
    {
        std::lock_guard<std::mutex> guard(g_failureLock);
        if (times == 0)
            g_failures.erase(kind);
        else
            g_failures[kind] = times;
    }
    void ClearFailures() override
    {
        std::lock_guard<std::mutex> guard(g_failureLock);
        g_failures.clear();
    }
    int LivePumps() override { return g_livePumps.load(); }
    int RunningPumpThreads() override
    {
        g_finished->Reap();
        return g_runningThreads.load();
    }
    int WaitingRemovals() override { return g_waitingRemovals.load(); }
    void SetAfterPostHook(void (*hook)(void*), void* context) override
    {
        std::lock_guard<std::mutex> guard(g_hookLock);
        g_afterPostHook = hook;
        g_afterPostContext = context;
        g_hookSet.store(hook != nullptr, std::memory_order_release);
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) IThreadPumpTestControl* ThreadPumpTestControl()
{
    static TestControl control;
    return &control;
}

extern "C" __attribute__((visibility("default"))) HRESULT QzDll(ComponentModuleTable* table)
{
    return componententry::FillModuleTable<kClasses, g_liveObjects>(table);
}
