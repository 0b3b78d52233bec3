// The verification steps (room 9, user 10) and the token refresh (11).
#include "MeetingFront/WFRefreshToken.h"
#include "MeetingFront/WFVerifyRoom.h"
#include "MeetingFront/WFVerifyUser.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"
#include "MeetingFront/LoginError.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "MeetingFront/MeetingManagerUtil.h"

namespace {

meetingmanager::IMeetingManager* Manager() { return MeetingManagerUtil::Instance()->GetMeetingManager(); }

// The handle test of every answer: a match takes the handle and tells the manager it is done.
bool TakeHandle(std::atomic<uint32_t>& kept, uint32_t handle)
{
    uint32_t expected = handle;
    if (handle == 0 || !kept.compare_exchange_strong(expected, 0)) return false;
    if (meetingmanager::IMeetingManager* manager = Manager()) manager->CancelRequest(handle);
    return true;
}

LoginErrorInfo ResponseError(int32_t stage, int32_t kind, uint32_t handle, int32_t code)
{
    LoginErrorInfo error;
    error.stage = stage;
    error.kind = kind;
    error.code = code;
    if (meetingmanager::IMeetingManager* manager = Manager()) {
        if (std::shared_ptr<const meetingmanager::Response> response = manager->GetResponse(handle)) {
            error.timed_out = response->timed_out;
            error.transport_error = response->transport_error;
        }
    }
    return error;
}

std::atomic<commonutil::IMonotonicClock*> g_tokenClock{nullptr};

} // namespace

// --- WFVerifyRoom ---

bool WFVerifyRoom::OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener)
{
    if (!BeginExcute("WFVerifyRoom", listener)) return false;
    return VerifyRoom();
}

void WFVerifyRoom::OnWorkFlowCancel()
{
    BeginCancel("WFVerifyRoom");
    m_handle = 0;
    m_attempts = 0;
}

bool WFVerifyRoom::VerifyRoom()
{
    QZLOG_ENTRY("WFVerifyRoom::VerifyRoom");
    MeetingManagerUtil::Instance()->SetQueryMeetingRoomSimpleInfoListener(
        BindWeak<WFVerifyRoom>(&WFVerifyRoom::OnQueryMeetingRoomSimpleInfo));
    const meetingcore::LoginParam param = Front()->GetLoginParam();
    meetingmanager::IMeetingManager* manager = Manager();
    uint32_t handle = 0;
    {
        auto issuing = MeetingManagerUtil::Instance()->Issuing();
        handle = manager ? manager->QueryMeetingRoomSimpleInfo(param.room_id) : 0;
        m_handle = handle;
    }
    if (handle == 0) {
        Front()->SetLoginError(LoginErrorInfo{LOGIN_STAGE_VERIFY_ROOM, 0, 0, 0, 0, 0});
        NotifyResult(false, 0);
    }
    return true;
}

void WFVerifyRoom::OnQueryMeetingRoomSimpleInfo(uint32_t handle, const meetingmanager::RoomSimpleInfo& info)
{
    QZLOG("%s Begin.", "WFVerifyRoom::OnQueryMeetingRoomSimpleInfo");
    if (!TakeHandle(m_handle, handle)) return;
    Front()->SetVerifiedRoom(info);
    QZLOG("SetOnQueryMeetingRoomSimpleInfo:code = %d.", info.result);
    const bool ok = info.result == 1;
    if (ok) {
        Front()->UpdateLoginParam([&](meetingcore::LoginParam& p) {
            p.company_id = info.company_id;
            p.room_word = info.room_word;
        });
        Front()->UpdatePaasLoginParam([&](onlinemanager::LoginParam& p) { p.company_id = info.company_id; });
    } else {
        const unsigned attempts = ++m_attempts;
        if (attempts <= m_retryLimit) {
            QZLOG("WFVerifyRoom::OnQueryMeetingRoomSimpleInfo retry %u/%u.\n", attempts, m_retryLimit);
            VerifyRoom();
            return;
        }
        QZLOG("WFVerifyRoom::VerifyRoom Fail.");
        Front()->SetLoginError(ResponseError(LOGIN_STAGE_VERIFY_ROOM, 1, handle, info.result));
    }
    NotifyResult(ok, info.result);
    QZLOG("%s End.", "WFVerifyRoom::OnQueryMeetingRoomSimpleInfo");
}

// --- WFVerifyUser ---

bool WFVerifyUser::OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener)
{
    if (!BeginExcute("WFVerifyUser", listener)) return false;
    if (AccessUser()) return true;
    // Written before the engine hears of the failure, so the report reads this stage.
    Front()->SetLoginError(LoginErrorInfo{LOGIN_STAGE_VERIFY_USER, 0, 0, 0, 0, 0});
    return false;
}

