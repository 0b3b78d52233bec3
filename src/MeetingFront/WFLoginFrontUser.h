// Login step 12: prepares the meeting's start-up object and connects to the front server, which
// logs the user in; the step listens to the start-up object itself for the answer.
#pragma once

#include "MeetingFront/ServerSilenceBound.h"
#include "MeetingFront/WFBase.h"
#include "protocol/CommandIds.h"
#include "startup/StartupMeeting.h"

#include <atomic>

class WFLoginFrontUser : public WFBase, public meetingcore::IStartupMeetingNotify {
public:
    ~WFLoginFrontUser() override;

    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override;
    void OnWorkFlowCancel() override;

    bool LoginFrontUser();
    void OnConnectServer(int32_t result) override;
    void OnServerError(int32_t server, int32_t reason) override;
    void OnStartupState(int32_t state) override;

private:
    // Unregisters from the start-up object and forgets it; the object when one was held.
    meetingcore::IStartupMeetingAction* Detach();
    // The front server fell silent: the step fails as one that reached no server.
    void OnServersSilent();

    std::atomic<meetingcore::IStartupMeetingAction*> m_startup{nullptr};
    // Armed while the step waits for the front server's answer.
    // The user login's answer (the front session opened first).
    ServerSilenceBound m_silence{"WFLoginFrontUser",
                                 {{meetingcore::kCmdFrontUserLoginRsp}, {}},
                                 [this] { OnServersSilent(); }};
};
