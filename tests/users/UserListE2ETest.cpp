// Two meeting sessions in one room on the local meeting server: each keeps its own user store
// from what the server pushes, the way the room keeps it (user list, state changes, leaves).
#include "SessionTestEnv.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <map>
#include <memory>
#include <mutex>

#include "protocol/MeetingServerProtocol.h"
#include "data/MeetingUserManager.h"
#include "session/SessionEventProcess.h"
#include "TestServers.h"

using namespace meetingcore;
using sessiontest::SessionEnv;

namespace {

// Must equal the room_id in the fixture's JSON and in the script that WrongPasswordIsRefused
// installs, since Enter sends it as the room to log in to.
constexpr uint32_t kRoomId = 1234;

using vyntest::WaitUntil;

// One SDK session in the room: a meeting-session processor and the user store that its events
// keep, updated on the owner pump's thread.
class Member {
public:
    // A constructor cannot report failure to the test, so the result of Init is kept in m_ready
    // and Enter returns false on it. The user id goes into the store first, because Enter and the
    // login reply handler both read it back from there.
    Member(SessionEnv& env, uint32_t userId, std::u16string name)
        : m_env(env), m_processor(new MeetingServerEventProcess), m_name(std::move(name))
    {
        RoomUserInfo local;
        local.UserID = userId;
        store.SetLocalUser(local);
        m_ready = m_processor.Init(&env.owner, env.connection, env.pumps);
    }
    // The callback given to Create2 captures this. Fields are destroyed in reverse order, so
    // m_mutex and m_handled would go before m_processor; shutting the processor down in the
    // destructor body happens while all of them still exist.
    ~Member() { m_processor.UnInit(); }

    // True means that the session was created and the login request was handed over, not that the
    // room accepted it. A refused login also returns true here, so callers wait on LoginResult or
    // Handled for the outcome.
    bool Enter(const std::string& link)
    {
        if (!m_ready) return false;
        m_session = m_processor.Create2(link.c_str(), 1, [this](int type, SessionData* data) { OnEvent(type, data); });
        // A session id of 0 counts as failure. The login is sent only after OnEvent has seen
        // SESSION_EVENT_CREATED, which arrives on another thread.
        if (!m_session || !WaitUntil([this] { return m_created.load(); })) return false;
        AppConfigParam config;
        config.ClientType = 2;
        config.Version = u"5.1.0";
        config.TerminalType = 1;
        config.ClientMode = 3;
        config.DownloadBitrate = 2048;
        // The last digit of the user id makes the device name: 11 % 10 = 1 gives dev-1, which the
        // login request test expects, and 12 gives dev-2.
        config.AppDeviceID = u"dev-" + std::u16string(1, u'0' + static_cast<char16_t>(store.GetLocalUserID() % 10));
        LoginParam login;
        login.account_type = 1;
        login.user_name = m_name;
        login.room_password = u"pw";
        login.join_type = 1;
        RoomInfo room;
        room.RealRoomID = kRoomId;
        room.RoomUserID = store.GetLocalUserID();
        room.RoomSrvNodeID = "node-1";
        room.Token = "tok-secret";
        room.RoomVerifyMode = 2;
        RoomLayoutAbility ability;
        avcore::IXvpConnection* connection = m_env.connection;
        uint16_t session = m_session;
        // The 936 reaches the server as LanCode. The values set above are the ones
        // RoomLoginRequestAsTheServerReceivesIt looks for, so a change here needs the same change
        // in its table.
        return m_processor.SendCmd([&](TiXmlElement* cmd) {
            return WriteLoginMeetingRoomReq(cmd, &config, connection, session, login, room, 936, ability);
        });
    }

    // The mask selects which fields of the user are written, so the caller fills in only UserID
    // and the fields whose bits it sets.
    bool SetState(uint32_t mask, const RoomUserInfo& user)
    {
        return m_processor.SendCmd(WriteSetRoomUserStateReq, mask, user);
    }
    bool Kick(uint32_t userId) { return m_processor.SendCmd(WriteKickUserReq, userId); }
    void Leave() { m_processor.Closed(); }

