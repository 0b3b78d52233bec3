/*
 * Turns rights and permission requests into XML commands for the meeting server, and its replies
 * into typed session messages. A writer fills the caller's element, starting with the command id,
 * and returns false when nothing is to be sent; the two permission writers can return false after
 * they have begun to fill it, so the caller must then drop the element. A reader returns an empty
 * pointer when a field it needs is missing and gives optional numbers a default. The role list is
 * walked recursively into two containers, which may be filled over several commands until one
 * carries the end mark.
 */
#include "protocol/MeetingRightsProtocol.h"

#include <tinyxml.h>

#include <cstring>
#include <utility>

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"
#include "CommonUtil/XmlUtil.h"
#include "protocol/CommandIds.h"
#include "protocol/MeetingImplementUtil.h"
#include "protocol/ProtocolXmlUtil.h"
#include "data/RolePermissionEngine.h"

namespace meetingcore {

using namespace protocolxml;

namespace {

// A permission tag goes out through a 64-byte buffer (terminator included).
constexpr size_t kPermissionTagBytes = 64;
// A permission name comes in through a 256-unit buffer (6632, 6635) or a 32-unit one (trees);
// a name that leaves no room for the buffer's terminator and one spare unit reads as empty.
constexpr size_t kPermissionNameUnits = 255;
constexpr size_t kTreeNameUnits = 31;

// Returns how many elements were added.
size_t AddPermissionElements(TiXmlElement* cmd, const std::set<std::u16string>& names, int32_t value)
{
    size_t added = 0;
    for (const std::u16string& name : names) {
        std::string tag;
        // The terminator counts towards the 64 bytes, so the longest tag written has 62 bytes: 62
        // + 1 = 63 passes, 63 + 1 = 64 is left out. A bad name costs only itself; the rest of the
        // set still goes out.
        if (name.empty() || !commonutil::Utf16ToUtf8(name.data(), name.size(), tag) ||
            tag.size() + 1 >= kPermissionTagBytes) {
            QZLOG("WriteSetPermission: permission name of %zu units has no valid tag, left out.\n", name.size());
            continue;
        }
        // The permission's name is the tag itself, and the value tells granted (1) from denied
        // (0).
        XmlAddValChildInt(cmd, tag.c_str(), value);
        ++added;
    }
    return added;
}

// The first child whose tag is not `skip`: its name and its `val` (0 when absent).
void ReadFirstPermission(const TiXmlElement* cmd, const char* skip, std::u16string& name, int32_t& value)
{
    name.clear();
    value = 0;
    // Only one permission is taken: the loop ends at the first tag that is not `skip`, whether the
    // skipped element stands before or after it. When there is none, the caller gets the empty
    // name and 0 set above.
    for (const TiXmlElement* e = cmd->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (std::strcmp(e->Value(), skip) == 0) continue;
        name = TagName(e, kPermissionNameUnits);
        value = XmlTextToInt(e->Attribute("val"));
        return;
    }
}

bool WriteApplyAVRight(TiXmlElement* cmd, uint16_t id, uint32_t mask, const ApplyAVRightInfo& info, bool answer)
{
    if (!cmd || mask == 0) return false;
    XmlSetCmdId(cmd, id);
    AddInt(cmd, "SrcUserID", info.SrcUserID);
    AddInt(cmd, "DstUserID", info.DstUserID);
    if (mask & kApplyAVRightAudio) XmlAddValChildInt(AddGroup(cmd, "Audio"), "ID", info.Audio.ID);
    // Each channel gets a Video group of its own, so two channels give two sibling elements, the
    // form ReadApplyAVRightRsp collects again. With the bit set and an empty map, no Video element
    // is written.
    if (mask & kApplyAVRightVideo)
        for (const auto& entry : info.Video) XmlAddValChildInt(AddGroup(cmd, "Video"), "ID", entry.second.ID);
    XmlAddValChildInt(cmd, "Type", info.Type);
    if (answer) XmlAddValChildInt(cmd, "Result", info.Result);
    return true;
}

} // namespace

// ---- writers ----

bool WriteAllowKnockUserReq(TiXmlElement* cmd, uint32_t userId, int32_t allow)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdAllowKnockUserReq);
    AddInt(cmd, "UserID", userId);
    XmlAddValChildInt(cmd, "Allow", allow);
    return true;
}

