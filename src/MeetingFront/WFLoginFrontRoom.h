// Login step 13: logs the room into the front server. Not part of this build yet: it reports a failure at once.
#pragma once

#include "MeetingFront/WFBase.h"

class WFLoginFrontRoom : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override
    {
        return ExcuteNotBuilt("WFLoginFrontRoom", listener);
    }
    void OnWorkFlowCancel() override { BeginCancel("WFLoginFrontRoom"); }
};
