// Login step 12: logs the user into the front server. Not part of this build yet: it reports a failure at once.
#pragma once

#include "MeetingFront/WFBase.h"

class WFLoginFrontUser : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override
    {
        return ExcuteNotBuilt("WFLoginFrontUser", listener);
    }
    void OnWorkFlowCancel() override { BeginCancel("WFLoginFrontUser"); }
};
