// Test control of the synthetic sound card (libAVDevice.so): the machine's device lists, the
// microphone's voice, howl reports, a log of the calls made, registered sinks and injected
// failures. Reached through the export "AVDeviceTestControl" of the loaded library, never by
// linking.
#pragma once

#include "LoadedExport.h"

#include <cstdint>
#include <string>
#include <vector>

class IAVDeviceTestControl {
public:
    enum Failure { kGetCaptureFormat, kStartCapture, kAddDataSink, kPlayFile };

    // The machine's microphones and speakers (default: one of each). With `onRescan` the edit
    // shows only after the next RefreshDevices of a device, as a hot-plug does; else at once.
    virtual void SetCapNames(const std::vector<std::u16string>& names, bool onRescan) = 0;
    virtual void SetPlayNames(const std::vector<std::u16string>& names, bool onRescan) = 0;
    // Reading the name at `index` fails (-1: no longer).
    virtual void FailNameRead(bool capture, int index) = 0;
    // While off, microphones capture silence (default on).
    virtual void SetVoice(bool on) = 0;
    // Every live device reports a howl state change with `value` on its own thread.
    virtual void RaiseHowl(int32_t value) = 0;
    // Waits until every report queued on live devices so far has been made.
    virtual bool WaitEventsDelivered(int timeoutMs) = 0;
    // The calls made on devices since the last take, one text each: the operation's name, then
    // its arguments separated by spaces ("StartCapture 255", "SetProperty 0x1001 1").
    virtual std::vector<std::string> TakeCallLog() = 0;
    // Sinks registered for `kind` on every live device.
    virtual int SinkCount(int32_t kind) = 0;
    // The operation fails (E_FAIL) while on.
    virtual void Fail(Failure operation, bool on) = 0;
    // Capture delivers only what is granted (in bytes) instead of running in real time.
    virtual void SetManualCapture(bool on) = 0;
    virtual void GrantCapture(uint32_t bytes) = 0;
    // Waits until every granted byte was delivered.
    virtual bool WaitCaptureDelivered(int timeoutMs) = 0;
    // Devices created and not yet released.
    virtual int LiveComponents() = 0;
    // Back to the defaults above.
    virtual void Reset() = 0;

protected:
    virtual ~IAVDeviceTestControl() = default;
};

// The tone a microphone captures names it: its pitch in Hz for a position in the list.
constexpr int AVDeviceToneHz(int position) { return 300 + 100 * position; }

// The control of the library loaded in this process, or null when none is loaded.
inline IAVDeviceTestControl* GetAVDeviceTestControl()
{
    return CallLoadedExport<IAVDeviceTestControl>("libAVDevice.so", "AVDeviceTestControl");
}
