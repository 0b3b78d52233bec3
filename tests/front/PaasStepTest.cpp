// The PaaS steps: authorisation answers matched by handle, the access address, and the login's
// online and offline reports with the offline kinds.
#include "StepFixture.h"

#include "MeetingFront/LoginError.h"
#include "SdkErrorCode.h"

#include <gtest/gtest.h>

namespace {

using fronttest::StepFixture;
using workflowfactory::kFailed;
using workflowfactory::kSucceeded;

// Each test starts with the online manager already created and a login parameter for user 42
// stored in the container, which the steps share. Tests run a step by number, answer its request
// from another thread, then check the results the step reported, the stored login error and the
// calls the fakes logged.
class PaasStepTest : public StepFixture {
protected:
    void SetUp() override
    {
        StepFixture::SetUp();
        // The component step brings up the online manager.
        RunStep(2);
        ASSERT_TRUE(WaitResults(1));
        ASSERT_NE(MeetingFrontDataContainer::Instance()->GetOnlineManager(), nullptr);
        // Drops the component step's own result. Without this, the first WaitResults(1) in a test
        // would be met before the step under test had reported.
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
    // The login error checked below must repeat this 1 and 28, which the authorisation answer
    // itself does not carry. The step therefore has to fetch the response for handle 1 before it
    // cancels that request.
    response->timed_out = 1;
    response->transport_error = 28;
    meetingManager.SetResponse(1, response);
    meetingmanager::PaasAuthInfo info;
    info.result = 5;
    // Handle 9 belongs to no request, so this failing answer must leave the step waiting. The same
    // answer under handle 1 then ends it with code 5.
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

// An authorisation the PaaS login cannot use fails the step (22 for the host) and leaves the
// login's credentials empty; a usable one fills them.
TEST_F(PaasStepTest, AuthInfoWithoutUsableCredentialsFails)
{
    // appKey is the key the app id is stored under in the answer, and ok is the expected outcome.
    // Each failing row spoils one thing only: the key, or the length of the user name.
    struct Row {
        const char* name;
        const char* appKey;
        std::string user;
        bool ok;
    };
    const Row rows[] = {
        {"usable", "PC", "paas-user", true},
        {"no PC entry", "MAC", "paas-user", false},
        {"over-long user", "PC", std::string(300, 'u'), false},
    };
    // Grows by one per row and serves twice: as the number of queries expected so far and as the
    // handle to answer, because each row sends one query.
    uint32_t handle = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh parameter and a cleared error per row. Otherwise the "app-1" filled in by the
        // usable row would still be there when the next row expects empty credentials.
        auto param = std::make_shared<onlinemanager::LoginParam>();
        MeetingFrontDataContainer::Instance()->SetPaasLoginParam(param);
        MeetingFrontDataContainer::Instance()->SetLoginError(LoginErrorInfo{});
        results.clear();
        RunStep(6);
        ASSERT_TRUE(WaitCalls("mm.QueryPaasAuthInfo", ++handle));
        meetingmanager::PaasAuthInfo info;
        info.result = 1;
        info.app_ids[row.appKey] = "app-1";
        info.auth_user = row.user;
        info.auth_token = "paas-token";
        AnswerFromThread([&](meetingmanager::IMeetingManagerNotify* n) { n->OnQueryPaasAuthInfo(handle, info); });
        ASSERT_TRUE(WaitResults(1));
        EXPECT_EQ(Results().back().first, row.ok ? kSucceeded : kFailed);
        const std::shared_ptr<onlinemanager::LoginParam> filled = MeetingFrontDataContainer::Instance()->GetPaasLoginParam();
        ASSERT_NE(filled, nullptr);
        EXPECT_EQ(filled->app_id, row.ok ? u"app-1" : u"");
        EXPECT_EQ(filled->auth_token, row.ok ? u"paas-token" : u"");
        const LoginErrorInfo error = Error();
        if (row.ok) {
            EXPECT_EQ(error.stage, LOGIN_STAGE_NONE);
        } else {
            EXPECT_EQ(error.stage, LOGIN_STAGE_LOGIN_PAAS);
            // Kind 0 separates an answer that arrived but cannot be used from a refused one, which
            // gives kind 1 in the test above.
            EXPECT_EQ(error.kind, 0);
            EXPECT_EQ(loginerror::GetSdkErrorCode(error), XV_SDK::ERR_LOGIN_PASS_FAILED);
        }
    }
}

TEST_F(PaasStepTest, AuthInfoAfterCancelChangesNothing)
{
    RunStep(6);
    ASSERT_TRUE(WaitCalls("mm.QueryPaasAuthInfo", 1));
    // Stopping reports the one result. The answer that follows has the right handle and a
    // successful result, yet it must add no second result and send no cancel.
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
    // With an address present the step does ask, and the fake refuses. The failure carries code 0,
    // so only kind 7 in the login error identifies it.
    Paas().accessOk = false;
    RunStep(7);
    ASSERT_TRUE(WaitResults(2));
    EXPECT_EQ(Results().back(), std::make_pair(kFailed, 0));
    EXPECT_EQ(Matching("paas.QueryPaasAccess").size(), 1u);
    EXPECT_EQ(Error().kind, 7);
    // The address is copied into the login parameter even though the access request failed.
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
    // A set account flag gives kind 5 whatever the code and state. With the flag clear, kind 4
    // needs both code 36 and a state that is exactly "3". An empty state, trailing text as in "3x"
    // or a number too large for 32 bits falls back to kind 3.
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
        // The offline report goes through the notify pointer the fake holds, so it must be set
        // before it is used.
        ASSERT_TRUE(vyntest::WaitUntil([&] { return Paas().notify.load() != nullptr; }));
        onlinemanager::IPaasOnlineNotify* notify = Paas().notify.load();
        // Joining keeps the captured references valid and ensures both reports were delivered
        // before the results are counted.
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

    // The login now fails to start, so no online or offline report is sent in this run. The step
    // itself must report the failure, with code 1 and kind 2.
    Paas().loginOk = false;
    RunStep(8);
    ASSERT_TRUE(WaitResults(2));
    EXPECT_EQ(Results().back(), std::make_pair(kFailed, 1));
    EXPECT_EQ(Error().kind, 2);
    EXPECT_EQ(Error().code, 1);
}

} // namespace
