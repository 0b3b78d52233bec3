// Login step 7: hands the PaaS access address to the PaaS-online object and asks whether access
// is possible; finished when its execute returns.
#pragma once

#include "MeetingFront/WFBase.h"
#include "MeetingManagers.h"

class WFQueryPaasAccess : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override;
    void OnWorkFlowCancel() override;

    bool QueryPaasAccess();

private:
    onlinemanager::IPaasOnline* m_online = nullptr;
};
