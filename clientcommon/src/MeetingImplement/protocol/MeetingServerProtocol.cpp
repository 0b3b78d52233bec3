/*
 * Turns meeting-server command XML into typed messages and back, for room login, the user lists
 * and changes to a user's state. A writer puts the command id and its children into an element
 * supplied by the caller and returns whether it should be sent; a reader fills a new message from
 * a reply. The login and list readers build their records from smaller element readers that work
 * on the caller's record. Nothing is remembered between calls, so data passes only through the XML
 * element and the record. Login secrets and contact fields are masked or left out when an element
 * is printed.
 */
#include "protocol/MeetingServerProtocol.h"

#include <tinyxml.h>

#include <cstring>
#include <vector>
#include <utility>

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "CommonUtil/XmlUtil.h"
#include "protocol/CommandIds.h"
#include "protocol/MeetingImplementUtil.h"
#include "protocol/ProtocolXmlUtil.h"
#include "config/RoomRecordReader.h"
#include "av/VideoChannelUtil.h"
#include "XvpConnection.h"

namespace meetingcore {

using namespace protocolxml;

namespace {

// Drops the result of the wide-string reader, so a caller that requires the text tests the string
// for empty afterwards, as the user readers do with DisplayName.
void GetText(const TiXmlElement* e, const char* key, std::u16string& out)
{
    XmlGetChildValWString(e, key, out);
}

// The match is exact and case-sensitive, and `name` must not be null because strcmp reads it.
// DisplayName is not in the set, so it stays readable in a printed element.
bool IsContactKey(const char* name)
{
    return std::strcmp(name, "Tel") == 0 || std::strcmp(name, "Mobile") == 0 || std::strcmp(name, "EMail") == 0 ||
           std::strcmp(name, "UserIP") == 0;
}

// Works depth first and overwrites in place, so contact fields inside a nested group are masked
// too. The element passed in is not tested itself, only what lies below it. Pass a copy when the
// real values are still needed.
void MaskContactFields(TiXmlElement* element)
{
    for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        // The Attribute test keeps an element without `val` from gaining one, so the printed copy
        // keeps the shape of the received element.
        if (IsContactKey(child->Value()) && child->Attribute("val")) child->SetAttribute("val", kSecretMask);
        MaskContactFields(child);
    }
}

} // namespace

// ---- parts of user records ----

void ReadLoginUserInfo(const TiXmlElement* userInfo, RoomUserInfo* user)
{
    // No key is required here, and the record is not reset first: each field is read whether or
    // not the one before it was found.
    if (!userInfo || !user) return;
    GetText(userInfo, "Role", user->Role);
    GetU8(userInfo, "UserLevel", &user->UserLevel, 0);
    GetText(userInfo, "UserNodeID", user->UserNodeID);
    GetText(userInfo, "DeptID", user->DeptID);
    GetText(userInfo, "UserIP", user->UserIP);
    GetU8(userInfo, "Sex", &user->Contact.Sex, 0);
    GetText(userInfo, "DisplayName", user->Contact.DisplayName);
    GetText(userInfo, "Tel", user->Contact.Tel);
    GetText(userInfo, "Mobile", user->Contact.Mobile);
    GetText(userInfo, "EMail", user->Contact.EMail);
    GetI32(userInfo, "SeatList", &user->SeatList, 1000);
    GetU8(userInfo, "CallRight", &user->CallRight, 0);
    GetU8(userInfo, "SuperManager", &user->SuperManager, 0);
    // The fallback for this key is -1 here, while the list and offline readers pass 0.
    GetI32(userInfo, "BuyServer", &user->BuyServer, -1);
}

// Each child is one permission: its tag is the name and its `val` the state. Entries are appended
// in document order and duplicates are kept, so a caller that wants a fresh list clears it first,
// as ReadRoomUserItem does. An unusable child is skipped and the rest are still read.
void ReadUserPermissionList(const TiXmlElement* permissions, UserPermissionList* list)
{
    if (!permissions || !list) return;
    for (const TiXmlElement* child = permissions->FirstChildElement(); child; child = child->NextSiblingElement()) {
        const char* val = child->Attribute("val");
        if (!val) continue;
        int32_t value = XmlTextToInt(val);
        // An unset permission is treated like one that was not sent, so the list holds no PS_UNSET
        // entries.
        if (value == PS_UNSET) continue;
        std::u16string name;
        const char* tag = child->Value();
        // The length limit below counts UTF-16 units, not the bytes of the tag: a name of 20
        // characters with three UTF-8 bytes each is 60 bytes long but 20 units, and is kept. The
        // longest name kept has 30 units.
        if (!tag || !commonutil::Utf8ToUtf16(tag, std::strlen(tag), name)) continue;
        // The name goes through a 32-unit buffer: 31 units or more do not fit.
        if (name.empty() || name.size() >= 31) continue;
        list->emplace_back(std::move(name), static_cast<PermissionState>(value));
    }
}

