// Login step 13: asks the start-up coordinator to allocate the room on the front server; the
// answer comes through the step's callback record (message id 20000).
#pragma once

#include "MeetingFront/WFStartupAnswerStep.h"

class WFLoginFrontRoom : public WFStartupAnswerStep {
public:
    WFLoginFrontRoom();
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override;
    bool LoginFrontRoom();
};
