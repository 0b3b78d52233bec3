// Login step 3: asks every entrance for the deployment's server addresses. Not part of this build yet: it reports a failure at once.
#pragma once

#include "MeetingFront/WFBase.h"

class WFQueryAllServerAddress : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override
    {
        return ExcuteNotBuilt("WFQueryAllServerAddress", listener);
    }
    void OnWorkFlowCancel() override { BeginCancel("WFQueryAllServerAddress"); }
};
