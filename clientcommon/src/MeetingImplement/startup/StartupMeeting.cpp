#include "startup/StartupMeeting.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TestPoint.h"
#include "app/QzApplication.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "protocol/CommandPayloads.h"
#include "protocol/FrontServerProtocol.h"
#include "protocol/MeetingRightsProtocol.h"
#include "protocol/MeetingRoomStateProtocol.h"
#include "protocol/MeetingServerProtocol.h"
#include "protocol/RoomStateRecords.h"
#include "session/ServerMsgProcessor.h"

#include <memory>
#include <utility>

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

// The front server's version as a decimal number; a text that is not one reads as 0.
double FrontVersion(const std::string& text)
{
    double whole = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) whole = whole * 10 + (text[i] - '0');
    if (i == 0) return 0;
    if (i < text.size() && text[i] == '.') {
        double scale = 0.1;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10) whole += (text[i] - '0') * scale;
    }
    return whole;
}

// A copy of a stored record taken under the store's lock; false when there is none.
template <typename T, typename Get>
bool CopyStored(Get&& get, T& out)
{
    T* copy = nullptr;
    if (!get(&copy) || !copy) return false;
    const std::unique_ptr<T> owned(copy);
    out = *owned;
    return true;
}

// The application's configuration record, copied under its lock: the start-up runs on the
// login's and the servers' threads while the host's thread may store the next login's
// configuration. False when there is none.
bool CopyAppConfig(AppConfigParam* out)
{
    IAppConfig* config = QzApplication::Instance()->GetAppConfig();
    AppConfigParam* copy = nullptr;
    if (!config || !config->GetAppConfigParamCopy(&copy) || !copy) return false;
    *out = *copy;
    config->FreeAppConfigParam(copy, false);
    return true;
}

} // namespace

StartupMeeting::StartupMeeting(MeetingDataContainer* container, MsgPumpClient* pumpClient)
    : m_meeting_data(container), m_msg_pump(pumpClient)
{
    threadpump::IMsgPump* pump = m_msg_pump ? m_msg_pump->GetMsgPump() : nullptr;
    if (pump && pump->AddMsgHandler(this)) pump->AddMsgHandlerForId(MEETING_MSG_STARTUP_NOTIFY, this);
}

StartupMeeting::~StartupMeeting()
{
    threadpump::IMsgPump* pump = m_msg_pump ? m_msg_pump->GetMsgPump() : nullptr;
    if (pump) pump->RemoveMsgHandler(this);
    m_notify_list.Clear();
    m_step_list.Clear();
    DropKeptMessages();
}

namespace {

// The attempt whose work (its opening, its sessions' events) this thread runs, if any.
struct AttemptScopeRecord {
    const StartupMeeting* owner = nullptr;
    uint64_t attempt = 0;
};
thread_local AttemptScopeRecord t_attempt;

} // namespace

StartupMeeting::AttemptScope::AttemptScope(const StartupMeeting* owner, uint64_t attempt)
    : m_owner(t_attempt.owner), m_attempt(t_attempt.attempt)
{
    t_attempt = AttemptScopeRecord{owner, attempt};
}

StartupMeeting::AttemptScope::~AttemptScope()
{
    t_attempt = AttemptScopeRecord{m_owner, m_attempt};
}

bool StartupMeeting::UpdateLoginState(int32_t state)
{
    // An attempt that a cancel overtook changes nothing: the cancel's state stands.
    std::lock_guard<std::mutex> guard(m_cancelLock);
    if (t_attempt.owner == this && t_attempt.attempt != m_cancels.load()) {
        QZLOG("StartupMeeting::UpdateLoginState state=%d of a cancelled attempt: dropped.\n", state);
        return false;
    }
    QZLOG("StartupMeeting::UpdateLoginState state=%d.\n", state);
    m_login_state.store(state);
    return true;
}

uint64_t StartupMeeting::CurrentAttempt() const
{
    return t_attempt.owner == this ? t_attempt.attempt : m_attempt.load();
}

IMeetingConfig* StartupMeeting::Config()
{
    return m_meeting_data ? m_meeting_data->GetMeetingConfig() : nullptr;
}

LoginParam StartupMeeting::ReadLogin()
{
    LoginParam login;
    if (IMeetingConfig* config = Config())
        CopyStored([config](LoginParam** out) { return config->GetLoginParamCopy(out); }, login);
    return login;
}

void StartupMeeting::WriteLogin(const LoginParam& login)
{
    if (IMeetingConfig* config = Config()) config->SetLoginParam(&login);
}

RoomInfo StartupMeeting::ReadRoom()
{
    RoomInfo room;
    if (IMeetingConfig* config = Config())
        CopyStored([config](RoomInfo** out) { return config->GetRoomInfoCopy(out); }, room);
    return room;
}

// ---- listeners and steps ----

void StartupMeeting::AddStartupMeetingNotify(IStartupMeetingNotify* notify) { m_notify_list.Add(notify); }
void StartupMeeting::RemoveStartupMeetingNotify(IStartupMeetingNotify* notify) { m_notify_list.Remove(notify); }

bool StartupMeeting::StepListChangeAllowed(IStartupStep* step, const char* operation)
{
    if (!step) {
        QZLOG("StartupMeeting::%s action == nullptr.\n", operation);
        return false;
    }
    if (m_login_state.load() != LS_NONE) {
        QZLOG("StartupMeeting::%s m_login_state != LS_NONE.\n", operation);
        return false;
    }
    return true;
}

