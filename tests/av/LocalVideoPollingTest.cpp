// The local video polling against a real thread pump, its clock stepped by hand: which users
// come in which order, who is skipped, how a stop is reported, and that nothing outlives UnInit.
#include "AVTestUtil.h"
#include "TestWait.h"
#include "av/MeetingLocalVideoPolling.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using meetingcore::MeetingLocalVideoPolling;
using meetingcore::VideoPollingParam;
using meetingcore::VideoPollingState;

// Offers the user list alone. The other components are null, so these tests hold only while the
// polling works without them.
class UsersOnly : public meetingcore::IMeetingDataContainer {
public:
    meetingcore::AppShareComponent* GetAppShareComponent() override { return nullptr; }
    meetingcore::AVShareComponent* GetAVShareComponent() override { return nullptr; }
    meetingcore::FileShareComponent* GetFileShareComponent() override { return nullptr; }
    meetingcore::MeetingUserManager* GetUserManager() override { return &users; }
    meetingcore::CCallInfoManager* GetCallInfoManager() override { return nullptr; }
    meetingcore::IMeetingConfig* GetMeetingConfig() override { return nullptr; }
    meetingcore::RolePermissionEngine* GetRolePermissionEngine() override { return nullptr; }
    meetingcore::ProductFunctionsEngine* GetProductFunctionsEngine() override { return nullptr; }
    meetingcore::TranslateEngine* GetTranslateEngine() override { return nullptr; }
    uint16_t GetMeetingSessionId() override { return 0; }
    meetingcore::MeetingUserManager users;
};

// Records what the polling reports. From the notify another thread calls into the polling and is
// waited for, which only works when the polling hands out copies after its lock.
class Recorder : public meetingcore::IMeetingLocalVideoPollingNotify {
public:
    void OnPollingList(const std::list<VideoPollingParam>& list) override
    {
        // Called on the delivering thread itself, whereas OnPollingEntry goes through a second
        // thread. A recursive lock held during the notify would let this call pass, but would
        // block that one.
        if (polling) polling->GetVideoPollingTableCopy();
        // Taken only after the call into the polling has returned, so the recorder's lock is not
        // held while the polling's lock is wanted.
        std::lock_guard<std::mutex> guard(lock);
        lists.emplace_back(list.begin(), list.end());
    }
    void OnPollingEntry(const VideoPollingState* state) override
    {
        if (polling) std::thread([this] { polling->GetVideoPollingTableCopy(); }).join();
        std::lock_guard<std::mutex> guard(lock);
        states.push_back(*state);
    }
    size_t StateCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return states.size();
    }
    size_t ListCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return lists.size();
    }
    // While null, the callbacks only record and do not call back.
    MeetingLocalVideoPolling* polling = nullptr;
    std::mutex lock;
    std::vector<VideoPollingState> states;
    std::vector<std::vector<VideoPollingParam>> lists;
};

// Screen and Window are fixed at 1 and 2 so that a test can check that they arrive in the reported
// state. The interval is in seconds.
VideoPollingParam Entry(uint8_t id, uint8_t status, uint32_t interval, std::list<uint32_t> users)
{
    VideoPollingParam param;
    param.ID = id;
    param.Status = status;
    param.Screen = 1;
    param.Window = 2;
    param.Interval = interval;
    param.UserList = std::move(users);
    return param;
}

