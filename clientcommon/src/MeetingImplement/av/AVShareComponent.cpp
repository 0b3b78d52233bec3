#include "av/AVShareComponent.h"

#include "CommonUtil/QzCLogUtil.h"
#include "app/QzApplication.h"

namespace meetingcore {

AVShareComponent::AVShareComponent() = default;
AVShareComponent::~AVShareComponent() = default;

int AVShareComponent::Init(MsgPumpClient* pumpClient, MeetingDataContainer* container)
{
    if (!pumpClient || !container) return 1;
    m_pumpClient = pumpClient;
    m_container = container;
    m_monitorData = QzApplication::Instance()->GetAppComponent()->GetAVMonitorData();
    QZLOG("AVShareComponent::Init: pointers kept; no devices or media are driven in this build.\n");
    return 0;
}

int AVShareComponent::StartRecord()
{
    QZLOG_ENTRY("AVShareComponent::StartRecord");
    // Local playback on the configured play device belongs here once this component drives the
    // local audio device; until then there is nothing to start.
    return 0;
}

void AVShareComponent::UpdateCapVolume(int32_t volume)
{
    QZLOG("AVShareComponent::UpdateCapVolume volume=%d.\n", volume);
}

void AVShareComponent::UpdatePlayVolume(int32_t volume)
{
    QZLOG("AVShareComponent::UpdatePlayVolume volume=%d.\n", volume);
}

void AVShareComponent::UpdateCapDevice(int32_t index, bool explicitly)
{
    QZLOG("AVShareComponent::UpdateCapDevice index=%d, explicit=%d.\n", index, explicitly ? 1 : 0);
}

void AVShareComponent::UpdatePlayDevice(int32_t index, bool explicitly)
{
    QZLOG("AVShareComponent::UpdatePlayDevice index=%d, explicit=%d.\n", index, explicitly ? 1 : 0);
}

void AVShareComponent::OnApplyAudioParam(const AudioParam& param)
{
    QZLOG("AVShareComponent::OnApplyAudioParam cap=%d, play=%d.\n", param.CapDevId, param.PlayDevId);
}

void AVShareComponent::OnApplyVideoParam(int32_t id, const VideoParam& param)
{
    QZLOG("AVShareComponent::OnApplyVideoParam id=%d, %dx%d.\n", id, param.Width, param.Heigth);
}

void AVShareComponent::OnSetDefaultVideoDevice(int32_t id)
{
    QZLOG("AVShareComponent::OnSetDefaultVideoDevice id=%d.\n", id);
}

void AVShareComponent::RecvAudio(uint32_t userId, const RoomUserInfo* user, int32_t state, uint8_t audioId,
                                 int32_t flag)
{
    QZLOG("AVShareComponent::RecvAudio: user %u (record %p), state %d, audio %d, flag %d: no media processor in "
          "this build, nothing received.\n",
          userId, static_cast<const void*>(user), state, static_cast<int>(audioId), flag);
}

} // namespace meetingcore
