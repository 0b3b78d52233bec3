// Test control of the AV environment component stand-in (libAVEnv.so): what the SDK asked of it,
// failure of the monitor-source query, and reports to push to the registered sinks. Reached
// through the export "AVEnvTestControl" of the loaded library, never by linking.
#pragma once

#include <cstdint>
#include <dlfcn.h>

class IAVEnvTestControl {
public:
    // Queries for the monitor-data source fail (E_NOINTERFACE) while on.
    virtual void FailMonitorSourceQuery(bool on) = 0;
    // The flag of the last SetForbidRender of any live component; -1 before the first.
    virtual int32_t LastForbidRender() = 0;
    // Sinks registered by StartMonitor and not yet stopped.
    virtual int SinkCount() = 0;
    // Queues `text` for every registered sink; delivered on the component's own thread.
    virtual void EmitMonitorData(const char* text) = 0;
    // Waits (at most `timeoutMs`) until everything queued so far has been delivered, the device
    // manager's reports included.
    virtual bool WaitDelivered(int timeoutMs) = 0;
    // Components created and not yet released.
    virtual int LiveComponents() = 0;
    // Every live component reports a device change (4101) through its notify record, on its own
    // thread, as the system's device notices make it do.
    virtual void RaiseDeviceChange() = 0;
    // The time-out of each step of a network camera's probe (default 5000 ms; <= 0 restores it).
    virtual void SetRtspTimeoutMs(int ms) = 0;
    // Network cameras added and not yet removed, on every live component.
    virtual int RtspDeviceCount() = 0;

protected:
    virtual ~IAVEnvTestControl() = default;
};

using AVEnvTestControlFunc = IAVEnvTestControl* (*)();

// The control of the library loaded in this process, or null when none is loaded.
inline IAVEnvTestControl* GetAVEnvTestControl()
{
    void* library = dlopen("libAVEnv.so", RTLD_NOW | RTLD_NOLOAD);
    if (!library) return nullptr;
    auto entry = reinterpret_cast<AVEnvTestControlFunc>(dlsym(library, "AVEnvTestControl"));
    dlclose(library);  // drops only the reference NOLOAD took
    return entry ? entry() : nullptr;
}
