// The meeting-inside objects that the facade's audio and video managers reach.
#pragma once

#include "MeetingInside/MeetingAvDeviceManager.h"
#include "MeetingInside/MeetingAvShareImpl.h"
#include "MeetingInside/MeetingInsideDataContainer.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "MeetingInside/MeetingInsideMVP.h"
#include "SdkErrorCode.h"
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

// Whether the meeting's room was left (a leave under way, or a start that failed): calls into it
// answer as outside a meeting.
inline bool RoomLeft()
{
    const auto& container = MeetingInsideFrame::Instance()->GetObjects().dataContainer;
    return container && container->IsExiting();
}

// Whether the host may send into the room: ERR_SUCCESS once it has started, ERR_ROOM_NOT_START
// in a meeting whose room has not (the entry under way, a reconnection), and outside a meeting
// (none entered, one left, or one whose start failed, which leaves it) ERR_FAIL, the answer of
// every call that needs the meeting's objects.
inline int RoomSendable()
{
    if (!MeetingInsideFrame::Instance()->GetObjects().mvp->GetRoom() || RoomLeft()) return ERR_FAIL;
    return RoomStarted() ? ERR_SUCCESS : ERR_ROOM_NOT_START;
}

} // namespace XV_SDK
