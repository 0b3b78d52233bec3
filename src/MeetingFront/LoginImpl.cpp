#include "MeetingFront/LoginImpl.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TestPoint.h"
#include "CommonUtil/TextConvert.h"
#include "MeetingFront/LoginError.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "MeetingFront/MeetingFrontFrame.h"
#include "MeetingFront/MeetingManagerUtil.h"
#include "MeetingFront/PaasReconnectImpl.h"
#include "MeetingFront/StartupMeetingImpl.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "MeetingInside/MeetingRoomImpl.h"
#include "SdkErrorCode.h"
#include "SdkManager/SdkNotify.h"
#include "app/MeetingApplication.h"
#include "config/IAppConfig.h"
#include "data/MeetingDataContainer.h"
#include "room/IMeetingStateAction.h"
#include "session/ServerMsgProcessor.h"

#include <algorithm>
#include <utility>

namespace {

// Reaches the host's login handler on this thread, or drops the event when none is set.
template <typename Call>
void RaiseLogin(Call&& call)
{
    XV_SDK::SdkNotify::Instance()->RaiseLoginEvent(std::forward<Call>(call));
}

bool Empty(const char16_t* text)
{
    return !text || !*text;
}

// UTF-8 of a wide text that the login side hands on whole: false when it does not convert or
// is longer than the receivers' buffers.
bool ToUtf8Limited(const char16_t* text, std::string& out, const char* what)
{
    std::string converted;
    if (!commonutil::Utf16ToUtf8(text, commonutil::WideLength(text), converted) ||
        converted.size() > LoginImpl::kMaxTextBytes) {
        QZLOG("LoginImpl: %s is not usable (more than %u bytes or not text).\n", what,
              static_cast<unsigned>(LoginImpl::kMaxTextBytes));
        return false;
    }
    out = std::move(converted);
    return true;
}

bool FromUtf8Limited(const std::string& text, std::u16string& out, const char* what)
{
    std::u16string converted;
    if (!commonutil::Utf8ToUtf16(text.data(), text.size(), converted) || converted.size() > LoginImpl::kMaxTextBytes) {
        QZLOG("LoginImpl: %s of the user information is not usable.\n", what);
        return false;
    }
    out = std::move(converted);
    return true;
}

// Refusals that another attempt cannot change.
bool IsFinalRefusal(int code)
{
    switch (code) {
    case XV_SDK::ERR_LOGIN_ROOM_PWD:
    case XV_SDK::ERR_LOGIN_ACCOUT_PWD:
    case XV_SDK::ERR_LOGIN_PWD_ERR:
    case XV_SDK::ERR_LOGIN_ACCOUT_LOCK:
    case XV_SDK::ERR_LOGIN_ACCOUT_UNEXIST:
    case XV_SDK::ERR_ROOM_NOT_FOUND:
    case XV_SDK::ERR_ROOM_ACCESS_DENIED:
    case XV_SDK::ERR_ROOM_LOCKED:
    case XV_SDK::ERR_ROOM_USER_LOCK: return true;
    default: return false;
    }
}

} // namespace

bool LoginImpl::SetClientInfo(const char16_t* clientId, const char16_t* secret)
{
    meetingmanager::IMeetingManager* manager = Front()->GetMeetingManager();
    if (Empty(clientId) || Empty(secret) || !manager) return false;
    std::string id, key;
    if (!ToUtf8Limited(clientId, id, "the client id") || !ToUtf8Limited(secret, key, "the client secret"))
        return false;
    manager->SetClientInfo(id.c_str(), key.c_str());
    return true;
}

bool LoginImpl::SetServerAddr(const char16_t* address, uint16_t port)
{
    if (m_serverUpdating.load()) {
        QZLOG("LoginImpl::SetServerAddr Repeated calls\n");
        return false;
    }
    if (Empty(address)) return false;
    const std::u16string text = u"tcp:" + std::u16string(address) + u":" + commonutil::ToUtf16(std::to_string(port)) + u";";
    Front()->UpdateServerInfo([&](ServerInfo& info) { info.entrance.text = text; });
    meetingcore::IAppConfig* config = Front()->GetAppConfig();
    if (!config) return false;
    meetingcore::AppServerEntry* entry = nullptr;
    if (config->GetAppServerEntryCopy(&entry) && entry) {
        entry->Texts[meetingcore::AppServerEntry::kAddressText] = text;
        config->SetAppServerEntry(entry);
        config->FreeAppServerEntry(entry, false);
    }
    loginmanager::ILoginManager* login = Front()->GetLoginManager();
    {
        std::lock_guard<std::mutex> guard(m_updateLock);
        // A new server: an earlier refusal of it or of its update no longer holds.
        m_serverRefused = false;
        m_refusal = LoginErrorInfo{};
        if (!login) return false;
        if (m_serverUpdating.exchange(true)) {
            QZLOG("LoginImpl::SetServerAddr Repeated calls\n");
            return false;
        }
    }
    // Marked before the start: the update may end on the manager's thread before the call returns.
    // A start that failed ends the update here: the logins that waited for it fail.
    if (login->StartUpdateServer() != 0) OnServerUpdated(false);
    return true;
}