void WFVerifyUser::OnWorkFlowCancel()
{
    BeginCancel("WFVerifyUser");
    CancelRequests();
}

bool WFVerifyUser::AccessUser()
{
    QZLOG_ENTRY("WFVerifyUser::AccessUser");
    const meetingcore::LoginParam param = Front()->GetLoginParam();
    if (param.account_type == 0) return false;
    const std::string account = commonutil::ToUtf8(param.user_name);
    const std::string password = commonutil::ToUtf8(param.password);
    // Never sent cut: a text the request cannot carry whole is refused.
    if (account.size() >= kTextLimit || password.size() >= kTextLimit) {
        QZLOG("WFVerifyUser::AccessUser account or password too long.\n");
        return false;
    }
    const std::string grant = param.grant_type.empty() ? std::string("password") : param.grant_type;
    MeetingManagerUtil::Instance()->SetAccessUserListener(BindWeak<WFVerifyUser>(&WFVerifyUser::OnAccessUser));
    meetingmanager::IMeetingManager* manager = Manager();
    auto issuing = MeetingManagerUtil::Instance()->Issuing();
    const uint32_t handle = manager ? manager->AccessUser(account.c_str(), password.c_str(), grant.c_str()) : 0;
    m_access.handle = handle;
    return handle != 0;
}

bool WFVerifyUser::Retry(Request& request, const char* line, bool (WFVerifyUser::*send)())
{
    const unsigned attempts = ++request.attempts;
    if (attempts > request.retryLimit) return false;
    QZLOG(line, attempts, request.retryLimit);
    request.handle = 0;
    if (!(this->*send)()) {
        // The repeated request could not start: that ends the step.
        Front()->SetLoginError(LoginErrorInfo{LOGIN_STAGE_VERIFY_USER, 0, 0, 0, 0, 0});
        NotifyResult(false, 0);
    }
    return true;
}

void WFVerifyUser::OnAccessUser(uint32_t handle, bool ok)
{
    if (!TakeHandle(m_access.handle, handle)) return;
    if (ok) {
        const bool infoStarted = QueryUserInfo();
        QueryUserFunction();
        if (!infoStarted) {
            Front()->SetLoginError(LoginErrorInfo{LOGIN_STAGE_VERIFY_USER, 0, 0, 0, 0, 0});
            NotifyResult(false, 0);
        }
    } else {
        LoginErrorInfo error = loginerror::GetVerifyUserError(Manager(), handle);
        if (!error.timed_out || !Retry(m_access, "WFVerifyUser::OnAccessUser retry %u/%u.\n", &WFVerifyUser::AccessUser)) {
            std::shared_ptr<const meetingmanager::Response> response = Manager() ? Manager()->GetResponse(handle) : nullptr;
            if (response && (response->http_status == 401 || response->http_status == 403))
                error.code = response->http_status;
            error.stage = LOGIN_STAGE_VERIFY_USER;
            error.kind = 1;
            Front()->SetLoginError(error);
            NotifyResult(false, 0);
        }
    }
    QZLOG("%s End.", "WFVerifyUser::OnAccessUser");
}

bool WFVerifyUser::QueryUserInfo()
{
    QZLOG("%s Begin.", "WFVerifyUser::QueryUserInfo");
    MeetingManagerUtil::Instance()->SetQueryUserInfoListener(BindWeak<WFVerifyUser>(&WFVerifyUser::OnQueryUserInfo));
    meetingmanager::IMeetingManager* manager = Manager();
    auto issuing = MeetingManagerUtil::Instance()->Issuing();
    const uint32_t handle = manager ? manager->QueryUserInfo() : 0;
    m_info.handle = handle;
    return handle != 0;
}

bool WFVerifyUser::QueryUserFunction()
{
    QZLOG("%s Begin.", "WFVerifyUser::QueryUserFunction");
    MeetingManagerUtil::Instance()->SetQueryUserFunctionListener(
        BindWeak<WFVerifyUser>(&WFVerifyUser::OnQueryUserFunction));
    meetingmanager::IMeetingManager* manager = Manager();
    auto issuing = MeetingManagerUtil::Instance()->Issuing();
    const uint32_t handle = manager ? manager->QueryUserFunction() : 0;
    m_function.handle = handle;
    return handle != 0;
}