int32_t StartupMeeting::AddStartupStep(IStartupStep* step)
{
    if (!StepListChangeAllowed(step, "AddStartupStep")) return 0;
    m_step_list.Add(step);
    WBASELIB::WAutoLock guard(&m_step_lock);
    m_step_states.emplace(step, STARTUP_STEP_RUNNING); // a listed step keeps its state
    return 1;
}

int32_t StartupMeeting::RemoveStartupStep(IStartupStep* step)
{
    if (!StepListChangeAllowed(step, "RemoveStartupStep")) return 0;
    m_step_list.Remove(step);
    return 1;
}

std::vector<IStartupStep*> StartupMeeting::ActiveSteps()
{
    std::vector<IStartupStep*> steps;
    m_step_list.Notify([&steps](IStartupStep* step) { steps.push_back(step); });
    // States of steps that left the list go with them.
    WBASELIB::WAutoLock guard(&m_step_lock);
    for (auto it = m_step_states.begin(); it != m_step_states.end();) {
        bool listed = false;
        for (IStartupStep* step : steps) listed = listed || step == it->first;
        it = listed ? std::next(it) : m_step_states.erase(it);
    }
    return steps;
}

void StartupMeeting::SetStepState(IStartupStep* step, int32_t state)
{
    WBASELIB::WAutoLock guard(&m_step_lock);
    auto found = m_step_states.find(step);
    if (found != m_step_states.end()) found->second = state;
}

void StartupMeeting::PostStartupNotify()
{
    // Addressed to this handler's own key: the pump routes by key, not by id alone.
    if (!m_msg_pump || !m_msg_pump->Post(GetTargetKey(), MEETING_MSG_STARTUP_NOTIFY, 0, 0, 0))
        QZLOG("StartupMeeting::PostStartupNotify: the notice could not be posted.\n");
}

void StartupMeeting::OnStepResult(IStartupStep* step)
{
    if (!step || m_login_state.load() == LS_NONE) return;
    const int32_t state = step->GetState(); // outside the list's lock
    {
        WBASELIB::WAutoLock guard(&m_step_lock);
        auto found = m_step_states.find(step);
        if (found == m_step_states.end()) return;
        found->second = state;
    }
    PostStartupNotify();
}

bool StartupMeeting::HandleProcess(commonutil::Message* message)
{
    if (!message) return false;
    // Once decided, later notices (a step's report and the start's own notice can both be
    // queued) change nothing: the start-up completes once.
    // The attempt is read before the state: a state of a later attempt is never decided for an
    // earlier one, and a cancel that comes after the state was read drops the decision.
    const uint64_t attempt = m_stepsAttempt.load();
    if (message->id == MEETING_MSG_STARTUP_NOTIFY && m_login_state.load() == LS_STARTUP_STEPS) {
        AttemptScope scope(this, attempt);
        std::vector<IStartupStep*> steps = ActiveSteps();
        bool running = false;
        int32_t failed = 0;
        {
            WBASELIB::WAutoLock guard(&m_step_lock);
            for (IStartupStep* step : steps) {
                auto found = m_step_states.find(step);
                int32_t state = found == m_step_states.end() ? STARTUP_STEP_RUNNING : found->second;
                running = running || state == STARTUP_STEP_RUNNING;
                if (state == STARTUP_STEP_FAILED) ++failed;
            }
        }
        if (!running) {
            commonutil::TestPoint("StartupMeeting: the start-up steps are decided");
            // A cancelled start-up is not completed: its state would refuse the next connection.
            if (UpdateLoginState(failed > 0 ? LS_STARTUP_FAILED : LS_STARTUP_COMPLETED))
                NotifyAll([failed](IStartupMeetingNotify* n) { n->OnStartupComplete(failed); });
        }
    }
    if (m_msg_pump) m_msg_pump->FreeMessage(message);
    return false;
}

// ---- server parameters ----

void StartupMeeting::StoreServerParam(std::vector<ServerAddress> addresses, const std::u16string& serverText)
{
    if (ServerMsgProcessor* front = m_meeting_data ? m_meeting_data->GetFrontServerProcessor() : nullptr)
        front->Closed();
    ServerParam param;
    param.Kind = kFrontServerKind;
    AppConfigParam app;
    const bool haveApp = CopyAppConfig(&app);
    param.AppID = haveApp ? app.FrontSrvAppID : 0;
    param.Link = serverText;
    param.Addresses = std::move(addresses);
    if (param.Addresses.empty() && serverText.empty() && haveApp) {
        for (const std::u16string& host : app.DefaultServerList)
            param.Addresses.push_back(ServerAddress{kDefaultServerPort, host});
    }
    if (IMeetingConfig* config = Config()) config->SetServerParam(kFrontServerKind, &param);
}

bool StartupMeeting::SetStartupServerInfo(const std::u16string& serverText)
{
    if (m_login_state.load() != LS_NONE) {
        QZLOG("StartupMeeting::SetStartupServerInfo m_login_state != LS_NONE.\n");
        return false;
    }
    UpdateLoginState(LS_NONE);
    StoreServerParam({}, serverText);
    return true;
}

bool StartupMeeting::SetStartupServerInfo(const std::u16string& address, int32_t port)
{
    if (m_login_state.load() != LS_NONE) {
        QZLOG("StartupMeeting::SetStartupServerInfo m_login_state != LS_NONE.\n");
        return false;
    }
    UpdateLoginState(LS_NONE);
    std::vector<ServerAddress> addresses;
    if (!address.empty() && port != 0) addresses.push_back(ServerAddress{port, address});
    StoreServerParam(std::move(addresses), u"");
    return true;
}

