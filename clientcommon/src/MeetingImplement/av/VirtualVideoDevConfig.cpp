/*
 * Runs each capture device through one brief start and stop with a small fixed picture, then keeps
 * the device component and the container as borrowed pointers.
 */
#include "av/VirtualVideoDevConfig.h"

#include <cstring>

namespace meetingcore {

VirtualVideoDevConfig::~VirtualVideoDevConfig()
{
    m_devices.clear();
}

VideoCaptureParam VirtualVideoDevConfig::PrepareParam(int32_t devIndex)
{
    VideoCaptureParam param;
    // Everything not named here is 0, not the initial values of a fresh record.
    std::memset(static_cast<void*>(&param), 0, sizeof(param));
    param.DevIndex = devIndex;
    param.Width = 160;
    param.Height = 120;
    param.FrameRate = 15;
    param.CaptureFlag = 1;
    param.EncoderQuality = 2;
    param.Profile = 2;
    param.QualityLevel = 80;
    param.KeyFrameInterval = 30;
    param.EncoderFrameRate = 15;
    param.BitRate = 256000;
    return param;
}

int VirtualVideoDevConfig::Initialise(IVideoDevice* device, MeetingDataContainer* container)
{
    // A null argument leaves both kept pointers unchanged.
    if (!device || !container) return 0;
    m_container = container;
    int32_t count = device->GetCapDevicesCount();
    for (int32_t index = 0; index < count; ++index) {
        VideoCaptureParam param = PrepareParam(index);
        // The result is not looked at, so a device that does not start does not end the loop, and
        // a count of 0 still returns 1.
        device->StartCapture(&param);
        device->StopCapture();
    }
    m_device = device;
    return 1;
}

} // namespace meetingcore
