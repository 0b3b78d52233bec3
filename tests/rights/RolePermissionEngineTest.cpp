// The role-permission engine: the process-wide name table (built-in part fixed, run-time part
// guarded and bounded), role lookups, and the precedence of per-user states over roles.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data/MeetingUserManager.h"
#include "data/RolePermissionEngine.h"

using namespace meetingcore;

namespace {

// Gives the engine its user store through a borrowed pointer that a test may change at any time.
// The engine has to ask for it at each query: one test sets it to null after Create and expects
// denials at once.
struct Container : IRolePermissionContainer {
    MeetingUserManager* users = nullptr;
    MeetingUserManager* GetUserManager() override { return users; }
};

// The lookup is not read-only: an unknown name is added to the process-wide table and gets the
// next free index. A call placed before a size or name check therefore changes what that check
// sees.
uint32_t Index(const char16_t* name)
{
    return RolePermissionEngine::GetPermissionIndex(name);
}

std::shared_ptr<RoleList> Roles(std::initializer_list<std::pair<const char16_t*, std::set<std::u16string>>> roles)
{
    auto list = std::make_shared<RoleList>();
    for (const auto& r : roles) list->push_back(RoleInfo{r.first, r.second});
    return list;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        container.users = &users;
        // User 1 is the local user, the one that a null record, id 0 or a null role refers to in
        // the queries below. Its role holds nothing but Chat.
        RoomUserInfo local;
        local.UserID = 1;
        local.Role = u"attendee";
        users.SetLocalUser(local);
        ASSERT_TRUE(engine.Create(&container));
        // Besides host and attendee, each role has one permission that no other role has, such as
        // LockMeeting for admin. When an attendee without a stored state is granted one of these,
        // the grant can only come from the matching escalation.
        engine.Init(Roles({{u"host", {u"KickUser", u"Chat"}},
                           {u"attendee", {u"Chat"}},
                           {u"admin", {u"KickUser", u"LockMeeting"}},
                           {u"presenter", {u"Whiteboard"}},
                           {u"old_presenter", {u"CreateWhiteboard"}},
                           {u"data_sharer", {u"Appshare"}},
                           {u"super", {u"CloseMeeting"}}}),
                    std::make_shared<RolePermissionMap>());
    }

    // Members are destroyed in reverse order, so the engine goes before the container and the
    // store it reads. Keep the engine last.
    MeetingUserManager users;
    Container container;
    RolePermissionEngine engine;
};

// Slot 0 belongs to the table but names nothing. The built-in names fill 1 to 95, so the first
// name learnt at run time gets 96.
TEST(PermissionTable, BuiltInNames)
{
    MeetingUserManager users;
    Container container;
    container.users = &users;
    RolePermissionEngine engine;
    EXPECT_EQ(engine.GetPermissionName(1), nullptr); // not bound yet
    ASSERT_TRUE(engine.Create(&container));
    EXPECT_FALSE(engine.IsInit());
    EXPECT_EQ(std::u16string(engine.GetPermissionName(1)), u"Audio");
    EXPECT_EQ(std::u16string(engine.GetPermissionName(44)), u"Chat");
    EXPECT_EQ(std::u16string(engine.GetPermissionName(84)), u"ConfigOthersApplyBroadcastAudo");
    EXPECT_EQ(std::u16string(engine.GetPermissionName(95)), u"CreateH5Vote");
    EXPECT_EQ(engine.GetPermissionName(0), nullptr);
    // Slot 96 must still be empty here, so this check has to stay ahead of the lookup of "chat",
    // which fills it.
    EXPECT_EQ(engine.GetPermissionName(96), nullptr);
    EXPECT_EQ(Index(u"Chat"), 44u);
    EXPECT_EQ(Index(u"chat"), 96u); // case counts: a new name
    EXPECT_EQ(Index(u""), 0u);
    // 95 built-in names and slot 0 make 96 entries, and "chat" is the one addition: 97.
    EXPECT_EQ(RolePermissionEngine::GetPermissionTableSize(), 97u);
    EXPECT_FALSE(RolePermissionEngine().Create(nullptr));
}

