// The run command's media session: both clients log into their media processors and each
// receives the other's audio.
#pragma once

namespace meetingcore {
class MeetingApplication;
}

// 0 when both logged in and each heard the other; prints the other user's audio level.
int HearEachOther(meetingcore::MeetingApplication* first, meetingcore::MeetingApplication* second);
