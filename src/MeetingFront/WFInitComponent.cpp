/*
 * Starts the application components through FeatureConfigUtil and turns its callback into the
 * step's successful result. The callback is set before InitAppComponent is called, so that a
 * completion during that call already finds it.
 */
#include "MeetingFront/WFInitComponent.h"

#include "CommonUtil/QzCLogUtil.h"
#include "MeetingFront/FeatureConfigUtil.h"
#include "MeetingFront/MeetingFrontDataContainer.h"

bool WFInitComponent::OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener)
{
    if (!BeginExcute("WFInitComponent", listener)) return false;
    return InitComponent();
}

void WFInitComponent::OnWorkFlowCancel() { BeginCancel("WFInitComponent"); }

bool WFInitComponent::InitComponent()
{
    QZLOG_ENTRY("WFInitComponent::InitComponent");
    FeatureConfigUtil* util = FeatureConfigUtil::Instance();
    // Bound weakly: the callback stays registered after this step is gone.
    util->SetStepCallback(BindWeak<WFInitComponent>(&WFInitComponent::OnInitialised));
    util->Join();
    const bool started = util->InitAppComponent();
    // A start that is refused brings no callback to wait for, so the error is stored first and the
    // failure then reported from here.
    if (!started) {
        LoginErrorInfo error;
        error.stage = LOGIN_STAGE_INIT_COMPONENT;
        MeetingFrontDataContainer::Instance()->SetLoginError(error);
        NotifyResult(false, 0);
    }
    return started;
}

void WFInitComponent::OnInitialised() { NotifyResult(true, 0); }