// Another meeting's engine (a second meeting, a sub-meeting) must not drop the names the first
// one's indices point to; once no other engine is left, a new creation starts the table afresh.
TEST(PermissionTable, RunTimeNamesAreKeptWhileAnotherEngineUsesThemAndBounded)
{
    MeetingUserManager users;
    Container container;
    container.users = &users;
    // Held by pointer so that the test can end this engine's life halfway and leave `second` as
    // the sole user of the table.
    auto first = std::make_unique<RolePermissionEngine>();
    ASSERT_TRUE(first->Create(&container));
    EXPECT_EQ(Index(u"ServerOnly"), 96u);
    EXPECT_EQ(Index(u"ServerOnly"), 96u);
    EXPECT_EQ(Index(u"ServerOther"), 97u);
    first->Init(Roles({{u"host", {u"ServerOnly"}}}), std::make_shared<RolePermissionMap>());
    const char16_t* kept = first->GetPermissionName(96);
    ASSERT_NE(kept, nullptr);

    RolePermissionEngine second;
    ASSERT_TRUE(second.Create(&container));
    // The first engine's host role was set up with the name at index 96. Had the second Create
    // dropped that name, the index would mean nothing or pass to the next new name.
    EXPECT_TRUE(first->HasRolePermission(96, u"host"));
    EXPECT_EQ(std::u16string(second.GetPermissionName(96)), u"ServerOnly");
    EXPECT_EQ(Index(u"SecondOnly"), 98u);
    // Created again while the other engine lives: still nothing dropped.
    ASSERT_TRUE(second.Create(&container));
    EXPECT_EQ(Index(u"SecondOnly"), 98u);

    first.reset();
    ASSERT_TRUE(second.Create(&container));
    EXPECT_EQ(second.GetPermissionName(96), nullptr);
    EXPECT_EQ(std::u16string(kept), u"ServerOnly"); // a name handed out earlier stays readable
    // The same name had index 97 before the restart. An index holds only for the table it was
    // taken from and must be looked up again once the table has started afresh.
    EXPECT_EQ(Index(u"ServerOther"), 96u);

    // The run-time part takes kMaxExtraPermissionNames names; more are refused and never grant.
    for (uint32_t i = RolePermissionEngine::GetPermissionTableSize(); i < kBuiltinPermissionCount + kMaxExtraPermissionNames;
         ++i)
        ASSERT_EQ(Index((u"Extra" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                         std::u16string(i / 26 + 1, u'x'))
                            .c_str()),
                  i);
    // The loop above starts at 97, because ServerOther holds 96, and makes a different name from
    // each i: 97 gives the letter T (97 % 26 = 19) and four x (97 / 26 + 1). A repeated name would
    // return its old index and stop the test.
    EXPECT_EQ(RolePermissionEngine::GetPermissionTableSize(), kBuiltinPermissionCount + kMaxExtraPermissionNames);
    EXPECT_EQ(Index(u"OneTooMany"), kNoPermissionIndex);
    EXPECT_EQ(Index(u"Chat"), 44u); // built-in names are always found
    EXPECT_FALSE(second.HasRolePermission(kNoPermissionIndex, u"host"));
    EXPECT_EQ(RolePermissionEngine::GetPermissionIndex(std::u16string(kMaxPermissionNameLength + 1, u'z')),
              kNoPermissionIndex);
    ASSERT_TRUE(second.Create(&container));
    EXPECT_EQ(RolePermissionEngine::GetPermissionTableSize(), kBuiltinPermissionCount);
}

