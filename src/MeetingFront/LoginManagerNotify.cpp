/*
 * Turns the login manager's callbacks into state in the front container and results for LoginImpl.
 * An entrance answer renews the stored server type, version and addresses with the PUBLIC_CLOUD
 * flag, or leaves an error record; the end of a server update, a login or a start-up goes on to
 * LoginImpl, which moves its entry and tells the host. The class has no fields, so its callbacks
 * share state only through the container and LoginImpl.
 */
#include "MeetingFront/LoginManagerNotify.h"
#include "MeetingFront/WFQueryNetFeature.h"

#include "CommonUtil/QzCLogUtil.h"
#include "MeetingFront/LoginImpl.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"

#include <memory>

namespace {

void LogResult(const char* name, bool ok)
{
    QZLOG("%s, %s.\n", name, ok ? "success" : "failed");
}

bool StoredServerIsPublic()
{
    // An exact comparison: an empty type, or one in other letter case, counts as not public.
    return Front()->GetServerInfo().server_type == u"public";
}

void WriteEntranceError(int32_t kind)
{
    LoginErrorInfo error;
    error.stage = LOGIN_STAGE_QUERY_CONFIG_CENTER;
    error.kind = kind;
    Front()->SetLoginError(error);
}

// A finished login: a background server update when one is wanted, or a fresh start.
void AfterLogin(bool ok)
{
    if (ok)
        Front()->UpdateServerAsync();
    else
        Front()->SetFlag(LEFT_MEETING, 0);
}

} // namespace

void LoginManagerNotify::OnActionResult(int type, loginmanager::ActionData* data)
{
    if (type != 1) return;
    // Gives null for a null `data` as well as for another kind of answer, so both end here.
    auto* answer = dynamic_cast<loginmanager::EntranceServerData*>(data);
    if (!answer) return;
    OnEntranceAnswer(*answer);
}

void LoginManagerNotify::OnEntranceAnswer(const loginmanager::EntranceServerData& answer)
{
    MeetingFrontDataContainer* front = Front();
    if (answer.state == 0) {
        // An answer lacking the type or the addresses still counts as a success: the stored server
        // stays in use and the flag is set again from its type.
        if (answer.server_type.empty() || answer.address_list.empty()) {
            front->SetFlag(PUBLIC_CLOUD, StoredServerIsPublic() ? 1 : 0);
            front->UpdateServerType();
            OnUpdateServerCompleted(true);
            return;
        }
        const bool isPublic = answer.server_type == u"public";
        front->SetFlag(PUBLIC_CLOUD, isPublic ? 1 : 0);
        // The minimum version binds non-public servers only.
        if (!isPublic && !front->IsServerVersionSupported(answer.server_version)) {
            // The server is too old: the update fails, and so does every login against it until
            // another server is set; the stored server data stay as they were.
            WriteEntranceError(6);
            LoginImpl::Instance()->OnServerVersionRefused();
            OnUpdateServerCompleted(false);
            return;
        }
        // Must come before OnUpdateServerCompleted(true), which sets PUBLIC_CLOUD again from the
        // stored type: going from "public" to another type, the reverse order would turn the flag
        // back to 1.
        front->UpdateServerInfo([&](ServerInfo& info) {
            info.server_type = answer.server_type;
            info.server_version = answer.server_version;
            info.address_list.set = 1;
            info.address_list.text = answer.address_list;
        });
        front->UpdateServerType();
        OnUpdateServerCompleted(true);
        return;
    }
    if (answer.state == 1) {
        // In this state only a stored public server completes the update; with another type
        // nothing is reported from here.
        if (StoredServerIsPublic()) OnUpdateServerCompleted(true);
        return;
    }
    // A failed background update leaves the login error record as it is.
    if (front->GetServerInfo().background_update) return;
    WriteEntranceError(answer.error == 4098 ? 3 : answer.error == 4099 ? 4 : 1);
}

