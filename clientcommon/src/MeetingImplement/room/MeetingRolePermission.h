// The room's feature object for role permissions of the room and of its users.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IRolePermissionNotify : public INotify {};

class IRolePermissionAction : public IRoomAction {};

class MeetingRoom::MeetingRolePermission : public RoomFeature<IRolePermissionAction, IRolePermissionNotify> {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
