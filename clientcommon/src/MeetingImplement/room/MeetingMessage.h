// The room's feature object for chat and system messages.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IMeetingMessageNotify : public INotify {};

class IMeetingMessageAction : public IRoomAction {};

class MeetingRoom::MeetingMessage : public RoomFeature<IMeetingMessageAction, IMeetingMessageNotify> {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
