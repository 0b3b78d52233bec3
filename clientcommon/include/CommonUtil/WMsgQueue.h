// A pool of fixed-size elements that grows in blocks, and a bounded FIFO of element pointers
// that a consumer waits on. Neither constructs nor destroys the elements: T is a plain record
// with a `next` link that the pool uses while the element is free.
#pragma once

#include "CommonUtil/WLock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace WBASELIB {

template <typename T>
class WElementAllocator {
public:
    static constexpr uint32_t kGrowStep = 100;
    // Most elements a thread's plain Alloc takes from the free list at once.
    static constexpr uint32_t kThreadBatch = 32;

    WElementAllocator() : m_list(std::make_shared<FreeList>()) {}
    virtual ~WElementAllocator() = default;
    WElementAllocator(const WElementAllocator&) = delete;
    WElementAllocator& operator=(const WElementAllocator&) = delete;

    // Hands out the calling thread's next element. A thread takes its elements from the free
    // list a batch at a time, in list order, and hands them out in that order: several threads
    // taking at once then meet at the list once a batch instead of once an element. The batch
    // doubles while the thread keeps taking from one pool, up to kThreadBatch, and starts at one
    // again when it turns to another, so that a thread taking from several pools in turn does
    // not carry elements back and forth. What a batch did not hand out goes back to the list's
    // head when the thread turns to another pool or ends: a single thread sees the list's order
    // exactly.
    T* Alloc()
    {
        ThreadBatch& batch = Batch();
        if (batch.list != m_list) batch.Adopt(m_list);
        if (batch.first == batch.count && !m_list->Refill(batch)) return nullptr;
        return batch.items[batch.first++];
    }

    // Takes one element from the list itself, and only when `admit`, run under the guard that
    // taking holds, returns true. A caller can keep a count in step with its takings this way
    // without a lock of its own.
    template <typename Admit>
    T* AllocIf(Admit&& admit)
    {
        HeadGuard guard(m_list->headBusy);
        if (!admit()) return nullptr;
        return m_list->TakeOrGrow();
    }

    // Runs `step` under that guard.
    template <typename Step>
    void Guarded(Step&& step)
    {
        HeadGuard guard(m_list->headBusy);
        step();
    }

    // Appended at the tail without a lock: handed out again only after every element that was
    // free before it.
    void Free(T* element)
    {
        if (element) m_list->Append(element);
    }

    uint32_t GetTotal()
    {
        HeadGuard guard(m_list->headBusy);
        return m_list->total;
    }

private:
    // Taking holds the head only for a few loads and stores: a flag that waiters spin on (and
    // yield, should the holder be descheduled) costs the taker one exchange and a plain store,
    // where a mutex costs two locked operations.
    class HeadGuard {
    public:
        explicit HeadGuard(std::atomic<bool>& busy) : m_busy(busy)
        {
            while (m_busy.exchange(true, std::memory_order_acquire))
                while (m_busy.load(std::memory_order_relaxed)) std::this_thread::yield();
        }
        ~HeadGuard() { m_busy.store(false, std::memory_order_release); }
        HeadGuard(const HeadGuard&) = delete;
        HeadGuard& operator=(const HeadGuard&) = delete;

    private:
        std::atomic<bool>& m_busy;
    };

    struct FreeList;

    // A thread's batch of one pool. It holds that pool's list (and so its blocks) alive: a
    // pool destroyed while another thread still holds a batch of it leaves nothing dangling.
    struct ThreadBatch {
        std::shared_ptr<FreeList> list;
        T* items[kThreadBatch];
        uint32_t first = 0;
        uint32_t count = 0;
        uint32_t size = 1;  // of the next refill

        void Adopt(const std::shared_ptr<FreeList>& next)
        {
            GiveBack();
            list = next;
            size = 1;
        }
        void GiveBack()
        {
            if (list && first < count) list->Prepend(items + first, count - first);
            first = count = 0;
            list.reset();
        }
        ~ThreadBatch() { GiveBack(); }
    };

    static ThreadBatch& Batch()
    {
        thread_local ThreadBatch batch;
        return batch;
    }

    static T* LoadNext(T* element) { return __atomic_load_n(&element->next, __ATOMIC_ACQUIRE); }

    // Taking is guarded (several threads take); giving back is not (a consumer gives back
    // without waiting for them). Each end on a cache line of its own.
    struct FreeList {
        alignas(64) std::atomic<bool> headBusy{false};
        T* head;
        std::vector<std::unique_ptr<T[]>> blocks;
        uint32_t total = 0;
        alignas(64) std::atomic<T*> tail{nullptr};
        alignas(64) T sentinel{};

        FreeList()
        {
            sentinel.next = nullptr;
            head = &sentinel;
            tail.store(&sentinel, std::memory_order_relaxed);
        }

