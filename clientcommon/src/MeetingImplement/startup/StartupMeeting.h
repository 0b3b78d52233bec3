// The start-up object of a meeting (SwitchMeeting for a sub-meeting of a group room). For now it
// holds its meeting and writes the room-login request; the login steps that drive it, the
// session handlers and the start-up steps come with the login side.
#pragma once

class MsgPumpClient;
class TiXmlElement;

namespace meetingcore {

class MeetingDataContainer;

class StartupMeeting {
public:
    StartupMeeting(MeetingDataContainer* container, MsgPumpClient* pumpClient);
    virtual ~StartupMeeting();
    StartupMeeting(const StartupMeeting&) = delete;
    StartupMeeting& operator=(const StartupMeeting&) = delete;

    // The writer of 6501, handed (bound to this object) to the meeting session's SendCmd:
    // copies of the login parameters, the room information and the layout abilities, and the
    // code page of the application language. False means nothing is sent.
    bool DoLoginMeetingRoom(TiXmlElement* cmd);

protected:
    MeetingDataContainer* m_container;
    MsgPumpClient* m_pumpClient;
};

class SwitchMeeting : public StartupMeeting {
public:
    SwitchMeeting(MeetingDataContainer* container, MsgPumpClient* pumpClient);
    ~SwitchMeeting() override;
};

} // namespace meetingcore
