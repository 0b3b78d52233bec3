// The room's feature object for manual roll calls.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IMeetingManualRollCallNotify : public INotify {};

class IMeetingManualRollCallAction : public IRoomAction {};

class MeetingRoom::MeetingManualRollCall : public RoomFeature<IMeetingManualRollCallAction, IMeetingManualRollCallNotify> {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