void WFVerifyUser::OnQueryUserInfo(uint32_t handle, const meetingmanager::UserInfo& info)
{
    QZLOG("%s Begin.", "WFVerifyUser::OnQueryUserInfo");
    if (!TakeHandle(m_info.handle, handle)) return;
    Front()->SetUserInfo(info);
    const bool ok = info.result == 1;
    if (ok) {
        Front()->UpdateLoginParam([&](meetingcore::LoginParam& p) {
            p.user_id = info.user_id;
            p.company_id = info.company_id;
            p.user_text = info.user_text;
        });
        Front()->UpdatePaasLoginParam([&](onlinemanager::LoginParam& p) {
            p.user_id = info.user_id;
            p.company_id = info.company_id;
            p.account_verified = 1;
        });
    } else {
        if (Retry(m_info, "WFVerifyUser::OnQueryUserInfo retry %u/%u.\n", &WFVerifyUser::QueryUserInfo)) return;
        Front()->SetLoginError(ResponseError(LOGIN_STAGE_VERIFY_USER, 2, handle, info.result));
    }
    NotifyResult(ok, info.result);
    QZLOG("%s End.", "WFVerifyUser::OnQueryUserInfo");
}

void WFVerifyUser::OnQueryUserFunction(uint32_t handle, const meetingmanager::UserFunction& info)
{
    QZLOG("%s Begin.", "WFVerifyUser::OnQueryUserFunction");
    if (!TakeHandle(m_function.handle, handle)) return;
    if (info.result == 1) {
        Front()->SetUserFunction(info);
    } else {
        const unsigned attempts = ++m_function.attempts;
        if (attempts <= m_function.retryLimit) {
            QZLOG("WFVerifyUser::OnQueryUserFunction retry %u/%u.\n", attempts, m_function.retryLimit);
            QueryUserFunction();
            return;
        }
        Front()->SetUserFunction(meetingmanager::UserFunction{});
    }
    QZLOG("%s End.", "WFVerifyUser::OnQueryUserFunction");
}

void WFVerifyUser::CancelRequests()
{
    meetingmanager::IMeetingManager* manager = Manager();
    for (Request* request : {&m_info, &m_function, &m_access}) {
        const uint32_t handle = request->handle.exchange(0);
        if (manager && handle != 0) manager->CancelRequest(handle);
        request->attempts = 0;
    }
    if (manager) manager->CancelAllRequests();
}

// --- WFRefreshToken ---

void WFRefreshToken::SetClock(commonutil::IMonotonicClock* clock) { g_tokenClock = clock; }

bool WFRefreshToken::OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener)
{
    if (!BeginExcute("WFRefreshToken", listener)) return false;
    return RefreshToken();
}

void WFRefreshToken::OnWorkFlowCancel()
{
    BeginCancel("WFRefreshToken");
    m_handle = 0;
}

bool WFRefreshToken::IsTokenExpiring()
{
    const meetingcore::LoginParam param = Front()->GetLoginParam();
    if (param.account_type == 0 || param.user_name.empty() || param.password.empty()) return false;
    meetingmanager::IMeetingManager* manager = Manager();
    const int64_t issued = manager ? manager->GetTokenIssueTime() : 0;
    const int64_t lifetime = manager ? manager->GetTokenLifetime() : 0;
    // Issue time and now on the one monotonic millisecond clock.
    commonutil::IMonotonicClock* clock = g_tokenClock.load();
    if (!clock) clock = commonutil::GetSystemClock();
    const int64_t now = static_cast<int64_t>(clock->NowMs());
    const int64_t remaining = lifetime - (now - issued) / 1000;
    return remaining < 30;
}

bool WFRefreshToken::RefreshToken()
{
    QZLOG_ENTRY("WFRefreshToken::RefreshToken");
    if (!IsTokenExpiring()) {
        NotifyResult(true, 0);
        return true;
    }
    MeetingManagerUtil::Instance()->SetRefreshTokenListener(BindWeak<WFRefreshToken>(&WFRefreshToken::OnAnswer));
    meetingmanager::IMeetingManager* manager = Manager();
    uint32_t handle = 0;
    {
        auto issuing = MeetingManagerUtil::Instance()->Issuing();
        handle = manager ? manager->RefreshToken() : 0;
        m_handle = handle;
    }
    if (handle == 0) {
        Front()->SetLoginError(LoginErrorInfo{LOGIN_STAGE_TOKEN_REFRESH, 0, 0, 0, 0, 0});
        NotifyResult(false, 0);
    }
    return true;
}

void WFRefreshToken::OnAnswer(uint32_t handle, bool ok)
{
    if (!TakeHandle(m_handle, handle)) return;
    OnRefreshToken(ok);
}

void WFRefreshToken::OnRefreshToken(bool ok)
{
    if (!ok) {
        QZLOG("RefreshToken Fail.");
        LoginErrorInfo error = Front()->GetLoginError();
        error.stage = LOGIN_STAGE_TOKEN_REFRESH;
        error.kind = 1;
        Front()->SetLoginError(error);
    }
    NotifyResult(ok, 0);
}