// Node, department, address and contact fields: the same keys in the list and the offline form.
static void ReadUserNodeAndContact(const TiXmlElement* e, RoomUserInfo& user)
{
    // None of these keys can reject a user. Both callers reset the record before they get here.
    GetText(e, "UserNodeID", user.UserNodeID);
    GetText(e, "DeptID", user.DeptID);
    GetText(e, "UserIP", user.UserIP);
    GetText(e, "Tel", user.Contact.Tel);
    GetText(e, "Mobile", user.Contact.Mobile);
    GetText(e, "EMail", user.Contact.EMail);
    GetU8(e, "Sex", &user.Contact.Sex, 0);
    GetI32(e, "SeatList", &user.SeatList, 1000);
}

// Succeeds only when UserID, UserLevel, DisplayName, DataState and VNCState are present and a
// PrivateTalk element, if there is one, is complete. On false the outputs may be half filled, so
// the caller must not use them.
bool ReadRoomUserItem(const TiXmlElement* e, RoomUserInfo& user, UserPermissionList& permissions)
{
    // ReadRoomUserListRsp passes the same two objects for each element and moves from them in
    // between. Without this reset, values of the previous user could show through where a key is
    // missing, and the empty test on DisplayName could pass wrongly.
    user = RoomUserInfo();
    permissions.clear();
    if (!e) return false;
    if (!GetU32(e, "UserID", &user.UserID, 0)) return false;
    if (!GetU8(e, "UserLevel", &user.UserLevel, 0)) return false;
    GetText(e, "DisplayName", user.Contact.DisplayName);
    if (user.Contact.DisplayName.empty()) return false;
    if (!GetU8(e, "DataState", &user.DataState, 0)) return false;
    if (!GetU8(e, "VNCState", &user.VNCState, 0)) return false;

    // From here on a missing key no longer rejects the user; only an incomplete PrivateTalk
    // further down does.
    GetU8(e, "RecordState", &user.RecordState, 0);
    GetU8(e, "SpeakerState", &user.SpeakerState, 0);
    GetText(e, "Name", user.Name);
    GetU8(e, "VNCAudioID", &user.VNCAudioID, 0);
    GetText(e, "Role", user.Role);
    GetU8(e, "ManagerState", &user.ManagerState, 0);
    GetU8(e, "DataSharerState", &user.DataSharerState, 0);
    GetU8(e, "GroupState", &user.GroupState, 0);
    GetU8(e, "CallRight", &user.CallRight, 0);
    ReadUserNodeAndContact(e, user);
    GetU8(e, "SuperManager", &user.SuperManager, 0);
    GetI32(e, "BuyServer", &user.BuyServer, 0);
    GetU8(e, "UserType", &user.UserType, 0);
    GetI32(e, "LanCode", &user.LanCode, 0);
    GetText(e, "Language", user.Language);

    // The last complete Audio element wins; an incomplete one ends the audio reading.
    for (const TiXmlElement* a = FirstChild(e, "Audio"); a; a = a->NextSiblingElement("Audio")) {
        if (!GetU8(a, "ID", &user.Audio.ID, 0)) break;
        if (!GetU8(a, "State", &user.Audio.State, 0)) break;
        GetText(a, "Name", user.Audio.Name);
        // Set only once both ID and State were read, so a user without an Audio element keeps the
        // value of the reset record.
        user.Audio.Valid = 1;
    }

    GetI32(e, "DefVideoDevID", &user.DefVideoDevID, -1);

    VideoChannelUtil channels(false, user);
    // An incomplete channel ends the loop but does not reject the user. With three Video elements
    // of which the second lacks State, only the first is passed on and the third is not looked at.
    for (const TiXmlElement* v = FirstChild(e, "Video"); v; v = v->NextSiblingElement("Video")) {
        VideoChannel channel;
        if (!GetU8(v, "ID", &channel.ID, 0)) break;
        GetText(v, "Name", channel.Name);
        if (channel.Name.empty()) break;
        if (!GetU8(v, "State", &channel.State, 0)) break;
        GetU8(v, "Type", &channel.Type, 0);
        channels.UpdateVideoChannel(channel);
    }

    // The element is optional, but one that lacks a key rejects the whole user, and with it the
    // rest of the list in ReadRoomUserListRsp.
    if (const TiXmlElement* talk = FirstChild(e, "PrivateTalk")) {
        if (!GetU32(talk, "DstUserID", &user.PrivateTalk.DstUserID, 0)) return false;
        if (!GetU8(talk, "State", &user.PrivateTalk.State, 0)) return false;
    }

    GetU8(e, "MediaShareState", &user.MediaShareState, 0);
    GetU8(e, "AudioShareID", &user.AudioShareID, 0);
    GetU8(e, "VideoShareID", &user.VideoShareID, 0);
    GetU8(e, "AudioOutMute", &user.AudioOutMute, 0);
    // ReadRoomUserListRsp uses this value to choose between the user list and the terminal list.
    GetI32(e, "TerminalType", &user.TerminalType, 1);

    // Without a UserPermission element the reader gets null and returns at once, which leaves the
    // list empty as cleared above.
    ReadUserPermissionList(FirstChild(e, "UserPermission"), &permissions);
    return true;
}

