/*
 * Converts room-state commands between C++ values and the meeting server's XML: closing, room
 * switches, languages, product functions, layouts, room properties and room data. Writers put the
 * command id first, then the fields, and return false without touching the element when there is
 * nothing to send. Readers build a fresh message per command and return an empty pointer when a
 * required part is missing, while optional numbers get a default. Switch replies carry a mask of
 * the fields that were present, and property replies a map of the items found, so handlers can
 * tell an absent value from a zero one.
 */
#include "protocol/MeetingRoomStateProtocol.h"

#include <tinyxml.h>

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/XmlUtil.h"
#include "protocol/CommandIds.h"
#include "protocol/MeetingImplementUtil.h"
#include "protocol/MeetingVideoPollingProtocol.h"
#include "protocol/ProtocolXmlUtil.h"

namespace meetingcore {

using namespace protocolxml;

namespace {

// Chat, system message and similar texts: a 512-character buffer, or six characters per input
// byte when that is too small, so any valid text converts whole.
bool ReadLongWide(const TiXmlElement* e, const char* key, std::u16string& out)
{
    return GetWholeWide(e, key, out);
}

template <typename Msg>
std::shared_ptr<Msg> NewMsg()
{
    return std::make_shared<Msg>();
}

} // namespace

// ---- leaving, starting and closing ----

bool WriteLogoutMeetingReq(TiXmlElement* cmd, uint32_t userId, uint32_t roomId, const std::string& roomSrvNodeId)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdLogoutMeetingReq);
    AddInt(cmd, "UserID", userId);
    AddInt(cmd, "RoomID", roomId);
    XmlAddValChild(cmd, "RoomSrvNodeID", roomSrvNodeId.c_str());
    return true;
}

bool WriteStartMeetingReq(TiXmlElement* cmd)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdStartMeetingReq);
    return true;
}

bool WriteCloseMeetingReq(TiXmlElement* cmd, int32_t reason, const std::u16string& description)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdCloseMeetingReq);
    XmlAddValChildInt(cmd, "Reason", reason);
    XmlAddValChildW(cmd, "Description", description.c_str());
    return true;
}

std::shared_ptr<SessionMsg> ReadCloseMeetingRsp(const TiXmlElement* cmd)
{
    int32_t reason = 0;
    if (!GetI32(cmd, "Reason", &reason, 0)) return nullptr;
    auto msg = NewMsg<CloseMeetingMsg>();
    // Only the reason is taken from the command; a Description, which the request does carry, is
    // not read here.
    std::get<0>(msg->data) = reason;
    return msg;
}

// ---- room switches ----

bool WriteSetRoomInfoStateReq(TiXmlElement* cmd, uint32_t mask, const RoomInfo& room)
{
    // An empty mask means no switch has changed, so no command is built.
    if (!cmd || mask == 0) return false;
    XmlSetCmdId(cmd, kCmdSetRoomInfoStateReq);
    struct Switch {
        uint32_t bit;
        const char* key;
        uint8_t value;
    };
    // The rows copy the current values out of `room`, so the table is built on each call, unlike
    // the static one in the reader.
    const Switch switches[] = {
        {RCM_LOCK, "Lock", room.Lock},
        {RCM_MODE, "Mode", room.Mode},
        {RCM_CHAT_MSG_CHECK, "EnableChatMsgCheck", room.EnableChatMsgCheck},
        {RCM_SEND_FILE, "EnableSendFile", room.EnableSendFile},
        {RCM_KEEP_VIDEO, "EnableKeepVideo", room.EnableKeepVideo},
        {RCM_H323_VIDEO_MODE, "H323VideoMode", room.H323VideoMode},
        {RCM_ASSIST_USER, "EnableAssistUser", room.EnableAssistUser},
        {RCM_SERVER_RECORD, "ServerRecordStatus", room.ServerRecordStatus},
    };
    // Only the chosen switches are written: RCM_LOCK | RCM_MODE gives Lock and Mode and no other
    // switch. A bit without a row adds no element, yet the function still returns true.
    for (const Switch& s : switches)
        if (mask & s.bit) XmlAddValChildInt(cmd, s.key, s.value);
    PrintXml(kPrintCommands, cmd, false);
    return true;
}

