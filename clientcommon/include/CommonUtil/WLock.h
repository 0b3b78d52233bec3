// Re-entrant lock, its scoped holder and a counted semaphore.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace WBASELIB {

// Wait results, as the rest of the code base compares them.
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// A lock owned by one thread at a time; the owner may lock again and must unlock as often.
class WLock {
public:
    WLock() = default;
    virtual ~WLock() = default;
    WLock(const WLock&) = delete;
    WLock& operator=(const WLock&) = delete;

    void Lock() { m_mutex.lock(); }
    void UnLock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// Locks at construction and unlocks at destruction; a null lock makes it do nothing.
class WAutoLock {
public:
    explicit WAutoLock(WLock* lock) : m_lock(lock)
    {
        if (m_lock) m_lock->Lock();
    }
    virtual ~WAutoLock()
    {
        if (m_lock) m_lock->UnLock();
    }
    WAutoLock(const WAutoLock&) = delete;
    WAutoLock& operator=(const WAutoLock&) = delete;

private:
    WLock* m_lock;
};

class WSemaphore {
public:
    WSemaphore(int32_t initialCount, int32_t maximumCount);
    virtual ~WSemaphore() = default;
    WSemaphore(const WSemaphore&) = delete;
    WSemaphore& operator=(const WSemaphore&) = delete;

    // Adds count units; false (and nothing added) when that would pass the maximum or count < 1.
    bool Release(int32_t count);
    // Takes one unit: WAIT_OBJECT_0 when obtained, WAIT_TIMEOUT when the time ran out.
    uint32_t Wait(uint32_t milliseconds);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int32_t m_count;
    int32_t m_maximum;
};

// An event in the Windows sense: manual-reset events stay set until Reset; auto-reset events
// let one waiter through and clear themselves.
class WEvent {
public:
    explicit WEvent(bool manualReset = true, bool initialState = false)
        : m_manual(manualReset), m_set(initialState)
    {
    }
    virtual ~WEvent() = default;
    WEvent(const WEvent&) = delete;
    WEvent& operator=(const WEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet();
    // WAIT_OBJECT_0 when the event was set, WAIT_TIMEOUT otherwise.
    uint32_t Wait(uint32_t milliseconds);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_manual;
    bool m_set;
};

} // namespace WBASELIB
