// The online manager stand-in through the framework: login to the simulated PaaS presence,
// offline codes, refusals, a lost connection polled until the strategy says 1, the tunnels and
// the presence text. Every report comes on the component's thread after the call returned,
// except the OnOnline the test control asks for inside LoginPaas.
#include "ConfigCenter.h"
#include "FrameworkFixture.h"
#include "MeetingManagers.h"
#include "OnlineManagerTestControl.h"
#include "TestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Events = std::vector<std::string>;

// Drives the online manager through the framework's component factory, with a test control that
// scripts refusals, offline codes, failed reconnects and join errors. Recorder turns each callback
// into a short text such as "failed 1 9", so a test can wait for one event or compare the whole
// sequence. The fixture loads the library, sets the poll value, creates and initialises the
// manager and registers the recorder; TearDown shuts it down and puts the control back to neutral.
// A test scripts the control first, then calls the interface, then waits on the recorder when the
// report comes from another thread.
class Recorder : public onlinemanager::IPaasOnlineNotify, public onlinemanager::IMeetingTunnelNotify {
public:
    void OnReadyReconnect(int type) override { Add("ready " + std::to_string(type)); }
    void OnReconnectStart(int type) override { Add("start " + std::to_string(type)); }
    void OnReconnectSucess(int type) override { Add("success " + std::to_string(type)); }
    void OnReconnectFailed(int type, int reason) override
    {
        Add("failed " + std::to_string(type) + " " + std::to_string(reason));
    }
    void OnOnline() override { Add("online"); }
    void OnOffline(int code) override { Add("offline " + std::to_string(code)); }
    void OnJoinMeeting(int error) override { Add("join " + std::to_string(error)); }

    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(event);
        // Set under the same lock as the push, so a test that has seen the event through WaitFor
        // also sees the flag. It is sticky: Clear empties the list but leaves the flag as it is.
        if (std::this_thread::get_id() == caller) reportedOnCaller = true;
    }
    Events Events_()
    {
        // Hands out a copy, so the test can compare the list while callbacks go on adding to it.
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    bool WaitFor(const std::string& event)
    {
        // Searches everything recorded since the last Clear, so an older event with the same text
        // satisfies the wait at once. Clear first when the same report is expected again.
        return vyntest::WaitUntil([&] {
            std::lock_guard<std::mutex> guard(m_lock);
            return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
        });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.clear();
    }

    // The thread that constructs the recorder, which is the test's own thread because the recorder
    // is a fixture member.
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> reportedOnCaller{false};

private:
    std::mutex m_lock;
    std::vector<std::string> m_events;
};

// Says "not yet" a given number of times, then 1.
class CountingStrategy : public onlinemanager::IReconnectionStrategy {
public:
    explicit CountingStrategy(int notYet) : m_notYet(notYet) {}
    int ShouldReconnect() override
    {
        ++asked;
        // With notYet = 3, calls 1 to 3 answer 0 and call 4 and later ones answer 1.
        return asked > m_notYet ? 1 : 0;
    }
    bool Reset(unsigned) override { return true; }
    // Atomic because the component's thread counts here while the test thread reads it.
    std::atomic<int> asked{0};

private:
    int m_notYet;
};

std::u16string Text(onlinemanager::IPaasOnline* paas, int kind)
{
    char16_t buffer[512] = {};
    // The size is counted in char16_t elements, not bytes. The marker text keeps a refused query
    // apart from a value that is really empty.
    if (!paas->GetStateValue(kind, buffer, 512).success) return u"<failed>";
    return buffer;
}