bool WriteRequestChairRightsReq(TiXmlElement* cmd, uint8_t right, const std::u16string& password)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdRequestChairRightsReq);
    XmlAddValChildInt(cmd, "ChairRight", right);
    XmlAddValChildW(cmd, "ChairPwd", password.c_str());
    return true;
}

bool WriteMeetingSilentReq(TiXmlElement* cmd, uint32_t userId)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdMeetingSilentReq);
    AddInt(cmd, "SrcUserID", userId);
    return true;
}

bool WriteQueryDeptInfoReq(TiXmlElement* cmd)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdQueryDeptInfoReq);
    return true;
}

bool WriteQueryOperateRightsReq(TiXmlElement* cmd, const OperateRightsData& data)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdQueryOperateRightsReq);
    XmlAddValChildInt(cmd, "Operation", data.Operation);
    XmlAddValChildInt(cmd, "RightType", data.RightType);
    AddInt(cmd, "UserID", data.UserID);
    XmlAddValChildInt(cmd, "RightIndex", data.RightIndex);
    return true;
}

bool WriteSetRolePermissionReq(TiXmlElement* cmd, const std::list<std::u16string>& roleCodes,
                               const std::set<std::u16string>& granted, const std::set<std::u16string>& denied)
{
    if (!cmd || roleCodes.empty() || (granted.empty() && denied.empty())) return false;
    XmlSetCmdId(cmd, kCmdSetRolePermissionReq);
    for (const std::u16string& code : roleCodes) XmlAddValChildW(cmd, "RoleCode", code.c_str());
    // The counts are added rather than joined with `||`, so both sets are written even when the
    // first one adds something. C++ leaves the order of the two calls open, so nothing may rely on
    // granted names coming first. On false the element already holds the command id and the role
    // codes.
    if (AddPermissionElements(cmd, granted, 1) + AddPermissionElements(cmd, denied, 0) == 0) return false;
    PrintXml(kPrintCommands, cmd, false);
    return true;
}

bool WriteSetUserPermissionReq(TiXmlElement* cmd, uint32_t userId, const std::set<std::u16string>& granted,
                               const std::set<std::u16string>& denied)
{
    if (!cmd || userId == 0 || (granted.empty() && denied.empty())) return false;
    XmlSetCmdId(cmd, kCmdSetUserPermissionReq);
    AddInt(cmd, "UserID", userId);
    if (AddPermissionElements(cmd, granted, 1) + AddPermissionElements(cmd, denied, 0) == 0) return false;
    PrintXml(kPrintCommands, cmd, false);
    return true;
}

bool WriteApplyAVRightReq(TiXmlElement* cmd, uint32_t mask, const ApplyAVRightInfo& info)
{
    return WriteApplyAVRight(cmd, kCmdApplyAVRightReq, mask, info, false);
}

// The answer has the request's layout plus Result, under its own command id.
bool WriteAnswerApplyAVRightReq(TiXmlElement* cmd, uint32_t mask, const ApplyAVRightInfo& info)
{
    return WriteApplyAVRight(cmd, kCmdAnswerApplyAVRightReq, mask, info, true);
}

// ---- readers ----

std::shared_ptr<SessionMsg> ReadUserKnockRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = std::make_shared<UserKnockMsg>();
    // The names are bound to the message's own tuple, so the reads below fill the message in
    // place. Their order must match UserKnockMsg, where both texts have the same type and a swap
    // would still compile.
    auto& [userId, displayName, nickName, online] = msg->data;
    if (!GetU32(cmd, "UserID", &userId, 0) || !GetI32(cmd, "Online", &online, 0)) return nullptr;
    XmlGetChildValWString(cmd, "DisplayName", displayName);
    XmlGetChildValWString(cmd, "NickName", nickName);
    return msg;
}

