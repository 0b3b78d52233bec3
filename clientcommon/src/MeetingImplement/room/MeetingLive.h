// The room's feature object for live streaming.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IMeetingLiveNotify : public INotify {};

class IMeetingLiveAction : public IRoomAction {};

class MeetingRoom::MeetingLive : public RoomFeature<IMeetingLiveAction, IMeetingLiveNotify> {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
