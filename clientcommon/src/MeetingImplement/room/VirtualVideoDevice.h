// The room's feature object for the virtual video device.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IVirtualVideoDeviceNotify : public INotify {};

class IVirtualVideoDeviceAction : public IRoomAction {};

class MeetingRoom::VirtualVideoDevice : public RoomFeature<IVirtualVideoDeviceAction, IVirtualVideoDeviceNotify> {
public:
    using RoomFeature::RoomFeature;
};

} // namespace meetingcore
