// The room's feature object for room-wide control: muting everybody.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

#include <cstdint>
#include <memory>

namespace meetingcore {

class IMeetingControlNotify : public INotify {
public:
    // `srcUserId` muted everybody.
    virtual void OnMeetingSilent(uint32_t /*srcUserId*/) {}
};

class IMeetingControlAction : public IRoomAction {
public:
    virtual void MeetingSilent() = 0;
};

class MeetingRoom::MeetingControl : public RoomFeature<IMeetingControlAction, IMeetingControlNotify> {
public:
    using RoomFeature::RoomFeature;

    void MeetingSilent() override;

    void OnMeetingSilentData(const std::shared_ptr<SessionMsg>& message); // 6614, meeting pump
};

} // namespace meetingcore
