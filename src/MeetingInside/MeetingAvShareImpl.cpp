#include "MeetingInside/MeetingAvShareImpl.h"

bool MeetingAvShareImpl::Init(meetingcore::IMeetingApplication* meeting)
{
    m_meeting = meeting;
    return true;
}

void MeetingAvShareImpl::UnInit()
{
    m_meeting = nullptr;
}

void MeetingAvShareImpl::Detach()
{
    m_meeting = nullptr;
}
