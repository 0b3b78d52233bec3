#include "MeetingInside/MeetingRoomImpl.h"

#include "CommonUtil/HostCode.h"
#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TestPoint.h"
#include "CommonUtil/TextConvert.h"
#include "MeetingInside/AvmpNotifyRelay.h"
#include "MeetingInside/IRoomLoginSide.h"
#include "MeetingInside/MeetingAppShareImpl.h"
#include "MeetingInside/MeetingAvShareImpl.h"
#include "MeetingInside/MeetingInsideDataContainer.h"
#include "MeetingInside/MeetingInsideMVP.h"
#include "MeetingInside/MeetingInsideObjects.h"
#include "MeetingInside/MeetingInsidePermissionUtil.h"
#include "MeetingInside/MeetingInsideVerifyUtil.h"
#include "MeetingInside/MeetingUserImpl.h"
#include "MeetingInside/RoomEventHold.h"
#include "SdkErrorCode.h"
#include "SdkManager/SdkNotify.h"
#include "XvpConnection.h"
#include "app/MeetingApplication.h"
#include "av/AVShareComponent.h"
#include "config/IAppConfig.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "data/RolePermissionEngine.h"
#include "room/IMeetingStateAction.h"
#include "room/MeetingRoom.h"
#include "startup/StartupMeeting.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

MeetingInsideDataContainer* Container(MeetingInsideObjects* holder)
{
    return holder ? holder->dataContainer.get() : nullptr;
}

// Wall-clock ms of the servers' last sign of life before the last reconnection of this initSdk
// began; kept across meetings, as the host may read it after a leave.
std::atomic<int64_t> g_lastServerContact{0};

// The wall-clock time of `connection`'s last receipt, and how long ago it was; 0 (and -1) when
// none is known.
int64_t LastReceiptWallMs(IUnknown* connection, int64_t* agoMs)
{
    void* xvp = nullptr;
    if (!connection || connection->QueryInterface(avcore::IID_IXvpConnection, &xvp) < 0 || !xvp) return 0;
    auto* transport = static_cast<avcore::IXvpConnection*>(xvp);
    int64_t steadyMs = 0;
    const HRESULT hr = transport->GetLastReceiptTime(&steadyMs);
    transport->Release();
    if (hr < 0 || steadyMs <= 0) return 0;
    using namespace std::chrono;
    // Measured on the steady clock and taken from the wall clock's now: a clock set meanwhile
    // does not move it.
    *agoMs = std::max<int64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() - steadyMs, 0);
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() - *agoMs;
}

} // namespace

MeetingRoomImpl::MeetingRoomImpl(MeetingInsideObjects* holder) : MeetingInsideObject(holder) {}

int64_t MeetingRoomImpl::LastServerContact()
{
    return g_lastServerContact.load();
}

void MeetingRoomImpl::ForgetServerContact()
{
    g_lastServerContact = 0;
}

MeetingRoomImpl::~MeetingRoomImpl()
{
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (!m_reconnectThread.joinable()) return;
    // The reconnection holds a reference while it runs, so the last one may be its own.
    if (m_reconnectThread.get_id() == std::this_thread::get_id())
        m_reconnectThread.detach();
    else
        m_reconnectThread.join();
}

bool MeetingRoomImpl::Init(meetingcore::IMeetingApplication* meeting)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_meeting = meeting;
        m_toldUsers.clear();
    }
    // A new meeting's start; a logout's cancel of it is seen through the login side.
    m_startCancelled = false;
    MeetingInsideDataContainer* container = Container(m_holder);
    if (container) container->Init(meeting);
    auto* state = meeting ? dynamic_cast<meetingcore::IMeetingStateAction*>(meeting->GetAction(meetingcore::MAT_ROOM))
                          : nullptr;
    if (state && m_holder && m_holder->verifyUtil) m_holder->verifyUtil->Bind(meeting, state);
    return true;
}

