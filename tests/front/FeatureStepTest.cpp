// The component and feature steps: local features never stop the login, net features store and
// apply the company's rules and read the switches they set.
#include "StepFixture.h"

#include "ConfigCenter.h"
#include "FrameWork.h"
#include "MeetingFront/WFQueryNetFeature.h"
#include "app/AppComponent.h"
#include "config/IAppConfig.h"

#include <gtest/gtest.h>

namespace {

using fronttest::StepFixture;
using workflowfactory::kFailed;
using workflowfactory::kSucceeded;

// Each test runs a step by number, waits until the fake manager has logged the request, then plays
// the manager's answer through the notify interface and checks the step's result.
class FeatureStepTest : public StepFixture {
protected:
    meetingcore::IAppConfig* Config() { return MeetingFrontDataContainer::Instance()->GetAppConfig(); }
    // Returns null when the component, its factory or the interface is not there. On success
    // QueryInterface has added a reference, which the caller must release.
    IConfigCenter* Center()
    {
        meetingcore::IAppComponent* component = MeetingFrontDataContainer::Instance()->GetAppComponent();
        void* object = nullptr;
        if (!component || !component->GetComponentFactory() ||
            component->GetComponentFactory()->QueryInterface(IID_IConfigCenter, &object) < 0)
            return nullptr;
        return static_cast<IConfigCenter*>(object);
    }
    // The version is fixed at 4 so that a test can tell a stored answer from an untouched record.
    void AnswerLocal(uint32_t handle, int code, const std::string& features)
    {
        meetingmanager::LocalFeatureInfo info;
        info.code = code;
        info.features = features;
        info.version = 4;
        AnswerFromThread([&](meetingmanager::IMeetingManagerNotify* notify) { notify->OnQueryLocalFeature(handle, info); });
    }
    // No version is set here; the stored one is expected to come from the company id.
    void AnswerNet(uint32_t handle, int code, const std::string& features)
    {
        meetingmanager::NetFeatureInfo info;
        info.code = code;
        info.features = features;
        AnswerFromThread([&](meetingmanager::IMeetingManagerNotify* notify) { notify->OnQueryNetFeature(handle, info); });
    }
};

TEST_F(FeatureStepTest, InitComponentReportsWhenTheComponentsAreUp)
{
    RunStep(2);
    ASSERT_TRUE(WaitResults(1));
    EXPECT_EQ(Results().front(), std::make_pair(kSucceeded, 0));
}

// Handles from the fake manager count up from 1 in each test, so the first run must be answered
// with 1 and the second with 2.
TEST_F(FeatureStepTest, LocalFeaturesFailureAndNullGoOn)
{
    ASSERT_NE(Config(), nullptr);
    RunStep(4);
    ASSERT_TRUE(WaitCalls("mm.QueryLocalFeature", 1));
    AnswerLocal(7, 0, "{\"x\":1}"); // not the step's handle
    AnswerLocal(1, 3, "");
    ASSERT_TRUE(WaitResults(1));
    // The failing code 3 is passed on in the result, yet the step still counts as succeeded; the
    // failure shows up in the login error record instead.
    EXPECT_EQ(Results().back(), std::make_pair(kSucceeded, 3));
    const LoginErrorInfo error = Error();
    EXPECT_EQ(error.stage, LOGIN_STAGE_QUERY_FEATURE);
    EXPECT_EQ(error.kind, 1);
    EXPECT_EQ(error.code, 2);

    RunStep(4);
    ASSERT_TRUE(WaitCalls("mm.QueryLocalFeature", 2));
    // A JSON null leaves the feature text empty, but the version from the answer is still stored.
    AnswerLocal(2, 0, "null");
    ASSERT_TRUE(WaitResults(2));
    EXPECT_EQ(Results().back(), std::make_pair(kSucceeded, 0));
    EXPECT_TRUE(Config()->GetLocalFeatureInfo()->Features.empty());
    EXPECT_EQ(Config()->GetLocalFeatureInfo()->Version, 4);
}

TEST_F(FeatureStepTest, NetFeaturesEmptyRulesFailAndNothingIsStored)
{
    MeetingFrontDataContainer::Instance()->UpdateLoginParam([](meetingcore::LoginParam& p) { p.company_id = 77; });
    RunStep(5);
    ASSERT_TRUE(WaitCalls("mm.QueryNetFeature", 1));
    // The blanks around the braces check that an empty rule object is recognised even when it is
    // not exactly "{}".
    AnswerNet(1, 0, " {} ");
    ASSERT_TRUE(WaitResults(1));
    EXPECT_EQ(Results().back(), std::make_pair(kFailed, -1));
    EXPECT_EQ(Error().kind, 2);
    EXPECT_EQ(Error().code, 1);
    EXPECT_TRUE(Config()->GetNetFeatureInfo()->Features.empty());
    // The company id parameter is set although the step fails, so it does not depend on usable
    // rules.
    EXPECT_EQ(std::u16string(Config()->GetFeatureParam(u"App.Net.Feature.Company.Id")), u"77");

    RunStep(5);
    ASSERT_TRUE(WaitCalls("mm.QueryNetFeature", 2));
    // A failing code from the manager becomes the step's own result, with kind 1; empty rules
    // above gave -1 and kind 2.
    AnswerNet(2, 9, "");
    ASSERT_TRUE(WaitResults(2));
    EXPECT_EQ(Results().back(), std::make_pair(kFailed, 9));
    EXPECT_EQ(Error().kind, 1);
}

TEST_F(FeatureStepTest, NetFeaturesStoreAndSetTheFlags)
{
    IConfigCenter* center = Center();
    ASSERT_NE(center, nullptr);
    // One switch is on and the other off, so the flag checks below would notice if the two were
    // mixed up or both set alike.
    center->Set("xvp.ss2.enable", "1");
    center->Set("xvp.login.enable", "0");
    MeetingFrontDataContainer::Instance()->UpdateLoginParam([](meetingcore::LoginParam& p) { p.company_id = 5; });
    RunStep(5);
    ASSERT_TRUE(WaitCalls("mm.QueryNetFeature", 1));
    AnswerNet(1, 0, "{\"rule\":1}");
    ASSERT_TRUE(WaitResults(1));
    EXPECT_EQ(Results().back(), std::make_pair(kSucceeded, 0));
    EXPECT_TRUE(MeetingFrontDataContainer::Instance()->GetFlag(XVP_SS2_ENABLE));
    EXPECT_FALSE(MeetingFrontDataContainer::Instance()->GetFlag(XVP_LOGIN_ENABLE));
    // The version is the company id 5 given above, as AnswerNet sends none.
    EXPECT_EQ(WFQueryNetFeature::GetLastNetFeature().Version, 5);
    EXPECT_EQ(Config()->GetNetFeatureInfo()->Features, u"{\"rule\":1}");
    center->Set("xvp.ss2.enable", "0");
    // Gives back the reference taken by QueryInterface in Center.
    center->Release();
}

TEST_F(FeatureStepTest, AnswerAfterCancelIsIgnored)
{
    RunStep(5);
    ASSERT_TRUE(WaitCalls("mm.QueryNetFeature", 1));
    // Stopping reports one result by itself and cancels handle 1. The late answer below must
    // neither add a second result nor store its rules.
    engine->Stop(true);
    ASSERT_TRUE(WaitResults(1));
    EXPECT_EQ(Matching("mm.CancelRequest 1").size(), 1u);
    AnswerNet(1, 0, "{\"rule\":1}");
    EXPECT_EQ(Results().size(), 1u);
    EXPECT_TRUE(Config()->GetNetFeatureInfo()->Features.empty());
}

TEST_F(FeatureStepTest, HowlingCheckIsAppliedOnlyWhenItChanges)
{
    // The stored record already has the wanted value: nothing to apply.
    meetingcore::AudioParam* audio = Config()->GetAudioParam();
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->HowlingCheck, 1);
    EXPECT_FALSE(WFQueryNetFeature::ApplyAudioHowlingCheck(1));
    // A change goes to the local AV device, which has no audio device component to apply it.
    EXPECT_FALSE(WFQueryNetFeature::ApplyAudioHowlingCheck(0));
    // The refused change must leave the stored record at its old value.
    EXPECT_EQ(Config()->GetAudioParam()->HowlingCheck, 1);
}

} // namespace