class LocalVideoPollingTest : public avtest::AudioFixture {
protected:
    // Users, pump client and the recorder's back pointer are set before Init: it fails without a
    // pump, and a callback may come as soon as it has succeeded.
    void SetUp() override
    {
        avtest::AudioFixture::SetUp();
        meetingcore::RoomUserInfo local;
        local.UserID = 1;
        m_room.users.SetLocalUser(local);
        for (uint32_t id : {5u, 7u, 9u}) Join(id);
        m_polling.SetDataContainer(&m_room);
        m_polling.SetMsgPumpClient(Client());
        m_recorder.polling = &m_polling;
        ASSERT_TRUE(m_polling.Init(&m_recorder));
    }
    void TearDown() override
    {
        // Comes before the base's TearDown, which takes down what the pump client belongs to.
        m_polling.UnInit();
        avtest::AudioFixture::TearDown();
    }
    void Join(uint32_t id, uint8_t localFlag = 0)
    {
        meetingcore::RoomUserInfo user;
        user.UserID = id;
        user.LocalFlag = localFlag;
        m_room.users.AddUser(user);
    }
    // One step of the clock and the tick it causes.
    void Step()
    {
        // Read before the clock moves; read afterwards, it could already include the new tick, and
        // the wait would look for one more that does not come.
        uint64_t ticks = m_polling.GetTicksRun();
        m_clock.Advance(MeetingLocalVideoPolling::kTickMs);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return m_polling.GetTicksRun() > ticks; }));
        // A tick replaces what the previous one left undelivered: keep up as the meeting pump does.
        Drain();
    }
    // Everything posted so far has been delivered once the list asked for now arrives.
    void Drain()
    {
        // Counted before the request for the same reason: the answer may arrive before the next
        // line runs.
        size_t lists = m_recorder.ListCount();
        m_polling.RequestPollingList();
        ASSERT_TRUE(vyntest::WaitUntil([&] { return m_recorder.ListCount() > lists; }));
    }
    std::vector<std::pair<uint32_t, uint32_t>> Shown()
    {
        // Must come before the lock below, because Drain takes the recorder's mutex through
        // ListCount and would block on it.
        Drain();
        std::lock_guard<std::mutex> guard(m_recorder.lock);
        std::vector<std::pair<uint32_t, uint32_t>> shown;
        for (const VideoPollingState& s : m_recorder.states) shown.emplace_back(s.CurrentUserID, s.NextUserID);
        return shown;
    }
    using Shows = std::vector<std::pair<uint32_t, uint32_t>>;

    commonutil::ManualClock m_clock{1000};
    UsersOnly m_room;
    // Declared after the clock and the room it points to, so it is destroyed before them. The
    // recorder goes earlier still, which is why TearDown ends the polling first.
    MeetingLocalVideoPolling m_polling{&m_clock};
    Recorder m_recorder;
};

TEST_F(LocalVideoPollingTest, UsersComeInTurnEveryInterval)
{
    m_polling.OperateVideoPolling(MeetingLocalVideoPolling::kOperationAdd, Entry(3, 2, 1, {5, 7, 9}));
    Step();  // 500 ms after the add
    EXPECT_EQ(Shown(), (Shows{{5, 7}}));
    Step();  // half of the 1 s interval
    EXPECT_EQ(Shown(), (Shows{{5, 7}}));
    // The first user was shown at the first tick, so with two ticks to the interval the changes
    // fall on ticks 3 and 5: 7 then 9. Ticks 4 and 6 add nothing.
    Step();
    Step();
    Step();
    Step();
    EXPECT_EQ(Shown(), (Shows{{5, 7}, {7, 9}, {9, 5}}));
    std::lock_guard<std::mutex> guard(m_recorder.lock);
    const VideoPollingState& last = m_recorder.states.back();
    EXPECT_EQ(last.ID, 3);
    EXPECT_EQ(last.Operation, MeetingLocalVideoPolling::kStateRunning);
    EXPECT_EQ(last.Screen, 1);
    EXPECT_EQ(last.Window, 2);
    EXPECT_EQ(last.Interval, 1u);
}