bool MeetingRoomImpl::InitMeetingRoom()
{
    meetingcore::IMeetingApplication* meeting = nullptr;
    meetingcore::IMeetingStateAction* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        meeting = m_meeting;
        old = m_stateAction;
    }
    if (!meeting) return false;
    if (old) old->ExitMeeting();
    auto* state = dynamic_cast<meetingcore::IMeetingStateAction*>(meeting->GetAction(meetingcore::MAT_ROOM));
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stateAction = state;
    }
    bool ok = false;
    if (state) ok = state->InitMeeting();
    m_roomInitialised = true;
    m_roomReady.Release(1);
    return ok;
}

void MeetingRoomImpl::TakeSession()
{
    meetingcore::IMeetingApplication* meeting = nullptr;
    meetingcore::IMeetingStateAction* state = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        meeting = m_meeting;
        state = m_stateAction;
    }
    if (!state) return;
    // What the session brought since the room login's reply waits with the start-up; the room
    // handles it first, so nothing sent to us before the start is lost or overtaken.
    auto* room = dynamic_cast<meetingcore::MeetingRoom*>(state);
    auto* startup = meeting ? dynamic_cast<meetingcore::StartupMeeting*>(meeting->GetStartupMeeting()) : nullptr;
    if (room && startup) {
        room->SetEarlyMessages([startup](const std::function<void(meetingcore::SessionData*)>& handle) {
            startup->HandOverKeptMessages(handle);
        });
    }
    state->RestoreMeeting();
}

int32_t MeetingRoomImpl::PreStartWaitMs()
{
    MeetingInsideDataContainer* container = Container(m_holder);
    meetingcore::IAppConfig* config = container ? container->GetAppConfig() : nullptr;
    int32_t value = 0;
    if (config) {
        const char16_t* text = config->GetAppCustomParam(kPreStartWaitSetting);
        if (text && commonutil::ReadAllDigits(commonutil::ToUtf8(text), value) && value > 0) return value;
    }
    return kDefaultPreStartWaitMs;
}

bool MeetingRoomImpl::FailPendingStart()
{
    MeetingInsideDataContainer* container = Container(m_holder);
    return container && container->FailUnreportedStartFactors();
}

IUnknown* MeetingRoomImpl::MediaConnection()
{
    meetingcore::IMeetingApplication* meeting = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        meeting = m_meeting;
    }
    onlinemanager::IOnlineManager* online = meeting ? meeting->GetOnlineManager() : nullptr;
    IUnknown* connection = nullptr;
    if (!online || online->GetXvpConnectionForAVMP(&connection) != 0) return nullptr;
    return connection;
}

namespace {

void CancelMediaTransport(IUnknown* connection, bool cancel)
{
    void* xvp = nullptr;
    if (!connection || connection->QueryInterface(avcore::IID_IXvpConnection, &xvp) < 0 || !xvp) return;
    auto* transport = static_cast<avcore::IXvpConnection*>(xvp);
    transport->CancelMediaTransport(cancel ? 1 : 0);
    transport->Release();
}

} // namespace

bool MeetingRoomImpl::StartCancelled() const
{
    if (m_startCancelled.load()) return true;
    IRoomLoginSide::Use login;
    return login && login->IsCreationStopped();
}

void MeetingRoomImpl::CancelStart()
{
    MeetingInsideDataContainer* container = Container(m_holder);
    // Read before the mark, which the started state goes by.
    const bool entering = !(container && container->IsRoomStarted());
    QZLOG("MeetingRoomImpl::CancelStart, entering=%d.\n", entering ? 1 : 0);
    // Marked first: what the cancel ends (the media login, the room's session) is a leave, no
    // loss to reconnect from, and the start's decision it hastens is no longer told.
    if (container) container->SetExiting();
    m_startCancelled = true;
    m_roomReady.Release(1);
    // Entering or started alike: the media transport gives up what it waits for (a login, or the
    // answer to the leave's unsubscriptions from a silent server), and its connection's end is no
    // loss that logs in again for the meeting left. The next start lifts the cancel.
    CancelMediaTransport(MediaConnection(), true);
}

