// Roll calls and votes relayed between clients (inner messages of 6700), and the web vote
// commands 6561 (to the meeting server) and 6661 (from it).
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "PlatformTypes.h"
#include "protocol/RelayRecords.h"
#include "session/SessionMsg.h"

class TiXmlElement;

namespace meetingcore {

// 6721; false, and nothing is sent, for an empty receiver list.
bool WriteStartQuickRollCallMsg(TiXmlElement* cmd, uint32_t src, const std::list<uint32_t>& receivers,
                                const GUID& rollCall, uint32_t duration);
// 6722; an empty list gives an empty DstUserList.
bool WriteStopQuickRollCallMsg(TiXmlElement* cmd, uint32_t src, const std::list<uint32_t>& receivers,
                               const GUID& rollCall);
bool WriteQuickRollCallAckMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, const GUID& rollCall); // 6723
// 6724, written as a receiver list holding the one receiver.
bool WriteStartManualRollCallMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, const GUID& rollCall,
                                 ManualRollCallType type);
bool WriteStartVoteMsg(TiXmlElement* cmd, uint32_t src, const std::list<uint32_t>& receivers,
                       const VoteInfo& vote);                                                   // 6739
bool WriteStopVoteMsg(TiXmlElement* cmd, uint32_t src, uint32_t voteId);                        // 6740
bool WriteCloseVoteMsg(TiXmlElement* cmd, uint32_t src, uint32_t voteId);                       // 6741
// 6742: with the counts; Remem always 0.
bool WriteBroadVoteResultMsg(TiXmlElement* cmd, uint32_t src, const std::list<uint32_t>& receivers,
                             const VoteInfo& vote);
// 6743: the results are written only when `giveup` is 0.
bool WriteSendVoteResultMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, uint32_t voteId, int32_t giveup,
                            const std::list<VoteItemResult>& results);
// Command 6561; false for a null element. Prints the element to the log.
bool WriteSendH5VoteReq(TiXmlElement* cmd, const H5VoteInfo& vote);

// SessionMsgMultiData<GUID, uint32>; `GUID` required.
std::shared_ptr<SessionMsg> ReadStartQuickRollCallMsg(const TiXmlElement* msg);
// SessionMsgSingleData<GUID> (6722 and 6723); `GUID` required.
std::shared_ptr<SessionMsg> ReadQuickRollCallMsg(const TiXmlElement* msg);
// SessionMsgMultiData<GUID, ManualRollCallType>; `GUID` required.
std::shared_ptr<SessionMsg> ReadStartManualRollCallMsg(const TiXmlElement* msg);
// SessionMsgSingleData<VoteInfo>.
std::shared_ptr<SessionMsg> ReadStartVoteMsg(const TiXmlElement* msg);
// SessionMsgSingleData<uint32>; `ID` required.
std::shared_ptr<SessionMsg> ReadStopVoteMsg(const TiXmlElement* msg);
std::shared_ptr<SessionMsg> ReadCloseVoteMsg(const TiXmlElement* msg);
// SessionMsgSingleData<VoteInfo> with the counts.
std::shared_ptr<SessionMsg> ReadBroadVoteResultMsg(const TiXmlElement* msg);
// SessionMsgMultiData<uint32, int32, std::list<VoteItemResult>>; `ID` required.
std::shared_ptr<SessionMsg> ReadSendVoteResultMsg(const TiXmlElement* msg);
// Command 6661: SessionMsgSingleData<H5VoteInfo> for any element.
std::shared_ptr<SessionMsg> ReadH5VoteRsp(const TiXmlElement* cmd);

} // namespace meetingcore
