// Login step 3: asks every entrance for the deployment's server addresses; the first successful
// answer is parsed, a failure is reported once every entrance has answered.
#pragma once

#include "CommonUtil/WLock.h"
#include "MeetingFront/ServerAddressUtil.h"
#include "MeetingFront/WFBase.h"
#include "MeetingManagers.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class WFQueryAllServerAddress : public WFBase {
public:
    struct ServerAddressRequest {
        std::string address;
        bool answered = false;
        bool succeeded = false;
    };

    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override;
    void OnWorkFlowCancel() override;

    bool QueryAllServerAddress();
    void OnQueryAllServerAddress(uint32_t handle, const meetingmanager::AllServerAddressInfo& answer);
    bool OnParseServerAddr(const std::string& source, int code, const std::string& text);

private:
    WBASELIB::WLock m_requestLock;
    std::atomic<bool> m_succeeded{false};
    std::vector<std::u16string> m_entrances;
    std::map<uint32_t, ServerAddressRequest> m_requests;
};
