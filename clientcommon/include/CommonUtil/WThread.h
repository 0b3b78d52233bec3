// A thread object whose body is the virtual ThreadProcEx, and a loaded dynamic library.
#pragma once

#include "CommonUtil/WLock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <pthread.h>

namespace WBASELIB {

// Priorities, with the values callers pass.
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// Exit code reported while the body is still running.
constexpr uint32_t STILL_ACTIVE = 259;

struct WThreadState;

class WThread {
public:
    WThread();
    virtual ~WThread();
    WThread(const WThread&) = delete;
    WThread& operator=(const WThread&) = delete;

    // Returns once the new thread has published its id and owns its message queue (or after
    // 15 s). The id exists only once the thread runs, so Start waits for it with or without
    // waitReady.
    virtual bool Start(bool waitReady = true, WThread* runObject = nullptr);
    virtual void SetAutoDelete(bool autoDelete);
    // Threads cannot be suspended from outside here: both report failure (0xFFFFFFFF).
    virtual uint32_t Suspend();
    virtual uint32_t Resume();
    virtual bool SetPriority(int priority);
    virtual bool GetExitCode(uint32_t* exitCode);
    virtual void Stop();
    virtual void SignalStop();
    // Tells the body to stop and waits up to `timeoutMs` for it to end. True: it ended and the
    // thread is joined (or there was none). False: it still runs, or this is its own thread; the
    // thread then deletes this object when the body returns, and the caller must not touch the
    // object again.
    bool StopOrRelease(uint32_t timeoutMs);
    // Whether the caller runs on this object's thread.
    bool IsCurrentThread() const;
    virtual int32_t ThreadProcEx();
    virtual uint32_t GetThreadId();
    virtual bool IsRunning();

    // Entry of the new thread; `param` is a start record naming the run object.
    static void* ThreadProc(void* param);

protected:
    // Names the thread at start when not empty (at most 15 characters reach the system).
    void SetThreadName(const char* name);

    int32_t m_bAutoDelete = 0;
    int32_t m_nExitCode = 0;
    std::atomic<int32_t> m_bStop{0};
    char m_szThreadName[128] = {};
    std::atomic<uint32_t> m_dwThreadId{0};
    pthread_t m_hThread{};
    std::atomic<bool> m_bHasThread{false};
    // Shared with the running thread: its exit code stays readable even when the body's
    // object deletes itself.
    std::shared_ptr<WThreadState> m_state;
    WEvent m_hStopEvent{true, false};
};

class WDynamicLibrary {
public:
    WDynamicLibrary() = default;
    virtual ~WDynamicLibrary();
    WDynamicLibrary(const WDynamicLibrary&) = delete;
    WDynamicLibrary& operator=(const WDynamicLibrary&) = delete;

    // Loads the library at a UTF-16 path; a handle held before is overwritten, not freed.
    bool Load(const char16_t* path);
    void* GetProcAddress(const char* name);
    // 1 when a held library was freed, 0 when none was held or the system refused.
    int Free();
    void* GetHandle() const { return m_hModule; }

private:
    void* m_hModule = nullptr;
};

} // namespace WBASELIB
