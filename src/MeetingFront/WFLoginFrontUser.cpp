/*
 * Registers the step with the start-up object, completes the login parameters and connects to the
 * front server. The outcome then arrives through OnConnectServer, OnServerError or the silence
 * bound, each of which reports it to the listener. The bound is armed before connecting and
 * disarmed when an answer, an error or a cancel ends the wait. The atomic m_startup holds the
 * object for as long as the step is registered there.
 */
#include "MeetingFront/WFLoginFrontUser.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "app/MeetingApplication.h"
#include "config/IAppConfig.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "protocol/FrontServerProtocol.h"

#include <memory>

namespace {

// The longest access token handed to the front login, in UTF-16 units.
constexpr size_t kMaxTokenLength = 512;

} // namespace

WFLoginFrontUser::~WFLoginFrontUser()
{
    // No bound passes into a step that goes away.
    m_silence.Stop();
    // A failed connection leaves the step registered until a cancel; it never outlives that.
    Detach();
}

meetingcore::IStartupMeetingAction* WFLoginFrontUser::Detach()
{
    // The exchange hands the pointer to one caller only. When a cancel and an expired silence
    // bound meet, the loser gets null and neither unregisters nor cancels a second time.
    meetingcore::IStartupMeetingAction* startup = m_startup.exchange(nullptr);
    if (startup) startup->RemoveStartupMeetingNotify(this);
    return startup;
}

bool WFLoginFrontUser::OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener)
{
    if (!BeginExcute("WFLoginFrontUser", listener)) return false;
    return LoginFrontUser();
}

void WFLoginFrontUser::OnWorkFlowCancel()
{
    QZLOG("%s()\n", "WFLoginFrontUser::OnWorkFlowCancel");
    m_silence.Disarm();
    // Unregistered before Cancel, so that notifications raised by the cancel are not addressed to
    // this step.
    if (meetingcore::IStartupMeetingAction* startup = Detach()) startup->Cancel();
    SetListener(nullptr);
}

bool WFLoginFrontUser::LoginFrontUser()
{
    QZLOG("%s()\n", "WFLoginFrontUser::LoginFrontUser");
    MeetingFrontDataContainer* front = Front();
    meetingcore::LoginParam param = front->GetLoginParam();
    const ServerInfo server = front->GetServerInfo();
    meetingcore::IMeetingApplication* app = front->GetMeetingApplication();
    meetingcore::IStartupMeetingAction* startup = app ? app->GetStartupMeeting() : nullptr;
    if (param.room_id == 0 || !startup) {
        NotifyResult(false, 0);
        return false;
    }
    // Stored before registering, so that an early callback which detaches already finds the
    // object.
    m_startup = startup;
    startup->AddStartupMeetingNotify(this);

    // An anonymous login gives the front address straight to the start-up object and keeps the
    // token it has; the other logins update the application's server entry and have their token
    // replaced.
    if (front->GetFlag(ANONYMOUS_LOGIN)) {
        startup->SetStartupServerInfo(server.front.text);
    } else {
        if (meetingcore::IAppConfig* config = front->GetAppConfig()) {
            meetingcore::AppServerEntry* entry = nullptr;
            if (config->GetAppServerEntryCopy(&entry) && entry) {
                // The entry is a copy: the flags take effect only through SetAppServerEntry, and
                // the copy goes back to the config that made it.
                entry->XvpLoginEnable = front->GetFlag(XVP_LOGIN_ENABLE) ? 1 : 0;
                entry->XvpSs2Enable = front->GetFlag(XVP_SS2_ENABLE) ? 1 : 0;
                config->SetAppServerEntry(entry);
                config->FreeAppServerEntry(entry, false);
            }
        }
        // With LAT_NONE the connection is made with an empty token, and the stored parameters are
        // left as they were.
        param.token.clear();
        if (param.account_type != meetingcore::LAT_NONE) {
            meetingmanager::IMeetingManager* manager = front->GetMeetingManager();
            const std::string access = manager ? manager->GetAccessToken() : std::string();
            std::u16string token;
            // A token that cannot be converted becomes empty, while a long one is cut: 600 units
            // are sent as the first 512.
            if (!commonutil::Utf8ToUtf16(access.data(), access.size(), token)) token.clear();
            if (token.size() > kMaxTokenLength) token.resize(kMaxTokenLength);
            param.token = token;
            front->SetLoginParam(param);
        }
    }
    // Armed first: the answer may come before the call returns.
    m_silence.Arm();
    // LPE_NONE means only that the connection attempt was accepted; the login's result comes later
    // through the callbacks.
    if (startup->ConnectServer(param, false) == meetingcore::LPE_NONE) return true;
    m_silence.Disarm();
    NotifyResult(false, 0);
    return false;
}

void WFLoginFrontUser::OnStartupState(int32_t)
{
    // The front server moves on: its silence is counted from here.
    m_silence.Renew();
}

void WFLoginFrontUser::OnServersSilent()
{
    ServerSilenceBound::WriteLoginError();
    // Cancel is called only if this call still held the object. The report comes last, when the
    // login error is already in place for whoever reacts to it.
    if (meetingcore::IStartupMeetingAction* startup = Detach()) startup->Cancel();
    NotifyResult(false, 0);
}

void WFLoginFrontUser::OnConnectServer(int32_t result)
{
    QZLOG("%s Begin.\n", "WFLoginFrontUser::OnConnectServer");
    m_silence.Disarm();
    MeetingFrontDataContainer* front = Front();
    const bool ok = result == 0;
    if (!ok) {
        // The server's result goes where the error mapping reads it.
        LoginErrorInfo error;
        error.stage = LOGIN_STAGE_VERIFY_ANONYMOUS_STARTUP;
        error.kind = 1;
        error.code = result;
        front->SetLoginError(error);
    } else {
        if (front->GetFlag(ANONYMOUS_LOGIN)) {
            meetingcore::MeetingDataContainer* data = front->GetDataContainer();
            meetingcore::IMeetingConfig* config = data ? data->GetMeetingConfig() : nullptr;
            meetingcore::LocalDoMainInfo* copy = nullptr;
            if (config && config->GetLocalDoMainInfoCopy(&copy) && copy) {
                // The copy belongs to this step and is deleted at the end of the block.
                std::unique_ptr<meetingcore::LocalDoMainInfo> domain(copy);
                if (domain->LocalUserID != 0) {
                    // A non-zero local user id replaces the PaaS one. An account_verified of 0 is
                    // the value for which WFQueryPaasAuthInfo queries by user id.
                    front->UpdatePaasLoginParam([&](onlinemanager::LoginParam& paas) {
                        paas.user_id = domain->LocalUserID;
                        paas.account_verified = 0;
                    });
                }
            }
        }
        // Only success lets go of the start-up object, so a later cancel of this step does not
        // call Cancel on the established connection. After a failure it stays held, and a cancel
        // still reaches it.
        Detach();
    }
    NotifyResult(ok, result);
    QZLOG("%s End.\n", "WFLoginFrontUser::OnConnectServer");
}

void WFLoginFrontUser::OnServerError(int32_t, int32_t reason)
{
    QZLOG("%s()\n", "WFLoginFrontUser::OnServerError");
    m_silence.Disarm();
    // Starts from the stored error, so its other fields survive; the reason goes to the listener
    // only.
    LoginErrorInfo error = Front()->GetLoginError();
    error.stage = LOGIN_STAGE_VERIFY_ANONYMOUS_STARTUP;
    error.kind = 2;
    Front()->SetLoginError(error);
    NotifyResult(false, reason);
}
