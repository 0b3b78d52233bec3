// The room's feature object for room-wide control (muting everybody and the like).
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IMeetingControlNotify : public INotify {};

class IMeetingControlAction : public IRoomAction {};

class MeetingRoom::MeetingControl : public RoomFeature<IMeetingControlAction, IMeetingControlNotify> {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