bool MeetingRoomImpl::PreStart()
{
    // A cancel from here on reaches the media login; one before is seen below.
    IUnknown* transport = MediaConnection();
    CancelMediaTransport(transport, false);
    // A leave that came before the lift above finds its cancel put back.
    const auto cancelled = [&] {
        QZLOG("%s() the start was cancelled.\n", "MeetingRoomImpl::PreStart");
        CancelMediaTransport(transport, true);
        return false;
    };
    if (StartCancelled()) return cancelled();
    if (!m_roomInitialised.load() &&
        m_roomReady.Wait(static_cast<uint32_t>(PreStartWaitMs())) != WBASELIB::WAIT_OBJECT_0) {
        QZLOG("%s() the room was not initialised in time.\n", "MeetingRoomImpl::PreStart");
        return false;
    }
    if (StartCancelled()) return cancelled();
    if (!m_roomInitialised.load()) {
        QZLOG("%s() the start was cancelled.\n", "MeetingRoomImpl::PreStart");
        return false;
    }
    meetingcore::IMeetingApplication* meeting = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        meeting = m_meeting;
    }
    MeetingInsideDataContainer* container = Container(m_holder);
    meetingcore::MeetingDataContainer* data = meeting ? meeting->GetDataContainer() : nullptr;
    meetingcore::IAVShareComponent* av = data ? data->GetAVShareComponent() : nullptr;
    onlinemanager::IOnlineManager* online = meeting ? meeting->GetOnlineManager() : nullptr;
    onlinemanager::IPaasOnline* paas = nullptr;
    IUnknown* connection = nullptr;
    if (!online) {
        QZLOG("%s() GetOnlineManager failed.\n", "MeetingRoomImpl::PreStart");
    } else {
        if (online->GetPaasOnline(&paas) != 0) paas = nullptr;
        if (online->GetXvpConnectionForAVMP(&connection) != 0)
            QZLOG("%s() GetXvpConnectionForAVMP failed.\n", "MeetingRoomImpl::PreStart");
    }
    meetingcore::IMeetingStateAction* state = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_userManager = data ? data->GetUserManager() : nullptr;
        m_avShare = av;
        m_paasOnline = paas;
        state = m_stateAction;
    }
    m_avmpReported = false;
    m_startNotified = false;
    m_mediaFactor = 0;
    if (av) {
        AvmpNotifyRelay::Instance()->SetTarget(std::weak_ptr<meetingcore::IAVShareComponentNotify>(shared_from_this()));
        // Registered before the login is asked for: its result may come before the call returns.
        const int factor = container ? container->AddStartMeetingFactor() : -1;
        m_mediaFactor = factor > 0 ? factor : 0;
        if (!av->LoginMultiAVMP(connection, AvmpNotifyRelay::Instance()) && factor > 0) {
            container->RemoveStartMeetingFactor(factor);
            m_mediaFactor = 0;
        }
    }
    if (state) state->AddNotify(static_cast<meetingcore::IMeetingStateNotify*>(this));
    commonutil::TestPoint("MeetingRoomImpl::PreStart: the room is listened to");
    if (container) {
        std::weak_ptr<MeetingRoomImpl> weak = weak_from_this();
        container->SetStartMeetingCallback([weak](bool started) {
            if (std::shared_ptr<MeetingRoomImpl> room = weak.lock()) room->OnStartDecided(started);
        });
        // Every condition is registered now; the start waits for nothing else.
        container->SealStartMeetingFactors();
    }
    return true;
}

