// The login manager's sequences against a recording SDK side: the steps each start runs and in
// which order, one completion per start, the first failure ending a sequence, starts waiting
// their turn, silence after StopLogin, and a silent step failed by its time-out.
#include "LoginManagerTestUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

using logintest::Outcome;
using Events = std::vector<std::string>;

namespace {

struct SequenceCase {
    const char* name;
    bool xvp;
    int failStep; // 0: every step succeeds
    std::function<int(loginmanager::ILoginManager*)> start;
    const char* last; // the event that ends the sequence
    Events expected;
};

class LoginSequencerTest : public logintest::LoginManagerFixture {};

TEST_F(LoginSequencerTest, EachStartRunsItsStepsInOrderUntilTheFirstFailure)
{
    auto account = [](loginmanager::ILoginManager* m) { return m->StartAccountLogin(); };
    auto anonymous = [](loginmanager::ILoginManager* m) { return m->StartAnonymousLogin(0); };
    auto reconnect = [](loginmanager::ILoginManager* m) { return m->StartAnonymousLogin(1); };
    auto otherRoom = [](loginmanager::ILoginManager* m) { return m->StartStartup(true, 0); };
    auto ownRoom = [](loginmanager::ILoginManager* m) { return m->StartStartup(false, 0); };
    const SequenceCase cases[] = {
        {"account", false, 0, account, "account 1",
         {"account start", "step 2", "step 4", "step 10", "step 5", "save", "account 1"}},
        {"account with XVP", true, 0, account, "account 1",
         {"account start", "step 2", "step 4", "step 10", "step 5", "save", "step 6", "step 7", "step 8",
          "account 1"}},
        {"account failing at 10", true, 10, account, "account 0",
         {"account start", "step 2", "step 4", "step 10", "account 0"}},
        {"account failing at 7", true, 7, account, "account 0",
         {"account start", "step 2", "step 4", "step 10", "step 5", "save", "step 6", "step 7", "account 0"}},
        {"anonymous", false, 0, anonymous, "anonymous 1",
         {"anonymous start", "step 2", "step 4", "step 9", "step 5", "step 12", "step 13", "step 14",
          "anonymous 1"}},
        {"anonymous with XVP", true, 0, anonymous, "paas 1",
         {"anonymous start", "step 2", "step 4", "step 9", "step 5", "step 12", "step 13", "step 14",
          "anonymous 1", "step 6", "step 7", "step 8", "paas 1"}},
        {"anonymous, PaaS failing at 6", true, 6, anonymous, "paas 0",
         {"anonymous start", "step 2", "step 4", "step 9", "step 5", "step 12", "step 13", "step 14",
          "anonymous 1", "step 6", "paas 0"}},
        {"anonymous failing at 13", true, 13, anonymous, "anonymous 0",
         {"anonymous start", "step 2", "step 4", "step 9", "step 5", "step 12", "step 13", "anonymous 0"}},
        {"reconnection", false, 0, reconnect, "anonymous 1",
         {"anonymous start", "step 9", "step 12", "step 13", "step 14", "anonymous 1"}},
        {"another's room", false, 0, otherRoom, "startup 1",
         {"startup start", "step 11", "step 9", "step 12", "step 13", "step 14", "startup 1"}},
        {"own room", false, 0, ownRoom, "startup 1",
         {"startup start", "step 11", "step 12", "step 13", "step 14", "startup 1"}},
        {"own room failing at 11", false, 11, ownRoom, "startup 0", {"startup start", "step 11", "startup 0"}},
    };
    Register();
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.Clear();
        m_recorder.xvp = c.xvp;
        for (int id = 2; id <= 14; ++id)
            m_engines[id].outcome = id == c.failStep ? Outcome::Fail : (id % 2 ? Outcome::Inline : Outcome::Succeed);
        ASSERT_EQ(c.start(m_manager), 0);
        ASSERT_TRUE(m_recorder.WaitFor(c.last));
        ASSERT_TRUE(Idle());
        EXPECT_EQ(m_recorder.Events(), c.expected);
        ExpectManagerThread();
    }
}