std::shared_ptr<SessionMsg> ReadRequestChairRightsRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    int32_t right = 0;
    auto msg = std::make_shared<RequestChairRightsMsg>();
    auto& [result, managerState] = msg->data;
    if (!GetI32(cmd, "ChairRight", &right, 0) || !GetI32(cmd, "Result", &result, 0)) return nullptr;
    // Only ChairRight 3 gives state 2; any other value, such as 1, gives 0. Result plays no part
    // here, so a handler must look at it before it trusts the state.
    managerState = right == 3 ? 2 : 0;
    return msg;
}

std::shared_ptr<SessionMsg> ReadMeetingSilentRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = std::make_shared<MeetingSilentMsg>();
    if (!GetU32(cmd, "SrcUserID", &msg->data, 0)) return nullptr;
    return msg;
}

std::shared_ptr<SessionMsg> ReadQueryDeptInfoRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = std::make_shared<QueryDeptInfoMsg>();
    auto& [depts, end] = msg->data;
    // Only the presence of DeptEnd counts, not its value. A command with no Dept at all still
    // gives a message, so an end mark that comes alone reaches the handler.
    end = cmd->FirstChildElement("DeptEnd") ? 1 : 0;
    for (const TiXmlElement* e = cmd->FirstChildElement("Dept"); e; e = e->NextSiblingElement("Dept")) {
        DeptNodeInfo node;
        node.Kind = 2;
        XmlGetChildValWString(e, "DeptID", node.ID);
        XmlGetChildValWString(e, "DeptName", node.Name);
        XmlGetChildValWString(e, "ParentDeptID", node.ParentID);
        depts.push_back(std::move(node));
    }
    return msg;
}

std::shared_ptr<SessionMsg> ReadQueryOperateRightsRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = std::make_shared<QueryOperateRightsMsg>();
    auto& [result, data] = msg->data;
    // Result and Operation are required; the fields after them fall back to 0.
    if (!GetI32(cmd, "Result", &result, 0) || !GetI32(cmd, "Operation", &data.Operation, 0)) return nullptr;
    GetI32(cmd, "RightType", &data.RightType, 0);
    // The reply names the user under another tag than the request's UserID, but both use the same
    // struct field.
    GetU32(cmd, "OccupiedUserID", &data.UserID, 0);
    GetI32(cmd, "RightIndex", &data.RightIndex, 0);
    return msg;
}

std::shared_ptr<SessionMsg> ReadSetRolePermissionRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = std::make_shared<SetRolePermissionMsg>();
    auto& [roleCode, name, value] = msg->data;
    XmlGetChildValWString(cmd, "RoleCode", roleCode);
    if (roleCode.empty()) return nullptr;
    // The request can carry many permissions, but only the first one in the reply is reported. A
    // reply without any still gives a message, with an empty name and value 0.
    ReadFirstPermission(cmd, "RoleCode", name, value);
    return msg;
}

std::shared_ptr<SessionMsg> ReadSetUserPermissionRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = std::make_shared<SetUserPermissionMsg>();
    auto& [userId, name, state] = msg->data;
    if (!GetU32(cmd, "UserID", &userId, 0) || userId == 0) return nullptr;
    int32_t value = 0;
    ReadFirstPermission(cmd, "UserID", name, value);
    // The number is taken over as it came, so a reply without a permission gives the state whose
    // value is 0.
    state = static_cast<PermissionState>(value);
    return msg;
}

std::shared_ptr<SessionMsg> ReadApplyAVRightRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = std::make_shared<ApplyAVRightMsg>();
    auto& [mask, info] = msg->data;
    if (!GetU32(cmd, "DstUserID", &info.DstUserID, 0) || info.DstUserID == 0) return nullptr;
    GetU32(cmd, "SrcUserID", &info.SrcUserID, 0);
    if (const TiXmlElement* audio = cmd->FirstChildElement("Audio")) {
        GetU8(audio, "ID", &info.Audio.ID, 0);
        // The bit follows the presence of the Audio element, even if its ID could not be read and
        // fell back to 0.
        mask |= kApplyAVRightAudio;
    }
    for (const TiXmlElement* v = cmd->FirstChildElement("Video"); v; v = v->NextSiblingElement("Video")) {
        VideoChannel channel;
        GetU8(v, "ID", &channel.ID, 255);
        // The map is keyed by channel ID, so a later Video element with the same ID replaces the
        // earlier one. Elements that fall back to 255 share one entry.
        info.Video[channel.ID] = channel;
    }
    if (!info.Video.empty()) mask |= kApplyAVRightVideo;
    GetI32(cmd, "Type", &info.Type, 0);
    GetI32(cmd, "Result", &info.Result, 0);
    return msg;
}

