#include "room/TransferRoom.h"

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

void MeetingRoom::TransferRoom::OnTransferUser(const std::shared_ptr<SessionMsg>& message)
{
    LogIfUndelivered(DispatchSessionMsg<TransferUserParam>(message,
                                                           [&](TransferUserParam& transfer) {
                                                               NotifyAll([&](ITransferUserNotify* listener) {
                                                                   listener->OnUserTransfer(transfer);
                                                               });
                                                           }),
                     "TransferRoom::OnTransferUser");
}

void MeetingRoom::TransferRoom::OnTransferUserResult(uint32_t /*sender*/, const std::shared_ptr<SessionMsg>& message)
{
    LogIfUndelivered(DispatchSessionMsg<uint32_t, uint32_t>(message,
                                                            [&](uint32_t& userId, uint32_t& result) {
                                                                NotifyAll([&](ITransferUserNotify* listener) {
                                                                    listener->OnUserTransferResult(userId, result);
                                                                });
                                                            }),
                     "TransferRoom::OnTransferUserResult");
}

} // namespace meetingcore