std::shared_ptr<SessionMsg> ReadSetRoomInfoStateRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = NewMsg<RoomInfoStateMsg>();
    uint32_t& source = std::get<0>(msg->data);
    uint32_t& mask = std::get<1>(msg->data);
    RoomInfo& room = std::get<2>(msg->data);
    GetU32(cmd, "SrcUserID", &source, 0);
    GetI32(cmd, "Error", &room.Error, 0);
    struct Switch {
        const char* key;
        // A pointer to member lets one loop fill different fields of the room. It fits only
        // uint8_t fields, which is why the int32_t values are read separately.
        uint8_t RoomInfo::*field;
        uint32_t bit;
    };
    static const Switch kSwitches[] = {
        {"Lock", &RoomInfo::Lock, RCM_LOCK},
        {"Mode", &RoomInfo::Mode, RCM_MODE},
        {"EnableSendFile", &RoomInfo::EnableSendFile, RCM_SEND_FILE},
        {"EnableKeepVideo", &RoomInfo::EnableKeepVideo, RCM_KEEP_VIDEO},
        {"EnableChatMsgCheck", &RoomInfo::EnableChatMsgCheck, RCM_CHAT_MSG_CHECK},
        {"H323VideoMode", &RoomInfo::H323VideoMode, RCM_H323_VIDEO_MODE},
        {"EnableAssistUser", &RoomInfo::EnableAssistUser, RCM_ASSIST_USER},
    };
    // A bit is set only when its element was read, so a handler can tell "switched to 0" from "not
    // mentioned". The room in this message is no full record: fields without a bit must not be
    // copied over known state.
    for (const Switch& s : kSwitches)
        if (GetU8(cmd, s.key, &(room.*s.field), 0)) mask |= s.bit;
    // Recording stays out of the table because its type and start time are read only together with
    // the status. Both share the status bit and have none of their own.
    if (GetU8(cmd, "ServerRecordStatus", &room.ServerRecordStatus, 0)) {
        mask |= RCM_SERVER_RECORD;
        GetU8(cmd, "ServerRecordType", &room.ServerRecordType, 0);
        GetI32(cmd, "RecordStartTime", &room.RecordStartTime, 0);
    }
    // This switch is read from replies only; WriteSetRoomInfoStateReq has no row for it.
    if (GetU8(cmd, "EnableForceOperateUserAV", &room.EnableForceOperateUserAV, 0)) mask |= RCM_FORCE_OPERATE_USER_AV;
    // The message goes out even with mask 0, so a reply that carries just an Error still reaches
    // the handler.
    return msg;
}

// ---- sharers, recording, system messages ----

bool WriteSetRoomMultiSharerReq(TiXmlElement* cmd, bool enable, bool force, uint32_t userId)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdSetRoomMultiSharerReq);
    XmlAddValChildInt(cmd, "EnableMultiDataSharer", enable ? 1 : 0);
    XmlAddValChildInt(cmd, "Force", force ? 1 : 0);
    AddInt(cmd, "UserID", userId);
    return true;
}

std::shared_ptr<SessionMsg> ReadSetRoomMultiSharerRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = NewMsg<RoomMultiSharerMsg>();
    int32_t enable = 0, force = 0;
    // The default of -1 keeps a reply without Result from looking like one with Result 0.
    GetI32(cmd, "Result", &std::get<0>(msg->data), -1);
    GetI32(cmd, "EnableMultiDataSharer", &enable, 0);
    GetI32(cmd, "Force", &force, 0);
    // Any nonzero number counts as true, although the writer sends just 0 or 1.
    std::get<1>(msg->data) = enable != 0;
    std::get<2>(msg->data) = force != 0;
    GetU32(cmd, "SrcUserID", &std::get<3>(msg->data), 0);
    return msg;
}

std::shared_ptr<SessionMsg> ReadServerRecordRsp(const TiXmlElement* cmd)
{
    uint32_t error = 0;
    // Error is looked up inside the ServerRecord group, not directly under the command. Without it
    // there is no message, so a delivered 0 was really sent.
    if (!GetU32(FirstChild(cmd, "ServerRecord"), "Error", &error, 0)) return nullptr;
    auto msg = NewMsg<ServerRecordMsg>();
    msg->data = error;
    return msg;
}

