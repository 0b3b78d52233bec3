// Login step 11: refreshes the web token when less than 30 seconds of it remain.
#pragma once

#include "CommonUtil/MonotonicClock.h"
#include "MeetingFront/WFBase.h"

#include <atomic>

class WFRefreshToken : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override;
    void OnWorkFlowCancel() override;

    bool RefreshToken();
    bool IsTokenExpiring();
    void OnRefreshToken(bool ok);

    // The clock the token's issue time is measured on (milliseconds of the SDK's monotonic
    // clock); null restores the system clock. For tests.
    static void SetClock(commonutil::IMonotonicClock* clock);

private:
    void OnAnswer(uint32_t handle, bool ok);

    std::atomic<uint32_t> m_handle{0};
};
