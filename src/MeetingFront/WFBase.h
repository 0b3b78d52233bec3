// Base of the login steps: a listener (the engine running the step) kept under the step's lock,
// and the one way a step reports its outcome. A detached step (listener null) reports nothing,
// so a late answer after a cancel never reaches the engine.
#pragma once

#include "CommonUtil/WLock.h"
#include "CommonUtil/WorkFlowEngine.h"

#include <cstdint>
#include <memory>
#include <utility>

class WFBase : public commonutil::IWorkFlow, public std::enable_shared_from_this<WFBase> {
public:
    ~WFBase() override = default;

    // Null detaches the step.
    void SetListener(commonutil::IWorkFlowCompletedNotify* listener);
    // Dropped when no listener is set. The lock is held during the call; the engine only queues.
    void NotifyResult(bool ok, int32_t code);

protected:
    // Counts the login's ends at the step's making.
    WFBase();

    // An answer handler bound weakly: once the step is gone (its engine dropped it), a late
    // answer does nothing. The step must be owned by a shared pointer.
    template <typename Step, typename Method>
    auto BindWeak(Method method)
    {
        std::weak_ptr<WFBase> weak = weak_from_this();
        return [weak, method](auto&&... args) {
            if (std::shared_ptr<WFBase> step = weak.lock())
                (static_cast<Step*>(step.get())->*method)(std::forward<decltype(args)>(args)...);
        };
    }
    // The steps' common entry: the entry line, false for a null listener or a step whose login
    // ended (a logout or a leave) after it was made, else attached.
    bool BeginExcute(const char* name, commonutil::IWorkFlowCompletedNotify* listener);
    // The common part of a cancel: the entry line, then detached.
    void BeginCancel(const char* name);
    // A step whose work this build does not have: attached, then reports a failure.
    bool ExcuteNotBuilt(const char* name, commonutil::IWorkFlowCompletedNotify* listener);

private:
    WBASELIB::WLock m_lock;
    commonutil::IWorkFlowCompletedNotify* m_listener = nullptr;
    const uint64_t m_ends;
};
