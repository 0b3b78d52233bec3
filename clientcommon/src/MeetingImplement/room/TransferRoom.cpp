/*
 * Carries a room transfer between two clients: one side sends the request, the other receives it
 * in OnTransferUser and answers with SendTransferUserResult, and the answer arrives in
 * OnTransferUserResult. Both inbound handlers compare the ids in the payload with the relay's
 * sender before any listener is called. No pending transfer is remembered, so an answer is not
 * matched against an earlier request.
 */
#include "room/TransferRoom.h"

#include "CommonUtil/QzCLogUtil.h"
#include "protocol/CommandPayloads.h"
#include "protocol/MeetingDeviceRelayProtocol.h"
#include "room/RoomFeatureUtil.h"

namespace meetingcore {

void MeetingRoom::TransferRoom::TransferUserToOtherRoom(const TransferUserParam& transfer)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::TransferRoom::TransferUserToOtherRoom");
    SendWhileStarted(GetRoom(), WriteTransferUserMsg, transfer);
}

void MeetingRoom::TransferRoom::SendTransferUserResult(uint32_t sender, uint32_t destination, uint32_t result)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::TransferRoom::SendTransferUserResult");
    SendWhileStarted(GetRoom(), WriteTransferUserResultMsg, sender, destination, result);
}

// The ids inside a transfer's relays are the peer's own writing; they must match what the
// relay itself vouches for.
void MeetingRoom::TransferRoom::OnTransferUser(uint32_t sender, const std::shared_ptr<SessionMsg>& message)
{
    MeetingUserManager* users = GetDataContainer() ? GetDataContainer()->GetUserManager() : nullptr;
    // Without a user manager the local id stays 0, and the check below then drops every transfer.
    const uint32_t local = users ? users->GetLocalUserID() : 0;
    auto raise = [&](TransferUserParam& transfer) {
        // The separate test for 0 matters when the local id is unknown: a transfer naming user 0
        // would otherwise equal a local id of 0 and be raised.
        if (transfer.SrcUserID != sender || transfer.UserID == 0 || transfer.UserID != local) {
            QZLOG("TransferRoom::OnTransferUser from %u dropped: it names asker %u and user %u.\n", sender,
                  transfer.SrcUserID, transfer.UserID);
            return;
        }
        NotifyAll([&](ITransferUserNotify* listener) { listener->OnUserTransfer(transfer); });
    };
    LogIfUndelivered(DispatchRelay<kRelayTransferUser>(message, raise), "TransferRoom::OnTransferUser");
}

void MeetingRoom::TransferRoom::OnTransferUserResult(uint32_t sender, const std::shared_ptr<SessionMsg>& message)
{
    // This lambda writes its own log line for a mismatch because it returns nothing to
    // DispatchRelay; LogIfUndelivered covers messages that could not be unpacked.
    auto raise = [&](uint32_t& userId, uint32_t& result) {
        // A user answers for itself only.
        if (userId != sender) {
            QZLOG("TransferRoom::OnTransferUserResult from %u dropped: it names user %u.\n", sender, userId);
            return;
        }
        NotifyAll([&](ITransferUserNotify* listener) { listener->OnUserTransferResult(userId, result); });
    };
    LogIfUndelivered(DispatchRelay<kRelayTransferUserResult>(message, raise), "TransferRoom::OnTransferUserResult");
}

} // namespace meetingcore
