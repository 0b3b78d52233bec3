// The local AV device: the application's audio and video devices, their lists and their change
// reports.
//
// Not finished: this is the part that the application side calls (PreInit, Init, Release,
// RefreshDeviceList, SetAVDeviceChangeNotify) with the device lists it compares. The audio and
// video device components come with the audio and video side; until then PreInit reports that the
// device parts cannot be set up, no component reports device changes, and the lists are read from
// the enumerator set with SetDeviceEnumerator (none: every list is empty).
#pragma once

#include "CommonUtil/MsgPumpClient.h"
#include "PlatformTypes.h"
#include "WBaseNotify.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace meetingcore {

class IAppComponent;
class AVPluginConfig;
struct EnableDeviceParam;
struct AudioParam;

struct LocalCamera {
    std::u16string name;
    int32_t state = 0;  // 0: usable
    bool operator==(const LocalCamera& other) const { return name == other.name && state == other.state; }
};

struct LocalDeviceLists {
    std::vector<LocalCamera> cameras;
    std::vector<std::u16string> microphones;
    std::vector<std::u16string> speakers;
};

class AppAVDevice : public commonutil::IMsgHandler {
public:
    static constexpr uint32_t kMsgDevice = 1007;

    AppAVDevice() = default;
    ~AppAVDevice() override;
    AppAVDevice(const AppAVDevice&) = delete;
    AppAVDevice& operator=(const AppAVDevice&) = delete;

    // Sets up the audio and video device parts once per object: 0 on success (also when done
    // before), E_FAIL when either part cannot be set up.
    HRESULT PreInit();
    // Registers with the application pump (message 1007). E_FAIL for a null client or pump.
    HRESULT Init(MsgPumpClient* client);
    // Unregisters from the pump and drops the device parts; 1. PreInit and Init may run again.
    int Release();
    // Reads the device lists again (with video: the cameras too) and tells whether any changed.
    bool RefreshDeviceList(bool withVideo, bool rescan);
    // The record through which device changes (message id 1001) are reported; copied.
    void SetAVDeviceChangeNotify(const WBASE_NOTIFY* notify);
    const WBASE_NOTIFY& GetAVDeviceChangeNotify() const { return m_deviceNotify; }

    // Applies audio parameters to the local audio devices (ids -1 keep the current ones). This
    // object holds no audio device component, so nothing is applied and the answer is false.
    bool ApplyAudioParam(const AudioParam& param)
    {
        (void)param;
        return false;
    }

    // Null until the plug-in side creates it.
    AVPluginConfig* GetAVPluginConfig() { return m_pluginConfig; }

    // The current lists (copies).
    LocalDeviceLists GetDeviceLists() const
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        return m_lists;
    }
    // Where RefreshDeviceList reads the lists until the device components exist (tests, demo).
    void SetDeviceEnumerator(std::function<LocalDeviceLists()> enumerator) { m_enumerator = std::move(enumerator); }

    bool HandleProcess(commonutil::Message* message) override;

private:
    bool m_preInitDone = false;
    bool m_initDone = false;
    MsgPumpClient* m_client = nullptr;
    AVPluginConfig* m_pluginConfig = nullptr;
    WBASE_NOTIFY m_deviceNotify{};
    // Refreshed on the device notification thread, read on the caller's.
    mutable std::mutex m_listLock;
    LocalDeviceLists m_lists;
    std::function<LocalDeviceLists()> m_enumerator;
};

// Writes the names of the usable cameras, the microphones and the speakers of the component's
// local AV device, each followed by ";", into the record's camera, microphone and speaker texts.
// Nothing when either argument is null or there is no local AV device.
void FillClientDeviceNames(IAppComponent* component, EnableDeviceParam* record);

} // namespace meetingcore
