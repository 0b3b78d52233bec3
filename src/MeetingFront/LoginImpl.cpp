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
#include "MeetingInside/MeetingInsideDataContainer.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "MeetingInside/MeetingRoomImpl.h"
#include "MeetingInside/RoomEventHold.h"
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
template <typename... Event>
void RaiseLogin(Event&&... event)
{
    XV_SDK::SdkNotify::Instance()->RaiseLoginEvent(std::forward<Event>(event)...);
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
    ReleaseClaim(account ? Stage::AccountLogin : Stage::RoomLogin);
    ReportLogin(account, GetSdkErrorCode());
    return true;
}

bool LoginImpl::LoginWithCode(uint32_t roomId, const char16_t* roomPassword, const char16_t* nick, int,
                              int startFlag, std::shared_ptr<meetingcore::LoginParam> given,
                              meetinginside::MeetingToken meeting)
{
    if (!ClaimLogin(Stage::RoomLogin, startFlag != 0, meeting)) {
        QZLOG("LoginImpl::LoginWithCode Repeated calls\n");
        return false;
    }
    if (startFlag != 0) commonutil::TestPoint("LoginImpl: a reconnection's login is claimed");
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
        ReleaseClaim(Stage::RoomLogin);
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
    ReleaseClaim(Stage::RoomLogin);
    return false;
}

bool LoginImpl::LoginWithAccount(const char16_t* account, const char16_t* password, bool, uint8_t accountFlag,
                                 std::shared_ptr<meetingcore::LoginParam> given)
{
    if (!ClaimLogin(Stage::AccountLogin, false)) {
        QZLOG("LoginImpl::LoginWithAccount Repeated calls\n");
        return false;
    }
    ReopenCreation();
    QZLOGW(u"LoginImpl::Login user_id = %s\n", account ? account : u"");
    std::string unused;
    if (!given && (!ToUtf8Limited(account ? account : u"", unused, "the account") ||
                   !ToUtf8Limited(password ? password : u"", unused, "the password"))) {
        ReleaseClaim(Stage::AccountLogin);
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
        ReleaseClaim(Stage::AccountLogin);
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
    ReleaseClaim(Stage::AccountLogin);
    return false;
}

bool LoginImpl::EnterRoom(bool isMine, uint32_t roomId, const char16_t* roomPassword, int reconnect,
                          meetinginside::MeetingToken meeting)
{
    QZLOG("LoginImpl::EnterRoom is_mine = %d, room_id = %d\n", isMine ? 1 : 0, static_cast<int>(roomId));
    if (roomId == 0) return false;
    // The room is entered with the account login's user and token: the host's call needs one.
    bool loggedIn = false;
    {
        std::lock_guard<std::mutex> guard(m_entryLock);
        loggedIn = m_entry.accountLoggedIn;
    }
    if (reconnect == 0 && !loggedIn) {
        QZLOG("LoginImpl::EnterRoom: no account login.\n");
        return false;
    }
    if (!ClaimLogin(Stage::EnterRoom, reconnect != 0, meeting)) {
        QZLOG("LoginImpl::EnterRoom Repeated calls\n");
        return false;
    }
    if (reconnect != 0) commonutil::TestPoint("LoginImpl: a reconnection's login is claimed");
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
        ReleaseClaim(Stage::EnterRoom);
        return false;
    }
    param.company_id = user.company_id;
    front->SetLoginParam(param);
    front->SetLoginError(LoginErrorInfo{});
    loginmanager::ILoginManager* login = front->GetLoginManager();
    if (login && login->StartStartup(!isMine, reconnect) == 0) return true;
    ReleaseClaim(Stage::EnterRoom);
    return false;
}

