// The room's feature object for group rooms of the meeting.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IGroupMeetingNotify : public INotify {};

class IGroupMeetingAction : public IRoomAction {};

class MeetingRoom::GroupMeeting : public RoomFeature<IGroupMeetingAction, IGroupMeetingNotify> {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
