// The room's feature object for quick roll calls.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IMeetingRollCallNotify : public INotify {};

class IMeetingRollCallAction : public IRoomAction {};

class MeetingRoom::MeetingRollCall : public RoomFeature<IMeetingRollCallAction, IMeetingRollCallNotify> {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
