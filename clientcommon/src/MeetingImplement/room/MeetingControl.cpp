/*
 * Sends the request that silences the meeting in the local user's name, and tells the listeners
 * which user asked when such a message comes in.
 */
#include "room/MeetingControl.h"

#include "CommonUtil/QzCLogUtil.h"
#include "protocol/CommandPayloads.h"
#include "protocol/MeetingRightsProtocol.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionMsg.h"

namespace meetingcore {

void MeetingRoom::MeetingControl::MeetingSilent()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingControl::MeetingSilent");
    // Without a session from StartedSession() nothing is sent, and the caller is not told.
    if (ServerMsgProcessor* session = StartedSession())
        session->SendCmd(WriteMeetingSilentReq, GetRoom()->LocalUserID());
}

void MeetingRoom::MeetingControl::OnMeetingSilentData(const std::shared_ptr<SessionMsg>& message)
{
    const bool read = DispatchReply<kCmdMeetingSilentRsp>(message, [this](uint32_t& src) {
        NotifyAll([src](IMeetingControlNotify* listener) { listener->OnMeetingSilent(src); });
    });
    if (!read) LogIgnoredPayload("MeetingRoom::MeetingControl::OnMeetingSilentData");
}

} // namespace meetingcore
