// Rights, group rooms, terminal calls and file offers between two SDK sessions and the local
// meeting server: each member keeps a user store, a role-permission engine and a call store fed
// from its session's events, the way the room feeds them.
#include "SessionTestEnv.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "data/CallInfoManager.h"
#include "protocol/MeetingCallProtocol.h"
#include "protocol/MeetingGroupRoomProtocol.h"
#include "protocol/MeetingRightsProtocol.h"
#include "protocol/MeetingServerProtocol.h"
#include "data/MeetingUserManager.h"
#include "data/RolePermissionEngine.h"
#include "session/SessionEventProcess.h"
#include "TestServers.h"
#include "TestWait.h"

using namespace meetingcore;
using sessiontest::SessionEnv;

namespace {

// Puts two session members into one meeting room on a local server and checks what each of them
// ends up knowing after every exchange. Commands leave through a member's event processor; replies
// come back through its event handler, which updates the user store, the permission engine, the
// call store and some plain result fields under one mutex. A test therefore sends, waits until a
// command id has been counted, and then reads the state under that mutex. Where the server refuses
// a command, the proof comes from the server's own records. The fixture logs alice in before bob,
// because the first one in becomes the host.
constexpr uint32_t kRoomId = 1234;

using vyntest::WaitUntil;

// The permission engine is created with this object as its container and reaches the user store
// through GetUserManager. Each member has its own engine and stores, so a test can compare what
// two clients know about the same user.
class Member : public IRolePermissionContainer {
public:
    // The local user starts with nothing but an id. It has to be stored before Enter, which copies
    // it into the login as RoomUserID, and before OnEvent, which uses it to tell the member's own
    // record from the others.
    Member(SessionEnv& env, uint32_t userId, std::u16string name)
        : m_env(env), m_processor(new MeetingServerEventProcess), m_name(std::move(name))
    {
        RoomUserInfo local;
        local.UserID = userId;
        m_users.SetLocalUser(local);
        m_engine.Create(this);
        // A constructor cannot report failure, so the outcome is kept here and Enter refuses to go
        // on without it.
        m_ready = m_processor.Init(&env.owner, env.connection, env.pumps);
    }
    // The body runs before any member is destroyed. m_mutex and m_seen are declared after
    // m_processor and would be destroyed ahead of it, so the processor is shut down while the
    // handler's state still exists.
    ~Member() override { m_processor.UnInit(); }

    // Takes no lock itself. The mutex is not recursive and the fixture calls this from inside
    // Locked, so locking here would block the calling thread on itself.
    MeetingUserManager* GetUserManager() override { return &m_users; }

    // Runs `f` under the member's lock, which also serialises the event handler.
    template <typename F>
    auto Locked(F&& f)
    {
        // Because the mutex is not recursive, `f` must not call Has, Count, WaitFor or Locked on
        // the same member.
        std::lock_guard<std::mutex> lock(m_mutex);
        // The plain `auto` return type yields a copy, so a list or map fetched this way can be
        // compared after the lock is released.
        return f();
    }

