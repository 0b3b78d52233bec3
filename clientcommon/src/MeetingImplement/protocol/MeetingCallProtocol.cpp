/*
 * Translates terminal calls, file offers and audio/video mix settings between records and XML
 * commands. A writer sets the command id on the caller's element and adds the fields; it sends
 * nothing itself, and false tells the caller not to send. Most readers return an empty pointer
 * when something they require is absent, while the invite reply skips incomplete entries and keeps
 * the rest. Terminal replies name a call by its number, which links results and state changes to
 * the invitation.
 */
#include "protocol/MeetingCallProtocol.h"

#include <tinyxml.h>

#include <utility>

#include "CommonUtil/XmlUtil.h"
#include "protocol/CommandIds.h"
#include "protocol/ProtocolXmlUtil.h"

namespace meetingcore {

using namespace protocolxml;

namespace {

// A missing type counts as 1. The number is cast without a range check, which is well defined
// because CallType has int32_t as its fixed underlying type: a value this client does not know is
// passed on unchanged.
CallInfo::CallType ReadCallType(const TiXmlElement* cmd)
{
    int32_t type = 1;
    GetI32(cmd, "CallType", &type, 1);
    return static_cast<CallInfo::CallType>(type);
}

} // namespace

// ---- terminal calls ----

bool WriteTerminalInviteReq(TiXmlElement* cmd, CallInfo::CallType type, const std::list<CallInfo>& calls)
{
    // An empty list is refused before the element is touched, so no id is set on it.
    if (!cmd || calls.empty()) return false;
    XmlSetCmdId(cmd, kCmdTerminalInviteReq);
    XmlAddValChildInt(cmd, "CallType", type);
    for (const CallInfo& call : calls) {
        TiXmlElement* info = AddGroup(cmd, "ReqCallInfo");
        // OmitCalleeUserID starts as 1, so a caller who wants the id sent must clear it: id 1024
        // goes out as 0 with the flag at 1, and as 1024 with the flag at 0.
        AddInt(info, "CalleeUserID", call.OmitCalleeUserID != 0 ? 0u : call.CalleeUserID);
        XmlAddValChildW(info, "CalleeNum", call.CalleeNum.c_str());
        XmlAddValChildW(info, "CalleeNickName", call.CalleeNickName.c_str());
    }
    return true;
}

bool WriteTerminalInviteListReq(TiXmlElement* cmd, CallInfo::CallType type, const std::list<CallInfo>& calls)
{
    if (!cmd || calls.empty()) return false;
    XmlSetCmdId(cmd, kCmdTerminalInviteListReq);
    XmlAddValChildInt(cmd, "CallType", type);
    // One group holds all the numbers, so two calls give a single ReqCallList with two CalleeNum
    // children. User ids and nicknames are not sent in this form.
    TiXmlElement* list = AddGroup(cmd, "ReqCallList");
    for (const CallInfo& call : calls) XmlAddValChildW(list, "CalleeNum", call.CalleeNum.c_str());
    return true;
}

bool WriteTerminalInviteCallerReq(TiXmlElement* cmd, uint32_t callerUserId, uint32_t roomId, CallInfo::CallType type)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdTerminalInviteCallerReq);
    XmlAddValChildInt(cmd, "CallType", type);
    AddInt(cmd, "CallerUserID", callerUserId);
    AddInt(cmd, "RoomID", roomId);
    return true;
}

std::shared_ptr<SessionMsg> ReadTerminalInviteRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = std::make_shared<TerminalInviteMsg>();
    auto& [type, result, calls] = msg->data;
    // Failure values come first, so a reply without OprResult is returned as -1 with no calls.
    type = static_cast<CallInfo::CallType>(1);
    result = -1;
    // Zero and above count as success here, so a result of 3 still has its calls read; a negative
    // one leaves the list empty.
    if (GetI32(cmd, "OprResult", &result, -1) && result >= 0) {
        for (const TiXmlElement* e = cmd->FirstChildElement("ReqCallInfo"); e;
             e = e->NextSiblingElement("ReqCallInfo")) {
            CallInfo call;
            // An entry lacking its id or number is skipped without failing the reply. The id goes
            // into ReplyCalleeUserID, apart from CalleeUserID, which belongs to the request.
            if (!GetU32(e, "CalleeUserID", &call.ReplyCalleeUserID, 0)) continue;
            if (!GetRequiredText(e, "CalleeNum", call.CalleeNum)) continue;
            calls.push_back(std::move(call));
        }
    }
    // Read outside the success branch, so a failed invitation also tells which kind of call it
    // was.
    type = ReadCallType(cmd);
    return msg;
}

