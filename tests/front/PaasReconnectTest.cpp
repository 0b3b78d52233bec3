// PaaS reconnection: the three strategies on a manual clock, and the controller over the
// recording online-manager fake (start and stop, the chain it installs, the countdown lines,
// the notifications and the restored state text).
#include "FrontFixture.h"

#include "MeetingFront/ConditionReconnectionStrategy.h"
#include "MeetingFront/FrontRecords.h"
#include "MeetingFront/OnceReconnectStrategy.h"
#include "MeetingFront/PaasReconnectImpl.h"
#include "MeetingFront/TimingReconnectionStrategy.h"
#include "app/MeetingApplication.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Calls = std::vector<std::string>;
using Pair = std::pair<unsigned, unsigned>;

// A strategy that answers what it is told and counts the questions.
class ScriptedStrategy : public onlinemanager::IReconnectionStrategy {
public:
    int ShouldReconnect() override
    {
        ++asked;
        return answer;
    }
    bool Reset(unsigned value) override
    {
        resets.push_back(value);
        return true;
    }
    int answer = 0;
    int asked = 0;
    std::vector<unsigned> resets;
};

TEST(TimingReconnectionStrategy, CountsDownWholeSecondsFromTheLastReset)
{
    commonutil::ManualClock clock(50000);
    std::vector<Pair> told;
    TimingReconnectionStrategy timing([&](unsigned a, unsigned b) { told.emplace_back(a, b); }, &clock);
    EXPECT_EQ(timing.Interval(), 3);
    struct Row {
        uint64_t atMs; // since the reset
        int result;
        unsigned remaining; // told, when result is 0
    };
    const Row rows[] = {{0, 0, 3}, {1000, 0, 2}, {2000, 0, 1}, {2500, 0, 1}, {2999, 0, 1}, {3000, 1, 0}, {9000, 1, 0}};
    uint64_t now = 0;
    for (const Row& row : rows) {
        clock.Advance(row.atMs - now);
        now = row.atMs;
        told.clear();
        EXPECT_EQ(timing.ShouldReconnect(), row.result) << row.atMs;
        if (row.result == 0)
            EXPECT_EQ(told, (std::vector<Pair>{{row.remaining, 3}})) << row.atMs;
        else
            EXPECT_TRUE(told.empty()) << row.atMs;
    }
    // A reset starts the interval again, with the new length.
    EXPECT_TRUE(timing.Reset(45));
    EXPECT_EQ(timing.Interval(), 45);
    told.clear();
    EXPECT_EQ(timing.ShouldReconnect(), 0);
    clock.Advance(44000);
    EXPECT_EQ(timing.ShouldReconnect(), 0);
    clock.Advance(1000);
    EXPECT_EQ(timing.ShouldReconnect(), 1);
    EXPECT_EQ(told, (std::vector<Pair>{{45, 45}, {1, 45}}));
    // Without a notify the countdown is silent.
    TimingReconnectionStrategy quiet(nullptr, &clock);
    EXPECT_EQ(quiet.ShouldReconnect(), 0);
}

TEST(OnceReconnectStrategy, FirstCheckReconnectsThenTheNextStrategyDecides)
{
    ScriptedStrategy next;
    int firsts = 0;
    OnceReconnectStrategy once(&next, [&](unsigned a, unsigned b) {
        EXPECT_EQ(Pair(a, b), Pair(0, 0));
        ++firsts;
    });
    EXPECT_EQ(once.ShouldReconnect(), 1);
    EXPECT_EQ(next.asked, 0);
    EXPECT_EQ(once.ShouldReconnect(), 0);
    next.answer = 1;
    EXPECT_EQ(once.ShouldReconnect(), 1);
    EXPECT_EQ(next.asked, 2);
    EXPECT_EQ(firsts, 1);
    // The value is not handed on: the next strategy is reset by its owner.
    EXPECT_TRUE(once.Reset(7));
    EXPECT_TRUE(next.resets.empty());
    next.answer = 0;
    EXPECT_EQ(once.ShouldReconnect(), 1);
    EXPECT_EQ(firsts, 2);
    EXPECT_EQ(next.asked, 2);
}

