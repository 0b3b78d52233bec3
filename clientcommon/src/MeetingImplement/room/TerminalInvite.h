// The room's feature object for calling outside terminals into the meeting by their numbers:
// requests 6741, 6743 and 6746, and the server's answers and call progress 6742, 6744 and 6745.
#pragma once

#include "protocol/MeetingCallProtocol.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

#include <cstdint>
#include <list>
#include <string>

namespace meetingcore {

class ITerminalInviteNotify : public INotify {
public:
    virtual void OnCallInfoList(CallInfo::CallType /*type*/, int32_t /*result*/, const std::list<CallInfo>& /*calls*/) {}
    virtual void OnCallState(CallInfo::CallType /*type*/, int32_t /*callState*/, int32_t /*releaseCause*/,
                             const std::u16string& /*calleeNum*/) {}
    virtual void OnCallInfo(CallInfo::CallType /*type*/, int32_t /*result*/, const CallInfo& /*call*/) {}
};

class ITerminalInviteAction : public IRoomAction {
public:
    virtual void ReqCallInfo(CallInfo::CallType type, const std::list<CallInfo>& calls) = 0;
    virtual void ReqCallList(CallInfo::CallType type, const std::list<CallInfo>& calls) = 0;
    virtual void SendCallerRoom(uint32_t callerUserId, uint32_t roomId, CallInfo::CallType type) = 0;
};

struct SessionData;

class MeetingRoom::TerminalInvite : public RoomFeature<ITerminalInviteAction, ITerminalInviteNotify> {
public:
    using RoomFeature::RoomFeature;

    void ReqCallInfo(CallInfo::CallType type, const std::list<CallInfo>& calls) override;
    void ReqCallList(CallInfo::CallType type, const std::list<CallInfo>& calls) override;
    void SendCallerRoom(uint32_t callerUserId, uint32_t roomId, CallInfo::CallType type) override;

    // Commands 6742, 6745 and 6744 (pump thread).
    void OnCallInfoListData(SessionData* data);
    void OnCallStateData(SessionData* data);
    void OnCallInfoData(SessionData* data);
};

} // namespace meetingcore