LoginImpl::LoginGate LoginImpl::GateLogin(bool account)
{
    {
        std::lock_guard<std::mutex> guard(m_updateLock);
        if (!m_serverRefused.load()) {
            if (!m_serverUpdating.load()) return LoginGate::Start;
            (account ? m_accountWaiting : m_roomWaiting) = true;
            return LoginGate::Wait;
        }
        // A server too old for us stays refused; one that could not be reached (the network not
        // up when the host set it) is asked again by this login, which waits for that update.
        if (m_refusal.stage == LOGIN_STAGE_QUERY_CONFIG_CENTER && m_refusal.kind == 6) return LoginGate::Refused;
        m_serverRefused = false;
        m_refusal = LoginErrorInfo{};
        m_serverUpdating = true;
        (account ? m_accountWaiting : m_roomWaiting) = true;
    }
    QZLOG("LoginImpl::GateLogin: the last server update failed, updating again for this login.\n");
    loginmanager::ILoginManager* login = Front()->GetLoginManager();
    if (!login || login->StartUpdateServer() != 0) OnServerUpdated(false);
    return LoginGate::Wait;
}

bool LoginImpl::PrepareLogin(bool account, meetingcore::LoginParam& param)
{
    MeetingFrontDataContainer* front = Front();
    meetingcore::IAppConfig* config = front->GetAppConfig();
    if (!config) return false;
    meetingcore::AppConfigParam* copy = nullptr;
    if (config->GetAppConfigParamCopy(&copy) && copy) {
        copy->CurTerminalType = copy->TerminalType;
        config->SetAppConfigParam(copy);
        config->FreeAppConfigParam(copy, false);
    }
    front->SetFlag(ANONYMOUS_LOGIN, account ? 0 : 1);
    front->SetFlag(PASSWORD_GRANT, account ? 1 : 0);
    front->SetFlag(ACCOUNT_LOGIN, account ? 1 : 0);
    front->SetLoginError(LoginErrorInfo{});
    front->SetPaasLoginParam(std::make_shared<onlinemanager::LoginParam>());
    front->SetLoginParam(param);
    front->UpdateServerInfo([](ServerInfo& info) { info.background_update = 0; });
    return true;
}

bool LoginImpl::ReportRefusedServer(bool account)
{
    LoginErrorInfo error;
    {
        std::lock_guard<std::mutex> guard(m_updateLock);
        error = m_refusal;
    }
    Front()->SetLoginError(error);
    (account ? m_accountLogin : m_roomLogin) = false;
    ReportLogin(account, GetSdkErrorCode());
    return true;
}

bool LoginImpl::LoginWithCode(uint32_t roomId, const char16_t* roomPassword, const char16_t* nick, int,
                              int startFlag, std::shared_ptr<meetingcore::LoginParam> given)
{
    if (!ClaimLogin(LoginKind::Room)) {
        QZLOG("LoginImpl::LoginWithCode Repeated calls\n");
        return false;
    }
    // The host's login may make a meeting again; a reconnection never undoes a logout.
    if (startFlag == 0) ReopenCreation();
    QZLOGW(u"LoginImpl::Login room_id = %d, nick = %s\n", static_cast<int>(roomId), nick ? nick : u"");
    meetingcore::LoginParam param;
    if (given) {
        param = *given;
    } else {
        param.account_type = meetingcore::LAT_NONE;
        param.join_type = 1;
        param.room_id = roomId;
        param.room_password = roomPassword ? roomPassword : u"";
        param.user_name = nick ? nick : u"";
        param.company_id = 0;
    }
    param.account_login_flag = 0;
    if (!PrepareLogin(false, param)) {
        m_roomLogin = false;
        return false;
    }
    switch (GateLogin(false)) {
    case LoginGate::Refused:
        return ReportRefusedServer(false);
    case LoginGate::Wait: // started once the running server update has finished
        return true;
    case LoginGate::Start:
        break;
    }
    loginmanager::ILoginManager* login = Front()->GetLoginManager();
    if (login && login->StartAnonymousLogin(startFlag) == 0) return true;
    m_roomLogin = false;
    return false;
}

