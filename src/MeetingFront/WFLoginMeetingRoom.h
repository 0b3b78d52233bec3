// Login step 14: logs into the meeting room. Not part of this build yet: it reports a failure at once.
#pragma once

#include "MeetingFront/WFBase.h"

class WFLoginMeetingRoom : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override
    {
        return ExcuteNotBuilt("WFLoginMeetingRoom", listener);
    }
    void OnWorkFlowCancel() override { BeginCancel("WFLoginMeetingRoom"); }
};