// Stricter than ReadRoomUserItem in one point: Name is required as well as DisplayName. Audio,
// Video and PrivateTalk elements are not read, so those parts stay as in a new record.
bool ReadOfflineUserItem(const TiXmlElement* e, RoomUserInfo& user)
{
    user = RoomUserInfo();
    if (!e) return false;
    if (!GetU32(e, "UserID", &user.UserID, 0)) return false;
    if (!GetU8(e, "UserLevel", &user.UserLevel, 0)) return false;
    GetText(e, "Name", user.Name);
    if (user.Name.empty()) return false;
    GetText(e, "DisplayName", user.Contact.DisplayName);
    if (user.Contact.DisplayName.empty()) return false;
    if (!GetU8(e, "DataState", &user.DataState, 0)) return false;
    // Required only as a sign that the record is complete; the value itself is zeroed below.
    if (!GetU8(e, "VNCState", &user.VNCState, 0)) return false;

    GetU8(e, "VNCAudioID", &user.VNCAudioID, 0);
    GetText(e, "Role", user.Role);
    GetU8(e, "ManagerState", &user.ManagerState, 0);
    GetU8(e, "GroupState", &user.GroupState, 0);
    GetU8(e, "CallRight", &user.CallRight, 0);
    ReadUserNodeAndContact(e, user);
    GetI32(e, "BuyServer", &user.BuyServer, 0);

    // Offline: no activity survives.
    user.UserType = 1;
    // The resets must stay after the reads, which would otherwise put the received VNCState,
    // VNCAudioID and GroupState back. DataState and ManagerState are not cleared and keep what the
    // server sent.
    user.AudioShareID = 0;
    user.VideoShareID = 0;
    user.VNCState = 0;
    user.VNCAudioID = 0;
    user.MediaShareState = 0;
    user.AudioOutMute = 0;
    user.GroupState = 0;
    user.Audio.ID = 0;
    user.Audio.State = 0;
    user.Audio.Valid = 0;
    return true;
}

// Prints an element that holds user records with the contact fields masked. The early return also
// saves cloning the whole tree when printing is off.
void PrintUserXml(bool enabled, const TiXmlElement* element, bool longText)
{
    if (!enabled || !element) return;
    // The TinyXML copy constructor clones the children too, so masking leaves the caller's element
    // intact and it can still be parsed for the real values.
    TiXmlElement copy(*element);
    MaskContactFields(&copy);
    PrintXml(true, &copy, longText);
}

// ---- room login ----

