// Login step 4: fetches this client's local feature rules and stores them; a failed answer is
// recorded but does not stop the login.
#pragma once

#include "MeetingFront/WFBase.h"
#include "MeetingManagers.h"
#include "config/LoginRecords.h"

#include <atomic>
#include <string>

class WFQueryLocalFeature : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override;
    void OnWorkFlowCancel() override;

    bool QueryLocalFeature();
    void OnLocalFeatures(int code, int version, bool isLatest, const std::string& features);

private:
    void OnAnswer(uint32_t handle, const meetingmanager::LocalFeatureInfo& info);

    std::atomic<uint32_t> m_handle{0};
    meetingcore::EnableDeviceParam m_deviceParam;
};
