// A chat message the room received, handed to the host as onChatMessage.
#pragma once

namespace meetingcore {
struct ChatMsgInfo;
}

namespace meetinginside {

// Text and sender's live name as boundary strings, then colour, sender and receiver; the record
// and its strings live only during the call. Kept while the room's entry has not told its
// success (RoomEventHold).
void RaiseChatMessage(const meetingcore::ChatMsgInfo& message);

} // namespace meetinginside