        // Any thread: the element becomes the tail, then the old tail links to it.
        void Append(T* element)
        {
            __atomic_store_n(&element->next, static_cast<T*>(nullptr), __ATOMIC_RELAXED);
            T* previous = tail.exchange(element, std::memory_order_acq_rel);
            __atomic_store_n(&previous->next, element, __ATOMIC_RELEASE);
        }

        // Under the guard. The sentinel keeps the list from ever being empty, so that giving
        // back needs no lock; it is passed over, and put back at the tail when the last element
        // is taken. Null only when nothing is free.
        T* TakeHead()
        {
            for (;;) {
                T* element = head;
                T* next = LoadNext(element);
                if (!next) {
                    if (element == tail.load(std::memory_order_acquire)) {
                        if (element == &sentinel) return nullptr;
                        Append(&sentinel);
                    }
                    // An element is being appended behind it: it links itself at once.
                    while (!(next = LoadNext(element))) std::this_thread::yield();
                }
                head = next;
                if (element != &sentinel) {
                    element->next = nullptr;
                    return element;
                }
            }
        }

        // Under the guard.
        bool Grow()
        {
            std::unique_ptr<T[]> owned(new (std::nothrow) T[kGrowStep]);
            if (!owned) return false;
            T* block = owned.get();
            blocks.push_back(std::move(owned));
            total += kGrowStep;
            // Appended from the last to the first: the array's last element is handed out first.
            for (uint32_t i = kGrowStep; i > 0; --i) Append(&block[i - 1]);
            return true;
        }

        // Under the guard: the list's head, growing it by one block when nothing is free.
        T* TakeOrGrow()
        {
            if (T* element = TakeHead()) return element;
            if (!Grow()) return nullptr;
            return TakeHead();
        }

        // Fills an empty batch with up to its size of elements, in list order; grows only when
        // nothing is free. False when nothing is free and growing failed.
        bool Refill(ThreadBatch& batch)
        {
            HeadGuard guard(headBusy);
            batch.first = batch.count = 0;
            T* element = TakeOrGrow();
            if (!element) return false;
            batch.items[batch.count++] = element;
            while (batch.count < batch.size && (element = TakeHead())) batch.items[batch.count++] = element;
            if (batch.size < kThreadBatch) batch.size *= 2;
            return true;
        }

        // Elements a batch did not hand out go back in front, in their order, as if never taken.
        void Prepend(T* const* elements, uint32_t count)
        {
            HeadGuard guard(headBusy);
            for (uint32_t i = count; i > 0; --i) {
                elements[i - 1]->next = head;
                head = elements[i - 1];
            }
        }
    };

    std::shared_ptr<FreeList> m_list;
};

template <typename T>
class WMsgQueue {
public:
    static constexpr uint32_t kCapacity = 1000;
    static constexpr int kSpinTurns = 200;

    WMsgQueue() : m_slots(new Slot[kCapacity])
    {
        for (uint32_t i = 0; i < kCapacity; ++i) m_slots[i].sequence.store(i, std::memory_order_relaxed);
    }
    virtual ~WMsgQueue()
    {
        Stop();
    }
    WMsgQueue(const WMsgQueue&) = delete;
    WMsgQueue& operator=(const WMsgQueue&) = delete;

    // False when the queue is stopped or full; the element then stays with the caller.
    bool PutMsg(T* element)
    {
        if (m_stopped.load(std::memory_order_acquire)) return false;
        if (!Push(element)) return false;
        // The element was published in sequential order, as Stop's flag and a waiting consumer's
        // count are: either this producer sees the stop (or the waiter), or they see the element.
        if (m_stopped.load(std::memory_order_seq_cst)) {
            // Stop may have emptied the queue before this element arrived: it is emptied again,
            // so nothing stored is lost. The element now belongs to the queue (and its pool).
            Drain();
            return true;
        }
        if (m_waiters.load(std::memory_order_seq_cst) > 0) {
            std::lock_guard<std::mutex> guard(m_waitLock);
            m_cond.notify_one();
        }
        return true;
    }

    // Null on time-out, after Stop, or when woken with nothing queued.
    T* GetMsg(uint32_t timeoutMs)
    {
        // The stop wins over queued elements.
        if (m_stopped.load(std::memory_order_acquire)) return nullptr;
        if (T* element = Pop()) return element;
        if (timeoutMs == 0) return nullptr;
        // A producer is usually about to deliver: a few turns of waiting spare the sleep and the
        // wake-up, which cost more than the message itself.
        for (int turn = 0; turn < kSpinTurns; ++turn) {
            CpuRelax();
            if (m_stopped.load(std::memory_order_acquire)) return nullptr;
            if (T* element = Pop()) return element;
        }
        {
            std::unique_lock<std::mutex> guard(m_waitLock);
            m_waiters.fetch_add(1, std::memory_order_seq_cst);
            auto ready = [this] { return m_stopped.load(std::memory_order_relaxed) || HasElement(); };
            bool woken = true;
            if (timeoutMs == INFINITE)
                m_cond.wait(guard, ready);
            else
                woken = m_cond.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
            m_waiters.fetch_sub(1, std::memory_order_relaxed);
            if (!woken) return nullptr;
        }
        if (m_stopped.load(std::memory_order_acquire)) return nullptr;
        return Pop();
    }