int32_t StartupMeeting::CheckServerParam()
{
    ServerParam param;
    IMeetingConfig* config = Config();
    if (!config ||
        !CopyStored([config](ServerParam** out) { return config->GetServerParamCopy(kFrontServerKind, out); }, param))
        return LPE_SERVER_PARAM;
    if (param.Kind != kFrontServerKind || (param.Addresses.empty() && param.Link.empty())) return LPE_SERVER_PARAM;
    return LPE_NONE;
}

int32_t StartupMeeting::CheckLoginParam(const LoginParam& param)
{
    if (param.account_type != LAT_NONE) {
        if (param.user_name.empty()) return LPE_NO_ACCOUNT;
        if (param.password.empty()) return LPE_NO_PASSWORD;
    } else if (param.room_id == 0) {
        return LPE_NO_ROOM_ID;
    }
    return LPE_NONE;
}

// ---- front server ----

int32_t StartupMeeting::ConnectServer(const LoginParam& param, bool autoLogin)
{
    const uint64_t attempt = m_cancels.load();
    if (m_login_state.load() > LS_NONE) {
        QZLOG("StartupMeeting::ConnectServer m_login_state >= LS_CONNECT_FRONT.\n");
        return LPE_ALREADY_CONNECTED;
    }
    int32_t result = CheckServerParam();
    if (result != LPE_NONE) return result;
    result = CheckLoginParam(param);
    if (result != LPE_NONE) return result;
    m_auto_login.store(autoLogin && param.room_id != 0 ? 1 : 0);
    WriteLogin(param);
    return DoConnect(attempt);
}

int32_t StartupMeeting::ConnectServer(const std::u16string& account, const std::u16string& password)
{
    const uint64_t attempt = m_cancels.load();
    if (m_login_state.load() > LS_NONE) {
        QZLOG("StartupMeeting::ConnectServer m_login_state >= LS_CONNECT_FRONT.\n");
        return LPE_ALREADY_CONNECTED;
    }
    int32_t result = CheckServerParam();
    if (result != LPE_NONE) return result;
    LoginParam login = ReadLogin();
    login.account_type = LAT_ACCOUNT;
    login.user_name = account;
    login.password = password;
    result = CheckLoginParam(login);
    if (result != LPE_NONE) return result;
    m_auto_login.store(0);
    WriteLogin(login);
    return DoConnect(attempt);
}

int32_t StartupMeeting::DoConnect(uint64_t attempt)
{
    AttemptScope scope(this, attempt);
    m_attempt = attempt;
    ServerMsgProcessor* front = m_meeting_data ? m_meeting_data->GetFrontServerProcessor() : nullptr;
    if (!front) return LPE_CONNECT_FAILED;
    // An open session is logged in on again only when no cancel came since it was opened (a
    // refused user login tried again): one that outlived a cancel may serve nobody.
    if (front->GetSessionId() == 0 || m_frontAttempt.load() != attempt)
        return CreateLoginFrontSession(attempt) ? LPE_NONE : LPE_CONNECT_FAILED;
    LoginUser();
    return LPE_NONE;
}

bool StartupMeeting::CancelledSince(uint64_t attempt) const
{
    return m_cancels.load() != attempt;
}

bool StartupMeeting::CreateLoginFrontSession(uint64_t attempt)
{
    ServerMsgProcessor* front = m_meeting_data->GetFrontServerProcessor();
    ServerParam param;
    IMeetingConfig* config = Config();
    if (config) CopyStored([config](ServerParam** out) { return config->GetServerParamCopy(kFrontServerKind, out); }, param);
    std::u16string link = param.Link;
    if (link.empty()) FormatServerAddressList(param.Addresses, link);
    if (link.empty()) {
        QZLOG("StartupMeeting::CreateLoginFrontSession: no front server address.\n");
        front->Closed();
        return false;
    }
    // The state goes first: the session's first event may arrive before Create1 returns.
    UpdateLoginState(LS_CONNECT_FRONT);
    if (CancelledSince(attempt)) return true;
    const uint16_t session = front->Create1(link.c_str(), static_cast<uint16_t>(param.AppID),
                                            [this, attempt](int type, SessionData* data) {
                                                OnAttemptEvent(attempt, type, data);
                                            });
    const bool opened = session != 0;
    if (opened && !CancelledSince(attempt)) {
        m_frontAttempt = attempt;
        return true;
    }
    // Its own session only: a late close must not end the next attempt's.
    if (opened)
        front->CloseSession(session);
    else
        front->Closed();
    if (!opened) {
        UpdateLoginState(LS_NONE);
        return false;
    }
    // A cancel that came before the session was stored closed nothing of it: it is closed here.
    // No failure is told: the cancel ends the attempt, and its caller tells what comes of it.
    QZLOG("StartupMeeting::CreateLoginFrontSession: cancelled while opening, closed.\n");
    return true;
}

void StartupMeeting::LoginUser()
{
    ServerMsgProcessor* front = m_meeting_data->GetFrontServerProcessor();
    UpdateLoginState(LS_USER_LOGINING);
    const LoginParam login = ReadLogin();
    AppConfigParam app;
    const bool haveApp = CopyAppConfig(&app);
    if (!front->SendCmd(WriteFrontUserLoginReq, front->GetSessionId(), &login,
                        static_cast<const AppConfigParam*>(haveApp ? &app : nullptr), front->GetConnection()))
        QZLOG("StartupMeeting::LoginUser: 30000 was not sent.\n");
}

