/*
 * Checks a chat line from the host, wraps it in a ChatMsgInfo and gives it to the meeting's chat
 * object. The text is tested before the room, so a bad line gives ERR_INVALID_PARAM even outside a
 * meeting. After that come the room state and the send itself, each with its own logged failure.
 */
#include "VynChatManager.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"
#include "MeetingInside/MeetingChatImpl.h"
#include "MeetingInside/MeetingInsideDataContainer.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "MeetingInside/MeetingInsideMVP.h"
#include "SdkCall.h"
#include "SdkInsideObjects.h"
#include "SdkNotify.h"
#include "protocol/RoomStateRecords.h"

#include <memory>
#include <string>

namespace XV_SDK {

VynChatManager* VynChatManager::Instance()
{
    // Left to the end of the process: a host thread may still call it while the exit handlers run.
    static commonutil::ExitProof<VynChatManager> manager;
    return &*manager;
}

void VynChatManager::setEventHandler(IEventHandler* handler)
{
    // A handler that does not implement IChatEventHandler becomes null in the cast and is passed
    // on as null.
    SdkNotify::Instance()->SetChatEventHandler(dynamic_cast<IChatEventHandler*>(handler));
}

int VynChatManager::sendChatMessage(int dstUserId, const char16_t* text)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOGW(u"SDK VynChatManager::sendChatMessage[%d,%s].\n", dstUserId, text ? text : u"");
    if (!text) return ERR_INVALID_PARAM;
    const std::u16string line = text;
    // The limit counts UTF-16 units, so a character outside the basic plane uses two of them. A
    // line of exactly kMaxChatMessageLength units is accepted.
    if (line.size() > static_cast<size_t>(kMaxChatMessageLength)) {
        QZLOG("SDK VynChatManager::sendChatMessage: %zu units, more than %d: refused.\n", line.size(),
              kMaxChatMessageLength);
        return ERR_INVALID_PARAM;
    }
    // The line goes out as UTF-8: one that does not convert would arrive empty.
    std::string narrow;
    // The UTF-8 result serves only as a test; the message below carries the UTF-16 line.
    if (!commonutil::Utf16ToUtf8(line.data(), line.size(), narrow)) {
        QZLOG("SDK VynChatManager::sendChatMessage: a surrogate without its pair: refused.\n");
        return ERR_INVALID_PARAM;
    }
    // The room's own error code is returned unchanged, so the host can tell this from a failed
    // send.
    if (const int sendable = RoomSendable(); sendable != ERR_SUCCESS) {
        QZLOG("SDK VynChatManager::sendChatMessage: no started room (%d).\n", sendable);
        return sendable;
    }
    MeetingInsideObjects& objects = MeetingInsideFrame::Instance()->GetObjects();
    meetingcore::ChatMsgInfo message;
    message.Text = line;
    message.DstUserID = static_cast<uint32_t>(dstUserId);
    // Without a data container the sender id is 0, and the message is still offered to the chat
    // object.
    message.SrcUserID = objects.dataContainer ? objects.dataContainer->GetLocalUserId() : 0;
    message.NeedCheck = 0;
    std::shared_ptr<MeetingChatImpl> chat = objects.mvp->GetChat();
    if (!chat || !chat->SendChatMsg(message)) {
        QZLOG("SDK VynChatManager::sendChatMessage: not sent.\n");
        return ERR_FAIL;
    }
    return ERR_SUCCESS;
}

} // namespace XV_SDK
