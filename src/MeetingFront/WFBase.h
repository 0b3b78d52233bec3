// Base of the login steps: a listener (the engine running the step) kept under the step's lock,
// and the one way a step reports its outcome. A detached step (listener null) reports nothing,
// so a late answer after a cancel never reaches the engine.
#pragma once

#include "CommonUtil/WLock.h"
#include "CommonUtil/WorkFlowEngine.h"

#include <cstdint>

class WFBase : public commonutil::IWorkFlow {
public:
    ~WFBase() override = default;

    // Null detaches the step.
    void SetListener(commonutil::IWorkFlowCompletedNotify* listener);
    // Dropped when no listener is set. The lock is held during the call; the engine only queues.
    void NotifyResult(bool ok, int32_t code);

protected:
    // The steps' common entry: the entry line, false for a null listener, else attached.
    bool BeginExcute(const char* name, commonutil::IWorkFlowCompletedNotify* listener);
    // The common part of a cancel: the entry line, then detached.
    void BeginCancel(const char* name);
    // A step whose work this build does not have: attached, then reports a failure.
    bool ExcuteNotBuilt(const char* name, commonutil::IWorkFlowCompletedNotify* listener);

private:
    WBASELIB::WLock m_lock;
    commonutil::IWorkFlowCompletedNotify* m_listener = nullptr;
};