int32_t StartupMeeting::QueryRoomList()
{
    if (m_login_state.load() < LS_USER_LOGINED) {
        QZLOG("StartupMeeting::QueryRoomList m_login_state < LS_USER_LOGINED.\n");
        return LPE_USER_NOT_LOGINED;
    }
    if (ReadLogin().account_type == LAT_NONE) {
        QZLOG("m_meeting_data->meeting_config->ReadLoginParam()->account_type == LAT_NONE.\n");
        return LPE_NO_ACCOUNT_TYPE;
    }
    if (!m_meeting_data->GetFrontServerProcessor()->SendCmd(WriteQueryUserRoomListReq, 1))
        QZLOG("StartupMeeting::QueryRoomList: 30002 was not sent.\n");
    return LPE_NONE;
}

int32_t StartupMeeting::WillStartup(uint32_t roomId, const std::u16string& roomPassword, bool autoLogin,
                                    const std::string& roomNodeId)
{
    // Before the state is read: a cancel from here on drops what this does.
    const uint64_t attempt = CurrentAttempt();
    AttemptScope scope(this, attempt);
    if (m_login_state.load() < LS_USER_LOGINED) {
        QZLOG("StartupMeeting::WillStartup m_login_state < LS_USER_LOGINED.\n");
        return LPE_USER_NOT_LOGINED;
    }
    LoginParam login = ReadLogin();
    login.room_id = roomId;
    login.room_password = roomPassword;
    login.room_node_id = roomNodeId;
    int32_t result = CheckLoginParam(login);
    if (result != LPE_NONE) return result;
    if (CancelledSince(attempt)) {
        // No failure is told: the cancel ended the attempt.
        QZLOG("StartupMeeting::WillStartup: its attempt was cancelled, nothing is sent.\n");
        return LPE_NONE;
    }
    WriteLogin(login);
    m_auto_login.store(autoLogin ? 1 : 0);
    // The room data of an earlier attempt go before 30004 leaves: its answer may come at once.
    RoomInfo empty;
    if (IMeetingConfig* config = Config()) config->SetRoomInfo(&empty);
    LoginFrontRoom();
    return LPE_NONE;
}

void StartupMeeting::LoginFrontRoom()
{
    if (!UpdateLoginState(LS_ROOM_ALLOCING)) return;
    LoginParam login = ReadLogin();
    if (login.room_node_id.empty()) {
        LocalDoMainInfo domain;
        IMeetingConfig* config = Config();
        if (config) CopyStored([config](LocalDoMainInfo** out) { return config->GetLocalDoMainInfoCopy(out); }, domain);
        login.room_node_id = domain.LocalNodeID;
    }
    if (login.room_app_id == 0) {
        AppConfigParam app;
        login.room_app_id = CopyAppConfig(&app) ? app.RoomAppID : 0;
    }
    WriteLogin(login);
    if (!m_meeting_data->GetFrontServerProcessor()->SendCmd(WriteLoginFrontRoomReq, login.room_id,
                                                            login.room_password.c_str(), login.room_node_id.c_str(),
                                                            login.room_app_id))
        QZLOG("StartupMeeting::LoginFrontRoom: 30004 was not sent.\n");
}

void StartupMeeting::OnUserLogin(int32_t result, LocalDoMainInfo& domain)
{
    UpdateLoginState(result == 0 ? LS_USER_LOGINED : LS_USER_LOGIN_FAILED);
    if (MeetingConfig* config = m_meeting_data->GetMeetingConfigImpl()) config->SetLocalDoMainInfo(&domain);
    if (result == 0 && m_auto_login.load()) {
        NotifyAll([](IStartupMeetingNotify* n) { n->OnStartupState(2); });
        LoginFrontRoom();
        return;
    }
    // Back to LS_NONE before listeners hear of a failure, so one that retries at once (from the
    // callback or another thread) is not refused as still connecting.
    if (result != 0) UpdateLoginState(LS_NONE);
    NotifyAll([result](IStartupMeetingNotify* n) { n->OnConnectServer(result); });
}

void StartupMeeting::OnLoginRoom(int32_t result, RoomInfo& reply)
{
    const LoginParam login = ReadLogin();
    if (result == 0 && reply.RoomID != login.room_id) {
        // An answer for another room allocates nothing for this one: a failure, or the login
        // would wait for ever.
        QZLOG("StartupMeeting::OnLoginRoom: reply for room %u, asked for %u.\n", reply.RoomID, login.room_id);
        UpdateLoginState(LS_ROOM_ALLOC_FAILED);
        NotifyAll([&reply](IStartupMeetingNotify* n) { n->OnWillStartup(-1, &reply); });
        return;
    }
    UpdateLoginState(result == 0 ? LS_ROOM_ALLOCED : LS_ROOM_ALLOC_FAILED);
    if (result == 0) {
        RoomInfo room = ReadRoom();
        room.RealRoomID = reply.RealRoomID;
        room.RoomID = reply.RoomID;
        room.UserRight = reply.UserRight;
        room.RoomVerifyMode = reply.RoomVerifyMode;
        room.RoomUserID = reply.RoomUserID;
        room.RoomNodeID = reply.RoomNodeID;
        room.RoomSrvNodeID = reply.RoomSrvNodeID;
        room.Token = reply.Token;
        room.Servers = reply.Servers;
        room.RoomAppID = login.room_app_id;
        if (IMeetingConfig* config = Config()) config->SetRoomInfo(&room);
        if (m_auto_login.load()) {
            // A session that could not even be requested would leave the login waiting.
            if (LoginMeetingRoom(CurrentAttempt()) == LPE_MEETING_CONNECT_FAILED &&
                m_login_state.load() == LS_ROOM_ALLOCED)
                NotifyAll([](IStartupMeetingNotify* n) { n->OnServerError(1, 1); });
            return;
        }
    }
    NotifyAll([result, &reply](IStartupMeetingNotify* n) { n->OnWillStartup(result, &reply); });
}

