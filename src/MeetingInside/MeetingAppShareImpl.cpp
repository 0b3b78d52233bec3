#include "MeetingInside/MeetingAppShareImpl.h"

bool MeetingAppShareImpl::Init(meetingcore::IMeetingApplication* meeting)
{
    m_meeting = meeting;
    return true;
}

void MeetingAppShareImpl::UnInit()
{
    m_meeting = nullptr;
}

void MeetingAppShareImpl::Detach()
{
    m_meeting = nullptr;
}

bool MeetingAppShareImpl::QueryVncControl(bool)
{
    return false; // no screen is viewed yet, so no control is held
}
