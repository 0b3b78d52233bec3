// Login step 7: asks the PaaS-online object for its access. Not part of this build yet: it reports a failure at once.
#pragma once

#include "MeetingFront/WFBase.h"

class WFQueryPaasAccess : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override
    {
        return ExcuteNotBuilt("WFQueryPaasAccess", listener);
    }
    void OnWorkFlowCancel() override { BeginCancel("WFQueryPaasAccess"); }
};
