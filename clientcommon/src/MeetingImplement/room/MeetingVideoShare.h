// The room's feature object for video in the room.
#pragma once

#include "av/AVShareNotify.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IMeetingVideoShareNotify : public INotify {};

class IMeetingVideoShareAction : public IRoomAction {};

// The room hands its receivers below to the meeting's audio-video component.
class MeetingRoom::MeetingVideoShare
    : public RoomFeature<IMeetingVideoShareAction, IMeetingVideoShareNotify>,
      public IVideoDeviceChangeNotify,
      public IDefaultVideoDeviceChangeNotify {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
