/*
 * Builds and tears down one meeting around a message pump of its own. Init creates that pump,
 * attaches it to the caller's or the parent's pump, binds the data container to the pump client,
 * and then makes the start-up object and the room on top of the container. InitComponents follows,
 * as it needs the client that Init made; the meeting and login managers are created on first
 * request. A sub-meeting borrows the online manager of its parent, so the parent has to be set up
 * first and torn down last. Destroy takes everything apart in a fixed order, after which Init can
 * start again.
 */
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

// Pumps are created and destroyed through this loader's factory, so it has to exist for as long as
// a meeting still holds its own pump.
AppComponent* Loader()
{
    return QzApplication::Instance()->GetAppComponentImpl();
}

} // namespace

// The container exists from construction, so GetDataContainer is not null before Init, although
// the container is not bound to a pump client yet.
MeetingApplication::MeetingApplication() : m_dataContainer(std::make_unique<MeetingDataContainer>()) {}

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
    // A main meeting that has been destroyed has no container for a sub-meeting to join.
    if (parent && (!parent->m_initialized || !parent->m_dataContainer)) {
        QZLOG("MeetingApplication::Init: the main meeting %p is not initialised.\n", static_cast<void*>(parent));
        return false;
    }
    // A main meeting must bring a pump. A sub-meeting without one takes the pump its parent is
    // attached to, not the parent's own, so both meetings hang on the same outer pump.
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
    if (!m_pumpClient) m_pumpClient = std::make_unique<MsgPumpClient>();
    // Destroy dropped the container: an Init after it builds the meeting again.
    if (!m_dataContainer) m_dataContainer = std::make_unique<MeetingDataContainer>();
    // The client is attached first because the container receives it in Init. If attaching fails,
    // the container is not initialised at all.
    bool attached = m_pumpClient->Attach(own, pump);
    bool ready = attached && m_dataContainer->Init(m_pumpClient.get(), parent ? parent->m_dataContainer.get() : nullptr);
    if (!ready) {
        // The client lets go of the pump before it is destroyed, so nothing later reaches it.
        m_pumpClient->Detach();
        factory->DestroyMsgPump(&own);
        QZLOG("MeetingApplication::Init failed (attached %d).\n", attached ? 1 : 0);
        return false;
    }
    // The members are set only after every step that can fail, so a failed Init leaves m_ownPump
    // null and m_initialized false, and the call can be repeated.
    m_parentPump = pump;
    m_ownPump = own;
    m_parent = parent;
    // Both handlers come from the data container, which is why Destroy ends the pump before it
    // resets the container.
    own->AddMsgHandler(m_dataContainer->GetFrontServerProcessor());
    own->AddMsgHandler(m_dataContainer->GetMeetingServerProcessor());
    if (parent)
        m_startup = std::make_unique<SwitchMeeting>(m_dataContainer.get(), m_pumpClient.get());
    else
        m_startup = std::make_unique<StartupMeeting>(m_dataContainer.get(), m_pumpClient.get());
    m_room = std::make_unique<MeetingRoom>(m_dataContainer.get());
    m_initialized = true;
    return true;
}

bool MeetingApplication::InitComponents()
{
    if (!m_dataContainer) return false;
    if (m_parent) {
        // This copies the pointer only. It is null if the parent has not run InitComponents, and
        // it must not be used once the parent has been destroyed.
        m_onlineManager = m_parent->m_onlineManager;
    } else if (!m_onlineManager && m_dataContainer->GetComponentFactory()) {
        IComponentFactory* factory = m_dataContainer->GetComponentFactory();
        void* object = nullptr;
        if (factory->CreateComponent(onlinemanager::CLSID_OnlineManager, onlinemanager::IID_IOnlineManager, nullptr,
                                     &object) >= 0 &&
            object) {
            m_onlineManager = static_cast<onlinemanager::IOnlineManager*>(object);
            // Any result but 0 counts as failure. The manager is then dropped and GetOnlineManager
            // returns null, but the method goes on, as its result depends only on the share
            // components.
            if (m_onlineManager->Init(GetAppComponent()->GetWebRequest()) != 0) {
                m_onlineManager->UnInit();
                m_onlineManager->Release();
                m_onlineManager = nullptr;
            }
        } else {
            QZLOG("MeetingApplication::InitComponents: no online manager in this framework.\n");
        }

        AppConfigParam* live = GetAppConfig()->GetAppConfigParam();
        // Without a live record the level is 2. A configured level outside 1 to 5, such as 0 or 6,
        // leaves the log centre's level as it is. This part runs only while no online manager is
        // held, so a later call does not apply a changed level.
        const int level = live ? live->LogLevel : 2;
        void* manager = nullptr;
        if (factory->QueryInterface(IID_ILogManager, &manager) >= 0 && manager) {
            auto* logManager = static_cast<ILogManager*>(manager);
            ILogCenter* center = logManager->GetLogCenter();
            if (center && level >= 1 && level <= 5) center->SetLogLevel(level);
            logManager->Release();
        }
    }
    return m_dataContainer->InitShareComponents(m_pumpClient.get());
}

// Leaves the online manager in place; only Destroy releases it.
void MeetingApplication::UnInitComponents()
{
    if (m_dataContainer) m_dataContainer->UnInitShareComponents();
}

meetingmanager::IMeetingManager* MeetingApplication::GetMeetingManager()
{
    IComponentFactory* factory = m_dataContainer ? m_dataContainer->GetComponentFactory() : nullptr;
    // A failed creation leaves the pointer null, so the next call tries again. After Destroy there
    // is no container and hence no factory, so the result is null and no new manager is made.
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
    // The room exists only between a successful Init and Destroy; outside that span every type
    // gives null.
    return m_room ? m_room->GetAction(type) : nullptr;
}

void MeetingApplication::Destroy()
{
    QZLOG_ENTRY("meetingcore::MeetingApplication::Destroy");
    // Detaching comes first so that the parts being torn down below can no longer post to the pump
    // that is about to be destroyed.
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
    // The room and the start-up object were given a plain pointer to the data container, so both
    // go before it. The pump client goes last because the container and the start-up object were
    // given a pointer to it.
    m_room.reset();
    m_startup.reset();
    m_dataContainer.reset();
    m_parent = nullptr;
    m_parentPump = nullptr;
    m_initialized = false;
    m_pumpClient.reset();
}

} // namespace meetingcore
