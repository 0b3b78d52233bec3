// Login step 8: logs into the PaaS presence service. Not part of this build yet: it reports a failure at once.
#pragma once

#include "MeetingFront/WFBase.h"

class WFLoginPaas : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override
    {
        return ExcuteNotBuilt("WFLoginPaas", listener);
    }
    void OnWorkFlowCancel() override { BeginCancel("WFLoginPaas"); }
};