void MeetingRoomImpl::OnStartDecided(bool started)
{
    MeetingInsideDataContainer* container = Container(m_holder);
    // The meeting is being left (a logout, exitMeeting, the SDK's release): nobody waits for
    // this start any more, and the leave takes the room out itself.
    if (!container || container->IsExiting() || container->IsReset() || !Meeting().IsCurrent()) {
        QZLOG("MeetingRoomImpl::OnStartDecided: the meeting is being left, %d dropped.\n", started ? 1 : 0);
        return;
    }
    if (started) {
        if (IRoomLoginSide::Use login; login) login->OnStartDecided(0);
        return;
    }
    QZLOG("MeetingRoomImpl::PreStart other login fail\n");
    // The others would list a member that never starts: the room is left, and its session's
    // end starts no reconnection.
    container->SetExiting();
    LeaveUserControl();
    LeavePaasOnline();
    LeaveStateAction(true);
    // Looked up after the leaves, which may wait: the SDK's release may have taken the meeting
    // and the login side away meanwhile.
    if (IRoomLoginSide::Use login; login) {
        login->OnStartDecided(XV_SDK::ERR_LOGIN_OTHERSERVICE_FAILED);
        return;
    }
    if (container->IsReset()) {
        QZLOG("MeetingRoomImpl::OnStartDecided: the meeting was left meanwhile, the failure dropped.\n");
        return;
    }
    // No login side to hold the entry's outcome: the host hears of the failure from here.
    XV_SDK::SdkNotify::Instance()->RaiseLoginEvent(
        [](XV_SDK::ILoginEventHandler& handler) { handler.onEnterRoom(XV_SDK::ERR_LOGIN_OTHERSERVICE_FAILED); });
    meetinginside::RoomEventHold::Instance().Drop();
}

void MeetingRoomImpl::OnMultiAVMPLogined(int32_t result)
{
    QZLOG("MeetingRoomImpl::OnMultiAVMPLogined %d.\n", result);
    if (m_avmpReported.exchange(true)) return;
    MeetingInsideDataContainer* container = Container(m_holder);
    if (container) container->UpdateStartMeetingFactor(m_mediaFactor.load(), result == 0, result);
}

void MeetingRoomImpl::DoPreStartMeeting()
{
    MeetingInsideDataContainer* container = Container(m_holder);
    if (!container) return;
    bool doing = true;
    if (container->GetRoomInfo().EnableMultiLanguage) {
        const uint32_t local = container->GetLocalUserId();
        const std::u16string text = container->GetTranslationText(local);
        meetingcore::IMeetingStateAction* state = container->GetStateAction();
        if (!text.empty() && state) {
            state->SendUserData(text);
        } else {
            container->StartMeeting();
            doing = false;
        }
    }
    QZLOG("%s(), doing=%d", "MeetingRoomImpl::DoPreStartMeeting", doing ? 1 : 0);
    if (doing) container->StartMeeting();
}

void MeetingRoomImpl::OnStartMeeting(int started)
{
    MeetingInsideDataContainer* container = Container(m_holder);
    meetingcore::RolePermissionEngine* engine = container ? container->GetRolePermissionEngine() : nullptr;
    if (engine && m_holder && m_holder->permissionUtil) {
        std::vector<std::string> codes;
        if (const auto& roles = engine->GetRoleList())
            for (const meetingcore::RoleInfo& role : *roles) codes.push_back(commonutil::ToUtf8(role.RoleCode));
        m_holder->permissionUtil->SetCodes(std::move(codes));
    }
    meetingcore::IMeetingApplication* meeting = nullptr;
    meetingcore::IMeetingStateAction* state = nullptr;
    onlinemanager::IPaasOnline* paas = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        meeting = m_meeting;
        state = m_stateAction;
        paas = m_paasOnline;
    }
    if (state) state->StartMeetingCompleted();
    auto* control = meeting ? dynamic_cast<meetingcore::IMeetingUserControlAction*>(
                                  meeting->GetAction(meetingcore::MAT_USER_CONTROL))
                            : nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_userControl = control;
    }
    if (started) {
        if (control) control->AddNotify(static_cast<meetingcore::IMeetingUserControlNotify*>(this));
        if (paas) paas->AddNotify(this);
    }
    if (m_startNotified.exchange(true)) {
        QZLOG("MeetingRoomImpl::OnStartMeeting: the room started again, nothing raised.\n");
        return;
    }
    if (!m_reconnectStart.exchange(false)) {
        XV_SDK::SdkNotify::Instance()->RaiseLoginEvent([](XV_SDK::ILoginEventHandler& handler) { handler.onInitCompleted(); });
        return;
    }
    // Back after a lost session: the user is seen and heard again as before it.
    if (started && m_holder && m_holder->mvp)
        if (std::shared_ptr<MeetingAvShareImpl> av = m_holder->mvp->GetAvShare()) av->Republish();
}