void StartupMeeting::LogoutFrontRoom()
{
    if (m_login_state.load() <= LS_USER_LOGINED) return;
    const LoginParam login = ReadLogin();
    m_meeting_data->GetFrontServerProcessor()->SendCmd(WriteLogoutFrontRoomReq, login.room_id,
                                                       login.room_node_id.c_str());
}

void StartupMeeting::FreeFrontRoom()
{
    if (m_login_state.load() <= LS_USER_LOGINED) return;
    LocalDoMainInfo domain;
    IMeetingConfig* config = Config();
    if (!config || !CopyStored([config](LocalDoMainInfo** out) { return config->GetLocalDoMainInfoCopy(out); }, domain)) {
        QZLOG("StartupMeeting::FreeFrontRoom do_main == null.\n");
        return;
    }
    if (FrontVersion(domain.Version) < 2) {
        QZLOG("StartupMeeting::FreeFrontRoom front version not support.\n");
        return;
    }
    ServerMsgProcessor* front = m_meeting_data->GetFrontServerProcessor();
    const RoomInfo room = ReadRoom();
    if (room.RealRoomID != 0) {
        front->SendCmd(WriteFreeFrontRoomReq, room.RealRoomID, room.RoomNodeID.c_str(), room.Token.c_str());
        return;
    }
    const LoginParam login = ReadLogin();
    if (login.room_id != 0) front->SendCmd(WriteFreeFrontRoomReq, login.room_id, login.room_node_id.c_str(), "");
}

void StartupMeeting::ExitFrontServer()
{
    ServerMsgProcessor* front = m_meeting_data ? m_meeting_data->GetFrontServerProcessor() : nullptr;
    if (!front) return;
    LogoutFrontRoom();
    if (m_login_state.load() >= LS_USER_LOGINING) front->SendCmd(WriteExitFrontServerReq);
    // Whatever the state: a session being opened meanwhile is stored before this closes it.
    front->Closed();
}

void StartupMeeting::Cancel()
{
    QZLOG("StartupMeeting::Cancel state:%d.\n", m_login_state.load());
    // First: an opening that has not stored its session yet closes it itself, and the events of
    // the attempt's sessions change no state from here on.
    uint64_t cancelled = 0;
    {
        std::lock_guard<std::mutex> guard(m_cancelLock);
        cancelled = m_cancels++;
    }
    DropKeptMessages();
    if (m_meeting_data) {
        ExitMeetingServer(cancelled);
        FreeFrontRoom();
        ExitFrontServer();
    }
    for (IStartupStep* step : ActiveSteps()) SetStepState(step, step->Cancel());
    // Also when the cancel comes from an event of the attempt it ends.
    AttemptScope own(this, m_cancels.load());
    UpdateLoginState(LS_NONE);
}

void StartupMeeting::Done()
{
    // The room takes the meeting session over: a later cancel leaves it to the room.
    m_meetingAttempt = ~uint64_t{0};
    ExitFrontServer();
    UpdateLoginState(LS_NONE);
}

// ---- session events ----

void StartupMeeting::OnAttemptEvent(uint64_t attempt, int type, SessionData* data)
{
    if (CancelledSince(attempt)) return;
    AttemptScope scope(this, attempt);
    OnSesionEvent(type, data);
}

void StartupMeeting::OnSesionEvent(int type, SessionData* data)
{
    if (!data || !m_meeting_data) return;
    ServerMsgProcessor* front = m_meeting_data->GetFrontServerProcessor();
    ServerMsgProcessor* meeting = m_meeting_data->GetMeetingServerProcessor();
    const uint16_t session = static_cast<uint16_t>(data->session);
    if (session == 0) return;

    if (front && session == front->GetSessionId()) {
        switch (type) {
        case SESSION_EVENT_CREATED:
            UpdateLoginState(LS_FRONT_CONNECTED);
            NotifyAll([](IStartupMeetingNotify* n) { n->OnStartupState(1); });
            LoginUser();
            break;
        case SESSION_EVENT_CREATE_FAIL:
            UpdateLoginState(LS_CONNECT_FRONT_FAILED);
            UpdateLoginState(LS_NONE);
            front->Closed();
            NotifyAll([](IStartupMeetingNotify* n) { n->OnServerError(0, 1); });
            break;
        case SESSION_EVENT_CLOSED: {
            front->Closed();
            const int32_t state = m_login_state.load();
            if (state >= LS_MEETING_LOGINING) break; // the meeting side has taken over
            UpdateLoginState(state > LS_USER_LOGINING ? LS_USER_LOGIN_FAILED : LS_CONNECT_FRONT_FAILED);
            UpdateLoginState(LS_NONE);
            NotifyAll([](IStartupMeetingNotify* n) { n->OnServerError(0, 2); });
            break;
        }
        case SESSION_EVENT_DATA:
            OnFrontServerMessage(data);
            break;
        default:
            break;
        }
        return;
    }
    if (meeting && session == meeting->GetSessionId()) {
        switch (type) {
        case SESSION_EVENT_CREATED:
            if (m_login_state.load() >= LS_MEETING_LOGINING) LoginMeetingRoom(CurrentAttempt());
            break;
        case SESSION_EVENT_CREATE_FAIL:
            UpdateLoginState(LS_MEETING_LOGIN_FAILED);
            NotifyAll([](IStartupMeetingNotify* n) { n->OnServerError(1, 1); });
            meeting->Closed();
            break;
        case SESSION_EVENT_CLOSED:
            meeting->Closed();
            // A start-up that is over (done or cancelled) stays at LS_NONE, or the next
            // start-up (a reconnection) would be refused as already connected.
            if (m_login_state.load() == LS_NONE) break;
            UpdateLoginState(LS_MEETING_LOGIN_FAILED);
            NotifyAll([](IStartupMeetingNotify* n) { n->OnServerError(1, 2); });
            break;
        case SESSION_EVENT_DATA:
            OnMeetingServerMessage(data);
            break;
        default:
            break;
        }
    }
}

