// A listener of the room's state kept with the frame's object set. Nothing reads what it keeps:
// it is reduced to its registration, a counter of users whose audio opened, and a user map.
#pragma once

#include "MeetingInside/MeetingInsideObject.h"
#include "room/IMeetingStateNotify.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

namespace meetingcore {
class IMeetingApplication;
class IMeetingStateAction;
} // namespace meetingcore

class MeetingInsideVerifyUtil : public meetingcore::IMeetingStateNotify, public MeetingInsideObject {
public:
    explicit MeetingInsideVerifyUtil(MeetingInsideObjects* holder) : MeetingInsideObject(holder) {}

    // Registers with the state action; nothing for a null action.
    void Bind(meetingcore::IMeetingApplication* meeting, meetingcore::IMeetingStateAction* state);
    // Leaves the state action and forgets the meeting.
    void Unbind();
    void ClearUsers();
    void RemoveUser(uint32_t userId);

    int32_t GetCounter() const;
    meetingcore::IMeetingStateAction* GetStateAction() const;

    void OnRoomUserStateChanged(uint32_t mask, const meetingcore::RoomUserInfo* user) override;

private:
    mutable std::mutex m_lock;
    meetingcore::IMeetingApplication* m_meeting = nullptr;
    meetingcore::IMeetingStateAction* m_state = nullptr;
    int32_t m_counter = 0;
    std::map<uint32_t, std::set<uint32_t>> m_users;
};
