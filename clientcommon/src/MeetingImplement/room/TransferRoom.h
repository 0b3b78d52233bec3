// The room's feature object for moving users to another room.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class ITransferUserNotify : public INotify {};

class ITransferUserAction : public IRoomAction {};

class MeetingRoom::TransferRoom : public RoomFeature<ITransferUserAction, ITransferUserNotify> {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
