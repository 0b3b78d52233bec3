// Login step 10: verifies the account and fetches the user's information. Not part of this build yet: it reports a failure at once.
#pragma once

#include "MeetingFront/WFBase.h"

class WFVerifyUser : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override
    {
        return ExcuteNotBuilt("WFVerifyUser", listener);
    }
    void OnWorkFlowCancel() override { BeginCancel("WFVerifyUser"); }
};