bool WriteLoginMeetingRoomReq(TiXmlElement* cmd, const AppConfigParam* config, avcore::IXvpConnection* connection,
                              uint16_t session, const LoginParam& login, const RoomInfo& room, int32_t lanCode,
                              const RoomLayoutAbility& layoutAbility)
{
    // The connection may be null, but the command and the configuration may not.
    if (!cmd || !config) return false;
    XmlSetCmdId(cmd, kCmdLoginMeetingRoomReq);
    XmlSetCmdVer(cmd, "4.0");
    XmlAddValChildInt(cmd, "ClientType", config->ClientType);
    XmlAddValChildW(cmd, "ClientVersion", config->Version.c_str());
    XmlAddValChildInt(cmd, "TerminalType", config->TerminalType);
    TiXmlElement* capability = AddGroup(cmd, "Capability");
    XmlAddValChildInt(capability, "Mode", config->ClientMode);
    XmlAddValChildInt(capability, "DownBitrate", config->DownloadBitrate);
    XmlAddValChildW(cmd, "DeviceID", config->AppDeviceID.c_str());
    XmlAddValChildW(cmd, "SupportFeatures", config->SupportFeatures.c_str());
    XmlAddValChildW(cmd, "UserName", login.user_name.c_str());
    // Every account type other than 0 travels as 1: type 3 is sent as 1.
    XmlAddValChildInt(cmd, "UserType", login.account_type != 0 ? 1 : 0);

    // The password travels in a 260-byte buffer. One that does not fit or cannot be converted
    // refuses the login: sent empty it would only be rejected by the server as a wrong password.
    std::string password;
    // The limit applies to UTF-8 bytes after conversion: 258 bytes are accepted and 259 refused,
    // so 100 characters of three bytes each (300 bytes) are refused. The command is already partly
    // filled at this point, so on false the caller must drop it.
    if (!commonutil::Utf16ToUtf8(login.room_password.data(), login.room_password.size(), password) ||
        password.size() >= 259) {
        QZLOG("WriteLoginMeetingRoomReq: room password of %zu bytes does not fit, login refused.\n", password.size());
        return false;
    }
    // Printed masked, like the token: neither reaches the log.
    XmlAddValChild(cmd, "RoomPassword", kSecretMask);
    // LastChild is the RoomPassword element only because it was added by the line above; nothing
    // may be added in between. The pointer stays valid while further children are appended, so the
    // real value can be set after printing.
    TiXmlElement* passwordField = cmd->LastChild()->ToElement();

    XmlAddValChild(cmd, "RoomSrvNodeID", room.RoomSrvNodeID.c_str());
    // RealRoomID stands in only when RoomID is 0.
    AddInt(cmd, "RoomID", room.RoomID != 0 ? room.RoomID : room.RealRoomID);
    AddInt(cmd, "UserID", room.RoomUserID);
    XmlAddValChild(cmd, "Token", kSecretMask);
    TiXmlElement* tokenField = cmd->LastChild()->ToElement();
    XmlAddValChildInt(cmd, "VerifyMode", room.RoomVerifyMode);
    XmlAddValChildInt(cmd, "JoinType", login.join_type);

    // The address is optional: without a connection, with a status of 0 or less, or when the IP
    // cannot be turned into text, LoginServerAddr is left out and the login still goes ahead.
    if (connection) {
        avcore::XvpSessionAddress address{};
        // Only a positive status fills the record; a negative one is a failure.
        if (connection->GetSessionAddress(session, &address) > 0) {
            uint32_t ip = 0;
            // Takes the four bytes in the order in which they are stored; no byte order is
            // converted here.
            std::memcpy(&ip, address.ipv4, sizeof ip);
            char ipText[32] = {};
            if (commonutil::IPv4ToString(ip, ipText) > 0) {
                std::string text = std::string(ipText) + ":" + std::to_string(address.port);
                XmlAddValChild(cmd, "LoginServerAddr", text.c_str());
            }
        }
    }
    XmlAddValChildInt(cmd, "LanCode", lanCode);
    // Only a count of exactly 2 selects the dual-screen layouts; 1 and 3 both use OwnLayouts.
    const std::string& layouts =
        layoutAbility.ScreenCount == 2 ? layoutAbility.OwnDualLayouts : layoutAbility.OwnLayouts;
    XmlAddValChild(cmd, "Layout", layouts.c_str());
    XmlAddValChildInt(cmd, "ScreenCount", layoutAbility.ScreenCount);

    // Printing must come before the two SetAttribute calls below. Swapped, the room password and
    // the token would be written to the log in clear text.
    PrintXml(kPrintCommands, cmd, false);
    passwordField->SetAttribute("val", password.c_str());
    tokenField->SetAttribute("val", room.Token.c_str());
    return true;
}

