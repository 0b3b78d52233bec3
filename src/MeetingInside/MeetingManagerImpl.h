// The meeting-inside object behind the meeting facade. Only its binding to a meeting
// exists so far.
#pragma once

#include "MeetingInside/MeetingInsideObject.h"

#include <atomic>

namespace meetingcore {
class IMeetingApplication;
}

class MeetingManagerImpl : public MeetingInsideObject {
public:
    explicit MeetingManagerImpl(MeetingInsideObjects* holder) : MeetingInsideObject(holder) {}

    // True; binds the meeting application.
    bool Init(meetingcore::IMeetingApplication* meeting);
    // Before deletion.
    void UnInit();
    // A lost session: removes its listeners and lets go of the actions.
    void Detach();

    meetingcore::IMeetingApplication* GetMeetingApplication() const { return m_meeting.load(); }

private:
    std::atomic<meetingcore::IMeetingApplication*> m_meeting{nullptr};
};
