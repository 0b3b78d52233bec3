// Terminal calls (inviting terminals into the room by number), file offers to other users and
// the room's audio/video mix configuration.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "PlatformTypes.h"
#include "config/ServerParam.h"
#include "session/SessionMsg.h"

class TiXmlElement;

namespace meetingcore {

// One terminal call. Fields without a key are carried by no command; the caller's feature gives
// them their meaning.
struct CallInfo {
    // The kind of call; its values belong to the inviting feature and the server.
    enum CallType : int32_t {};

    uint32_t CallID = 0; // key in the call information manager
    std::u16string CalleeNickName;
    int32_t Value1 = 0;
    std::u16string CalleeNum; // the key by which replies name a call
    std::u16string Text1;
    int32_t Value2 = 0;
    int32_t RemoveMark = 0; // the manager removes a record only when this is 1
    int32_t Value3 = 0;
    int32_t Value4 = 0;
    uint32_t CalleeUserID = 0;      // as sent in 6741
    uint32_t ReplyCalleeUserID = 0; // as reply 6742 reports it
    uint8_t Flag1 = 1;
    uint8_t OmitCalleeUserID = 1; // not 0: 6741 sends CalleeUserID 0
    uint8_t CallMark = 1;
    int32_t CallState = 800;
};

struct AudioMixParam {
    int32_t EncoderID = 0;
    int32_t FecType = 0;
};

struct VideoMixParam {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t FrameRate = 0;
    int32_t Bitrate = 0;
    int32_t EncoderID = 0;
    int32_t EncoderMode = 0;
    int32_t VBRQuality = 0;
    int32_t KeyFrameInterval = 0;
};

using TerminalInviteMsg = SessionMsgMultiData<CallInfo::CallType, int32_t, std::list<CallInfo>>;       // 6742
using TerminalInviteListMsg = SessionMsgMultiData<CallInfo::CallType, int32_t, CallInfo>;             // 6744
using TerminalCallStateMsg = SessionMsgMultiData<CallInfo::CallType, int32_t, int32_t, std::u16string>; // 6745
using SendFileMsg = SessionMsgMultiData<uint32_t, GUID, std::u16string, uint32_t, ServerParam>;       // 6616

// ---- terminal calls ----
// 6741; false (nothing sent) for an empty list.
bool WriteTerminalInviteReq(TiXmlElement* cmd, CallInfo::CallType type, const std::list<CallInfo>& calls);
// 6743; false for an empty list.
bool WriteTerminalInviteListReq(TiXmlElement* cmd, CallInfo::CallType type, const std::list<CallInfo>& calls);
// 6746.
bool WriteTerminalInviteCallerReq(TiXmlElement* cmd, uint32_t callerUserId, uint32_t roomId, CallInfo::CallType type);

std::shared_ptr<SessionMsg> ReadTerminalInviteRsp(const TiXmlElement* cmd);     // 6742; empty only for null
std::shared_ptr<SessionMsg> ReadTerminalInviteListRsp(const TiXmlElement* cmd); // 6744; CalleeNum required
std::shared_ptr<SessionMsg> ReadTerminalCallStateRsp(const TiXmlElement* cmd);  // 6745; CallState, CalleeNum required

// ---- file offers ----
// 6516: always true; an empty receiver list still sends an empty DstUser group.
bool WriteSendFileReq(TiXmlElement* cmd, const std::list<uint32_t>& receivers, const GUID& fileId,
                      const std::u16string& name, int32_t size, const ServerParam& server);
// 6616: FileInfo required.
std::shared_ptr<SessionMsg> ReadSendFileRsp(const TiXmlElement* cmd);

// ---- audio/video mix ----
bool WriteQueryAVMixParamReq(TiXmlElement* cmd); // 6520; its reply 6620 is refused by the event process
bool WriteSetAVMixParamReq(TiXmlElement* cmd, int32_t enableDefault, const AudioMixParam& audio,
                           const VideoMixParam& video); // 6521

} // namespace meetingcore