bool LoginImpl::LoginWithAccount(const char16_t* account, const char16_t* password, bool, uint8_t accountFlag,
                                 std::shared_ptr<meetingcore::LoginParam> given)
{
    if (!ClaimLogin(LoginKind::Account)) {
        QZLOG("LoginImpl::LoginWithAccount Repeated calls\n");
        return false;
    }
    ReopenCreation();
    QZLOGW(u"LoginImpl::Login user_id = %s\n", account ? account : u"");
    std::string unused;
    if (!given && (!ToUtf8Limited(account ? account : u"", unused, "the account") ||
                   !ToUtf8Limited(password ? password : u"", unused, "the password"))) {
        m_accountLogin = false;
        return false;
    }
    meetingcore::LoginParam param;
    if (given) {
        param = *given;
    } else {
        param.account_type = meetingcore::LAT_ACCOUNT;
        param.join_type = 0;
        param.user_name = account ? account : u"";
        param.password = password ? password : u"";
        param.grant_type = "password";
    }
    param.account_login_flag = accountFlag;
    if (!PrepareLogin(true, param)) {
        m_accountLogin = false;
        return false;
    }
    switch (GateLogin(true)) {
    case LoginGate::Refused:
        return ReportRefusedServer(true);
    case LoginGate::Wait:
        return true;
    case LoginGate::Start:
        break;
    }
    loginmanager::ILoginManager* login = Front()->GetLoginManager();
    if (login && login->StartAccountLogin() == 0) return true;
    m_accountLogin = false;
    return false;
}

bool LoginImpl::EnterRoom(bool isMine, uint32_t roomId, const char16_t* roomPassword, int reconnect)
{
    QZLOG("LoginImpl::EnterRoom is_mine = %d, room_id = %d\n", isMine ? 1 : 0, static_cast<int>(roomId));
    if (roomId == 0) return false;
    // The room is entered with the account login's user and token: the host's call needs one.
    if (reconnect == 0 && !m_accountLoggedIn.load()) {
        QZLOG("LoginImpl::EnterRoom: no account login.\n");
        return false;
    }
    if (!ClaimLogin(LoginKind::Enter)) {
        QZLOG("LoginImpl::EnterRoom Repeated calls\n");
        return false;
    }
    if (reconnect == 0) ReopenCreation();
    MeetingFrontDataContainer* front = Front();
    meetingcore::LoginParam param = front->GetLoginParam();
    param.account_type = meetingcore::LAT_ACCOUNT;
    param.join_type = isMine ? 0 : 1;
    param.room_id = roomId;
    param.room_password = roomPassword ? roomPassword : u"";
    const meetingmanager::UserInfo user = front->GetUserInfo();
    if (!FromUtf8Limited(user.account, param.user_name, "the account") ||
        !FromUtf8Limited(user.token, param.token, "the token")) {
        m_enterRoom = false;
        return false;
    }
    param.company_id = user.company_id;
    front->SetLoginParam(param);
    front->SetLoginError(LoginErrorInfo{});
    loginmanager::ILoginManager* login = front->GetLoginManager();
    if (login && login->StartStartup(!isMine, reconnect) == 0) return true;
    m_enterRoom = false;
    return false;
}

bool LoginImpl::ClaimLogin(LoginKind kind)
{
    // The two logins share the login parameters and the front flags: one of a kind at a time,
    // and none of the other kind while it runs.
    std::lock_guard<std::mutex> guard(m_busyLock);
    switch (kind) {
    case LoginKind::Account:
        // An entry under way reads the account login's user and token: not replaced under it.
        if (m_accountLogin.load() || m_roomLogin.load() || m_enterRoom.load()) return false;
        m_accountLogin = true;
        // The earlier account's login no longer holds once another one starts.
        m_accountLoggedIn = false;
        return true;
    case LoginKind::Room:
        if (m_roomLogin.load() || m_accountLogin.load() || m_enterRoom.load()) return false;
        m_roomLogin = true;
        return true;
    case LoginKind::Enter:
        if (m_enterRoom.load() || m_roomLogin.load()) return false;
        m_enterRoom = true;
        return true;
    }
    return false;
}

