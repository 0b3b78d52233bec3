// Arbitrary meeting-server command texts through the meeting server's reader and then the router
// of a started room, which hands each decoded message to its handler and the stores. Nothing may
// crash, and the stores must stay readable afterwards.
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "CommonUtil/XmlUtil.h"
#include "FrameworkTestEnv.h"
#include "MsgPump.h"
#include "app/MeetingApplication.h"
#include "app/QzApplication.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "data/RolePermissionEngine.h"
#include "room/MeetingRoom.h"
#include "session/SessionEventProcess.h"
#include "session/ServerMsgProcessor.h"

using namespace meetingcore;

namespace {

constexpr uint32_t kLocal = 100;

// The application, one meeting and its started room, made once for the whole run and taken down
// at exit so the leak check sees nothing left.
class StartedRoom {
public:
    StartedRoom()
    {
        m_work = vyntest::MakeTempDir("fuzzroom");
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
        local.UserID = kLocal;
        local.Role = u"host";
        container->GetUserManager()->SetLocalUser(local);
        RolePermissionEngine* rights = container->GetRolePermissionEngine();
        auto roles = std::make_shared<RoleList>();
        roles->push_back(RoleInfo{u"host",
                                  {rights->GetPermissionName(kPermissionAudioCanBeBroadcasted),
                                   rights->GetPermissionName(kPermissionVideoCanBeBroadcasted)}});
        container->InitRolePermission(roles, std::make_shared<RolePermissionMap>());
        room->StartMeetingCompleted();
        if (!room->IsStarted()) std::abort();
    }

    ~StartedRoom()
    {
        m_app->DestoryMeeting(m_meeting);
        m_app->UnInit();
        m_pumps->DestroyMsgPump(&m_pump);
        m_app->OnObjectDestroy();
        commonutil::SingleObject<QzApplication>::Release();
        vyntest::RemoveTree(m_work);
    }

    MeetingRoom* room = nullptr;
    MeetingDataContainer* container = nullptr;

private:
    std::string m_work;
    QzApplication* m_app = nullptr;
    threadpump::IMsgPumpFactory* m_pumps = nullptr;
    threadpump::IMsgPump* m_pump = nullptr;
    MeetingApplication* m_meeting = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static StartedRoom started;
    TiXmlElement cmd("cmd");
    if (!XmlParseCmd(&cmd, reinterpret_cast<const char*>(data), size)) return 0;

    MeetingServerEventProcess process;
    SessionData* message = SessionData::Create(1);
    if (process.Process(&cmd, message)) started.room->OnMeetingServerMessage(message);
    message->Release();

    // Whatever the handlers stored reads back whole.
    MeetingUserManager* users = started.container->GetUserManager();
    RoomUserInfo* copy = nullptr;
    if (users->GetUserCopy(kLocal, &copy)) users->FreeUserCopy(copy);
    if (users->GetUserCount() < 0) std::abort();
    MeetingLayoutInfo* layout = nullptr;
    IMeetingConfig* config = started.container->GetMeetingConfig();
    if (config->GetMeetingLayoutInfoCopy(&layout)) config->FreeMeetingLayoutInfo(layout, false);
    return 0;
}
