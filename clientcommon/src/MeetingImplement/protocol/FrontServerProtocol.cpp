/*
 * Builds the commands a client sends to the front server and turns its replies into session
 * messages. Each writer fills the element the caller hands in and returns false when it must not
 * be sent, by which time it may be partly filled. A secret is first added as a mask, the element
 * is printed, and the real value goes in last, so the print has to stay between those two steps.
 * The readers put the result first in the message and read the payload after a result of 0; the
 * version in the login reply is taken either way.
 */
#include "protocol/FrontServerProtocol.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "CommonUtil/XmlUtil.h"
#include "protocol/CommandIds.h"
#include "protocol/MeetingImplementUtil.h"
#include "XvpConnection.h"

namespace meetingcore {

namespace {

// The login password travels in a 260-byte buffer that also holds the terminator: 258 bytes of
// UTF-8 are the most that fit.
constexpr size_t kMaxUserPasswordBytes = 258;

// The test is on the pointer, not on the text: null leaves the child out, while an empty string is
// still passed on.
void AddNarrowIfSet(TiXmlElement* element, const char* key, const char* value)
{
    if (value) XmlAddValChild(element, key, value);
}

// "%s:%d" of the session's peer, or empty when the connection cannot say.
std::string SessionAddressText(avcore::IXvpConnection* connection, uint16_t session)
{
    // The connection is optional. Without one the text is empty, and the login goes out without
    // LoginServerAddr.
    if (!connection) return std::string();
    avcore::XvpSessionAddress address{};
    if (connection->GetSessionAddress(session, &address) < 0) return std::string();
    uint32_t ip = 0;
    // The address bytes are copied as they lie in memory, with no swap of byte order, so
    // IPv4ToString gets them just as the connection stored them. The copy also avoids reading a
    // byte array through an integer pointer.
    std::memcpy(&ip, address.ipv4, sizeof(ip));
    char ipText[16] = {};
    commonutil::IPv4ToString(ip, ipText);
    if (ipText[0] == '\0') {
        QZLOG("WriteFrontUserLoginReq:szIP not have memry.\n");
        return std::string();
    }
    // Large enough for 15 characters of address, the colon, the 11 characters an int can need and
    // the terminator: 28 in all.
    char text[40];
    std::snprintf(text, sizeof(text), "%s:%d", ipText, static_cast<int>(address.port));
    return text;
}

} // namespace

bool WriteFrontUserLoginReq(TiXmlElement* element, uint16_t session, const LoginParam* login,
                            const AppConfigParam* config, avcore::IXvpConnection* connection)
{
    // The connection is not checked here, since SessionAddressText accepts null.
    if (!element || !login || !config) return false;
    std::string password;
    // Converted and measured before the element is touched, so this refusal leaves it as it came.
    // The limit counts UTF-8 bytes, not characters: 86 characters of three bytes make 258 and
    // pass, 87 make 261 and are refused.
    if (!commonutil::Utf16ToUtf8(login->password.data(), login->password.size(), password) ||
        password.size() > kMaxUserPasswordBytes) {
        // Sending it empty would report success for a login that cannot work.
        QZLOG("WriteFrontUserLoginReq: password of %zu bytes does not fit, login refused.\n", password.size());
        return false;
    }
    XmlSetCmdId(element, kCmdFrontUserLoginReq);
    XmlSetCmdVer(element, "2.0");
    XmlAddValChildInt(element, "ClientType", config->ClientType);
    XmlAddValChildInt(element, "TerminalType", config->CurTerminalType);
    XmlAddValChildInt(element, "AppType", config->RoomAppID);
    XmlAddValChildW(element, "ProductName", config->ProductID.c_str());
    // UserType only tells zero from the rest, while UserLoginType carries the account type itself:
    // account type 3 is sent as UserType 1 and UserLoginType 3.
    XmlAddValChildInt(element, "UserType", login->account_type != 0 ? 1 : 0);
    XmlAddValChildInt(element, "UserLoginType", login->account_type);
    XmlAddValChildW(element, "UserName", login->user_name.c_str());
    // Secrets are printed masked and filled in afterwards.
    XmlAddValChild(element, "UserPassword", kSecretMask);
    XmlAddValChild(element, "Token", kSecretMask);
    const std::string address = SessionAddressText(connection, session);
    if (!address.empty()) XmlAddValChild(element, "LoginServerAddr", address.c_str());
    // Printed while both secrets still hold the mask. Moved below the next two steps, it would put
    // them in the log.
    PrintXml(kPrintCommands, element, false);
    // The password was converted above and goes in as UTF-8. The token is still UTF-16, so setting
    // it can fail.
    XmlSetChildVal(element, "UserPassword", password.c_str());
    // A token that cannot be converted would leave the mask in its place.
    if (!XmlSetChildValW(element, "Token", login->token.c_str())) {
        QZLOG("WriteFrontUserLoginReq: the token cannot be converted, login refused.\n");
        // The element already holds the real password here, so the caller has to drop it and must
        // not print it.
        return false;
    }
    return true;
}

bool WriteQueryUserRoomListReq(TiXmlElement* element, int32_t getAllList)
{
    if (!element) return false;
    XmlSetCmdId(element, kCmdQueryUserRoomListReq);
    XmlSetCmdVer(element, "2.0");
    XmlAddValChildInt(element, "IsGetAllList", getAllList);
    // Fixed at 0; ReadQueryUserRoomListRsp accordingly looks for no description.
    XmlAddValChildInt(element, "IsGetRoomDesc", 0);
    PrintXml(kPrintCommands, element, false);
    return true;
}

bool WriteLoginFrontRoomReq(TiXmlElement* element, uint32_t roomId, const char16_t* roomPassword,
                            const char* roomNodeId, int32_t roomAppId)
{
    if (!element) return false;
    XmlSetCmdId(element, kCmdLoginFrontRoomReq);
    XmlSetCmdVer(element, "2.0");
    // The id goes through a signed integer: 4294967295 is written as -1. The readers cast back to
    // unsigned, which restores the value.
    XmlAddValChildInt(element, "RoomID", static_cast<int32_t>(roomId));
    // Null means no password and the empty text is final. A given password, even an empty one,
    // shows as the mask in the log and is replaced after the print.
    XmlAddValChild(element, "RoomPassword", roomPassword ? kSecretMask : "");
    AddNarrowIfSet(element, "RoomNodeID", roomNodeId);
    XmlAddValChildInt(element, "RoomAppID", roomAppId);
    XmlAddValChild(element, "PreferServer", "");
    PrintXml(kPrintCommands, element, false);
    if (roomPassword && !XmlSetChildValW(element, "RoomPassword", roomPassword)) {
        QZLOG("WriteLoginFrontRoomReq: the room password cannot be converted, room login refused.\n");
        return false;
    }
    return true;
}

bool WriteFreeFrontRoomReq(TiXmlElement* element, uint32_t roomId, const char* roomNodeId, const char* token)
{
    if (!element) return false;
    XmlSetCmdId(element, kCmdFreeFrontRoomReq);
    XmlSetCmdVer(element, "2.0");
    XmlAddValChildInt(element, "RoomID", static_cast<int32_t>(roomId));
    AddNarrowIfSet(element, "RoomNodeID", roomNodeId);
    // The mask passes the same null test as a real text, so the Token child exists exactly when
    // there is a token to fill in below.
    AddNarrowIfSet(element, "Token", token ? kSecretMask : nullptr);
    PrintXml(kPrintCommands, element, false);
    if (token) XmlSetChildVal(element, "Token", token);
    return true;
}

bool WriteLogoutFrontRoomReq(TiXmlElement* element, uint32_t roomId, const char* roomNodeId)
{
    if (!element) return false;
    XmlSetCmdId(element, kCmdLogoutFrontRoomReq);
    XmlSetCmdVer(element, "2.0");
    XmlAddValChildInt(element, "RoomID", static_cast<int32_t>(roomId));
    AddNarrowIfSet(element, "RoomNodeID", roomNodeId);
    PrintXml(kPrintCommands, element, false);
    return true;
}

bool WriteExitFrontServerReq(TiXmlElement* element)
{
    if (!element) return false;
    // Only the id is set. Unlike the other writers here, this one sends neither a version nor
    // fields.
    XmlSetCmdId(element, kCmdExitFrontServerReq);
    PrintXml(kPrintCommands, element, false);
    return true;
}

std::shared_ptr<SessionMsg> ReadFrontUserLoginRsp(TiXmlElement* element)
{
    if (!element) return nullptr;
    auto message = std::make_shared<FrontUserLoginMsg>();
    int32_t& result = std::get<0>(message->data);
    LocalDoMainInfo& info = std::get<1>(message->data);
    // Read ahead of the result, so a refused login still reports the version.
    XmlGetAttrString(element, "ver", info.Version);
    // A reply without Result is delivered with -1 instead of being dropped, so the receiver sees a
    // failed login and not silence.
    if (!XmlGetChildValIntOr(element, "Result", &result, -1)) return message;
    if (result == 0) {
        XmlGetChildValString(element, "LocalNodeID", info.LocalNodeID);
        XmlGetChildValIntOr(element, "LocalUserID", &info.LocalUserID, 0);
    }
    return message;
}

std::shared_ptr<SessionMsg> ReadQueryUserRoomListRsp(TiXmlElement* element)
{
    if (!element) return nullptr;
    auto message = std::make_shared<QueryUserRoomListMsg>();
    int32_t& result = std::get<0>(message->data);
    std::list<RoomInfo>& rooms = std::get<1>(message->data);
    int32_t& topNode = std::get<2>(message->data);
    // A failure is still a message: it carries the result with an empty room list. Only a reply of
    // result 0 has to name its node.
    if (!XmlGetChildValIntOr(element, "Result", &result, -1) || result != 0) return message;

    std::string nodeId;
    XmlGetChildValString(element, "RoomNodeID", nodeId);
    if (nodeId.empty()) {
        QZLOG("ReadQueryUserRoomListRsp: no RoomNodeID, reply dropped.\n");
        return nullptr;
    }
    // IsTopNode and RoomNodeID stand once in the reply and are copied into each room below.
    XmlGetChildValIntOr(element, "IsTopNode", &topNode, 0);
    for (TiXmlElement* item = element->FirstChildElement("RoomInfo"); item;
         item = item->NextSiblingElement("RoomInfo")) {
        RoomInfo room;
        room.IsTopNode = topNode;
        room.RoomUserID = 0;
        room.RoomNodeID = nodeId;
        XmlGetChildValWString(item, "Name", room.Name);
        XmlGetChildValIntOr(item, "RoomAppID", &room.RoomAppID, 0);
        XmlGetChildValIntOr(item, "MaxUserCount", &room.MaxUserCount, 0);
        XmlGetChildValIntOr(item, "CurUserCount", &room.CurUserCount, 0);
        int32_t roomId = 0;
        XmlGetChildValIntOr(item, "RoomID", &roomId, 0);
        // The RoomID of a list entry becomes RealRoomID, and the record's own RoomID is not set
        // here. The room login reply has a separate field for each.
        room.RealRoomID = static_cast<uint32_t>(roomId);
        rooms.push_back(std::move(room));
    }
    return message;
}

std::shared_ptr<SessionMsg> ReadLoginFrontRoomRsp(TiXmlElement* element)
{
    if (!element) return nullptr;
    auto message = std::make_shared<LoginFrontRoomMsg>();
    int32_t& result = std::get<0>(message->data);
    RoomInfo& room = std::get<1>(message->data);
    if (!XmlGetChildValIntOr(element, "Result", &result, -1) || result != 0) return message;

    // One variable serves three ids. The fallback 0 on each read keeps a missing RealRoomID from
    // taking over the RoomID read before it.
    int32_t value = 0;
    XmlGetChildValIntOr(element, "RoomID", &value, 0);
    room.RoomID = static_cast<uint32_t>(value);
    XmlGetChildValIntOr(element, "RealRoomID", &value, 0);
    room.RealRoomID = static_cast<uint32_t>(value);
    XmlGetChildValByteOr(element, "UserRight", &room.UserRight, 0);
    XmlGetChildValIntOr(element, "RoomVerifyMode", &room.RoomVerifyMode, 0);
    XmlGetChildValIntOr(element, "RoomUserID", &value, 0);
    room.RoomUserID = static_cast<uint32_t>(value);
    XmlGetChildValString(element, "RoomNodeID", room.RoomNodeID);
    XmlGetChildValString(element, "RoomSrvNodeID", room.RoomSrvNodeID);
    XmlGetChildValString(element, "Token", room.Token);
    for (TiXmlElement* server = element->FirstChildElement("Server"); server;
         server = server->NextSiblingElement("Server")) {
        RoomServerItem item;
        XmlGetChildValString(server, "SrvAddr", item.SrvAddr);
        XmlGetChildValWString(server, "SrvName", item.SrvName);
        // A server needs both an address and a name. An entry lacking either is skipped, and the
        // others keep their order.
        if (!item.SrvAddr.empty() && !item.SrvName.empty()) room.Servers.push_back(std::move(item));
    }
    return message;
}

} // namespace meetingcore
