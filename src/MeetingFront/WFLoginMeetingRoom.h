// Login step 14: tells the start-up object to log in to the meeting room; the answer comes
// through the step's callback record (message id 20001) from the start-up coordinator.
#pragma once

#include "MeetingFront/WFStartupAnswerStep.h"

class WFLoginMeetingRoom : public WFStartupAnswerStep {
public:
    WFLoginMeetingRoom();
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override;
    bool LoginMeetingRoom();
};
