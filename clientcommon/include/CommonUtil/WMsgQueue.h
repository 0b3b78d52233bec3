// A pool of fixed-size elements that grows in blocks, and a bounded FIFO of element pointers
// that one consumer waits on. Neither constructs nor destroys the elements: T is a plain record
// with a `next` link that the pool uses while the element is free.
#pragma once

#include "CommonUtil/WLock.h"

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
        if (m_stopEvent.IsSet()) return false;
        {
            WAutoLock guard(&m_lock);
            // Checked again under the lock: an element stored after Stop has drained the
            // queue would be reported as queued and never be delivered nor given back.
            if (m_stopEvent.IsSet() || m_count >= kCapacity) return false;
            m_slots[m_write] = element;
            m_write = (m_write + 1) % (kCapacity + 1);
            ++m_count;
        }
        {
            std::lock_guard<std::mutex> guard(m_waitMutex);
            ++m_units;
        }
        m_waitCond.notify_one();
        return true;
    }

    // Null on time-out, after Stop, or when woken with nothing queued.
    T* GetMsg(uint32_t timeoutMs)
    {
        {
            std::unique_lock<std::mutex> guard(m_waitMutex);
            auto ready = [this] { return m_units > 0 || m_stopped; };
            if (timeoutMs == INFINITE) {
                m_waitCond.wait(guard, ready);
            } else if (!m_waitCond.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready)) {
                return nullptr;
            }
            // The stop event wins over queued units, as a wait on both would report it.
            if (m_stopped) return nullptr;
            --m_units;
        }
        WAutoLock guard(&m_lock);
        if (m_count == 0) return nullptr;
        T* element = m_slots[m_read];
        m_read = (m_read + 1) % (kCapacity + 1);
        --m_count;
        return element;
    }

    // Stops the queue for good and empties it; emptied elements go back to the linked pool.
    void Stop()
    {
        m_stopEvent.Set();
        {
            std::lock_guard<std::mutex> guard(m_waitMutex);
            m_stopped = 1;
        }
        m_waitCond.notify_all();
        WAutoLock guard(&m_lock);
        while (m_count > 0) {
            T* element = m_slots[m_read];
            m_read = (m_read + 1) % (kCapacity + 1);
            --m_count;
            if (m_pool) m_pool->Free(element);
        }
        m_read = 0;
        m_write = 0;
    }

    void SetElementAllocator(WElementAllocator<T>* pool)
    {
        WAutoLock guard(&m_lock);
        m_pool = pool;
    }

    uint32_t GetCount()
    {
        WAutoLock guard(&m_lock);
        return m_count;
    }

private:
    int32_t m_stopped = 0;
    WEvent m_stopEvent{true, false};
    uint32_t m_count = 0;
    T** m_slots;
    uint32_t m_read = 0;
    uint32_t m_write = 0;
    // The semaphore: one unit per queued element, woken also by Stop.
    std::mutex m_waitMutex;
    std::condition_variable m_waitCond;
    uint32_t m_units = 0;
    WLock m_lock;
    WElementAllocator<T>* m_pool = nullptr;
};

} // namespace WBASELIB
