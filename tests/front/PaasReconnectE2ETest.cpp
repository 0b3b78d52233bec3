// A PaaS drop end to end: the front side over the online manager stand-in that the meeting
// application loads through the framework, its own thread polling our strategy chain. The
// countdown runs on an injected clock; after the reconnection the state text is published again.
// The PaaS presence has no local server: the stand-in plays the service.
#include "FrontFixture.h"

#include "CommonUtil/MonotonicClock.h"
#include "ConfigCenter.h"
#include "MeetingFront/FrontRecords.h"
#include "MeetingFront/LoginImpl.h"
#include "MeetingFront/PaasReconnectImpl.h"
#include "OnlineManagerTestControl.h"
#include "TestWait.h"
#include "app/MeetingApplication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::u16string kState = u"在会中";

class PaasDropTest : public fronttest::FrontFixture {
protected:
    void SetUp() override
    {
        fronttest::FrontFixture::SetUp();
        // Meeting and login managers are fakes; the online manager is the stand-in.
        Inject(true, true, false);
        ASSERT_TRUE(MeetingFrontFrame::Instance()->Init(app));
        ASSERT_TRUE(MeetingFrontFrame::Instance()->GetMeetingApplication()->InitComponents());
        IComponentFactory* factory = app->GetAppComponent()->GetComponentFactory();
        void* object = nullptr;
        ASSERT_GE(factory->QueryInterface(IID_IConfigCenter, &object), 0);
        center = static_cast<IConfigCenter*>(object);
        ASSERT_EQ(center->Set(kOnlineReconnectPollKey, "5"), S_OK);
        online = MeetingFrontDataContainer::Instance()->GetOnlineManager();
        ASSERT_NE(online, nullptr);
        test = GetOnlineManagerTestControl();
        ASSERT_NE(test, nullptr) << "libOnlineManager.so is not loaded";
        test->FailReconnects(0, 0);
        ASSERT_EQ(online->GetPaasOnline(&paas), 0);
        ASSERT_NE(paas, nullptr);
        ASSERT_EQ(paas->GetUserState(&state), 0);
        ASSERT_NE(state, nullptr);
        PaasReconnectImpl::Instance()->SetClock(&clock);
        notify = loginManager.notify.load();
        ASSERT_NE(notify, nullptr);
    }
    void TearDown() override
    {
        if (test) test->FailReconnects(0, 0);
        if (center) center->Release();
        // The stand-in goes with the meeting application; the fixture counts the threads left.
        MeetingFrontFrame::Instance()->UnInit();
        if (test) {
            EXPECT_EQ(test->LiveComponents(), 0);
        }
        fronttest::FrontFixture::TearDown();
    }

    // Online at the PaaS service, the user's state published, and the account login completed
    // as the login manager completes it: on its own thread.
    void LogIn()
    {
        onlinemanager::LoginParam param;
        ASSERT_TRUE(paas->LoginPaas(&param, false).success);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return StateValue() == u"true"; }));
        ASSERT_TRUE(state->SetText(kState.c_str()).success);
        ASSERT_EQ(test->PublishedStateText(), kState);
        ASSERT_TRUE(LoginImpl::Instance()->LoginWithAccount(u"user@example", u"secret", false, 0, nullptr));
        std::thread manager([&] { notify->OnAccountLoginCompleted(true); });
        manager.join();
        ASSERT_TRUE(PaasReconnectImpl::Instance()->IsStarted());
    }
    std::u16string StateValue()
    {
        char16_t buffer[16] = {};
        return paas->GetStateValue(0, buffer, 16).success ? buffer : u"<failed>";
    }
    // Every SDK line so far, kept across calls.
    const std::vector<std::string>& Lines()
    {
        std::lock_guard<std::mutex> guard(m_linesLock);
        for (std::string& line : SdkLines()) m_lines.push_back(std::move(line));
        return m_lines;
    }
    bool WaitForLine(const std::string& text)
    {
        return vyntest::WaitUntil([&] { return Has(Lines(), text); });
    }
    size_t IndexOf(const std::string& text)
    {
        const std::vector<std::string>& lines = Lines();
        return static_cast<size_t>(std::find(lines.begin(), lines.end(), text) - lines.begin());
    }
    static std::string Countdown(int remaining)
    {
        return "重连倒计时, 需间隔3秒, " + std::to_string(remaining) + "秒之后开始重连.\n";
    }

    commonutil::ManualClock clock{5000000};
    IConfigCenter* center = nullptr;
    onlinemanager::IOnlineManager* online = nullptr;
    onlinemanager::IPaasOnline* paas = nullptr;
    onlinemanager::IPaasUserState* state = nullptr;
    IOnlineManagerTestControl* test = nullptr;
    loginmanager::INotify* notify = nullptr;

