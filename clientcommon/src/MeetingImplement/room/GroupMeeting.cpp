/*
 * Passes group-room requests out to the server and turns its replies into listener callbacks. Each
 * request method hands its writer and arguments to SendWhileStarted together with the owning room,
 * and keeps no record of what was asked. In the other direction, a handler gives its command
 * constant and a lambda to DispatchReply, and the lambda fans the decoded values out through
 * NotifyAll. The dispatch result goes to LogIfUndelivered with the handler's name.
 */
#include "room/GroupMeeting.h"

#include "protocol/CommandPayloads.h"
#include "room/RoomFeatureUtil.h"
#include "session/SessionMsg.h"

namespace meetingcore {

void MeetingRoom::GroupMeeting::CreateGroupRoom(const std::list<GroupRoomInfo>& rooms)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::GroupMeeting::CreateGroupRoom");
    SendWhileStarted(GetRoom(), WriteCreateGroupRoomReq, rooms);
}

void MeetingRoom::GroupMeeting::EnterGroupRoom(uint32_t roomId, const GroupRoomUserMap& users)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::GroupMeeting::EnterGroupRoom");
    // The target room and its users travel in one command, so they cannot get separated.
    SendWhileStarted(GetRoom(), WriteEnterGroupRoomReq, roomId, users);
}

void MeetingRoom::GroupMeeting::EnterMainRoom(const std::list<uint32_t>& userIds)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::GroupMeeting::EnterMainRoom");
    // Unlike EnterGroupRoom, no room id is passed, only the users.
    SendWhileStarted(GetRoom(), WriteEnterMainRoomReq, userIds);
}

void MeetingRoom::GroupMeeting::CloseGroupRoom(const std::list<uint32_t>& roomIds)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::GroupMeeting::CloseGroupRoom");
    SendWhileStarted(GetRoom(), WriteCloseGroupRoomReq, roomIds);
}

void MeetingRoom::GroupMeeting::OnGroupRoomListData(SessionData* data)
{
    // Must come before data->message is read; a null returns here without reaching
    // LogIfUndelivered.
    if (!data) return;
    LogIfUndelivered(DispatchReply<kCmdGroupRoomListRsp>(data->message,
                                                         [&](std::list<GroupRoomInfo>& rooms) {
                                                             // Listeners take the list as const, so one of them
                                                             // cannot change what the next one sees.
                                                             NotifyAll([&](IGroupMeetingNotify* listener) {
                                                                 listener->OnGroupRoomList(rooms);
                                                             });
                                                         }),
                     "GroupMeeting::OnGroupRoomListData");
}

void MeetingRoom::GroupMeeting::OnEnterGroupRoomData(SessionData* data)
{
    if (!data) return;
    // The lambda's parameters follow the payload's order (source, right, room), while the callback
    // takes source, room, right. The room goes out as a pointer to the decoded record, so a
    // listener that needs it later must copy it.
    LogIfUndelivered(DispatchReply<kCmdEnterGroupRoomRsp>(data->message,
                                                          [&](uint32_t& src, uint8_t& right, GroupRoomInfo& room) {
                                                              NotifyAll([&](IGroupMeetingNotify* listener) {
                                                                  listener->OnEnterGroupRoom(src, &room, right);
                                                              });
                                                          }),
                     "GroupMeeting::OnEnterGroupRoomData");
}

void MeetingRoom::GroupMeeting::OnCloseGroupRoomData(SessionData* data)
{
    if (!data) return;
    LogIfUndelivered(DispatchReply<kCmdCloseGroupRoomRsp>(data->message,
                                                          [&](std::list<uint32_t>& roomIds) {
                                                              NotifyAll([&](IGroupMeetingNotify* listener) {
                                                                  listener->OnCloseGroupRoom(roomIds);
                                                              });
                                                          }),
                     "GroupMeeting::OnCloseGroupRoomData");
}

void MeetingRoom::GroupMeeting::OnEnterMainRoomData(SessionData* data)
{
    if (!data) return;
    // The payload holds just the source user id, so listeners are not told which users the request
    // listed.
    LogIfUndelivered(
        DispatchReply<kCmdEnterMainRoomRsp>(
            data->message,
            [&](uint32_t& src) { NotifyAll([&](IGroupMeetingNotify* listener) { listener->OnEnterMainRoom(src); }); }),
        "GroupMeeting::OnEnterMainRoomData");
}

} // namespace meetingcore
