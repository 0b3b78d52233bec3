// The application, one meeting and its started room, outside a test fixture: for the programs
// that feed the room's router directly (fuzz targets, benchmarks). The local user holds a role
// that may broadcast audio and video. Header-only: the users link MeetingCore themselves.
#pragma once

#include "FrameworkTestEnv.h"

#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "MsgPump.h"
#include "app/MeetingApplication.h"
#include "app/QzApplication.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "data/RolePermissionEngine.h"
#include "room/MeetingRoom.h"
#include "session/ServerMsgProcessor.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace vyntest {

// Gives `role` the two broadcast rights the room checks before it keeps a user's channels.
inline void GrantBroadcastRole(meetingcore::MeetingDataContainer* container, const char16_t* role)
{
    using namespace meetingcore;
    RolePermissionEngine* rights = container->GetRolePermissionEngine();
    auto roles = std::make_shared<RoleList>();
    roles->push_back(RoleInfo{role,
                              {rights->GetPermissionName(kPermissionAudioCanBeBroadcasted),
                               rights->GetPermissionName(kPermissionVideoCanBeBroadcasted)}});
    container->InitRolePermission(roles, std::make_shared<RolePermissionMap>());
}

class StartedRoomHost {
public:
    // Aborts when any step fails: the programs using it have nothing to measure or feed then.
    explicit StartedRoomHost(uint32_t localUserId)
    {
        using namespace meetingcore;
        m_work = MakeTempDir("roomhost");
        m_app = QzApplication::Instance();
        IAppConfig* config = m_app->GetAppConfig();
        const std::u16string work = commonutil::ToUtf16(m_work);
        if (!m_app->PreInit(commonutil::GetModuleDirectory(), nullptr, [config, work] {
                config->SetDataPath(work.c_str());
                std::u16string tmp;
                commonutil::JoinPath(tmp, work, u"tmp");
                config->SetTempPath(tmp.c_str());
                config->SetDocPath(tmp.c_str());
            }) ||
            !m_app->Init())
            std::abort();
        m_pumps = m_app->GetAppComponent()->GetMsgPumpFactory();
        if (!m_pumps || !m_pumps->CreateMsgPump(threadpump::MSGPUMP_KIND_THREAD, &m_pump)) std::abort();
        IMeetingApplication* out = nullptr;
        if (!m_app->CreateMeeting(m_pump, nullptr, &out)) std::abort();
        m_meeting = dynamic_cast<MeetingApplication*>(out);
        if (!m_meeting || !m_meeting->InitComponents()) std::abort();
        room = m_meeting->GetMeetingRoom();
        container = m_meeting->GetDataContainer();
        room->InitMeeting();
        RoomUserInfo local;
        local.UserID = localUserId;
        local.Role = u"host";
        container->GetUserManager()->SetLocalUser(local);
        GrantBroadcastRole(container, u"host");
        room->StartMeetingCompleted();
        if (!room->IsStarted()) std::abort();
    }

    ~StartedRoomHost()
    {
        m_app->DestoryMeeting(m_meeting);
        m_app->UnInit();
        m_pumps->DestroyMsgPump(&m_pump);
        m_app->OnObjectDestroy();
        commonutil::SingleObject<meetingcore::QzApplication>::Release();
        RemoveTree(m_work);
    }

    StartedRoomHost(const StartedRoomHost&) = delete;
    StartedRoomHost& operator=(const StartedRoomHost&) = delete;

    // A decoded meeting-server message handed to the room's router, as the session hands it over.
    void Route(uint32_t cmdId, std::shared_ptr<meetingcore::SessionMsg> message)
    {
        meetingcore::SessionData* data = meetingcore::SessionData::Create(1);
        data->cmdId = cmdId;
        data->message = std::move(message);
        room->OnMeetingServerMessage(data);
        data->Release();
    }

    meetingcore::MeetingRoom* room = nullptr;
    meetingcore::MeetingDataContainer* container = nullptr;

private:
    std::string m_work;
    meetingcore::QzApplication* m_app = nullptr;
    threadpump::IMsgPumpFactory* m_pumps = nullptr;
    threadpump::IMsgPump* m_pump = nullptr;
    meetingcore::MeetingApplication* m_meeting = nullptr;
};

} // namespace vyntest
