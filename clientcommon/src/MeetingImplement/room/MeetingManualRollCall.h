// The room's feature object for manual roll calls: one user is called, by a GUID the caller chose.
#pragma once

#include "PlatformTypes.h"
#include "protocol/RelayRecords.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

#include <cstdint>
#include <memory>

namespace meetingcore {

class IMeetingManualRollCallNotify : public INotify {
public:
    virtual void OnStartManualRollCall(uint32_t /*sender*/, const GUID& /*rollCall*/, ManualRollCallType /*type*/) {}
};

class IMeetingManualRollCallAction : public IRoomAction {
public:
    virtual void StartManualRollCall(uint32_t sender, uint32_t destination, const GUID& rollCall,
                                     ManualRollCallType type) = 0;
};

struct SessionMsg;

class MeetingRoom::MeetingManualRollCall : public RoomFeature<IMeetingManualRollCallAction, IMeetingManualRollCallNotify> {
public:
    using RoomFeature::RoomFeature;

    void StartManualRollCall(uint32_t sender, uint32_t destination, const GUID& rollCall,
                             ManualRollCallType type) override;

    // Relay 6724 (pump thread).
    void OnStartManualRollCallData(uint32_t sender, const std::shared_ptr<SessionMsg>& message);
};

} // namespace meetingcore