bool LoginImpl::Logout()
{
    QZLOG_ENTRY("LoginImpl::Logout");
    if (m_creatingThread.load() == std::this_thread::get_id()) {
        QZLOG("LoginImpl::Logout Repeated calls\n");
        return false;
    }
    commonutil::TestPoint("LoginImpl::Logout");
    // Nothing of the old login is told from now on, and a creation under way ends its waits
    // (the media login, the room's initialisation) now rather than after the server's time-out.
    ++m_logouts;
    m_stopCreating = true;
    {
        std::lock_guard<std::mutex> guard(m_outcomeLock);
        m_outcome = Outcome::None;
        m_outcomeHeld = false;
    }
    if (MeetingInsideFrame* inside = MeetingInsideFrame::Existing()) {
        if (std::shared_ptr<MeetingRoomImpl> room = inside->GetRoomImpl()) room->CancelStart();
    }
    // A meeting being made is complete when this returns, and none is made after it.
    CloseCreation();
    m_failedEntry = false; // its meeting is left below with the rest
    // Nothing of the old login may come back: no pending or later reconnection.
    StopReconnecting();
    PaasReconnectImpl::Instance()->Stop();
    MeetingFrontDataContainer* front = Front();
    // The waiting step is cancelled below; the given-up start-up answers nobody. Before the
    // flags: leaving the tunnel meeting marks the meeting left, and a logout leaves none marked.
    StartupMeetingImpl::Instance()->SetStartupNotify(nullptr);
    StartupMeetingImpl::Instance()->Stop();
    // The cancelled start-up closed a session it still held; the meeting it handed on is left
    // as exitMeeting leaves it.
    LeaveMeeting();
    for (int flag : {MEETING_CREATED, LEFT_MEETING, ACCOUNT_LOGIN, ANONYMOUS_LOGIN, PASSWORD_GRANT})
        front->SetFlag(flag, 0);
    if (meetingmanager::IMeetingManager* manager = front->GetMeetingManager()) {
        if (meetingmanager::ILoginContext* context = manager->GetLoginContext()) context->Clear();
    }
    front->StopWorkFlows();
    front->LogoutPaas();
    if (meetingmanager::IMeetingManager* manager = MeetingManagerUtil::Instance()->GetMeetingManager())
        manager->CancelAllRequests();
    // The secrets of the login are not kept after it.
    front->UpdateLoginParam([](meetingcore::LoginParam& param) {
        param.password.clear();
        param.token.clear();
        param.room_password.clear();
    });
    front->SetPaasLoginParam(nullptr);
    {
        std::lock_guard<std::mutex> guard(m_busyLock);
        m_accountLogin = false;
        m_roomLogin = false;
        m_enterRoom = false;
        m_accountLoggedIn = false;
    }
    // A result being checked now is done before this returns (its events are no longer told);
    // later ones find no login waiting.
    commonutil::TestPoint("LoginImpl::Logout: waits for a result being told");
    { std::lock_guard<std::recursive_mutex> barrier(m_resultLock); }
    std::lock_guard<std::mutex> guard(m_updateLock);
    m_serverUpdating = false;
    m_accountWaiting = false;
    m_roomWaiting = false;
    return true;
}

void LoginImpl::OnServerUpdated(bool ok)
{
    // The failed update's own record; a login that waited may have cleared it meanwhile, and
    // an update that could not start wrote none: then the addresses are what it did not get.
    LoginErrorInfo failure;
    if (!ok) {
        failure = Front()->GetLoginError();
        if (failure.stage == LOGIN_STAGE_NONE) failure.stage = LOGIN_STAGE_QUERY_ALL_SERVER;
    }
    // Only the logins that waited for this update start now: one started while no update ran
    // is already under way.
    bool account = false, room = false;
    {
        std::lock_guard<std::mutex> guard(m_updateLock);
        // The host's update failed: the stored addresses are still the previous server's, so
        // no login runs on them until the next SetServerAddr. A background update (none of the
        // host's running) changes nothing here; a refused version stays the reason.
        if (m_serverUpdating.exchange(false) && !ok && !m_serverRefused.load()) {
            m_refusal = failure;
            m_serverRefused = true;
        }
        account = std::exchange(m_accountWaiting, false);
        room = std::exchange(m_roomWaiting, false);
    }
    loginmanager::ILoginManager* login = Front()->GetLoginManager();
    if (account) {
        if (m_serverRefused.load()) {
            ReportRefusedServer(true);
        } else if (!login || login->StartAccountLogin() != 0) {
            m_accountLogin = false;
            ReportLogin(true, GetSdkErrorCode());
        }
    }
    if (room) {
        if (m_serverRefused.load()) {
            ReportRefusedServer(false);
        } else if (!login || login->StartAnonymousLogin(0) != 0) {
            m_roomLogin = false;
            ReportLogin(false, GetSdkErrorCode());
        }
    }
}

