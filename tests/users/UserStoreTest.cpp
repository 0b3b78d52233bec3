// The meeting's user store: which map a record lands in, what survives Clear, the counts, the
// copies handed out and the state setters, plus several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "data/MeetingUserManager.h"

using namespace meetingcore;

namespace {

// Builds the smallest record the tests need. The default type 1 makes it an ordinary room user and
// the default data state 0 keeps it out of the data state lookups, so a test passes only the
// values it is about.
RoomUserInfo User(uint32_t id, int32_t terminalType = 1, uint8_t dataState = 0)
{
    RoomUserInfo u;
    u.UserID = id;
    u.TerminalType = terminalType;
    u.DataState = dataState;
    u.Contact.DisplayName = u"user";
    return u;
}

// Sets the ID inside the channel only. The caller also picks the key in the Video map, and the
// tests keep the two equal.
VideoChannel Channel(uint8_t id, uint8_t state)
{
    VideoChannel c;
    c.ID = id;
    c.State = state;
    return c;
}

// Gives each test a new store whose local user has id 100 and one video channel under key 1.
// Counts in these tests therefore start at 1, and id 100 stands for the local user throughout.
class UserStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        RoomUserInfo local = User(100);
        local.Video[1] = Channel(1, 0);
        store.SetLocalUser(local);
    }
    MeetingUserManager store;
};

} // namespace

// Uses a bare store instead of the fixture, because SetUp would already have replaced the initial
// local record that is checked here.
TEST(UserStoreFresh, LocalUserIsZeroAndCountsOne)
{
    MeetingUserManager store;
    EXPECT_EQ(store.GetLocalUserID(), 0u);
    EXPECT_EQ(store.GetUserCount(), 1);
    EXPECT_EQ(store.GetVisibleUserCount(), 1);
    // Compares pointers, so id 0 has to lead to the local record itself and not to an equal one in
    // the room map.
    EXPECT_EQ(store.GetUser(0), store.GetLocalUser());
    EXPECT_FALSE(store.HasDataStateUser());
    EXPECT_EQ(store.GetLocalUser()->SeatList, 1000);
}

// Types 6, 16 and 26 all leave 6 when divided by 10 and are kept out of the room map. The negative
// types pin the sign handling: -4 would give 6 under a modulo that wraps to positive, and -6 would
// match if the sign were dropped, yet both must be added.
TEST_F(UserStore, AddUserRefusesLocalAndTerminalRecords)
{
    struct Case {
        uint32_t id;
        int32_t terminalType;
        bool added;
    } cases[] = {
        {100, 1, false}, // the local id
        {1, 6, false},   {2, 16, false}, {3, 26, false},
        {4, -6, true}, // signed remainder -6 is not a terminal
        {5, -4, true},   {6, 1, true},   {7, 0, true},
    };
    for (const Case& c : cases) {
        store.AddUser(User(c.id, c.terminalType));
        EXPECT_EQ(store.GetUserMap()->count(c.id) == 1, c.added) << "id " << c.id;
    }
    // Adding id 100 above must not have put a second record in front of the local one, so both
    // getters still return the same pointer.
    EXPECT_EQ(store.GetUser(100), store.GetLocalUser());
}

TEST_F(UserStore, FirstRecordWinsUntilUpdated)
{
    RoomUserInfo first = User(5);
    first.Contact.DisplayName = u"first";
    RoomUserInfo second = User(5);
    second.Contact.DisplayName = u"second";
    // Both records carry id 5 and differ only in name, so the name shows which one was kept. A
    // repeated add is not an update; replacing the record takes UpdateUser.
    store.AddUser(first);
    store.AddUser(second);
    EXPECT_EQ(store.GetUser(5)->Contact.DisplayName, u"first");
    EXPECT_TRUE(store.UpdateUser(5, second));
    EXPECT_EQ(store.GetUser(5)->Contact.DisplayName, u"second");
    // Unknown ids change nothing but still answer true.
    EXPECT_TRUE(store.UpdateUser(77, second));
    EXPECT_EQ(store.GetUser(77), nullptr);
    // The local id replaces the local record.
    RoomUserInfo local = User(100);
    local.Contact.DisplayName = u"me";
    store.UpdateUser(100, local);
    EXPECT_EQ(store.GetLocalUser()->Contact.DisplayName, u"me");
}