void MeetingRoomImpl::DoMeeting()
{
    QZLOG("%s(), DoMeeting bReconnect=%d.\n", "MeetingRoomImpl::DoMeeting", m_reconnect.load() ? 1 : 0);
    // Raised by the login side once the creation lets go of its locks.
    if (m_reconnect.exchange(false)) m_reconnectSucceeded = true;
}

void MeetingRoomImpl::OnUserEnter(const std::list<meetingcore::RoomUserInfo>* users)
{
    if (!users) return;
    // Each entry is told only while this room's meeting is served: a leave from one of the
    // handlers ends the walk's events.
    const meetinginside::MeetingToken meeting = Meeting();
    for (const meetingcore::RoomUserInfo& user : *users) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_toldUsers.insert(user.UserID);
        }
        const int id = static_cast<int>(user.UserID);
        meetinginside::RoomEventHold::Instance().Raise(meeting, [id] {
            XV_SDK::SdkNotify::Instance()->RaiseUserEvent(&XV_SDK::IUserEventHandler::onUserEnter, id);
        });
    }
}

void MeetingRoomImpl::OnUserLeave(uint32_t userId)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_toldUsers.erase(userId) == 0) {
            QZLOG("MeetingRoomImpl::OnUserLeave: %u was never told as entering, not told as leaving.\n", userId);
            return;
        }
    }
    const int id = static_cast<int>(userId);
    meetinginside::RoomEventHold::Instance().Raise(Meeting(), [id] {
        XV_SDK::SdkNotify::Instance()->RaiseUserEvent(&XV_SDK::IUserEventHandler::onUserLeave, id);
    });
}

void MeetingRoomImpl::OnMeetingClosed()
{
    QZLOG("MeetingRoomImpl::OnMeetingClosed.\n");
    meetinginside::RoomEventHold::Instance().Raise(Meeting(), [] {
        XV_SDK::SdkNotify::Instance()->RaiseMeetingEvent([](XV_SDK::IMeetingEventHandler& handler) { handler.onMeetingClosed(); });
    });
}

void MeetingRoomImpl::OnReadyReconnect(int disconnectType)
{
    QZLOG("MeetingRoomImpl::OnReadyReconnect %d.\n", disconnectType);
}

void MeetingRoomImpl::OnReconnectStart(int disconnectType)
{
    QZLOG("MeetingRoomImpl::OnReconnectStart %d.\n", disconnectType);
}

void MeetingRoomImpl::OnReconnectSucess(int disconnectType)
{
    QZLOG("MeetingRoomImpl::OnReconnectSucess %d.\n", disconnectType);
}

void MeetingRoomImpl::LeaveUserControl()
{
    meetingcore::IMeetingUserControlAction* control = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::swap(control, m_userControl);
    }
    if (control) control->RemoveNotify(static_cast<meetingcore::IMeetingUserControlNotify*>(this));
}

void MeetingRoomImpl::LeavePaasOnline()
{
    onlinemanager::IPaasOnline* paas = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::swap(paas, m_paasOnline);
    }
    if (paas) paas->RemoveNotify(this);
}

void MeetingRoomImpl::LeaveStateAction(bool logout)
{
    meetingcore::IMeetingStateAction* state = nullptr;
    meetingcore::MeetingUserManager* users = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        state = m_stateAction;
        std::swap(users, m_userManager);
    }
    if (users) users->Clear();
    if (!state) return;
    state->RemoveNotify(static_cast<meetingcore::IMeetingStateNotify*>(this));
    if (logout) state->LogoutMeeting();
}

