/*
 * Finds the session that feature objects may send on, testing both pointers before IsStarted so
 * that a null one yields null, and writes their shared log line for unreadable messages.
 */
#include "room/RoomFeature.h"

#include "CommonUtil/QzCLogUtil.h"

#include "data/MeetingDataContainer.h"
#include "room/MeetingRoom.h"
#include "session/ServerMsgProcessor.h"

namespace meetingcore {

ServerMsgProcessor* StartedRoomSession(MeetingDataContainer* container, MeetingRoom* room)
{
    if (!container || !room || !room->IsStarted()) return nullptr;
    return container->GetMeetingServerProcessor();
}

void LogIgnoredPayload(const char* handler)
{
    QZLOG("%s: message without the expected payload ignored.\n", handler);
}

} // namespace meetingcore