void LoginImpl::OnServerVersionRefused()
{
    // Final for this server: the logins waiting for its update fail now, not after the rest of
    // the update (which still queries the previous server's addresses, and may wait long).
    bool account = false, room = false;
    {
        std::lock_guard<std::mutex> guard(m_updateLock);
        m_serverRefused = true;
        m_refusal = LoginErrorInfo{};
        m_refusal.stage = LOGIN_STAGE_QUERY_CONFIG_CENTER;
        m_refusal.kind = 6; // SERVER_LOWER_VERSION
        account = std::exchange(m_accountWaiting, false);
        room = std::exchange(m_roomWaiting, false);
    }
    if (account) ReportRefusedServer(true);
    if (room) ReportRefusedServer(false);
}

void LoginImpl::ReportLogin(bool account, int code)
{
    RaiseLogin([&](XV_SDK::ILoginEventHandler& handler) {
        if (account)
            handler.onLoginAccount(code);
        else
            handler.onLoginRoom(code);
    });
}

void LoginImpl::ReportEnterRoom(int code)
{
    RaiseLogin([&](XV_SDK::ILoginEventHandler& handler) { handler.onEnterRoom(code); });
}

void LoginImpl::OnAccountLoginResult(bool ok)
{
    std::unique_lock<std::recursive_mutex> results(m_resultLock);
    const uint64_t logouts = m_logouts.load();
    {
        // A result after a logout is not this login's: nobody waits for it.
        std::lock_guard<std::mutex> guard(m_busyLock);
        if (!m_accountLogin.exchange(false)) {
            QZLOG("LoginImpl::OnAccountLoginResult: no account login waits, result %d dropped.\n", ok ? 1 : 0);
            return;
        }
        if (ok) m_accountLoggedIn = true;
    }
    int code = 0;
    if (ok) {
        PaasReconnectImpl::Instance()->Start();
        onlinemanager::IOnlineManager* online = Front()->GetOnlineManager();
        onlinemanager::IPaasOnline* paas = nullptr;
        if (online && online->GetPaasOnline(&paas) == 0 && paas) paas->AddNotify(this);
    } else {
        code = GetSdkErrorCode();
    }
    results.unlock();
    if (m_logouts.load() != logouts) {
        QZLOG("LoginImpl::OnAccountLoginResult: a logout came, result %d not told.\n", code);
        return;
    }
    ReportLogin(true, code);
}

int LoginImpl::CreateMeetingResult()
{
    if (MeetingFrontFrame::Instance()->CreateMeeting()) return 0;
    // The steps' record says they succeeded (a start-up leaves its stage with result 0): the
    // failure to create the meeting gets its own record, never a 0 for the host.
    LoginErrorInfo error;
    error.stage = LOGIN_STAGE_INIT_MEETING_FRONT;
    Front()->SetLoginError(error);
    return GetSdkErrorCode();
}

void LoginImpl::OnRoomLoginResult(bool ok)
{
    std::unique_lock<std::recursive_mutex> results(m_resultLock);
    if (!m_roomLogin.exchange(false)) {
        QZLOG("LoginImpl::OnRoomLoginResult: no room login waits, result %d dropped.\n", ok ? 1 : 0);
        return;
    }
    const uint64_t logouts = m_logouts.load();
    if (ok) {
        commonutil::TestPoint("LoginImpl::OnRoomLoginResult");
        CreateAndTell(results, logouts, true);
        return;
    }
    results.unlock();
    if (Front()->GetFlag(MEETING_CREATED)) {
        OnReconnectFailed(false);
        return;
    }
    if (m_logouts.load() == logouts) ReportLogin(false, GetSdkErrorCode());
}

void LoginImpl::OnEnterRoomResult(bool ok)
{
    std::unique_lock<std::recursive_mutex> results(m_resultLock);
    if (!m_enterRoom.exchange(false)) {
        QZLOG("LoginImpl::OnEnterRoomResult: no room entry waits, result %d dropped.\n", ok ? 1 : 0);
        return;
    }
    const uint64_t logouts = m_logouts.load();
    if (ok) {
        CreateAndTell(results, logouts, false);
        return;
    }
    results.unlock();
    if (Front()->GetFlag(MEETING_CREATED)) {
        OnReconnectFailed(true);
        return;
    }
    if (m_logouts.load() == logouts) ReportEnterRoom(GetSdkErrorCode());
}

