#include "MeetingInside/MeetingAvDeviceManager.h"

bool MeetingAvDeviceManager::Init(meetingcore::IMeetingApplication* meeting)
{
    if (!meeting) return false;
    m_meeting = meeting;
    return true;
}

void MeetingAvDeviceManager::UnInit()
{
    m_meeting = nullptr;
}
