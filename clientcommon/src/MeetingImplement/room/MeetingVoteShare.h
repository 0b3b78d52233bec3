// The room's feature object for votes: client votes relayed between participants, and web (H5)
// votes published through the meeting server. It keeps no vote state; counting is the caller's.
#pragma once

#include "protocol/RelayRecords.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

#include <cstdint>
#include <list>
#include <memory>

namespace meetingcore {

// Callbacks default to doing nothing, so a listener can follow client votes, web votes or both.
// Payload objects are const references; copy whatever must outlast the callback.
class IMeetingVoteShareNotify : public INotify {
public:
    virtual void OnStartVote(uint32_t /*sender*/, const VoteInfo& /*vote*/) {}
    virtual void OnStopVote(uint32_t /*sender*/, uint32_t /*voteId*/) {}
    virtual void OnCloseVote(uint32_t /*sender*/, uint32_t /*voteId*/) {}
    virtual void OnBroadVoteResult(uint32_t /*sender*/, const VoteInfo& /*vote*/) {}
    // Reports one participant's answer, so adding up answers from several senders is the
    // listener's work.
    virtual void OnSendVoteResult(uint32_t /*sender*/, uint32_t /*voteId*/, int32_t /*giveup*/,
                                  const std::list<VoteItemResult>& /*results*/) {}
    virtual void OnH5Vote(const H5VoteInfo& /*vote*/) {}
};

class IMeetingVoteShareAction : public IRoomAction {
public:
    virtual void StartVote(uint32_t sender, const std::list<uint32_t>& users, const VoteInfo& vote) = 0;
    virtual void StopVote(uint32_t sender, uint32_t voteId) = 0;
    virtual void CloseVote(uint32_t sender, uint32_t voteId) = 0;
    virtual void BroadVoteResult(uint32_t sender, const std::list<uint32_t>& users, const VoteInfo& vote) = 0;
    // The first three arguments are all uint32_t: sender, destination, voteId. A wrong order
    // compiles and would address the wrong user or vote.
    virtual void SendVoteResult(uint32_t sender, uint32_t destination, uint32_t voteId, int32_t giveup,
                                const std::list<VoteItemResult>& results) = 0;
    virtual void SendH5Vote(const H5VoteInfo& vote) = 0;
};

// Sufficient as a forward declaration because the receivers below only take a shared_ptr to it by
// reference.
struct SessionMsg;

// Adds no data members and inherits the base constructors, so there is nothing of its own to
// initialise or reset between votes.
class MeetingRoom::MeetingVoteShare : public RoomFeature<IMeetingVoteShareAction, IMeetingVoteShareNotify> {
public:
    using RoomFeature::RoomFeature;

    void StartVote(uint32_t sender, const std::list<uint32_t>& users, const VoteInfo& vote) override;
    void StopVote(uint32_t sender, uint32_t voteId) override;
    void CloseVote(uint32_t sender, uint32_t voteId) override;
    void BroadVoteResult(uint32_t sender, const std::list<uint32_t>& users, const VoteInfo& vote) override;
    void SendVoteResult(uint32_t sender, uint32_t destination, uint32_t voteId, int32_t giveup,
                        const std::list<VoteItemResult>& results) override;
    void SendH5Vote(const H5VoteInfo& vote) override;

    // Relays 6739 to 6743 and command 6661 (pump thread).
    void OnStartVoteData(uint32_t sender, const std::shared_ptr<SessionMsg>& message);
    void OnStopVoteData(uint32_t sender, const std::shared_ptr<SessionMsg>& message);
    void OnCloseVoteData(uint32_t sender, const std::shared_ptr<SessionMsg>& message);
    void OnBroadVoteResultData(uint32_t sender, const std::shared_ptr<SessionMsg>& message);
    void OnSendVoteResultData(uint32_t sender, const std::shared_ptr<SessionMsg>& message);
    // Handles command 6661, the one receiver here without a sender; the five above it take the
    // relays.
    void OnH5VoteData(const std::shared_ptr<SessionMsg>& message);
};

} // namespace meetingcore
