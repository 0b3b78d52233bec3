// Group rooms (breakout rooms): create them, move users in, bring users back, close them.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "session/SessionMsg.h"

class TiXmlElement;

namespace meetingcore {

struct GroupRoomUser {
    uint32_t ID = 0;
    uint8_t Right = 0;
};

using GroupRoomUserMap = std::map<uint32_t, GroupRoomUser>;

// One group room. A default record has empty strings and map; the integer fields are set by
// whoever fills it (the readers as documented on each).
struct GroupRoomInfo {
    uint32_t RoomID = 0;
    uint32_t Creator = 0;
    uint32_t Reserved = 0; // carried by no command
    int32_t Duration = 0;
    int32_t MaxUserCount = 0;
    uint8_t EnableJoin = 0;
    uint8_t EnableLeave = 0;
    std::u16string Theme;
    std::string RoomSrvNodeID;
    std::string SrvAddr;
    std::string Token;
    GroupRoomUserMap Users;
};

using GroupRoomListMsg = SessionMsgSingleData<std::list<GroupRoomInfo>>;               // 6623
using EnterGroupRoomMsg = SessionMsgMultiData<uint32_t, uint8_t, GroupRoomInfo>;      // 6624: SrcUserID, Right
using CloseGroupRoomMsg = SessionMsgSingleData<std::list<uint32_t>>;                  // 6625
using EnterMainRoomMsg = SessionMsgSingleData<uint32_t>;                              // 6626: SrcUserID

// Writers: always true (also for empty lists), so the command is always sent.
bool WriteCreateGroupRoomReq(TiXmlElement* cmd, const std::list<GroupRoomInfo>& rooms);               // 6523
bool WriteEnterGroupRoomReq(TiXmlElement* cmd, uint32_t roomId, const GroupRoomUserMap& users);      // 6524
bool WriteCloseGroupRoomReq(TiXmlElement* cmd, const std::list<uint32_t>& roomIds);                  // 6525
bool WriteEnterMainRoomReq(TiXmlElement* cmd, const std::list<uint32_t>& userIds);                   // 6526

// 6623: rooms with a RoomID (MaxUserCount -1, EnableJoin 1, EnableLeave 1 when missing); none: empty.
std::shared_ptr<SessionMsg> ReadGroupRoomListRsp(const TiXmlElement* cmd);
// 6624: RoomID, and non-empty RoomSrvNodeID, Token and SrvAddr are required.
std::shared_ptr<SessionMsg> ReadEnterGroupRoomRsp(const TiXmlElement* cmd);
// 6625: the `val` of every RoomID child; none: empty.
std::shared_ptr<SessionMsg> ReadCloseGroupRoomRsp(const TiXmlElement* cmd);
// 6626: SrcUserID required.
std::shared_ptr<SessionMsg> ReadEnterMainRoomRsp(const TiXmlElement* cmd);

} // namespace meetingcore
