// The meeting-inside objects that the facade's audio and video managers reach.
#pragma once

#include "MeetingInside/MeetingAvDeviceManager.h"
#include "MeetingInside/MeetingAvShareImpl.h"
#include "MeetingInside/MeetingInsideDataContainer.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "MeetingInside/MeetingInsideMVP.h"
#include "av/ILocalAVDevice.h"

#include <memory>

namespace XV_SDK {

inline meetingcore::ILocalAVDevice* LocalDevice()
{
    return MeetingAvDeviceManager::Instance()->GetLocalAVDevice();
}

inline std::shared_ptr<MeetingAvShareImpl> AvShare()
{
    return MeetingInsideFrame::Instance()->GetObjects().mvp->GetAvShare();
}

// Whether the room has started: what the host sends into the room before that goes nowhere.
inline bool RoomStarted()
{
    const auto& container = MeetingInsideFrame::Instance()->GetObjects().dataContainer;
    return container && container->IsRoomStarted();
}

} // namespace XV_SDK