void StartupMeeting::OnFrontServerMessage(SessionData* data)
{
    switch (data->cmdId) {
    case kCmdFrontUserLoginRsp:
        DispatchReply<kCmdFrontUserLoginRsp>(
            data->message, [this](int32_t& result, LocalDoMainInfo& domain) { OnUserLogin(result, domain); });
        break;
    case kCmdQueryUserRoomListRsp:
        DispatchReply<kCmdQueryUserRoomListRsp>(
            data->message, [this](int32_t& result, std::list<RoomInfo>& rooms, int32_t& top) {
                const bool isTopNode = top != 0;
                NotifyAll([&](IStartupMeetingNotify* n) { n->OnQueryRoomList(result, rooms, isTopNode); });
            });
        break;
    case kCmdLoginFrontRoomRsp:
        DispatchReply<kCmdLoginFrontRoomRsp>(data->message,
                                             [this](int32_t& result, RoomInfo& room) { OnLoginRoom(result, room); });
        break;
    default:
        break;
    }
}

// ---- meeting server ----

int32_t StartupMeeting::Startup(const std::u16string& roomPassword)
{
    // The attempt that allocated the room, taken before its state is read: a cancel that comes
    // after the check below leaves this step's work to be dropped or closed, not kept.
    const uint64_t attempt = CurrentAttempt();
    AttemptScope scope(this, attempt);
    const int32_t state = m_login_state.load();
    if (state < LS_USER_LOGINED) {
        QZLOG("StartupMeeting::Startup m_login_state < LS_USER_LOGINED.\n");
        return LPE_USER_NOT_LOGINED;
    }
    if (state < LS_ROOM_ALLOCED) {
        QZLOG("StartupMeeting::Startup m_login_state < LS_ROOM_ALLOCED.\n");
        return LPE_ROOM_NOT_ALLOCED;
    }
    commonutil::TestPoint("StartupMeeting::Startup: the room login begins");
    if (CancelledSince(attempt)) {
        // No failure is told: the cancel ended the attempt.
        QZLOG("StartupMeeting::Startup: its attempt was cancelled, no room login.\n");
        return LPE_NONE;
    }
    LoginParam login = ReadLogin();
    login.room_password = roomPassword;
    WriteLogin(login);
    return LoginMeetingRoom(attempt);
}

int32_t StartupMeeting::LoginMeetingRoom(uint64_t attempt)
{
    ServerMsgProcessor* meeting = m_meeting_data ? m_meeting_data->GetMeetingServerProcessor() : nullptr;
    if (!meeting) return LPE_MEETING_CONNECT_FAILED;
    // A session another attempt opened answers to that attempt's handler: this one opens its own.
    if (meeting->GetSessionId() == 0 || m_meetingAttempt.load() != attempt) {
        if (meeting->GetSessionId() != 0)
            QZLOG("StartupMeeting::LoginMeetingRoom: session %u is not this attempt's, a new one is opened.\n",
                  static_cast<unsigned>(meeting->GetSessionId()));
        return CreateLoginMeetingRoomSession(attempt) ? LPE_NONE : LPE_MEETING_CONNECT_FAILED;
    }
    NotifyAll([](IStartupMeetingNotify* n) { n->OnStartupState(3); });
    // Nothing of an earlier login's session is handed to this one's room.
    DropKeptMessages();
    // Set before 6501 leaves: its answer may be handled before SendCmd returns.
    if (!UpdateLoginState(LS_MEETING_LOGINING)) return LPE_NONE;
    if (meeting->SendCmd([this](TiXmlElement* cmd) { return DoLoginMeetingRoom(cmd); })) return LPE_NONE;
    UpdateLoginState(LS_MEETING_LOGIN_FAILED);
    return LPE_MEETING_LOGIN_FAILED;
}

bool StartupMeeting::CreateLoginMeetingRoomSession(uint64_t attempt)
{
    AttemptScope scope(this, attempt);
    ServerMsgProcessor* meeting = m_meeting_data->GetMeetingServerProcessor();
    const RoomInfo room = ReadRoom();
    if (room.Servers.empty()) {
        UpdateLoginState(LS_MEETING_LOGIN_FAILED);
        NotifyAll([](IStartupMeetingNotify* n) { n->OnServerError(1, 1); });
        return false;
    }
    std::string link;
    for (const RoomServerItem& server : room.Servers) {
        if (server.SrvAddr.empty()) continue;
        link += server.SrvAddr;
        link += ';';
    }
    // The session's created event reads this state; it may come before Create2 returns.
    const int32_t before = m_login_state.load();
    // Marked before it opens: a cancel from here on closes it, or the check below sees that cancel.
    m_meetingAttempt = attempt;
    if (!UpdateLoginState(LS_MEETING_LOGINING)) {
        uint64_t holder = attempt;
        m_meetingAttempt.compare_exchange_strong(holder, ~uint64_t{0});
        QZLOG("StartupMeeting::CreateLoginMeetingRoomSession: its attempt was cancelled, nothing is opened.\n");
        return true;
    }
    const uint16_t session = meeting->Create2(link.c_str(), static_cast<uint16_t>(room.RoomAppID),
                                              [this, attempt](int type, SessionData* data) {
                                                  OnAttemptEvent(attempt, type, data);
                                              });
    const bool opened = session != 0;
    if (opened && !CancelledSince(attempt)) return true;
    // Its own session only: a late close must not end the next attempt's.
    if (opened)
        meeting->CloseSession(session);
    else
        meeting->Closed();
    if (!opened) {
        UpdateLoginState(before);
        return false;
    }
    // A cancel that saw no meeting login yet left this session to its opener. No failure is
    // told: the cancel ends the attempt, and its caller tells what comes of it.
    QZLOG("StartupMeeting::CreateLoginMeetingRoomSession: cancelled while opening, closed.\n");
    return true;
}

