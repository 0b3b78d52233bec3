// The room's feature object for control of users: chair rights, kicking, departments.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IMeetingUserControlNotify : public INotify {};

class IMeetingUserControlAction : public IRoomAction {};

class MeetingRoom::MeetingUserControl : public RoomFeature<IMeetingUserControlAction, IMeetingUserControlNotify> {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