TEST_F(UserStore, TerminalUsersLiveInTheirOwnMap)
{
    store.AddTerminalUser(User(8, 16));
    store.AddTerminalUser(User(9, 1));   // not a terminal
    store.AddTerminalUser(User(100, 6)); // the local id
    // GetUser does not see terminal users, while FindUser does. Code that may be handed a terminal
    // id has to use FindUser or FindTerminalUser.
    EXPECT_EQ(store.GetUser(8), nullptr);
    ASSERT_NE(store.FindUser(8), nullptr);
    EXPECT_EQ(store.FindTerminalUser(8), store.FindUser(8));
    EXPECT_EQ(store.FindUser(9), nullptr);
    // A second argument of 0 asks whether the user is a terminal of whatever type. Another value
    // must equal the stored type exactly, so 6 fails for a user of type 16 although both are
    // terminal types.
    EXPECT_TRUE(store.IsTerminalUserType(8, 0));
    EXPECT_TRUE(store.IsTerminalUserType(8, 16));
    EXPECT_FALSE(store.IsTerminalUserType(8, 6));
    EXPECT_FALSE(store.IsTerminalUserType(9, 0));
    EXPECT_TRUE(store.IsTerminalUserType(0, 1)); // id 0 compares the local user's type
    EXPECT_FALSE(store.IsTerminalUserType(0, 6));
    EXPECT_EQ(store.GetUserCount(), 1);

    RoomUserInfo update = User(8, 16);
    update.Contact.DisplayName = u"terminal";
    // The same UpdateUser call that serves room users also reaches the terminal map, so the caller
    // needs no separate path.
    store.UpdateUser(8, update);
    EXPECT_EQ(store.FindUser(8)->Contact.DisplayName, u"terminal");

    store.Clear(); // keeps terminal users
    EXPECT_NE(store.FindUser(8), nullptr);
    store.RemoveUser(8);
    EXPECT_EQ(store.FindUser(8), nullptr);
}

TEST_F(UserStore, RemoveAndTakeUser)
{
    store.AddUser(User(3));
    store.RemoveUser(100); // the local id: nothing
    EXPECT_EQ(store.GetLocalUserID(), 100u);
    RoomUserInfo taken;
    EXPECT_TRUE(store.TakeUser(3, taken));
    EXPECT_EQ(taken.UserID, 3u);
    // The first take removed the record, so a second one for the same id has nothing to hand out.
    EXPECT_FALSE(store.TakeUser(3, taken));
    EXPECT_TRUE(store.TakeUser(100, taken)); // copied, and the local user stays
    EXPECT_EQ(store.GetLocalUserID(), 100u);

    store.AddTerminalUser(User(4, 6));
    EXPECT_TRUE(store.TakeUser(4, taken));
    EXPECT_EQ(store.FindUser(4), nullptr);
}

TEST_F(UserStore, DepartedUsersAndClear)
{
    store.AddUser(User(3));
    store.AddDepartedUser(User(3));
    store.AddDepartedUser(User(100)); // no local-id check here
    store.AddDepartedUser(User(5, 26)); // terminals never depart into this map
    EXPECT_NE(store.GetDepartedUser(3), nullptr);
    EXPECT_NE(store.GetDepartedUser(100), nullptr);
    EXPECT_EQ(store.GetDepartedUser(5), nullptr);
    RoomUserInfo* copy = nullptr;
    ASSERT_TRUE(store.GetDepartedUserCopy(3, &copy));
    // The copy must be a separate object from the stored record, since it is given back through
    // FreeUserCopy while the store keeps its own.
    EXPECT_NE(copy, store.GetDepartedUser(3));
    store.FreeUserCopy(copy);
    EXPECT_FALSE(store.GetDepartedUserCopy(9, &copy));

    store.Clear();
    EXPECT_EQ(store.GetUser(3), nullptr);
    EXPECT_EQ(store.GetDepartedUser(3), nullptr);
    EXPECT_EQ(store.GetLocalUserID(), 100u);
}

