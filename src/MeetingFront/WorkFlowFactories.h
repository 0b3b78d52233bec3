// The factories the login manager calls for steps 2 to 14. A factory resets the step's engine
// (a run still going is cancelled and reports 2), puts one fresh step on it and starts it; the
// outcome reaches `done` as 0 (ran and succeeded) or 2, with the engine's last code.
#pragma once

#include "CommonUtil/WorkFlowEngine.h"
#include "MeetingManagers.h"

#include <memory>

namespace workflowfactory {

// What `done` receives as the result.
constexpr int32_t kSucceeded = 0;
constexpr int32_t kFailed = 2;

// The factory of one step class.
template <typename Step>
void StepFactory(void* userData, void* context, loginmanager::WorkFlowDoneCallback done)
{
    auto* engine = static_cast<commonutil::WorkFlowEngine*>(context);
    if (!engine) {
        if (done) done(userData, kFailed, 0);
        return;
    }
    // A run still going on this engine is cancelled first and reports its own failure.
    engine->Stop(true);
    engine->ClearWorkFlow();
    engine->SetStopOnFailure(true);
    std::shared_ptr<Step> step = std::make_shared<Step>();
    if (engine->AddWorkFlow(commonutil::WorkFlowEngine::kPositionEnd, step) == 0) {
        if (done) done(userData, kFailed, engine->GetLastCode());
        return;
    }
    engine->Start([userData, done, engine](bool& completed, bool& allSucceeded) {
        if (done) done(userData, completed && allSucceeded ? kSucceeded : kFailed, engine->GetLastCode());
    });
}

// Null for an id outside 2 to 14.
loginmanager::WorkFlowFactory GetStepFactory(int id);

} // namespace workflowfactory
