// The meeting-inside object behind the audio and video facades. Only its binding to a meeting
// exists so far.
#pragma once

#include "MeetingInside/MeetingInsideObject.h"

#include <atomic>

namespace meetingcore {
class IMeetingApplication;
}

class MeetingAvShareImpl : public MeetingInsideObject {
public:
    explicit MeetingAvShareImpl(MeetingInsideObjects* holder) : MeetingInsideObject(holder) {}

    // True; binds the meeting application.
    bool Init(meetingcore::IMeetingApplication* meeting);
    // Before deletion.
    void UnInit();
    // A lost session: lets go of the room without being deleted.
    void Detach();

    meetingcore::IMeetingApplication* GetMeetingApplication() const { return m_meeting.load(); }

private:
    std::atomic<meetingcore::IMeetingApplication*> m_meeting{nullptr};
};
