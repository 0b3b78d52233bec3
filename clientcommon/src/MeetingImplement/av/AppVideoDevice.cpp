/*
 * Passes camera set-up and refresh on to LocalVideoDevice and remembers the factory from PreInit
 * or Init, so one of them must run before RefreshVideoDevices, which hands that factory over.
 */
#include "av/AppVideoDevice.h"

#include "CommonUtil/QzCLogUtil.h"

namespace meetingcore {

bool AppVideoDevice::PreInit(IComponentFactory* factory)
{
    QZLOG_ENTRY("meetingcore::AppVideoDevice::PreInit");
    m_factory = factory;
    return m_video.CreateVideoComponent(factory) >= 0;
}

bool AppVideoDevice::Init(IComponentFactory* factory)
{
    QZLOG_ENTRY("meetingcore::AppVideoDevice::Init");
    m_factory = factory;
    // Only S_OK counts as success here, so S_FALSE gives false, while PreInit accepts any
    // non-negative result.
    return m_video.Init(factory) == S_OK;
}

void AppVideoDevice::RefreshVideoDevices(std::vector<VideoDeviceRecord>& added, std::vector<VideoDeviceRecord>& removed)
{
    m_video.RefreshVideoDevices(m_factory, added, removed);
}

} // namespace meetingcore
