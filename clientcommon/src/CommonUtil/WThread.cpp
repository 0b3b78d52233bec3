#include "CommonUtil/WThread.h"

#include "CommonUtil/TextConvert.h"
#include "CommonUtil/WThreadMessage.h"

#include <cstring>
#include <dlfcn.h>
#include <sys/resource.h>

namespace WBASELIB {
namespace {
// Handed to the new thread; the ready event is shared because a starter that timed out no
// longer waits for it.
struct StartRecord {
    WThread* run;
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
    WThread* run = runObject ? runObject : this;
    auto* record = new StartRecord{run, waitReady ? std::make_shared<WEvent>(true, false) : nullptr};
    std::shared_ptr<WEvent> ready = record->ready;

    m_bBodyDone = false;
    pthread_t handle;
    if (pthread_create(&handle, nullptr, &WThread::ThreadProc, record) != 0) {
        delete record;
        return false;
    }
    m_hThread = handle;
    m_bHasThread = true;

    // A time-out goes unreported: the caller carries on as if the thread were ready.
    if (ready) ready->Wait(15000);
    return true;
}

void* WThread::ThreadProc(void* param)
{
    auto* record = static_cast<StartRecord*>(param);
    WThread* run = record->run;
    std::shared_ptr<WEvent> ready = std::move(record->ready);
    delete record;

    run->m_dwThreadId = GetCurrentThreadId();
    // The queue exists before the starter is released, so posts from it cannot be lost.
    CreateThreadMsgQueue();
    if (ready) ready->Set();
    if (run->m_szThreadName[0]) {
        // The system keeps at most 15 characters of a thread name.
        char shortName[16] = {};
        std::memcpy(shortName, run->m_szThreadName, sizeof(shortName) - 1);
        pthread_setname_np(pthread_self(), shortName);
    }

    int32_t code = run->ThreadProcEx();
    run->m_nExitCode = code;
    DestroyThreadMsgQueue();
    if (run->m_bAutoDelete) {
        pthread_detach(pthread_self());
        delete run;
    } else {
        run->m_bBodyDone = true;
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
    *exitCode = m_bBodyDone ? static_cast<uint32_t>(m_nExitCode) : STILL_ACTIVE;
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