// Returns null only for a null command. A refused login still yields a message, so the receiver
// must check the result before it uses the other parts, which are not read in that case.
std::shared_ptr<SessionMsg> ReadLoginMeetingRoomRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = std::make_shared<LoginMeetingRoomMsg>();
    auto& [result, depts, servers, room, roomConfig, avConfig, user, permissions, layoutAbility] = msg->data;
    // A missing Result counts as a failure, just like a non-zero one.
    bool hasResult = GetI32(cmd, "Result", &result, -1);
    // Stand when the reply carries no RoomInfo element.
    room.EnableSendFile = 1;
    room.EnableAssistUser = 1;
    if (!hasResult || result != 0) {
        QZLOG("ReadLoginMeetingRoomRsp: Result %d.\n", result);
        return msg;
    }
    std::vector<DeptNodeInfo> nodes;
    ReadLoginDeptInfo(FirstChild(cmd, "DeptInfo"), nodes);
    depts.assign(nodes.begin(), nodes.end());
    ReadLoginRoomInfo(FirstChild(cmd, "RoomInfo"), room, roomConfig, layoutAbility);
    if (const TiXmlElement* av = FirstChild(cmd, "AVSetting")) ReadRoomDefaultAVConfig(av, avConfig);
    ReadLoginUserInfo(FirstChild(cmd, "UserInfo"), &user);
    ReadUserPermissionList(FirstChild(cmd, "UserPermission"), &permissions);
    // The version is an attribute of the command element itself, not a child with a `val`.
    if (cmd->Attribute("ver")) XmlGetAttrString(cmd, "ver", servers.Version);
    GetU8(cmd, "SupportXVP", &servers.SupportXVP, 0);
    GetText(cmd, "SupportFeatures", room.SupportFeatures);
    // Depends on the SupportFeatures text read just above. It also comes after ReadLoginRoomInfo,
    // which is given the same layoutAbility, so the value set here is the one that stands.
    layoutAbility.AbilityRenegotiation = room.SupportFeatures.find(u"AbilityRenegotiation") != std::u16string::npos;
    static const std::pair<int32_t, const char*> kServers[] = {
        {3, "AVServer"}, {4, "VNCServer"}, {6, "WBDoc"}, {7, "WebDoc"}, {5, "FilesServer"}};
    // The number is both the key in the map and the kind passed to ReadServerEntry. A reply that
    // carries only VNCServer still produces entries 3 to 7, of which only 4 is filled.
    for (const auto& server : kServers) {
        // Every kind gets its entry; only a present element fills it.
        ServerParam& entry = servers.Servers[server.first];
        if (const TiXmlElement* e = FirstChild(cmd, server.second)) ReadServerEntry(e, server.first, entry);
    }
    return msg;
}

// ---- user list and user state ----

bool WriteQueryOfflineUserReq(TiXmlElement* cmd)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdQueryOfflineUserReq);
    return true;
}

bool WriteKickUserReq(TiXmlElement* cmd, uint32_t userId)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdKickUserReq);
    AddInt(cmd, "UserID", userId);
    return true;
}

// Returns false when nothing but the UserID was added, for example with null audio, a
// defVideoDevId of -1 and an empty video map. The command id has been written by then, so the
// return value alone tells the caller not to send it.
bool WriteSetUserAVInfoReq(TiXmlElement* cmd, uint32_t userId, const AudioChannel* audio, const VideoChannelMap* video,
                           int32_t defVideoDevId)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdSetUserAVInfoReq);
    AddInt(cmd, "UserID", userId);
    bool added = false;
    if (audio) {
        TiXmlElement* a = AddGroup(cmd, "Audio");
        XmlAddValChildInt(a, "Operation", audio->Operation);
        AddInt(a, "ID", audio->ID);
        XmlAddValChildW(a, "Name", audio->Name.c_str());
        added = true;
    }
    // 0 is a usable device id; a negative one means the default device is not part of the request.
    if (defVideoDevId >= 0) {
        XmlAddValChildInt(cmd, "DefVideoDevID", defVideoDevId);
        added = true;
    }
    if (video && !video->empty()) {
        for (const auto& entry : *video) {
            TiXmlElement* v = AddGroup(cmd, "Video");
            XmlAddValChildInt(v, "Operation", entry.second.Operation);
            AddInt(v, "ID", entry.second.ID);
            XmlAddValChildW(v, "Name", entry.second.Name.c_str());
            AddInt(v, "Type", entry.second.Type);
        }
        added = true;
    }
    PrintXml(kPrintCommands, cmd, false);
    return added;
}

