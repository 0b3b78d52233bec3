// The thread-pump component. A pump of kind 2 owns a thread and one queue; a pump of kind 0 has
// no thread: its posts go into the queue of the kind-2 pump it is attached to and its handlers run
// on that thread. Each queued message is delivered, one at a time and in posting order, to the
// handler of its pump whose target key it carries, when that handler registered for its id there.
// Target keys belong to handlers, not pumps: a handler added to several pumps has one key.
#include "CommonUtil/MsgPumpClient.h"
#include "ComponentEntryHelper.h"
#include "MsgPump.h"
#include "ThreadPumpTestControl.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <shared_mutex>
#include <thread>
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
    ~FinishedThreads() { Reap(); }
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
FinishedThreads g_finished;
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
        return true;
    }

    bool AddMsgHandlerForId(uint32_t id, IMsgHandler* handler) override
    {
        if (!handler) return false;
        std::lock_guard<std::mutex> guard(m_tableLock);
        auto found = m_handlers.find(handler->m_dwTargetKey);
        if (found == m_handlers.end() || found->second != handler) return false;
        m_subscriptions[id].insert(handler->m_dwTargetKey);
        return true;
    }

    bool RemoveMsgHandlerForId(uint32_t id) override
    {
        std::lock_guard<std::mutex> guard(m_tableLock);
        return m_subscriptions.erase(id) > 0;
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
        // A handler running on the pump's thread must have returned before another thread may
        // free it; on the pump's own thread (from inside a handler) there is nothing to wait for.
        if (m_running.load() == handler && m_runningThread != std::this_thread::get_id()) {
            ++m_runningWaiters;
            ++g_waitingRemovals;
            m_runningDone.wait(guard, [&] { return m_running.load() != handler; });
            --g_waitingRemovals;
            --m_runningWaiters;
        }
        return found;
    }

    // On the delivering thread.
    void Deliver(uint32_t id, uint32_t target, Message* message)
    {
        if (m_stopped.load()) return;
        IMsgHandler* handler = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_tableLock);
            auto found = m_handlers.find(target);
            if (found == m_handlers.end()) return;
            auto sub = m_subscriptions.find(id);
            if (sub == m_subscriptions.end() || sub->second.count(target) == 0) return;
            handler = found->second;
            m_running = handler;
            m_runningThread = std::this_thread::get_id();
        }
        handler->HandleProcess(message);
        // The pump outlives this call (it is destroyed only once its deliveries are over); the
        // handler may be freed as soon as a remover sees it done. Both sides use sequential
        // order: either the remover sees the handler done, or this sees the remover waiting.
        m_running.store(nullptr);
        if (m_runningWaiters.load() > 0) {
            std::lock_guard<std::mutex> guard(m_tableLock);
            m_runningDone.notify_all();
        }
    }

    bool IsStopped() const { return m_stopped.load(); }

protected:
    std::atomic<bool> m_stopped{false};

private:
    const uint32_t m_serial;
    std::mutex m_tableLock;
    std::condition_variable m_runningDone;
    std::map<uint32_t, IMsgHandler*> m_handlers;                // target key -> handler
    std::map<uint32_t, std::set<uint32_t>> m_subscriptions;     // message id -> target keys
    // Set under the table lock, cleared without it.
    std::atomic<IMsgHandler*> m_running{nullptr};
    std::thread::id m_runningThread;  // of the running handler; read only while it is set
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
        m_stopped.store(true);
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_queue.clear();
    }

    bool Enqueue(PumpBase* pump, uint32_t id, uint32_t target, Message* message)
    {
        if (!message || m_stopped.load()) return false;
        {
            std::lock_guard<std::mutex> guard(m_queueLock);
            if (m_quit || m_stopped.load()) return false;
            m_queue.push_back(Item{pump, id, target, message});
            // Signalled under the lock: once it is released the message may be delivered and the
            // pump destroyed by its handler.
            if (m_idle) m_queueReady.notify_one();
        }
        RunAfterPostHook();
        return true;
    }

    // Drops the queued messages of `pump` and, off this pump's thread, waits until a message of
    // it being delivered has returned.
    void Purge(PumpBase* pump, bool wait)
    {
        std::unique_lock<std::mutex> guard(m_queueLock);
        for (auto it = m_queue.begin(); it != m_queue.end();)
            it = it->pump == pump ? m_queue.erase(it) : std::next(it);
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
            std::lock_guard<std::mutex> guard(m_queueLock);
            m_quit = true;
            m_queueReady.notify_all();
        }
        if (std::this_thread::get_id() == m_threadId) {
            std::lock_guard<std::mutex> guard(m_queueLock);
            m_deleteOnExit = true;
            return;
        }
        m_thread.join();
        --g_runningThreads;
        delete this;
    }

private:
    struct Item {
        PumpBase* pump;
        uint32_t id;
        uint32_t target;
        Message* message;
    };

    void ReleaseChildren();

    void Run()
    {
        pthread_setname_np(pthread_self(), "ThreadPump");
        std::unique_lock<std::mutex> guard(m_queueLock);
        for (;;) {
            while (!m_quit && m_queue.empty()) {
                m_idle = true;
                m_queueReady.wait(guard);
                m_idle = false;
            }
            if (m_quit) break;
            Item item = m_queue.front();
            m_queue.pop_front();
            m_current = item.pump;
            guard.unlock();
            item.pump->Deliver(item.id, item.target, item.message);
            guard.lock();
            m_current = nullptr;
            // Under the lock, like every signal of this pump: a purger woken by it may free it.
            if (m_currentWaiters > 0) m_currentDone.notify_all();
        }
        const bool deleteSelf = m_deleteOnExit;
        guard.unlock();
        if (deleteSelf) {
            g_finished.Add(std::move(m_thread));
            delete this;
        }
    }

    std::thread m_thread;
    std::thread::id m_threadId;
    std::mutex m_queueLock;
    std::condition_variable m_queueReady;
    std::condition_variable m_currentDone;
    std::deque<Item> m_queue;
    PumpBase* m_current = nullptr;
    int m_currentWaiters = 0;
    bool m_idle = false;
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
        g_finished.Reap();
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
        g_finished.Reap();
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
        g_finished.Reap();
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
