#include "MeetingFront/MeetingFrontFrame.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TestPoint.h"
#include "MeetingFront/FeatureConfigUtil.h"
#include "MeetingFront/LoginImpl.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "MeetingFront/JoinMeetingStepForStartupMeeting.h"
#include "MeetingFront/MeetingManagerUtil.h"
#include "MeetingFront/PaasReconnectImpl.h"
#include "MeetingFront/StartupMeetingImpl.h"
#include "MeetingInside/MeetingAvDeviceManager.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "MeetingInside/RoomEventHold.h"
#include "MsgPump.h"
#include "XvpConnection.h"
#include "SdkManager/SdkNotify.h"
#include "app/AppComponent.h"
#include "app/MeetingApplication.h"
#include "app/QzApplication.h"
#include "config/MeetingConfig.h"

bool MeetingFrontFrame::Init(meetingcore::IQzApplication* app)
{
    if (!app) return false;
    m_app = app;
    meetingcore::IAppComponent* component = app->GetAppComponent();
    threadpump::IMsgPumpFactory* factory = component ? component->GetMsgPumpFactory() : nullptr;
    if (factory && !m_pump && !factory->CreateMsgPump(threadpump::MSGPUMP_KIND_THREAD, &m_pump)) m_pump = nullptr;

    meetingcore::IMeetingApplication* meeting = nullptr;
    if (!app->CreateMeeting(m_pump, nullptr, &meeting) || !meeting) {
        QZLOG("Can not Create Client!!!\n");
        return false;
    }
    m_meeting = meeting;

    // The meeting's audio parameters go back into the client configuration too.
    meetingcore::MeetingDataContainer* data = meeting->GetDataContainer();
    if (meetingcore::IMeetingConfig* config = data ? data->GetMeetingConfig() : nullptr) {
        meetingcore::AudioParam* audio = nullptr;
        if (config->GetAudioParamCopy(&audio) && audio) {
            config->SetAudioParam(audio);
            config->FreeAudioParam(audio, false);
        }
    }

    if (!MeetingFrontDataContainer::Instance()->Init(meeting)) {
        QZLOG("MeetingFrontDataContainer init fail \n");
        return false;
    }
    if (!MeetingManagerUtil::Instance()->Init()) {
        QZLOG("MeetingManagerUtil init fail \n");
        return false;
    }
    LoginImpl::Instance();
    PaasReconnectImpl::Instance();
    StartupMeetingImpl::Instance()->Init(meeting->GetStartupMeeting());
    FeatureConfigUtil::Instance()->SetFrontCallback([this] { OnComponentsReady(); });
    return true;
}

void MeetingFrontFrame::OnComponentsReady()
{
    MeetingAvDeviceManager::Instance()->Init(m_meeting);
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> guard(m_callbackLock);
        callback = m_initCallback;
    }
    if (callback) callback();
}

void MeetingFrontFrame::SetInitCallback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> guard(m_callbackLock);
    m_initCallback = std::move(callback);
}

bool MeetingFrontFrame::InitComponents()
{
    FeatureConfigUtil* features = FeatureConfigUtil::Instance();
    const bool started = features->InitAppComponent();
    if (!started) QZLOG("MeetingFrontFrame::InitComponents: the components are left to the login.\n");
    features->Join();
    return started;
}

