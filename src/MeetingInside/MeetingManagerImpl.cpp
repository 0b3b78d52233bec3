#include "MeetingInside/MeetingManagerImpl.h"

bool MeetingManagerImpl::Init(meetingcore::IMeetingApplication* meeting)
{
    m_meeting = meeting;
    return true;
}

void MeetingManagerImpl::UnInit()
{
    m_meeting = nullptr;
}

void MeetingManagerImpl::Detach()
{
    m_meeting = nullptr;
}
