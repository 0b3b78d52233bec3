#include "MeetingFront/WFQueryLocalFeature.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "MeetingFront/MeetingManagerUtil.h"
#include "config/IAppConfig.h"

#include <ctime>

bool WFQueryLocalFeature::OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener)
{
    if (!BeginExcute("WFQueryLocalFeature", listener)) return false;
    // Bound weakly: a late answer after this step is gone reaches nothing.
    MeetingManagerUtil::Instance()->SetQueryLocalFeatureListener(
        BindWeak<WFQueryLocalFeature>(&WFQueryLocalFeature::OnAnswer));
    return QueryLocalFeature();
}

void WFQueryLocalFeature::OnWorkFlowCancel()
{
    BeginCancel("WFQueryLocalFeature");
    MeetingManagerUtil::Instance()->SetQueryLocalFeatureListener({});
    const uint32_t handle = m_handle.exchange(0);
    meetingmanager::IMeetingManager* manager = MeetingManagerUtil::Instance()->GetMeetingManager();
    if (handle != 0 && manager) manager->CancelRequest(handle);
}

bool WFQueryLocalFeature::QueryLocalFeature()
{
    QZLOG_ENTRY("WFQueryLocalFeature::QueryLocalFeature");
    MeetingFrontDataContainer::Instance()->CopyEnableDeviceParam(m_deviceParam);
    meetingmanager::LocalFeatureRequest request;
    request.text2 = commonutil::ToUtf8(m_deviceParam.CPUModel);
    request.text3 = commonutil::ToUtf8(m_deviceParam.DeviceName);
    request.text4 = commonutil::ToUtf8(m_deviceParam.Manufacturer);
    request.text5 = commonutil::ToUtf8(m_deviceParam.OS);
    meetingmanager::IMeetingManager* manager = MeetingManagerUtil::Instance()->GetMeetingManager();
    uint32_t handle = 0;
    {
        auto issuing = MeetingManagerUtil::Instance()->Issuing();
        handle = manager ? manager->QueryLocalFeature(request) : 0;
        m_handle = handle;
    }
    if (handle == 0) {
        LoginErrorInfo error;
        error.stage = LOGIN_STAGE_QUERY_FEATURE;
        MeetingFrontDataContainer::Instance()->SetLoginError(error);
        NotifyResult(false, 0);
    }
    return true;
}

void WFQueryLocalFeature::OnAnswer(uint32_t handle, const meetingmanager::LocalFeatureInfo& info)
{
    uint32_t expected = handle;
    if (handle == 0 || !m_handle.compare_exchange_strong(expected, 0)) return;
    OnLocalFeatures(info.code, info.version, info.is_latest, info.features);
}

void WFQueryLocalFeature::OnLocalFeatures(int code, int version, bool isLatest, const std::string& features)
{
    QZLOG("%s Begin.", "WFQueryLocalFeature::OnLocalFeatures");
    std::string oneLine = features;
    commonutil::StringReplaceAll(oneLine, "\n", "");
    QZLOG("WFQueryLocalFeature::OnLocalFeatures nCode:%d, version:%d, localVer:%d, isLatest:%d, features:%s.\n", code,
          version, 0, isLatest ? 1 : 0, oneLine.c_str());
    MeetingFrontDataContainer* container = MeetingFrontDataContainer::Instance();
    if (code != 0) {
        container->SetLoginError(LoginErrorInfo{LOGIN_STAGE_QUERY_FEATURE, 1, 0, 0, 2, 0});
    } else {
        std::string stored = features;
        if (commonutil::IsJsonValueEmpty(features.c_str())) {
            QZLOGW(u"WFQueryLocalFeature::OnLocalFeatures feture content is empty.\n");
            stored.clear();
        }
        meetingcore::FeatureInfo record;
        record.OwnerID = container->GetServerInfo().entrance.text;
        record.Features = commonutil::ToUtf16(stored);
        record.Version = version;
        record.UpdateTime = static_cast<int64_t>(std::time(nullptr));
        if (meetingcore::IAppConfig* config = container->GetAppConfig()) config->SetLocalFeatureInfo(&record);
    }
    // A failed local-feature query does not stop the login.
    NotifyResult(true, code);
    QZLOG("%s End.", "WFQueryLocalFeature::OnLocalFeatures");
}
