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

    // Called by the room's user handlers; the audio feature fills them in.
    virtual void OnUserAudioStateChanged(const RoomUserInfo& /*user*/, uint8_t /*state*/) {}
    virtual void StopBroadUserAudio(uint32_t /*userId*/) {}
    virtual void OnUpdateReceiveAudio() {}
    // Forgets a user who left.
    virtual void RemoveUser(uint32_t /*userId*/) {}
};

} // namespace meetingcore
