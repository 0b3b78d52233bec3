#include "app/MeetingApplication.h"

#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/QzCLogUtil.h"
#include "LogCenter.h"
#include "data/MeetingDataContainer.h"
#include "room/MeetingRoom.h"
#include "app/QzApplication.h"
#include "session/ServerMsgProcessor.h"
#include "startup/StartupMeeting.h"

namespace meetingcore {

namespace {

AppComponent* Loader()
{
    return QzApplication::Instance()->GetAppComponentImpl();
}

} // namespace

MeetingApplication::MeetingApplication() : m_dataContainer(new MeetingDataContainer) {}

MeetingApplication::~MeetingApplication()
{
    QZLOG_ENTRY("meetingcore::MeetingApplication::~MeetingApplication");
    Destroy();
}

IAppComponent* MeetingApplication::GetAppComponent() { return QzApplication::Instance()->GetAppComponent(); }
IAppConfig* MeetingApplication::GetAppConfig() { return QzApplication::Instance()->GetAppConfig(); }

bool MeetingApplication::Init(threadpump::IMsgPump* pump, MeetingApplication* parent)
{
    if (m_initialized) return true;
    if (!pump) {
        if (!parent) return false;
        pump = parent->m_parentPump;
    }
    threadpump::IMsgPumpFactory* factory = Loader()->GetMsgPumpFactory();
    threadpump::IMsgPump* own = nullptr;
    if (!factory || !factory->CreateMsgPump(threadpump::MSGPUMP_KIND_ATTACHABLE, &own) || !own) {
        QZLOG("MeetingApplication::Init: no meeting pump (factory %p).\n", static_cast<void*>(factory));
        return false;
    }
    if (!m_pumpClient) m_pumpClient = new MsgPumpClient;
    bool attached = m_pumpClient->Attach(own, pump);
    bool ready = attached && m_dataContainer->Init(m_pumpClient, parent ? parent->m_dataContainer : nullptr);
    if (!ready) {
        // The client lets go of the pump before it is destroyed, so nothing later reaches it.
        m_pumpClient->Detach();
        factory->DestroyMsgPump(&own);
        QZLOG("MeetingApplication::Init failed (attached %d).\n", attached ? 1 : 0);
        return false;
    }
    m_parentPump = pump;
    m_ownPump = own;
    m_parent = parent;
    own->AddMsgHandler(m_dataContainer->GetFrontServerProcessor());
    own->AddMsgHandler(m_dataContainer->GetMeetingServerProcessor());
    if (parent)
        m_startup = new SwitchMeeting(m_dataContainer, m_pumpClient);
    else
        m_startup = new StartupMeeting(m_dataContainer, m_pumpClient);
    m_room = new MeetingRoom(m_dataContainer);
    m_initialized = true;
    return true;
}

bool MeetingApplication::InitComponents()
{
    if (!m_dataContainer) return false;
    if (m_parent) {
        m_onlineManager = m_parent->m_onlineManager;
    } else if (!m_onlineManager && m_dataContainer->GetComponentFactory()) {
        IComponentFactory* factory = m_dataContainer->GetComponentFactory();
        void* object = nullptr;
        if (factory->CreateComponent(onlinemanager::CLSID_OnlineManager, onlinemanager::IID_IOnlineManager, nullptr,
                                     &object) >= 0 &&
            object) {
            m_onlineManager = static_cast<onlinemanager::IOnlineManager*>(object);
            if (m_onlineManager->Init(GetAppComponent()->GetWebRequest()) != 0) {
                m_onlineManager->UnInit();
                m_onlineManager->Release();
                m_onlineManager = nullptr;
            }
        } else {
            QZLOG("MeetingApplication::InitComponents: no online manager in this framework.\n");
        }

        AppConfigParam* live = GetAppConfig()->GetAppConfigParam();
        const int level = live ? live->LogLevel : 2;
        void* manager = nullptr;
        if (factory->QueryInterface(IID_ILogManager, &manager) >= 0 && manager) {
            auto* logManager = static_cast<ILogManager*>(manager);
            ILogCenter* center = logManager->GetLogCenter();
            if (center && level >= 1 && level <= 5) center->SetLogLevel(level);
            logManager->Release();
        }
    }
    return m_dataContainer->InitShareComponents(m_pumpClient);
}

void MeetingApplication::UnInitComponents()
{
    if (m_dataContainer) m_dataContainer->UnInitShareComponents();
}

meetingmanager::IMeetingManager* MeetingApplication::GetMeetingManager()
{
    IComponentFactory* factory = m_dataContainer ? m_dataContainer->GetComponentFactory() : nullptr;
    if (!m_meetingManager && factory) {
        void* object = nullptr;
        if (factory->CreateComponent(meetingmanager::CLSID_MeetingManager, meetingmanager::IID_IMeetingManager,
                                     nullptr, &object) >= 0)
            m_meetingManager = static_cast<meetingmanager::IMeetingManager*>(object);
    }
    return m_meetingManager;
}

loginmanager::ILoginManager* MeetingApplication::GetLoginManager()
{
    IComponentFactory* factory = m_dataContainer ? m_dataContainer->GetComponentFactory() : nullptr;
    if (!m_loginManager && factory) {
        void* object = nullptr;
        if (factory->CreateComponent(loginmanager::CLSID_LoginManager, loginmanager::IID_ILoginManager, nullptr,
                                     &object) >= 0)
            m_loginManager = static_cast<loginmanager::ILoginManager*>(object);
    }
    return m_loginManager;
}

IAction* MeetingApplication::GetAction(uint32_t type)
{
    if (type == MAT_ROOM) return m_room;
    if (!m_room) return nullptr;
    MeetingRoom* r = m_room;
    switch (type) {
    case MAT_ROLE_PERMISSION: return r->m_rolePermission;
    case MAT_CONTROL: return r->m_control;
    case MAT_USER_CONTROL: return r->m_userControl;
    case MAT_LOCK_ROOM: return r->m_lockRoom;
    case MAT_SUBTITLE_CONTROL: return r->m_subtitleControl;
    case MAT_WATER_MARK: return r->m_waterMark;
    case MAT_ROLL_CALL: return r->m_rollCall;
    case MAT_MANUAL_ROLL_CALL: return r->m_manualRollCall;
    case MAT_MESSAGE: return r->m_message;
    case MAT_FILE: return r->m_file;
    case MAT_MEDIA_SHARE: return r->m_mediaShare;
    case MAT_APP_SHARE: return r->m_appShare;
    case MAT_VOTE_SHARE: return r->m_voteShare;
    case MAT_AUDIO_SHARE: return r->m_audioShare;
    case MAT_VIDEO_SHARE: return r->m_videoShare;
    case MAT_PTZ_CAMERA_CONTROL: return r->m_ptzCameraControl;
    case MAT_VIRTUAL_VIDEO_DEVICE: return r->m_virtualVideoDevice;
    case MAT_AV_MIX_CONFIG: return r->m_avMixConfig;
    case MAT_TERMINAL_INVITE: return r->m_terminalInvite;
    case MAT_GROUP_MEETING: return r->m_groupMeeting;
    case MAT_RECORDER: return r->m_recorder;
    case MAT_LIVE: return r->m_live;
    case MAT_TRANSFER_ROOM: return r->m_transferRoom;
    default: return nullptr; // 11 and above 24
    }
}

void MeetingApplication::Destroy()
{
    QZLOG_ENTRY("meetingcore::MeetingApplication::Destroy");
    if (m_pumpClient) m_pumpClient->Detach();
    if (m_ownPump) {
        threadpump::IMsgPumpFactory* factory = Loader()->GetMsgPumpFactory();
        if (factory) factory->DestroyMsgPump(&m_ownPump);
        m_ownPump = nullptr;
    }
    // The online manager of a sub-meeting is its parent's and stays.
    if (!m_parent && m_onlineManager) {
        m_onlineManager->UnInit();
        m_onlineManager->Release();
    }
    // The meeting and login managers are always this meeting's own (made on request).
    if (m_meetingManager) {
        m_meetingManager->CancelAllRequests();
        m_meetingManager->Uninitialize();
        m_meetingManager->Release();
        m_meetingManager = nullptr;
    }
    if (m_loginManager) {
        m_loginManager->StopLogin();
        m_loginManager->UnInit();
        m_loginManager->Release();
        m_loginManager = nullptr;
    }
    m_onlineManager = nullptr;
    delete m_room;
    m_room = nullptr;
    delete m_startup;
    m_startup = nullptr;
    delete m_dataContainer;
    m_dataContainer = nullptr;
    m_parent = nullptr;
    m_initialized = false;
    delete m_pumpClient;
    m_pumpClient = nullptr;
}

} // namespace meetingcore
