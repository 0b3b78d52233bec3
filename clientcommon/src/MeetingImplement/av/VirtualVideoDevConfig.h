// Virtual video devices: when the configuration turns them on, every capture device of the video
// device component is started once with a small fixed configuration and stopped again, and the
// list of virtual devices (whose size names the virtual video channels) is kept here.
#pragma once

#include "VideoDevice.h"

#include <cstdint>
#include <string>
#include <vector>

namespace meetingcore {

class MeetingDataContainer;

struct VirtualVideoDevice {
    int32_t index = 0;
    std::u16string name;
};

class VirtualVideoDevConfig {
public:
    VirtualVideoDevConfig() = default;
    virtual ~VirtualVideoDevConfig();
    VirtualVideoDevConfig(const VirtualVideoDevConfig&) = delete;
    VirtualVideoDevConfig& operator=(const VirtualVideoDevConfig&) = delete;

    // 0 when either is null; otherwise prepares the devices and keeps both (neither owned): 1.
    int Initialise(IVideoDevice* device, MeetingDataContainer* container);
    size_t GetVirtualDeviceCount() const { return m_devices.size(); }
    void ClearVirtualDevices() { m_devices.clear(); }

    // The fixed configuration the preparation starts each device with.
    static VideoCaptureParam PrepareParam(int32_t devIndex);

private:
    IVideoDevice* m_device = nullptr;
    MeetingDataContainer* m_container = nullptr;
    std::vector<VirtualVideoDevice> m_devices;
};

} // namespace meetingcore