TEST(ConditionReconnectionStrategy, TheConditionPicksTheStrategy)
{
    ScriptedStrategy whenTrue;
    ScriptedStrategy whenFalse;
    bool condition = false;
    std::vector<Pair> told;
    ConditionReconnectionStrategy strategy([&] { return condition; }, &whenTrue, &whenFalse,
                                           [&](unsigned a, unsigned b) { told.emplace_back(a, b); });
    EXPECT_EQ(strategy.ShouldReconnect(), 0);
    EXPECT_EQ(whenFalse.asked, 1);
    whenFalse.answer = 1;
    EXPECT_EQ(strategy.ShouldReconnect(), 1);
    condition = true;
    whenTrue.answer = 1;
    EXPECT_EQ(strategy.ShouldReconnect(), 1);
    EXPECT_EQ(whenTrue.asked, 1);
    // Told only when the answer is 1, with the condition first.
    EXPECT_EQ(told, (std::vector<Pair>{{0, 0}, {1, 0}}));
    EXPECT_FALSE(strategy.Reset(3));
    EXPECT_TRUE(whenTrue.resets.empty());

    // No condition, or no strategy for the outcome: never reconnect.
    ConditionReconnectionStrategy noCondition(nullptr, &whenTrue, &whenFalse, nullptr);
    EXPECT_EQ(noCondition.ShouldReconnect(), 0);
    ConditionReconnectionStrategy noStrategy([] { return true; }, nullptr, &whenFalse, nullptr);
    EXPECT_EQ(noStrategy.ShouldReconnect(), 0);
    EXPECT_EQ(whenTrue.asked, 1);
}

class PaasReconnectTest : public fronttest::FrontFixture {
protected:
    void SetUp() override
    {
        fronttest::FrontFixture::SetUp();
        ASSERT_TRUE(InitFrame());
        // The online manager is had once the meeting application's components are up.
        ASSERT_TRUE(MeetingFrontFrame::Instance()->GetMeetingApplication()->InitComponents());
        log.Take();
        reconnect = PaasReconnectImpl::Instance();
        reconnect->SetClock(&clock);
        SdkLines();
    }

    fronttest::FakePaasOnline& Paas() { return onlineManager.Paas(); }
    onlinemanager::IReconnectionStrategy* Installed() { return Paas().strategy.load(); }
    // Started, with what Start did taken from the logs.
    void Start()
    {
        ASSERT_TRUE(reconnect->Start());
        ASSERT_NE(Installed(), nullptr);
        log.Take();
        SdkLines();
    }

    commonutil::ManualClock clock{1000000};
    PaasReconnectImpl* reconnect = nullptr;
};

TEST_F(PaasReconnectTest, StartInstallsTheChainOnceAndStopTakesItAway)
{
    // Stop before Start only clears the flag.
    reconnect->Stop();
    EXPECT_TRUE(log.Take().empty());
    EXPECT_FALSE(reconnect->IsStarted());

    ASSERT_TRUE(reconnect->Start());
    EXPECT_TRUE(reconnect->IsStarted());
    EXPECT_EQ(log.Take(), (Calls{"om.GetPaasOnline", "paas.AddNotify", "paas.SetReconnectionStrategy"}));
    EXPECT_EQ(Paas().notify.load(), reconnect);
    onlinemanager::IReconnectionStrategy* installed = Installed();
    ASSERT_NE(installed, nullptr);
    // A second Start changes nothing.
    EXPECT_TRUE(reconnect->Start());
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ(Installed(), installed);

    reconnect->Stop();
    EXPECT_FALSE(reconnect->IsStarted());
    EXPECT_EQ(log.Take(), (Calls{"paas.SetReconnectionStrategy null", "paas.RemoveNotify"}));
    EXPECT_EQ(Paas().notify.load(), nullptr);
    reconnect->Stop();
    EXPECT_TRUE(log.Take().empty());
    // Started again after a Stop.
    EXPECT_TRUE(reconnect->Start());
    EXPECT_NE(Installed(), nullptr);
}

TEST_F(PaasReconnectTest, StartFailsWithoutAPaasOnlineObject)
{
    onlineManager.failPaasOnline = true;
    EXPECT_FALSE(reconnect->Start());
    EXPECT_FALSE(reconnect->IsStarted());
    EXPECT_EQ(log.Take(), (Calls{"om.GetPaasOnline"}));
    EXPECT_TRUE(Has(SdkLines(), "PaasReconnectImpl::Start: no PaaS-online object.\n"));
    onlineManager.failPaasOnline = false;
    EXPECT_TRUE(reconnect->Start());
}

