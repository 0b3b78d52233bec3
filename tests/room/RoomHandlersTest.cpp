// The room's own handlers of user lists, user states and channels, room switches, operate rights,
// web layouts and layout codes: callbacks (order and masks) and the stores afterwards; and the
// speaker's soft mute on the sound-card stand-in.
#include "../av/AVShareTestUtil.h"
#include "MeetingTestUtil.h"
#include "RoomUnitFixture.h"
#include "RoomFeaturesListeners.h"
#include "app/MeetingApplication.h"
#include "av/AVShareComponent.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "data/RolePermissionEngine.h"
#include "protocol/MeetingLayoutProtocol.h"
#include "protocol/MeetingRelayProtocol.h"
#include "protocol/MeetingRightsProtocol.h"
#include "protocol/MeetingServerProtocol.h"
#include "protocol/RoomStateRecords.h"
#include "protocol/MeetingChatProtocol.h"
#include "room/MeetingRoom.h"
#include "room/MeetingVideoShare.h"
#include "session/ServerMsgProcessor.h"
#include "StartedRoomHost.h"
#include "TestWait.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace meetingcore;

// The id is also written out as a number in expected entries such as "room:100:33" and
// "state:100:256:2", so a new value here means changing those strings too.
constexpr uint32_t kLocal = 100;

// Turns each overridden callback into one string in a single log, so one vector comparison checks
// the calls, their arguments and their order together. Masks are printed in decimal: mask 0x80 for
// user 7 reads "state:7:128". A callback that is not overridden here leaves no entry.
struct Recorder : IMeetingStateNotify {
    void OnUserEnter(const std::list<RoomUserInfo>* users) override { log.push_back("enter:" + std::to_string(users->size())); }
    void OnUserLeave(uint32_t id) override { log.push_back("leave:" + std::to_string(id)); }
    void OnRoomUserStateChanged(uint32_t mask, const RoomUserInfo* user) override
    {
        log.push_back("state:" + std::to_string(user->UserID) + ":" + std::to_string(mask));
    }
    // The user is left out of the entry. The channel is unsigned, so the value for a channel that
    // was not found prints as 4294967295 (0xFFFFFFFF).
    void OnRoomUserChannelChanged(uint32_t mask, const RoomUserInfo*, uint32_t channel) override
    {
        log.push_back("channel:" + std::to_string(mask) + ":" + std::to_string(channel));
    }
    void OnRoomInfoChanged(uint32_t src, uint32_t mask, const RoomInfo*) override
    {
        log.push_back("room:" + std::to_string(src) + ":" + std::to_string(mask));
    }
    void OnOperateRights(int result, const OperateRightsData*) override { log.push_back("rights:" + std::to_string(result)); }
    void OnExtensionScreenOnOff(bool on) override { log.push_back(std::string("extension:") + (on ? "1" : "0")); }
    void OnWebLayout(const MeetingLayoutInfo*) override { log.push_back("weblayout"); }
    void OnFollowLayoutOnOff(bool on) override { log.push_back(std::string("follow:") + (on ? "1" : "0")); }
    void OnLayoutAbilityRenegotiate() override { log.push_back("renegotiate"); }
    std::vector<std::string> log;
};

// Ties the session data to a scope: it is created with the command id and payload, and released
// when the scope ends. A handler therefore runs while the data is still held.
struct Message {
    Message(uint32_t cmdId, std::shared_ptr<SessionMsg> payload) : data(SessionData::Create(1))
    {
        data->cmdId = cmdId;
        data->message = std::move(payload);
    }
    ~Message() { data->Release(); }
    SessionData* data;
};

// The default role is the one that SetUp grants the broadcast right. A test that needs a user
// without that right passes u"guest".
RoomUserInfo User(uint32_t id, const char16_t* role = u"host")
{
    return roomtest::RoomUser(id, role);
}

// State 2 stands for an open channel in these tests and 0 for a closed one. The operation matters
// only in a 6608 list, where 1 adds the channel, 2 modifies it and 3 removes it; user lists and
// 6609 states leave it at 0.
VideoChannel Channel(uint8_t id, uint8_t state, int32_t operation = 0)
{
    VideoChannel channel;
    channel.ID = id;
    channel.State = state;
    channel.Operation = operation;
    return channel;
}

// Feeds server messages straight into the room and then compares two things: what the recorder
// heard and what the user manager or the meeting config holds.
class RoomHandlersTest : public roomtest::RoomUnitFixture {
protected:
    void SetUp() override
    {
        RoomUnitFixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the lines below would go on with a container that may not be there.
        if (HasFatalFailure()) return;
        users = container->GetUserManager();
        users->SetLocalUser(User(kLocal));
        // The right must be in place before a user list arrives, because channels of a user whose
        // role lacks it are not stored.
        vyntest::GrantBroadcastRole(container, u"host");
        // Added as the last step, so nothing the setup itself announces can end up in a test's
        // log.
        room->AddNotify(&recorder);
    }

