// The meeting-inside object behind the screen-share facade. Only its binding to a meeting
// exists so far.
#pragma once

#include "MeetingInside/MeetingInsideObject.h"

#include <atomic>

namespace meetingcore {
class IMeetingApplication;
}

class MeetingAppShareImpl : public MeetingInsideObject {
public:
    explicit MeetingAppShareImpl(MeetingInsideObjects* holder) : MeetingInsideObject(holder) {}

    // True; binds the meeting application.
    bool Init(meetingcore::IMeetingApplication* meeting);
    // Before deletion.
    void UnInit();
    // A lost session: lets go of the room without being deleted.
    void Detach();
    // Asks for (true) or gives back (false) remote control of the shared screen; false when
    // nothing was asked or given back.
    bool QueryVncControl(bool request);

    meetingcore::IMeetingApplication* GetMeetingApplication() const { return m_meeting.load(); }

private:
    std::atomic<meetingcore::IMeetingApplication*> m_meeting{nullptr};
};
