// Writers and readers of meeting-server commands. A writer fills the `cmd` element that
// ServerMsgProcessor::SendCmd hands it and returns whether it may be sent; a reader turns a
// received `cmd` element into one shared message, or an empty pointer (the command then counts
// as not handled).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "config/AppConfigParam.h"
#include "config/LoginRecords.h"
#include "config/RoomRecords.h"
#include "session/SessionMsg.h"
#include "protocol/UserRecords.h"

class TiXmlElement;

namespace avcore {
class IXvpConnection;
}

namespace meetingcore {

// Payload types of the commands below, as handlers name them in DispatchSessionMsg.
using LoginMeetingRoomMsg = SessionMsgMultiData<int32_t, std::list<DeptNodeInfo>, RoomSrvInfo, RoomInfo, RoomConfig,
                                                RoomDefaultAVConfig, RoomUserInfo, UserPermissionList,
                                                RoomLayoutAbility>;                                   // 6601
using RoomUserListMsg = SessionMsgMultiData<std::list<RoomUserInfo>, std::list<RoomUserInfo>, UserPermissionMap>; // 6602
using OfflineUserListMsg = SessionMsgSingleData<std::list<RoomUserInfo>>;                            // 6603
using UserLogoutMsg = SessionMsgSingleData<uint32_t>;                                                // 6605
using KickUserMsg = SessionMsgMultiData<uint32_t, uint32_t>;                                         // 6606
using SetUserAVInfoMsg =
    SessionMsgMultiData<uint32_t, int32_t, AudioChannel, int32_t, VideoChannelMap, int32_t>;         // 6608
using SetRoomUserStateMsg = SessionMsgMultiData<uint32_t, RoomUserInfo>;                              // 6609

// ---- parts of user records ----

// The local user's part of the room-login reply. A null element changes nothing.
void ReadLoginUserInfo(const TiXmlElement* userInfo, RoomUserInfo* user);
// Appends {tag, val} for each child with a `val`, skipping state 2 and tags of 31 or more
// characters. Either argument null: nothing.
void ReadUserPermissionList(const TiXmlElement* permissions, UserPermissionList* list);
// One `User` element of the user list; false when a required key is missing (the list ends).
// `permissions` receives the user's permission list (empty when there is none).
bool ReadRoomUserItem(const TiXmlElement* userElement, RoomUserInfo& user, UserPermissionList& permissions);
// One `User` element of the offline list, marked offline; false when a required key is missing.
bool ReadOfflineUserItem(const TiXmlElement* userElement, RoomUserInfo& user);

// Prints a command that carries users with their contact fields (Tel, Mobile, EMail, UserIP)
// written as "******"; the element itself is not changed.
void PrintUserXml(bool enabled, const TiXmlElement* element, bool longText);

// ---- room login ----

// 6501. The client configuration and the session's connection (for LoginServerAddr) come from the
// caller; false without an element or a client configuration, and for a room password that is
// not valid UTF-16 or whose UTF-8 form needs 259 bytes or more.
bool WriteLoginMeetingRoomReq(TiXmlElement* cmd, const AppConfigParam* config, avcore::IXvpConnection* connection,
                              uint16_t session, const LoginParam& login, const RoomInfo& room, int32_t lanCode,
                              const RoomLayoutAbility& layoutAbility);
// 6601; empty only for a null element.
std::shared_ptr<SessionMsg> ReadLoginMeetingRoomRsp(const TiXmlElement* cmd);

// ---- user list and user state ----

bool WriteQueryOfflineUserReq(TiXmlElement* cmd);                                             // 6503
bool WriteKickUserReq(TiXmlElement* cmd, uint32_t userId);                                    // 6506
// 6508: sent only when the audio channel, a default device id >= 0 or a non-empty map is given.
bool WriteSetUserAVInfoReq(TiXmlElement* cmd, uint32_t userId, const AudioChannel* audio,
                           const VideoChannelMap* video, int32_t defVideoDevId);
// 6509: UserID and the keys the mask selects; false for mask 0.
bool WriteSetRoomUserStateReq(TiXmlElement* cmd, uint32_t mask, const RoomUserInfo& user);

std::shared_ptr<SessionMsg> ReadRoomUserListRsp(const TiXmlElement* cmd);     // 6602
std::shared_ptr<SessionMsg> ReadQueryOfflineUserRsp(const TiXmlElement* cmd); // 6603
std::shared_ptr<SessionMsg> ReadUserLogoutRsp(const TiXmlElement* cmd);       // 6605
std::shared_ptr<SessionMsg> ReadKickUserRsp(const TiXmlElement* cmd);         // 6606
std::shared_ptr<SessionMsg> ReadSetUserAVInfoRsp(const TiXmlElement* cmd);    // 6608
std::shared_ptr<SessionMsg> ReadSetRoomUserStateRsp(const TiXmlElement* cmd); // 6609

} // namespace meetingcore
