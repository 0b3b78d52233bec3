/*
 * Carries quick roll calls between the host and the session in both directions. Outgoing calls
 * pass a message writer and its arguments to SendWhileStarted together with the room; incoming
 * relays are unpacked by DispatchRelay and passed to the registered listeners through NotifyAll.
 * No roll call state is kept here, so the GUID is the only link between a start, its
 * acknowledgements and its stop, and matching them is left to the listeners.
 */
#include "room/MeetingRollCall.h"

#include "protocol/CommandPayloads.h"
#include "protocol/MeetingVoteProtocol.h"
#include "room/RoomFeatureUtil.h"

namespace meetingcore {

// The user list and duration go to the writer as given: an empty list is not filtered out here,
// and no timer is started, so a roll call does not end by itself in this class.
void MeetingRoom::MeetingRollCall::StartQuickRollCall(uint32_t sender, const std::list<uint32_t>& users,
                                                      const GUID& rollCall, uint32_t duration)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingRollCall::StartQuickRollCall");
    SendWhileStarted(GetRoom(), WriteStartQuickRollCallMsg, sender, users, rollCall, duration);
}

// Takes one destination where start and stop take a list, since an acknowledgement answers a
// single user.
void MeetingRoom::MeetingRollCall::QuickRollCallAck(uint32_t sender, uint32_t destination, const GUID& rollCall)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingRollCall::QuickRollCallAck");
    SendWhileStarted(GetRoom(), WriteQuickRollCallAckMsg, sender, destination, rollCall);
}

// Needs the same GUID as the start; nothing here checks that such a roll call was ever started.
void MeetingRoom::MeetingRollCall::StopQuickRollCall(uint32_t sender, const std::list<uint32_t>& users,
                                                     const GUID& rollCall)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingRollCall::StopQuickRollCall");
    SendWhileStarted(GetRoom(), WriteStopQuickRollCallMsg, sender, users, rollCall);
}

void MeetingRoom::MeetingRollCall::OnStartQuickRollCallData(uint32_t sender, const std::shared_ptr<SessionMsg>& message)
{
    // The lambda's parameters are the fields read from the message body; the sender is not among
    // them and comes from the caller.
    LogIfUndelivered(DispatchRelay<kRelayStartQuickRollCall>(message,
                                                             [&](GUID& rollCall, uint32_t& duration) {
                                                                 NotifyAll([&](IMeetingRollCallNotify* listener) {
                                                                     listener->OnStartQuickRollCall(sender, rollCall,
                                                                                                    duration);
                                                                 });
                                                             }),
                     "MeetingRollCall::OnStartQuickRollCallData");
}

void MeetingRoom::MeetingRollCall::OnStopQuickRollCallData(uint32_t sender, const std::shared_ptr<SessionMsg>& message)
{
    LogIfUndelivered(DispatchRelay<kRelayStopQuickRollCall>(message,
                                                            [&](GUID& rollCall) {
                                                                // LogoutMeeting clears this object's listeners, so a
                                                                // stop arriving after that reaches only those
                                                                // registered since.
                                                                NotifyAll([&](IMeetingRollCallNotify* listener) {
                                                                    listener->OnStopQuickRollCall(sender, rollCall);
                                                                });
                                                            }),
                     "MeetingRollCall::OnStopQuickRollCallData");
}

void MeetingRoom::MeetingRollCall::OnQuickRollCallAckData(uint32_t sender, uint32_t destination,
                                                          const std::shared_ptr<SessionMsg>& message)
{
    LogIfUndelivered(
        DispatchRelay<kRelayQuickRollCallAck>(message,
                                              [&](GUID& rollCall) {
                                                  NotifyAll([&](IMeetingRollCallNotify* listener) {
                                                      // The destination is passed on uncompared with the
                                                      // local user, so a listener has to tell for itself
                                                      // whom the acknowledgement is for.
                                                      listener->OnQuickRollCallAck(sender, destination, rollCall);
                                                  });
                                              }),
        "MeetingRollCall::OnQuickRollCallAckData");
}

} // namespace meetingcore
