// The room's feature object for file sharing in the room.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IMeetingFileNotify : public INotify {};

class IMeetingFileAction : public IRoomAction {};

class MeetingRoom::MeetingFile : public RoomFeature<IMeetingFileAction, IMeetingFileNotify> {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
