// Login step 5: fetches the company's net feature rules. Not part of this build yet: it reports a failure at once.
#pragma once

#include "MeetingFront/WFBase.h"

class WFQueryNetFeature : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override
    {
        return ExcuteNotBuilt("WFQueryNetFeature", listener);
    }
    void OnWorkFlowCancel() override { BeginCancel("WFQueryNetFeature"); }
};
