// Login step 6: fetches the PaaS authorisation. Not part of this build yet: it reports a failure at once.
#pragma once

#include "MeetingFront/WFBase.h"

class WFQueryPaasAuthInfo : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override
    {
        return ExcuteNotBuilt("WFQueryPaasAuthInfo", listener);
    }
    void OnWorkFlowCancel() override { BeginCancel("WFQueryPaasAuthInfo"); }
};
