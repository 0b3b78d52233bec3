// The room's feature object for remote control of pan-tilt-zoom cameras.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IMeetingPTZCameraControlNotify : public INotify {};

class IMeetingPTZCameraControlAction : public IRoomAction {};

class MeetingRoom::MeetingPTZCameraControl : public RoomFeature<IMeetingPTZCameraControlAction, IMeetingPTZCameraControlNotify> {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