void StartupMeeting::ExitMeetingServer(uint64_t cancelled)
{
    // What the cancelled attempt opened is closed even when the state it wrote was reset.
    uint64_t holder = cancelled;
    const bool held = m_meetingAttempt.compare_exchange_strong(holder, ~uint64_t{0});
    const bool loggingIn = m_login_state.load() >= LS_MEETING_LOGINING;
    if (!held && !loggingIn) return;
    ServerMsgProcessor* meeting = m_meeting_data->GetMeetingServerProcessor();
    if (loggingIn) {
        const RoomInfo room = ReadRoom();
        meeting->SendCmd(WriteLogoutMeetingReq, room.RoomUserID, room.RealRoomID, room.RoomSrvNodeID);
    }
    meeting->Closed();
}

void StartupMeeting::OnMeetingServerMessage(SessionData* data)
{
    switch (data->cmdId) {
    case kCmdLoginMeetingRoomRsp:
        DispatchReply<kCmdLoginMeetingRoomRsp>(
            data->message, [this](int32_t& result, std::list<DeptNodeInfo>& departments, RoomSrvInfo& servers,
                                  RoomInfo& room, RoomConfig& roomConfig, RoomDefaultAVConfig& defaultAV,
                                  RoomUserInfo& user, UserPermissionList& permissions, RoomLayoutAbility& ability) {
                OnLoginMeetingRoom(result, departments, servers, room, roomConfig, defaultAV, user, permissions,
                                   ability);
            });
        break;
    case kCmdStartMeetingRsp:
        NotifyAll([](IStartupMeetingNotify* n) { n->OnStartupState(4); });
        break;
    case kCmdRoleListRsp:
        DispatchReply<kCmdRoleListRsp>(
            data->message, [this](std::shared_ptr<RoleList>& roles, std::shared_ptr<RolePermissionMap>& map) {
                m_meeting_data->InitRolePermission(roles, map);
                QZLOG("StartupMeeting::OnMeetingServerMessage: Init Permission Completed;\n");
            });
        break;
    case kCmdSetRolePermissionRsp:
        DispatchReply<kCmdSetRolePermissionRsp>(data->message,
                                                [this](std::u16string& role, std::u16string& name, int32_t& value) {
                                                    m_meeting_data->UpdateRolePermission(role, name, value != 0);
                                                });
        break;
    case kCmdProductFunctionsRsp:
        DispatchReply<kCmdProductFunctionsRsp>(data->message, [this](ProductFunctionMap& functions, bool& end) {
            m_meeting_data->InitProductFunctions(functions, end);
            QZLOG("StartupMeeting::OnMeetingServerMessage: Init Product Functions, complete=%d.\n", end ? 1 : 0);
        });
        break;
    case kCmdTranslateInfoRsp:
        DispatchReply<kCmdTranslateInfoRsp>(data->message, [this](TranslateInfoMap& infos, bool& end) {
            m_meeting_data->InitTranslateInfo(infos, end);
            QZLOG("StartupMeeting::OnMeetingServerMessage: Init Translate Info, complete=%d.\n", end ? 1 : 0);
        });
        break;
    default: {
        // The room takes the rest once it owns the session; what comes before is kept for it.
        std::lock_guard<std::mutex> guard(m_keptLock);
        if (!m_keeping) break;
        const size_t cost = static_cast<size_t>(data->bytes) + kKeptMessageCost;
        if (m_keptBytes + cost > kMaxKeptBytes) {
            QZLOG("StartupMeeting: message %u for the room dropped, %zu messages of %zu bytes are kept already.\n",
                  static_cast<unsigned>(data->cmdId), m_kept.size(), m_keptBytes);
            break;
        }
        SessionData* copy = SessionData::Create(static_cast<uint16_t>(data->session));
        copy->cmdId = data->cmdId;
        copy->message = data->message;
        copy->bytes = data->bytes;
        m_kept.push_back(copy);
        m_keptBytes += cost;
        commonutil::TestPoint("StartupMeeting: a room message kept");
        break;
    }
    }
}

void StartupMeeting::HandOverKeptMessages(const std::function<void(SessionData*)>& handle)
{
    std::vector<SessionData*> kept;
    {
        std::lock_guard<std::mutex> guard(m_keptLock);
        m_keeping = false;
        kept.swap(m_kept);
        m_keptBytes = 0;
    }
    if (!kept.empty()) QZLOG("StartupMeeting: %zu kept messages handed to the room.\n", kept.size());
    for (SessionData* data : kept) {
        if (handle) handle(data);
        data->Release();
    }
}

