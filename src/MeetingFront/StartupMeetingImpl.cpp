#include "MeetingFront/StartupMeetingImpl.h"

#include "CommonUtil/QzCLogUtil.h"
#include "MeetingFront/JoinMeetingStepForStartupMeeting.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "SdkManager/SdkNotify.h"


namespace {

// The start-up's state reports (IStartupMeetingNotify::OnStartupState).
constexpr int32_t kStateWaitingRoom = 4;
constexpr int32_t kStateRoomAccepted = 5;

} // namespace

bool StartupMeetingImpl::Init(meetingcore::IStartupMeetingAction* startup)
{
    m_startup = startup;
    if (startup) startup->AddStartupStep(JoinMeetingStepForStartupMeeting::Instance());
    return true;
}

void StartupMeetingImpl::UnInit()
{
    if (meetingcore::IStartupMeetingAction* startup = m_startup.exchange(nullptr)) {
        startup->RemoveStartupMeetingNotify(this);
        startup->RemoveStartupStep(JoinMeetingStepForStartupMeeting::Instance());
    }
    SetStartupNotify(nullptr);
    m_silence.Stop();
    // Its threads end and its tunnel notify goes in its destruction; a later use makes a new one.
    JoinMeetingStepForStartupMeeting::Release();
}

void StartupMeetingImpl::SetClock(commonutil::IMonotonicClock* clock)
{
    m_silence.SetClock(clock);
}

void StartupMeetingImpl::OnServersSilent()
{
    DetachNotify();
    ServerSilenceBound::WriteLoginError();
    Stop();
}

void StartupMeetingImpl::Stop()
{
    QZLOG_ENTRY("StartupMeetingImpl::Stop");
    m_direct_startup = false;
    JoinMeetingStepForStartupMeeting::Instance()->LeaveMeeting();
    if (meetingcore::IStartupMeetingAction* startup = m_startup.load()) {
        startup->Cancel();
        startup->RemoveStartupMeetingNotify(this);
    }
    // Answered last: the failure lets the host take the SDK apart, join step included, which
    // must not happen while the cancel still runs its steps.
    NotifyStartupResult(false);
}

void StartupMeetingImpl::SetStartupNotify(WBASE_NOTIFY* notify)
{
    {
        WBASELIB::WAutoLock guard(&m_lock);
        m_startup_notify = notify;
    }
    // A step starts to wait for the servers from here.
    if (notify)
        m_silence.Arm();
    else
        m_silence.Disarm();
}

bool StartupMeetingImpl::ClearStartupNotify(const WBASE_NOTIFY* notify)
{
    bool cleared = false;
    {
        WBASELIB::WAutoLock guard(&m_lock);
        cleared = notify && m_startup_notify == notify;
        if (cleared) m_startup_notify = nullptr;
    }
    if (cleared) m_silence.Disarm();
    return cleared;
}

bool StartupMeetingImpl::StartMeeting(const char16_t* roomPassword)
{
    const std::u16string password = roomPassword ? roomPassword : u"";
    Front()->UpdateLoginParam([&](meetingcore::LoginParam& param) { param.room_password = password; });
    meetingcore::IStartupMeetingAction* startup = m_startup.load();
    if (!startup) return false;
    startup->AddStartupMeetingNotify(this);
    int32_t result = 0;
    if (m_direct_startup.load())
        result = startup->Startup(password);
    else
        result = startup->WillStartup(Front()->GetLoginParam().room_id, password, false, std::string());
    return result == meetingcore::LPE_NONE;
}

void StartupMeetingImpl::NotifyStartupResult(bool success)
{
    QZLOG("NotifyStartupResult: %d.\n", success ? 1 : 0);
    m_silence.Disarm();
    WBASELIB::WAutoLock guard(&m_lock);
    WBASE_NOTIFY* notify = m_startup_notify;
    m_startup_notify = nullptr;
    // One answer per record: it is dropped with the first one.
    WBaseNotifyCall(notify, success ? 1 : 0, 0, 0);
}

void StartupMeetingImpl::DetachNotify()
{
    if (meetingcore::IStartupMeetingAction* startup = m_startup.load()) startup->RemoveStartupMeetingNotify(this);
}

void StartupMeetingImpl::WriteStartupError(int32_t result)
{
    LoginErrorInfo error = Front()->GetLoginError();
    error.stage = LOGIN_STAGE_STARTUP_FAILED;
    error.kind = result;
    Front()->SetLoginError(error);
}

void StartupMeetingImpl::OnConnectServer(int32_t result)
{
    QZLOG("StartupMeetingImpl::OnConnectServer result:%d(0x%x).\n", result, static_cast<unsigned>(result));
    if (result == 0) {
        m_silence.Renew();
        return;
    }
    DetachNotify();
    Stop();
}

void StartupMeetingImpl::OnWillStartup(int32_t result, meetingcore::RoomInfo*)
{
    QZLOG("StartupMeetingImpl::OnWillStartup result:%d(0x%x).\n", result, static_cast<unsigned>(result));
    // Written before the answer, which the step reports on at once.
    WriteStartupError(result);
    NotifyStartupResult(result == 0);
}

void StartupMeetingImpl::OnStartupState(int32_t state)
{
    QZLOG("StartupMeetingImpl::OnStartupState state:%d.\n", state);
    // Held for the host, or taken: the servers answered and the waits that follow have bounds
    // of their own.
    if (state == kStateWaitingRoom || state == kStateRoomAccepted)
        m_silence.Disarm();
    else
        m_silence.Renew();
}

void StartupMeetingImpl::OnStartupFail(int32_t result)
{
    QZLOG("StartupMeetingImpl::OnStartupFail result:%d(0x%x).\n", result, static_cast<unsigned>(result));
    DetachNotify();
    m_direct_startup = result == 8457;
    if (result == 0) return;
    WriteStartupError(result);
    Stop();
}

void StartupMeetingImpl::OnStartupComplete(int32_t failedSteps)
{
    QZLOG("StartupMeetingImpl::OnStartupComplete failedSteps:%d.\n", failedSteps);
    DetachNotify();
    if (failedSteps != 0) {
        // A failed start-up step: the login fails with a start-up error, not with an empty record.
        WriteStartupError(-1);
        NotifyStartupResult(false);
        return;
    }
    // Done before the answer: what the login's success sets off (the room, a logout, the next
    // login) must not meet a start-up that is still closing its front session.
    if (meetingcore::IStartupMeetingAction* startup = m_startup.load()) startup->Done();
    NotifyStartupResult(true);
}

void StartupMeetingImpl::OnServerError(int32_t server, int32_t reason)
{
    QZLOG("StartupMeetingImpl::OnServerError server:%d, reason:%d.\n", server, reason);
    DetachNotify();
    if (!Front()->GetFlag(MEETING_CREATED)) {
        // The session error is the login's error, as for the front session.
        LoginErrorInfo error = Front()->GetLoginError();
        error.stage = LOGIN_STAGE_VERIFY_ANONYMOUS_STARTUP;
        error.kind = 2;
        error.code = reason;
        Front()->SetLoginError(error);
        Stop();
    }
    XV_SDK::SdkNotify::Instance()->RaiseSdkManagerEvent([](XV_SDK::ISdkManagerEventHandler& handler) { handler.onServerError(); });
}
