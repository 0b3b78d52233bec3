#include "startup/StartupMeeting.h"

#include "CommonUtil/QzCLogUtil.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "protocol/MeetingServerProtocol.h"
#include "app/QzApplication.h"
#include "session/ServerMsgProcessor.h"

namespace meetingcore {

namespace {

// The code page the room login sends for an application language.
int32_t CodePageOfLanguage(int32_t language)
{
    switch (language) {
    case 2052: return 936;
    case 1028: return 950;
    case 1033: return 1252;
    default: return 936;
    }
}

} // namespace

StartupMeeting::StartupMeeting(MeetingDataContainer* container, MsgPumpClient* pumpClient)
    : m_container(container), m_pumpClient(pumpClient)
{
}

StartupMeeting::~StartupMeeting() = default;

bool StartupMeeting::DoLoginMeetingRoom(TiXmlElement* cmd)
{
    QZLOG_ENTRY("meetingcore::StartupMeeting::DoLoginMeetingRoom");
    IMeetingConfig* config = m_container ? m_container->GetMeetingConfig() : nullptr;
    if (!config) {
        QZLOG("StartupMeeting::DoLoginMeetingRoom: the meeting has no configuration store.\n");
        return false;
    }
    LoginParam* login = nullptr;
    RoomInfo* room = nullptr;
    RoomLayoutAbility* ability = nullptr;
    config->GetLoginParamCopy(&login);
    config->GetRoomInfoCopy(&room);
    config->GetRoomLayoutAbilityCopy(&ability);

    IAppConfig* appConfig = QzApplication::Instance()->GetAppConfig();
    ServerMsgProcessor* session = m_container->GetMeetingServerProcessor();
    bool written = WriteLoginMeetingRoomReq(cmd, appConfig->GetAppConfigParam(),
                                            session ? session->GetConnection() : nullptr,
                                            session ? session->GetSessionId() : 0, *login, *room,
                                            CodePageOfLanguage(appConfig->GetLanguage()), *ability);
    config->FreeLoginParam(login, false);
    config->FreeRoomInfo(room, false);
    config->FreeRoomLayoutAbility(ability, false);
    return written;
}

SwitchMeeting::SwitchMeeting(MeetingDataContainer* container, MsgPumpClient* pumpClient)
    : StartupMeeting(container, pumpClient)
{
}

SwitchMeeting::~SwitchMeeting() = default;

} // namespace meetingcore
