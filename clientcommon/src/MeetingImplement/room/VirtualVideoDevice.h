// The room's feature object for the virtual video device: tells one user which virtual device to
// use (relay 6707), and reports such a request addressed to the local user.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

#include <cstdint>
#include <memory>

namespace meetingcore {

class IVirtualVideoDeviceNotify : public INotify {
public:
    virtual void OnSetVirtualVideoDev(uint32_t /*sender*/, int32_t /*device*/) {}
};

class IVirtualVideoDeviceAction : public IRoomAction {
public:
    virtual void SetVirtualVideoDev(uint32_t sender, uint32_t destination, uint32_t device) = 0;
};

struct SessionMsg;

class MeetingRoom::VirtualVideoDevice : public RoomFeature<IVirtualVideoDeviceAction, IVirtualVideoDeviceNotify> {
public:
    using RoomFeature::RoomFeature;

    void SetVirtualVideoDev(uint32_t sender, uint32_t destination, uint32_t device) override;

    // Relay 6707 (pump thread), let through by the room only from an allowed sender.
    void OnSetVirtualVideoDevData(uint32_t sender, const std::shared_ptr<SessionMsg>& message);
};

} // namespace meetingcore
