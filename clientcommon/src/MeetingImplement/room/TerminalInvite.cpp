/*
 * Sends terminal call requests through SendWhileStarted and turns the server's three kinds of
 * reply into listener calls. Each handler follows one path: DispatchReply unpacks the message for
 * the command named in its template argument, the lambda receives the typed fields, and NotifyAll
 * hands them to every listener. Nothing ties a reply to an earlier request here, so listeners must
 * match them by the fields they are given.
 */
#include "room/TerminalInvite.h"

#include "protocol/CommandPayloads.h"
#include "room/RoomFeatureUtil.h"
#include "session/SessionMsg.h"

namespace meetingcore {

void MeetingRoom::TerminalInvite::ReqCallInfo(CallInfo::CallType type, const std::list<CallInfo>& calls)
{
    // The bool from SendWhileStarted is discarded here and in the next two methods, so a caller
    // gets no sign that a request was not sent because the room had not started.
    SendWhileStarted(GetRoom(), WriteTerminalInviteReq, type, calls);
}

void MeetingRoom::TerminalInvite::ReqCallList(CallInfo::CallType type, const std::list<CallInfo>& calls)
{
    SendWhileStarted(GetRoom(), WriteTerminalInviteListReq, type, calls);
}

void MeetingRoom::TerminalInvite::SendCallerRoom(uint32_t callerUserId, uint32_t roomId, CallInfo::CallType type)
{
    SendWhileStarted(GetRoom(), WriteTerminalInviteCallerReq, callerUserId, roomId, type);
}

void MeetingRoom::TerminalInvite::OnCallInfoListData(SessionData* data)
{
    if (!data) return;
    LogIfUndelivered(DispatchReply<kCmdTerminalInviteRsp>(
                         data->message,
                         [&](CallInfo::CallType& type, int32_t& result, std::list<CallInfo>& calls) {
                             NotifyAll([&](ITerminalInviteNotify* listener) {
                                 listener->OnCallInfoList(type, result, calls);
                             });
                         }),
                     "TerminalInvite::OnCallInfoListData");
}

void MeetingRoom::TerminalInvite::OnCallStateData(SessionData* data)
{
    if (!data) return;
    LogIfUndelivered(DispatchReply<kCmdTerminalCallStateRsp>(
                         data->message,
                         [&](CallInfo::CallType& type, int32_t& state, int32_t& cause, std::u16string& number) {
                             NotifyAll([&](ITerminalInviteNotify* listener) {
                                 listener->OnCallState(type, state, cause, number);
                             });
                         }),
                     "TerminalInvite::OnCallStateData");
}

void MeetingRoom::TerminalInvite::OnCallInfoData(SessionData* data)
{
    if (!data) return;
    // Here the command with List in its name yields a single CallInfo, while kCmdTerminalInviteRsp
    // above yields the whole list; the lambda's parameters show which form arrives.
    LogIfUndelivered(DispatchReply<kCmdTerminalInviteListRsp>(
                         data->message,
                         [&](CallInfo::CallType& type, int32_t& result, CallInfo& call) {
                             NotifyAll([&](ITerminalInviteNotify* listener) { listener->OnCallInfo(type, result, call); });
                         }),
                     "TerminalInvite::OnCallInfoData");
}

} // namespace meetingcore
