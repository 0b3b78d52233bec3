// Base of the two login steps that wait for the start-up coordinator's one yes/no answer: the
// callback record they store there, its callback, and the cancel that gives the start-up up.
#pragma once

#include "MeetingFront/WFBase.h"
#include "WBaseNotify.h"

#include <atomic>
#include <cstdint>

class WFStartupAnswerStep : public WFBase {
public:
    ~WFStartupAnswerStep() override;
    void OnWorkFlowCancel() override;
    // Acts only with a step as user data and that step's own message id.
    static int32_t Callback(uint32_t msgId, uintptr_t value, uintptr_t, uintptr_t, void* userData);

protected:
    WFStartupAnswerStep(const char* name, uint32_t msgId) : m_name(name), m_msgId(msgId) {}
    // Stores the step's record {5, callback, its id, itself} with the coordinator.
    void WaitForAnswer();

private:
    const char* m_name;
    uint32_t m_msgId;
    WBASE_NOTIFY m_notify{};
    // The coordinator answered this step's own record with a refusal: the start-up is this
    // login's, and the cancel that follows stops it.
    std::atomic<bool> m_refused{false};
};