    // Login takes two waits: first for the created event, without which there is no session to
    // send on, then for the role list, without which the engine cannot answer permission
    // questions. On true, Has may be used at once.
    bool Enter(const std::string& link)
    {
        // This path adds no failure message of its own; the caller's assertion is what reports it.
        if (!m_ready) return false;
        m_session = m_processor.Create2(link.c_str(), 1, [this](int type, SessionData* data) { OnEvent(type, data); });
        // A session id of 0 counts as failure and skips the wait. m_created is atomic, so polling
        // it needs no lock.
        if (!m_session || !WaitUntil([this] { return m_created.load(); })) {
            ADD_FAILURE() << "session " << m_session << " not created";
            return false;
        }
        AppConfigParam config;
        config.ClientType = 2;
        config.Version = u"5.1.0";
        config.TerminalType = 1;
        LoginParam login;
        login.account_type = 1;
        login.user_name = m_name;
        RoomInfo room;
        room.RealRoomID = kRoomId;
        room.RoomUserID = m_users.GetLocalUserID();
        room.RoomSrvNodeID = "node-1";
        RoomLayoutAbility ability;
        avcore::IXvpConnection* connection = m_env.connection;
        uint16_t session = m_session;
        if (!m_processor.SendCmd([&](TiXmlElement* cmd) {
                return WriteLoginMeetingRoomReq(cmd, &config, connection, session, login, room, 936, ability);
            })) {
            ADD_FAILURE() << "room login not sent";
            return false;
        }
        // The guard lives inside the predicate, so the mutex is free between polls. Held across
        // the whole wait, it would keep OnEvent from ever processing the 6631 that is being waited
        // for.
        if (!WaitUntil([this] {
                std::lock_guard<std::mutex> lock(m_mutex);
                return m_engine.IsInit();
            })) {
            // The ids received so far show how far the login got: " 6601 6602" would mean that the
            // login reply and the user list came but the role list did not.
            std::lock_guard<std::mutex> lock(m_mutex);
            std::string seen;
            for (const auto& entry : m_seen) seen += " " + std::to_string(entry.first);
            ADD_FAILURE() << "no role list after the room login; commands seen:" << seen;
            return false;
        }
        return true;
    }

    // Values are deduced and taken by copy, so callers spell out exact types such as 12u or an
    // empty std::set. True does not mean that the server agreed: bob's refused permission change
    // still returns true here. False also covers a writer that had nothing to write, as with an
    // empty invitation.
    template <typename Writer, typename... Values>
    bool Send(Writer&& writer, Values... values)
    {
        return m_processor.SendCmd(std::forward<Writer>(writer), values...);
    }

    // Answers from this member's own engine without asking the server, so alice.Has(name, 12)
    // tests alice's view of bob. The default id 0 stands for the member itself.
    bool Has(const char16_t* permission, uint32_t userId = 0)
    {
        return Locked([&] {
            return m_engine.HasUserPermissionById(RolePermissionEngine::GetPermissionIndex(permission), userId);
        });
    }
    // Looks before indexing, since operator[] would insert a zero entry and Enter's failure text
    // would then list a command that never came.
    size_t Count(uint32_t cmdId)
    {
        return Locked([&] { return m_seen.count(cmdId) ? m_seen[cmdId] : size_t{0}; });
    }
    // Counts from the start of the session, not from this call: to wait for a second message after
    // one has already come, pass 2.
    bool WaitFor(uint32_t cmdId, size_t count = 1)
    {
        return WaitUntil([&] { return Count(cmdId) >= count; });
    }