    // A copy of a user record as this member sees it; UserID 0 when it does not know the user.
    RoomUserInfo User(uint32_t id)
    {
        // The store hands out a copy that has to be given back with FreeUserCopy, so the record is
        // copied into a value first and callers own nothing. The tests also pass 0, which yields
        // the local user's own record.
        RoomUserInfo* copy = nullptr;
        RoomUserInfo out;
        if (store.GetUserCopy(id, &copy)) {
            out = *copy;
            store.FreeUserCopy(copy);
        }
        return out;
    }
    // Only the pointer's presence is tested. The record behind it belongs to a store that the pump
    // thread changes, so it is not read here.
    bool Departed(uint32_t id) { return store.GetDepartedUser(id) != nullptr; }
    // How many commands of that id this member's handler has finished with. The store changes
    // halfway through a handler, so what a handler sets after the store is only certain once
    // the handler has finished.
    int Handled(uint32_t cmdId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Uses find rather than operator[], so that polling for a command that has not arrived
        // adds no entry to the map.
        auto found = m_handled.find(cmdId);
        return found == m_handled.end() ? 0 : found->second;
    }
    int LoginResult() const { return m_loginResult.load(); }
    std::u16string LoginRoomName()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_roomName;
    }
    RoomSrvInfo Servers()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_servers;
    }
    UserPermissionList LoginPermissions()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_loginPermissions;
    }
    bool Renegotiation()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_renegotiation;
    }
    size_t DeptCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_depts;
    }
    UserPermissionMap Permissions()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_permissions;
    }

    MeetingUserManager store;

private:
    // Runs on the pump thread. The counter goes up only after Apply has returned, which is what
    // lets a test treat Handled as proof that all effects of the command are in place. Apply takes
    // m_mutex itself and the mutex is not recursive, so the lock here must come after that call.
    void OnEvent(int type, SessionData* data)
    {
        if (data->session != m_processor.GetSessionId()) return;
        if (type == SESSION_EVENT_CREATED) m_created = true;
        if (type != SESSION_EVENT_DATA) return;
        Apply(data);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_handled[data->cmdId];
    }

    void Apply(SessionData* data)
    {
        switch (data->cmdId) {
        case 6601:
            DispatchSessionMsg<int32_t, std::list<DeptNodeInfo>, RoomSrvInfo, RoomInfo, RoomConfig, RoomDefaultAVConfig,
                               RoomUserInfo, UserPermissionList, RoomLayoutAbility>(
                data->message, [&](int32_t& result, std::list<DeptNodeInfo>& depts, RoomSrvInfo& servers,
                                   RoomInfo& room, RoomConfig&, RoomDefaultAVConfig&, RoomUserInfo& user,
                                   UserPermissionList& permissions, RoomLayoutAbility& ability) {
                    // A refused login leaves the store as the constructor made it, with an id and
                    // no name, while the result and the other reply fields below are still
                    // recorded.
                    if (result == 0) {
                        // The data container's local-user set-up, in the store's calling pattern.
                        user.UserID = store.GetLocalUserID();
                        store.SetDeptList(nullptr);
                        store.SetRoomDeptList(&depts);
                        store.SetLocalUser(user);
                        store.AddUser(user);
                    }
                    // The store is already up to date at this point, and the result is set last
                    // under the lock. A test that sees LoginResult change from -100 can therefore
                    // use the getters at once: they wait for this lock and then find the whole
                    // reply.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_roomName = room.Name;
                    m_servers = servers;
                    m_loginPermissions = permissions;
                    m_renegotiation = ability.AbilityRenegotiation;
                    m_depts = depts.size();
                    m_loginResult = result;
                });
            break;
        case 6602:
            DispatchSessionMsg<std::list<RoomUserInfo>, std::list<RoomUserInfo>, UserPermissionMap>(
                data->message,
                [&](std::list<RoomUserInfo>& users, std::list<RoomUserInfo>& terminals, UserPermissionMap& perms) {
                    for (auto* list : {&users, &terminals}) {
                        for (RoomUserInfo& u : *list) {
                            // A user may already be known, as the member itself is once its login
                            // reply has added it. Updating in that case keeps the record single
                            // and the user count right; the terminal type only decides how a new
                            // user is added.
                            if (store.FindUser(u.UserID)) {
                                store.UpdateUser(u.UserID, u);
                            } else if (IsTerminalType(u.TerminalType)) {
                                store.AddTerminalUser(u);
                            } else {
                                store.AddUser(u);
                            }
                        }
                    }
                    std::lock_guard<std::mutex> lock(m_mutex);
                    // Entries are replaced user by user, so permissions from an earlier list
                    // survive for users that the new message does not mention.
                    for (auto& entry : perms) m_permissions[entry.first] = entry.second;
                });
            break;
        case 6605:
            DispatchSessionMsg<uint32_t>(data->message, [&](uint32_t& id) {
                RoomUserInfo taken;
                // The record is fetched before RemoveUser because it is needed afterwards for the
                // departed list. Adding it there comes last, so once Departed returns true the
                // user is already out of the live list; the leave test checks the count right
                // after that wait. An unknown id changes nothing.
                if (store.TakeUser(id, taken)) {
                    store.RemoveUser(id);
                    store.AddDepartedUser(taken);
                }
            });
            break;
        case 6609:
            DispatchSessionMsg<uint32_t, RoomUserInfo>(data->message, [&](uint32_t& mask, RoomUserInfo& change) {
                RoomUserInfo* u = store.FindUser(change.UserID);
                // A change for a user who is not in the store is dropped, and m_lastSource keeps
                // its old value.
                if (!u) return;
                // Fields that the message did not give hold markers such as 255, so copying the
                // whole change would overwrite good values. The merge starts from the stored
                // record and takes over only what the mask names, here data state and audio.
                RoomUserInfo merged = *u;
                if (mask & UCM_DATA_STATE) merged.DataState = change.DataState;
                if (mask & UCM_AUDIO_STATE) {
                    merged.Audio.ID = change.Audio.ID;
                    merged.Audio.State = change.Audio.State;
                }
                store.UpdateUser(change.UserID, merged);
                // Set after the store update, so seeing the new DataState is not enough to read
                // it; the test also waits for Handled(6609).
                m_lastSource = change.SrcUserID;
            });
            break;
        default:
            break;
        }
    }

    SessionEnv& m_env;
    ServerMsgProcessor m_processor;
    std::u16string m_name;
    bool m_ready = false;
    uint16_t m_session = 0;
    std::atomic<bool> m_created{false};
    // -100 stands for no reply yet. It differs from the results that the tests expect, 0 for
    // success and 3 for the wrong password.
    std::atomic<int> m_loginResult{-100};
    // Guards the plain fields below it, which the pump thread writes and the test thread reads.
    // The atomics and the store are used without it.
    std::mutex m_mutex;
    std::u16string m_roomName;
    UserPermissionMap m_permissions;
    RoomSrvInfo m_servers;
    UserPermissionList m_loginPermissions;
    bool m_renegotiation = false;
    size_t m_depts = 0;
    std::map<uint32_t, int> m_handled;

