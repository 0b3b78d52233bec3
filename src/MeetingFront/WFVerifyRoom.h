// Login step 9: verifies the room of a room-code login. Not part of this build yet: it reports a failure at once.
#pragma once

#include "MeetingFront/WFBase.h"

class WFVerifyRoom : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override
    {
        return ExcuteNotBuilt("WFVerifyRoom", listener);
    }
    void OnWorkFlowCancel() override { BeginCancel("WFVerifyRoom"); }
};
