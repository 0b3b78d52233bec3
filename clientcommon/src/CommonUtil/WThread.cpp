#include "CommonUtil/WThread.h"

#include "CommonUtil/TextConvert.h"
#include "CommonUtil/WThreadMessage.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <sys/resource.h>

namespace WBASELIB {
struct WThreadState {
    std::atomic<bool> done{false};
    std::atomic<int32_t> exitCode{0};
    // Ending and releasing the object to the thread are decided under one lock.
    std::mutex lock;
    std::condition_variable ended;
    bool released = false;
};

namespace {
// Handed to the new thread. The events are shared because a starter that timed out no longer
// waits for them.
struct StartRecord {
    WThread* starter;
    WThread* run;
    std::shared_ptr<WThreadState> state;
    std::shared_ptr<WEvent> go;
    std::shared_ptr<WEvent> ready;
};
} // namespace

WThread::WThread() = default;

WThread::~WThread() = default;

bool WThread::Start(bool waitReady, WThread* runObject)
{
    if (m_bHasThread) return true;

    m_bStop = 0;
    m_hStopEvent.Reset();
    auto state = std::make_shared<WThreadState>();
    auto go = std::make_shared<WEvent>(true, false);
    auto ready = std::make_shared<WEvent>(true, false);
    auto record = std::make_unique<StartRecord>(StartRecord{this, runObject ? runObject : this, state, go, ready});

    m_state = state;
    m_bHasThread = true;
    if (pthread_create(&m_hThread, nullptr, &WThread::ThreadProc, record.get()) != 0) {
        m_bHasThread = false;
        m_state.reset();
        return false;
    }
    record.release();  // the new thread's now
    // Until now the new thread waits, so a body that deletes its own object cannot run while
    // this object is still being written.
    go->Set();

    // The thread id only exists once the thread runs, so even without the wait-ready flag the
    // starter waits for the thread to publish it (the queue is made at the same moment).
    // A time-out goes unreported: the caller carries on as if the thread were ready.
    (void)waitReady;
    ready->Wait(15000);
    return true;
}

void* WThread::ThreadProc(void* param)
{
    std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(param));
    WThread* starter = record->starter;
    WThread* run = record->run;
    std::shared_ptr<WThreadState> state = std::move(record->state);
    std::shared_ptr<WEvent> go = std::move(record->go);
    std::shared_ptr<WEvent> ready = std::move(record->ready);
    record.reset();

    go->Wait(INFINITE);
    starter->m_dwThreadId = GetCurrentThreadId();
    // The queue exists before the starter is released, so posts from it cannot be lost.
    CreateThreadMsgQueue();
    ready->Set();
    if (run->m_szThreadName[0]) {
        char shortName[16] = {};
        std::memcpy(shortName, run->m_szThreadName, sizeof(shortName) - 1);
        pthread_setname_np(pthread_self(), shortName);
    }

    int32_t code = run->ThreadProcEx();
    bool released;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        released = state->released;
        if (!released) run->m_nExitCode = code;
        state->exitCode = code;
        state->done = true;
        state->ended.notify_all();
    }
    DestroyThreadMsgQueue();
    if (released) {
        // Its owner gave up waiting and detached the thread: the object is this thread's now.
        delete run;
    } else if (run->m_bAutoDelete) {
        // Nobody joins a thread whose object is gone.
        pthread_detach(pthread_self());
        delete run;
    }
    return reinterpret_cast<void*>(static_cast<intptr_t>(code));
}

void WThread::SetAutoDelete(bool autoDelete) { m_bAutoDelete = autoDelete ? 1 : 0; }

uint32_t WThread::Suspend() { return 0xFFFFFFFFu; }

uint32_t WThread::Resume() { return 0xFFFFFFFFu; }

bool WThread::SetPriority(int priority)
{
    if (!m_bHasThread || m_dwThreadId == 0) return false;
    // Per-thread nice values stand in for the priority classes.
    int nice;
    if (priority <= THREAD_PRIORITY_IDLE)
        nice = 19;
    else if (priority >= THREAD_PRIORITY_TIME_CRITICAL)
        nice = -20;
    else if (priority <= THREAD_PRIORITY_LOWEST)
        nice = 10;
    else if (priority == THREAD_PRIORITY_BELOW_NORMAL)
        nice = 5;
    else if (priority == THREAD_PRIORITY_NORMAL)
        nice = 0;
    else if (priority == THREAD_PRIORITY_ABOVE_NORMAL)
        nice = -5;
    else
        nice = -10;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(m_dwThreadId.load()), nice) == 0;
}

bool WThread::GetExitCode(uint32_t* exitCode)
{
    if (!m_bHasThread || !exitCode) return false;
    std::shared_ptr<WThreadState> state = m_state;
    if (!state) return false;
    *exitCode = state->done ? static_cast<uint32_t>(state->exitCode.load()) : STILL_ACTIVE;
    return true;
}

void WThread::Stop()
{
    SignalStop();
    if (m_bHasThread.exchange(false)) {
        if (!pthread_equal(m_hThread, pthread_self())) pthread_join(m_hThread, nullptr);
        else pthread_detach(m_hThread);
    }
    m_dwThreadId = 0;
}

bool WThread::StopOrRelease(uint32_t timeoutMs)
{
    SignalStop();
    std::shared_ptr<WThreadState> state = m_state;
    if (!m_bHasThread || !state) return true;
    {
        std::unique_lock<std::mutex> guard(state->lock);
        const bool ended = !IsCurrentThread() && state->ended.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                                                       [&] { return state->done.load(); });
        if (!ended) {
            // Everything of this object is settled before the lock goes: the thread may delete
            // it as soon as it can take the lock.
            m_bHasThread = false;
            pthread_detach(m_hThread);
            state->released = true;
            return false;
        }
    }
    Stop();
    return true;
}

bool WThread::IsCurrentThread() const
{
    return m_bHasThread && pthread_equal(m_hThread, pthread_self());
}

void WThread::SignalStop()
{
    if (!m_bHasThread) return;
    m_bStop = 1;
    m_hStopEvent.Set();
}

int32_t WThread::ThreadProcEx() { return 0; }

uint32_t WThread::GetThreadId() { return m_dwThreadId; }

bool WThread::IsRunning() { return m_bHasThread; }

void WThread::SetThreadName(const char* name)
{
    std::strncpy(m_szThreadName, name ? name : "", sizeof(m_szThreadName) - 1);
    m_szThreadName[sizeof(m_szThreadName) - 1] = 0;
}

WDynamicLibrary::~WDynamicLibrary() { Free(); }

bool WDynamicLibrary::Load(const char16_t* path)
{
    if (!path) return false;
    std::string narrow;
    if (!commonutil::Utf16ToUtf8(path, commonutil::WideLength(path), narrow)) {
        m_hModule = nullptr;
        return false;
    }
    m_hModule = dlopen(narrow.c_str(), RTLD_NOW | RTLD_LOCAL);
    return m_hModule != nullptr;
}

void* WDynamicLibrary::GetProcAddress(const char* name)
{
    if (!m_hModule || !name) return nullptr;
    return dlsym(m_hModule, name);
}

int WDynamicLibrary::Free()
{
    if (!m_hModule) return 0;
    int result = dlclose(m_hModule) == 0 ? 1 : 0;
    m_hModule = nullptr;
    return result;
}

} // namespace WBASELIB