public:
    std::atomic<uint32_t> m_lastSource{0};
};

class RoomE2E : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on running
    // servers and a ready environment.
    void SetUp() override
    {
        ASSERT_TRUE(servers.Started());
        ASSERT_TRUE(env.Ready());
    }
    // These clients never start the meeting (6517): the user list comes with the login.
    vyntest::TestServers servers{R"({"meeting": {"room": {"name": "Demo room", "room_id": 1234, "password": "pw", "early_list": true,
                                     "users": {"11": {"Tel": "13900000000", "EMail": "alice@example.org"}}}}})"};
    // Declared after servers and so destroyed before them; the members, being locals of the test
    // body, are gone earlier still.
    SessionEnv env;
};

// Returns the value of the first attribute of the child at index and puts its element name in
// name. A child without attributes only groups others and yields the text <group>, as Capability
// does. The index is not checked, so callers compare the size first.
std::string Field(const rapidjson::Value& cmd, size_t index, std::string* name)
{
    const rapidjson::Value& child = cmd["children"][static_cast<rapidjson::SizeType>(index)];
    *name = child["name"].GetString();
    if (!child.HasMember("attrs")) return "<group>";
    return child["attrs"][0][1].GetString();
}

} // namespace

TEST_F(RoomE2E, TwoSessionsSeeEachOtherJoinChangeAndLeave)
{
    Member alice(env, 11, u"alice");
    Member bob(env, 12, u"bob");
    const std::string link = servers.Link("meeting");

    ASSERT_TRUE(alice.Enter(link));
    // Her own list comes once the server has her in the room, so bob finds her there.
    ASSERT_TRUE(WaitUntil([&] {
        return alice.store.GetUserCount() == 1 && !alice.User(11).Contact.DisplayName.empty() &&
               alice.Handled(6601) >= 1 && alice.Handled(6602) >= 1;
    }));
    EXPECT_EQ(alice.LoginResult(), 0);
    EXPECT_EQ(alice.User(11).Contact.DisplayName, u"alice");
    EXPECT_EQ(alice.store.GetLocalUserID(), 11u);

    ASSERT_TRUE(bob.Enter(link));
    // Alice has her own list and bob's arrival, bob his own list.
    ASSERT_TRUE(WaitUntil([&] {
        return alice.User(12).UserID == 12 && bob.User(11).UserID == 11 && alice.Handled(6602) >= 2 &&
               bob.Handled(6602) >= 1;
    }));
    EXPECT_EQ(alice.store.GetUserCount(), 2);
    EXPECT_EQ(bob.store.GetUserCount(), 2);
    EXPECT_EQ(bob.User(11).Contact.DisplayName, u"alice");
    EXPECT_EQ(bob.User(11).Role, u"chairman");
    EXPECT_EQ(bob.User(11).Contact.Tel, u"13900000000");
    EXPECT_EQ(alice.User(12).UserIP, u"127.0.0.1");
    // The permissions are stored after the users of the same message, which is why the wait above
    // asks for a second finished 6602 and not just for bob's record.
    EXPECT_EQ(alice.Permissions().count(12), 1u);

    // Bob raises his hand for data and opens his microphone; both stores follow.
    RoomUserInfo change;
    change.UserID = 12;
    change.DataState = 2;
    change.Audio.ID = 0;
    change.Audio.State = 2;
    ASSERT_TRUE(bob.SetState(UCM_DATA_STATE | UCM_AUDIO_STATE, change));
    ASSERT_TRUE(WaitUntil([&] {
        return alice.User(12).DataState == 2 && bob.User(0).DataState == 2 && alice.Handled(6609) >= 1 &&
               bob.Handled(6609) >= 1;
    }));
    EXPECT_EQ(alice.User(12).Audio.State, 2);
    // The wait read bob's own record through id 0 and this reads it through 12; both ways have to
    // show the change.
    EXPECT_EQ(bob.User(12).Audio.State, 2);
    // The test left SrcUserID unset in its request, so the 12 comes from what the server pushed.
    EXPECT_EQ(alice.m_lastSource.load(), 12u);
    EXPECT_TRUE(alice.store.HasDataStateUser());

    // Bob leaves: alice keeps him among the departed.
    bob.Leave();
    ASSERT_TRUE(WaitUntil([&] { return alice.Departed(12); }));
    EXPECT_EQ(alice.User(12).UserID, 0u);
    EXPECT_EQ(alice.store.GetUserCount(), 1);
    // Bob was the only user with a data state, so the answer has to turn false with his departure.
    EXPECT_FALSE(alice.store.HasDataStateUser());
}

