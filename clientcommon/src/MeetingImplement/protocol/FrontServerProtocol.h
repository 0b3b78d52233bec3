// Commands of the front server: user login (30000/30001), room list (30002/30003), room login
// (30004/30005), and the three one-way commands that free a room, log out of it and leave the
// server (30006, 30008, 30010).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "config/AppConfigParam.h"
#include "config/LoginRecords.h"
#include "config/RoomRecords.h"
#include "protocol/MeetingImplementUtil.h"
#include "session/SessionMsg.h"

class TiXmlElement;

namespace avcore {
class IXvpConnection;
}

namespace meetingcore {

// The user's place in the server domain, from reply 30001.
struct LocalDoMainInfo {
    int32_t LocalUserID = 0;
    std::string LocalNodeID;
    std::string Version; // the `ver` attribute of the reply
};

using FrontUserLoginMsg = SessionMsgMultiData<int32_t, LocalDoMainInfo>;
using QueryUserRoomListMsg = SessionMsgMultiData<int32_t, std::list<RoomInfo>, int32_t>;
using LoginFrontRoomMsg = SessionMsgMultiData<int32_t, RoomInfo>;

// Writers take the `cmd` element first, print it to the log with every secret masked, and return
// false when nothing may be sent.

// 30000. `config` is the client configuration; `connection` gives the address of `session`
// (LoginServerAddr). False for a null element, login or configuration, and for a password
// whose UTF-8 form needs 259 bytes or more, or a password or token that is not valid UTF-16.
bool WriteFrontUserLoginReq(TiXmlElement* element, uint16_t session, const LoginParam* login,
                            const AppConfigParam* config, avcore::IXvpConnection* connection);
// 30002.
bool WriteQueryUserRoomListReq(TiXmlElement* element, int32_t getAllList);
// 30004. A null password sends an empty RoomPassword; a null node id leaves RoomNodeID out.
// False for a password that is not valid UTF-16.
bool WriteLoginFrontRoomReq(TiXmlElement* element, uint32_t roomId, const char16_t* roomPassword,
                            const char* roomNodeId, int32_t roomAppId);
// 30006. Null texts leave their fields out.
bool WriteFreeFrontRoomReq(TiXmlElement* element, uint32_t roomId, const char* roomNodeId, const char* token);
// 30008.
bool WriteLogoutFrontRoomReq(TiXmlElement* element, uint32_t roomId, const char* roomNodeId);
// 30010.
bool WriteExitFrontServerReq(TiXmlElement* element);

// Readers: an empty pointer for a null element (and for a 30003 of result 0 without RoomNodeID).
std::shared_ptr<SessionMsg> ReadFrontUserLoginRsp(TiXmlElement* element);
std::shared_ptr<SessionMsg> ReadQueryUserRoomListRsp(TiXmlElement* element);
std::shared_ptr<SessionMsg> ReadLoginFrontRoomRsp(TiXmlElement* element);

} // namespace meetingcore