TEST_F(UserStore, CountsLeaveOutFlaggedUsersOnlyFromTheVisibleCount)
{
    store.AddUser(User(1));
    RoomUserInfo flagged = User(2);
    flagged.LocalFlag = 1;
    store.AddUser(flagged);
    store.AddTerminalUser(User(3, 6));
    store.AddDepartedUser(User(4));
    // Three are the local user, user 1 and flagged user 2. Terminal user 3 and departed user 4 are
    // in neither count, and the visible count drops user 2 as well.
    EXPECT_EQ(store.GetUserCount(), 3);
    EXPECT_EQ(store.GetVisibleUserCount(), 2);
    EXPECT_NE(store.GetUser(2), nullptr);
}

TEST_F(UserStore, DataStateUserIsTheLowestId)
{
    RoomUserInfo* copy = nullptr;
    EXPECT_FALSE(store.GetDataStateUserCopy(&copy));
    // Id 7 goes in before 3, so a lookup by insertion order would return the wrong user. Id 1 is
    // lower than both but has data state 1, which must not qualify; a test for merely nonzero
    // would pick it.
    store.AddUser(User(7, 1, 2));
    store.AddUser(User(3, 1, 2));
    store.AddUser(User(1, 1, 1));
    EXPECT_TRUE(store.HasDataStateUser());
    ASSERT_TRUE(store.GetDataStateUserCopy(&copy));
    EXPECT_EQ(copy->UserID, 3u);
    store.FreeUserCopy(copy);
    store.FreeUserCopy(nullptr);
}

TEST_F(UserStore, UserCopiesAreOwnedByTheCaller)
{
    store.AddUser(User(3));
    RoomUserInfo* copy = nullptr;
    ASSERT_TRUE(store.GetUserCopy(0, &copy));
    EXPECT_EQ(copy->UserID, 100u);
    store.FreeUserCopy(copy);
    ASSERT_TRUE(store.GetUserCopy(3, &copy));
    // Writing to the copy must leave the stored record at 0, which shows that the two share no
    // state.
    copy->DataState = 9;
    EXPECT_EQ(store.GetUser(3)->DataState, 0);
    store.FreeUserCopy(copy);
    // The pointer still holds the freed address, so it is cleared first; the null check below then
    // shows that a failed lookup hands out no record.
    copy = nullptr;
    EXPECT_FALSE(store.GetUserCopy(4, &copy));
    EXPECT_EQ(copy, nullptr);
}

TEST_F(UserStore, AudioAndVideoSetters)
{
    RoomUserInfo other = User(3);
    other.Video[2] = Channel(2, 0);
    store.AddUser(other);
    store.AddTerminalUser(User(4, 6));
    // Users 3, 4 and 5 put one record in each of the room, terminal and departed maps, so the
    // setters' answers show which maps they search.
    store.AddDepartedUser(User(5));

    EXPECT_TRUE(store.SetUserAudioState(100, 2));
    EXPECT_EQ(store.GetLocalUser()->Audio.State, 2);
    EXPECT_TRUE(store.SetUserAudioState(3, 1));
    EXPECT_EQ(store.GetUser(3)->Audio.State, 1);
    EXPECT_FALSE(store.SetUserAudioState(4, 1)); // terminal users are not searched
    EXPECT_FALSE(store.SetUserAudioState(5, 1)); // nor departed ones
    EXPECT_FALSE(store.SetUserAudioState(0, 1)); // 0 is looked for among room users

    EXPECT_TRUE(store.SetUserVideoState(100, 1, 2));
    EXPECT_EQ(store.GetLocalUser()->Video.at(1).State, 2);
    EXPECT_TRUE(store.SetUserVideoState(100, 9, 2)); // missing channel: true, no change
    EXPECT_EQ(store.GetLocalUser()->Video.count(9), 0u);
    EXPECT_TRUE(store.SetUserVideoFlag(100, 1, 7));
    EXPECT_EQ(store.GetLocalUser()->Video.at(1).Flag, 7);

    EXPECT_TRUE(store.SetUserVideoState(3, 2, 2));
    EXPECT_EQ(store.GetUser(3)->Video.at(2).State, 2);
    EXPECT_TRUE(store.SetUserVideoState(3, 5, 2)); // missing channel of a room user: still true
    EXPECT_TRUE(store.SetUserVideoFlag(3, 2, 1));
    EXPECT_EQ(store.GetUser(3)->Video.at(2).Flag, 1);
    // User 4 exists, but as a terminal user, and 42 exists nowhere. Both answer false, unlike a
    // missing channel on a user who is found.
    EXPECT_FALSE(store.SetUserVideoState(4, 0, 1));
    EXPECT_FALSE(store.SetUserVideoFlag(42, 0, 1));
}

