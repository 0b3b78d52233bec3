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

} // namespace meetingcore