void LoginImpl::CreateAndTell(std::unique_lock<std::recursive_mutex>& results, uint64_t logouts, bool roomLogin)
{
    MeetingFrontDataContainer* front = Front();
    BeginOutcome();
    int created = 0;
    {
        Creation creation(*this);
        if (!creation.Open()) return;
        created = CreateMeetingResult();
        if (roomLogin) PaasReconnectImpl::Instance()->Start();
        // A meeting was made: once lost, it is logged into again from now on. Without one
        // a later failed login is the host's own, not a reconnection.
        if (created == 0) {
            front->SetFlag(MEETING_CREATED, 1);
            m_reconnectWanted = true;
            m_attempts = 0;
        }
    }
    // The host is told with no lock held: its handler may wait for a thread that logs out.
    results.unlock();
    std::vector<std::function<void()>> deferred;
    {
        std::lock_guard<std::mutex> guard(m_deferredLock);
        deferred.swap(m_deferred);
    }
    if (m_logouts.load() != logouts) {
        QZLOG("LoginImpl: a logout came while the meeting was made, nothing told.\n");
        return;
    }
    TellReconnectSuccess();
    if (roomLogin) ReportLogin(false, created);
    if (created == 0) {
        EndCreationOutcome(logouts);
        // What the creation decided on its own thread (the start) goes on now, after the events.
        for (const std::function<void()>& work : deferred) {
            if (m_logouts.load() != logouts) break;
            work();
        }
        return;
    }
    // A meeting that could not be made gives only the failed onLoginRoom (or onEnterRoom).
    {
        std::lock_guard<std::mutex> guard(m_outcomeLock);
        m_outcome = Outcome::None;
        m_outcomeHeld = false;
    }
    if (!roomLogin) ReportEnterRoom(created);
}

bool LoginImpl::DeferWhileCreating(std::function<void()> work)
{
    if (m_creatingThread.load() != std::this_thread::get_id()) return false;
    std::lock_guard<std::mutex> guard(m_deferredLock);
    m_deferred.push_back(std::move(work));
    return true;
}

void LoginImpl::BeginOutcome()
{
    std::lock_guard<std::mutex> guard(m_outcomeLock);
    m_outcome = Outcome::Creating;
    m_outcomeHeld = false;
}

void LoginImpl::EndCreationOutcome(uint64_t logouts)
{
    int code = 0;
    {
        std::lock_guard<std::mutex> guard(m_outcomeLock);
        if (m_outcome != Outcome::Creating || m_logouts.load() != logouts) return;
        if (!m_outcomeHeld) {
            m_outcome = Outcome::Waiting;
            return;
        }
        code = m_heldOutcome;
        m_outcome = Outcome::None;
        m_outcomeHeld = false;
    }
    TellOutcome(code);
}

void LoginImpl::OnStartDecided(int code)
{
    commonutil::CallGate::Pass pass(m_decisions);
    if (!pass) return;
    {
        std::lock_guard<std::mutex> guard(m_outcomeLock);
        switch (m_outcome) {
        case Outcome::Creating:
            // Told after the creation's own event.
            m_outcomeHeld = true;
            m_heldOutcome = code;
            return;
        case Outcome::Waiting:
            m_outcome = Outcome::None;
            break;
        case Outcome::None:
            QZLOG("LoginImpl::OnStartDecided: no entry waits for it, %d dropped.\n", code);
            return;
        }
    }
    TellOutcome(code);
}

void LoginImpl::TellOutcome(int code)
{
    if (code != 0) {
        // The room was left: this meeting is not logged into again.
        m_reconnectWanted = false;
        m_failedEntry = true;
        Front()->SetFlag(MEETING_CREATED, 0);
    }
    ReportEnterRoom(code);
}

void LoginImpl::TellReconnectSuccess()
{
    MeetingInsideFrame* inside = MeetingInsideFrame::Existing();
    std::shared_ptr<MeetingRoomImpl> room = inside ? inside->GetRoomImpl() : nullptr;
    if (room && room->TakeReconnectSuccess())
        XV_SDK::SdkNotify::Instance()->RaiseSdkManagerEvent(
            [](XV_SDK::ISdkManagerEventHandler& handler) { handler.onReconnectSuccess(); });
}

LoginImpl::Creation::Creation(LoginImpl& owner) : m_owner(owner), m_guard(owner.m_createLock)
{
    if (!m_owner.m_creationClosed) {
        m_owner.m_creatingThread = std::this_thread::get_id();
        return;
    }
    QZLOG("LoginImpl: a logout came first, no meeting is created.\n");
    m_guard.unlock();
    commonutil::TestPoint("LoginImpl: no meeting after a logout");
}