TEST_F(PaasReconnectTest, FirstCheckReconnectsThenEveryThreeSecondsWithTheCountdownLogged)
{
    Start();
    onlinemanager::IReconnectionStrategy* strategy = Installed();
    EXPECT_EQ(strategy->ShouldReconnect(), 1);
    EXPECT_EQ(SdkLines(), (Calls{"Paas断线首次重连, 在会中.\n"}));
    // The attempt failed: three seconds from now.
    reconnect->OnReconnectFailed(1, 9);
    EXPECT_EQ(SdkLines(), (Calls{"===重连失败===\n"}));
    EXPECT_EQ(strategy->ShouldReconnect(), 0);
    clock.Advance(1000);
    EXPECT_EQ(strategy->ShouldReconnect(), 0);
    clock.Advance(1000);
    EXPECT_EQ(strategy->ShouldReconnect(), 0);
    EXPECT_EQ(SdkLines(), (Calls{"重连倒计时, 需间隔3秒, 3秒之后开始重连.\n", "重连倒计时, 需间隔3秒, 2秒之后开始重连.\n",
                                 "重连倒计时, 需间隔3秒, 1秒之后开始重连.\n"}));
    clock.Advance(1000);
    EXPECT_EQ(strategy->ShouldReconnect(), 1);
    EXPECT_TRUE(SdkLines().empty());

    // A success makes the next loss reconnect at its first check again.
    reconnect->OnReconnectStart(1);
    reconnect->OnReconnectSucess(1);
    EXPECT_EQ(SdkLines(), (Calls{"===重连开始...===\n", "===重连成功===\n"}));
    EXPECT_EQ(log.Take(), (Calls{"paas.AcknowledgeReconnect", "paas.GetUserState"}));
    EXPECT_EQ(strategy->ShouldReconnect(), 1);
    EXPECT_EQ(strategy->ShouldReconnect(), 0); // the timing was reset by the success
    clock.Advance(3000);
    EXPECT_EQ(strategy->ShouldReconnect(), 1);
    // The same chain when the user has left the meeting.
    MeetingFrontDataContainer::Instance()->SetFlag(LEFT_MEETING, 1);
    reconnect->OnReconnectSucess(1);
    EXPECT_EQ(strategy->ShouldReconnect(), 1);
}

TEST_F(PaasReconnectTest, CountdownIsLoggedInStepsThatGrowWithTheInterval)
{
    struct Row {
        unsigned interval;
        std::vector<unsigned> logged; // of the remaining seconds interval .. 1
    };
    const Row rows[] = {
        {3, {3, 2, 1}},
        {5, {5, 4, 3, 2, 1}},
        {12, {10, 5}},
        {45, {40, 30, 20, 10}},
        {90, {90, 60, 30}},
        {200, {180, 120, 60}},
    };
    for (const Row& row : rows) {
        for (unsigned remaining = row.interval; remaining >= 1; --remaining)
            reconnect->OnReconnectCountdown(false, remaining, row.interval);
        Calls expected;
        for (unsigned remaining : row.logged)
            expected.push_back("重连倒计时, 需间隔" + std::to_string(row.interval) + "秒, " + std::to_string(remaining) +
                               "秒之后开始重连.\n");
        EXPECT_EQ(SdkLines(), expected) << row.interval;
    }
}

TEST_F(PaasReconnectTest, DisconnectTypeTwoIsIgnored)
{
    Start();
    onlinemanager::IReconnectionStrategy* strategy = Installed();
    EXPECT_EQ(strategy->ShouldReconnect(), 1); // the first check is spent
    SdkLines();
    Paas().userStateOk = true;
    reconnect->OnReadyReconnect(2);
    reconnect->OnReconnectStart(2);
    reconnect->OnReconnectSucess(2);
    reconnect->OnReconnectFailed(2, 9);
    EXPECT_TRUE(SdkLines().empty());
    EXPECT_TRUE(log.Take().empty());
    // Nothing was reset: still counting from Start, and the first check stays spent.
    clock.Advance(3000);
    EXPECT_EQ(strategy->ShouldReconnect(), 1);
    EXPECT_TRUE(SdkLines().empty());
    // Any other type is acted on.
    reconnect->OnReadyReconnect(1);
    reconnect->OnReadyReconnect(0);
    EXPECT_EQ(log.Take(), (Calls{"paas.AcknowledgeReconnect", "paas.AcknowledgeReconnect"}));
}