TEST_F(LocalVideoPollingTest, DepartedUsersAreSkippedAndThePollRestarts)
{
    m_polling.OperateVideoPolling(MeetingLocalVideoPolling::kOperationAdd, Entry(3, 2, 0, {5, 7, 9}));
    Step();
    // The next user is simply the following one in the entry's list and is not checked for
    // presence. That is why the third state still names 7 after 5 although 7 is gone; only the
    // user about to be shown is checked.
    m_room.users.RemoveUser(7);
    Step();  // 7 gone: 9 follows 5
    Step();
    // Being found in the user list is not enough: the flag makes the polling pass over 7 again, so
    // this tick gives 9.
    Join(7, 1);  // listed again, but its flag says it has left
    Step();
    m_room.users.RemoveUser(9);
    m_room.users.RemoveUser(5);
    // The turn after 9 would be 5, but none of the three is left. The entry falls back to the head
    // of its list and reports 5 with 7 next, rather than going silent.
    Step();  // nobody from 5 on is present: start again at the first, unchecked
    EXPECT_EQ(Shown(), (Shows{{5, 7}, {9, 5}, {5, 7}, {9, 5}, {5, 7}}));
}

TEST_F(LocalVideoPollingTest, IntervalZeroAdvancesAtEveryTickAndShortListsNever)
{
    m_polling.OperateVideoPolling(MeetingLocalVideoPolling::kOperationAdd, Entry(1, 2, 0, {5, 7, 9}));
    // With one user or none there is nobody to change to, so these two entries report nothing, not
    // even a first state.
    m_polling.OperateVideoPolling(MeetingLocalVideoPolling::kOperationAdd, Entry(2, 2, 0, {5}));
    m_polling.OperateVideoPolling(MeetingLocalVideoPolling::kOperationAdd, Entry(4, 2, 0, {}));
    for (int i = 0; i < 4; ++i) Step();
    // Four ticks over three users: the fourth wraps around to the first pair.
    EXPECT_EQ(Shown(), (Shows{{5, 7}, {7, 9}, {9, 5}, {5, 7}}));
    std::lock_guard<std::mutex> guard(m_recorder.lock);
    for (const VideoPollingState& state : m_recorder.states) EXPECT_EQ(state.ID, 1);
}

TEST_F(LocalVideoPollingTest, StopIsReportedOnceAndLeavesTheList)
{
    m_polling.OperateVideoPolling(MeetingLocalVideoPolling::kOperationAdd, Entry(3, 2, 5, {5, 7, 9}));
    // Status 1 adds the entry without running it, so it sits in the table but produces no state.
    m_polling.OperateVideoPolling(MeetingLocalVideoPolling::kOperationAdd, Entry(8, 1, 5, {5, 7}));
    Step();
    // The entry passed with the stop has no users; the id says which poll is meant.
    m_polling.OperateVideoPolling(MeetingLocalVideoPolling::kOperationStop, Entry(3, 0, 5, {}));
    // The interval of 5 s is ten ticks, yet the stop is reported within these three: it does not
    // wait for the next change of user. The later ticks add no second report.
    Step();
    Step();
    Step();
    Drain();
    {
        std::lock_guard<std::mutex> guard(m_recorder.lock);
        ASSERT_EQ(m_recorder.states.size(), 2u);
        EXPECT_EQ(m_recorder.states[1].ID, 3);
        EXPECT_EQ(m_recorder.states[1].Operation, MeetingLocalVideoPolling::kStateStopped);
        ASSERT_FALSE(m_recorder.lists.empty());
        EXPECT_TRUE(m_recorder.lists.back().empty());  // entry 3 stopped, entry 8 added stopped
    }
    auto table = m_polling.GetVideoPollingTableCopy();
    // Stopping is not removing: both entries remain in the table, although the delivered list
    // leaves them out.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[3].Status, MeetingLocalVideoPolling::kEntryStopped);
}