    // The message is released on return and the tests read the log right after it. They rely on
    // the room handling the message and calling its listeners before OnMeetingServerMessage
    // returns.
    void Send(uint32_t cmdId, std::shared_ptr<SessionMsg> payload)
    {
        Message message(cmdId, std::move(payload));
        room->OnMeetingServerMessage(message.data);
    }

    void UserList(std::list<RoomUserInfo> list)
    {
        auto msg = std::make_shared<RoomUserListMsg>();
        std::get<0>(msg->data) = std::move(list);
        Send(6602, msg);
    }

    // The mask selects which fields of the record count; the others are ignored even when filled.
    // With mask 0x1 and both DataState 2 and GroupState 9 set, only DataState reaches the store.
    void UserState(uint32_t mask, const RoomUserInfo& user)
    {
        auto msg = std::make_shared<SetRoomUserStateMsg>();
        msg->data = {mask, user};
        Send(6609, msg);
    }

    // A default device of -1 means that the message names none, and the channel operations are
    // then carried out. With another value, such as 3, a modify stores the device and leaves the
    // channel as it was.
    void UserAV(uint32_t id, VideoChannelMap video, int32_t defVideoDevId = -1)
    {
        auto msg = std::make_shared<SetUserAVInfoMsg>();
        msg->data = {id, 0, AudioChannel(), 1, std::move(video), defVideoDevId};
        Send(6608, msg);
    }

    // Returns a copy, so a later message does not change a result already taken. An unknown id
    // gives a default record instead of a null pointer; a test that must prove a user is gone asks
    // FindUser itself.
    RoomUserInfo Stored(uint32_t id)
    {
        RoomUserInfo* found = users->FindUser(id);
        return found ? *found : RoomUserInfo();
    }

    using Log = std::vector<std::string>;

    MeetingUserManager* users = nullptr;
    Recorder recorder;
};

TEST_F(RoomHandlersTest, UserListStoresEveryoneAndAnnouncesActiveStatesInOrder)
{
    // All inactive: one OnUserEnter, nothing else.
    UserList({User(7), User(8)});
    EXPECT_EQ(recorder.log, Log({"enter:2"}));
    // The two listed users plus the local user that SetUp stored.
    EXPECT_EQ(users->GetUserCount(), 3);

    recorder.log.clear();
    RoomUserInfo busy = User(9);
    // The fields are filled in the order in which their masks are expected below: data 1, private
    // talk 32, audio 64, video 128, VNC 2, media share 8.
    busy.DataState = 2;
    busy.PrivateTalk.State = 2;
    busy.Audio.State = 2;
    busy.Video[1] = Channel(1, 2);
    busy.VNCState = 2;
    busy.MediaShareState = 1;
    RoomUserInfo muted = User(10, u"guest"); // no broadcast rights: its channels are not stored
    muted.Audio.Valid = 1;
    muted.Video[1] = Channel(1, 0);
    UserList({busy, muted});
    // The whole list gives one enter entry with its size, and it comes before the states. The
    // states follow in a fixed order that is not the numeric order of the masks. User 10 has no
    // active state and adds nothing.
    EXPECT_EQ(recorder.log, Log({"enter:2", "state:9:1", "state:9:32", "state:9:64", "state:9:128", "state:9:2",
                                 "state:9:8"}));
    EXPECT_TRUE(Stored(10).Video.empty());
    EXPECT_EQ(Stored(10).Audio.Valid, 0);
    EXPECT_EQ(Stored(9).Video.size(), 1u);
}

