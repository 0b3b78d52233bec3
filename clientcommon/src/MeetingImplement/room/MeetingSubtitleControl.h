// The room's feature object for subtitles shown to the room.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IMeetingSubtitleNotify : public INotify {};

class IMeetingSubtitleAction : public IRoomAction {};

class MeetingRoom::MeetingSubtitleControl : public RoomFeature<IMeetingSubtitleAction, IMeetingSubtitleNotify> {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
