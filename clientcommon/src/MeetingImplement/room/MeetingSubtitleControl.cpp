/*
 * Carries subtitle commands from callers to the server and subtitle events from the server to the
 * listeners. Requests go out through StartedSession and are dropped without a result when it
 * yields no session. Starting or stopping a subtitle changes nothing here: listeners hear of it
 * when the matching message comes in.
 */
#include "room/MeetingSubtitleControl.h"

#include "CommonUtil/QzCLogUtil.h"
#include "protocol/CommandPayloads.h"
#include "protocol/MeetingChatProtocol.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionMsg.h"

namespace meetingcore {

void MeetingRoom::MeetingSubtitleControl::StartSubtitle(const std::list<uint32_t>& users,
                                                        const MeetingSubtitle& subtitle)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingSubtitleControl::StartSubtitle");
    if (ServerMsgProcessor* session = StartedSession()) session->SendCmd(WriteStartSubtitleReq, users, subtitle);
}

void MeetingRoom::MeetingSubtitleControl::StopSubtitle()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingSubtitleControl::StopSubtitle");
    if (ServerMsgProcessor* session = StartedSession()) session->SendCmd(WriteStopSubtitleReq);
}

void MeetingRoom::MeetingSubtitleControl::OnSubtitleData(const std::shared_ptr<SessionMsg>& message)
{
    // The lambda runs when the payload can be read as a subtitle; otherwise no listener is called
    // and the message is just logged.
    const bool read = DispatchReply<kCmdSubtitleRsp>(message, [this](MeetingSubtitle& subtitle) {
        NotifyAll([&](IMeetingSubtitleNotify* listener) { listener->OnStartSubtitle(subtitle); });
    });
    if (!read) LogIgnoredPayload("MeetingRoom::MeetingSubtitleControl::OnSubtitleData");
}

void MeetingRoom::MeetingSubtitleControl::OnStopSubtitleData()
{
    NotifyAll([](IMeetingSubtitleNotify* listener) { listener->OnStopSubtitle(); });
}

} // namespace meetingcore
