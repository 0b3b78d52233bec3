// The sharing part of the run: a file-server login with the list it brings, and a screen share
// the other client receives.
#pragma once

#include "app/MeetingApplication.h"

#include <string>

// Client 1 logs in to the room's file server (a folder under `work`) and shares its screen;
// client 2 sees the share start and views it. False when a step failed (printed).
bool ShowSharing(meetingcore::MeetingApplication* sharer, meetingcore::MeetingApplication* viewer,
                 const std::string& work);
