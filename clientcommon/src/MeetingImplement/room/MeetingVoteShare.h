// The room's feature object for votes.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IMeetingVoteShareNotify : public INotify {};

class IMeetingVoteShareAction : public IRoomAction {};

class MeetingRoom::MeetingVoteShare : public RoomFeature<IMeetingVoteShareAction, IMeetingVoteShareNotify> {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
