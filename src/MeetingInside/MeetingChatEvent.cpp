#include "MeetingInside/MeetingChatEvent.h"

#include "CommonUtil/QzCLogUtil.h"
#include "MeetingInside/RoomEventHold.h"
#include "SdkManager/SdkNotify.h"
#include "protocol/RoomStateRecords.h"

namespace meetinginside {

namespace {

void RaiseChatMessageNow(const meetingcore::ChatMsgInfo& message)
{
    XV_SDK::ChatMessage record{};
    // A text that cannot be allocated goes as empty rather than not at all.
    if (!record.text.assign(message.Text.c_str()))
        QZLOG("RaiseChatMessage: text of %zu units dropped.\n", message.Text.size());
    if (!record.srcLiveUserName.assign(message.SrcLiveUserName.c_str()))
        QZLOG("RaiseChatMessage: sender name dropped.\n");
    record.color = message.Color;
    record.srcUserId = static_cast<int32_t>(message.SrcUserID);
    record.dstUserId = static_cast<int32_t>(message.DstUserID);
    XV_SDK::SdkNotify::Instance()->RaiseChatEvent(&XV_SDK::IChatEventHandler::onChatMessage, record);
}

} // namespace

void RaiseChatMessage(MeetingToken meeting, const meetingcore::ChatMsgInfo& message)
{
    // The record itself is the hold's fixed share; its texts are counted as kept.
    const size_t textBytes =
        (message.Text.size() + message.SrcLiveUserName.size() + message.ExtraText.size()) * sizeof(char16_t);
    RoomEventHold::Instance().Raise(meeting, [message] { RaiseChatMessageNow(message); }, textBytes);
}

} // namespace meetinginside
