// The verification and token steps: retries, the OAuth reading and the token's remaining time.
#include "StepFixture.h"

#include "MeetingFront/LoginError.h"
#include "MeetingFront/WFRefreshToken.h"
#include "SdkErrorCode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using fronttest::StepFixture;
using workflowfactory::kFailed;
using workflowfactory::kSucceeded;

// Room and Access deliver a manager answer for a given request handle from a thread of its own,
// while Respond only stores the HTTP details for that handle in the fake. A test that needs both
// therefore calls Respond first.
class VerifyStepTest : public StepFixture {
protected:
    void SetUp() override
    {
        StepFixture::SetUp();
        // Tests below dereference GetPaasLoginParam() once the step has ended, so an object has to
        // be there before any step runs.
        MeetingFrontDataContainer::Instance()->SetPaasLoginParam(std::make_shared<onlinemanager::LoginParam>());
    }
    void TearDown() override
    {
        // The token test's ManualClock lives on that test's stack and is gone by now. Clearing the
        // static pointer here also covers a test body that an ASSERT left early.
        WFRefreshToken::SetClock(nullptr);
        StepFixture::TearDown();
    }
    void Account(const std::u16string& name, const std::u16string& password)
    {
        MeetingFrontDataContainer::Instance()->UpdateLoginParam([&](meetingcore::LoginParam& p) {
            p.account_type = 1;
            p.user_name = name;
            p.password = password;
        });
    }
    void Room(uint32_t handle, int result)
    {
        meetingmanager::RoomSimpleInfo info;
        // A result of 0 counts as a failed answer and makes the step ask again; 1 ends it with
        // success.
        info.result = result;
        info.company_id = 31;
        info.room_word = 4;
        // Capturing the local info by reference works because AnswerFromThread joins its thread
        // before it returns.
        AnswerFromThread([&](meetingmanager::IMeetingManagerNotify* n) { n->OnQueryMeetingRoomSimpleInfo(handle, info); });
    }
    void Access(uint32_t handle, bool ok)
    {
        AnswerFromThread([&](meetingmanager::IMeetingManagerNotify* n) { n->OnAccessUser(handle, ok); });
    }
    void Respond(uint32_t handle, uint8_t timedOut, int status, std::map<std::string, std::string> texts = {})
    {
        auto response = std::make_shared<meetingmanager::Response>();
        response->timed_out = timedOut;
        response->http_status = status;
        response->texts = std::move(texts);
        meetingManager.SetResponse(handle, response);
    }
};

TEST_F(VerifyStepTest, RoomFailsAfterThreeAnswersOnce)
{
    RunStep(9);
    for (uint32_t handle = 1; handle <= 3; ++handle) {
        // The fake numbers its requests from 1, so the request count and the newest handle are the
        // same number. Answering before the request was logged would use a handle the step does
        // not hold yet.
        ASSERT_TRUE(WaitCalls("mm.QueryMeetingRoomSimpleInfo", handle));
        Room(handle, 0);
    }
    ASSERT_TRUE(WaitResults(1));
    EXPECT_EQ(Results(), (std::vector<std::pair<int, int>>{{kFailed, 0}}));
    // The third failed answer ends the step, so no fourth request goes out.
    EXPECT_EQ(Matching("mm.QueryMeetingRoomSimpleInfo").size(), 3u);
    EXPECT_EQ(Error().stage, LOGIN_STAGE_VERIFY_ROOM);
    EXPECT_EQ(Error().kind, 1);
}

