// The common shape of the room's feature objects: the meeting's data container, the room, and a
// listener list behind the action interface's three listener operations.
#pragma once

#include "CommonUtil/NotifyList.h"
#include "CommonUtil/SingleObject.h"

namespace meetingcore {

class MeetingDataContainer;
class MeetingRoom;
class ServerMsgProcessor;

// The meeting session of a started room; null when there is no room, it has not started, or the
// container has no session. Feature objects send only through what this returns.
ServerMsgProcessor* StartedRoomSession(MeetingDataContainer* container, MeetingRoom* room);
// The log line of a handler given a message it cannot read (no payload, or one of another type).
void LogIgnoredPayload(const char* handler);

template <typename Action, typename Notify>
class RoomFeature : public commonutil::ObjContainer<MeetingDataContainer>,
                    public commonutil::ObjContainer<MeetingRoom>,
                    public ActionNotifyImpl<Action, Notify> {
public:
    RoomFeature(MeetingDataContainer* container, MeetingRoom* room)
        : commonutil::ObjContainer<MeetingDataContainer>(container), commonutil::ObjContainer<MeetingRoom>(room)
    {
    }
    RoomFeature(const RoomFeature&) = delete;
    RoomFeature& operator=(const RoomFeature&) = delete;

    MeetingDataContainer* GetDataContainer() const { return commonutil::ObjContainer<MeetingDataContainer>::GetObj(); }
    MeetingRoom* GetRoom() const { return commonutil::ObjContainer<MeetingRoom>::GetObj(); }
    ServerMsgProcessor* StartedSession() const { return StartedRoomSession(GetDataContainer(), GetRoom()); }
};

} // namespace meetingcore
