/*
 * Sends a manual roll call to one user and, on the receiving side, turns the relayed message back
 * into a listener call. Both directions carry the same GUID and type, so a caller can match what
 * comes back to the GUID it chose. The inbound sender id arrives as a separate argument, not from
 * the decoded fields.
 */
#include "room/MeetingManualRollCall.h"

#include "protocol/CommandPayloads.h"
#include "protocol/MeetingVoteProtocol.h"
#include "room/RoomFeatureUtil.h"

namespace meetingcore {

void MeetingRoom::MeetingManualRollCall::StartManualRollCall(uint32_t sender, uint32_t destination,
                                                             const GUID& rollCall, ManualRollCallType type)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingManualRollCall::StartManualRollCall");
    SendWhileStarted(GetRoom(), WriteStartManualRollCallMsg, sender, destination, rollCall, type);
}

void MeetingRoom::MeetingManualRollCall::OnStartManualRollCallData(uint32_t sender,
                                                                   const std::shared_ptr<SessionMsg>& message)
{
    // Listeners get the GUID by reference to the value decoded for this call, so one that needs it
    // later must copy it.
    LogIfUndelivered(DispatchRelay<kRelayStartManualRollCall>(
                         message,
                         [&](GUID& rollCall, ManualRollCallType& type) {
                             NotifyAll([&](IMeetingManualRollCallNotify* listener) {
                                 listener->OnStartManualRollCall(sender, rollCall, type);
                             });
                         }),
                     "MeetingManualRollCall::OnStartManualRollCallData");
}

} // namespace meetingcore