    // The public fields from here on are written by OnEvent under the mutex, so tests read them
    // inside Locked. The plain result fields hold the latest message of their kind and are not
    // reset between steps.
    RolePermissionEngine m_engine;
    CCallInfoManager m_calls;
    std::list<GroupRoomInfo> m_groupRooms;
    std::tuple<uint32_t, uint8_t, GroupRoomInfo> m_entered;
    std::list<uint32_t> m_closed;
    uint32_t m_backToMainFrom = 0;
    std::map<std::u16string, int32_t> m_listResults; // 6744 by number
    uint32_t m_fileFrom = 0;
    std::u16string m_fileName;

private:
    void OnEvent(int type, SessionData* data)
    {
        // No filter on the session id: the created event may be delivered before Create2 has
        // stored the id, and this handler hears only this member's one session anyway.
        if (type == SESSION_EVENT_CREATED) m_created = true;
        if (type != SESSION_EVENT_DATA) return;
        // Taken after the type checks: the created flag is atomic, and other event types touch no
        // shared state.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted before the switch, but under the same hold of the mutex as the update below. A
        // test that sees the new count can therefore rely on the stores being up to date.
        ++m_seen[data->cmdId];
        const auto& msg = data->message;
        switch (data->cmdId) {
        case 6601:
            DispatchSessionMsg<int32_t, std::list<DeptNodeInfo>, RoomSrvInfo, RoomInfo, RoomConfig, RoomDefaultAVConfig,
                               RoomUserInfo, UserPermissionList, RoomLayoutAbility>(
                msg, [&](int32_t& result, std::list<DeptNodeInfo>&, RoomSrvInfo&, RoomInfo&, RoomConfig&,
                         RoomDefaultAVConfig&, RoomUserInfo& user, UserPermissionList& perms, RoomLayoutAbility&) {
                    if (result != 0) return;
                    // The record from the reply replaces the stored one, so the id given at
                    // construction is put back first; the permission map below and the later
                    // comparisons with the local id depend on it.
                    user.UserID = m_users.GetLocalUserID();
                    m_users.SetLocalUser(user);
                    m_engine.SetUserPermissions({{user.UserID, perms}});
                });
            break;
        case 6602:
            DispatchSessionMsg<std::list<RoomUserInfo>, std::list<RoomUserInfo>, UserPermissionMap>(
                msg, [&](std::list<RoomUserInfo>& users, std::list<RoomUserInfo>&, UserPermissionMap& perms) {
                    // A list may name users who are already stored, so known ids are updated and
                    // only new ones added.
                    for (RoomUserInfo& u : users) {
                        // The local user's record comes with the list too (role, states).
                        if (u.UserID == m_users.GetLocalUserID())
                            m_users.SetLocalUser(u);
                        else if (m_users.FindUser(u.UserID))
                            m_users.UpdateUser(u.UserID, u);
                        else
                            m_users.AddUser(u);
                    }
                    m_engine.SetUserPermissions(perms);
                });
            break;
        case 6631:
            DispatchSessionMsg<std::shared_ptr<RoleList>, std::shared_ptr<RolePermissionMap>>(
                msg, [&](std::shared_ptr<RoleList>& roles, std::shared_ptr<RolePermissionMap>& map) {
                    // Makes IsInit true, which is the condition Enter waits for.
                    m_engine.Init(roles, map);
                });
            break;
        case 6632:
            DispatchSessionMsg<std::u16string, std::u16string, int32_t>(
                msg, [&](std::u16string& role, std::u16string& name, int32_t& value) {
                    RolePermissionEngine::GetPermissionIndex(name);
                    // The role's value is reduced to on or off, so any non-zero number switches
                    // the permission on.
                    m_engine.UpdateRolePermission(role, name, value != 0);
                });
            break;
        case 6635:
            DispatchSessionMsg<uint32_t, std::u16string, PermissionState>(
                msg, [&](uint32_t& user, std::u16string& name, PermissionState& state) {
                    RolePermissionEngine::GetPermissionIndex(name);
                    // A user's own setting keeps its full state, because "unset" has to stay
                    // distinct from "denied": an unset permission leaves the decision to the role.
                    m_engine.SetUserPermission(user, name, state);
                });
            break;
        case 6623:
            DispatchSessionMsg<std::list<GroupRoomInfo>>(msg, [&](std::list<GroupRoomInfo>& r) { m_groupRooms = r; });
            break;
        case 6624:
            DispatchSessionMsg<uint32_t, uint8_t, GroupRoomInfo>(
                msg, [&](uint32_t& src, uint8_t& right, GroupRoomInfo& room) { m_entered = {src, right, room}; });
            break;
        case 6625:
            DispatchSessionMsg<std::list<uint32_t>>(msg, [&](std::list<uint32_t>& ids) { m_closed = ids; });
            break;
        case 6626:
            DispatchSessionMsg<uint32_t>(msg, [&](uint32_t& src) { m_backToMainFrom = src; });
            break;
        case 6742:
            DispatchSessionMsg<CallInfo::CallType, int32_t, std::list<CallInfo>>(
                msg, [&](CallInfo::CallType&, int32_t& result, std::list<CallInfo>& calls) {
                    // A negative result adds no calls to the store.
                    if (result < 0) return;
                    for (CallInfo& call : calls) {
                        // State changes arrive by number but are stored by id, so each call gets
                        // the callee id from the reply as its key before it is added.
                        call.CallID = call.ReplyCalleeUserID;
                        m_calls.AddCallInfo(call);
                    }
                });
            break;
        case 6744:
            DispatchSessionMsg<CallInfo::CallType, int32_t, CallInfo>(
                msg, [&](CallInfo::CallType&, int32_t& result, CallInfo& call) { m_listResults[call.CalleeNum] = result; });
            break;
        case 6745:
            DispatchSessionMsg<CallInfo::CallType, int32_t, int32_t, std::u16string>(
                msg, [&](CallInfo::CallType&, int32_t& state, int32_t&, std::u16string& number) {
                    // A number with no stored call is ignored, so 6742 must have been handled
                    // before its state changes can take effect.
                    if (CallInfo* call = m_calls.FindCallByNumber(number)) m_calls.SetCallStateById(call->CallID, state);
                });
            break;
        case 6616:
            DispatchSessionMsg<uint32_t, GUID, std::u16string, uint32_t, ServerParam>(
                msg, [&](uint32_t& src, GUID&, std::u16string& name, uint32_t&, ServerParam&) {
                    m_fileFrom = src;
                    m_fileName = name;
                });
            break;
        // Ids without a case have already been counted above, which is how a test can check that
        // 6620 did not arrive.
        default:
            break;
        }
    }