LoginImpl::Creation::~Creation()
{
    if (m_guard.owns_lock()) m_owner.m_creatingThread = std::thread::id();
}

void LoginImpl::ReopenCreation()
{
    if (m_failedEntry.exchange(false)) {
        // The room was left when the start failed; its objects still stand bound to that
        // meeting, and a new one is made from scratch.
        QZLOG("LoginImpl: the failed entry's meeting is taken down before the login.\n");
        if (loginmanager::ILoginManager* login = Front()->GetLoginManager()) login->EndMeeting();
        MeetingFrontFrame::Instance()->DestroyMeeting(false);
    }
    std::lock_guard<std::mutex> guard(m_createLock);
    m_creationClosed = false;
    m_stopCreating = false;
}

void LoginImpl::CloseCreation()
{
    // Waits for a creation under way; none starts after this.
    std::lock_guard<std::mutex> guard(m_createLock);
    m_creationClosed = true;
}

void LoginImpl::LeaveMeeting()
{
    MeetingInsideFrame* inside = MeetingInsideFrame::Existing();
    if (std::shared_ptr<MeetingRoomImpl> room = inside ? inside->GetRoomImpl() : nullptr) {
        // As exitMeeting: the server hears the leave, the session closes, the host gets onExitRoom.
        room->Exit(false);
        return;
    }
    // The start-up handed its session on and no meeting was made of it: the room still hears
    // the leave and the session closes, or the next login would reuse it.
    meetingcore::IMeetingApplication* meeting = Front()->GetMeetingApplication();
    meetingcore::MeetingDataContainer* data = meeting ? meeting->GetDataContainer() : nullptr;
    meetingcore::ServerMsgProcessor* session = data ? data->GetMeetingServerProcessor() : nullptr;
    if (!session || session->GetSessionId() == 0) return;
    if (auto* state = dynamic_cast<meetingcore::IMeetingStateAction*>(meeting->GetAction(meetingcore::MAT_ROOM)))
        state->LogoutMeeting();
}

void LoginImpl::OnReconnectFailed(bool enterRoom)
{
    if (m_reconnectWanted.load() && !IsFinalRefusal(GetSdkErrorCode())) {
        ReconnectMeeting();
        return;
    }
    GiveUpReconnecting(!enterRoom);
}

void LoginImpl::OnPaasLoginFailed()
{
    RaiseLogin([](XV_SDK::ILoginEventHandler& handler) { handler.onLoginPaas(XV_SDK::ERR_LOGIN_PASS_FAILED); });
}

void LoginImpl::OnOffline(int reason)
{
    int code = XV_SDK::ERR_FAIL;
    if (reason == 0) code = XV_SDK::ERR_SUCCESS;
    if (reason == 50002) code = XV_SDK::ERR_LOGIN_OTHER_DEVICE;
    if (Front()->GetLoginParam().account_type == meetingcore::LAT_ACCOUNT) {
        RaiseLogin([&](XV_SDK::ILoginEventHandler& handler) { handler.onOffline(code); });
    }
    QZLOG("LoginImpl::OnOffline code = %d.\n", code);
}

void LoginImpl::RemovePaasNotify()
{
    onlinemanager::IOnlineManager* online = Front()->GetOnlineManager();
    onlinemanager::IPaasOnline* paas = nullptr;
    if (online && online->GetPaasOnline(&paas) == 0 && paas) paas->RemoveNotify(this);
}

int LoginImpl::GetSdkErrorCode()
{
    const LoginErrorInfo error = Front()->GetLoginError();
    QZLOG("GetSdkErrorCode, %s.\n", commonutil::ToUtf8(loginerror::BuildLoginErrorText(error)).c_str());
    return loginerror::GetSdkErrorCode(error);
}

int LoginImpl::MaxReconnectAttempts() const
{
    meetingcore::IAppConfig* config = Front()->GetAppConfig();
    if (config) {
        const std::string text = commonutil::ToUtf8(config->GetAppCustomParam(kReconnectAttemptsSetting));
        int32_t value = 0;
        if (commonutil::ReadAllDigits(text, value) && value > 0) return value;
    }
    return kDefaultReconnectAttempts;
}

uint64_t LoginImpl::ReconnectGap(int attempts) const
{
    uint64_t gap = kReconnectGapMs;
    for (int i = 1; i < attempts && gap < kMaxReconnectGapMs; ++i) gap *= 2;
    return std::min(gap, kMaxReconnectGapMs);
}