private:
    std::mutex m_linesLock;
    std::vector<std::string> m_lines;
};

TEST_F(PaasDropTest, ReconnectsAtOnceThenAfterTheCountdownAndPublishesTheStateAgain)
{
    LogIn();
    const int acknowledged = test->AcknowledgeCount();
    // The first attempt fails; the next one waits three seconds of the injected clock.
    test->FailReconnects(1, 9);
    test->DropConnection(1);
    ASSERT_TRUE(WaitForLine("===重连失败===\n"));
    ASSERT_TRUE(WaitForLine(Countdown(3)));
    EXPECT_EQ(test->PublishedStateText(), u"");
    EXPECT_EQ(StateValue(), u"false");
    for (int remaining : {2, 1}) {
        clock.Advance(1000);
        ASSERT_TRUE(WaitForLine(Countdown(remaining))) << remaining;
        EXPECT_EQ(StateValue(), u"false");
    }
    clock.Advance(1000);
    ASSERT_TRUE(WaitForLine("===重连成功===\n"));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return test->PublishedStateText() == kState; }));
    EXPECT_EQ(StateValue(), u"true");
    // Acknowledged when the drop was reported and after the reconnection.
    EXPECT_EQ(test->AcknowledgeCount(), acknowledged + 2);

    EXPECT_LT(IndexOf("Paas断线首次重连, 在会中.\n"), IndexOf("===重连失败===\n"));
    EXPECT_LT(IndexOf("===重连失败===\n"), IndexOf(Countdown(3)));
    EXPECT_LT(IndexOf(Countdown(3)), IndexOf(Countdown(2)));
    EXPECT_LT(IndexOf(Countdown(2)), IndexOf(Countdown(1)));
    EXPECT_LT(IndexOf(Countdown(1)), IndexOf("===重连成功===\n"));
    EXPECT_FALSE(Has(Lines(), "0秒之后"));

    // A second loss reconnects at its first check again.
    test->DropConnection(1);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return test->AcknowledgeCount() == acknowledged + 4; }));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return test->PublishedStateText() == kState; }));
}

TEST_F(PaasDropTest, AfterLeavingTheMeetingTheStateIsClearedAndTypeTwoIsLeftAlone)
{
    LogIn();
    // Type 2 drops are not ours: nothing acknowledged, nothing published again.
    const int acknowledged = test->AcknowledgeCount();
    test->DropConnection(2);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return StateValue() == u"true"; }));
    EXPECT_EQ(test->AcknowledgeCount(), acknowledged);
    EXPECT_EQ(test->PublishedStateText(), u"");
    EXPECT_FALSE(Has(Lines(), "===重连成功===\n"));

    ASSERT_TRUE(state->SetText(kState.c_str()).success);
    // That reconnection spent the first check and reset nothing: the next waits the interval.
    clock.Advance(3000);
    MeetingFrontDataContainer::Instance()->SetFlag(LEFT_MEETING, 1);
    test->DropConnection(1);
    ASSERT_TRUE(WaitForLine("===重连成功===\n"));
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        char16_t text[64] = {};
        return state->GetText(text, 64).success && text[0] == 0;
    }));
    EXPECT_EQ(test->AcknowledgeCount(), acknowledged + 2);
}

} // namespace
