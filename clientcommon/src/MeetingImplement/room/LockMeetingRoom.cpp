/*
 * Locks and unlocks the room and handles users who knock. A lock change goes through the room's
 * shared state: SetLock edits a copy of the stored RoomInfo and gives it to SetRoomInfoState.
 * Knock answers skip that state and go straight to the started session, while incoming knocks are
 * passed to the listeners.
 */
#include "room/LockMeetingRoom.h"

#include "CommonUtil/QzCLogUtil.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "protocol/CommandPayloads.h"
#include "protocol/MeetingRightsProtocol.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionMsg.h"

namespace meetingcore {

void MeetingRoom::LockMeetingRoom::SetLock(uint8_t lock)
{
    IMeetingConfig* config = GetDataContainer()->GetMeetingConfig();
    RoomInfo* stored = nullptr;
    // Without a stored record there is nothing to base the change on, so the call ends silently.
    if (!config || !config->GetRoomInfoCopy(&stored) || !stored) return;
    // Copied by value so that the config's record can be released before the room is called.
    RoomInfo room = *stored;
    config->FreeRoomInfo(stored, false);
    room.Lock = lock;
    // 0x1 is RCM_LOCK, which marks the lock as the one changed switch.
    GetRoom()->SetRoomInfoState(0x1, &room);
}

void MeetingRoom::LockMeetingRoom::LockRoom()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::LockMeetingRoom::LockRoom");
    SetLock(1);
}

void MeetingRoom::LockMeetingRoom::UnlockRoom()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::LockMeetingRoom::UnlockRoom");
    SetLock(0);
}

void MeetingRoom::LockMeetingRoom::AnswerKnock(uint32_t userId, int32_t allow)
{
    // With no started session the answer is dropped, not queued.
    if (ServerMsgProcessor* session = StartedSession()) session->SendCmd(WriteAllowKnockUserReq, userId, allow);
}

void MeetingRoom::LockMeetingRoom::AllowKnockUser(uint32_t userId)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::LockMeetingRoom::AllowKnockUser");
    AnswerKnock(userId, 1);
}

void MeetingRoom::LockMeetingRoom::DisallowKnockUser(uint32_t userId)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::LockMeetingRoom::DisallowKnockUser");
    AnswerKnock(userId, 0);
}

void MeetingRoom::LockMeetingRoom::OnUserKnockData(const std::shared_ptr<SessionMsg>& message)
{
    const bool read = DispatchReply<kCmdUserKnockRsp>(
        message, [this](uint32_t& userId, std::u16string& displayName, std::u16string& nickName, int32_t& online) {
            NotifyAll([&](ILockMeetingRoomNotify* listener) {
                listener->OnUserKnock(userId, displayName, nickName, online);
            });
        });
    if (!read) LogIgnoredPayload("MeetingRoom::LockMeetingRoom::OnUserKnockData");
}

} // namespace meetingcore
