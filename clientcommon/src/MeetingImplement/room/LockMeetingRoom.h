// The room's feature object for the room lock and the users knocking at a locked room.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

#include <cstdint>
#include <memory>
#include <string>

namespace meetingcore {

class ILockMeetingRoomNotify : public INotify {
public:
    // A user knocks at the locked room; the host answers with AllowKnockUser or DisallowKnockUser.
    virtual void OnUserKnock(uint32_t /*userId*/, const std::u16string& /*displayName*/,
                             const std::u16string& /*nickName*/, int /*online*/) {}
};

class ILockMeetingRoomAction : public IRoomAction {
public:
    // The stored lock changes at once; the server is told only while the room has started.
    virtual void LockRoom() = 0;
    virtual void UnlockRoom() = 0;
    virtual void AllowKnockUser(uint32_t userId) = 0;
    virtual void DisallowKnockUser(uint32_t userId) = 0;
};

class MeetingRoom::LockMeetingRoom : public RoomFeature<ILockMeetingRoomAction, ILockMeetingRoomNotify> {
public:
    using RoomFeature::RoomFeature;

    void LockRoom() override;
    void UnlockRoom() override;
    void AllowKnockUser(uint32_t userId) override;
    void DisallowKnockUser(uint32_t userId) override;

    void OnUserKnockData(const std::shared_ptr<SessionMsg>& message); // 6604, meeting pump

private:
    void SetLock(uint8_t lock);
    void AnswerKnock(uint32_t userId, int32_t allow);
};

} // namespace meetingcore