const char* LoginImpl::StageName(Stage stage)
{
    switch (stage) {
    case Stage::Idle: return "Idle";
    case Stage::AccountLogin: return "AccountLogin";
    case Stage::RoomLogin: return "RoomLogin";
    case Stage::EnterRoom: return "EnterRoom";
    case Stage::Creating: return "Creating";
    case Stage::CreatingDecided: return "CreatingDecided";
    case Stage::CreatingLeft: return "CreatingLeft";
    case Stage::Starting: return "Starting";
    case Stage::LoggingOut: return "LoggingOut";
    case Stage::Leaving: return "Leaving";
    }
    return "?";
}

bool LoginImpl::MoveLocked(std::initializer_list<Stage> from, Stage to)
{
    if (std::find(from.begin(), from.end(), m_entry.stage) == from.end()) return false;
    QZLOG("LoginImpl: stage %s -> %s.\n", StageName(m_entry.stage), StageName(to));
    m_entry.stage = to;
    return true;
}

bool LoginImpl::MeetingStarted()
{
    MeetingInsideFrame* inside = MeetingInsideFrame::Existing();
    MeetingInsideDataContainer* container = inside ? inside->GetObjects().dataContainer.get() : nullptr;
    return container && container->IsRoomStarted();
}

bool LoginImpl::ClaimLogin(Stage stage, bool reconnect, meetinginside::MeetingToken meeting)
{
    // The login manager runs one sequence at a time and the meeting's holds it: a host's room
    // login or entry in a started meeting would wait behind it for good.
    if (!reconnect && stage != Stage::AccountLogin && MeetingStarted()) {
        QZLOG("LoginImpl: a meeting has started, the login is refused.\n");
        return false;
    }
    // The logins share the login parameters and the front flags, and an entry reads the account
    // login's user and token: one at a time, an entry until its outcome was told.
    std::lock_guard<std::mutex> guard(m_entryLock);
    // A leave ends the token before it looks at the stage under this lock: a reconnection's
    // login either finds its meeting left here, or is claimed before and the leave stops it.
    if (reconnect && !meeting.IsCurrent()) {
        QZLOG("LoginImpl: the meeting to log into again was left, no login.\n");
        return false;
    }
    // A reconnection's new session replaces the one the start waited on.
    const bool moved = reconnect ? MoveLocked({Stage::Idle, Stage::Starting}, stage) : MoveLocked({Stage::Idle}, stage);
    if (!moved) return false;
    // The earlier account's login no longer holds once another one starts.
    if (stage == Stage::AccountLogin) m_entry.accountLoggedIn = false;
    return true;
}

void LoginImpl::ReleaseClaim(Stage stage)
{
    std::lock_guard<std::mutex> guard(m_entryLock);
    MoveLocked({stage}, Stage::Idle);
}

bool LoginImpl::TakeResult(Stage stage, Stage next, uint64_t& ends)
{
    std::lock_guard<std::mutex> guard(m_entryLock);
    if (!MoveLocked({stage}, next)) return false;
    ends = m_entry.ends;
    return true;
}

uint64_t LoginImpl::Ends()
{
    std::lock_guard<std::mutex> guard(m_entryLock);
    return m_entry.ends;
}

bool LoginImpl::IsCreationStopped() const
{
    std::lock_guard<std::mutex> guard(m_entryLock);
    return m_entry.stopped;
}

bool LoginImpl::OnCreatingThread()
{
    std::lock_guard<std::mutex> guard(m_entryLock);
    return m_entry.creatingThread == std::this_thread::get_id();
}

void LoginImpl::BeginEndLocked(Stage to)
{
    ++m_entry.ends;
    ++m_entry.ending;
    MoveLocked({Stage::Idle, Stage::AccountLogin, Stage::RoomLogin, Stage::EnterRoom, Stage::Creating,
                Stage::CreatingDecided, Stage::CreatingLeft, Stage::Starting, Stage::LoggingOut, Stage::Leaving},
               to);
    m_entry.stopped = true;
}