    // Held by reference, so the environment must outlive the member; the fixture declares it first
    // for that reason.
    SessionEnv& m_env;
    ServerMsgProcessor m_processor;
    std::u16string m_name;
    MeetingUserManager m_users;
    bool m_ready = false;
    uint16_t m_session = 0;
    std::atomic<bool> m_created{false};
    std::mutex m_mutex;
    std::map<uint32_t, size_t> m_seen;
};

// Members are destroyed in reverse order of declaration: bob and alice shut down their processors
// before the environment and the servers go away.
class RightsE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(servers.Started());
        ASSERT_TRUE(env.Ready());
        bool entered = alice.Enter(servers.Link("meeting"));
        if (!entered) {
            // Copies the server's records into the test output before the assertion below ends
            // SetUp.
            rapidjson::Document records = servers.Control(R"({"op": "records", "server": "meeting"})");
            for (const auto& r : records["records"].GetArray())
                ADD_FAILURE() << "server record: " << r["event"].GetString()
                              << (r.HasMember("id") && r["id"].IsInt() ? " " + std::to_string(r["id"].GetInt()) : "");
        }
        ASSERT_TRUE(entered);
        ASSERT_TRUE(bob.Enter(servers.Link("meeting")));
        // Bob's login proves nothing about alice's store. She learns of user 12 from an event of
        // her own, and checks such as alice.Has(name, 12) need that record.
        ASSERT_TRUE(WaitUntil([&] { return alice.Locked([&] { return alice.GetUserManager()->GetUser(12) != nullptr; }); }));
    }

    // These clients never start the meeting (6517): the user list comes with the login.
    vyntest::TestServers servers{R"({"meeting": {"room": {"room_id": 1234, "unreachable": ["110"], "early_list": true}}})"};
    SessionEnv env;
    Member alice{env, 11, u"alice"}; // the first in the room: host
    Member bob{env, 12, u"bob"};
};

