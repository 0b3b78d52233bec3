#include "MeetingFront/WFQueryNetFeature.h"

#include "CommonUtil/ExitProof.h"
#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "ConfigCenter.h"
#include "FrameWork.h"
#include "MeetingFront/FeatureConfigUtil.h"
#include "MeetingFront/MeetingFrontDataContainer.h"
#include "MeetingFront/MeetingManagerUtil.h"
#include "app/AppComponent.h"
#include "av/AppAVDevice.h"
#include "config/IAppConfig.h"

#include <ctime>
#include <mutex>

namespace {

std::mutex g_lastNetFeatureLock;
commonutil::ExitProof<meetingcore::FeatureInfo> g_lastNetFeature; // a login may still end at process exit

void SetCompanyFeatureParam(meetingcore::IAppConfig* config, int32_t companyId)
{
    config->SetFeatureParam(u"App.Net.Feature.Company.Id", commonutil::ToUtf16(std::to_string(companyId)).c_str());
}

} // namespace

bool WFQueryNetFeature::OnWorkFlowExcute(commonutil::IWorkFlowCompletedNotify* listener)
{
    if (!BeginExcute("WFQueryNetFeature", listener)) return false;
    return QueryNetFeature();
}

void WFQueryNetFeature::OnWorkFlowCancel()
{
    BeginCancel("WFQueryNetFeature");
    const uint32_t handle = m_handle.exchange(0);
    meetingmanager::IMeetingManager* manager = MeetingManagerUtil::Instance()->GetMeetingManager();
    if (handle != 0 && manager) manager->CancelRequest(handle);
}

bool WFQueryNetFeature::QueryNetFeature()
{
    QZLOG_ENTRY("WFQueryNetFeature::QueryNetFeature");
    MeetingFrontDataContainer* container = MeetingFrontDataContainer::Instance();
    const meetingcore::LoginParam param = container->GetLoginParam();
    if (meetingcore::IAppConfig* config = container->GetAppConfig()) SetCompanyFeatureParam(config, param.company_id);
    QueryFeature();
    return true;
}

bool WFQueryNetFeature::QueryFeature()
{
    QZLOG_ENTRY("WFQueryNetFeature::QueryFeature");
    // Bound weakly: the slot keeps it until the next step 5 replaces it.
    MeetingManagerUtil::Instance()->SetQueryNetFeatureListener(BindWeak<WFQueryNetFeature>(&WFQueryNetFeature::OnAnswer));
    MeetingFrontDataContainer* container = MeetingFrontDataContainer::Instance();
    meetingmanager::IMeetingManager* manager = MeetingManagerUtil::Instance()->GetMeetingManager();
    uint32_t handle = 0;
    {
        auto issuing = MeetingManagerUtil::Instance()->Issuing();
        handle = manager ? manager->QueryNetFeature(container->GetLoginParam().company_id) : 0;
        m_handle = handle;
    }
    if (handle == 0) {
        LoginErrorInfo error;
        error.stage = LOGIN_STAGE_QUERY_FEATURE;
        container->SetLoginError(error);
        NotifyResult(false, 0);
        return false;
    }
    return true;
}

void WFQueryNetFeature::OnAnswer(uint32_t handle, const meetingmanager::NetFeatureInfo& info)
{
    uint32_t expected = handle;
    if (handle == 0 || !m_handle.compare_exchange_strong(expected, 0)) return;
    OnCompanyFeatures(info.code, info.features);
}