// The mask decides which fields of the record travel; the others are ignored, whatever they hold.
// ReadSetRoomUserStateRsp reports the fields of a reply with the same bits.
bool WriteSetRoomUserStateReq(TiXmlElement* cmd, uint32_t mask, const RoomUserInfo& user)
{
    if (!cmd || mask == 0) return false;
    XmlSetCmdId(cmd, kCmdSetRoomUserStateReq);
    AddInt(cmd, "UserID", user.UserID);
    if (mask & UCM_DATA_STATE) AddInt(cmd, "DataState", user.DataState);
    if (mask & UCM_RECORD_STATE) AddInt(cmd, "RecordState", user.RecordState);
    if (mask & UCM_SPEAKER_STATE) AddInt(cmd, "SpeakerState", user.SpeakerState);
    if (mask & UCM_DATA_SHARER_STATE) AddInt(cmd, "DataSharerState", user.DataSharerState);
    // The state is always sent together with its audio ID. The else branch covers a change of the
    // ID alone and keeps VNCAudioID from being written twice when both bits are set.
    if (mask & UCM_VNC_STATE) {
        AddInt(cmd, "VNCState", user.VNCState);
        AddInt(cmd, "VNCAudioID", user.VNCAudioID);
    } else if (mask & UCM_VNC_AUDIO_ID) {
        AddInt(cmd, "VNCAudioID", user.VNCAudioID);
    }
    if (mask & UCM_MEDIA_SHARE) {
        AddInt(cmd, "MediaShareState", user.MediaShareState);
        AddInt(cmd, "AudioShareID", user.AudioShareID);
        AddInt(cmd, "VideoShareID", user.VideoShareID);
    }
    if (mask & UCM_AUDIO_OUT_MUTE) AddInt(cmd, "AudioOutMute", user.AudioOutMute);
    if (mask & UCM_PRIVATE_TALK) {
        TiXmlElement* talk = AddGroup(cmd, "PrivateTalk");
        AddInt(talk, "DstUserID", user.PrivateTalk.DstUserID);
        AddInt(talk, "State", user.PrivateTalk.State);
    }
    if (mask & UCM_AUDIO_STATE) {
        TiXmlElement* a = AddGroup(cmd, "Audio");
        AddInt(a, "ID", user.Audio.ID);
        AddInt(a, "State", user.Audio.State);
    }
    // Sends one element for each channel in the record. With an empty map the bit adds nothing,
    // yet the request still counts as sendable.
    if (mask & UCM_VIDEO_STATE) {
        for (const auto& entry : user.Video) {
            TiXmlElement* v = AddGroup(cmd, "Video");
            AddInt(v, "ID", entry.second.ID);
            AddInt(v, "State", entry.second.State);
        }
    }
    if (mask & UCM_MANAGER_STATE) AddInt(cmd, "ManagerState", user.ManagerState);
    if (mask & UCM_GROUP_STATE) AddInt(cmd, "GroupState", user.GroupState);
    if (mask & UCM_INFO) {
        TiXmlElement* info = AddGroup(cmd, "Info");
        AddInt(info, "Sex", user.Contact.Sex);
        XmlAddValChildW(info, "DisplayName", user.Contact.DisplayName.c_str());
        XmlAddValChildW(info, "Tel", user.Contact.Tel.c_str());
        XmlAddValChildW(info, "Mobile", user.Contact.Mobile.c_str());
        XmlAddValChildW(info, "EMail", user.Contact.EMail.c_str());
        XmlAddValChildInt(info, "SeatList", user.SeatList);
    }
    // Sends RequestLanCode, not the LanCode that ReadRoomUserItem fills.
    if (mask & UCM_LAN_CODE) XmlAddValChildInt(cmd, "LanCode", user.RequestLanCode);
    // A user's contact data never reaches the log.
    if (!(mask & UCM_INFO)) PrintXml(kPrintCommands, cmd, false);
    return true;
}

// Splits the users by terminal type into two lists and keeps their permissions in a map keyed by
// UserID. An incomplete element does not void the reply: the users read before it are still
// delivered.
std::shared_ptr<SessionMsg> ReadRoomUserListRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = std::make_shared<RoomUserListMsg>();
    auto& [users, terminals, permissionMap] = msg->data;
    RoomUserInfo user;
    UserPermissionList permissions;
    for (const TiXmlElement* e = cmd->FirstChildElement("User"); e; e = e->NextSiblingElement("User")) {
        if (!ReadRoomUserItem(e, user, permissions)) {
            QZLOG("ReadRoomUserListRsp: an incomplete User element ends the list after %u users.\n",
                  static_cast<unsigned>(users.size() + terminals.size()));
            break;
        }
        // Done while the record is still in place, since the next statement moves it into a list.
        // A user without permissions gets no entry, so a lookup in the map must allow for a
        // missing key.
        if (!permissions.empty()) permissionMap[user.UserID] = std::move(permissions);
        (IsTerminalType(user.TerminalType) ? terminals : users).push_back(std::move(user));
    }
    return msg;
}

