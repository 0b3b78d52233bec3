// The local AV device's video part: the factory it was given and the machine's cameras.
#pragma once

#include "av/LocalVideoDevice.h"

namespace meetingcore {

class AppVideoDevice {
public:
    explicit AppVideoDevice(IAppConfig* config) : m_video(config) {}

    bool PreInit(IComponentFactory* factory);
    bool Init(IComponentFactory* factory);
    void RefreshVideoDevices(std::vector<VideoDeviceRecord>& added, std::vector<VideoDeviceRecord>& removed);
    LocalVideoDevice& GetVideoDevice() { return m_video; }

private:
    IComponentFactory* m_factory = nullptr;
    LocalVideoDevice m_video;
};

} // namespace meetingcore
