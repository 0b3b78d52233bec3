// The room's feature object for screen and application sharing with remote control.
#pragma once

#include "av/AVShareNotify.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IMeetingAppShareNotify : public INotify {};

class IMeetingAppShareAction : public IRoomAction {};

// The room hands its receivers below to the meeting's audio-video component.
class MeetingRoom::MeetingAppShare
    : public RoomFeature<IMeetingAppShareAction, IMeetingAppShareNotify>,
      public IVNCDataSinkNotify {
public:
    using RoomFeature::RoomFeature;

    // Called by the room's user handlers; the sharing feature fills them in.
    virtual void OnUserVncStateChanged(uint32_t /*userId*/, const VncBlock& /*vnc*/) {}
    virtual void RecvVncAudio(uint32_t /*userId*/, uint8_t /*audioId*/, bool /*enable*/) {}
};

} // namespace meetingcore
