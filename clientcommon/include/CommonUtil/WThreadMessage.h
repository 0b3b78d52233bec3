// Per-thread message queues: a thread that owns one can be posted numbered messages by any
// other thread, the way the base library's threads are woken and told to stop.
#pragma once

#include <cstdint>

namespace WBASELIB {

constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_USER = 0x0400;

struct ThreadMsg {
    uint32_t message;
    uintptr_t wParam;
    uintptr_t lParam;
};

// The operating system's id of the calling thread.
uint32_t GetCurrentThreadId();

// Creates the calling thread's queue when it has none. The queue lives until the thread ends
// or DestroyThreadMsgQueue is called on it.
void CreateThreadMsgQueue();
void DestroyThreadMsgQueue();

// Posts to the queue of thread `threadId`; false when that thread has no queue.
bool PostThreadMsg(uint32_t threadId, uint32_t message, uintptr_t wParam, uintptr_t lParam);

// Waits for the next message of the calling thread's queue (creating the queue when missing).
// Returns false on time-out; `out` then is untouched. A WM_QUIT message is returned like any other.
bool GetThreadMsg(ThreadMsg* out, uint32_t timeoutMs);

// Takes the next message without waiting; false when the queue is empty.
bool PeekThreadMsg(ThreadMsg* out);

} // namespace WBASELIB