// Delivers the users read before the first incomplete element. A reply without User elements gives
// an empty list, not a null pointer.
std::shared_ptr<SessionMsg> ReadQueryOfflineUserRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = std::make_shared<OfflineUserListMsg>();
    RoomUserInfo user;
    for (const TiXmlElement* e = cmd->FirstChildElement("User"); e; e = e->NextSiblingElement("User")) {
        if (!ReadOfflineUserItem(e, user)) {
            QZLOG("ReadQueryOfflineUserRsp: an incomplete User element ends the list after %u users.\n",
                  static_cast<unsigned>(msg->data.size()));
            break;
        }
        msg->data.push_back(std::move(user));
    }
    return msg;
}

// Only a failed read is refused; unlike ReadSetRoomUserStateRsp, there is no separate test for a
// UserID of 0.
std::shared_ptr<SessionMsg> ReadUserLogoutRsp(const TiXmlElement* cmd)
{
    uint32_t userId = 0;
    if (!cmd || !GetU32(cmd, "UserID", &userId, 0)) {
        QZLOG("ReadUserLogoutRsp: no UserID.\n");
        return nullptr;
    }
    auto msg = std::make_shared<UserLogoutMsg>();
    msg->data = userId;
    return msg;
}

// Both ids are required, and the tuple holds KickID first and UserID second. They have the same
// type, so the compiler would not notice a swap.
std::shared_ptr<SessionMsg> ReadKickUserRsp(const TiXmlElement* cmd)
{
    uint32_t kickId = 0;
    uint32_t userId = 0;
    if (!cmd || !GetU32(cmd, "KickID", &kickId, 0) || !GetU32(cmd, "UserID", &userId, 0)) {
        QZLOG("ReadKickUserRsp: KickID or UserID missing.\n");
        return nullptr;
    }
    auto msg = std::make_shared<KickUserMsg>();
    msg->data = std::make_tuple(kickId, userId);
    return msg;
}

// Only the UserID is required. The audioGiven and videoGiven flags are set for the parts that were
// read, so the receiver should check them before it applies a part.
std::shared_ptr<SessionMsg> ReadSetUserAVInfoRsp(const TiXmlElement* cmd)
{
    uint32_t userId = 0;
    if (!cmd || !GetU32(cmd, "UserID", &userId, 0)) {
        QZLOG("ReadSetUserAVInfoRsp: no UserID.\n");
        return nullptr;
    }
    auto msg = std::make_shared<SetUserAVInfoMsg>();
    auto& [id, audioGiven, audio, videoGiven, video, defVideoDevId] = msg->data;
    id = userId;
    if (const TiXmlElement* a = FirstChild(cmd, "Audio")) {
        // An Audio element without Operation is ignored: its ID and Name are not read and
        // audioGiven is not set.
        if (GetI32(a, "Operation", &audio.Operation, 1)) {
            GetU8(a, "ID", &audio.ID, 0);
            GetText(a, "Name", audio.Name);
            audio.State = 0;
            audio.Valid = 1;
            audioGiven = 1;
        }
    }
    GetI32(cmd, "DefVideoDevID", &defVideoDevId, -1);
    for (const TiXmlElement* v = FirstChild(cmd, "Video"); v; v = v->NextSiblingElement("Video")) {
        VideoChannel channel;
        // Skips just this channel and goes on with the next, whereas ReadRoomUserItem stops at the
        // first incomplete one.
        if (!GetI32(v, "Operation", &channel.Operation, 0)) continue;
        GetU8(v, "ID", &channel.ID, 0);
        GetText(v, "Name", channel.Name);
        GetU8(v, "Type", &channel.Type, 0);
        channel.State = 0;
        channel.Valid = 1;
        // Keyed by channel ID, so of two Video elements with the same ID the later one replaces
        // the earlier.
        video[channel.ID] = channel;
        videoGiven = 1;
    }
    return msg;
}

