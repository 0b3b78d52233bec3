/*
 * Passes chat and system messages between the room's session and its listeners without storing
 * them. Outgoing calls need a started session and are dropped without one. Incoming replies are
 * decoded by command id and handed to the listeners, or logged when they cannot be read.
 */
#include "room/MeetingMessage.h"

#include "CommonUtil/QzCLogUtil.h"
#include "protocol/CommandPayloads.h"
#include "protocol/MeetingChatProtocol.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionMsg.h"

namespace meetingcore {

void MeetingRoom::MeetingMessage::CheckChatMsg(const ChatMsgInfo& message, int verdict)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingMessage::CheckChatMsg");
    // With no started session the verdict is lost without a report to the caller. The cast fixes
    // the verdict at 32 bits for the command.
    if (ServerMsgProcessor* session = StartedSession())
        session->SendCmd(WriteCheckChatMsgReq, message, static_cast<int32_t>(verdict));
}

bool MeetingRoom::MeetingMessage::SendChatMsg(const ChatMsgInfo& message)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingMessage::SendChatMsg");
    ServerMsgProcessor* session = StartedSession();
    // True says only that SendCmd succeeded, not that the chat was delivered or passed a check.
    return session && session->SendCmd(WriteSendChatMsgReq, message);
}

void MeetingRoom::MeetingMessage::OnSystemMsgData(const std::shared_ptr<SessionMsg>& message)
{
    // Listeners see the message decoded for this call by reference and must copy what they want to
    // keep.
    const bool read = DispatchReply<kCmdSysMsgRsp>(message, [this](SystemMsg& msg) {
        NotifyAll([&](IMeetingMessageNotify* listener) { listener->OnSystemMsg(msg); });
    });
    if (!read) LogIgnoredPayload("MeetingRoom::MeetingMessage::OnSystemMsgData");
}

void MeetingRoom::MeetingMessage::OnChatMsgData(const std::shared_ptr<SessionMsg>& message)
{
    const bool read = DispatchReply<kCmdChatMsgRsp>(message, [this](ChatMsgInfo& msg) {
        NotifyAll([&](IMeetingMessageNotify* listener) { listener->OnChatMsg(msg); });
    });
    if (!read) LogIgnoredPayload("MeetingRoom::MeetingMessage::OnChatMsgData");
}

void MeetingRoom::MeetingMessage::OnCheckChatMsgData(const std::shared_ptr<SessionMsg>& message)
{
    const bool read =
        DispatchReply<kCmdCheckChatMsgRsp>(message, [this](uint32_t& serial, uint32_t& checker, int32_t& result) {
            NotifyAll([&](IMeetingMessageNotify* listener) { listener->OnCheckChatMsg(serial, checker, result); });
        });
    if (!read) LogIgnoredPayload("MeetingRoom::MeetingMessage::OnCheckChatMsgData");
}

} // namespace meetingcore