// The server lists the local user before it has handled the AV info sent with the start: the
// own camera and microphone stay, the list's channel states and the role's rights hold.
TEST_F(RoomHandlersTest, UserListKeepsTheLocalUsersOwnChannels)
{
    struct Case {
        const char* name;
        const char16_t* role;
        uint8_t listedState; // 0xFF: the list carries no channel
        size_t channels;
        uint8_t state;
        uint8_t audioValid;
    };
    const Case cases[] = {
        {"listed before its AV info", u"host", 0xFF, 1, 0, 1},
        {"listed with the channel broadcast", u"host", 2, 1, 2, 1},
        {"role without broadcast rights", u"guest", 0xFF, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The local user is stored afresh for every row, so the state 2 left by the second row
        // cannot leak into the third.
        RoomUserInfo own = User(kLocal, c.role);
        own.Audio.Valid = 1;
        own.DefVideoDevID = 0;
        VideoChannel camera = Channel(0, 0);
        camera.Name = u"Camera";
        camera.LocalText1 = u"/dev/camera0";
        camera.Valid = 1;
        own.Video[0] = camera;
        users->SetLocalUser(own);

        RoomUserInfo listed = User(kLocal, c.role);
        // The list names no default device. The stored 0 has to survive this -1.
        listed.DefVideoDevID = -1;
        // The listed channel carries only its id and state. In the second row the stored channel
        // must therefore be a merge: State 2 from the list, LocalText1 and Valid 1 from the user's
        // own record.
        if (c.listedState != 0xFF) listed.Video[0] = Channel(0, c.listedState);
        UserList({listed});

        const RoomUserInfo stored = Stored(kLocal);
        ASSERT_EQ(stored.Video.size(), c.channels);
        EXPECT_EQ(stored.Audio.Valid, c.audioValid);
        // The guest row ends here, since Video is empty and at(0) would throw.
        if (c.channels == 0) continue;
        EXPECT_EQ(stored.DefVideoDevID, 0);
        EXPECT_EQ(stored.Video.at(0).State, c.state);
        EXPECT_EQ(stored.Video.at(0).LocalText1, u"/dev/camera0");
        EXPECT_EQ(stored.Video.at(0).Valid, 1);
    }
}

TEST_F(RoomHandlersTest, UserStateCases)
{
    RoomUserInfo known = User(7);
    known.Video[1] = Channel(1, 0);
    UserList({known});
    // Drops the enter entry of the list above, so that the rows start with a clean log.
    recorder.log.clear();

    struct Case {
        const char* name;
        uint32_t mask;
        std::function<void(RoomUserInfo&)> fill;
        Log log;
        std::function<void(const RoomUserInfo&)> check;
    };
    // The rows run in order on the same stored user 7, and each sees what the earlier ones left.
    // Channel 1 is still at 0 after the row that names the missing channel 3, and goes to 2 only
    // in the next row. That first row also shows that a channel which is not found is reported as
    // 0xFFFFFFFF while SrcUserID is stored all the same.
    const std::vector<Case> cases = {
        {"0x4 stores 253", 0x4, [](RoomUserInfo& u) { u.VNCAudioID = 7; }, {"state:7:4"},
         [](const RoomUserInfo& u) { EXPECT_EQ(u.VNCAudioID, 253); }},
        {"0x80 missing channel", 0x80, [](RoomUserInfo& u) { u.SrcUserID = 5; u.Video[3] = Channel(3, 2); },
         {"state:7:128", "channel:128:4294967295"},
         [](const RoomUserInfo& u) { EXPECT_EQ(u.Video.at(1).State, 0); EXPECT_EQ(u.SrcUserID, 5u); }},
        {"0x80 known channel", 0x80, [](RoomUserInfo& u) { u.Video[1] = Channel(1, 2); },
         {"state:7:128", "channel:128:1"}, [](const RoomUserInfo& u) { EXPECT_EQ(u.Video.at(1).State, 2); }},
        {"0x8 resumed marker", 0x8, [](RoomUserInfo& u) { u.MediaShareState = 1; }, {"state:7:8"},
         [](const RoomUserInfo& u) { EXPECT_EQ(u.LocalShareFlag, 0); }},
        {"0x8 resumed", 0x8, [](RoomUserInfo& u) { u.MediaShareState = 2; }, {"state:7:8"},
         [](const RoomUserInfo& u) { EXPECT_EQ(u.LocalShareFlag, 1); }},
        {"0x1 leaves the rest", 0x1, [](RoomUserInfo& u) { u.DataState = 2; u.GroupState = 9; }, {"state:7:1"},
         [](const RoomUserInfo& u) { EXPECT_EQ(u.DataState, 2); EXPECT_EQ(u.GroupState, 0); }},
    };
    for (const Case& c : cases) {
        recorder.log.clear();
        RoomUserInfo incoming = User(7);
        c.fill(incoming);
        UserState(c.mask, incoming);
        EXPECT_EQ(recorder.log, c.log) << c.name;
        c.check(Stored(7));
    }

    // An unknown user is added as received.
    recorder.log.clear();
    RoomUserInfo stranger = User(44);
    stranger.DataState = 2;
    UserState(0x1, stranger);
    // The new user shows up as a state change only; there is no enter entry for it.
    EXPECT_EQ(recorder.log, Log({"state:44:1"}));
    EXPECT_EQ(Stored(44).DataState, 2);
}

TEST_F(RoomHandlersTest, UserLeaveAndChannels)
{
    RoomUserInfo talker = User(7);
    talker.Audio.State = 2;
    talker.Video[1] = Channel(1, 2);
    UserList({talker});
    recorder.log.clear();

    auto leave = [this](uint32_t id) {
        auto msg = std::make_shared<UserLogoutMsg>();
        msg->data = id;
        Send(6605, msg);
    };
    // An id that is not in the store is still announced as having left, but without any state
    // entries.
    leave(55);
    EXPECT_EQ(recorder.log, Log({"leave:55"}));
    recorder.log.clear();
    leave(7);
    // The open audio (64) and video (128) are reported as closed first, then a state change with
    // mask 0, and the leave itself comes last.
    EXPECT_EQ(recorder.log, Log({"state:7:64", "state:7:128", "state:7:0", "leave:7"}));
    EXPECT_EQ(users->FindUser(7), nullptr);
    // The record moves out of the reach of FindUser but can still be had as a departed user, with
    // its audio state already set back to 0.
    RoomUserInfo* departed = users->GetDepartedUser(7);
    ASSERT_NE(departed, nullptr);
    EXPECT_EQ(departed->Audio.State, 0);

    // 6608: unknown user nothing; second channel with multi-video off refused; modify with a
    // default device stores the device only.
    UserList({User(8)});
    recorder.log.clear();
    UserAV(99, {{1, Channel(1, 0, 1)}});
    EXPECT_TRUE(recorder.log.empty());
    UserAV(8, {{1, Channel(1, 0, 1)}});
    UserAV(8, {{2, Channel(2, 0, 1)}});
    EXPECT_EQ(Stored(8).Video.size(), 1u);
    VideoChannel renamed = Channel(1, 0, 2);
    renamed.Name = u"new";
    // Device 3 comes along with the rename, so the device is stored and the name stays empty. The
    // same rename sent again without a device then takes effect.
    UserAV(8, {{1, renamed}}, 3);
    EXPECT_EQ(Stored(8).DefVideoDevID, 3);
    EXPECT_TRUE(Stored(8).Video.at(1).Name.empty());
    UserAV(8, {{1, renamed}});
    EXPECT_EQ(Stored(8).Video.at(1).Name, u"new");
    // Four entries for the four messages about user 8: 4096 (0x1000) is announced even for the
    // refused second channel. The message for the unknown user 99 adds none.
    EXPECT_EQ(recorder.log, Log({"state:8:4096", "state:8:4096", "state:8:4096", "state:8:4096"}));
}

// A channel list (6608) says which devices a user has, never whether one is open: its echo may
// come after the state that opened a channel (6609), and a channel it names keeps the state the
// store has, whether added again or modified; a channel new to the store takes the list's.
TEST_F(RoomHandlersTest, AChannelListNeverChangesTheStateOfAKnownChannel)
{
    // The row gives the channel and operation sent in the 6608 list and the state expected in the
    // store afterwards. The list itself carries state 0 in every row.
    struct Row {
        const char* what;
        uint8_t channel;
        int32_t operation;
        uint8_t stateAfter;
    } rows[] = {
        {"an open camera added again", 1, 1, 2},
        {"an open camera modified", 2, 2, 2},
        {"a camera new to the store", 3, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RoomUserInfo eight = User(8);
        eight.Video[1] = Channel(1, 0);
        eight.Video[2] = Channel(2, 0);
        UserList({eight});
        // Opens channels 1 and 2 through a 6609 before the list arrives, which is the order that
        // could close them by mistake. In the first row channel 1 is listed with state 0 and must
        // stay at 2; in the last row channel 3 is unknown and takes the 0.
        RoomUserInfo opened = User(8);
        opened.Video[1] = Channel(1, 2);
        opened.Video[2] = Channel(2, 2);
        UserState(0x80, opened);
        VideoChannel listed = Channel(row.channel, 0, row.operation);
        listed.Name = u"listed";
        UserAV(8, {{row.channel, listed}});
        const RoomUserInfo stored = Stored(8);
        ASSERT_EQ(stored.Video.count(row.channel), 1u);
        EXPECT_EQ(stored.Video.at(row.channel).State, row.stateAfter);
        // The new name proves that the list entry was really applied, so an unchanged state does
        // not come from a message that was ignored.
        EXPECT_EQ(stored.Video.at(row.channel).Name, u"listed");
        EXPECT_EQ(stored.Video.at(1).State, 2);
        EXPECT_EQ(stored.Video.at(2).State, 2);
    }
}

// Told that a user's cameras stopped, a listener may read the user store from another thread:
// the channels removed by 6608 are announced once the store is unlocked, in their order and before
// the channel change itself.
struct StoreReadingVideoListener : IMeetingVideoShareNotify {
    // Runs inside the room's handler. It starts a second thread that reads the store and waits for
    // it to finish: were the store still locked by the handler, the reader could not get through,
    // the wait would run out and stuck would be set.
    void OnRemoteVideoStopped(uint32_t userId, uint8_t channel) override
    {
        log->push_back("stopped:" + std::to_string(userId) + ":" + std::to_string(channel));
        // Shared with the reader, because after a wait that ran out this function returns while
        // the thread may still be about to write the flag.
        auto read = std::make_shared<std::atomic<bool>>(false);
        // Joined by the test once the handler has returned: a reader stuck on the lock gets it then.
        readers.emplace_back([users = users, userId, read] {
            RoomUserInfo* copy = nullptr;
            // A copy that was handed out has to be given back through the manager, and only when
            // the call succeeded.
            if (users->GetUserCopy(userId, &copy)) users->FreeUserCopy(copy);
            *read = true;
        });
        if (!vyntest::WaitUntil([&] { return read->load(); })) stuck = true;
    }
    MeetingUserManager* users = nullptr;
    std::vector<std::string>* log = nullptr;
    // Every thread in here must be joined before the vector goes away, as destroying a joinable
    // std::thread ends the program.
    std::vector<std::thread> readers;
    bool stuck = false;
};

TEST_F(RoomHandlersTest, RemovedCamerasAreAnnouncedOutsideTheStoreLock)
{
    RoomUserInfo eight = User(8);
    eight.Video[1] = Channel(1, 2);
    eight.Video[2] = Channel(2, 2);
    UserList({eight});
    recorder.log.clear();
    auto* video = dynamic_cast<MeetingRoom::MeetingVideoShare*>(meeting->GetAction(MAT_VIDEO_SHARE));
    ASSERT_NE(video, nullptr);
    StoreReadingVideoListener listener;
    listener.users = users;
    // Both listeners write into the same log, which makes the order between the stopped cameras
    // and the state change visible. The reader threads do not touch it.
    listener.log = &recorder.log;
    video->AddNotify(&listener);
    // Operation 3 removes both open channels in a single message, so two stop notices have to come
    // out of one pass through the handler.
    UserAV(8, {{1, Channel(1, 2, 3)}, {2, Channel(2, 2, 3)}});
    video->RemoveNotify(&listener);
    // The handler has returned by now, so a reader that was stuck on the lock can finish and the
    // join does not hang.
    for (std::thread& reader : listener.readers) reader.join();
    EXPECT_FALSE(listener.stuck) << "the store stayed locked while OnRemoteVideoStopped ran";
    EXPECT_EQ(recorder.log, Log({"stopped:8:1", "stopped:8:2", "state:8:4096"}));
    EXPECT_TRUE(Stored(8).Video.empty());
}

TEST_F(RoomHandlersTest, RoomStateRightsWebLayoutAndCodes)
{
    // The two switches are set beforehand to show what a server state leaves alone: the incoming
    // record has Type3Flag 0, yet the stored 1 must remain.
    RoomInfo seeded;
    seeded.Type3Flag = 1;
    seeded.EnableSendFile = 1;
    container->GetMeetingConfig()->SetRoomInfo(&seeded);
    auto state = std::make_shared<RoomInfoStateMsg>();
    RoomInfo incoming;
    incoming.Lock = 1;
    incoming.Mode = 2;
    incoming.Error = 5;
    incoming.Type3Flag = 0;
    state->data = {7u, 0x3u, incoming};
    Send(6610, state);
    EXPECT_EQ(recorder.log, Log({"room:7:3"}));
    RoomInfo* stored = container->GetMeetingConfig()->GetRoomInfo();
    EXPECT_EQ(stored->Lock, 1);
    EXPECT_EQ(stored->Mode, 2);
    EXPECT_EQ(stored->Error, 5);
    EXPECT_EQ(stored->Type3Flag, 1); // local only
    EXPECT_EQ(stored->EnableSendFile, 1);

    // Sends the answer to a rights query. With result 0, operation 1 makes the named user the
    // holder and operation 0 takes the right back, after which the holder reads 0.
    auto rights = [this](int32_t result, int32_t op, uint32_t user) {
        auto msg = std::make_shared<QueryOperateRightsMsg>();
        OperateRightsData data;
        data.Operation = op;
        data.RightType = 1;
        data.UserID = user;
        msg->data = {result, data};
        Send(6630, msg);
    };
    rights(0, 1, 7);
    EXPECT_EQ(room->GetOperateRightHolder(), 7u);
    rights(0, 0, 7);
    EXPECT_EQ(room->GetOperateRightHolder(), 0u);

    recorder.log.clear();
    users->AddUser(roomtest::RoomUser(7, u"host", 2)); // a web controller sets layouts as host
    auto relay = std::make_shared<RelayMsg>();
    auto web = std::make_shared<RoomLayoutInfoMsg>();
    MeetingLayoutInfo layout;
    // Subscripting is enough to create a default screen, so these two statements give the layout
    // its two screens, which the store is checked for below.
    layout.Screens[0];
    layout.Screens[1];
    web->data = {layout, 0, 1};
    // The layout travels inside a relay: inner command id, sending user, receiving user, then the
    // payload. The sender is user 7, who was added with the host role just above.
    relay->data = {6754u, 7u, kLocal, web};
    Send(kCmdRelay, relay);
    EXPECT_EQ(recorder.log, Log({"extension:1", "weblayout", "follow:1"}));
    EXPECT_EQ(container->GetMeetingConfig()->GetMeetingLayoutInfo()->Screens.size(), 2u);

    // A code with an underscore goes to the dual layouts, one without it to the plain layouts, and
    // an empty one changes neither. The empty code is sent last, so it would show if it overwrote
    // a value.
    for (const char* code : {"a_b", "ab", ""}) {
        auto msg = std::make_shared<LayoutRenegotiateMsg>();
        msg->data = code;
        Send(6660, msg);
    }
    RoomLayoutAbility* ability = container->GetMeetingConfig()->GetRoomLayoutAbility();
    EXPECT_EQ(ability->RoomDualLayouts, "a_b");
    EXPECT_EQ(ability->RoomLayouts, "ab");
}

TEST_F(RoomHandlersTest, RoomSwitchesAreStoredStartedOrNotAndTheLocalFlagOnlyNotifies)
{
    RoomInfo wanted;
    wanted.Lock = 1;
    wanted.Type3Flag = 1;
    room->SetRoomInfoState(0x21, &wanted);
    // The source is the local user, 100, and the mask 0x21 prints as 33. The meeting has not been
    // started in this test, and the change is stored and announced nonetheless.
    EXPECT_EQ(recorder.log, Log({"room:100:33"}));
    // Points at the config's own record and not at a copy, so the second change below can be read
    // through it without fetching it again.
    RoomInfo* stored = container->GetMeetingConfig()->GetRoomInfo();
    EXPECT_EQ(stored->Lock, 1);
    EXPECT_EQ(stored->Type3Flag, 1);
    wanted.EnableForceOperateUserAV = 1;
    room->SetRoomInfoState(0x1000, &wanted);
    EXPECT_EQ(stored->EnableForceOperateUserAV, 1);
    // Null records are refused without a send or a crash.
    room->SetRoomInfoState(0x1, nullptr);
    room->SetRoomUserState(0x1, nullptr);
    room->SetUserAVInfo(7, nullptr, nullptr, 0);
    room->SetRoomUserAppShareState(7, nullptr);
    // The one entry is still that of the first call. Neither the 0x1000 switch, which is stored,
    // nor the null records were announced.
    EXPECT_EQ(recorder.log.size(), 1u);
}

// The meeting's AV component on the application's sound card (the synthetic one).
class RoomSoundCardTest : public RoomHandlersTest {
protected:
    // The ASSERT leaves only this hook; SetUp notices the failure through HasFatalFailure.
    void BeforeMeeting() override { ASSERT_TRUE(avtest::EnableAppDevices(app)); }

    void SetUp() override
    {
        RoomHandlersTest::SetUp();
        if (HasFatalFailure()) return;
        // User 7 is made known here, so that the rows about another user reach a stored user and
        // do not add one.
        UserList({User(kLocal), User(7)});
        AVShareComponent* av = container->GetAVShareComponent();
        // A missing component becomes a null device, which the ASSERT reports before a test can
        // use it.
        device = av ? av->GetAudioDevice() : nullptr;
        ASSERT_NE(device, nullptr);
    }

    int32_t SoftMute()
    {
        // If the device does not fill in the value, -1 comes back, which matches neither of the
        // expected 0 and 1.
        int32_t mute = -1;
        device->GetPlaySoftMute(&mute);
        return mute;
    }

    IAudioDevice* device = nullptr;
};

// Only a 6609 with AudioOutMute (0x10) for the local user sets or clears the speaker's soft mute.
TEST_F(RoomSoundCardTest, SpeakerMuteOfTheLocalUserReachesTheSoundCard)
{
    // The rows build on each other: softMute is the device's value after that row and all rows
    // before it. Once the first row has set 1, the next two carry AudioOutMute 0 and would clear
    // it if the user or the mask were not checked. The last row does the same the other way round.
    struct Row {
        const char* name;
        uint32_t user;
        uint32_t mask;
        uint8_t audioOutMute;
        int32_t softMute; // afterwards
    } rows[] = {
        {"the local user muted", kLocal, 0x10, 1, 1},
        {"another user unmuted", 7, 0x10, 0, 1},
        {"another state of the local user", kLocal, 0x1, 0, 1},
        {"the local user unmuted", kLocal, 0x10, 0, 0},
        {"another user muted", 7, 0x10, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RoomUserInfo incoming = User(row.user);
        incoming.AudioOutMute = row.audioOutMute;
        UserState(row.mask, incoming);
        EXPECT_EQ(SoftMute(), row.softMute);
    }
}

// A soft mute left from before does not outlast the start.
TEST_F(RoomSoundCardTest, StartClearsTheSoftMute)
{
    // Sets the mute and reads it back first; otherwise the 0 at the end could simply be the
    // device's initial value.
    ASSERT_GE(device->SetPlaySoftMute(1), 0);
    ASSERT_EQ(SoftMute(), 1);
    EXPECT_TRUE(room->StartMeeting());
    EXPECT_EQ(SoftMute(), 0);
}

// ---- the feature objects' handlers, reached through the room's router ----

class RoomFeatureHandlersTest : public RoomHandlersTest {
protected:
    void SetUp() override
    {
        RoomHandlersTest::SetUp();
        listeners.Attach(room);
    }

    // Fills a message's data from one brace list, so the values must come in the order of that
    // message's record. The result is returned as the base type that Send takes.
    template <typename Msg, typename... Values>
    static std::shared_ptr<SessionMsg> Payload(Values... values)
    {
        auto msg = std::make_shared<Msg>();
        msg->data = {values...};
        return msg;
    }

    // A relay with no inner payload, for inner commands where the id and the sending user are all
    // that the listener entry needs.
    static std::shared_ptr<SessionMsg> Relay(uint32_t innerId, uint32_t src, uint32_t dst)
    {
        auto msg = std::make_shared<RelayMsg>();
        msg->data = {innerId, src, dst, nullptr};
        return msg;
    }

    roomtest::FeatureLog log;
    // Bound to the log above by reference, so the log has to stay declared before it: members are
    // constructed in the order of declaration.
    roomtest::FeatureListeners listeners{log};
};

TEST_F(RoomFeatureHandlersTest, EachMessageReachesItsFeatureListener)
{
    ChatMsgInfo chat;
    chat.SrcUserID = 7;
    chat.Text = u"hi";
    // Makes the chat entry below end in "held".
    chat.NeedCheck = 1;
    SystemMsg system;
    system.ID = 6;
    system.Msg = u"sys";
    MeetingSubtitle sub;
    sub.Content = u"cap";
    sub.Duration = 4;
    auto mark = std::make_shared<RoomDataMsg>();
    mark->data = {6750u, Payload<WaterMarkStateMsg>(1, 30)};
    auto otherItem = std::make_shared<RoomDataMsg>();
    // The same payload as the water mark but under another item id. It must go unheard, which
    // shows that the item id decides and not the type of the payload.
    otherItem->data = {6751u, Payload<WaterMarkStateMsg>(1, 30)};
    struct Row {
        uint32_t cmdId;
        std::shared_ptr<SessionMsg> payload;
        std::vector<std::string> heard;
    };
    // Each row is compared with the complete log, so it also proves that no other feature listener
    // was called. A null payload is fine for 6650, which needs none, while 6614 without its
    // payload is dropped.
    const std::vector<Row> rows = {
        {6604, Payload<UserKnockMsg>(7u, std::u16string(u"late"), std::u16string(u"nick"), 1), {"knock:7:late:1"}},
        {6606, Payload<KickUserMsg>(5u, 7u), {"kick:5"}},
        {6612, Payload<ChatMsgMsg>(chat), {"chat:7:hi:held"}},
        {6614, Payload<MeetingSilentMsg>(5u), {"silent:5"}},
        {6615, Payload<SubtitleMsg>(sub), {"subtitle:cap:4"}},
        {6618, Payload<SysMsgMsg>(system), {"system:6:sys"}},
        {6619, mark, {"mark:1:30"}},
        {6619, otherItem, {}},
        {6628, Payload<QueryDeptInfoMsg>(std::list<DeptNodeInfo>(2), 1), {"depts:2:1"}},
        // A verdict without its checker or result, as the reader leaves it.
        {6629, Payload<CheckChatMsgMsg>(17u, 0xFFFFFFFFu, -1), {"verdict:17:4294967295:-1"}},
        {6650, nullptr, {"subtitle-stop"}},
        {kCmdRelay, Relay(6748, 7, 0), {"mark-query:7"}},
        {kCmdRelay, Relay(6749, 7, kLocal), {"mark-ack:7"}},
        // Payloads of another type are ignored.
        {6611, Payload<MeetingSilentMsg>(5u), {}},
        {6614, nullptr, {}},
        {6632, Payload<MeetingSilentMsg>(5u), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cmdId);
        Send(row.cmdId, row.payload);
        EXPECT_EQ(log.Entries(), row.heard);
        // Without this, the entries of one row would be counted against the next.
        log.Clear();
    }
}

TEST_F(RoomFeatureHandlersTest, ChairRightsAnswerSetsTheLocalManagerStateOnSuccessOnly)
{
    struct Case {
        int32_t result;
        uint8_t managerState;
        Log heard;
        uint8_t stored;
    };
    // On success the chair entry comes first, then the local user's state change with mask 256
    // (0x100). The refused row starts from the 2 stored by the row before, so the missing state
    // entry is what shows that nothing was set.
    const std::vector<Case> cases = {
        {0, 2, {"chair:0:2", "state:100:256:2"}, 2},
        {8468, 2, {"chair:8468:2"}, 2}, // refused: the state stays
        {0, 0, {"chair:0:0", "state:100:256:0"}, 0},
    };
    for (const Case& c : cases) {
        log.Clear();
        Send(6611, Payload<RequestChairRightsMsg>(c.result, c.managerState));
        EXPECT_EQ(log.Entries(), c.heard) << c.result;
        EXPECT_EQ(Stored(kLocal).ManagerState, c.stored) << c.result;
    }
}

TEST_F(RoomFeatureHandlersTest, PermissionChangesTellTheLocalUserOnlyWhenItIsConcerned)
{
    const std::u16string chat = u"Chat";
    // The messages carry the permission by name, while the engine is asked by index.
    const uint32_t index = RolePermissionEngine::GetPermissionIndex(chat);
    struct Case {
        const char* name;
        uint32_t cmdId;
        std::shared_ptr<SessionMsg> payload;
        Log heard;
    };
    // The rows share one engine and build on each other. After a role change the role entry comes
    // before the local one; after a user change the local entry comes first. The denial of user
    // 100 makes the later grant to the host role arrive as 0 for the local user, until the last
    // change of that user lifts it.
    const std::vector<Case> cases = {
        {"another role", 6632, Payload<SetRolePermissionMsg>(std::u16string(u"guest"), chat, 1), {"role:guest:Chat:1"}},
        {"the local role", 6632, Payload<SetRolePermissionMsg>(std::u16string(u"host"), chat, 1),
         {"role:host:Chat:1", "local:Chat:1"}},
        // The user's own denial wins over the role: the effective value is 0.
        {"the local user denied", 6635, Payload<SetUserPermissionMsg>(kLocal, chat, PS_DENIED),
         {"local:Chat:0", "user:100:Chat:0"}},
        {"the local role again", 6632, Payload<SetRolePermissionMsg>(std::u16string(u"host"), chat, 1),
         {"role:host:Chat:1", "local:Chat:0"}},
        // State 2 reaches the local listener as received, before the user notice.
        {"the local user back to the role", 6635, Payload<SetUserPermissionMsg>(kLocal, chat, PS_UNSET),
         {"local:Chat:2", "user:100:Chat:2"}},
        {"another user", 6635, Payload<SetUserPermissionMsg>(7u, chat, PS_GRANTED), {"user:7:Chat:1"}},
    };
    for (const Case& c : cases) {
        log.Clear();
        Send(c.cmdId, c.payload);
        EXPECT_EQ(log.Entries(), c.heard) << c.name;
    }
    RolePermissionEngine* rights = container->GetRolePermissionEngine();
    EXPECT_TRUE(rights->HasRolePermission(index, u"host"));
    // With the denial withdrawn, the local user has the permission again through the host role.
    EXPECT_TRUE(rights->HasUserPermissionById(index, kLocal));
}

TEST_F(RoomFeatureHandlersTest, RoleListStartsTheMeetingAgainOnlyOnceStarted)
{
    struct Starts : IMeetingStateNotify {
        void OnStartMeeting(int) override { ++count; }
        int count = 0;
    } starts;
    room->AddNotify(&starts);
    auto roles = std::make_shared<RoleList>();
    roles->push_back(RoleInfo{u"host", {u"Chat"}});
    // The permission map is empty, so the Chat right checked below comes from the role's own list.
    Send(6631, Payload<RoleListMsg>(roles, std::make_shared<RolePermissionMap>()));
    EXPECT_EQ(starts.count, 0);
    RolePermissionEngine* rights = container->GetRolePermissionEngine();
    // The roles are stored even though the meeting has not been started; only the new start is
    // held back.
    EXPECT_TRUE(rights->HasRolePermission(RolePermissionEngine::GetPermissionIndex(u"Chat"), u"host"));
    room->StartMeetingCompleted();
    Send(6631, Payload<RoleListMsg>(roles, std::make_shared<RolePermissionMap>()));
    // One notice in total: the first list, before the start was completed, gave none.
    EXPECT_EQ(starts.count, 1);
    // The listener is a local variable, so it must be taken off the room before it goes out of
    // scope.
    room->RemoveNotify(&starts);
}

TEST_F(RoomFeatureHandlersTest, LockingBeforeTheStartChangesOnlyTheStoredLock)
{
    auto* lock = dynamic_cast<MeetingRoom::LockMeetingRoom*>(room->GetAction(MAT_LOCK_ROOM));
    ASSERT_NE(lock, nullptr);
    // Locks first and unlocks afterwards, so the stored value has to move to 1 and back to 0, and
    // a call without effect would be noticed.
    lock->LockRoom();
    EXPECT_EQ(container->GetMeetingConfig()->GetRoomInfo()->Lock, 1);
    lock->UnlockRoom();
    EXPECT_EQ(container->GetMeetingConfig()->GetRoomInfo()->Lock, 0);
    // The lock that listeners see comes from the server's echo, not from here.
    EXPECT_TRUE(log.Entries().empty());
    // The recorder and the feature listeners are separate, so both logs are checked for silence.
    EXPECT_TRUE(recorder.log.empty());
}

} // namespace