void MeetingFrontFrame::UnInit()
{
    MeetingFrontDataContainer* front = MeetingFrontDataContainer::Existing();
    // The release waits on no server: the media transport gives up a login or an answer it waits
    // for (an unsubscription as the streams stop) at once, and the connection that cut is no loss
    // to log in again from. The media session ends with its connection anyway.
    meetingcore::IAppComponent* component = m_app ? m_app->GetAppComponent() : nullptr;
    if (avcore::IXvpConnection* connection = component ? component->GetConnection() : nullptr)
        connection->CancelMediaTransport(1);
    commonutil::TestPoint("MeetingFrontFrame::UnInit: the login stops");
    // The login manager's thread creates the meeting inside (CreateMeeting): it ends first, or a
    // start it is running would bind new objects to a meeting that goes below. It ends here, not
    // with the meeting either: a step it is just starting would race the engines' stop. A start
    // it is running is given up first rather than waited for (its media login may wait seconds).
    if (MeetingInsideFrame* inside = MeetingInsideFrame::Existing()) {
        inside->CancelStart();
        // A reconnection that went on before the meeting was marked left ends its steps first:
        // a login it started is stopped below, with the login side; one later starts nothing.
        inside->EndReconnection();
    }
    if (LoginImpl* loginSide = LoginImpl::Existing()) loginSide->StopReconnecting();
    if (loginmanager::ILoginManager* login = front ? front->GetLoginManager() : nullptr) {
        login->StopLogin();
        login->UnInit();
    }
    commonutil::TestPoint("MeetingFrontFrame::UnInit: the login has stopped");
    // A meeting still inside lets go of its room, threads and retries before the room goes.
    if (MeetingInsideFrame* inside = MeetingInsideFrame::Existing()) inside->UnInit();
    commonutil::TestPoint("MeetingFrontFrame::UnInit: the inside is gone");
    // No step runs on while the start-up and its steps go away: every engine has ended its run.
    if (front) {
        for (int id : MeetingFrontDataContainer::kStopOrder) front->GetWorkFlowEngine(id)->Stop(true);
    }
    StartupMeetingImpl::Instance()->UnInit();
    StartupMeetingImpl::Release();

    // No reconnection or retry outlives the front side.
    PaasReconnectImpl::Instance()->Stop();
    PaasReconnectImpl::Release();
    LoginImpl::Instance()->RemovePaasNotify();
    LoginImpl::Instance()->UnInit();
    LoginImpl::Release();

    // The feature thread ends before anything it uses goes away.
    FeatureConfigUtil::Instance()->Join();
    FeatureConfigUtil::Release();

    MeetingManagerUtil::Instance()->UnInit();
    MeetingManagerUtil::Release();

    MeetingFrontDataContainer::Instance()->UnInit();
    MeetingFrontDataContainer::Release();

    MeetingAvDeviceManager::Instance()->UnInit();
    MeetingAvDeviceManager::Release();

    if (m_app && m_meeting) m_app->DestoryMeeting(m_meeting);
    m_meeting = nullptr;

    if (m_pump) {
        m_pump->Stop();
        meetingcore::IAppComponent* component = m_app ? m_app->GetAppComponent() : nullptr;
        threadpump::IMsgPumpFactory* factory = component ? component->GetMsgPumpFactory() : nullptr;
        if (factory) factory->DestroyMsgPump(&m_pump);
        m_pump = nullptr;
    }
    m_app = nullptr;
}

void MeetingFrontFrame::MarkLeftForRelease()
{
    if (MeetingInsideFrame* inside = MeetingInsideFrame::Existing()) inside->CancelStart();
}

bool MeetingFrontFrame::CreateMeeting()
{
    commonutil::TestPoint("MeetingFrontFrame::CreateMeeting");
    // The room's events of this entry wait for its outcome (the login side tells it).
    meetinginside::RoomEventHold& roomEvents = meetinginside::RoomEventHold::Instance();
    roomEvents.Hold();
    MeetingInsideFrame* inside = MeetingInsideFrame::Instance();
    if (!inside->Init(m_app, m_meeting)) {
        QZLOG("MeetingFrontFrame::CreateMeeting MeetingInsideFrame init fail\n");
        roomEvents.Drop();
        return false;
    }
    if (inside->InitMeetingRoom() != 0) {
        QZLOG("MeetingFrontFrame::CreateMeeting InitMeetingRoom fail\n");
        roomEvents.Drop();
        return false;
    }
    commonutil::TestPoint("MeetingFrontFrame::CreateMeeting: the room is initialised");
    if (inside->StartMeetingRoom() == -1) {
        QZLOG("MeetingFrontFrame::CreateMeeting StartMeetingRoom fail\n");
        roomEvents.Drop();
        return false;
    }
    return true;
}

void MeetingFrontFrame::DestroyMeeting(bool tellHost)
{
    // The inside frame stays for the next meeting: this may run inside one of its objects.
    MeetingInsideFrame::Instance()->UnInit();
    StartupMeetingImpl::Instance()->ClearDirectStartup();
    JoinMeetingStepForStartupMeeting::Instance()->LeaveMeeting();
    if (tellHost)
        XV_SDK::SdkNotify::Instance()->RaiseLoginEvent([](XV_SDK::ILoginEventHandler& handler) { handler.onExitRoom(); });
}
