// Helpers of the room's feature objects: the one send path (a command goes out on the meeting
// session only while the room has started; before that, and without a session, nothing is sent)
// and the log line of an inbound message whose payload is missing or of another type.
#pragma once

#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "protocol/UserRecords.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"
#include "session/ServerMsgProcessor.h"

#include <utility>

namespace meetingcore {

template <typename Writer, typename... Values>
bool SendWhileStarted(MeetingRoom* room, Writer&& writer, Values&&... values)
{
    ServerMsgProcessor* session = room ? StartedRoomSession(room->GetDataContainer(), room) : nullptr;
    return session && session->SendCmd(std::forward<Writer>(writer), std::forward<Values>(values)...);
}

// A copy of a stored user (the local user for 0 or its id) taken under the store's lock; false
// when the user is unknown.
inline bool CopyRoomUser(MeetingUserManager* users, uint32_t userId, RoomUserInfo* out)
{
    RoomUserInfo* copy = nullptr;
    if (!users || !out || !users->GetUserCopy(userId, &copy) || !copy) return false;
    *out = *copy;
    users->FreeUserCopy(copy);
    return true;
}

// Whether the room lets a user have more than one camera channel (video on and several channels).
inline bool MultiVideoRoom(MeetingDataContainer* container)
{
    IMeetingConfig* config = container ? container->GetMeetingConfig() : nullptr;
    RoomConfig* room = nullptr;
    if (!config || !config->GetRoomConfigCopy(&room) || !room) return false;
    const bool multi = room->EnableVideo && room->EnableMultiVideo;
    config->FreeRoomConfig(room, false);
    return multi;
}

// `dispatched` is what DispatchSessionMsg returned; a message it could not unpack is dropped.
inline void LogIfUndelivered(bool dispatched, const char* handler)
{
    if (!dispatched) LogIgnoredPayload(handler);
}

} // namespace meetingcore