std::shared_ptr<SessionMsg> ReadSysMsgRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    SystemMsg sys;
    GetI32(cmd, "ID", &sys.ID, 0);
    GetI32(cmd, "Type", &sys.Type, 1);
    // A system message without text is refused, while a missing ID or Type only falls back to 0 or
    // 1.
    if (!ReadLongWide(cmd, "Msg", sys.Msg) || sys.Msg.empty()) return nullptr;
    auto msg = NewMsg<SysMsgMsg>();
    msg->data = std::move(sys);
    return msg;
}

// ---- languages and translation ----

bool WriteSetUserLanguageReq(TiXmlElement* cmd, uint32_t userId, const std::u16string& language)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdSetUserLanguageReq);
    AddInt(cmd, "UserID", userId);
    XmlAddValChildW(cmd, "Language", language.c_str());
    return true;
}

std::shared_ptr<SessionMsg> ReadSetUserLanguageRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = NewMsg<UserLanguageMsg>();
    // None of the three fields is required, so every non-null command gives a message and a
    // missing user id arrives as 0.
    GetU32(cmd, "SrcUserID", &std::get<0>(msg->data), 0);
    GetU32(cmd, "UserID", &std::get<1>(msg->data), 0);
    XmlGetChildValWString(cmd, "Language", std::get<2>(msg->data));
    return msg;
}

std::shared_ptr<SessionMsg> ReadTranslateInfoRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = NewMsg<TranslateInfoMsg>();
    TranslateInfoMap& map = std::get<0>(msg->data);
    bool& end = std::get<1>(msg->data);
    // The loop visits all children, so End may stand before or after the Language entries. Other
    // tags are ignored.
    for (const TiXmlElement* e = cmd->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (SameTagNoCase(e, "End")) {
            end = true;
        } else if (SameTagNoCase(e, "Language")) {
            TranslateInfo info;
            XmlGetChildValWString(e, "SrcDesc", info.SrcDesc);
            XmlGetChildValWString(e, "SrcCode", info.SrcCode);
            XmlGetChildValWString(e, "DstDesc", info.DstDesc);
            XmlGetChildValWString(e, "DstCode", info.DstCode);
            // The id is the map key, so entries without a UserID all fall on key 0 and just the
            // first of them is kept.
            GetU32(e, "UserID", &info.UserID, 0);
            map.emplace(info.UserID, std::move(info)); // the first entry of an id stays
        }
    }
    return msg;
}

// ---- product functions ----

void ReadProductFunctionNode(const TiXmlElement* element, const TiXmlElement* parent, ProductFunctionMap& map,
                             int depth)
{
    if (!element) return;
    // Only this branch is dropped; its siblings and the functions already read stay.
    // ReadPermissionTree, by contrast, refuses the whole role list when a tree is too deep.
    if (depth > kMaxProductFunctionDepth) {
        QZLOG("ReadProductFunctionNode(), %s nested deeper than %d levels, skipped.\n", element->Value(),
              kMaxProductFunctionDepth);
        return;
    }
    std::u16string key;
    ToWideFit(element->Value(), 512, key);
    ProductFunctions function;
    // The map is flat, and this name is what keeps the nesting. For A containing B containing C, C
    // gets parent B, B gets parent A, and A has an empty parent name.
    if (parent) ToWideFit(parent->Value(), 512, function.ParentName);
    int value = 0;
    // A missing or non-numeric `val` is read as 0, so the function counts as disabled.
    if (element->QueryIntAttribute("val", &value) != TIXML_SUCCESS) value = 0;
    function.Enabled = value > 0;
    // Attr is a container, not a function: each of its children gives one attribute, with the tag
    // as name and `val` as value.
    if (const TiXmlElement* attrs = element->FirstChildElement("Attr")) {
        for (const TiXmlElement* a = attrs->FirstChildElement(); a; a = a->NextSiblingElement()) {
            std::u16string name, attrValue;
            ToWideFit(a->Value(), 512, name);
            XmlGetAttrWString(a, "val", attrValue);
            function.Attributes.emplace(std::move(name), std::move(attrValue));
        }
    }
    map.emplace(std::move(key), std::move(function));
    // Children are read even when this function is disabled, so a handler that needs the parent's
    // state must follow ParentName. The key was moved away above, which is harmless because the
    // children take the parent's name from the element.
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (SameTagNoCase(child, "Attr")) continue;
        ReadProductFunctionNode(child, element, map, depth + 1);
    }
}