TEST_F(PaasReconnectTest, SuccessPublishesTheStateTextAgain)
{
    Start();
    Paas().userStateOk = true;
    Paas().UserState().Put(u"in a meeting");
    struct Row {
        const char* name;
        bool leftMeeting;
        bool getOk;
        Calls calls;
    };
    const Row rows[] = {
        {"in the meeting", false, true,
         {"paas.AcknowledgeReconnect", "paas.GetUserState", "state.GetText 512", "state.SetText in a meeting"}},
        {"left the meeting", true, true, {"paas.AcknowledgeReconnect", "paas.GetUserState", "state.SetText "}},
        // A text that cannot be read is not replaced by an empty one.
        {"unreadable", false, false, {"paas.AcknowledgeReconnect", "paas.GetUserState", "state.GetText 512"}},
    };
    for (const Row& row : rows) {
        MeetingFrontDataContainer::Instance()->SetFlag(LEFT_MEETING, row.leftMeeting ? 1 : 0);
        Paas().UserState().getOk = row.getOk;
        reconnect->OnReconnectSucess(1);
        EXPECT_EQ(log.Take(), row.calls) << row.name;
    }
    // No user state: nothing restored.
    Paas().userStateOk = false;
    reconnect->OnReconnectSucess(1);
    EXPECT_EQ(log.Take(), (Calls{"paas.AcknowledgeReconnect", "paas.GetUserState"}));
}

TEST_F(PaasReconnectTest, StopWhileCountingLeavesNothingBehind)
{
    Start();
    onlinemanager::IReconnectionStrategy* strategy = Installed();
    EXPECT_EQ(strategy->ShouldReconnect(), 1);
    clock.Advance(1000);
    EXPECT_EQ(strategy->ShouldReconnect(), 0);
    reconnect->Stop();
    EXPECT_EQ(Installed(), nullptr);
    EXPECT_EQ(log.Take(), (Calls{"paas.SetReconnectionStrategy null", "paas.RemoveNotify"}));
    // Reports that were on their way when it stopped touch nothing.
    SdkLines();
    reconnect->OnReadyReconnect(1);
    reconnect->OnReconnectSucess(1);
    reconnect->OnReconnectFailed(1, 9);
    EXPECT_TRUE(log.Take().empty());
    // A fresh start counts from its own start.
    clock.Advance(10000);
    Start();
    strategy = Installed();
    EXPECT_EQ(strategy->ShouldReconnect(), 1);
    EXPECT_EQ(strategy->ShouldReconnect(), 0);
}

TEST_F(PaasReconnectTest, LoginsStartItAndLogoutAndUnInitStopIt)
{
    // An account login that succeeds; a result only counts for a login that waits for it.
    auto accountLogin = [] {
        ASSERT_TRUE(LoginImpl::Instance()->LoginWithAccount(u"user@example", u"secret", false, 0, nullptr));
        LoginImpl::Instance()->OnAccountLoginResult(true);
    };
    accountLogin();
    EXPECT_TRUE(reconnect->IsStarted());
    EXPECT_NE(Installed(), nullptr);
    LoginImpl::Instance()->Logout();
    EXPECT_FALSE(reconnect->IsStarted());
    EXPECT_EQ(Installed(), nullptr);
    // A success that comes after the logout starts nothing.
    LoginImpl::Instance()->OnAccountLoginResult(true);
    EXPECT_FALSE(reconnect->IsStarted());

    accountLogin();
    ASSERT_TRUE(reconnect->IsStarted());
    log.Take();
    // The strategy leaves the PaaS-online object before its online manager is shut down.
    MeetingFrontFrame::Instance()->UnInit();
    const Calls calls = log.Take();
    const auto removed = std::find(calls.begin(), calls.end(), "paas.SetReconnectionStrategy null");
    const auto down = std::find(calls.begin(), calls.end(), "om.UnInit");
    ASSERT_NE(removed, calls.end());
    ASSERT_NE(down, calls.end());
    EXPECT_LT(removed, down);
    EXPECT_EQ(Installed(), nullptr);
}

} // namespace