TEST_F(RoomE2E, HostKicksAMember)
{
    Member alice(env, 11, u"alice");
    Member bob(env, 12, u"bob");
    const std::string link = servers.Link("meeting");
    ASSERT_TRUE(alice.Enter(link));
    ASSERT_TRUE(WaitUntil([&] { return !alice.User(11).Contact.DisplayName.empty() && alice.Handled(6602) >= 1; }));
    ASSERT_TRUE(bob.Enter(link));
    ASSERT_TRUE(WaitUntil([&] { return alice.User(12).UserID == 12; }));
    ASSERT_TRUE(alice.Kick(12));
    ASSERT_TRUE(WaitUntil([&] { return alice.Departed(12); }));
    rapidjson::Document kicks;
    // Bob being gone does not show why he went, so the server's own record of the 6506 request is
    // checked as well.
    ASSERT_TRUE(servers.Wait("meeting", "recv", 1, 6506, vyntest::kWaitSeconds, &kicks));
}

TEST_F(RoomE2E, RoomLoginRequestAsTheServerReceivesIt)
{
    Member alice(env, 11, u"alice");
    ASSERT_TRUE(alice.Enter(servers.Link("meeting")));
    rapidjson::Document records;
    ASSERT_TRUE(servers.Wait("meeting", "recv", 1, 6501, vyntest::kWaitSeconds, &records));
    const rapidjson::Value& rec = records["records"][0];
    EXPECT_STREQ(rec["ver"].GetString(), "4.0");
    const rapidjson::Value& cmd = rec["cmd"];
    const std::string port = std::to_string(servers.Port("meeting"));
    // The order of the rows is part of the check: row i is compared with child i of the received
    // command.
    const std::pair<const char*, std::string> expected[] = {
        {"ClientType", "2"},       {"ClientVersion", "5.1.0"}, {"TerminalType", "1"},
        {"Capability", "<group>"}, {"DeviceID", "dev-1"},      {"SupportFeatures", ""},
        {"UserName", "alice"},     {"UserType", "1"},          {"RoomPassword", "pw"},
        {"RoomSrvNodeID", "node-1"}, {"RoomID", "1234"},       {"UserID", "11"},
        {"Token", "tok-secret"},   {"VerifyMode", "2"},        {"JoinType", "1"},
        {"LoginServerAddr", "127.0.0.1:" + port}, {"LanCode", "936"},
        {"Layout", RoomLayoutAbility().OwnLayouts},            {"ScreenCount", "1"},
    };
    // Has to stop the test on a mismatch, because the loop indexes the children without a bounds
    // check.
    ASSERT_EQ(cmd["children"].Size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        std::string name;
        std::string value = Field(cmd, i, &name);
        EXPECT_EQ(name, expected[i].first) << i;
        EXPECT_EQ(value, expected[i].second) << expected[i].first;
    }
    // Index 3 is the Capability row, shown above only as a group. Its two children carry
    // ClientMode and DownloadBitrate from Enter.
    const rapidjson::Value& capability = cmd["children"][3]["children"];
    ASSERT_EQ(capability.Size(), 2u);
    EXPECT_STREQ(capability[0]["name"].GetString(), "Mode");
    EXPECT_STREQ(capability[0]["attrs"][0][1].GetString(), "3");
    EXPECT_STREQ(capability[1]["name"].GetString(), "DownBitrate");
    EXPECT_STREQ(capability[1]["attrs"][0][1].GetString(), "2048");
}

