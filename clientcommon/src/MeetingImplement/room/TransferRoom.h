// The room's feature object for moving a user to another room (relay 6758) and carrying that
// user's answer back (relay 6759).
#pragma once

#include "protocol/RelayRecords.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

#include <cstdint>
#include <memory>

namespace meetingcore {

class ITransferUserNotify : public INotify {
public:
    virtual void OnUserTransfer(const TransferUserParam& /*transfer*/) {}
    // The answering user and its result code.
    virtual void OnUserTransferResult(uint32_t /*userId*/, uint32_t /*result*/) {}
};

class ITransferUserAction : public IRoomAction {
public:
    virtual void TransferUserToOtherRoom(const TransferUserParam& transfer) = 0;
    virtual void SendTransferUserResult(uint32_t sender, uint32_t destination, uint32_t result) = 0;
};

struct SessionMsg;

class MeetingRoom::TransferRoom : public RoomFeature<ITransferUserAction, ITransferUserNotify> {
public:
    using RoomFeature::RoomFeature;

    void TransferUserToOtherRoom(const TransferUserParam& transfer) override;
    void SendTransferUserResult(uint32_t sender, uint32_t destination, uint32_t result) override;

    // Relay 6758 (pump thread), let through by the room only from an allowed sender; raised only
    // when it names that sender as the asker and the local user as the one to move.
    void OnTransferUser(uint32_t sender, const std::shared_ptr<SessionMsg>& message);
    // Relay 6759 addressed to the local user: the reader's (UserID, RetCode), raised only when
    // UserID is the relay's sender.
    void OnTransferUserResult(uint32_t sender, const std::shared_ptr<SessionMsg>& message);
};

} // namespace meetingcore