// ---- role list ----

bool ReadPermissionTree(const TiXmlElement* element, RolePermissionMap* permissions, RoleInfo* role,
                        const RolePermissionInfo* parent, int depth)
{
    // A missing element counts as an empty tree, not as a failure: a role without a Permissions
    // element stays in the list with no permissions.
    if (!element || !permissions || !role) return true;
    for (const TiXmlElement* e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const char* val = e->Attribute("val");
        // Skipping a node skips everything below it, so a child with val 1 under a parent with val
        // 0 is not granted.
        if (!val || XmlTextToInt(val) != 1) continue;
        std::u16string name = TagName(e, kTreeNameUnits);
        if (name.empty()) continue;
        // This stands after the checks above, so only an enabled, named node can refuse the tree.
        // Children of Permissions have depth 0, so depth 31 is the last one accepted: 32 levels in
        // all.
        if (depth >= kMaxPermissionTreeDepth) {
            QZLOG("ReadPermissionTree: permission tree deeper than %d levels, refused.\n", kMaxPermissionTreeDepth);
            return false;
        }
        // The map is shared by all roles. The first sighting of a name fixes its index and parent;
        // later roles or branches reuse that entry unchanged.
        auto found = permissions->find(name);
        if (found == permissions->end()) {
            // The index comes back unsigned; the cast below turns 0xFFFFFFFF into the -1 that
            // marks a refused name.
            uint32_t index = RolePermissionEngine::GetPermissionIndex(name);
            found = permissions
                        ->emplace(name, RolePermissionInfo(static_cast<int32_t>(index), name,
                                                           parent ? parent->Name : std::u16string()))
                        .first;
        }
        role->Permissions.insert(name);
        // The parent pointer stays valid while the recursion adds entries, because std::map does
        // not move its nodes on insertion. A container that relocates its elements would break
        // this.
        if (!ReadPermissionTree(e, permissions, role, &found->second, depth + 1)) return false;
    }
    return true;
}

bool ReadRoleList(const TiXmlElement* cmd, RoleList* roles, RolePermissionMap* permissions)
{
    if (!cmd || !roles || !permissions) return false;
    bool end = cmd->FirstChildElement("RoleEnd") != nullptr;
    for (const TiXmlElement* r = cmd->FirstChildElement("Role"); r; r = r->NextSiblingElement("Role")) {
        RoleInfo role;
        XmlGetChildValWString(r, "RoleCode", role.RoleCode);
        // A role without a code is dropped before its tree is read, so it adds nothing to the
        // permission map either.
        if (role.RoleCode.empty()) continue;
        if (!ReadPermissionTree(r->FirstChildElement("Permissions"), permissions, &role, nullptr, 0)) {
            // This also discards what earlier commands put into the same containers. The return
            // value is the same as for a list that has not ended; only the empty containers tell
            // the two apart.
            roles->clear();
            permissions->clear();
            return false;
        }
        roles->push_back(std::move(role));
    }
    return end;
}

std::shared_ptr<SessionMsg> ReadRoleListMsg(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto roles = std::make_shared<RoleList>();
    auto permissions = std::make_shared<RolePermissionMap>();
    // False covers both a refused tree and a missing RoleEnd; in either case the roles read so far
    // are freed with the local pointers.
    if (!ReadRoleList(cmd, roles.get(), permissions.get())) return nullptr;
    auto msg = std::make_shared<RoleListMsg>();
    msg->data = std::make_tuple(std::move(roles), std::move(permissions));
    return msg;
}

} // namespace meetingcore
