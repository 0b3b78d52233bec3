// The room's feature object for inviting terminals by call.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class ITerminalInviteNotify : public INotify {};

class ITerminalInviteAction : public IRoomAction {};

class MeetingRoom::TerminalInvite : public RoomFeature<ITerminalInviteAction, ITerminalInviteNotify> {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
