// Login step 6: asks for the user's PaaS authorisation (registered or anonymous form) and fills
// the PaaS login parameters with it.
#pragma once

#include "MeetingFront/WFBase.h"
#include "MeetingManagers.h"

#include <atomic>

class WFQueryPaasAuthInfo : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override;
    void OnWorkFlowCancel() override;

    bool QueryPaasAuthInfo();
    void OnQueryPaasAuthInfo(uint32_t handle, const meetingmanager::PaasAuthInfo& info);

private:
    std::atomic<uint32_t> m_handle{0};
};