TEST_F(RightsE2E, RolesAndPermissionsFollowTheLoginAndChanges)
{
    // The role list of the login: the host may kick, an attendee may not.
    EXPECT_TRUE(alice.Has(u"KickUser"));
    EXPECT_FALSE(bob.Has(u"KickUser"));
    EXPECT_FALSE(alice.Has(u"KickUser", 12));
    EXPECT_TRUE(bob.Has(u"BroadcastOwnAudio"));
    EXPECT_FALSE(bob.Has(u"BroadcastOthersAudio")); // disabled below an enabled parent
    EXPECT_TRUE(bob.Has(u"Chat"));                  // stored 1 from the login reply

    // The host grants bob KickUser and takes BroadcastOwnAudio and Chat from attendees.
    ASSERT_TRUE(alice.Send(WriteSetUserPermissionReq, 12u, std::set<std::u16string>{u"KickUser"},
                           std::set<std::u16string>{}));
    ASSERT_TRUE(alice.Send(WriteSetRolePermissionReq, std::list<std::u16string>{u"attendee"},
                           std::set<std::u16string>{}, std::set<std::u16string>{u"BroadcastOwnAudio", u"Chat"}));
    // One command naming two permissions comes back as two 6632 messages, one for each name, hence
    // the count of 2.
    ASSERT_TRUE(bob.WaitFor(6632, 2) && alice.WaitFor(6632, 2) && bob.WaitFor(6635));
    EXPECT_TRUE(bob.Has(u"KickUser"));
    EXPECT_TRUE(alice.Has(u"KickUser", 12));
    EXPECT_FALSE(bob.Has(u"BroadcastOwnAudio"));
    EXPECT_TRUE(bob.Has(u"Chat")); // the user's stored 1 still wins over the role

    // Bob, an attendee, may not change permissions: the server refuses and nothing arrives.
    ASSERT_TRUE(bob.Send(WriteSetUserPermissionReq, 11u, std::set<std::u16string>{}, std::set<std::u16string>{u"Chat"}));
    // A message that must not arrive cannot be waited for, so the server's record of the refusal
    // marks the moment when the count may be checked.
    ASSERT_TRUE(servers.Wait("meeting", "refused", 1, 6535));
    // The 1 is the earlier grant to bob; a forwarded change would have made it 2.
    EXPECT_EQ(alice.Count(6635), 1u);
}

TEST_F(RightsE2E, GroupRoomRoundTrip)
{
    GroupRoomInfo room;
    room.Theme = u"breakout";
    room.MaxUserCount = 3;
    room.EnableJoin = 1;
    room.EnableLeave = 0;
    ASSERT_TRUE(alice.Send(WriteCreateGroupRoomReq, std::list<GroupRoomInfo>{room}));
    ASSERT_TRUE(bob.WaitFor(6623));
    // The room was sent without an id, so the id used in the rest of the test is read from the
    // list bob received.
    uint32_t roomId = bob.Locked([&] {
        EXPECT_EQ(bob.m_groupRooms.size(), 1u);
        EXPECT_EQ(bob.m_groupRooms.front().Theme, u"breakout");
        EXPECT_EQ(bob.m_groupRooms.front().Creator, 11u);
        EXPECT_EQ(bob.m_groupRooms.front().EnableLeave, 0);
        return bob.m_groupRooms.front().RoomID;
    });

    // Moves user 12 with right 1; the same 1 must come out as `right` in bob's 6624.
    ASSERT_TRUE(alice.Send(WriteEnterGroupRoomReq, roomId, GroupRoomUserMap{{12, {12, 1}}}));
    ASSERT_TRUE(bob.WaitFor(6624));
    bob.Locked([&] {
        auto& [src, right, entered] = bob.m_entered;
        EXPECT_EQ(src, 11u);
        EXPECT_EQ(right, 1);
        EXPECT_EQ(entered.RoomID, roomId);
        EXPECT_FALSE(entered.Token.empty());
        EXPECT_FALSE(entered.SrvAddr.empty());
        return 0;
    });

    ASSERT_TRUE(alice.Send(WriteEnterMainRoomReq, std::list<uint32_t>{12}));
    ASSERT_TRUE(bob.WaitFor(6626));
    EXPECT_EQ(bob.Locked([&] { return bob.m_backToMainFrom; }), 11u);

    // Bob tries first, while the room is still open. His refusal has to be on record before alice
    // closes it, so that the single 6625 counted at the end can only come from her command.
    ASSERT_TRUE(bob.Send(WriteCloseGroupRoomReq, std::list<uint32_t>{roomId}));
    ASSERT_TRUE(servers.Wait("meeting", "refused", 1, 6525));
    ASSERT_TRUE(alice.Send(WriteCloseGroupRoomReq, std::list<uint32_t>{roomId}));
    ASSERT_TRUE(bob.WaitFor(6625) && alice.WaitFor(6625));
    EXPECT_EQ(bob.Locked([&] { return bob.m_closed; }), std::list<uint32_t>{roomId});
    EXPECT_EQ(alice.Count(6625), 1u);
}