// The answer may come while the request call is still returning its handle: it waits for the
// step to keep that handle instead of being taken for someone else's and dropped.
TEST_F(VerifyStepTest, AnAnswerQuickerThanTheRequestsReturnIsKept)
{
    std::thread answering;
    // The hook runs inside the fake's request call, so the step has not received the handle yet
    // when the thread answers with it.
    meetingManager.onRequest = [&](uint32_t handle) {
        meetingmanager::IMeetingManagerNotify* notify = meetingManager.Notify();
        answering = std::thread([notify, handle] {
            meetingmanager::RoomSimpleInfo info;
            info.result = 1;
            notify->OnQueryMeetingRoomSimpleInfo(handle, info);
        });
        // Time for the answer to arrive before the call returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    RunStep(9);
    ASSERT_TRUE(WaitCalls("mm.QueryMeetingRoomSimpleInfo", 1));
    // EXPECT rather than ASSERT, because returning here would destroy a joinable std::thread,
    // which ends the whole process.
    EXPECT_TRUE(WaitResults(1));
    if (answering.joinable()) answering.join();
    // The hook captures the local thread by reference and must not outlive this function.
    meetingManager.onRequest = nullptr;
    EXPECT_EQ(Results(), (std::vector<std::pair<int, int>>{{kSucceeded, 1}}));
}

TEST_F(VerifyStepTest, RoomSucceedsOnTheSecondTry)
{
    RunStep(9);
    ASSERT_TRUE(WaitCalls("mm.QueryMeetingRoomSimpleInfo", 1));
    Room(1, 0);
    ASSERT_TRUE(WaitCalls("mm.QueryMeetingRoomSimpleInfo", 2));
    Room(1, 1); // the old handle is no longer the step's
    EXPECT_TRUE(Results().empty());
    Room(2, 1);
    ASSERT_TRUE(WaitResults(1));
    EXPECT_EQ(Results().back(), std::make_pair(kSucceeded, 1));
    // The company id of the successful answer, 31, is written to both the front's login parameters
    // and the PaaS ones.
    EXPECT_EQ(MeetingFrontDataContainer::Instance()->GetLoginParam().company_id, 31);
    EXPECT_EQ(MeetingFrontDataContainer::Instance()->GetPaasLoginParam()->company_id, 31);
}

TEST_F(VerifyStepTest, AccessFailuresThroughToTheSdkCodes)
{
    struct Case {
        const char* name;
        uint8_t timedOut;
        int status;
        std::map<std::string, std::string> texts;
        int sdkCode;
    };
    // Statuses 401 and 403 decide the code by themselves. For a 400 with invalid_grant the
    // grant_code text picks it, and a timeout without a status ends as the general ERR_FAIL.
    const std::vector<Case> cases = {
        {"401", 0, 401, {}, XV_SDK::ERR_TOKEN_ERROR},
        {"403", 0, 403, {}, XV_SDK::ERR_TOKEN_INVALID},
        {"grant 1006", 0, 400, {{"error", "invalid_grant"}, {"grant_code", "1006"}}, XV_SDK::ERR_LOGIN_ACCOUT_UNEXIST},
        {"grant 1007", 0, 400, {{"error", "invalid_grant"}, {"grant_code", "1007"}}, XV_SDK::ERR_LOGIN_ROOM_PWD},
        {"grant 1008", 0, 400, {{"error", "invalid_grant"}, {"grant_code", "1008"}}, XV_SDK::ERR_LOGIN_ACCOUT_LOCK},
        {"timed out", 1, 0, {}, XV_SDK::ERR_FAIL},
    };
    Account(u"user", u"pw");
    // Handles and logged calls run on across the cases: the five single-try cases use 1 to 5 and
    // the timed-out one 6, 7 and 8.
    uint32_t handle = 0;
    size_t runs = 0;
    for (const Case& c : cases) {
        RunStep(10);
        // A timed-out answer is asked again twice: three requests in all.
        const int tries = c.timedOut ? 3 : 1;
        for (int i = 0; i < tries; ++i) {
            ++handle;
            ASSERT_TRUE(WaitCalls("mm.AccessUser", handle)) << c.name;
            // The response must be stored before the failure is delivered, since the error is
            // built from these details.
            Respond(handle, c.timedOut, c.status, c.texts);
            Access(handle, false);
        }
        ASSERT_TRUE(WaitResults(++runs)) << c.name;
        EXPECT_EQ(Results().back(), std::make_pair(kFailed, 0)) << c.name;
        const LoginErrorInfo error = Error();
        EXPECT_EQ(error.stage, LOGIN_STAGE_VERIFY_USER) << c.name;
        EXPECT_EQ(error.kind, 1) << c.name;
        EXPECT_EQ(error.timed_out, c.timedOut) << c.name;
        EXPECT_EQ(loginerror::GetSdkErrorCode(error), c.sdkCode) << c.name;
    }
}

TEST_F(VerifyStepTest, UserVerifiedAndFunctionsStored)
{
    Account(u"user", u"pw");
    RunStep(10);
    ASSERT_TRUE(WaitCalls("mm.AccessUser", 1));
    Access(1, true);
    ASSERT_TRUE(WaitCalls("mm.QueryUserFunction", 1));
    meetingmanager::UserFunction function;
    function.result = 0;
    // The access check took handle 1 and the user info query handle 2, so the function queries
    // hold 3, 4 and 5. The first of them is call 3 - 2 = 1 in the log. Each answer has result 0,
    // so the query is made three times.
    for (uint32_t handle : {3u, 4u, 5u}) {
        ASSERT_TRUE(WaitCalls("mm.QueryUserFunction", handle - 2));
        AnswerFromThread([&](meetingmanager::IMeetingManagerNotify* n) { n->OnQueryUserFunction(handle, function); });
    }
    // The function queries are used up, but the step still waits for the user info answer.
    EXPECT_TRUE(Results().empty());
    meetingmanager::UserInfo info;
    info.result = 1;
    info.user_id = 8;
    info.company_id = 9;
    AnswerFromThread([&](meetingmanager::IMeetingManagerNotify* n) { n->OnQueryUserInfo(2, info); });
    ASSERT_TRUE(WaitResults(1));
    EXPECT_EQ(Results().back(), std::make_pair(kSucceeded, 1));
    EXPECT_EQ(MeetingFrontDataContainer::Instance()->GetPaasLoginParam()->account_verified, 1);
    EXPECT_EQ(MeetingFrontDataContainer::Instance()->GetLoginParam().user_id, 8);
    // Failed function queries do not fail the step; they just leave the stored list empty.
    EXPECT_TRUE(MeetingFrontDataContainer::Instance()->GetUserFunction().functions.empty());
}

TEST_F(VerifyStepTest, LongAccountTextsAreRefusedNotCut)
{
    // The password has 256 characters, but each takes two bytes in UTF-8, which makes 512 bytes,
    // as many as the 512 plain letters of the name.
    for (const auto& texts : {std::make_pair(std::u16string(512, u'a'), std::u16string(u"pw")),
                              std::make_pair(std::u16string(u"user"), std::u16string(256, u'\u00e9'))}) {
        // An earlier error is put in place first, so the checks below see what the step itself
        // leaves behind and not a blank record.
        MeetingFrontDataContainer::Instance()->SetLoginError(LoginErrorInfo{6, 1, 0, 0, 2, 0});
        Account(texts.first, texts.second);
        const size_t before = Results().size();
        RunStep(10);
        ASSERT_TRUE(WaitResults(before + 1));
        EXPECT_EQ(Results().back().first, kFailed);
        EXPECT_EQ(Error().stage, LOGIN_STAGE_VERIFY_USER);
        EXPECT_EQ(Error().kind, 0);
    }
    // Both texts are refused before any request reaches the manager.
    EXPECT_TRUE(Matching("mm.AccessUser").empty());
}

TEST_F(VerifyStepTest, TokenRefreshedBelowThirtySeconds)
{
    commonutil::ManualClock clock(10'000'000);
    WFRefreshToken::SetClock(&clock);
    meetingManager.tokenLifetime = 3600;
    Account(u"user", u"pw");
    struct Case {
        int64_t agoMs;
        bool refresh;
    };
    size_t runs = 0, refreshes = 0;
    // With a lifetime of 3600 s, a token issued 3570 s ago has exactly 30 s left and is kept. At
    // 3571 s only 29 s remain and it is refreshed.
    for (const Case& c : {Case{3570'000, false}, Case{3571'000, true}}) {
        meetingManager.tokenIssueTime = 10'000'000 - c.agoMs;
        RunStep(11);
        if (c.refresh) {
            ASSERT_TRUE(WaitCalls("mm.RefreshToken", ++refreshes));
            // Refreshes are the only requests with a handle in this test, so their count is also
            // the handle to answer.
            const uint32_t handle = static_cast<uint32_t>(refreshes);
            AnswerFromThread([&](meetingmanager::IMeetingManagerNotify* n) { n->OnRefreshToken(handle, false); });
        }
        ASSERT_TRUE(WaitResults(++runs));
        EXPECT_EQ(Results().back().first, c.refresh ? kFailed : kSucceeded);
    }
    EXPECT_EQ(Error().stage, LOGIN_STAGE_TOKEN_REFRESH);
    EXPECT_EQ(Error().kind, 1);
    // An empty password never refreshes.
    Account(u"user", u"");
    // Against the clock's 10,000 s this token is far past its 3600 s, so only the empty password
    // can explain that no refresh follows.
    meetingManager.tokenIssueTime = 0;
    RunStep(11);
    ASSERT_TRUE(WaitResults(++runs));
    EXPECT_EQ(Results().back().first, kSucceeded);
    EXPECT_EQ(Matching("mm.RefreshToken").size(), refreshes);
}

} // namespace