// Four threads look up the same 200 names together, two upwards and two downwards. Which name gets
// which index is left open; what must hold is that all threads agree and that no two names share
// an index.
TEST(PermissionTable, ConcurrentAdditionsGiveOneIndexPerName)
{
    MeetingUserManager users;
    Container container;
    container.users = &users;
    RolePermissionEngine engine;
    ASSERT_TRUE(engine.Create(&container));
    constexpr int kNames = 200;
    // Each thread writes only to its own row, sized beforehand, so the rows need no lock; they are
    // read after the joins.
    std::vector<std::vector<uint32_t>> seen(4, std::vector<uint32_t>(kNames));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &seen] {
            for (int k = 0; k < kNames; ++k) {
                int n = (t % 2) ? kNames - 1 - k : k; // half the threads walk backwards
                // n = 27 gives the letter b and two # signs; letter and run length together are
                // different for each n.
                std::u16string name = u"Concurrent" + std::u16string(1, static_cast<char16_t>(u'a' + n % 26)) +
                                      std::u16string(n / 26 + 1, u'#');
                seen[t][n] = RolePermissionEngine::GetPermissionIndex(name);
                std::u16string back;
                // A name must be readable as soon as its index has been returned, even while other
                // threads are still adding names.
                EXPECT_TRUE(RolePermissionEngine::GetPermissionNameAt(seen[t][n], &back));
                EXPECT_EQ(back, name);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[t], seen[0]);
    // Sorting brings equal indices side by side, where adjacent_find reveals two names that got
    // the same one.
    std::vector<uint32_t> sorted = seen[0];
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(RolePermissionEngine::GetPermissionTableSize(), kBuiltinPermissionCount + kNames);
}

// One row of the precedence rules: a user with these flags and stored states asks for a permission.
struct Row {
    const char* what;
    const char16_t* role;
    uint8_t dataState, dataSharerState, managerState, superManager;
    std::vector<std::pair<std::u16string, PermissionState>> states; // applied in order
    const char16_t* permission;
    bool granted;
};

TEST_F(EngineTest, PrecedenceOfStoredStatesRolesAndEscalation)
{
    const Row rows[] = {
        {"the role grants", u"host", 0, 0, 0, 0, {}, u"KickUser", true},
        {"the role lacks it", u"attendee", 0, 0, 0, 0, {}, u"KickUser", false},
        {"a stored 0 wins over the role", u"host", 0, 0, 0, 0, {{u"KickUser", PS_DENIED}}, u"KickUser", false},
        {"state 2 removes the stored state", u"host", 0, 0, 0, 0, {{u"KickUser", PS_DENIED}, {u"KickUser", PS_UNSET}},
         u"KickUser", true},
        {"a stored 1 grants without the role", u"attendee", 0, 0, 0, 0, {{u"KickUser", PS_GRANTED}}, u"KickUser",
         true},
        {"a later 0 overwrites a stored 1", u"attendee", 0, 0, 0, 0,
         {{u"KickUser", PS_GRANTED}, {u"KickUser", PS_DENIED}}, u"KickUser", false},
        {"a state for another name changes nothing", u"host", 0, 0, 0, 0, {{u"Chat", PS_DENIED}}, u"KickUser", true},
        {"admin escalation (ManagerState 2)", u"attendee", 0, 0, 2, 0, {}, u"LockMeeting", true},
        {"ManagerState 1 is no escalation", u"attendee", 0, 0, 1, 0, {}, u"LockMeeting", false},
        {"a stored 0 wins over admin escalation", u"attendee", 0, 0, 2, 0, {{u"LockMeeting", PS_DENIED}},
         u"LockMeeting", false},
        {"presenter escalation (DataState 2)", u"attendee", 2, 0, 0, 0, {}, u"Whiteboard", true},
        {"old_presenter escalation (DataState 2)", u"attendee", 2, 0, 0, 0, {}, u"CreateWhiteboard", true},
        {"DataState 1 is no escalation", u"attendee", 1, 0, 0, 0, {}, u"Whiteboard", false},
        {"data_sharer escalation", u"attendee", 0, 2, 0, 0, {}, u"Appshare", true},
        {"super escalation (any non-zero)", u"attendee", 0, 0, 0, 1, {}, u"CloseMeeting", true},
        {"no super without the flag", u"attendee", 0, 0, 0, 0, {}, u"CloseMeeting", false},
        {"an unknown role grants nothing", u"visitor", 0, 0, 0, 0, {}, u"Chat", false},
        {"role codes are case-sensitive", u"Host", 0, 0, 0, 0, {}, u"KickUser", false},
    };
    // Ids start at 101 and each run takes a new one, so states stored for one row cannot reach the
    // next, and none meets local user 1.
    uint32_t id = 100;
    for (const Row& row : rows) {
        // The same states go in first as one list per user and then one by one. Both paths must
        // apply them in order and lead to the same answer.
        for (bool single : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (single ? " (single changes)" : " (user list)"));
            RoomUserInfo user;
            user.UserID = ++id;
            user.Role = row.role;
            user.DataState = row.dataState;
            user.DataSharerState = row.dataSharerState;
            user.ManagerState = row.managerState;
            user.SuperManager = row.superManager;
            users.AddUser(user);
            if (single) {
                for (const auto& s : row.states) engine.SetUserPermission(user.UserID, s.first, s.second);
            } else {
                UserPermissionMap map;
                map[user.UserID].assign(row.states.begin(), row.states.end());
                engine.SetUserPermissions(map);
            }
            uint32_t index = Index(row.permission);
            EXPECT_EQ(engine.HasUserPermission(index, &user), row.granted);
            EXPECT_EQ(engine.HasUserPermissionById(index, user.UserID), row.granted);
            uint8_t result = 9;
            // For a role that is not in the list, such as visitor, either return value passes; for
            // a known role the array form must succeed.
            EXPECT_TRUE(engine.CheckUserPermissions(&result, {index}, &user) || !engine.FindRole(row.role));
        }
    }
}

