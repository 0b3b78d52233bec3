// The PaaS steps: authorisation answers matched by handle, the access address, and the login's
// online and offline reports with the offline kinds.
#include "StepFixture.h"

#include <gtest/gtest.h>

namespace {

using fronttest::StepFixture;
using workflowfactory::kFailed;
using workflowfactory::kSucceeded;

class PaasStepTest : public StepFixture {
protected:
    void SetUp() override
    {
        StepFixture::SetUp();
        // The component step brings up the online manager.
        RunStep(2);
        ASSERT_TRUE(WaitResults(1));
        ASSERT_NE(MeetingFrontDataContainer::Instance()->GetOnlineManager(), nullptr);
        results.clear();
        auto param = std::make_shared<onlinemanager::LoginParam>();
        param->user_id = 42;
        MeetingFrontDataContainer::Instance()->SetPaasLoginParam(param);
    }
    fronttest::FakePaasOnline& Paas() { return onlineManager.Paas(); }
};

TEST_F(PaasStepTest, AuthInfoFailureReadsTheResponseBeforeTheCancel)
{
    RunStep(6);
    ASSERT_TRUE(WaitCalls("mm.QueryPaasAuthInfo", 1));
    auto response = std::make_shared<meetingmanager::Response>();
    response->timed_out = 1;
    response->transport_error = 28;
    meetingManager.SetResponse(1, response);
    meetingmanager::PaasAuthInfo info;
    info.result = 5;
    AnswerFromThread([&](meetingmanager::IMeetingManagerNotify* n) { n->OnQueryPaasAuthInfo(9, info); });
    EXPECT_TRUE(Results().empty());
    AnswerFromThread([&](meetingmanager::IMeetingManagerNotify* n) { n->OnQueryPaasAuthInfo(1, info); });
    ASSERT_TRUE(WaitResults(1));
    EXPECT_EQ(Results().back(), std::make_pair(kFailed, 5));
    const LoginErrorInfo error = Error();
    EXPECT_EQ(error.stage, LOGIN_STAGE_LOGIN_PAAS);
    EXPECT_EQ(error.kind, 1);
    EXPECT_EQ(error.timed_out, 1);
    EXPECT_EQ(error.transport_error, 28);
    EXPECT_EQ(error.code, 5);
    EXPECT_EQ(Matching("mm.CancelRequest").size(), 1u);
}

TEST_F(PaasStepTest, AuthInfoAfterCancelChangesNothing)
{
    RunStep(6);
    ASSERT_TRUE(WaitCalls("mm.QueryPaasAuthInfo", 1));
    engine->Stop(true);
    ASSERT_TRUE(WaitResults(1));
    meetingmanager::PaasAuthInfo info;
    info.result = 1;
    AnswerFromThread([&](meetingmanager::IMeetingManagerNotify* n) { n->OnQueryPaasAuthInfo(1, info); });
    EXPECT_EQ(Results().size(), 1u);
    EXPECT_TRUE(Matching("mm.CancelRequest").empty());
}

TEST_F(PaasStepTest, EmptyAccessAddressSucceedsWithoutAsking)
{
    RunStep(7);
    ASSERT_TRUE(WaitResults(1));
    EXPECT_EQ(Results().back(), std::make_pair(kSucceeded, 0));
    EXPECT_TRUE(Matching("paas.QueryPaasAccess").empty());

    MeetingFrontDataContainer::Instance()->UpdateServerInfo([](ServerInfo& s) { s.xvp_access.text = u"udp:1.2.3.4:5;"; });
    Paas().accessOk = false;
    RunStep(7);
    ASSERT_TRUE(WaitResults(2));
    EXPECT_EQ(Results().back(), std::make_pair(kFailed, 0));
    EXPECT_EQ(Matching("paas.QueryPaasAccess").size(), 1u);
    EXPECT_EQ(Error().kind, 7);
    EXPECT_EQ(MeetingFrontDataContainer::Instance()->GetPaasLoginParam()->access_address, u"udp:1.2.3.4:5;");
}

TEST_F(PaasStepTest, OfflineKinds)
{
    struct Case {
        int code;
        std::u16string state;
        uint8_t accountFlag;
        int kind;
    };
    const std::vector<Case> cases = {
        {36, u"3", 0, 4},          {36, u"2", 0, 3},  {36, u"-1", 0, 3}, {36, u"", 0, 3},
        {36, u"junk", 0, 3},       {36, u"3x", 0, 3}, {36, u"99999999999", 0, 3},
        {7, u"3", 0, 3},           {36, u"3", 1, 5},  {7, u"", 1, 5},
    };
    size_t runs = 0;
    for (const Case& c : cases) {
        MeetingFrontDataContainer::Instance()->UpdateLoginParam(
            [&](meetingcore::LoginParam& p) { p.account_login_flag = c.accountFlag; });
        Paas().SetStateText(c.state);
        RunStep(8);
        ASSERT_TRUE(WaitCalls("paas.LoginPaas", runs + 1));
        ASSERT_TRUE(vyntest::WaitUntil([&] { return Paas().notify.load() != nullptr; }));
        onlinemanager::IPaasOnlineNotify* notify = Paas().notify.load();
        std::thread([&] {
            notify->OnOffline(c.code);
            notify->OnOffline(c.code); // a second offline reports nothing
        }).join();
        ASSERT_TRUE(WaitResults(++runs));
        EXPECT_EQ(Results().back(), std::make_pair(kFailed, c.code));
        EXPECT_EQ(Error().kind, c.kind) << c.code << " " << commonutil::ToUtf8(c.state);
        EXPECT_EQ(Results().size(), runs);
    }
    EXPECT_FALSE(Matching("paas.LoginPaas force").empty());
}

TEST_F(PaasStepTest, OnlineCompletesOnceAndAFailedStartReportsOne)
{
    RunStep(8);
    ASSERT_TRUE(WaitCalls("paas.LoginPaas", 1));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Paas().notify.load() != nullptr; }));
    std::thread([&] {
        Paas().notify.load()->OnOnline();
        Paas().notify.load()->OnOnline();
    }).join();
    ASSERT_TRUE(WaitResults(1));
    EXPECT_EQ(Results().back(), std::make_pair(kSucceeded, 0));

    Paas().loginOk = false;
    RunStep(8);
    ASSERT_TRUE(WaitResults(2));
    EXPECT_EQ(Results().back(), std::make_pair(kFailed, 1));
    EXPECT_EQ(Error().kind, 2);
    EXPECT_EQ(Error().code, 1);
}

} // namespace