void WFQueryNetFeature::OnCompanyFeatures(int code, const std::string& features)
{
    QZLOG("%s Begin.", "WFQueryNetFeature::OnCompanyFeatures");
    std::string oneLine = features;
    commonutil::StringReplaceAll(oneLine, "\n", "");
    QZLOG("WFWithQueryFeature::OnCompanyFeatures nCode:%d, features:%s.\n", code, oneLine.c_str());
    MeetingFrontDataContainer* container = MeetingFrontDataContainer::Instance();
    if (code != 0) {
        container->SetLoginError(LoginErrorInfo{LOGIN_STAGE_QUERY_FEATURE, 1, 0, 0, 1, 0});
    } else if (commonutil::IsJsonValueEmpty(features.c_str())) {
        QZLOG("%s feature content is empty.\n", "WFQueryNetFeature");
        container->SetLoginError(LoginErrorInfo{LOGIN_STAGE_QUERY_FEATURE, 2, 0, 0, 1, 0});
        code = -1;
    } else {
        meetingcore::FeatureInfo record;
        record.OwnerID = container->GetServerInfo().entrance.text;
        record.Features = commonutil::ToUtf16(features);
        record.Version = container->GetLoginParam().company_id;
        record.UpdateTime = static_cast<int64_t>(std::time(nullptr));
        {
            std::lock_guard<std::mutex> guard(g_lastNetFeatureLock);
            *g_lastNetFeature = record;
        }
        if (meetingcore::IAppConfig* config = container->GetAppConfig()) config->SetNetFeatureInfo(&record);
        FeatureConfigUtil::Instance()->ReloadNetFeature();
        UpdateStatusByFeature();
    }
    NotifyResult(code == 0, code);
    QZLOG("%s End.", "WFQueryNetFeature::OnCompanyFeatures");
}

void WFQueryNetFeature::UpdateStatusByFeature()
{
    QZLOG_ENTRY("WFQueryNetFeature::UpdateStatusByFeature");
    MeetingFrontDataContainer* container = MeetingFrontDataContainer::Instance();
    meetingcore::IAppComponent* component = container->GetAppComponent();
    IComponentFactory* factory = component ? component->GetComponentFactory() : nullptr;
    void* object = nullptr;
    if (!factory || factory->QueryInterface(IID_IConfigCenter, &object) < 0 || !object) return;
    auto* center = static_cast<IConfigCenter*>(object);
    center->Refresh("avcore.audio.sample.48k");
    center->Refresh("avcore.audio.channel.stereo");
    int login = 0, ss2 = 0, howling = 1;
    center->GetInt("xvp.login.enable", &login);
    center->GetInt("xvp.ss2.enable", &ss2);
    center->GetInt("howlingcheck.enable", &howling);
    container->SetFlag(XVP_SS2_ENABLE, ss2 == 1 ? 1 : 0);
    container->SetFlag(XVP_LOGIN_ENABLE, login == 1 ? 1 : 0);
    center->Release();
    if (ApplyAudioHowlingCheck(howling)) QZLOGW(u"WFWithInitComponent::Start() set howlingcheck=%d.\n", howling);
}

bool WFQueryNetFeature::ApplyAudioHowlingCheck(int wanted)
{
    QZLOG_ENTRY("WFQueryNetFeature::ApplyAudioHowlingCheck");
    MeetingFrontDataContainer* container = MeetingFrontDataContainer::Instance();
    meetingcore::IAppConfig* config = container->GetAppConfig();
    if (!config) return false;
    meetingcore::AudioParam* copy = nullptr;
    if (!config->GetAudioParamCopy(&copy) || !copy) return false;
    const int32_t flag = wanted != 0 ? 1 : 0;
    if (copy->HowlingCheck == flag) {
        config->FreeAudioParam(copy, false);
        return false;
    }
    copy->CapDevId = -1;
    copy->PlayDevId = -1;
    copy->HowlingCheck = flag;
    bool result = false;
    meetingcore::IAppComponent* component = container->GetAppComponent();
    if (meetingcore::AppAVDevice* device = component ? component->GetLocalAVDevice() : nullptr)
        result = device->ApplyAudioParam(*copy);
    config->FreeAudioParam(copy, false);
    return result;
}

void WFQueryNetFeature::RestoreNetFeature()
{
    QZLOG("%s Begin.", "WFQueryNetFeature::RestoreNetFeature");
    MeetingFrontDataContainer* container = MeetingFrontDataContainer::Instance();
    if (meetingcore::IAppConfig* config = container->GetAppConfig()) {
        const meetingcore::FeatureInfo saved = container->GetSavedNetFeature();
        SetCompanyFeatureParam(config, saved.Version);
        config->SetNetFeatureInfo(&saved);
    }
    FeatureConfigUtil::Instance()->ReloadNetFeature();
    UpdateStatusByFeature();
    QZLOG("%s End.", "WFQueryNetFeature::RestoreNetFeature");
}

meetingcore::FeatureInfo WFQueryNetFeature::GetLastNetFeature()
{
    std::lock_guard<std::mutex> guard(g_lastNetFeatureLock);
    return *g_lastNetFeature;
}