TEST_F(EngineTest, LocalUserUnknownUsersAndOutOfRangeIndices)
{
    // Null record and id 0 mean the local user (an attendee: Chat yes, KickUser no).
    EXPECT_TRUE(engine.HasUserPermission(Index(u"Chat"), nullptr));
    EXPECT_TRUE(engine.HasUserPermissionById(Index(u"Chat"), 0));
    EXPECT_FALSE(engine.HasUserPermissionById(Index(u"KickUser"), 0));
    engine.SetUserPermission(1, u"KickUser", PS_GRANTED);
    // The state was stored under id 1 and is found through id 0, so 0 has to become the local
    // user's id before stored states are read.
    EXPECT_TRUE(engine.HasUserPermissionById(Index(u"KickUser"), 0));
    // An unknown id with no stored state is denied; with a stored 1 it is granted.
    EXPECT_FALSE(engine.HasUserPermissionById(Index(u"Chat"), 4242));
    engine.SetUserPermission(4242, u"Chat", PS_GRANTED);
    EXPECT_TRUE(engine.HasUserPermissionById(Index(u"Chat"), 4242));
    EXPECT_EQ(engine.GetUserPermissionState(Index(u"Chat"), 4242), 1);
    // 2 means that nothing is stored for this name; it does not say whether the user is allowed.
    // An index outside the table gives the same answer.
    EXPECT_EQ(engine.GetUserPermissionState(Index(u"Audio"), 4242), 2);
    EXPECT_EQ(engine.GetUserPermissionState(9999, 4242), 2);
    // Other values than 0, 1 and 2 change nothing.
    engine.SetUserPermission(4242, u"Chat", static_cast<PermissionState>(7));
    EXPECT_EQ(engine.GetUserPermissionState(Index(u"Chat"), 4242), 1);
    // Indices beyond the table never grant, whatever is stored.
    EXPECT_FALSE(engine.HasUserPermission(RolePermissionEngine::GetPermissionTableSize(), nullptr));
    EXPECT_FALSE(engine.HasUserPermission(0, nullptr));
    // An empty list creates the user's entry and nothing else.
    UserPermissionMap empty{{77, {}}};
    engine.SetUserPermissions(empty);
    EXPECT_EQ(engine.GetUserPermissionState(Index(u"Chat"), 77), 2);

    // Without a user store nothing is granted.
    container.users = nullptr;
    // User 4242 still has a stored 1 for Chat, yet the missing store decides first and denies.
    EXPECT_FALSE(engine.HasUserPermissionById(Index(u"Chat"), 4242));
    EXPECT_FALSE(engine.HasUserPermission(Index(u"Chat"), nullptr));
}

