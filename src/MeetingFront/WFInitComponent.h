// Login step 2: brings up the application's components (devices and feature rules) and reports
// once that has finished.
#pragma once

#include "MeetingFront/WFBase.h"

class WFInitComponent : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override;
    void OnWorkFlowCancel() override;

    bool InitComponent();

private:
    void OnInitialised();
};