TEST_F(LocalVideoPollingTest, UpdatesStartAndStopPollsAndUnknownOperationsDoNothing)
{
    m_polling.OperateVideoPolling(MeetingLocalVideoPolling::kOperationAdd, Entry(3, 1, 0, {5, 7}));
    // An update does not add: the table still has one entry afterwards.
    m_polling.OperateVideoPolling(MeetingLocalVideoPolling::kOperationUpdate, Entry(9, 2, 0, {5, 7}));  // unknown id
    m_polling.OperateVideoPolling(4, Entry(3, 2, 0, {5, 7}));  // neither adds nor removes
    m_polling.OperateVideoPolling(0, Entry(3, 2, 0, {5, 7}));
    Step();
    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(m_polling.GetVideoPollingTableCopy().size(), 1u);
    // The same id with status 2 starts the poll that was added stopped, beginning with its first
    // user.
    m_polling.OperateVideoPolling(MeetingLocalVideoPolling::kOperationUpdate, Entry(3, 2, 0, {5, 7}));
    Step();
    EXPECT_EQ(Shown(), (Shows{{5, 7}}));
    // Leaving status 2 is enough to have the stop reported, although the entry is not marked as
    // stopped.
    m_polling.OperateVideoPolling(MeetingLocalVideoPolling::kOperationUpdate, Entry(3, 3, 0, {5, 7}));
    Step();
    Drain();
    std::lock_guard<std::mutex> guard(m_recorder.lock);
    ASSERT_EQ(m_recorder.states.size(), 2u);
    EXPECT_EQ(m_recorder.states[1].Operation, MeetingLocalVideoPolling::kStateStopped);
    ASSERT_FALSE(m_recorder.lists.empty());
    ASSERT_EQ(m_recorder.lists.back().size(), 1u);  // Status 3 is not "stopped": still listed
}

TEST_F(LocalVideoPollingTest, UnInitJoinsTheThreadAndForgetsEverything)
{
    m_polling.OperateVideoPolling(MeetingLocalVideoPolling::kOperationAdd, Entry(3, 2, 0, {5, 7}));
    m_polling.UnInit();
    // Read after UnInit, so a tick that ran before the join cannot spoil the comparison.
    uint64_t ticks = m_polling.GetTicksRun();
    m_clock.Advance(10 * MeetingLocalVideoPolling::kTickMs);
    EXPECT_EQ(m_polling.GetTicksRun(), ticks);  // joined: nothing can tick any more
    EXPECT_TRUE(m_polling.GetVideoPollingTableCopy().empty());
    ASSERT_TRUE(m_polling.Init(&m_recorder));
    // The entry has to be added again after the second Init, and it starts from user 5 as a new
    // one does.
    m_polling.OperateVideoPolling(MeetingLocalVideoPolling::kOperationAdd, Entry(3, 2, 0, {5, 7}));
    Step();
    EXPECT_EQ(Shown(), (Shows{{5, 7}}));
}

TEST(LocalVideoPollingNoPump, InitFailsAndNothingRuns)
{
    commonutil::ManualClock clock;
    MeetingLocalVideoPolling polling(&clock);
    Recorder recorder;
    // No pump client was set. After this refusal, the add below is dropped rather than kept for a
    // later Init.
    EXPECT_FALSE(polling.Init(&recorder));
    polling.OperateVideoPolling(MeetingLocalVideoPolling::kOperationAdd, Entry(3, 2, 0, {5, 7}));
    polling.RequestPollingList();
    EXPECT_TRUE(polling.GetVideoPollingTableCopy().empty());
}

TEST(LocalVideoPollingNoPump, DestroyingARunningPollingJoinsItsThread)
{
    // The fixture's pump is needed for Init; the object dies without UnInit.
    class Fixture : public avtest::AudioFixture {
    public:
        void TestBody() override {}
        void Run()
        {
            SetUp();
            {
                // The inner scope destroys the polling while the pump still exists, and the clock,
                // declared first, outlives the polling that reads it.
                commonutil::ManualClock clock;
                MeetingLocalVideoPolling polling(&clock);
                polling.SetMsgPumpClient(Client());
                // Init accepts a null notify; the polling then ticks without reporting to anyone.
                ASSERT_TRUE(polling.Init(nullptr));
                clock.Advance(MeetingLocalVideoPolling::kTickMs);
                // Waiting for a tick proves that the thread really runs when the destructor has to
                // join it.
                ASSERT_TRUE(vyntest::WaitUntil([&] { return polling.GetTicksRun() > 0; }));
            }
            TearDown();
        }
    } fixture;
    fixture.Run();
}

} // namespace
