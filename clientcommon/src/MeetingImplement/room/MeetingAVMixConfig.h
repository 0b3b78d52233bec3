// The room's feature object for the audio and video mix.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IMeetingAVMixConfigNotify : public INotify {};

class IMeetingAVMixConfigAction : public IRoomAction {};

class MeetingRoom::MeetingAVMixConfig : public RoomFeature<IMeetingAVMixConfigAction, IMeetingAVMixConfigNotify> {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
