// The room's feature object for group rooms of the meeting. It only sends the moderator's
// commands and reports the server's announcements; moving the local user's session into a group
// room or back is its listener's business, so it opens no session itself.
#pragma once

#include "protocol/MeetingGroupRoomProtocol.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

#include <cstdint>
#include <list>
#include <memory>

namespace meetingcore {

class IGroupMeetingNotify : public INotify {
public:
    virtual void OnGroupRoomList(const std::list<GroupRoomInfo>& /*rooms*/) {}
    virtual void OnEnterGroupRoom(uint32_t /*srcUserId*/, const GroupRoomInfo* /*room*/, uint8_t /*right*/) {}
    virtual void OnEnterMainRoom(uint32_t /*srcUserId*/) {}
    virtual void OnCloseGroupRoom(const std::list<uint32_t>& /*roomIds*/) {}
};

class IGroupMeetingAction : public IRoomAction {
public:
    virtual void CreateGroupRoom(const std::list<GroupRoomInfo>& rooms) = 0;
    virtual void EnterGroupRoom(uint32_t roomId, const GroupRoomUserMap& users) = 0;
    virtual void EnterMainRoom(const std::list<uint32_t>& userIds) = 0;
    virtual void CloseGroupRoom(const std::list<uint32_t>& roomIds) = 0;
};

struct SessionData;

class MeetingRoom::GroupMeeting : public RoomFeature<IGroupMeetingAction, IGroupMeetingNotify> {
public:
    using RoomFeature::RoomFeature;

    void CreateGroupRoom(const std::list<GroupRoomInfo>& rooms) override;
    void EnterGroupRoom(uint32_t roomId, const GroupRoomUserMap& users) override;
    void EnterMainRoom(const std::list<uint32_t>& userIds) override;
    void CloseGroupRoom(const std::list<uint32_t>& roomIds) override;

    // Commands 6623 to 6626 (pump thread).
    void OnGroupRoomListData(SessionData* data);
    void OnEnterGroupRoomData(SessionData* data);
    void OnCloseGroupRoomData(SessionData* data);
    void OnEnterMainRoomData(SessionData* data);
};

} // namespace meetingcore
