// The room's feature object for the room's watermark.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IMeetingWaterMarkNotify : public INotify {};

class IMeetingWaterMarkAction : public IRoomAction {};

class MeetingRoom::MeetingWaterMark : public RoomFeature<IMeetingWaterMarkAction, IMeetingWaterMarkNotify> {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