bool LoginImpl::StopEntry(bool logout)
{
    // A creation under way ends its waits (the media login, the room's initialisation) now
    // rather than after the server's time-out; the meeting is marked as being left first, so
    // nothing the cancel ends looks like a loss.
    if (MeetingInsideFrame* inside = MeetingInsideFrame::Existing()) inside->CancelStart();
    commonutil::TestPoint("LoginImpl::StopEntry: the start was cancelled");
    // A meeting being made is complete when this returns, and none is made after it.
    CloseCreation();
    bool failed = false;
    {
        std::lock_guard<std::mutex> guard(m_entryLock);
        failed = std::exchange(m_entry.failed, false); // its meeting is left below with the rest
    }
    // Nothing of the old entry may come back: no pending or later reconnection.
    StopReconnecting();
    if (logout) PaasReconnectImpl::Instance()->Stop();
    // The waiting step is cancelled below; the given-up start-up answers nobody. Before the
    // flags: leaving the tunnel meeting marks the meeting left, and an end leaves none marked.
    StartupMeetingImpl::Instance()->SetStartupNotify(nullptr);
    StartupMeetingImpl::Instance()->Stop();
    // The cancelled start-up closed a session it still held; the meeting it handed on is left
    // as exitMeeting leaves it. A failed entry's room was left when it failed, and the host had
    // that outcome: its meeting goes without a second ending.
    bool left = true;
    if (failed)
        TakeDownFailedMeeting();
    else
        left = LeaveMeeting();
    // A logout leaves no meeting marked; a leave stays marked as any exitMeeting's.
    MeetingFrontDataContainer* front = Front();
    front->SetFlag(MEETING_CREATED, 0);
    if (logout) front->SetFlag(LEFT_MEETING, 0);
    return left;
}

void LoginImpl::FinishEnd()
{
    // A result being checked now is done before this returns (its events are no longer told);
    // later ones find no login waiting.
    commonutil::TestPoint("LoginImpl::Logout: waits for a result being told");
    { std::lock_guard<std::recursive_mutex> barrier(m_resultLock); }
    {
        std::lock_guard<std::mutex> guard(m_updateLock);
        m_serverUpdating = false;
        m_accountWaiting = false;
        m_roomWaiting = false;
    }
    commonutil::TestPoint("LoginImpl: an end finishes");
    // Last: a login started after this is not undone by what came before. Another logout or
    // leave still under way keeps the entry ended until it is done too.
    std::lock_guard<std::mutex> guard(m_entryLock);
    if (--m_entry.ending == 0) MoveLocked({Stage::LoggingOut, Stage::Leaving}, Stage::Idle);
}

bool LoginImpl::Logout()
{
    QZLOG_ENTRY("LoginImpl::Logout");
    if (OnCreatingThread()) {
        QZLOG("LoginImpl::Logout Repeated calls\n");
        return false;
    }
    commonutil::TestPoint("LoginImpl::Logout");
    // Nothing of the old login is told from now on and no login starts until this one is done.
    {
        std::lock_guard<std::mutex> guard(m_entryLock);
        BeginEndLocked(Stage::LoggingOut);
        m_entry.accountLoggedIn = false;
    }
    StopEntry(true);
    MeetingFrontDataContainer* front = Front();
    for (int flag : {ACCOUNT_LOGIN, ANONYMOUS_LOGIN, PASSWORD_GRANT}) front->SetFlag(flag, 0);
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
    FinishEnd();
    return true;
}

