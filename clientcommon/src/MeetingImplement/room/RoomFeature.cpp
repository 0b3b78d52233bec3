#include "room/RoomFeature.h"

#include "data/MeetingDataContainer.h"
#include "room/MeetingRoom.h"
#include "session/ServerMsgProcessor.h"

namespace meetingcore {

ServerMsgProcessor* StartedRoomSession(MeetingDataContainer* container, MeetingRoom* room)
{
    if (!container || !room || !room->IsStarted()) return nullptr;
    return container->GetMeetingServerProcessor();
}

} // namespace meetingcore
