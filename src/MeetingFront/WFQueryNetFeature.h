// Login step 5: fetches the feature rules of the user's company, stores them, has them applied
// and reads the switches that depend on them.
#pragma once

#include "MeetingFront/WFBase.h"
#include "MeetingManagers.h"
#include "config/ConfigRecords.h"

#include <atomic>
#include <string>

class WFQueryNetFeature : public WFBase {
public:
    bool OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener) override;
    void OnWorkFlowCancel() override;

    bool QueryNetFeature();
    bool QueryFeature();
    void OnCompanyFeatures(int code, const std::string& features);

    static void UpdateStatusByFeature();
    static bool ApplyAudioHowlingCheck(int wanted);
    // Hands the container's saved record back to the application configuration.
    static void RestoreNetFeature();
    // The record of the last successful answer (process-wide, under its own lock).
    static meetingcore::FeatureInfo GetLastNetFeature();

private:
    void OnAnswer(uint32_t handle, const meetingmanager::NetFeatureInfo& info);

    std::atomic<uint32_t> m_handle{0};
};
