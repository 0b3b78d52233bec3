// Test control of the meeting manager (libMeetingManager.so): the request time-out, the count
// of requests still waiting for their answer and of answers waiting for the worker. Reached through the export
// "MeetingManagerTestControl" of the loaded library.
//
// Its setting, read from the framework's configuration centre for each request:
//   "MeetingManager.RequestTimeoutMs"  how long a request may wait for its answer (8000)
#pragma once

#include <cstdint>
#include <dlfcn.h>

constexpr const char* kMeetingRequestTimeoutKey = "MeetingManager.RequestTimeoutMs";

class IMeetingManagerTestControl {
public:
    // How long a request may wait for its answer before it fails as timed out, over the setting;
    // 0 or less gives the decision back to the setting.
    virtual void SetRequestTimeoutMs(int64_t ms) = 0;
    // Requests of every manager started and neither answered, timed out nor dropped.
    virtual int PendingRequests() = 0;
    // Answers of every manager handed to its worker and neither handled nor dropped at its stop.
    virtual int QueuedAnswers() = 0;
    // What operation 70 answers from now on (0 at start).
    virtual void SetInsideValue(int32_t value) = 0;

protected:
    virtual ~IMeetingManagerTestControl() = default;
};

using MeetingManagerTestControlFunc = IMeetingManagerTestControl* (*)();

// The control of the meeting-manager library loaded in this process, or null when none is loaded.
inline IMeetingManagerTestControl* GetMeetingManagerTestControl()
{
    void* library = dlopen("libMeetingManager.so", RTLD_NOW | RTLD_NOLOAD);
    if (!library) return nullptr;
    auto entry = reinterpret_cast<MeetingManagerTestControlFunc>(dlsym(library, "MeetingManagerTestControl"));
    dlclose(library); // drops only the reference NOLOAD took
    return entry ? entry() : nullptr;
}
