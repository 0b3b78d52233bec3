// Test control of the thread-pump component (libThreadPump.so): failing pump creations, counting
// live pumps and their threads, and a hook run after each post. Reached through the export
// "ThreadPumpTestControl" of the loaded library.
#pragma once

#include <cstdint>
#include <dlfcn.h>

class IThreadPumpTestControl {
public:
    // The next `times` CreateMsgPump calls for `kind` fail (false, null pump); times < 0: every one,
    // 0: no longer.
    virtual void FailCreateMsgPump(int32_t kind, int times) = 0;
    virtual void ClearFailures() = 0;
    // Pumps created and not yet destroyed, of every factory.
    virtual int LivePumps() = 0;
    // Pump threads whose loop has not ended yet (a pump freed by its own thread counts until its
    // thread is past freeing it).
    virtual int RunningPumpThreads() = 0;
    // RemoveMsgHandler calls now waiting for a handler running on another thread to return.
    virtual int WaitingRemovals() = 0;
    // Run by every poster once its message is queued and it touches the pump no more (null: none).
    virtual void SetAfterPostHook(void (*hook)(void*), void* context) = 0;

protected:
    virtual ~IThreadPumpTestControl() = default;
};

using ThreadPumpTestControlFunc = IThreadPumpTestControl* (*)();

// The control of the thread-pump library loaded in this process, or null when none is loaded.
inline IThreadPumpTestControl* GetThreadPumpTestControl()
{
    void* library = dlopen("libThreadPump.so", RTLD_NOW | RTLD_NOLOAD);
    if (!library) return nullptr;
    auto entry = reinterpret_cast<ThreadPumpTestControlFunc>(dlsym(library, "ThreadPumpTestControl"));
    dlclose(library);  // drops only the reference NOLOAD took
    return entry ? entry() : nullptr;
}