void LoginManagerNotify::OnUpdateServerStart()
{
    QZLOG_ENTRY("LoginManagerNotify::OnUpdateServerStart");
}

void LoginManagerNotify::OnUpdateServerCompleted(bool ok)
{
    LogResult("LoginManagerNotify::OnUpdateServerCompleted", ok);
    // Also reached straight from the login manager, so the flag is derived from the stored type,
    // not from an answer; a failure leaves it unchanged.
    if (ok) Front()->SetFlag(PUBLIC_CLOUD, StoredServerIsPublic() ? 1 : 0);
}

void LoginManagerNotify::OnUpdateServerAllActionCompleted(bool ok)
{
    LogResult("LoginManagerNotify::OnUpdateServerAllActionCompleted", ok);
    if (ok) Front()->UpdateServerAsync();
    // Called on failure too: logins that arrived during the update wait for its end, whichever way
    // it went.
    LoginImpl::Instance()->OnServerUpdated(ok);
}

void LoginManagerNotify::OnAccountLoginCompleted(bool ok)
{
    LogResult("LoginManagerNotify::OnAccountLoginCompleted", ok);
    LoginImpl::Instance()->OnAccountLoginResult(ok);
    // `ok` is the login manager's result alone, so what LoginImpl made of it does not change this
    // step.
    AfterLogin(ok);
}

void LoginManagerNotify::OnAnonymousLoginCompleted(bool ok)
{
    LogResult("LoginManagerNotify::OnAnonymousLoginCompleted", ok);
    // LoginImpl makes the meeting on this thread, so the call can last as long as that creation;
    // AfterLogin waits for it.
    LoginImpl::Instance()->OnRoomLoginResult(ok);
    AfterLogin(ok);
}

void LoginManagerNotify::OnStartupCompleted(bool ok)
{
    LogResult("LoginManagerNotify::OnStartupCompleted", ok);
    // The result of an account's entry. AfterLogin is not run here, so LEFT_MEETING stays as it is
    // even on failure.
    LoginImpl::Instance()->OnEnterRoomResult(ok);
}

void LoginManagerNotify::OnStartLoginPaasCompleted(bool ok)
{
    LogResult("LoginManagerNotify::OnStartLoginPaasCompleted", ok);
    MeetingFrontDataContainer* front = Front();
    if (!front->GetFlag(ANONYMOUS_LOGIN)) return;
    meetingcore::MeetingDataContainer* data = front->GetDataContainer();
    meetingcore::IMeetingConfig* config = data ? data->GetMeetingConfig() : nullptr;
    meetingcore::RoomSrvInfo* copy = nullptr;
    if (!config || !config->GetRoomSrvInfoCopy(&copy) || !copy) return;
    std::unique_ptr<meetingcore::RoomSrvInfo> servers(copy);
    // Passed on only as a failure, and only for an anonymous login with the flag set and a room
    // server that supports XVP; in other cases the result is just logged.
    if (front->GetFlag(XVP_SS2_ENABLE) && servers->SupportXVP && !ok) LoginImpl::Instance()->OnPaasLoginFailed();
}

void LoginManagerNotify::SaveNetFeature()
{
    QZLOG_ENTRY("LoginManagerNotify::SaveNetFeature");
    Front()->SetSavedNetFeature(WFQueryNetFeature::GetLastNetFeature());
}

void LoginManagerNotify::RestoreNetFeature()
{
    QZLOG_ENTRY("LoginManagerNotify::RestoreNetFeature");
    WFQueryNetFeature::RestoreNetFeature();
}

void LoginManagerNotify::OnLoginText(const char* text)
{
    QZLOG_ENTRY("LoginManagerNotify::OnLoginText");
    // Without a meeting manager the text is dropped; a null text is handed on as an empty one.
    if (meetingmanager::IMeetingManager* manager = Front()->GetMeetingManager())
        manager->SetLoginText(text ? text : "");
}
