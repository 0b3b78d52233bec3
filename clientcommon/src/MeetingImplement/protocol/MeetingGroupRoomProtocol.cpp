/*
 * Builds the requests that create, enter and close group rooms or send users to the main room, and
 * parses the matching replies. A writer sets the command id, adds its keys directly to the command
 * element and returns false only when that element is null. A reader returns a new typed message,
 * or null when the command lacks what it requires, so callers have to test the result. No state is
 * kept between calls.
 */
#include "protocol/MeetingGroupRoomProtocol.h"

#include <tinyxml.h>

#include <utility>

#include "CommonUtil/XmlUtil.h"
#include "protocol/CommandIds.h"
#include "protocol/ProtocolXmlUtil.h"

namespace meetingcore {

using namespace protocolxml;

namespace {

// The ID comes from the record, not from the map key. An empty map adds no User element.
void AddUsers(TiXmlElement* parent, const GroupRoomUserMap& users)
{
    for (const auto& entry : users) {
        TiXmlElement* user = AddGroup(parent, "User");
        AddInt(user, "ID", entry.second.ID);
        XmlAddValChildInt(user, "Right", entry.second.Right);
    }
}

} // namespace

bool WriteCreateGroupRoomReq(TiXmlElement* cmd, const std::list<GroupRoomInfo>& rooms)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdCreateGroupRoomReq);
    // Users are nested in their own RoomInfo, so those of two rooms stay apart. An empty list
    // still returns true, with only the command id set.
    for (const GroupRoomInfo& room : rooms) {
        TiXmlElement* info = AddGroup(cmd, "RoomInfo");
        XmlAddValChildW(info, "Theme", room.Theme.c_str());
        XmlAddValChildInt(info, "MaxUserCount", room.MaxUserCount);
        XmlAddValChildInt(info, "EnableJoin", room.EnableJoin);
        XmlAddValChildInt(info, "EnableLeave", room.EnableLeave);
        AddUsers(info, room.Users);
    }
    return true;
}

bool WriteEnterGroupRoomReq(TiXmlElement* cmd, uint32_t roomId, const GroupRoomUserMap& users)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdEnterGroupRoomReq);
    AddInt(cmd, "RoomID", roomId);
    // With a single room there is no RoomInfo group; the users sit next to RoomID.
    AddUsers(cmd, users);
    return true;
}

bool WriteCloseGroupRoomReq(TiXmlElement* cmd, const std::list<uint32_t>& roomIds)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdCloseGroupRoomReq);
    for (uint32_t id : roomIds) AddInt(cmd, "RoomID", id);
    return true;
}

bool WriteEnterMainRoomReq(TiXmlElement* cmd, const std::list<uint32_t>& userIds)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdEnterMainRoomReq);
    for (uint32_t id : userIds) AddInt(cmd, "UserID", id);
    return true;
}

std::shared_ptr<SessionMsg> ReadGroupRoomListRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = std::make_shared<GroupRoomListMsg>();
    for (const TiXmlElement* e = cmd->FirstChildElement("RoomInfo"); e; e = e->NextSiblingElement("RoomInfo")) {
        GroupRoomInfo room;
        // A room without an id is skipped, and the rest of the list is still read.
        if (!GetU32(e, "RoomID", &room.RoomID, 0)) continue;
        XmlGetChildValWString(e, "Theme", room.Theme);
        GetU32(e, "Creator", &room.Creator, 0);
        GetI32(e, "Duration", &room.Duration, 0);
        GetU8(e, "EnableJoin", &room.EnableJoin, 1);
        GetU8(e, "EnableLeave", &room.EnableLeave, 1);
        // The default -1 keeps a missing limit apart from a sent 0; the two switches above count
        // as on when missing.
        GetI32(e, "MaxUserCount", &room.MaxUserCount, -1);
        msg->data.push_back(std::move(room));
    }
    if (msg->data.empty()) return nullptr;
    return msg;
}

std::shared_ptr<SessionMsg> ReadEnterGroupRoomRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = std::make_shared<EnterGroupRoomMsg>();
    // These names are references into msg->data, so the reads below fill the message itself.
    // Without the & they would fill a copy.
    auto& [srcUserId, right, room] = msg->data;
    if (!GetU32(cmd, "RoomID", &room.RoomID, 0)) return nullptr;
    // If one of these texts is missing, the half-filled message is discarded. The keys read after
    // this test are optional.
    if (!GetRequiredText(cmd, "RoomSrvNodeID", room.RoomSrvNodeID) || !GetRequiredText(cmd, "Token", room.Token) ||
        !GetRequiredText(cmd, "SrvAddr", room.SrvAddr))
        return nullptr;
    GetU32(cmd, "SrcUserID", &srcUserId, 0);
    GetU8(cmd, "Right", &right, 0);
    XmlGetChildValWString(cmd, "Theme", room.Theme);
    GetU32(cmd, "Creator", &room.Creator, 0);
    return msg;
}

std::shared_ptr<SessionMsg> ReadCloseGroupRoomRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = std::make_shared<CloseGroupRoomMsg>();
    for (const TiXmlElement* e = cmd->FirstChildElement("RoomID"); e; e = e->NextSiblingElement("RoomID")) {
        const char* val = e->Attribute("val");
        // Elements without a val are passed over, and repeated ids are kept.
        if (val) msg->data.push_back(static_cast<uint32_t>(XmlTextToInt(val)));
    }
    if (msg->data.empty()) return nullptr;
    return msg;
}

std::shared_ptr<SessionMsg> ReadEnterMainRoomRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = std::make_shared<EnterMainRoomMsg>();
    // The id is the whole payload, so without it there is no message.
    if (!GetU32(cmd, "SrcUserID", &msg->data, 0)) return nullptr;
    return msg;
}

} // namespace meetingcore
