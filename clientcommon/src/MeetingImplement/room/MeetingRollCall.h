// The room's feature object for quick roll calls. A roll call is known only by the GUID its
// caller chose; nothing is remembered between messages.
#pragma once

#include "PlatformTypes.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

#include <cstdint>
#include <list>
#include <memory>

namespace meetingcore {

class IMeetingRollCallNotify : public INotify {
public:
    virtual void OnStartQuickRollCall(uint32_t /*sender*/, const GUID& /*rollCall*/, uint32_t /*duration*/) {}
    virtual void OnStopQuickRollCall(uint32_t /*sender*/, const GUID& /*rollCall*/) {}
    virtual void OnQuickRollCallAck(uint32_t /*sender*/, uint32_t /*destination*/, const GUID& /*rollCall*/) {}
};

class IMeetingRollCallAction : public IRoomAction {
public:
    virtual void StartQuickRollCall(uint32_t sender, const std::list<uint32_t>& users, const GUID& rollCall,
                                    uint32_t duration) = 0;
    virtual void QuickRollCallAck(uint32_t sender, uint32_t destination, const GUID& rollCall) = 0;
    virtual void StopQuickRollCall(uint32_t sender, const std::list<uint32_t>& users, const GUID& rollCall) = 0;
};

struct SessionMsg;

class MeetingRoom::MeetingRollCall : public RoomFeature<IMeetingRollCallAction, IMeetingRollCallNotify> {
public:
    using RoomFeature::RoomFeature;

    void StartQuickRollCall(uint32_t sender, const std::list<uint32_t>& users, const GUID& rollCall,
                            uint32_t duration) override;
    void QuickRollCallAck(uint32_t sender, uint32_t destination, const GUID& rollCall) override;
    void StopQuickRollCall(uint32_t sender, const std::list<uint32_t>& users, const GUID& rollCall) override;

    // Relays 6721, 6722 and 6723 (pump thread).
    void OnStartQuickRollCallData(uint32_t sender, const std::shared_ptr<SessionMsg>& message);
    void OnStopQuickRollCallData(uint32_t sender, const std::shared_ptr<SessionMsg>& message);
    void OnQuickRollCallAckData(uint32_t sender, uint32_t destination, const std::shared_ptr<SessionMsg>& message);
};

} // namespace meetingcore
