// The room's feature object for the room lock and the users knocking at a locked room.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class ILockMeetingRoomNotify : public INotify {};

class ILockMeetingRoomAction : public IRoomAction {};

class MeetingRoom::LockMeetingRoom : public RoomFeature<ILockMeetingRoomAction, ILockMeetingRoomNotify> {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
