/*
 * Carries votes in both directions without storing anything between calls. Outgoing methods hand
 * the room, a message writer and the writer's arguments to SendWhileStarted. Incoming methods pass
 * a received message to DispatchRelay or DispatchReply, whose template argument selects the
 * message kind, and the lambda given there spreads the decoded fields to the listeners through
 * NotifyAll. The dispatch result then goes to LogIfUndelivered with the method's name. Since no
 * state links the methods, a stop or close is forwarded without checking that its vote was ever
 * started.
 */
#include "room/MeetingVoteShare.h"

#include "protocol/CommandPayloads.h"
#include "protocol/MeetingVoteProtocol.h"
#include "room/RoomFeatureUtil.h"

namespace meetingcore {

void MeetingRoom::MeetingVoteShare::StartVote(uint32_t sender, const std::list<uint32_t>& users, const VoteInfo& vote)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingVoteShare::StartVote");
    // The writer is passed as a function and the values after it follow the writer's own parameter
    // order. The room pointer goes in untested, so checking it is left to the helper.
    SendWhileStarted(GetRoom(), WriteStartVoteMsg, sender, users, vote);
}

void MeetingRoom::MeetingVoteShare::StopVote(uint32_t sender, uint32_t voteId)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingVoteShare::StopVote");
    // Just the id travels, not the VoteInfo, so receivers must still know the vote from its start.
    // Sender and voteId share a type, and swapping them would compile.
    SendWhileStarted(GetRoom(), WriteStopVoteMsg, sender, voteId);
}

void MeetingRoom::MeetingVoteShare::CloseVote(uint32_t sender, uint32_t voteId)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingVoteShare::CloseVote");
    // Differs from StopVote only in the writer. Both writers accept the same arguments, so the
    // compiler won't notice if they are mixed up.
    SendWhileStarted(GetRoom(), WriteCloseVoteMsg, sender, voteId);
}

void MeetingRoom::MeetingVoteShare::BroadVoteResult(uint32_t sender, const std::list<uint32_t>& users,
                                                    const VoteInfo& vote)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingVoteShare::BroadVoteResult");
    // Same argument shape as StartVote, with VoteInfo now serving to carry the outcome; the writer
    // alone tells receivers which of the two it is.
    SendWhileStarted(GetRoom(), WriteBroadVoteResultMsg, sender, users, vote);
}

// Addresses one participant instead of a list. With sender 7, destination 9 and vote 3, the writer
// gets 7, 9, 3, then giveup and the results. The matching callback has no destination parameter.
void MeetingRoom::MeetingVoteShare::SendVoteResult(uint32_t sender, uint32_t destination, uint32_t voteId,
                                                   int32_t giveup, const std::list<VoteItemResult>& results)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingVoteShare::SendVoteResult");
    SendWhileStarted(GetRoom(), WriteSendVoteResultMsg, sender, destination, voteId, giveup, results);
}

void MeetingRoom::MeetingVoteShare::SendH5Vote(const H5VoteInfo& vote)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingVoteShare::SendH5Vote");
    // Passes neither sender nor recipients, because this vote goes to the meeting server and not
    // to chosen participants.
    SendWhileStarted(GetRoom(), WriteSendH5VoteReq, vote);
}

// The sender comes from the caller as a separate argument; the lambda receives only the decoded
// payload.
void MeetingRoom::MeetingVoteShare::OnStartVoteData(uint32_t sender, const std::shared_ptr<SessionMsg>& message)
{
    // The lambda captures by reference, so it has to finish within this statement; run later, it
    // would read a dead sender. It returns nothing, so the logged outcome can't reflect how many
    // listeners were told.
    LogIfUndelivered(DispatchRelay<kRelayStartVote>(message,
                                                    [&](VoteInfo& vote) {
                                                        // All listeners get the same decoded vote.
                                                        // OnStartVote takes it as const, which keeps one
                                                        // listener from altering what the next one sees.
                                                        NotifyAll([&](IMeetingVoteShareNotify* listener) {
                                                            listener->OnStartVote(sender, vote);
                                                        });
                                                    }),
                     "MeetingVoteShare::OnStartVoteData");
}

void MeetingRoom::MeetingVoteShare::OnStopVoteData(uint32_t sender, const std::shared_ptr<SessionMsg>& message)
{
    // The payload is a single id: a message from user 7 holding vote 42 ends as OnStopVote(7, 42)
    // on each listener.
    LogIfUndelivered(DispatchRelay<kRelayStopVote>(message,
                                                   [&](uint32_t& voteId) {
                                                       NotifyAll([&](IMeetingVoteShareNotify* listener) {
                                                           listener->OnStopVote(sender, voteId);
                                                       });
                                                   }),
                     "MeetingVoteShare::OnStopVoteData");
}

void MeetingRoom::MeetingVoteShare::OnCloseVoteData(uint32_t sender, const std::shared_ptr<SessionMsg>& message)
{
    // Stop and close both decode to one uint32_t, so the relay constant and the callback must be
    // kept paired by hand.
    LogIfUndelivered(DispatchRelay<kRelayCloseVote>(message,
                                                    [&](uint32_t& voteId) {
                                                        NotifyAll([&](IMeetingVoteShareNotify* listener) {
                                                            listener->OnCloseVote(sender, voteId);
                                                        });
                                                    }),
                     "MeetingVoteShare::OnCloseVoteData");
}

void MeetingRoom::MeetingVoteShare::OnBroadVoteResultData(uint32_t sender, const std::shared_ptr<SessionMsg>& message)
{
    LogIfUndelivered(DispatchRelay<kRelayBroadVoteResult>(message,
                                                          [&](VoteInfo& vote) {
                                                              NotifyAll([&](IMeetingVoteShareNotify* listener) {
                                                                  listener->OnBroadVoteResult(sender, vote);
                                                              });
                                                          }),
                     "MeetingVoteShare::OnBroadVoteResultData");
}

void MeetingRoom::MeetingVoteShare::OnSendVoteResultData(uint32_t sender, const std::shared_ptr<SessionMsg>& message)
{
    // The lambda's parameters mirror the payload fields in order: vote id, giveup, results. Two
    // neighbouring integers differ only in signedness, so keep this order in step with the writer
    // used by SendVoteResult.
    LogIfUndelivered(DispatchRelay<kRelaySendVoteResult>(
                         message,
                         [&](uint32_t& voteId, int32_t& giveup, std::list<VoteItemResult>& results) {
                             NotifyAll([&](IMeetingVoteShareNotify* listener) {
                                 listener->OnSendVoteResult(sender, voteId, giveup, results);
                             });
                         }),
                     "MeetingVoteShare::OnSendVoteResultData");
}

void MeetingRoom::MeetingVoteShare::OnH5VoteData(const std::shared_ptr<SessionMsg>& message)
{
    // Uses DispatchReply with a command id, not DispatchRelay, since the message comes from the
    // server. That is also why no sender is available to pass on.
    LogIfUndelivered(
        DispatchReply<kCmdH5VoteRsp>(
            message,
            [&](H5VoteInfo& vote) { NotifyAll([&](IMeetingVoteShareNotify* listener) { listener->OnH5Vote(vote); }); }),
        "MeetingVoteShare::OnH5VoteData");
}

} // namespace meetingcore
