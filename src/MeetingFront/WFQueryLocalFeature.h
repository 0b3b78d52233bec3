// Login step 4: fetches the local feature rules. Not part of this build yet: it reports a failure at once.
#pragma once

#include "MeetingFront/WFBase.h"

class WFQueryLocalFeature : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override
    {
        return ExcuteNotBuilt("WFQueryLocalFeature", listener);
    }
    void OnWorkFlowCancel() override { BeginCancel("WFQueryLocalFeature"); }
};