std::shared_ptr<SessionMsg> ReadTerminalInviteListRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = std::make_shared<TerminalInviteListMsg>();
    auto& [type, result, call] = msg->data;
    call = CallInfo();
    // A missing OprResult reads as 0 here, whereas ReadTerminalInviteRsp falls back to -1.
    GetI32(cmd, "OprResult", &result, 0);
    // The number is the only thing that says which call the result belongs to, so a reply without
    // it is dropped.
    if (!GetRequiredText(cmd, "CalleeNum", call.CalleeNum)) return nullptr;
    type = ReadCallType(cmd);
    return msg;
}

std::shared_ptr<SessionMsg> ReadTerminalCallStateRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    auto msg = std::make_shared<TerminalCallStateMsg>();
    auto& [type, state, cause, number] = msg->data;
    if (!GetI32(cmd, "CallState", &state, 0)) return nullptr;
    // Optional, unlike the state and the number: -1 stands for a cause that was not given.
    GetI32(cmd, "ReleaseCause", &cause, -1);
    if (!GetRequiredText(cmd, "CalleeNum", number)) return nullptr;
    type = ReadCallType(cmd);
    return msg;
}

// ---- file offers ----

bool WriteSendFileReq(TiXmlElement* cmd, const std::list<uint32_t>& receivers, const GUID& fileId,
                      const std::u16string& name, int32_t size, const ServerParam& server)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdSendFileReq);
    TiXmlElement* dst = AddGroup(cmd, "DstUser");
    for (uint32_t id : receivers) AddInt(dst, "UserID", id);
    TiXmlElement* info = AddGroup(cmd, "FileInfo");
    XmlAddValChildGuid(info, "Guid", fileId);
    XmlAddValChildW(info, "Name", name.c_str());
    XmlAddValChildInt(info, "Size", size);
    // ReadSendFileRsp reads these three under the same keys into a ServerParam, so writer and
    // reader have to change together.
    XmlAddValChildInt(info, "CheckCode", server.CheckCode);
    XmlAddValChildInt(info, "SrvAppID", server.AppID);
    XmlAddValChildW(info, "SrvAddrLink", server.Link.c_str());
    return true;
}

std::shared_ptr<SessionMsg> ReadSendFileRsp(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    const TiXmlElement* info = cmd->FirstChildElement("FileInfo");
    if (!info) return nullptr;
    auto msg = std::make_shared<SendFileMsg>();
    auto& [srcUserId, fileId, name, size, server] = msg->data;
    // Cleared first, so the id has a defined value whatever the Guid read below finds.
    fileId = GUID{};
    // The sender stands on the command itself, beside FileInfo and not inside it.
    GetU32(cmd, "SrcUserID", &srcUserId, 0);
    XmlGetChildValWString(info, "Name", name);
    GetU32(info, "Size", &size, 0);
    XmlGetChildValGuid(info, "Guid", &fileId);
    GetI32(info, "CheckCode", &server.CheckCode, 0);
    GetI32(info, "SrvAppID", &server.AppID, 0);
    XmlGetChildValWString(info, "SrvAddrLink", server.Link);
    return msg;
}

// ---- audio/video mix ----

bool WriteQueryAVMixParamReq(TiXmlElement* cmd)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdQueryAVMixParamReq);
    return true;
}

bool WriteSetAVMixParamReq(TiXmlElement* cmd, int32_t enableDefault, const AudioMixParam& audio,
                           const VideoMixParam& video)
{
    if (!cmd) return false;
    XmlSetCmdId(cmd, kCmdSetAVMixParamReq);
    // The flag does not shorten the command: both groups follow in full whatever its value.
    XmlAddValChildInt(cmd, "EnableDefault", enableDefault);
    // EncoderID occurs for audio and for video, and only the enclosing group tells the two apart.
    TiXmlElement* a = AddGroup(cmd, "Audio");
    XmlAddValChildInt(a, "FecType", audio.FecType);
    XmlAddValChildInt(a, "EncoderID", audio.EncoderID);
    TiXmlElement* v = AddGroup(cmd, "Video");
    XmlAddValChildInt(v, "Width", video.Width);
    XmlAddValChildInt(v, "Height", video.Height);
    XmlAddValChildInt(v, "FrameRate", video.FrameRate);
    XmlAddValChildInt(v, "Bitrate", video.Bitrate);
    XmlAddValChildInt(v, "EncoderID", video.EncoderID);
    XmlAddValChildInt(v, "EncoderMode", video.EncoderMode);
    XmlAddValChildInt(v, "VBRQuality", video.VBRQuality);
    XmlAddValChildInt(v, "KeyFrameInterval", video.KeyFrameInterval);
    return true;
}

} // namespace meetingcore