TEST_F(RightsE2E, TerminalCallsFileOfferAndTheDroppedMixReply)
{
    CallInfo desk, busy;
    desk.CalleeNum = u"8001";
    busy.CalleeNum = u"110";
    const auto type = static_cast<CallInfo::CallType>(2);
    ASSERT_TRUE(alice.Send(WriteTerminalInviteReq, type, std::list<CallInfo>{desk, busy}));
    // Both numbers share one 6742 reply, while state changes come one for each number. "110" is
    // listed as unreachable in the fixture's server settings.
    ASSERT_TRUE(alice.WaitFor(6742) && alice.WaitFor(6745, 2));
    alice.Locked([&] {
        // The failed call stays in the store, so the size is 2 although only one number counts as
        // being in a call.
        EXPECT_EQ(alice.m_calls.GetCallInfoMap()->size(), 2u);
        EXPECT_TRUE(alice.m_calls.IsNumberInCall(u"8001"));  // ringing (801)
        EXPECT_FALSE(alice.m_calls.IsNumberInCall(u"110"));  // failed (803)
        EXPECT_NE(alice.m_calls.FindCallByNumber(u"8001")->CallID, 0u);
        return 0;
    });
    // Nothing is sent for an empty invitation.
    EXPECT_FALSE(alice.Send(WriteTerminalInviteReq, type, std::list<CallInfo>{}));

    ASSERT_TRUE(alice.Send(WriteTerminalInviteCallerReq, 11u, kRoomId, type));
    // No member event is checked for this command; the server's record shows that it got there.
    ASSERT_TRUE(servers.Wait("meeting", "recv", 1, 6746));

    // The mix query is answered, but the reply is dropped: the list reply behind it arrives alone.
    ASSERT_TRUE(alice.Send(WriteQueryAVMixParamReq));
    CallInfo unknown;
    unknown.CalleeNum = u"999";
    ASSERT_TRUE(alice.Send(WriteTerminalInviteListReq, type, std::list<CallInfo>{desk, unknown}));
    // Each number gets its own 6744, and the results are keyed by number, so their order does not
    // matter.
    ASSERT_TRUE(alice.WaitFor(6744, 2));
    EXPECT_EQ(alice.Count(6620), 0u);
    EXPECT_EQ(alice.Locked([&] { return alice.m_listResults; }),
              (std::map<std::u16string, int32_t>{{u"8001", 0}, {u"999", 1}}));

    ServerParam fileServer;
    fileServer.Link = u"tcp:127.0.0.1:1;";
    ASSERT_TRUE(alice.Send(WriteSendFileReq, std::list<uint32_t>{12}, GUID{}, std::u16string(u"notes.txt"), 42,
                           fileServer));
    ASSERT_TRUE(bob.WaitFor(6616));
    EXPECT_EQ(bob.Locked([&] { return bob.m_fileFrom; }), 11u);
    EXPECT_EQ(bob.Locked([&] { return bob.m_fileName; }), u"notes.txt");
}

} // namespace
