// Writers and readers of the meeting-server commands that carry text between participants: chat
// messages with their font and live-user identities, the verdict on a message held for checking,
// subtitles, and a system message to one user.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "protocol/RoomStateRecords.h"

class TiXmlElement;

namespace meetingcore {

// The chat body shared by 6512 and 6529.
void WriteChatMsgBody(TiXmlElement* cmd, const ChatMsgInfo& info);
// The live-user keys, written only when the source has both a live-user type and id.
void WriteChatLiveUserPart(TiXmlElement* cmd, const ChatMsgInfo& source, const ChatMsgInfo& destination);

bool WriteSendChatMsgReq(TiXmlElement* cmd, const ChatMsgInfo& info);                  // 6512
std::shared_ptr<SessionMsg> ReadChatMsgRsp(const TiXmlElement* cmd);                    // 6612
bool WriteCheckChatMsgReq(TiXmlElement* cmd, const ChatMsgInfo& info, int32_t verdict); // 6529
std::shared_ptr<SessionMsg> ReadCheckChatMsgRsp(const TiXmlElement* cmd);               // 6629

// 6515: an empty user list addresses everybody (one UserID 0).
bool WriteStartSubtitleReq(TiXmlElement* cmd, const std::list<uint32_t>& users, const MeetingSubtitle& subtitle);
std::shared_ptr<SessionMsg> ReadSubtitleRsp(const TiXmlElement* cmd);                   // 6615
bool WriteStopSubtitleReq(TiXmlElement* cmd);                                           // 6550
bool WriteSendSysMsgReq(TiXmlElement* cmd, uint32_t userId);                            // 6518

} // namespace meetingcore