TEST_F(LoginSequencerTest, StartsWaitTheirTurnEvenFromACompletion)
{
    Register();
    for (int id = 2; id <= 14; ++id) m_engines[id].outcome = Outcome::Succeed;
    m_recorder.onAccountDone = [this] { EXPECT_EQ(m_manager->StartStartup(false, 0), 0); };
    ASSERT_EQ(m_manager->StartAccountLogin(), 0);
    ASSERT_EQ(m_manager->StartAnonymousLogin(1), 0);
    ASSERT_TRUE(m_recorder.WaitFor("startup 1"));
    ASSERT_TRUE(Idle());
    const Events expected = {"account start", "step 2", "step 4", "step 10", "step 5", "save", "account 1",
                             "anonymous start", "step 9", "step 12", "step 13", "step 14", "anonymous 1",
                             "startup start", "step 11", "step 12", "step 13", "step 14", "startup 1"};
    EXPECT_EQ(m_recorder.Events(), expected);
    ExpectManagerThread();
}

TEST_F(LoginSequencerTest, NothingIsStartedBeforeTheNotifyIsSet)
{
    EXPECT_NE(m_manager->StartAccountLogin(), 0);
    EXPECT_NE(m_manager->StartStartup(false, 0), 0);
    EXPECT_EQ(m_manager->SetNotify(nullptr, &m_recorder), E_INVALIDARG);
    EXPECT_EQ(m_manager->RegisterWorkFlow(1, &logintest::FakeEngine::Factory, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_manager->RegisterWorkFlow(15, &logintest::FakeEngine::Factory, nullptr), E_INVALIDARG);
    EXPECT_TRUE(m_recorder.Events().empty());
}

TEST_F(LoginSequencerTest, AnUnregisteredStepFailsItsSequence)
{
    ASSERT_EQ(m_manager->SetNotify(&m_recorder, &m_recorder), S_OK);
    ASSERT_EQ(m_manager->RegisterWorkFlow(11, &logintest::FakeEngine::Factory, &m_engines[11]), S_OK);
    ASSERT_EQ(m_manager->StartStartup(false, 0), 0);
    ASSERT_TRUE(m_recorder.WaitFor("startup 0"));
    EXPECT_EQ(m_recorder.Events(), (Events{"startup start", "step 11", "startup 0"}));
}

TEST_F(LoginSequencerTest, NothingComesAfterStopLogin)
{
    Register();
    m_engines[4].outcome = Outcome::Hang;
    ASSERT_EQ(m_manager->StartAccountLogin(), 0);
    ASSERT_EQ(m_manager->StartStartup(false, 0), 0); // waiting: dropped with the running one
    ASSERT_TRUE(m_recorder.WaitFor("step 4"));
    m_manager->StopLogin();
    m_engines[4].FinishHeld(0); // the late outcome is dropped
    ASSERT_TRUE(Idle());
    // A new start after the stop runs in full and is the only one to complete.
    m_engines[4].outcome = Outcome::Succeed;
    ASSERT_EQ(m_manager->StartStartup(false, 0), 0);
    ASSERT_TRUE(m_recorder.WaitFor("startup 1"));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(m_recorder.Events(), (Events{"account start", "step 2", "step 4", "startup start", "step 11",
                                           "step 12", "step 13", "step 14", "startup 1"}));
    EXPECT_EQ(m_recorder.Count("account 0") + m_recorder.Count("account 1"), 0);
}

TEST_F(LoginSequencerTest, ASilentStepIsFailedByItsTimeout)
{
    ASSERT_EQ(m_center->Set(kLoginStepTimeoutKey, "100"), S_OK);
    Register();
    m_engines[10].outcome = Outcome::Hang;
    ASSERT_EQ(m_manager->StartAccountLogin(), 0);
    ASSERT_TRUE(m_recorder.WaitFor("account 0"));
    ASSERT_TRUE(Idle());
    m_engines[10].FinishHeld(0); // too late: dropped
    // The busy manager is free again: the next start runs.
    ASSERT_EQ(m_manager->StartStartup(false, 0), 0);
    ASSERT_TRUE(m_recorder.WaitFor("startup 1"));
    EXPECT_EQ(m_recorder.Events(), (Events{"account start", "step 2", "step 4", "step 10", "account 0",
                                           "startup start", "step 11", "step 12", "step 13", "step 14",
                                           "startup 1"}));
}

TEST_F(LoginSequencerTest, TheRoomEntryHasItsOwnLongerTimeout)
{
    // The room entry outlives the step time-out and still succeeds; its own time-out then fails it.
    ASSERT_EQ(m_center->Set(kLoginStepTimeoutKey, "1"), S_OK);
    Register();
    for (int id = 2; id <= 14; ++id) m_engines[id].outcome = Outcome::Inline;
    m_engines[14].outcome = Outcome::Hang;
    ASSERT_EQ(m_manager->StartStartup(false, 0), 0);
    ASSERT_TRUE(m_recorder.WaitFor("step 14"));
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(m_engines[14].lock);
        return m_engines[14].heldDone != nullptr;
    }));
    m_engines[14].FinishHeld(0);
    ASSERT_TRUE(m_recorder.WaitFor("startup 1"));
    ASSERT_EQ(m_center->Set(kLoginRoomEntryTimeoutKey, "100"), S_OK);
    ASSERT_EQ(m_manager->StartStartup(false, 0), 0);
    ASSERT_TRUE(m_recorder.WaitFor("startup 0"));
}

