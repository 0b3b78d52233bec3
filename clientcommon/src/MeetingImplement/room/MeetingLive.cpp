/*
 * Passes live push calls on to the audio-video component, which is looked up again on each call
 * rather than cached. Without a container or component, starting and stopping do nothing.
 */
#include "room/MeetingLive.h"

#include "CommonUtil/QzCLogUtil.h"
#include "av/AVShareComponent.h"
#include "data/MeetingDataContainer.h"

namespace meetingcore {

AVShareComponent* MeetingRoom::MeetingLive::Component() const
{
    MeetingDataContainer* container = GetDataContainer();
    return container ? container->GetAVShareComponent() : nullptr;
}

void MeetingRoom::MeetingLive::StartPushLive()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingLive::StartPushLive");
    if (AVShareComponent* av = Component()) av->StartPushLive();
}

void MeetingRoom::MeetingLive::StopPushLive()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingLive::StopPushLive");
    if (AVShareComponent* av = Component()) av->StopPushLive();
}

void MeetingRoom::MeetingLive::StopLivePush2()
{
    if (AVShareComponent* av = Component()) av->StopLivePush2();
}

int MeetingRoom::MeetingLive::GetLiveState()
{
    AVShareComponent* av = Component();
    // A missing component also reads as 0, so callers cannot tell it from a component that reports
    // 0.
    return av ? av->GetLiveState() : 0;
}

} // namespace meetingcore
