// The three PaaS login steps (6, 7 and 8).
#include "MeetingFront/WFLoginPaas.h"
#include "MeetingFront/WFQueryPaasAccess.h"
#include "MeetingFront/WFQueryPaasAuthInfo.h"

#include "CommonUtil/QzCLogUtil.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "MeetingFront/MeetingManagerUtil.h"

#include <cerrno>
#include <cstdlib>

namespace {


// Builds the error the PaaS steps share, with the kind second and the code fifth.
// OnQueryPaasAuthInfo fills in the transport details afterwards.
LoginErrorInfo PaasError(int32_t kind, int32_t code = 0)
{
    return LoginErrorInfo{LOGIN_STAGE_LOGIN_PAAS, kind, 0, 0, code, 0};
}

// The offline kind of code 36 from the state text: 4 for a non-negative odd number, else 3
// (also for a text that is not a 32-bit decimal number).
int32_t KindOfStateText(const std::u16string& text)
{
    if (text.empty()) return 3;
    std::string narrow;
    for (char16_t c : text) {
        // Refused before narrowing, because the cast keeps only the low byte: U+0131 would
        // otherwise turn into the digit 1.
        if (c > 0x7F) return 3;
        narrow += static_cast<char>(c);
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(narrow.c_str(), &end, 10);
    // Catches in turn overflow, a text without digits, trailing characters such as in "12x", and
    // values outside 32 bits. "2147483649" therefore gives 3 although it is odd.
    if (errno != 0 || end == narrow.c_str() || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return 3;
    // "7" gives 4, while "8" and "-7" give 3.
    return value >= 0 && value % 2 == 1 ? 4 : 3;
}

} // namespace

// --- WFQueryPaasAuthInfo ---

bool WFQueryPaasAuthInfo::OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener)
{
    if (!BeginExcute("WFQueryPaasAuthInfo", listener)) return false;
    return QueryPaasAuthInfo();
}

void WFQueryPaasAuthInfo::OnWorkFlowCancel()
{
    BeginCancel("WFQueryPaasAuthInfo");
    // Zero means that no request is pending, so an answer still under way no longer matches.
    m_handle = 0;
}

bool WFQueryPaasAuthInfo::QueryPaasAuthInfo()
{
    QZLOG_ENTRY("WFQueryPaasAuthInfo::QueryPaasAuthInfo");
    MeetingManagerUtil* util = MeetingManagerUtil::Instance();
    util->SetQueryPaasAuthInfoListener(BindWeak<WFQueryPaasAuthInfo>(&WFQueryPaasAuthInfo::OnQueryPaasAuthInfo));
    uint32_t handle = 0;
    {
        // The guard spans both the request and the storing of its handle. An answer compared
        // before the store would meet an older or zero handle and be dropped.
        auto issuing = util->Issuing();
        if (std::shared_ptr<onlinemanager::LoginParam> param = Front()->GetPaasLoginParam()) {
            if (meetingmanager::IMeetingManager* manager = util->GetMeetingManager())
                handle = param->account_verified ? manager->QueryPaasAuthInfo() : manager->QueryPaasAuthInfo(param->user_id);
        }
        m_handle = handle;
    }
    // Reached without parameters, without a manager, or when the manager returns no handle. The
    // failure goes through the listener, and the true below does not mean that a query is running.
    if (handle == 0) {
        Front()->SetLoginError(PaasError(0));
        NotifyResult(false, 0);
    }
    return true;
}

void WFQueryPaasAuthInfo::OnQueryPaasAuthInfo(uint32_t handle, const meetingmanager::PaasAuthInfo& info)
{
    uint32_t expected = handle;
    // The first answer with the stored handle takes it and leaves zero, so repeated answers and
    // those to other requests end here. Zero is tested separately because it would match the idle
    // state.
    if (handle == 0 || !m_handle.compare_exchange_strong(expected, 0)) return;
    meetingmanager::IMeetingManager* manager = MeetingManagerUtil::Instance()->GetMeetingManager();
    // The response is read before the cancel lets the manager forget it.
    std::shared_ptr<const meetingmanager::Response> response = manager ? manager->GetResponse(handle) : nullptr;
    if (manager) manager->CancelRequest(handle);
    // Success is 1 here, not 0.
    bool ok = info.result == 1;
    if (ok) {
        // An authorisation without usable credentials fails the step: the PaaS login would go
        // on with empty ones.
        ok = Front()->FillPaasLoginParam(info);
        if (!ok) Front()->SetLoginError(PaasError(0));
    } else {
        QZLOG("QueryPaasAuthInfo Fail.");
        LoginErrorInfo error = PaasError(1, info.result);
        // Without a response, the timeout and transport fields keep the zeros from PaasError.
        if (response) {
            error.timed_out = response->timed_out;
            error.transport_error = response->transport_error;
        }
        Front()->SetLoginError(error);
    }
    NotifyResult(ok, info.result);
}

// --- WFQueryPaasAccess ---

bool WFQueryPaasAccess::OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener)
{
    if (!BeginExcute("WFQueryPaasAccess", listener)) return false;
    return QueryPaasAccess();
}

