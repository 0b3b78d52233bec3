// The room's feature object for media files played to the room.
#pragma once

#include "av/AVShareNotify.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IMeetingMediaShareNotify : public INotify {};

class IMeetingMediaShareAction : public IRoomAction {};

// The room hands its receivers below to the meeting's audio-video component.
class MeetingRoom::MeetingMediaShare
    : public RoomFeature<IMeetingMediaShareAction, IMeetingMediaShareNotify>,
      public IAudioPlayVolumeChangeNotify {
public:
    using RoomFeature::RoomFeature;

    // Called by the room's user handlers; the media-share feature fills it in.
    virtual void OnUserMediaShareState(uint32_t /*userId*/, const MediaShareBlock& /*block*/) {}
};

} // namespace meetingcore