void MeetingRoomImpl::Exit(bool closeMeeting)
{
    // The meeting's end may let go of this object; it lives until Exit returns.
    std::shared_ptr<MeetingRoomImpl> self = weak_from_this().lock();
    QZLOG("%s(), closeMeeting=%d.\n", "MeetingRoomImpl::Exit", closeMeeting ? 1 : 0);
    MeetingInsideDataContainer* container = Container(m_holder);
    if (container) container->SetExiting();
    // A start not decided yet never will be: the entry waiting for it ends with the leave.
    if (IRoomLoginSide::Use login; login) login->OnStartAbandoned();
    commonutil::TestPoint("MeetingRoomImpl::Exit: waits for the reconnection");
    JoinReconnect();
    if (meetingcore::IMeetingConfig* config = container ? container->GetMeetingConfig() : nullptr) {
        const meetingcore::RoomLeaveRecord cleared;
        config->SetRoomLeaveRecord(&cleared);
    }
    meetingcore::IMeetingStateAction* state = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        state = m_stateAction;
    }
    if (closeMeeting && state) state->CloseMeeting(0, u"Room Closed");
    if (m_holder && m_holder->mvp) {
        if (auto app = m_holder->mvp->GetAppShare()) app->QueryVncControl(false);
    }
    LeaveUserControl();
    LeavePaasOnline();
    LeaveStateAction(true);
    if (container) container->Exit();
}

void MeetingRoomImpl::UnInit()
{
    MeetingInsideDataContainer* container = Container(m_holder);
    if (container) container->SetExiting();
    JoinReconnect();
    LeaveUserControl();
    LeavePaasOnline();
    LeaveStateAction(false);
    std::lock_guard<std::mutex> guard(m_lock);
    m_stateAction = nullptr;
    m_avShare = nullptr;
    m_meeting = nullptr;
}

void MeetingRoomImpl::OnSessionClosed()
{
    QZLOG("MeetingRoomImpl::OnSessionClosed.\n");
    OnSessionLost();
}

void MeetingRoomImpl::OnMultiAVMPSessionClosed()
{
    QZLOG("MeetingRoomImpl::OnMultiAVMPSessionClosed.\n");
    OnSessionLost();
}

void MeetingRoomImpl::OnSessionLost()
{
    MeetingInsideDataContainer* container = Container(m_holder);
    if (!container) return;
    const meetinginside::MeetingToken meeting = Meeting();
    // A report that reaches the room of a meeting already left is no loss of the next one. While
    // the container is still being left it holds no other meeting: the loss is noted, and the
    // leave starts nothing from it (below). One loss may be reported by the room and by the media
    // processor: one reconnection.
    switch (container->MarkSessionClosed(meeting)) {
    case MeetingInsideDataContainer::SessionLoss::kOtherMeeting:
        QZLOG("MeetingRoomImpl::OnSessionLost: the meeting was left, nothing started.\n");
        return;
    case MeetingInsideDataContainer::SessionLoss::kKnown:
        QZLOG("MeetingRoomImpl::OnSessionLost: the session is already closed, nothing started.\n");
        return;
    case MeetingInsideDataContainer::SessionLoss::kNew: break;
    }
    if (container->IsExiting() || container->IsReset()) return;
    std::shared_ptr<MeetingRoomImpl> self = weak_from_this().lock();
    if (!self) return;
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_reconnectRunning.load()) {
        QZLOG("MeetingRoomImpl::OnSessionLost: a reconnection is running, nothing started.\n");
        return;
    }
    // A finished reconnection's thread is joined before the next one starts.
    if (m_reconnectThread.joinable()) m_reconnectThread.join();
    m_reconnectRunning = true;
    m_reconnectThread = std::thread([self, meeting] {
        self->Reconnect(meeting);
        self->m_reconnectRunning = false;
        commonutil::TestPoint("MeetingRoomImpl::Reconnect: ended");
    });
}

