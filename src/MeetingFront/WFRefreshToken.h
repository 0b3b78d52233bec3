// Login step 11: refreshes an expiring access token. Not part of this build yet: it reports a failure at once.
#pragma once

#include "MeetingFront/WFBase.h"

class WFRefreshToken : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override
    {
        return ExcuteNotBuilt("WFRefreshToken", listener);
    }
    void OnWorkFlowCancel() override { BeginCancel("WFRefreshToken"); }
};
