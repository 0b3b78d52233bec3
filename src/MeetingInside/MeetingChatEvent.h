// A chat message the room received, handed to the host as onChatMessage.
#pragma once

#include "MeetingInside/MeetingToken.h"

namespace meetingcore {
struct ChatMsgInfo;
}

namespace meetinginside {

// Text and sender's live name as boundary strings, then colour, sender and receiver; the record
// and its strings live only during the call. Kept while the room's entry has not told its
// success, dropped once `meeting` was left (RoomEventHold).
void RaiseChatMessage(MeetingToken meeting, const meetingcore::ChatMsgInfo& message);

} // namespace meetinginside
