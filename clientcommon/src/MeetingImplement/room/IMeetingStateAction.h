// The room's own operations, in the order of its action table.
#pragma once

#include "room/IRoomAction.h"

#include <string>

namespace meetingcore {

class IMeetingStateAction : public IRoomAction {
public:
    // Releases the feature objects and creates them anew; true.
    virtual bool InitMeeting() = 0;
    // False, doing nothing, until the role permissions are loaded.
    virtual bool StartMeeting() = 0;
    virtual void StartMeetingCompleted() = 0;
    virtual bool RestoreMeeting() = 0;
    // True when 6507 was handed to the meeting session.
    virtual bool CloseMeeting(int reason, const std::u16string& description) = 0;
    virtual void LogoutMeeting() = 0;
    virtual void ExitMeeting() = 0;
    // True when 6534 was handed to the meeting session.
    virtual bool QueryRoomInviteCode() = 0;
};

} // namespace meetingcore
