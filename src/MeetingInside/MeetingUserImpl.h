// User queries of the user facade, answered from the meeting's user store, and the users'
// leaving when a lost session takes the meeting down.
#pragma once

#include "MeetingInside/MeetingInsideObject.h"
#include "protocol/UserRecords.h"

#include <atomic>
#include <cstdint>

namespace meetingcore {
class IMeetingApplication;
}

class MeetingUserImpl : public MeetingInsideObject {
public:
    explicit MeetingUserImpl(MeetingInsideObjects* holder) : MeetingInsideObject(holder) {}

    void Bind(meetingcore::IMeetingApplication* meeting) { m_meeting = meeting; }
    void Unbind() { m_meeting = nullptr; }
    meetingcore::IMeetingApplication* GetMeetingApplication() const { return m_meeting.load(); }

    // The calling thread's buffer holding a copy of the user (0 or the local id: the local user),
    // valid until that thread's next call; null when the user is unknown.
    const meetingcore::RoomUserInfo* GetUserInfo(uint32_t userId);
    bool IsManager(uint32_t userId);
    bool IsHost(uint32_t userId);
    // onUserLeave for every room user in map order, then for the local user; then unbinds.
    void ReportUsersLeft();
    // A copy of the user's record from the meeting's user store; false for an unknown user.
    bool CopyUser(uint32_t userId, meetingcore::RoomUserInfo& out);

private:
    std::atomic<meetingcore::IMeetingApplication*> m_meeting{nullptr};
};
