/*
 * Sends the three watermark commands on the session of a started room, and passes inbound
 * watermark messages on to the listeners. No watermark state is kept here. SetWaterMark tells no
 * local listener by itself; OnSetWaterMark is raised only when DispatchWaterMarkItem reads a state
 * item.
 */
#include "room/MeetingWaterMark.h"

#include "CommonUtil/QzCLogUtil.h"
#include "protocol/CommandPayloads.h"
#include "protocol/MeetingDeviceRelayProtocol.h"
#include "protocol/MeetingRoomStateProtocol.h"
#include "protocol/RoomStateRecords.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionMsg.h"

namespace meetingcore {

void MeetingRoom::MeetingWaterMark::QueryWaterMarkAbility(uint32_t srcUserId)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingWaterMark::QueryWaterMarkAbility");
    if (ServerMsgProcessor* session = StartedSession()) session->SendCmd(WriteQueryWaterMarkAbilityMsg, srcUserId);
}

void MeetingRoom::MeetingWaterMark::WaterMarkAbilityAck(uint32_t srcUserId, uint32_t dstUserId)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingWaterMark::WaterMarkAbilityAck");
    if (ServerMsgProcessor* session = StartedSession())
        session->SendCmd(WriteWaterMarkAbilityAckMsg, srcUserId, dstUserId);
}

void MeetingRoom::MeetingWaterMark::SetWaterMark(int waterMarkState, int timer)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingWaterMark::SetWaterMark");
    // With no started session the request is dropped without a log line of its own or a return
    // value. The casts fix the widths given to the writer: timer goes out unsigned, so -1 would
    // become 4294967295.
    if (ServerMsgProcessor* session = StartedSession())
        session->SendCmd(WriteSetWaterMarkReq, static_cast<int32_t>(waterMarkState), static_cast<uint32_t>(timer));
}

void MeetingRoom::MeetingWaterMark::OnQueryWaterMarkAbilityData(uint32_t srcUserId)
{
    NotifyAll([srcUserId](IMeetingWaterMarkNotify* listener) { listener->OnQueryWaterMarkAbility(srcUserId); });
}

void MeetingRoom::MeetingWaterMark::OnWaterMarkAbilityAckData(uint32_t srcUserId)
{
    NotifyAll([srcUserId](IMeetingWaterMarkNotify* listener) { listener->OnWaterMarkAbilityAck(srcUserId); });
}

void MeetingRoom::MeetingWaterMark::DispatchWaterMarkItem(const std::shared_ptr<SessionMsg>& item)
{
    // Unlike the two handlers above, which get a ready user id, this one gets the raw item and
    // must unpack it first; `read` is false when that fails, and no listener is called.
    const bool read = DispatchRoomData<kRoomDataWaterMarkState>(item, [this](int32_t& state, int32_t& timer) {
        NotifyAll([state, timer](IMeetingWaterMarkNotify* listener) { listener->OnSetWaterMark(state, timer); });
    });
    if (!read) LogIgnoredPayload("MeetingRoom::MeetingWaterMark::DispatchWaterMarkItem");
}

} // namespace meetingcore