class OnlineManagerTest : public vyntest::LoadedFramework {
protected:
    void SetUp() override
    {
        Load("libOnlineManager.so;");
        void* object = nullptr;
        ASSERT_EQ(m_framework->QueryInterface(IID_IConfigCenter, &object), S_OK);
        m_center = static_cast<IConfigCenter*>(object);
        // Set before the component is created and initialised, so the value is in place whenever
        // the manager reads it.
        ASSERT_EQ(m_center->Set(kOnlineReconnectPollKey, "5"), S_OK);
        object = nullptr;
        ASSERT_GE(m_factory->CreateComponent(onlinemanager::CLSID_OnlineManager, onlinemanager::IID_IOnlineManager,
                                             nullptr, &object),
                  0);
        m_manager = static_cast<onlinemanager::IOnlineManager*>(object);
        ASSERT_EQ(m_manager->Init(nullptr), S_OK);
        m_test = GetOnlineManagerTestControl();
        ASSERT_NE(m_test, nullptr);
        // The control comes from a free function rather than from this manager, so settings are
        // cleared both before and after a test to keep one test from scripting the next.
        Reset();
        ASSERT_EQ(m_manager->GetPaasOnline(&m_paas), 0);
        ASSERT_NE(m_paas, nullptr);
        m_paas->AddNotify(&m_recorder);
    }
    void TearDown() override
    {
        // TearDown also runs when an ASSERT in SetUp stopped it halfway, hence the null checks.
        // The recorder is still alive during UnInit, since fixture members are destroyed only
        // after TearDown.
        if (m_manager) {
            m_manager->UnInit();
            m_manager->Release();
        }
        if (m_test) Reset();
        if (m_center) m_center->Release();
        vyntest::LoadedFramework::TearDown();
    }
    void Reset()
    {
        m_test->RefuseAccess(false);
        m_test->RefuseLogin(false);
        m_test->SetOfflineCode(0);
        m_test->SetOnlineInsideLogin(false);
        m_test->SetStateText(u"");
        m_test->FailReconnects(0, 0);
        m_test->SetJoinError(0);
    }
    void Login()
    {
        ASSERT_TRUE(m_paas->LoginPaas(&m_param, false).success);
        // The accepted call is not yet the online state; returning only after the report lets
        // callers rely on being online.
        ASSERT_TRUE(m_recorder.WaitFor("online"));
    }

    Recorder m_recorder;
    onlinemanager::LoginParam m_param;
    IConfigCenter* m_center = nullptr;
    onlinemanager::IOnlineManager* m_manager = nullptr;
    onlinemanager::IPaasOnline* m_paas = nullptr;
    IOnlineManagerTestControl* m_test = nullptr;
};

TEST_F(OnlineManagerTest, LoginGoesOnlineAndPublishesThePresence)
{
    onlinemanager::IPaasUserState* state = nullptr;
    ASSERT_EQ(m_paas->GetUserState(&state), 0);
    ASSERT_NE(state, nullptr);
    EXPECT_FALSE(state->SetText(u"busy").success); // nothing is published while offline
    EXPECT_EQ(Text(m_paas, 0), u"false");
    EXPECT_TRUE(m_paas->QueryPaasAccess(&m_param).success);
    Login();
    EXPECT_FALSE(m_recorder.reportedOnCaller);
    EXPECT_EQ(Text(m_paas, 0), u"true");
    EXPECT_TRUE(state->SetText(u"in a meeting").success);
    char16_t buffer[64] = {};
    ASSERT_TRUE(state->GetText(buffer, 64).success);
    EXPECT_EQ(std::u16string(buffer), u"in a meeting");
    EXPECT_FALSE(state->GetText(buffer, 4).success); // too small: nothing cut
    // "true" has four characters and needs a fifth element for the terminator, so a size of 4 is
    // refused.
    EXPECT_FALSE(m_paas->GetStateValue(0, buffer, 4).success);
    EXPECT_FALSE(m_paas->GetStateValue(7, buffer, 64).success);
    EXPECT_TRUE(m_paas->Logout().success);
    // The first Logout already ended the session, so a second one has nothing to end and is
    // refused.
    EXPECT_FALSE(m_paas->Logout().success);
    EXPECT_EQ(Text(m_paas, 0), u"false");
}

TEST_F(OnlineManagerTest, OfflineCodesAndRefusals)
{
    struct Case {
        int32_t code;
        std::u16string text;
    };
    for (const Case& c : {Case{36, u"3"}, Case{50002, u""}}) {
        m_recorder.Clear();
        m_test->SetOfflineCode(c.code);
        m_test->SetStateText(c.text);
        // The call succeeds although the login ends offline: its result covers only the request,
        // and the outcome comes later as OnOffline with the scripted code.
        ASSERT_TRUE(m_paas->LoginPaas(&m_param, false).success);
        ASSERT_TRUE(m_recorder.WaitFor("offline " + std::to_string(c.code)));
        EXPECT_EQ(Text(m_paas, 1), c.text);
        EXPECT_EQ(Text(m_paas, 0), u"false");
    }
    // Without this the login at the end of the test would be answered with the last offline code
    // instead of "online".
    m_test->SetOfflineCode(0);
    m_test->RefuseAccess(true);
    EXPECT_FALSE(m_paas->QueryPaasAccess(&m_param).success);
    EXPECT_FALSE(m_paas->QueryPaasAccess(nullptr).success);
    m_test->RefuseLogin(true);
    m_recorder.Clear();
    EXPECT_FALSE(m_paas->LoginPaas(&m_param, false).success);
    EXPECT_FALSE(m_paas->LoginPaas(nullptr, false).success);
    // A refused login reports nothing: the next accepted one is the first report.
    m_test->RefuseLogin(false);
    Login();
    EXPECT_EQ(m_recorder.Events_(), (Events{"online"}));
}

