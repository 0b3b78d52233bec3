// A pool of fixed-size elements that grows in blocks, and a bounded FIFO of element pointers
// that one consumer waits on. Neither constructs nor destroys the elements: T is a plain record
// with a `next` link that the pool uses while the element is free.
#pragma once

#include "CommonUtil/WLock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace WBASELIB {

template <typename T>
class WElementAllocator {
public:
    static constexpr uint32_t kGrowStep = 100;

    WElementAllocator() = default;
    virtual ~WElementAllocator()
    {
        for (T* block : m_blocks) delete[] block;
    }
    WElementAllocator(const WElementAllocator&) = delete;
    WElementAllocator& operator=(const WElementAllocator&) = delete;

    T* Alloc()
    {
        WAutoLock guard(&m_lock);
        if (!m_head) {
            T* block = new (std::nothrow) T[kGrowStep];
            if (!block) return nullptr;
            // Pushed in array order, each in front of the previous one.
            for (uint32_t i = 0; i < kGrowStep; ++i) {
                block[i].next = m_head;
                m_head = &block[i];
                if (!m_tail) m_tail = &block[i];
            }
            m_blocks.push_back(block);
            m_total += kGrowStep;
        }
        T* element = m_head;
        m_head = element->next;
        if (!m_head) m_tail = nullptr;
        element->next = nullptr;
        return element;
    }

    // Appended at the tail: handed out again only after every element that was free before it.
    void Free(T* element)
    {
        if (!element) return;
        WAutoLock guard(&m_lock);
        element->next = nullptr;
        if (m_tail)
            m_tail->next = element;
        else
            m_head = element;
        m_tail = element;
    }

    uint32_t GetTotal()
    {
        WAutoLock guard(&m_lock);
        return m_total;
    }

private:
    std::vector<T*> m_blocks;
    uint32_t m_total = 0;
    WLock m_lock;
    T* m_head = nullptr;
    T* m_tail = nullptr;
};

template <typename T>
class WMsgQueue {
public:
    static constexpr uint32_t kCapacity = 1000;

    WMsgQueue() : m_slots(new T*[kCapacity + 1]()) {}
    virtual ~WMsgQueue()
    {
        Stop();
        delete[] m_slots;
    }
    WMsgQueue(const WMsgQueue&) = delete;
    WMsgQueue& operator=(const WMsgQueue&) = delete;

    // False when the queue is stopped or full; the element then stays with the caller.
    bool PutMsg(T* element)
    {
        if (m_stopped.load(std::memory_order_acquire)) return false;
        // A full queue refuses without taking the lock, so producers that retry do not
        // crowd out the consumer.
        if (m_count.load(std::memory_order_relaxed) >= kCapacity) return false;
        bool wake;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Checked again under the lock: an element stored after Stop has drained the
            // queue would be reported as queued and never be delivered nor given back.
            if (m_stopped.load(std::memory_order_relaxed) || m_count >= kCapacity) return false;
            m_slots[m_write] = element;
            m_write = (m_write + 1) % (kCapacity + 1);
            ++m_count;
            // The semaphore: one unit per queued element.
            ++m_units;
            wake = m_waiters > 0;
        }
        if (wake) m_cond.notify_one();
        return true;
    }

    // Null on time-out, after Stop, or when woken with nothing queued.
    T* GetMsg(uint32_t timeoutMs)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        auto ready = [this] { return m_units > 0 || m_stopped.load(std::memory_order_relaxed); };
        if (!ready()) {
            if (timeoutMs == 0) return nullptr;
            ++m_waiters;
            bool woken = true;
            if (timeoutMs == INFINITE)
                m_cond.wait(guard, ready);
            else
                woken = m_cond.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
            --m_waiters;
            if (!woken) return nullptr;
        }
        // The stop event wins over queued units, as a wait on both would report it.
        if (m_stopped.load(std::memory_order_relaxed)) return nullptr;
        --m_units;
        if (m_count == 0) return nullptr;
        T* element = m_slots[m_read];
        m_read = (m_read + 1) % (kCapacity + 1);
        --m_count;
        return element;
    }

    // Stops the queue for good and empties it; emptied elements go back to the linked pool.
    void Stop()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopped.store(1, std::memory_order_release);
        while (m_count > 0) {
            T* element = m_slots[m_read];
            m_read = (m_read + 1) % (kCapacity + 1);
            --m_count;
            if (m_pool) m_pool->Free(element);
        }
        m_read = 0;
        m_write = 0;
        // Units stay: later waits that obtain one still return null because of the flag.
        m_cond.notify_all();
    }

    void SetElementAllocator(WElementAllocator<T>* pool)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_pool = pool;
    }

    uint32_t GetCount()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_count;
    }

private:
    std::atomic<int32_t> m_stopped{0};
    // Changed only under the lock; read without it as a hint.
    std::atomic<uint32_t> m_count{0};
    T** m_slots;
    uint32_t m_read = 0;
    uint32_t m_write = 0;
    // One lock guards the slots, the count, the semaphore's units and the stop flag's changes;
    // the consumer sleeps on the condition only when nothing is there.
    std::mutex m_mutex;
    std::condition_variable m_cond;
    uint32_t m_units = 0;
    uint32_t m_waiters = 0;
    WElementAllocator<T>* m_pool = nullptr;
};

} // namespace WBASELIB