    // Stops the queue for good and empties it; emptied elements go back to the linked pool.
    void Stop()
    {
        m_stopped.store(1, std::memory_order_seq_cst);
        Drain();
        std::lock_guard<std::mutex> guard(m_waitLock);
        m_cond.notify_all();
    }

    void SetElementAllocator(WElementAllocator<T>* pool) { m_pool.store(pool, std::memory_order_release); }

    uint32_t GetCount()
    {
        const uint64_t read = m_read.load(std::memory_order_acquire);
        const uint64_t write = m_write.load(std::memory_order_acquire);
        return write > read ? static_cast<uint32_t>(write - read) : 0;
    }

private:
    // A ring of slots, each with a sequence number that says whose turn it is: a producer may
    // fill slot i when its number equals the write position, the consumer may take it when it
    // equals the position plus one. Positions only grow; slot = position % capacity.
    // A line each, so that producers filling neighbouring slots and the consumer emptying one do
    // not slow each other down.
    struct alignas(64) Slot {
        std::atomic<uint64_t> sequence{0};
        T* element = nullptr;
    };

    bool Push(T* element)
    {
        uint64_t position = m_write.load(std::memory_order_relaxed);
        // Far from full, a producer claims its position with one addition that cannot fail,
        // where a compare-and-swap fails again and again while several producers try at once.
        // Near full, it claims only a slot it has seen empty, so that the put after the
        // capacity'th is refused.
        if (position - m_read.load(std::memory_order_acquire) < kCapacity / 2) {
            position = m_write.fetch_add(1, std::memory_order_relaxed);
            Slot& slot = m_slots[position % kCapacity];
            // The slot's element of the round before is being taken; only when more than half
            // the capacity was claimed between the look above and the addition can it still be
            // queued, and then this put waits for the consumer instead of being refused.
            for (int turn = 0; slot.sequence.load(std::memory_order_acquire) != position; ++turn) {
                if (turn < kSpinTurns)
                    CpuRelax();
                else
                    std::this_thread::yield();
            }
            slot.element = element;
            slot.sequence.store(position + 1, std::memory_order_seq_cst);
            return true;
        }
        for (;;) {
            Slot& slot = m_slots[position % kCapacity];
            const uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
            if (sequence == position) {
                if (m_write.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    slot.element = element;
                    slot.sequence.store(position + 1, std::memory_order_seq_cst);
                    return true;
                }
            } else if (sequence < position) {
                return false;  // full: the slot still holds the element of the previous round
            } else {
                position = m_write.load(std::memory_order_relaxed);
            }
        }
    }

    T* Pop()
    {
        uint64_t position = m_read.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = m_slots[position % kCapacity];
            const uint64_t sequence = slot.sequence.load(std::memory_order_seq_cst);
            if (sequence == position + 1) {
                if (m_read.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    T* element = slot.element;
                    slot.sequence.store(position + kCapacity, std::memory_order_release);
                    return element;
                }
            } else if (sequence < position + 1) {
                return nullptr;  // empty
            } else {
                position = m_read.load(std::memory_order_relaxed);
            }
        }
    }

    static void CpuRelax()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    bool HasElement()
    {
        const uint64_t position = m_read.load(std::memory_order_relaxed);
        return m_slots[position % kCapacity].sequence.load(std::memory_order_seq_cst) == position + 1;
    }

    void Drain()
    {
        WElementAllocator<T>* pool = m_pool.load(std::memory_order_acquire);
        while (T* element = Pop())
            if (pool) pool->Free(element);
    }

    std::atomic<int32_t> m_stopped{0};
    std::unique_ptr<Slot[]> m_slots;
    // Producers and the consumer move their own position without a lock; each on a line of its
    // own, so that they do not slow each other down.
    alignas(64) std::atomic<uint64_t> m_write{0};
    alignas(64) std::atomic<uint64_t> m_read{0};
    // Only a consumer with nothing to take sleeps; producers take the lock only to wake it.
    alignas(64) std::atomic<uint32_t> m_waiters{0};
    std::mutex m_waitLock;
    std::condition_variable m_cond;
    std::atomic<WElementAllocator<T>*> m_pool{nullptr};
};

} // namespace WBASELIB