// Nothing reads the department lists back, so what this guards is how they are written: a null
// list is ignored, each setter copies the caller's list (which goes away right after) and takes
// the store's lock, as the session thread sets them while other threads use the store. A kept
// pointer shows under AddressSanitizer, a missing lock as a crash there or a ThreadSanitizer report.
TEST_F(UserStore, DepartmentLists)
{
    store.SetDeptList(nullptr);
    constexpr int kThreads = 4;
    // Holds the threads back until all are started, so that their loops overlap instead of running
    // one after another.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 300; ++i) {
                // List lengths run from 1 to 40 and differ between threads at the same step: with
                // i = 10, thread 0 gives 11 entries and thread 2 gives 25. Each set thus replaces
                // a list of another size.
                auto depts = std::make_unique<std::list<DeptNodeInfo>>(static_cast<size_t>(1 + (t * 7 + i) % 40));
                for (DeptNodeInfo& d : *depts) d.Name = u"department with a name longer than the small buffer";
                store.SetDeptList(depts.get());
                store.SetRoomDeptList(depts.get());
                store.UpdateRoomDeptList(depts.get());
                depts.reset();
                // Each thread adds its own single id 300 times. Repeats do not add to the count,
                // which is why the total below is 1 + 4 = 5.
                store.AddUser(User(5000 + static_cast<uint32_t>(t)));
                store.GetUserCount();
            }
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(store.GetUserCount(), 1 + kThreads);
}

TEST_F(UserStore, ManyThreadsAddUpdateTakeAndCount)
{
    constexpr int kThreads = 6;
    constexpr uint32_t kPerThread = 300;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (uint32_t i = 0; i < kPerThread; ++i) {
                // Gives every thread its own range of 300 ids, from 1000 to 1299 for thread 0 up
                // to 2500 to 2799 for thread 5. No other thread can take an id first, so the
                // TakeUser below must succeed.
                uint32_t id = 1000 + t * kPerThread + i;
                store.AddUser(User(id));
                store.UpdateUser(id, User(id, 1, 2));
                store.SetUserAudioState(id, 1);
                RoomUserInfo* copy = nullptr;
                if (store.GetUserCopy(id, &copy)) store.FreeUserCopy(copy);
                store.GetVisibleUserCount();
                if (i % 2) {
                    RoomUserInfo taken;
                    EXPECT_TRUE(store.TakeUser(id, taken));
                    // Moves the taken user on to the departed map, which the count leaves out.
                    // Take and add are two separate calls, so in between the user is in neither
                    // map.
                    store.AddDepartedUser(taken);
                }
            }
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    // Odd steps take their user out again, leaving 150 of 300 per thread: 1 + 6 * 150 = 901. A
    // lost or doubled insert would change this number.
    EXPECT_EQ(store.GetUserCount(), 1 + kThreads * static_cast<int>(kPerThread / 2));
    // The users that stay were updated to data state 2, so at least one must be found.
    EXPECT_TRUE(store.HasDataStateUser());
}
