// The room's feature object for audio in the room.
#pragma once

#include "av/AVShareNotify.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IMeetingAudioShareNotify : public INotify {};

class IMeetingAudioShareAction : public IRoomAction {};

// The room hands its receivers below to the meeting's audio-video component.
class MeetingRoom::MeetingAudioShare
    : public RoomFeature<IMeetingAudioShareAction, IMeetingAudioShareNotify>,
      public IAudioDeviceChangeNotify {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
