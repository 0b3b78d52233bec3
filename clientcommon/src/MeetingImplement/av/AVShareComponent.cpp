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

void AVShareComponent::RecvAudio(uint32_t userId, const RoomUserInfo* user, int32_t state, uint8_t audioId,
                                 int32_t flag)
{
    QZLOG("AVShareComponent::RecvAudio: user %u (record %p), state %d, audio %d, flag %d: no media processor in "
          "this build, nothing received.\n",
          userId, static_cast<const void*>(user), state, static_cast<int>(audioId), flag);
}

} // namespace meetingcore