std::shared_ptr<SessionMsg> ReadProductFunctionsRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = NewMsg<ProductFunctionsMsg>();
    for (const TiXmlElement* e = cmd->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (SameTagNoCase(e, "End"))
            std::get<1>(msg->data) = true;
        else
            ReadProductFunctionNode(e, nullptr, std::get<0>(msg->data), 1);
    }
    return msg;
}

// ---- layout ability, features, OSD ----

bool WriteSetLayoutAbilityRenegotiateReq(TiXmlElement* cmd, const RoomLayoutAbility& ability)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdSetLayoutAbilityRenegotiateReq);
    TiXmlElement* layout = AddGroup(cmd, "Layout");
    // Only the own layouts and the screen count are sent from the ability record.
    XmlAddValChild(layout, "Code", ability.OwnLayouts.c_str());
    XmlAddValChildInt(layout, "ScreenCount", ability.ScreenCount);
    PrintXml(kPrintCommands, cmd, false);
    return true;
}

std::shared_ptr<SessionMsg> ReadLayoutAbilityRenegotiateRsp(const TiXmlElement* cmd)
{
    const TiXmlElement* layout = FirstChild(cmd, "Layout");
    // The Layout group is required but its Code is not: a group without one still gives a message,
    // with an empty text.
    if (!layout) return nullptr;
    auto msg = NewMsg<LayoutRenegotiateMsg>();
    XmlGetChildValString(layout, "Code", msg->data);
    return msg;
}

bool WriteQueryClientUserSupportAbilityReq(TiXmlElement* cmd, uint32_t userId)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdQueryClientUserSupportAbilityReq);
    AddInt(cmd, "UserID", userId);
    return true;
}

std::shared_ptr<SessionMsg> ReadQueryClientUserSupportAbilityRsp(const TiXmlElement* cmd)
{
    std::u16string features;
    const TiXmlElement* support = FirstChild(cmd, "SupportFeatures");
    // The features are in the `val` attribute of the element. An absent or empty list gives no
    // message, so a handler never sees an empty one; the user id may be missing and is then 0.
    if (!support || !XmlGetAttrWString(support, "val", features) || features.empty()) return nullptr;
    auto msg = NewMsg<UserSupportAbilityMsg>();
    GetU32(cmd, "UserID", &std::get<0>(msg->data), 0);
    std::get<1>(msg->data) = std::move(features);
    return msg;
}

bool WriteQuerySupportAbilityUserListReq(TiXmlElement* cmd, const std::u16string& feature)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdQuerySupportAbilityUserListReq);
    XmlAddValChildW(cmd, "Feature", feature.c_str());
    return true;
}

std::shared_ptr<SessionMsg> ReadQuerySupportAbilityUserListRsp(const TiXmlElement* cmd)
{
    std::u16string feature;
    const TiXmlElement* element = FirstChild(cmd, "Feature");
    if (!element || !XmlGetAttrWString(element, "val", feature) || feature.empty()) return nullptr;
    auto msg = NewMsg<SupportAbilityUserListMsg>();
    std::get<0>(msg->data) = std::move(feature);
    // The list is optional: a feature without users is still reported, so the asker gets its
    // answer.
    XmlGetChildValWString(cmd, "UserList", std::get<1>(msg->data));
    return msg;
}

std::shared_ptr<SessionMsg> ReadVideoOSDParamRsp(const TiXmlElement* cmd)
{
    const TiXmlElement* dateTime = FirstChild(cmd, "DateTime");
    const TiXmlElement* userName = FirstChild(cmd, "UserName");
    // Both items must be present, since the message has no mark for a missing one. Within an item
    // each value has its own default: Pos 1, Size 0, Color 0.
    if (!dateTime || !userName) return nullptr;
    auto msg = NewMsg<VideoOSDParamMsg>();
    auto readItem = [](const TiXmlElement* e, VideoOSDItem& item) {
        GetI32(e, "Pos", &item.Pos, 1);
        GetI32(e, "Size", &item.Size, 0);
        GetU32(e, "Color", &item.Color, 0);
    };
    readItem(userName, msg->data.UserName);
    readItem(dateTime, msg->data.DateTime);
    return msg;
}

// ---- room properties ----

bool WriteQueryRoomInviteCodeReq(TiXmlElement* cmd)
{
    if (!cmd) return false;
    // Invite code and web control address are asked for with the same command id; the child
    // element alone says which property is wanted.
    XmlSetCmdId(cmd, kCmdQueryRoomPropertyReq);
    XmlAddValChildInt(cmd, "InviteCode", 1);
    return true;
}

