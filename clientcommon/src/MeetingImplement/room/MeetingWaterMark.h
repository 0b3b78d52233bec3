// The room's feature object for the room's watermark: the ability round between clients (relays
// 6748 and 6749) and the room-wide switch (6519, echoed as room data 6619).
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

#include <cstdint>
#include <memory>

namespace meetingcore {

class IMeetingWaterMarkNotify : public INotify {
public:
    // `srcUserId` asks who can show a watermark; a listener may answer with WaterMarkAbilityAck.
    virtual void OnQueryWaterMarkAbility(uint32_t /*srcUserId*/) {}
    virtual void OnWaterMarkAbilityAck(uint32_t /*srcUserId*/) {}
    virtual void OnSetWaterMark(int /*waterMarkState*/, int /*timer*/) {}
};

class IMeetingWaterMarkAction : public IRoomAction {
public:
    virtual void QueryWaterMarkAbility(uint32_t srcUserId) = 0;
    virtual void WaterMarkAbilityAck(uint32_t srcUserId, uint32_t dstUserId) = 0;
    virtual void SetWaterMark(int waterMarkState, int timer) = 0;
};

class MeetingRoom::MeetingWaterMark : public RoomFeature<IMeetingWaterMarkAction, IMeetingWaterMarkNotify> {
public:
    using RoomFeature::RoomFeature;

    void QueryWaterMarkAbility(uint32_t srcUserId) override;
    void WaterMarkAbilityAck(uint32_t srcUserId, uint32_t dstUserId) override;
    void SetWaterMark(int waterMarkState, int timer) override;

    // ---- inbound (meeting pump) ----
    void OnQueryWaterMarkAbilityData(uint32_t srcUserId);               // relay 6748
    void OnWaterMarkAbilityAckData(uint32_t srcUserId);                 // relay 6749
    void DispatchWaterMarkItem(const std::shared_ptr<SessionMsg>& item); // 6619 item 6750
};

} // namespace meetingcore