void StartupMeeting::DropKeptMessages()
{
    std::vector<SessionData*> kept;
    {
        std::lock_guard<std::mutex> guard(m_keptLock);
        m_keeping = false;
        kept.swap(m_kept);
        m_keptBytes = 0;
    }
    for (SessionData* data : kept) data->Release();
}

void StartupMeeting::OnLoginMeetingRoom(int32_t result, std::list<DeptNodeInfo>& departments, RoomSrvInfo& servers,
                                        RoomInfo& room, RoomConfig& roomConfig, RoomDefaultAVConfig& defaultAV,
                                        RoomUserInfo& user, const UserPermissionList& permissions,
                                        const RoomLayoutAbility& layoutAbility)
{
    IMeetingConfig* config = Config();
    ServerMsgProcessor* meeting = m_meeting_data->GetMeetingServerProcessor();
    // The room's layout answer is kept whatever the result.
    if (config) {
        RoomLayoutAbility merged;
        CopyStored([config](RoomLayoutAbility** out) { return config->GetRoomLayoutAbilityCopy(out); }, merged);
        merged.AbilityRenegotiation = layoutAbility.AbilityRenegotiation;
        if (!layoutAbility.RoomLayouts.empty()) merged.RoomLayouts = layoutAbility.RoomLayouts;
        if (!layoutAbility.RoomDualLayouts.empty()) merged.RoomDualLayouts = layoutAbility.RoomDualLayouts;
        config->SetRoomLayoutAbility(&merged);
    }
    if (result != 0) {
        meeting->Closed();
        UpdateLoginState(LS_MEETING_LOGIN_FAILED);
        NotifyAll([result](IStartupMeetingNotify* n) { n->OnStartupFail(result); });
        return;
    }
    AppConfigParam app;
    if (CopyAppConfig(&app)) user.TerminalType = app.CurTerminalType;
    if (user.TerminalType == 16 && room.EnableAssistUser == 0) {
        // The room does not admit this kind of terminal.
        meeting->Closed();
        UpdateLoginState(LS_MEETING_LOGIN_FAILED);
        NotifyAll([](IStartupMeetingNotify* n) { n->OnStartupFail(-1); });
        return;
    }
    if (MeetingConfig* impl = m_meeting_data->GetMeetingConfigImpl()) impl->LoadDefaultDevice();
    {
        // The room's messages may come from now on, before the room takes the session.
        std::lock_guard<std::mutex> guard(m_keptLock);
        m_keeping = true;
    }
    // A cancelled attempt loads no room and runs no steps: they would act on the next join.
    if (!UpdateLoginState(LS_MEETING_LOGINED)) {
        DropKeptMessages();
        return;
    }
    NotifyAll([](IStartupMeetingNotify* n) { n->OnStartupState(5); });

    m_meeting_data->SetLoginRoomInfo(servers, room, roomConfig, defaultAV);
    m_meeting_data->InitLocalUser(user, user, &departments, permissions);
    m_stepsAttempt = CurrentAttempt();
    if (!UpdateLoginState(LS_STARTUP_STEPS)) {
        DropKeptMessages();
        return;
    }
    for (IStartupStep* step : ActiveSteps()) {
        // Running before it starts, and a returned "running" is not stored: a step may report
        // its end from its own thread before Excute returns, and that report must stand.
        SetStepState(step, STARTUP_STEP_RUNNING);
        const int32_t state = step->Excute(this);
        if (state != STARTUP_STEP_RUNNING) SetStepState(step, state);
    }
    PostStartupNotify();
}

bool StartupMeeting::DoLoginMeetingRoom(TiXmlElement* cmd)
{
    QZLOG_ENTRY("meetingcore::StartupMeeting::DoLoginMeetingRoom");
    IMeetingConfig* config = m_meeting_data ? m_meeting_data->GetMeetingConfig() : nullptr;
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
    ServerMsgProcessor* session = m_meeting_data->GetMeetingServerProcessor();
    bool written = WriteLoginMeetingRoomReq(cmd, appConfig->GetAppConfigParam(),
                                            session ? session->GetConnection() : nullptr,
                                            session ? session->GetSessionId() : 0, *login, *room,
                                            CodePageOfLanguage(appConfig->GetLanguage()), *ability);
    config->FreeLoginParam(login, false);
    config->FreeRoomInfo(room, false);
    config->FreeRoomLayoutAbility(ability, false);
    return written;
}

// ---- group sub-meeting ----

SwitchMeeting::SwitchMeeting(MeetingDataContainer* container, MsgPumpClient* pumpClient)
    : StartupMeeting(container, pumpClient)
{
    m_auto_login.store(1);
    UpdateLoginState(LS_ROOM_ALLOCED);
}

SwitchMeeting::~SwitchMeeting() = default;

bool SwitchMeeting::SetStartupServerInfo(const std::u16string&) { return false; }
bool SwitchMeeting::SetStartupServerInfo(const std::u16string&, int32_t) { return false; }
int32_t SwitchMeeting::ConnectServer(const std::u16string&, const std::u16string&) { return LPE_NOT_SUPPORTED; }
int32_t SwitchMeeting::QueryRoomList() { return LPE_NOT_SUPPORTED; }

int32_t SwitchMeeting::Startup(const std::u16string& roomPassword)
{
    QZLOG_ENTRY("meetingcore::SwitchMeeting::Startup");
    return StartupMeeting::Startup(roomPassword);
}

void SwitchMeeting::Cancel() { UpdateLoginState(LS_ROOM_ALLOCED); }
void SwitchMeeting::Done() { UpdateLoginState(LS_ROOM_ALLOCED); }

} // namespace meetingcore