void MeetingRoomImpl::Reconnect(meetinginside::MeetingToken meeting)
{
    commonutil::TestPoint("MeetingRoomImpl::Reconnect: begins");
    MeetingInsideDataContainer* container = Container(m_holder);
    // A leave that began since the loss was noted: it is no loss of the meeting served, and the
    // host, which may have entered the next one, hears nothing of it.
    if (!container || container->IsExiting() || !meeting.IsCurrent()) {
        QZLOG("MeetingRoomImpl::Reconnect: the meeting was left before it began, nothing done.\n");
        return;
    }
    // Before the host hears of it and before anything of the new login can answer.
    int64_t silentMs = -1;
    g_lastServerContact = LastReceiptWallMs(MediaConnection(), &silentMs);
    QZLOG("MeetingRoomImpl::Reconnect: the servers were last heard %lld ms ago.\n", static_cast<long long>(silentMs));
    m_reconnectTelling = true;
    XV_SDK::SdkNotify::Instance()->RaiseSdkManagerEvent(
        [](XV_SDK::ISdkManagerEventHandler& handler) { handler.onReconnectStart(); });
    {
        // Under the lock a leave looks at the handler with: a leave that did not wait for the
        // handler has marked its meeting left by now (the next one may have started since), and
        // one that comes later waits for what follows.
        std::lock_guard<std::mutex> guard(m_threadLock);
        m_reconnectTelling = false;
        if (!container || container->IsExiting() || !meeting.IsCurrent()) {
            QZLOG("MeetingRoomImpl::Reconnect: the meeting was left meanwhile, nothing done.\n");
            return;
        }
    }
    commonutil::TestPoint("MeetingRoomImpl::Reconnect: goes on after the host's handler");
    m_reconnect = true;
    m_reconnectStart = true;
    m_avmpReported = false;
    if (m_holder->verifyUtil) {
        m_holder->verifyUtil->Unbind();
        m_holder->verifyUtil->ClearUsers();
    }
    // What the user publishes is noted while the room still counts as started: a stop made from
    // here on is seen in the note or taken out of it, whatever the moment.
    if (m_holder->mvp)
        if (std::shared_ptr<MeetingAvShareImpl> av = m_holder->mvp->GetAvShare()) av->NoteLoss();
    container->ResetForReconnect();
    if (m_holder->mvp) m_holder->mvp->UnbindMeetingRoom();
    if (!TellUsersLeft(meeting)) return;
    LeaveStateAction(true);
    if (IRoomLoginSide::Use login; login) login->ReconnectMeeting(meeting);
}

bool MeetingRoomImpl::TellUsersLeft(meetinginside::MeetingToken meeting)
{
    std::shared_ptr<MeetingUserImpl> user = m_holder->mvp ? m_holder->mvp->GetUser() : nullptr;
    if (!user) return true;
    // The host's handlers run on this thread: as for onReconnectStart, a leave meanwhile does
    // not wait for them (they may wait for it), and what follows is not done for a meeting left.
    m_reconnectTelling = true;
    user->ReportUsersLeft();
    std::lock_guard<std::mutex> guard(m_threadLock);
    m_reconnectTelling = false;
    MeetingInsideDataContainer* container = Container(m_holder);
    if (container && !container->IsExiting() && meeting.IsCurrent()) return true;
    QZLOG("MeetingRoomImpl::Reconnect: the meeting was left while its members were told as left, nothing more done.\n");
    return false;
}

void MeetingRoomImpl::JoinReconnect()
{
    if (commonutil::HostCodeNotWaitedFor().load()) {
        // The leave is marked: once the handler has returned the reconnection ends by itself.
        while (m_reconnectRunning.load()) {
            {
                std::lock_guard<std::mutex> guard(m_threadLock);
                if (m_reconnectTelling.load()) {
                    QZLOG("MeetingRoomImpl::JoinReconnect: the reconnection's handler runs, not waited for.\n");
                    return;
                }
                // A leave from a handler the reconnection raised (a member told as left) runs on
                // its thread: that thread goes on once the handler returns and finds its meeting
                // left.
                if (m_reconnectThread.get_id() == std::this_thread::get_id()) {
                    QZLOG("MeetingRoomImpl::JoinReconnect: left on the reconnection's own thread.\n");
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::thread finished;
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        if (!m_reconnectThread.joinable() || m_reconnectThread.get_id() == std::this_thread::get_id()) return;
        finished.swap(m_reconnectThread);
    }
    finished.join();
}
