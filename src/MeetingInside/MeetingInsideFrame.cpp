#include "MeetingInside/MeetingInsideFrame.h"

#include "CommonUtil/QzCLogUtil.h"

#include <utility>

bool MeetingInsideFrame::Init(meetingcore::IQzApplication* app, meetingcore::IMeetingApplication* meeting)
{
    if (!meeting) return false;
    m_app = app;
    m_meeting = meeting;
    m_initialised = true;
    return true;
}

void MeetingInsideFrame::InitMeetingRoom(int)
{
    std::lock_guard<std::mutex> guard(m_roomLock);
    if (!m_initialised.load()) return;
    m_roomInitialised = true;
}

int MeetingInsideFrame::StartMeetingRoom()
{
    if (!m_initialised.load() || !m_roomInitialised.load()) return -1;
    RoomStarter starter;
    {
        std::lock_guard<std::mutex> guard(m_starterLock);
        starter = m_starter;
    }
    // Called outside the lock: a starter may wait for the room's role list.
    if (starter) return starter(m_meeting.load());
    // The inside room that starts the meeting is not part of this build yet.
    QZLOG("MeetingInsideFrame::StartMeetingRoom: no meeting-inside room to start.\n");
    return -1;
}

void MeetingInsideFrame::SetRoomStarter(RoomStarter starter)
{
    std::lock_guard<std::mutex> guard(m_starterLock);
    m_starter = std::move(starter);
}

void MeetingInsideFrame::UnInit()
{
    std::lock_guard<std::mutex> guard(m_roomLock);
    m_roomInitialised = false;
    m_initialised = false;
    m_meeting = nullptr;
    m_app = nullptr;
}