TEST_F(OnlineManagerTest, OnlineMayComeInsideTheLoginCall)
{
    m_test->SetOnlineInsideLogin(true);
    ASSERT_TRUE(m_paas->LoginPaas(&m_param, true).success);
    // Compared without waiting, because the report was made before LoginPaas returned.
    EXPECT_EQ(m_recorder.Events_(), (Events{"online"}));
    EXPECT_TRUE(m_recorder.reportedOnCaller);
}

TEST_F(OnlineManagerTest, ALostConnectionIsPolledUntilTheStrategySaysOne)
{
    CountingStrategy strategy(3);
    m_paas->SetReconnectionStrategy(&strategy);
    Login();
    m_recorder.Clear();
    // One attempt is to fail with reason 9. Together with the dropped type 1 this gives the text
    // "failed 1 9".
    m_test->FailReconnects(1, 9);
    m_test->DropConnection(1);
    ASSERT_TRUE(m_recorder.WaitFor("success 1"));
    // Three "not yet", one failed attempt, then the next 1 reconnects.
    EXPECT_EQ(strategy.asked.load(), 5);
    EXPECT_EQ(m_recorder.Events_(), (Events{"ready 1", "start 1", "failed 1 9", "start 1", "success 1"}));
    EXPECT_EQ(Text(m_paas, 0), u"true");
    EXPECT_FALSE(m_recorder.reportedOnCaller);
    // Without a strategy a lost connection waits; the removed strategy is not asked again.
    m_paas->SetReconnectionStrategy(nullptr);
    int polls = m_test->StrategyPolls();
    m_test->DropConnection(1);
    ASSERT_TRUE(m_recorder.WaitFor("ready 1"));
    // The poll counter moves on even with no strategy set. Waiting for more than two further polls
    // gives the component the chance to ask the removed strategy, so the unchanged count of 5
    // means something.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_test->StrategyPolls() > polls + 2; }));
    EXPECT_EQ(strategy.asked.load(), 5);
    EXPECT_EQ(Text(m_paas, 0), u"false");
    m_paas->SetReconnectionStrategy(&strategy);
    // Looks at the last event, since "success 1" from the first drop is still in the list and
    // WaitFor would return at once. The strategy is already past its three refusals, so its next
    // answer is 1.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_recorder.Events_().back() == "success 1"; }));
    // The strategy lives on this stack frame and must be detached before the test returns, or the
    // component's thread could poll a destroyed object.
    m_paas->SetReconnectionStrategy(nullptr);
}

TEST_F(OnlineManagerTest, TunnelsJoinAndLeave)
{
    onlinemanager::IMeetingTunnel* paasTunnel = nullptr;
    onlinemanager::IMeetingTunnel* avTunnel = nullptr;
    onlinemanager::IMeetingTunnel* none = nullptr;
    ASSERT_EQ(m_manager->GetMeetingTunnel(1, &paasTunnel), 0);
    ASSERT_EQ(m_manager->GetMeetingTunnel(2, &avTunnel), 0);
    EXPECT_NE(m_manager->GetMeetingTunnel(3, &none), 0);
    EXPECT_EQ(none, nullptr);
    // One recorder serves both tunnels and its text does not name the tunnel, so the joins are
    // told apart by their error, 0 and then 5.
    paasTunnel->AddNotify(&m_recorder);
    avTunnel->AddNotify(&m_recorder);
    onlinemanager::TunnelJoinParam param;
    EXPECT_FALSE(paasTunnel->JoinMeeting(&param).success); // offline: no PaaS tunnel
    EXPECT_FALSE(paasTunnel->LeaveMeeting().success);
    Login();
    ASSERT_TRUE(paasTunnel->JoinMeeting(&param).success);
    ASSERT_TRUE(m_recorder.WaitFor("join 0"));
    EXPECT_TRUE(paasTunnel->LeaveMeeting().success);
    EXPECT_FALSE(paasTunnel->LeaveMeeting().success);
    m_test->SetJoinError(5);
    EXPECT_FALSE(avTunnel->JoinMeeting(nullptr).success);
    // The scripted error does not fail the call: JoinMeeting succeeds and the 5 arrives through
    // OnJoinMeeting.
    ASSERT_TRUE(avTunnel->JoinMeeting(&param).success);
    ASSERT_TRUE(m_recorder.WaitFor("join 5"));
    EXPECT_FALSE(avTunnel->LeaveMeeting().success); // the failed join left nothing to leave
    EXPECT_FALSE(m_recorder.reportedOnCaller);
    paasTunnel->RemoveNotify(&m_recorder);
    avTunnel->RemoveNotify(&m_recorder);
}

} // namespace