void LoginImpl::ReconnectMeeting()
{
    if (!m_reconnectWanted.load()) {
        QZLOG("LoginImpl::ReconnectMeeting: no meeting to reconnect.\n");
        return;
    }
    MeetingFrontDataContainer* front = Front();
    const bool account = front->GetFlag(ACCOUNT_LOGIN);
    if (account) {
        QZLOG_ENTRY("LoginImpl::ReconnectMeeting");
        if (!front->GetFlag(MEETING_CREATED)) return;
    }
    enum { kRetry, kGiveUp, kAttempt } action = kAttempt;
    uint64_t delay = 0;
    int attempts = 0;
    {
        // Decided under the lock (a timer retry and a host call may meet here), done outside it.
        std::lock_guard<std::mutex> guard(m_reconnectLock);
        const uint64_t now = Timer()->Clock()->NowMs();
        attempts = m_attempts.load();
        const uint64_t gap = ReconnectGap(attempts);
        const uint64_t elapsed = now - m_lastReconnect.load();
        if (m_everReconnected.load() && elapsed < gap) {
            action = kRetry;
            delay = std::max(kRetryDelayMs, gap - elapsed);
        } else if (attempts >= MaxReconnectAttempts()) {
            action = kGiveUp;
        } else {
            m_attempts = attempts + 1;
            m_lastReconnect = now;
            m_everReconnected = true;
        }
    }
    if (action == kRetry) {
        ScheduleRetry(delay);
        return;
    }
    if (action == kGiveUp) {
        QZLOG("LoginImpl::ReconnectMeeting: %d attempts failed, giving up.\n", attempts);
        GiveUpReconnecting(!account);
        return;
    }
    QZLOG("%s, Start Reconnect.\n", "LoginImpl::ReconnectMeeting");
    front->SetFlag(MEETING_CREATED, 1);
    const meetingcore::LoginParam param = front->GetLoginParam();
    bool started = false;
    if (account) {
        started = EnterRoom(false, param.room_id, param.room_password.c_str(), 1);
    } else {
        started = LoginWithCode(param.room_id, param.room_password.c_str(), param.user_name.c_str(), 0, 1,
                                std::make_shared<meetingcore::LoginParam>(param));
    }
    // Not started (a login still running, no login manager): try again after the interval.
    if (!started) ScheduleRetry(ReconnectGap(attempts + 1));
}

void LoginImpl::GiveUpReconnecting(bool roomLogin)
{
    const bool wasWanted = m_reconnectWanted.exchange(false);
    StopReconnecting();
    if (!wasWanted) return;
    const int code = GetSdkErrorCode();
    if (roomLogin)
        ReportLogin(false, code);
    else
        ReportEnterRoom(code);
}

commonutil::CancellableTimer* LoginImpl::Timer()
{
    std::lock_guard<std::mutex> guard(m_timerLock);
    if (!m_timer) m_timer = std::make_unique<commonutil::CancellableTimer>(m_clock);
    return m_timer.get();
}

void LoginImpl::ScheduleRetry(uint64_t delayMs)
{
    commonutil::CancellableTimer* timer = Timer();
    uint32_t previous = 0;
    {
        std::lock_guard<std::mutex> guard(m_timerLock);
        previous = m_retry;
        m_retry = 0;
    }
    // One pending retry at a time; cancelled without the lock, as Cancel may wait for it.
    if (previous) timer->Cancel(previous);
    const uint32_t id = timer->Schedule(delayMs, [this] { ReconnectMeeting(); });
    std::lock_guard<std::mutex> guard(m_timerLock);
    m_retry = id;
}

void LoginImpl::StopReconnecting()
{
    m_reconnectWanted = false;
    m_attempts = 0;
    commonutil::CancellableTimer* timer = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_timerLock);
        timer = m_timer.get();
        m_retry = 0;
    }
    // Waits for a retry that is running, unless this is that retry.
    if (timer) timer->CancelAll();
}

void LoginImpl::UnInit()
{
    m_decisions.Close();
    StopReconnecting();
    std::unique_ptr<commonutil::CancellableTimer> timer;
    {
        std::lock_guard<std::mutex> guard(m_timerLock);
        timer.swap(m_timer);
    }
    timer.reset();
}

void LoginImpl::SetClock(commonutil::IMonotonicClock* clock)
{
    UnInit();
    m_decisions.Open();
    std::lock_guard<std::mutex> guard(m_timerLock);
    m_clock = clock;
}
