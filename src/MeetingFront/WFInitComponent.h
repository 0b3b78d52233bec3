// Login step 2: initialises the front meeting application's components. Not part of this build yet: it reports a failure at once.
#pragma once

#include "MeetingFront/WFBase.h"

class WFInitComponent : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override
    {
        return ExcuteNotBuilt("WFInitComponent", listener);
    }
    void OnWorkFlowCancel() override { BeginCancel("WFInitComponent"); }
};