void WFQueryPaasAccess::OnWorkFlowCancel() { BeginCancel("WFQueryPaasAccess"); }

bool WFQueryPaasAccess::QueryPaasAccess()
{
    QZLOG_ENTRY("WFQueryPaasAccess::QueryPaasAccess");
    // The object is kept once obtained, so a repeated run does not ask for it again.
    if (!m_online) {
        if (onlinemanager::IOnlineManager* online = Front()->GetOnlineManager()) {
            if (online->GetPaasOnline(&m_online) != 0 || !m_online) {
                m_online = nullptr;
                QZLOG("LoginManagerAction::QueryPaasAccess GetPaasOnline Failed.\n");
            }
        }
    }
    bool result = false;
    if (m_online) {
        std::shared_ptr<onlinemanager::LoginParam> param = Front()->GetPaasLoginParam();
        if (param) {
            const std::u16string access = Front()->GetServerInfo().xvp_access.text;
            Front()->UpdatePaasLoginParam([&](onlinemanager::LoginParam& p) { p.access_address = access; });
            QZLOGW(u"LoginManagerAction::QueryPaasAccess :%s.\n", access.c_str());
            // Without an access address there is nothing to query, and the step succeeds.
            if (access.empty()) {
                result = true;
            } else {
                // Set on the object in hand too, since this is the one the query receives.
                param->access_address = access;
                result = m_online->QueryPaasAccess(param.get()).success != 0;
            }
        }
    }
    if (!result) {
        // Only the stage and kind are replaced; the other fields of the stored error stay.
        LoginErrorInfo error = Front()->GetLoginError();
        error.stage = LOGIN_STAGE_LOGIN_PAAS;
        error.kind = 7;
        Front()->SetLoginError(error);
    }
    // The query's result is known when the call returns, so both outcomes are reported here and no
    // later answer is awaited.
    NotifyResult(result, 0);
    return result;
}

// --- WFLoginPaas ---

WFLoginPaas::~WFLoginPaas()
{
    // A non-null m_online means that this step is registered there. A cancel leaves the
    // registration in place, so it has to end here or the object would keep a dangling pointer.
    if (m_online) m_online->RemoveNotify(this);
}

bool WFLoginPaas::OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener)
{
    if (!BeginExcute("WFLoginPaas", listener)) return false;
    // Set first: an OnOnline raised inside LoginPaas already completes the step.
    m_waiting = true;
    if (LoginPaas()) return true;
    m_waiting = false;
    Front()->SetLoginError(PaasError(2, 1));
    NotifyResult(false, 1);
    return false;
}

// Only the listener is detached. A later online or offline event still clears m_waiting, but its
// report is dropped.
void WFLoginPaas::OnWorkFlowCancel() { BeginCancel("WFLoginPaas"); }

bool WFLoginPaas::LoginPaas()
{
    QZLOG_ENTRY("WFLoginPaas::LoginPaas");
    if (!m_online) {
        onlinemanager::IOnlineManager* online = Front()->GetOnlineManager();
        if (!online) return false;
        if (online->GetPaasOnline(&m_online) != 0 || !m_online) {
            m_online = nullptr;
            QZLOG("OnlineManagerUtil::Init GetPaasOnline Failed.\n");
            return false;
        }
        // Registered only when the object is first obtained, so further runs add no second
        // registration.
        m_online->AddNotify(this);
    }
    const bool force = Front()->GetLoginParam().account_login_flag != 0;
    std::shared_ptr<onlinemanager::LoginParam> param = Front()->GetPaasLoginParam();
    // Success here means that the login was started; OnOnline or OnOffline brings the result.
    if (param && m_online->LoginPaas(param.get(), force).success) return true;
    QZLOG("WFLoginPaas::LoginPaas failed.\n");
    return false;
}

void WFLoginPaas::OnOnline()
{
    QZLOG_ENTRY("WFLoginPaas::OnOnline");
    // The exchange lets one event complete the waiting step. Later online and offline changes find
    // false and report nothing.
    if (m_waiting.exchange(false)) NotifyResult(true, 0);
}

void WFLoginPaas::OnOffline(int code)
{
    QZLOG("OnlineManagerUtil::OnOffline code:%d.\n", code);
    if (!m_waiting.exchange(false)) return;
    // The kind is 5 whenever account_login_flag is set, whatever the code. Otherwise code 36 is
    // decided by the state text, so "5" gives 4, and other codes or an unreadable state stay at 3.
    int32_t kind = 3;
    if (Front()->GetLoginParam().account_login_flag) {
        kind = 5;
    } else if (code == 36 && m_online) {
        char16_t buffer[512] = {};
        if (m_online->GetStateValue(1, buffer, 512).success) {
            // Ends the text inside the buffer even if all 512 units were filled, as the conversion
            // to a string reads up to the first zero.
            buffer[511] = 0;
            kind = KindOfStateText(buffer);
        }
    }
    Front()->SetLoginError(LoginErrorInfo{LOGIN_STAGE_LOGIN_PAAS, kind, 0, 0, code, 0});
    NotifyResult(false, code);
}
