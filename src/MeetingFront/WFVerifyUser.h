// Login step 10: signs the account in (OAuth password grant), then fetches the user's information
// and functions together; the information answer decides the outcome.
#pragma once

#include "MeetingFront/WFBase.h"
#include "MeetingManagers.h"

#include <atomic>

class WFVerifyUser : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override;
    void OnWorkFlowCancel() override;

    bool AccessUser();
    void OnAccessUser(uint32_t handle, bool ok);
    bool QueryUserInfo();
    void OnQueryUserInfo(uint32_t handle, const meetingmanager::UserInfo& info);
    bool QueryUserFunction();
    void OnQueryUserFunction(uint32_t handle, const meetingmanager::UserFunction& info);
    void CancelRequests();

    // Account and password texts of this many UTF-8 bytes or more are refused.
    static constexpr size_t kTextLimit = 512;

private:
    struct Request {
        const unsigned retryLimit = 2;
        std::atomic<unsigned> attempts{0};
        std::atomic<uint32_t> handle{0};
    };
    // Retry rule: true when the request was sent again.
    bool Retry(Request& request, const char* line, bool (WFVerifyUser::*send)());

    Request m_access;
    Request m_function;
    Request m_info;
};