bool WriteQueryMeetingWebCtrlUrlReq(TiXmlElement* cmd, const WebCtrlUrlParam& param)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdQueryRoomPropertyReq);
    // The three values go inside the group, whose tag is also the one the reply uses for the
    // address.
    TiXmlElement* group = AddGroup(cmd, "WebCtrlUrl");
    XmlAddValChild(group, "ClientId", param.ClientId.c_str());
    XmlAddValChild(group, "Token", param.Token.c_str());
    XmlAddValChild(group, "TokenType", param.TokenType.c_str());
    return true;
}

std::shared_ptr<SessionMsg> ReadQueryRoomPropertyRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    // The payload maps a property id to its item. Each property is added on its own, so one reply
    // may carry several, and a reply with none still gives a message with an empty map.
    auto msg = NewMsg<RoomPropertyMsg>();
    if (const TiXmlElement* invite = cmd->FirstChildElement("InviteCode")) {
        std::u16string code;
        if (XmlGetAttrWString(invite, "val", code) && !code.empty()) {
            auto item = NewMsg<InviteCodeItemMsg>();
            // The single code of the reply is stored under the fixed key "Default", which a
            // handler must use to find it.
            item->data.emplace(u"Default", std::move(code));
            msg->data[RPI_INVITE_CODE] = item;
        }
    }
    // The polling reader gets the whole command and finds its own element; an empty result leaves
    // the property out of the map.
    if (std::shared_ptr<SessionMsg> polling = ReadVideoPollingListItem(cmd)) msg->data[RPI_VIDEO_POLLING] = polling;
    if (const TiXmlElement* web = cmd->FirstChildElement("WebCtrlUrl")) {
        std::string url;
        if (XmlGetAttrString(web, "val", url) && !url.empty()) {
            auto item = NewMsg<WebCtrlUrlItemMsg>();
            item->data = std::move(url);
            msg->data[RPI_WEB_CTRL_URL] = item;
        }
    }
    return msg;
}

// ---- room data (watermark) ----

bool WriteSetWaterMarkReq(TiXmlElement* cmd, int32_t state, uint32_t timer)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdSetRoomDataReq);
    // Builds DataItem / RoomData / msg, with the id as an attribute of the innermost element.
    // ReadRoomDataRsp walks the same path, so the two must change together.
    TiXmlElement* item = AddGroup(cmd, "DataItem");
    XmlAddValChildInt(item, "ItemID", 0);
    TiXmlElement* roomData = AddGroup(item, "RoomData");
    TiXmlElement* msg = AddGroup(roomData, "msg");
    msg->SetAttribute("id", static_cast<int>(kRoomDataWaterMarkState));
    XmlAddValChildInt(msg, "WaterMarkState", state);
    AddInt(msg, "Timer", timer);
    return true;
}

std::shared_ptr<SessionMsg> ReadWaterMarkStateItem(const TiXmlElement* msg)
{
    int32_t state = 0, timer = 0;
    // Both values are needed. An empty result here makes ReadRoomDataRsp refuse the whole command.
    if (!GetI32(msg, "WaterMarkState", &state, 0) || !GetI32(msg, "Timer", &timer, 0)) return nullptr;
    auto item = NewMsg<WaterMarkStateMsg>();
    item->data = std::make_tuple(state, timer);
    return item;
}

std::shared_ptr<SessionMsg> ReadRoomDataRsp(const TiXmlElement* cmd)
{
    // Only the first DataItem is looked at, and its ItemID is not read; further items in the same
    // command are ignored.
    const TiXmlElement* msgElement = FirstChild(FirstChild(FirstChild(cmd, "DataItem"), "RoomData"), "msg");
    int id = 0;
    if (!msgElement || msgElement->QueryIntAttribute("id", &id) != TIXML_SUCCESS) return nullptr;
    auto msg = NewMsg<RoomDataMsg>();
    std::get<0>(msg->data) = static_cast<uint32_t>(id);
    // Only the watermark id has an inner reader. Any other id is delivered with an empty inner
    // message, so handlers must check the pointer before using it.
    if (static_cast<uint32_t>(id) == kRoomDataWaterMarkState) {
        std::get<1>(msg->data) = ReadWaterMarkStateItem(msgElement);
        if (!std::get<1>(msg->data)) return nullptr;
    }
    return msg;
}

} // namespace meetingcore