TEST_F(RoomE2E, RoomLoginReplyDecodedFromTheServer)
{
    Member alice(env, 11, u"alice");
    ASSERT_TRUE(alice.Enter(servers.Link("meeting")));
    ASSERT_TRUE(WaitUntil([&] { return alice.LoginResult() != -100; }));
    EXPECT_EQ(alice.LoginResult(), 0);
    EXPECT_EQ(alice.LoginRoomName(), u"Demo room");
    EXPECT_EQ(alice.DeptCount(), 1u);
    EXPECT_TRUE(alice.Renegotiation());
    RoomSrvInfo srv = alice.Servers();
    EXPECT_EQ(srv.Version, "4.0.1");
    EXPECT_EQ(srv.SupportXVP, 1);
    // The map holds an entry for each kind from 3 to 7, although only 3, 4 and 5 are filled. Code
    // that looks up a server has to test Kind or Addresses, not just whether the key exists.
    ASSERT_EQ(srv.Servers.size(), 5u);
    // The AV server's address names the media server's control port.
    rapidjson::Document media = servers.Control(R"({"op": "media", "action": "ports"})");
    ASSERT_TRUE(media.HasMember("control") && media["control"].IsInt());
    std::u16string avHost = u"127.0.0.1:";
    // The port consists of ASCII digits, so widening each char gives the right UTF-16 text.
    for (char c : std::to_string(media["control"].GetInt())) avHost.push_back(static_cast<char16_t>(c));
    for (int32_t kind : {3, 4, 5}) {
        EXPECT_EQ(srv.Servers.at(kind).Kind, kind);
        ASSERT_EQ(srv.Servers.at(kind).Addresses.size(), 1u);
        const std::u16string& host = srv.Servers.at(kind).Addresses[0].Host;
        if (kind == 3) {
            EXPECT_EQ(host, avHost);
        } else if (kind == 4) {
            // The VNC server's own port follows its address.
            EXPECT_EQ(host.rfind(u"127.0.0.1:", 0), 0u);
            // The line before only proves the prefix; a longer string shows that something follows
            // the colon. The port's value is not compared.
            EXPECT_GT(host.size(), std::u16string(u"127.0.0.1:").size());
        } else {
            EXPECT_EQ(host, u"127.0.0.1");
        }
    }
    for (int32_t kind : {6, 7}) { // not in the reply: empty entries
        EXPECT_EQ(srv.Servers.at(kind).Kind, 0);
        EXPECT_TRUE(srv.Servers.at(kind).Addresses.empty());
    }
    UserPermissionList permissions = {{u"Chat", PS_GRANTED}, {u"ShareScreen", PS_GRANTED}};
    EXPECT_EQ(alice.LoginPermissions(), permissions);
    RoomUserInfo local = alice.User(0);
    EXPECT_EQ(local.Role, u"chairman");
    EXPECT_EQ(local.Contact.EMail, u"alice@example.org");
}

TEST_F(RoomE2E, WrongPasswordIsRefused)
{
    // The script has to be in place before alice enters. Enter still sends pw, so the password
    // other makes the login fail.
    ASSERT_TRUE(servers.SetScript("meeting", R"({"room": {"room_id": 1234, "password": "other", "early_list": true}})"));
    Member alice(env, 11, u"alice");
    ASSERT_TRUE(alice.Enter(servers.Link("meeting")));
    ASSERT_TRUE(WaitUntil([&] { return alice.LoginResult() != -100; }));
    EXPECT_EQ(alice.LoginResult(), 3);
    EXPECT_EQ(alice.Servers().Servers.size(), 0u);
    // With a result other than 0 the reply handler skips the store, so the local record has no
    // display name.
    EXPECT_TRUE(alice.User(0).Contact.DisplayName.empty());
}