bool LoginImpl::LeaveEntry()
{
    if (OnCreatingThread()) return false;
    commonutil::TestPoint("LoginImpl::LeaveEntry");
    {
        std::lock_guard<std::mutex> guard(m_entryLock);
        switch (m_entry.stage) {
        case Stage::RoomLogin:
        case Stage::EnterRoom:
        case Stage::Creating:
        case Stage::CreatingDecided: break;
        default: return false; // a start awaited is left by the room itself
        }
        BeginEndLocked(Stage::Leaving);
    }
    QZLOG("LoginImpl::LeaveEntry: the host leaves the entry under way.\n");
    const bool told = StopEntry(false);
    // The login's steps go; an account's login and its secrets stay for its next entry.
    Front()->StopWorkFlows();
    if (meetingmanager::IMeetingManager* manager = MeetingManagerUtil::Instance()->GetMeetingManager())
        manager->CancelAllRequests();
    // Nothing of the room left is told; before the end, while no next entry can hold its own.
    meetinginside::RoomEventHold::Instance().Drop();
    FinishEnd();
    // The leave is the entry's one outcome, told as a leave of a meeting is.
    if (!told) RaiseLogin([](XV_SDK::ILoginEventHandler& handler) { handler.onExitRoom(); });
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
    QZLOG("LoginImpl::OnServerUpdated: the update %s; an account login waited: %d, a room login: %d.\n",
          ok ? "succeeded" : "failed", account ? 1 : 0, room ? 1 : 0);
    loginmanager::ILoginManager* login = Front()->GetLoginManager();
    if (account) {
        if (m_serverRefused.load()) {
            ReportRefusedServer(true);
        } else if (!login || login->StartAccountLogin() != 0) {
            ReleaseClaim(Stage::AccountLogin);
            ReportLogin(true, GetSdkErrorCode());
        }
    }
    if (room) {
        if (m_serverRefused.load()) {
            ReportRefusedServer(false);
        } else if (!login || login->StartAnonymousLogin(0) != 0) {
            ReleaseClaim(Stage::RoomLogin);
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
    RaiseLogin(account ? &XV_SDK::ILoginEventHandler::onLoginAccount : &XV_SDK::ILoginEventHandler::onLoginRoom, code);
}

void LoginImpl::ReportEnterRoom(int code)
{
    RaiseLogin(&XV_SDK::ILoginEventHandler::onEnterRoom, code);
    // The room's events of this entry come after its outcome, or not at all.
    meetinginside::RoomEventHold::Instance().EntryTold(code);
}

void LoginImpl::OnAccountLoginResult(bool ok)
{
    std::unique_lock<std::recursive_mutex> results(m_resultLock);
    uint64_t ends = 0;
    {
        // A result after a logout is not this login's: nobody waits for it.
        std::lock_guard<std::mutex> guard(m_entryLock);
        if (!MoveLocked({Stage::AccountLogin}, Stage::Idle)) {
            QZLOG("LoginImpl::OnAccountLoginResult: no account login waits, result %d dropped.\n", ok ? 1 : 0);
            return;
        }
        m_entry.accountLoggedIn = ok;
        ends = m_entry.ends;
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
    if (Ends() != ends) {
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
    uint64_t ends = 0;
    if (!TakeResult(Stage::RoomLogin, ok ? Stage::Creating : Stage::Idle, ends)) {
        QZLOG("LoginImpl::OnRoomLoginResult: no room login waits, result %d dropped.\n", ok ? 1 : 0);
        return;
    }
    if (ok) {
        commonutil::TestPoint("LoginImpl::OnRoomLoginResult");
        CreateAndTell(results, ends, true);
        return;
    }
    results.unlock();
    if (Front()->GetFlag(MEETING_CREATED)) {
        OnReconnectFailed(false);
        return;
    }
    if (Ends() == ends) ReportLogin(false, GetSdkErrorCode());
}

void LoginImpl::OnEnterRoomResult(bool ok)
{
    std::unique_lock<std::recursive_mutex> results(m_resultLock);
    uint64_t ends = 0;
    if (!TakeResult(Stage::EnterRoom, ok ? Stage::Creating : Stage::Idle, ends)) {
        QZLOG("LoginImpl::OnEnterRoomResult: no room entry waits, result %d dropped.\n", ok ? 1 : 0);
        return;
    }
    if (ok) {
        CreateAndTell(results, ends, false);
        return;
    }
    results.unlock();
    if (Front()->GetFlag(MEETING_CREATED)) {
        OnReconnectFailed(true);
        return;
    }
    if (Ends() == ends) ReportEnterRoom(GetSdkErrorCode());
}

void LoginImpl::CreateAndTell(std::unique_lock<std::recursive_mutex>& results, uint64_t ends, bool roomLogin)
{
    MeetingFrontDataContainer* front = Front();
    int created = 0;
    {
        Creation creation(*this, ends);
        if (!creation.Open()) return;
        created = CreateMeetingResult();
        if (roomLogin) PaasReconnectImpl::Instance()->Start();
        // A meeting was made: once lost, it is logged into again from now on. Without one
        // a later failed login is the host's own, not a reconnection.
        if (created == 0) {
            front->SetFlag(MEETING_CREATED, 1);
            m_reconnectMeeting = meetinginside::MeetingToken::Current();
            m_reconnectWanted = true;
            m_attempts = 0;
        }
    }
    // The host is told with no lock held: its handler may wait for a thread that logs out.
    results.unlock();
    std::vector<std::function<void()>> deferred;
    {
        std::lock_guard<std::mutex> guard(m_entryLock);
        deferred.swap(m_entry.deferred);
    }
    if (Ends() != ends) {
        QZLOG("LoginImpl: a logout or a leave came while the meeting was made, nothing told.\n");
        return;
    }
    TellReconnectSuccess();
    if (roomLogin) ReportLogin(false, created);
    if (created == 0) {
        EndCreation(ends);
        // What the creation decided on its own thread (the start) goes on now, after the events.
        for (const std::function<void()>& work : deferred) {
            if (Ends() != ends) break;
            work();
        }
        return;
    }
    // A meeting that could not be made gives only the failed onLoginRoom (or onEnterRoom).
    EndFailedCreation(ends);
    if (!roomLogin) ReportEnterRoom(created);
}

bool LoginImpl::DeferWhileCreating(std::function<void()> work)
{
    std::lock_guard<std::mutex> guard(m_entryLock);
    if (m_entry.creatingThread != std::this_thread::get_id()) return false;
    m_entry.deferred.push_back(std::move(work));
    return true;
}

void LoginImpl::EndCreation(uint64_t ends)
{
    int code = 0;
    uint64_t start = 0;
    {
        std::lock_guard<std::mutex> guard(m_entryLock);
        if (m_entry.ends != ends) return;
        if (MoveLocked({Stage::Creating}, Stage::Starting)) {
            start = ++m_entry.starts;
        } else if (MoveLocked({Stage::CreatingDecided}, Stage::Idle)) {
            code = m_entry.decision;
        } else {
            // Left meanwhile: the entry ends with nothing more told.
            MoveLocked({Stage::CreatingLeft}, Stage::Idle);
            return;
        }
    }
    if (start) {
        ArmStartBound(start);
        return;
    }
    TellOutcome(code);
}

void LoginImpl::EndFailedCreation(uint64_t ends)
{
    std::lock_guard<std::mutex> guard(m_entryLock);
    if (m_entry.ends != ends) return;
    MoveLocked({Stage::Creating, Stage::CreatingDecided, Stage::CreatingLeft}, Stage::Idle);
}

void LoginImpl::OnStartDecided(int code)
{
    commonutil::CallGate::Pass pass(m_decisions);
    if (!pass) return;
    {
        std::lock_guard<std::mutex> guard(m_entryLock);
        if (MoveLocked({Stage::Creating}, Stage::CreatingDecided)) {
            // Told after the creation's own event.
            m_entry.decision = code;
            return;
        }
        // Decided: a login may start from here on, also from the host's handler of it.
        if (!MoveLocked({Stage::Starting}, Stage::Idle)) {
            QZLOG("LoginImpl::OnStartDecided: no entry waits for it, %d dropped.\n", code);
            return;
        }
    }
    TellOutcome(code);
}

void LoginImpl::OnStartAbandoned()
{
    {
        std::lock_guard<std::mutex> guard(m_entryLock);
        // A creation under way still holds what it made: the entry ends once it let go of it.
        if (!MoveLocked({Stage::Creating, Stage::CreatingDecided}, Stage::CreatingLeft) &&
            !MoveLocked({Stage::Starting}, Stage::Idle))
            return;
    }
    QZLOG("LoginImpl::OnStartAbandoned: the meeting was left before its start, the entry ends.\n");
}

void LoginImpl::ArmStartBound(uint64_t start)
{
    int32_t bound = MeetingRoomImpl::kDefaultPreStartWaitMs;
    MeetingInsideFrame* inside = MeetingInsideFrame::Existing();
    if (std::shared_ptr<MeetingRoomImpl> room = inside ? inside->GetRoomImpl() : nullptr) bound = room->PreStartWaitMs();
    bound = static_cast<int32_t>(commonutil::TestValue(kStartBoundName, bound));
    // A bound left from an earlier entry finds its start gone and does nothing.
    BoundTimer()->Schedule(static_cast<uint64_t>(bound), [this, start] { OnStartBoundPassed(start); });
}

void LoginImpl::OnStartBoundPassed(uint64_t start)
{
    {
        std::lock_guard<std::mutex> guard(m_entryLock);
        if (m_entry.stage != Stage::Starting || m_entry.starts != start) return;
    }
    QZLOG("LoginImpl: the meeting's start was not decided in time, the entry fails.\n");
    // The room fails the conditions that did not report: its decision leaves the room and is
    // told through OnStartDecided, as any failed start.
    MeetingInsideFrame* inside = MeetingInsideFrame::Existing();
    std::shared_ptr<MeetingRoomImpl> room = inside ? inside->GetRoomImpl() : nullptr;
    if (room && room->FailPendingStart()) return;
    // No start left to decide (the room is gone, or it lost its session meanwhile): the entry
    // ends here, with the failed start's code.
    {
        std::lock_guard<std::mutex> guard(m_entryLock);
        if (m_entry.starts != start || !MoveLocked({Stage::Starting}, Stage::Idle)) return;
    }
    TellOutcome(XV_SDK::ERR_LOGIN_OTHERSERVICE_FAILED);
}

void LoginImpl::TellOutcome(int code)
{
    if (code != 0) {
        // The room was left: this meeting is not logged into again.
        m_reconnectWanted = false;
        {
            std::lock_guard<std::mutex> guard(m_entryLock);
            m_entry.failed = true;
        }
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

LoginImpl::Creation::Creation(LoginImpl& owner, uint64_t ends) : m_owner(owner), m_guard(owner.m_createLock)
{
    {
        std::lock_guard<std::mutex> guard(m_owner.m_entryLock);
        if (!m_owner.m_entry.stopped && m_owner.m_entry.ends == ends) {
            m_owner.m_entry.creatingThread = std::this_thread::get_id();
            return;
        }
    }
    QZLOG("LoginImpl: a logout came first, no meeting is created.\n");
    m_guard.unlock();
    commonutil::TestPoint("LoginImpl: no meeting after a logout");
}

LoginImpl::Creation::~Creation()
{
    if (!m_guard.owns_lock()) return;
    std::lock_guard<std::mutex> guard(m_owner.m_entryLock);
    m_owner.m_entry.creatingThread = std::thread::id();
}

void LoginImpl::ReopenCreation()
{
    bool failed = false;
    {
        std::lock_guard<std::mutex> guard(m_entryLock);
        failed = std::exchange(m_entry.failed, false);
    }
    // The room was left when the start failed; its objects still stand bound to that meeting,
    // and a new one is made from scratch.
    if (failed) TakeDownFailedMeeting();
    std::lock_guard<std::mutex> guard(m_entryLock);
    m_entry.stopped = false;
}

void LoginImpl::TakeDownFailedMeeting()
{
    QZLOG("LoginImpl: the failed entry's meeting is taken down.\n");
    if (loginmanager::ILoginManager* login = Front()->GetLoginManager()) login->EndMeeting();
    MeetingFrontFrame::Instance()->DestroyMeeting(false);
}

void LoginImpl::CloseCreation()
{
    // Waits for a creation under way; none starts after this (the logout stopped it).
    std::lock_guard<std::mutex> guard(m_createLock);
}

bool LoginImpl::LeaveMeeting()
{
    MeetingInsideFrame* inside = MeetingInsideFrame::Existing();
    if (std::shared_ptr<MeetingRoomImpl> room = inside ? inside->GetRoomImpl() : nullptr) {
        // As exitMeeting: the server hears the leave, the session closes, the host gets onExitRoom.
        room->Exit(false);
        return true;
    }
    // The start-up handed its session on and no meeting was made of it: the room still hears
    // the leave and the session closes, or the next login would reuse it.
    meetingcore::IMeetingApplication* meeting = Front()->GetMeetingApplication();
    meetingcore::MeetingDataContainer* data = meeting ? meeting->GetDataContainer() : nullptr;
    meetingcore::ServerMsgProcessor* session = data ? data->GetMeetingServerProcessor() : nullptr;
    if (!session || session->GetSessionId() == 0) return false;
    if (auto* state = dynamic_cast<meetingcore::IMeetingStateAction*>(meeting->GetAction(meetingcore::MAT_ROOM)))
        state->LogoutMeeting();
    return false;
}

void LoginImpl::OnReconnectFailed(bool enterRoom)
{
    if (m_reconnectWanted.load() && !IsFinalRefusal(GetSdkErrorCode())) {
        ReconnectMeeting(m_reconnectMeeting.load());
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
        RaiseLogin(&XV_SDK::ILoginEventHandler::onOffline, code);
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

void LoginImpl::ReconnectMeeting(meetinginside::MeetingToken meeting)
{
    if (!m_reconnectWanted.load()) {
        QZLOG("LoginImpl::ReconnectMeeting: no meeting to reconnect.\n");
        return;
    }
    if (!meeting.IsCurrent() || meeting != m_reconnectMeeting.load()) {
        QZLOG("LoginImpl::ReconnectMeeting: the meeting lost was left, nothing done.\n");
        return;
    }
    commonutil::TestPoint("LoginImpl::ReconnectMeeting: the meeting is current");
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
        ScheduleRetry(delay, meeting);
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
        started = EnterRoom(false, param.room_id, param.room_password.c_str(), 1, meeting);
    } else {
        started = LoginWithCode(param.room_id, param.room_password.c_str(), param.user_name.c_str(), 0, 1,
                                std::make_shared<meetingcore::LoginParam>(param), meeting);
    }
    // Not started (a login still running, no login manager): try again after the interval,
    // unless the meeting was left meanwhile.
    if (!started && meeting.IsCurrent()) ScheduleRetry(ReconnectGap(attempts + 1), meeting);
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

commonutil::CancellableTimer* LoginImpl::TimerIn(std::unique_ptr<commonutil::CancellableTimer>& slot)
{
    std::lock_guard<std::mutex> guard(m_timerLock);
    if (!slot) slot = std::make_unique<commonutil::CancellableTimer>(m_clock);
    return slot.get();
}

commonutil::CancellableTimer* LoginImpl::Timer()
{
    return TimerIn(m_timer);
}

commonutil::CancellableTimer* LoginImpl::BoundTimer()
{
    // Apart from the reconnection's timer, whose retries are cancelled all at once.
    return TimerIn(m_boundTimer);
}

void LoginImpl::ScheduleRetry(uint64_t delayMs, meetinginside::MeetingToken meeting)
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
    const uint32_t id = timer->Schedule(delayMs, [this, meeting] { ReconnectMeeting(meeting); });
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
    std::unique_ptr<commonutil::CancellableTimer> timer, bound;
    {
        std::lock_guard<std::mutex> guard(m_timerLock);
        timer.swap(m_timer);
        bound.swap(m_boundTimer);
    }
    timer.reset();
    bound.reset();
}

void LoginImpl::SetClock(commonutil::IMonotonicClock* clock)
{
    UnInit();
    m_decisions.Open();
    std::lock_guard<std::mutex> guard(m_timerLock);
    m_clock = clock;
}