// Turns a partial update into a record plus a mask of what it contains. Fields without their bit
// may hold a fallback or a half-read group, so the receiver must go by the mask and not by the
// values.
std::shared_ptr<SessionMsg> ReadSetRoomUserStateRsp(const TiXmlElement* cmd)
{
    uint32_t userId = 0;
    // A UserID of 0 is refused like a missing one.
    if (!cmd || !GetU32(cmd, "UserID", &userId, 0) || userId == 0) {
        QZLOG("ReadSetRoomUserStateRsp: no UserID.\n");
        return nullptr;
    }
    auto msg = std::make_shared<SetRoomUserStateMsg>();
    auto& [mask, user] = msg->data;
    mask = 0;
    user.UserID = userId;
    GetU32(cmd, "SrcUserID", &user.SrcUserID, 0xFFFFFFFFu);
    if (GetU8(cmd, "DataState", &user.DataState, 255)) mask |= UCM_DATA_STATE;
    if (GetU8(cmd, "DataSharerState", &user.DataSharerState, 255)) mask |= UCM_DATA_SHARER_STATE;
    if (GetU8(cmd, "RecordState", &user.RecordState, 255)) mask |= UCM_RECORD_STATE;
    if (GetU8(cmd, "SpeakerState", &user.SpeakerState, 255)) mask |= UCM_SPEAKER_STATE;
    // Mirrors the writer: VNCAudioID is optional beside VNCState and covered by the same bit, and
    // gets its own bit only when it comes alone.
    if (GetU8(cmd, "VNCState", &user.VNCState, 255)) {
        GetU8(cmd, "VNCAudioID", &user.VNCAudioID, 0);
        mask |= UCM_VNC_STATE;
    } else if (GetU8(cmd, "VNCAudioID", &user.VNCAudioID, 0)) {
        mask |= UCM_VNC_AUDIO_ID;
    }
    // Each share key is read only when the one before it was given.
    if (GetU8(cmd, "MediaShareState", &user.MediaShareState, 0) && GetU8(cmd, "AudioShareID", &user.AudioShareID, 0) &&
        GetU8(cmd, "VideoShareID", &user.VideoShareID, 0))
        mask |= UCM_MEDIA_SHARE;
    if (GetU8(cmd, "AudioOutMute", &user.AudioOutMute, 255)) mask |= UCM_AUDIO_OUT_MUTE;
    if (const TiXmlElement* talk = FirstChild(cmd, "PrivateTalk")) {
        // All three keys are needed for the bit. If only State is missing, both user ids are
        // already stored but the bit stays clear.
        if (GetU32(talk, "OptUserID", &user.PrivateTalk.OptUserID, 0xFFFFFFFFu) &&
            GetU32(talk, "DstUserID", &user.PrivateTalk.DstUserID, 0xFFFFFFFFu) &&
            GetU8(talk, "State", &user.PrivateTalk.State, 255))
            mask |= UCM_PRIVATE_TALK;
    }
    if (const TiXmlElement* a = FirstChild(cmd, "Audio")) {
        // Both keys are read before the test, so State is read even when ID is missing; the bit
        // still needs both.
        bool hasId = GetU8(a, "ID", &user.Audio.ID, 0);
        bool hasState = GetU8(a, "State", &user.Audio.State, 0);
        if (hasId && hasState) mask |= UCM_AUDIO_STATE;
    }
    for (const TiXmlElement* v = FirstChild(cmd, "Video"); v; v = v->NextSiblingElement("Video")) {
        VideoChannel channel;
        // Neither key is required here. 255 is the fallback for both, and channels that end up
        // with the same ID share one map entry, where the last one stands.
        GetU8(v, "ID", &channel.ID, 255);
        GetU8(v, "State", &channel.State, 255);
        user.Video[channel.ID] = channel;
    }
    // Derived from the map, so a single Video element is enough to set the bit.
    if (!user.Video.empty()) mask |= UCM_VIDEO_STATE;
    if (GetU8(cmd, "ManagerState", &user.ManagerState, 0)) mask |= UCM_MANAGER_STATE;
    if (GetU8(cmd, "GroupState", &user.GroupState, 0)) mask |= UCM_GROUP_STATE;
    if (const TiXmlElement* info = FirstChild(cmd, "Info")) {
        GetU8(info, "Sex", &user.Contact.Sex, 0);
        GetText(info, "DisplayName", user.Contact.DisplayName);
        GetText(info, "Tel", user.Contact.Tel);
        GetText(info, "Mobile", user.Contact.Mobile);
        GetText(info, "EMail", user.Contact.EMail);
        GetI32(info, "SeatList", &user.SeatList, 1000);
        // The presence of the Info element alone sets the bit, even when some of its keys are
        // missing.
        mask |= UCM_INFO;
    }
    return msg;
}

} // namespace meetingcore
