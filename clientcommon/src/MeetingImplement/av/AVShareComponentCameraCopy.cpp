// The AV share component's copy of the cameras and their video sources, as the device-change
// handling needs them. The camera part of the component (AVShareComponentVideo.cpp) defines the
// same operations; when both are present this file goes.
#include "av/AVShareComponent.h"

#include "CommonUtil/QzCLogUtil.h"
#include "av/AVMPCall.h"
#include "av/AVShareRecordCopy.h"
#include "av/AppAVDevice.h"

namespace meetingcore {

LocalVideoDevice* AVShareComponent::AppLocalVideo()
{
    return m_localAVDevice ? m_localAVDevice->GetLocalVideo() : nullptr;
}

void AVShareComponent::CopyLocalVideo()
{
    LocalVideoDevice* source = AppLocalVideo();
    std::lock_guard<std::recursive_mutex> guard(m_deviceLock);
    if (source)
        source->CopyVideoInfo(m_localVideo);
    else
        m_localVideo.ReleaseVideoDevices();
}

void AVShareComponent::SetVideoSources(const std::vector<VideoDeviceRecord>& records, bool add)
{
    if (avshare::ClientRoomConfig().EnableVideo == 0) return;
    for (const VideoDeviceRecord& record : records) SetVideoSource(record, add);
}

void AVShareComponent::SetVideoSource(const VideoDeviceRecord& record, bool add)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SetVideoSource");
    std::shared_ptr<AVShareUtil> util = m_avutil;
    if (!record.device || record.id == -1 || !AVMPCall::IsValid(util)) return;
    const auto id = static_cast<uint8_t>(record.id);
    AVMPCall::RemoveMediaSource(util, AVMP_MEDIA_VIDEO, id);
    if (add && AVMPCall::AddMediaSource(util, AVMP_MEDIA_VIDEO, id, record.device, 1) < 0)
        QZLOG("add video device failed.\n");
}

bool AVShareComponent::SetVideoDeviceParam(uint8_t id, const VideoParam* param)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SetVideoDeviceParam");
    return m_localAVDevice && param && m_localAVDevice->ApplyVideoParam(id, *param);
}

} // namespace meetingcore
