// The room's feature object for recording.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IMeetingRecorderNotify : public INotify {};

class IMeetingRecorderAction : public IRoomAction {};

class MeetingRoom::MeetingRecorder : public RoomFeature<IMeetingRecorderAction, IMeetingRecorderNotify> {
public:
    using RoomFeature::RoomFeature;

    // Called by the room's user-state handler; the recorder feature fills it in.
    virtual void SetRecordOption(int /*option*/) {}
};

} // namespace meetingcore
