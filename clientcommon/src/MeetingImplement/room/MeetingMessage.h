// The room's feature object for chat and system messages. It sends what it is given (a chat, or a
// moderator's verdict on a chat held for checking) and reports what arrives; it keeps no history.
#pragma once

#include "protocol/RoomStateRecords.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

#include <cstdint>
#include <memory>

namespace meetingcore {

class IMeetingMessageNotify : public INotify {
public:
    virtual void OnSystemMsg(const SystemMsg& /*message*/) {}
    virtual void OnChatMsg(const ChatMsgInfo& /*message*/) {}
    // The check user and the result are 0xFFFFFFFF and -1 when the verdict does not carry them.
    virtual void OnCheckChatMsg(uint32_t /*serialNumber*/, uint32_t /*checkUserId*/, int /*checkResult*/) {}
};

class IMeetingMessageAction : public IRoomAction {
public:
    virtual void CheckChatMsg(const ChatMsgInfo& message, int verdict) = 0;
    // False when the room has not started or the line was not sent.
    virtual bool SendChatMsg(const ChatMsgInfo& message) = 0;
};

class MeetingRoom::MeetingMessage : public RoomFeature<IMeetingMessageAction, IMeetingMessageNotify> {
public:
    using RoomFeature::RoomFeature;

    void CheckChatMsg(const ChatMsgInfo& message, int verdict) override;
    bool SendChatMsg(const ChatMsgInfo& message) override;

    // ---- inbound (meeting pump) ----
    void OnSystemMsgData(const std::shared_ptr<SessionMsg>& message);    // 6618
    void OnChatMsgData(const std::shared_ptr<SessionMsg>& message);      // 6612
    void OnCheckChatMsgData(const std::shared_ptr<SessionMsg>& message); // 6629
};

} // namespace meetingcore