TEST_F(LoginSequencerTest, EndMeetingRestoresTheAccountFeaturesARoomLoginReplaced)
{
    Register();
    for (int id = 2; id <= 14; ++id) m_engines[id].outcome = Outcome::Inline;
    // Without an account login nothing is restored.
    ASSERT_EQ(m_manager->StartAnonymousLogin(0), 0);
    ASSERT_TRUE(m_recorder.WaitFor("anonymous 1"));
    m_manager->EndMeeting();
    ASSERT_EQ(m_manager->StartAccountLogin(), 0);
    ASSERT_TRUE(m_recorder.WaitFor("account 1"));
    m_manager->EndMeeting();
    ASSERT_EQ(m_manager->StartAnonymousLogin(0), 0);
    ASSERT_TRUE(m_recorder.WaitFor("anonymous 1", 2));
    m_manager->EndMeeting();
    ASSERT_TRUE(m_recorder.WaitFor("restore"));
    m_manager->EndMeeting(); // once per replacement
    ASSERT_EQ(m_manager->StartStartup(false, 0), 0);
    ASSERT_TRUE(m_recorder.WaitFor("startup 1"));
    EXPECT_EQ(m_recorder.Count("restore"), 1);
}

// What happened first: the manager's thread ending (a thread-local's destructor runs on it at
// its exit) or UnInit returning.
std::mutex g_orderLock;
std::vector<std::string> g_order;
void Happened(const std::string& what)
{
    std::lock_guard<std::mutex> guard(g_orderLock);
    g_order.push_back(what);
}
struct ThreadEndMark {
    bool armed = false;
    ~ThreadEndMark()
    {
        if (armed) Happened("manager thread ended");
    }
};

// A data source whose entrance read waits until the test lets it go, then writes into itself:
// freed right after UnInit returns, a task still using it is a heap-use-after-free under ASan.
class HeldSource : public logintest::Recorder {
public:
    void GetLoginEntranceInfo(loginmanager::LoginEntranceInfo* info) override
    {
        static thread_local ThreadEndMark mark;
        mark.armed = true;
        entered = true;
        {
            std::unique_lock<std::mutex> guard(m_holdLock);
            m_holdWake.wait_for(guard, vyntest::kWaitTimeout, [&] { return m_letGo; });
        }
        Recorder::GetLoginEntranceInfo(info);
        ++reads;
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> guard(m_holdLock);
        m_letGo = true;
        m_holdWake.notify_all();
    }
    std::atomic<bool> entered{false};
    int reads = 0;

private:
    std::mutex m_holdLock;
    std::condition_variable m_holdWake;
    bool m_letGo = false;
};

// Whether the thread `tid` of this process is asleep in the kernel.
bool Asleep(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// The SDK frees its data source as soon as UnInit returns: the release waits, without a bound,
// for the task in flight that still reads it, and the manager's thread has ended by then.
TEST_F(LoginSequencerTest, ReleaseWaitsForTheTaskStillUsingTheDataSource)
{
    auto source = std::make_unique<HeldSource>();
    ASSERT_EQ(m_manager->SetNotify(&m_recorder, source.get()), S_OK);
    ASSERT_EQ(m_manager->StartUpdateServer(), 0);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return source->entered.load(); }));
    std::atomic<pid_t> releasingTid{0};
    std::atomic<bool> released{false};
    std::thread releasing([&] {
        releasingTid = gettid();
        m_manager->UnInit();
        Happened("UnInit returned");
        released = true;
    });
    ASSERT_TRUE(vyntest::WaitUntil([&] { return releasingTid != 0 && Asleep(releasingTid); }));
    EXPECT_FALSE(released);
    source->LetGo();
    releasing.join();
    {
        std::lock_guard<std::mutex> guard(g_orderLock);
        EXPECT_EQ(g_order, (Events{"manager thread ended", "UnInit returned"}));
    }
    EXPECT_EQ(source->reads, 1);
    source.reset();
    // Released, the manager refuses new work.
    EXPECT_NE(m_manager->StartAccountLogin(), 0);
}

} // namespace