TEST_F(EngineTest, RoleQueriesAndChanges)
{
    // 0 and 5000 are not valid indices. They must yield 0 in their own slots without making the
    // whole call fail.
    std::vector<uint32_t> indices{Index(u"KickUser"), Index(u"Chat"), 0, 5000};
    // 9 is neither answer, so a slot that the engine leaves unwritten shows up in the comparison.
    uint8_t results[4] = {9, 9, 9, 9};
    ASSERT_TRUE(engine.CheckRolePermissions(results, indices, u"host"));
    EXPECT_EQ(std::vector<uint8_t>(results, results + 4), (std::vector<uint8_t>{1, 1, 0, 0}));
    ASSERT_TRUE(engine.CheckRolePermissions(results, indices, nullptr)); // the local user's role
    EXPECT_EQ(std::vector<uint8_t>(results, results + 4), (std::vector<uint8_t>{0, 1, 0, 0}));
    EXPECT_FALSE(engine.CheckRolePermissions(results, indices, u"nobody"));
    EXPECT_FALSE(engine.CheckRolePermissions(results, {}, u"host"));
    EXPECT_FALSE(engine.CheckRolePermissions(nullptr, indices, u"host"));

    engine.UpdateRolePermission(u"attendee", u"KickUser", true);
    EXPECT_TRUE(engine.HasRolePermission(Index(u"KickUser"), u"attendee"));
    engine.UpdateRolePermission(u"attendee", u"KickUser", false);
    engine.UpdateRolePermission(u"attendee", u"NotThere", false);
    engine.UpdateRolePermission(u"nobody", u"Chat", true);
    EXPECT_FALSE(engine.HasRolePermission(Index(u"KickUser"), u"attendee"));
    EXPECT_TRUE(engine.HasRolePermission(Index(u"Chat"), u"attendee"));

    // The per-entry rule of the user evaluation: the stored 0 wins in the array form too.
    RoomUserInfo host;
    host.UserID = 50;
    host.Role = u"host";
    users.AddUser(host);
    engine.SetUserPermission(50, u"Chat", PS_DENIED);
    ASSERT_TRUE(engine.CheckUserPermissionsById(results, indices, 50));
    EXPECT_EQ(std::vector<uint8_t>(results, results + 4), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_FALSE(engine.CheckUserPermissionsById(results, indices, 51));
}

TEST(RoleCaches, ManagerAndNormalRolesIgnoreCaseAndKeepTheFirstList)
{
    MeetingUserManager users;
    Container container;
    container.users = &users;
    RolePermissionEngine engine;
    ASSERT_TRUE(engine.Create(&container));
    engine.Init(Roles({{u"attendee", {}}, {u"Presenter", {u"Whiteboard"}}, {u"ADMIN", {}}, {u"data_sharer", {}},
                       {u"guest", {}}}),
                std::make_shared<RolePermissionMap>());
    EXPECT_TRUE(engine.IsInit());
    // Role lookup matches case exactly, though the role lists below ignore it and count Presenter
    // and ADMIN as manager roles.
    EXPECT_FALSE(engine.HasRolePermission(Index(u"Whiteboard"), u"presenter"));
    EXPECT_TRUE(engine.HasRolePermission(Index(u"Whiteboard"), u"Presenter"));
    EXPECT_EQ(*engine.GetManagerRoles(), (std::vector<std::u16string>{u"Presenter", u"ADMIN"}));
    EXPECT_EQ(*engine.GetNormalRoles(), (std::vector<std::u16string>{u"attendee", u"guest"}));
    // The manager list had two entries before GetNormalRoles ran and has three after it, with
    // data_sharer added. The two getters thus share state, and the order of these calls is part of
    // the test.
    EXPECT_EQ(*engine.GetManagerRoles(), (std::vector<std::u16string>{u"Presenter", u"ADMIN", u"data_sharer"}));

    engine.Init(Roles({{u"super", {}}}), std::make_shared<RolePermissionMap>());
    EXPECT_EQ(engine.GetNormalRoles()->size(), 2u); // filled once, from the first list
    EXPECT_EQ(engine.GetManagerRoles()->front(), u"Presenter");
}

} // namespace
