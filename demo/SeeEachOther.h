// The run command's video step: each client shows the other's video in a window of an Xvfb
// display started for it, and a screenshot of each window is saved.
#pragma once

#include <string>

namespace meetingcore {
class MeetingApplication;
}

// 0 when each window showed the other user's stream; screenshots go into `shotDir`.
int SeeEachOther(meetingcore::MeetingApplication* first, meetingcore::MeetingApplication* second,
                 const std::string& shotDir);
