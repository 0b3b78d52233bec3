// Test control of the login manager stand-in (libLoginManager.so): its live objects, whether a
// sequence runs, and its thread. Reached through the export "LoginManagerTestControl" of the
// loaded library, never by linking.
//
// Its settings are read from the framework's configuration centre when a step starts:
//   "LoginManager.EntranceTimeoutMs"  how long the entrance server may take to answer (10000);
//                                     then the query fails as an unanswered entrance
//   "LoginManager.StepTimeoutMs"      how long a step may run (60000): a last guard above the
//                                     longest a step takes by itself (the user check's six web
//                                     requests at the meeting manager's 8000 each)
//   "LoginManager.RoomEntryTimeoutMs" the same for the room entry, step 14 (600000), where the
//                                     waiting room may hold the user
#pragma once

#include <cstdint>
#include <dlfcn.h>
#include <functional>
#include <thread>

constexpr const char* kLoginEntranceTimeoutKey = "LoginManager.EntranceTimeoutMs";
constexpr const char* kLoginStepTimeoutKey = "LoginManager.StepTimeoutMs";
constexpr const char* kLoginRoomEntryTimeoutKey = "LoginManager.RoomEntryTimeoutMs";

class ILoginManagerTestControl {
public:
    // Login managers created and not yet released.
    virtual int LiveComponents() = 0;
    // Whether any live manager runs a sequence or has one waiting.
    virtual bool AnyRunning() = 0;
    // Whether `id` is the thread of a live manager.
    virtual bool IsManagerThread(std::thread::id id) = 0;
    // Calls of EndMeeting over every manager since the library was loaded.
    virtual int EndMeetingCount() = 0;
    // Called by every EndMeeting, on its caller's thread, before the end is queued (an empty
    // function: none). Lets a test act while a meeting is being left.
    virtual void SetEndMeetingHook(std::function<void()> hook) = 0;

protected:
    virtual ~ILoginManagerTestControl() = default;
};

using LoginManagerTestControlFunc = ILoginManagerTestControl* (*)();

// The control of the library loaded in this process, or null when none is loaded.
inline ILoginManagerTestControl* GetLoginManagerTestControl()
{
    void* library = dlopen("libLoginManager.so", RTLD_NOW | RTLD_NOLOAD);
    if (!library) return nullptr;
    auto entry = reinterpret_cast<LoginManagerTestControlFunc>(dlsym(library, "LoginManagerTestControl"));
    dlclose(library); // drops only the reference NOLOAD took
    return entry ? entry() : nullptr;
}
