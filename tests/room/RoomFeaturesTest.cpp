// The room's roll-call, vote, group-room, camera, virtual-device, terminal and transfer objects on
// their inbound side: what each routed message tells the listeners, the checks on relays that act
// on this client, and the recorder and live forwarders with and without the audio-video component.
#include "MeetingTestUtil.h"
#include "RoomUnitFixture.h"
#include "app/MeetingApplication.h"
#include "av/AVShareComponent.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "data/RolePermissionEngine.h"
#include "protocol/MeetingRelayProtocol.h"
#include "protocol/MeetingRightsProtocol.h"
#include "room/GroupMeeting.h"
#include "room/MeetingLive.h"
#include "room/MeetingManualRollCall.h"
#include "room/MeetingPTZCameraControl.h"
#include "room/MeetingRecorder.h"
#include "room/MeetingRollCall.h"
#include "room/MeetingRoom.h"
#include "room/MeetingVoteShare.h"
#include "room/TerminalInvite.h"
#include "room/TransferRoom.h"
#include "room/VirtualVideoDevice.h"
#include "session/ServerMsgProcessor.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"

#include <string>
#include <vector>

namespace {

using namespace meetingcore;
using relayutil::Multi;
using relayutil::Single;

// SetUp makes this the local user, with a role that grants nothing. Relays that act on this client
// have to be addressed to this id.
constexpr uint32_t kLocal = 100;
constexpr uint32_t kHost = 201;
constexpr uint32_t kManager = 202;
constexpr uint32_t kPtzUser = 203;      // holds ConfigOthersPtzCamera
constexpr uint32_t kVideoUser = 204;    // holds ConfigOthersVideo
constexpr uint32_t kTransferUser = 205; // holds TransferUser
constexpr uint32_t kPlain = 206;
// SetUp adds no user with this id, so a relay from it has a sender the test never put in the user
// list.
constexpr uint32_t kUnknown = 299;
// Stands for somebody else: used as a relay's receiver and as the user a transfer names, where it
// must not match the local user.
constexpr uint32_t kOther = 555;

// A fixed id, so a row can build its payload and its expected text from the same value.
const GUID kCallA = {0xA0000001, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};

std::string Text(const GUID& guid)
{
    std::string out;
    commonutil::GuidToString(guid, out);
    return out;
}

// Every callback of the objects under test, as one line each.
struct Heard : IMeetingRollCallNotify, IMeetingManualRollCallNotify, IMeetingVoteShareNotify, IGroupMeetingNotify,
               IMeetingPTZCameraControlNotify, IVirtualVideoDeviceNotify, ITerminalInviteNotify, ITransferUserNotify {
    void OnStartQuickRollCall(uint32_t src, const GUID& id, uint32_t duration) override
    {
        Add("roll-start", src, Text(id), duration);
    }
    void OnStopQuickRollCall(uint32_t src, const GUID& id) override { Add("roll-stop", src, Text(id)); }
    void OnQuickRollCallAck(uint32_t src, uint32_t dst, const GUID& id) override { Add("roll-ack", src, dst, Text(id)); }
    // Enums are cast to int in these callbacks because Str hands everything except strings to
    // std::to_string.
    void OnStartManualRollCall(uint32_t src, const GUID& id, ManualRollCallType type) override
    {
        Add("manual", src, Text(id), static_cast<int>(type));
    }
    // Logs the number of items, while OnBroadVoteResult logs the Voted field, so equal last
    // numbers in the two entries come from different places.
    void OnStartVote(uint32_t src, const VoteInfo& vote) override { Add("vote-start", src, vote.ID, vote.Items.size()); }
    void OnStopVote(uint32_t src, uint32_t id) override { Add("vote-stop", src, id); }
    void OnCloseVote(uint32_t src, uint32_t id) override { Add("vote-close", src, id); }
    void OnBroadVoteResult(uint32_t src, const VoteInfo& vote) override { Add("vote-result", src, vote.ID, vote.Voted); }
    void OnSendVoteResult(uint32_t src, uint32_t id, int32_t giveup, const std::list<VoteItemResult>& results) override
    {
        Add("vote-answer", src, id, giveup, results.size());
    }
    void OnH5Vote(const H5VoteInfo& vote) override { Add("h5", vote.ID, vote.Creator, vote.State); }
    void OnGroupRoomList(const std::list<GroupRoomInfo>& rooms) override { Add("groups", rooms.size()); }
    void OnEnterGroupRoom(uint32_t src, const GroupRoomInfo* room, uint8_t right) override
    {
        Add("enter-group", src, room->RoomID, room->SrvAddr, room->Token, static_cast<int>(right));
    }
    void OnEnterMainRoom(uint32_t src) override { Add("main", src); }
    void OnCloseGroupRoom(const std::list<uint32_t>& ids) override
    {
        std::string joined;
        // The comma is added only once something has been joined: ids 1 and 2 give "1", then
        // "1,2". An empty list leaves the text empty and logs "close-groups:".
        for (uint32_t id : ids) joined += (joined.empty() ? "" : ",") + std::to_string(id);
        Add("close-groups", joined);
    }
    void OnControlCamera(uint32_t src, uint8_t command, uint8_t camera) override
    {
        Add("camera", src, static_cast<int>(command), static_cast<int>(camera));
    }
    void OnQueryCameraParam(uint32_t src) override { Add("camera-query", src); }
    void OnCameraParamList(uint32_t src, const std::list<RemotePTZCameraParam>& cameras) override
    {
        Add("camera-list", src, cameras.size());
    }
    void OnSetCameraParam(uint32_t src, const RemotePTZCameraParam& camera) override
    {
        Add("camera-set", src, camera.MediaID);
    }
    void OnSetVirtualVideoDev(uint32_t src, int32_t device) override { Add("vvdev", src, device); }
    void OnCallInfoList(CallInfo::CallType type, int32_t result, const std::list<CallInfo>& calls) override
    {
        Add("calls", static_cast<int>(type), result, calls.size());
    }
    void OnCallState(CallInfo::CallType type, int32_t state, int32_t cause, const std::u16string& number) override
    {
        Add("call-state", static_cast<int>(type), state, cause, commonutil::ToUtf8(number));
    }
    void OnCallInfo(CallInfo::CallType type, int32_t result, const CallInfo& call) override
    {
        Add("call-info", static_cast<int>(type), result, commonutil::ToUtf8(call.CalleeNum));
    }
    // Logs the user to be moved and the target room, not the asker. TransferUserParam{201, 100,
    // 88, 1, 1} therefore reads "transfer:100:88" whoever sent it.
    void OnUserTransfer(const TransferUserParam& transfer) override { Add("transfer", transfer.UserID, transfer.RoomID); }
    void OnUserTransferResult(uint32_t user, uint32_t result) override { Add("transfer-result", user, result); }

    // Builds one line from the name and the values. The fold over the comma operator runs left to
    // right, so the values keep their argument order, each after a colon: Add("vvdev", 204, 3)
    // gives "vvdev:204:3".
    template <typename... Ts>
    void Add(const char* what, const Ts&... values)
    {
        std::string line = what;
        ((line += ":" + Str(values)), ...);
        log.push_back(line);
    }
    // For a std::string this non-template overload wins over the template below, which would
    // otherwise pass the string to std::to_string and fail to compile.
    static std::string Str(const std::string& s) { return s; }
    template <typename T>
    static std::string Str(const T& v)
    {
        return std::to_string(v);
    }

    // Swapping with an empty vector hands over the lines and clears the log in one step, so each
    // check sees only what came since the previous Take. Lines left untaken would show up in the
    // next comparison.
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
    // Kept without a lock, unlike the log of the end-to-end tests: here the test itself calls into
    // the room and reads the lines right after the call returns.
    std::vector<std::string> log;
};

// Owns one SessionData for the length of a scope: created in the constructor, given back with
// Release in the destructor. A copy would hold the same pointer and call Release on it again, so
// keep one object per message.
struct Message {
    Message(uint32_t cmdId, std::shared_ptr<SessionMsg> payload) : data(SessionData::Create(1))
    {
        data->cmdId = cmdId;
        data->message = std::move(payload);
    }
    ~Message() { data->Release(); }
    SessionData* data;
};

// Wraps a payload as a relay does: the inner message id, the sender, the receiver and the payload,
// in the tuple order of RelayMsg. The payload may be null, which the tests use both for relays
// that carry nothing and for ones whose payload is missing.
std::shared_ptr<SessionMsg> Relay(uint32_t msgId, uint32_t src, uint32_t dst, std::shared_ptr<SessionMsg> inner)
{
    auto relay = std::make_shared<RelayMsg>();
    relay->data = std::make_tuple(msgId, src, dst, std::move(inner));
    return relay;
}

class RoomFeaturesTest : public roomtest::RoomUnitFixture {
protected:
    // Builds the user list the permission checks are tested against: a local user, one user for
    // each way of being allowed, and a plain one who is not. The listener is then added to the
    // features under test.
    void SetUp() override
    {
        RoomUnitFixture::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the code below would go on with a fixture that is not ready.
        if (HasFatalFailure()) return;
        MeetingUserManager* users = container->GetUserManager();
        users->SetLocalUser(roomtest::RoomUser(kLocal, u"plain"));
        auto roles = std::make_shared<RoleList>();
        // Each of the other roles grants exactly one permission and this one none, so a relay let
        // through for a permission holder can be traced to that single permission.
        roles->push_back(RoleInfo{u"plain", {}});
        roles->push_back(RoleInfo{u"ptz", {u"ConfigOthersPtzCamera"}});
        roles->push_back(RoleInfo{u"video", {u"ConfigOthersVideo"}});
        roles->push_back(RoleInfo{u"transfer", {u"TransferUser"}});
        container->InitRolePermission(roles, std::make_shared<RolePermissionMap>());
        // The host and the manager have the plain role too. What they may do therefore comes from
        // the state numbers after the role and not from a role permission.
        users->AddUser(roomtest::RoomUser(kHost, u"plain", 2));
        users->AddUser(roomtest::RoomUser(kManager, u"plain", 0, 2));
        users->AddUser(roomtest::RoomUser(kPtzUser, u"ptz"));
        users->AddUser(roomtest::RoomUser(kVideoUser, u"video"));
        users->AddUser(roomtest::RoomUser(kTransferUser, u"transfer"));
        users->AddUser(roomtest::RoomUser(kPlain, u"plain"));
        // Walks the feature types between these two values, both included. Types that AsNotify
        // does not know give a null listener and are skipped; a feature numbered outside the range
        // would not be registered.
        for (uint32_t type = MAT_ROLL_CALL; type <= MAT_TRANSFER_ROOM; ++type) {
            IAction* action = meeting->GetAction(type);
            INotify* listener = AsNotify(type);
            // The static_cast checks nothing at run time. It relies on each feature that has a
            // case in AsNotify being an IRoomAction.
            if (action && listener) static_cast<IRoomAction*>(action)->AddNotify(listener);
        }
    }

    // The listener as the notify kind of the feature at `type` (null for the others).
    INotify* AsNotify(uint32_t type)
    {
        // Heard implements eight notify interfaces, and the cast selects the one through which the
        // INotify pointer is formed, so it must match the feature's own kind. An interface added
        // to Heard needs a case here, or its callbacks stay silent.
        switch (type) {
        case MAT_ROLL_CALL: return static_cast<IMeetingRollCallNotify*>(&heard);
        case MAT_MANUAL_ROLL_CALL: return static_cast<IMeetingManualRollCallNotify*>(&heard);
        case MAT_VOTE_SHARE: return static_cast<IMeetingVoteShareNotify*>(&heard);
        case MAT_GROUP_MEETING: return static_cast<IGroupMeetingNotify*>(&heard);
        case MAT_PTZ_CAMERA_CONTROL: return static_cast<IMeetingPTZCameraControlNotify*>(&heard);
        case MAT_VIRTUAL_VIDEO_DEVICE: return static_cast<IVirtualVideoDeviceNotify*>(&heard);
        case MAT_TERMINAL_INVITE: return static_cast<ITerminalInviteNotify*>(&heard);
        case MAT_TRANSFER_ROOM: return static_cast<ITransferUserNotify*>(&heard);
        default: return nullptr;
        }
    }

    // Passes the message to the room directly, with no server or session between. The tests read
    // `heard` as soon as this returns, so they depend on the callbacks running inside the call.
    // The message data is released on return.
    void Send(uint32_t cmdId, std::shared_ptr<SessionMsg> payload)
    {
        Message message(cmdId, std::move(payload));
        room->OnMeetingServerMessage(message.data);
    }

    Heard heard;
};

// Tries each of four relays from six kinds of sender to three receivers, 72 messages in all. Only
// three senders with one receiver are allowed per relay, so 12 of them must raise a line and the
// other 60 must raise nothing.
TEST_F(RoomFeaturesTest, RelaysActingOnThisClientNeedAnAllowedSenderAndTheLocalUserAsReceiver)
{
    RemotePTZCameraParam camera;
    camera.MediaID = 4;
    struct Inner {
        uint32_t id;
        uint32_t permitted; // the user holding the permission this relay needs
        // Built per sender because a transfer has to name its relay's sender as the asker. With a
        // fixed asker, some transfers would be dropped for the mismatch and the sender check would
        // go untested.
        std::function<std::shared_ptr<SessionMsg>(uint32_t sender)> payload;
        std::string raised; // "%u" stands for the sender
    };
    const std::vector<Inner> inners = {
        {6702, kPtzUser, [](uint32_t) { return Multi<uint8_t, uint8_t>(5, 1); }, "camera:%u:5:1"},
        {6710, kPtzUser, [&](uint32_t) { return Single(camera); }, "camera-set:%u:4"},
        {6707, kVideoUser, [](uint32_t) { return Single<int32_t>(3); }, "vvdev:%u:3"},
        {6758, kTransferUser, [](uint32_t sender) { return Single(TransferUserParam{sender, kLocal, 88, 123456, 1}); },
         "transfer:100:88"},
    };
    for (const Inner& inner : inners) {
        const std::vector<std::pair<const char*, uint32_t>> senders = {
            {"host", kHost},   {"manager", kManager}, {"permitted", inner.permitted},
            {"plain", kPlain}, {"unknown", kUnknown},
            // Holding another of the device permissions is not enough.
            {"other permission", inner.permitted == kVideoUser ? kPtzUser : kVideoUser},
        };
        for (const auto& [kind, sender] : senders) {
            // Receiver 0 is tried as well as another user's id: for these relays it must not count
            // as the local user or as everybody, even when the host sends it.
            for (uint32_t dst : {kLocal, kOther, 0u}) {
                SCOPED_TRACE(std::to_string(inner.id) + " from " + kind + " to " + std::to_string(dst));
                Send(kCmdRelay, Relay(inner.id, sender, dst, inner.payload(sender)));
                // Restates the rule independently of the room's code: addressed to the local user,
                // and sent by the host, the manager or the holder of this relay's own permission.
                const bool allowed = dst == kLocal && (sender == kHost || sender == kManager || sender == inner.permitted);
                std::vector<std::string> expected;
                if (allowed) {
                    std::string line = inner.raised;
                    const size_t at = line.find("%u");
                    // The transfer's line has no placeholder, since it names the moved user, and
                    // replacing at npos would throw std::out_of_range. For the others
                    // "camera:%u:5:1" from 201 becomes "camera:201:5:1".
                    if (at != std::string::npos) line.replace(at, 2, std::to_string(sender));
                    expected.push_back(line);
                }
                // Where the relay is not allowed, the expected list is empty, so a stray callback
                // of another kind fails the comparison too.
                EXPECT_EQ(heard.Take(), expected);
            }
        }
    }
}

// An answer needs no permission, unlike the transfer itself: the plain user's answer is heard as
// long as it is addressed to the local user.
TEST_F(RoomFeaturesTest, TransferResultReachesItsListenerWhenAddressedToTheLocalUser)
{
    Send(kCmdRelay, Relay(6759, kPlain, kLocal, Multi<uint32_t, uint32_t>(kPlain, 7)));
    EXPECT_EQ(heard.Take(), std::vector<std::string>{"transfer-result:206:7"});
    Send(kCmdRelay, Relay(6759, kPlain, kOther, Multi<uint32_t, uint32_t>(kPlain, 7)));
    // Vote and roll-call relays with this receiver are heard in the table test further down, but a
    // transfer answer must name the local user exactly.
    Send(kCmdRelay, Relay(6759, kPlain, 0xFFFFFFFFu, Multi<uint32_t, uint32_t>(kPlain, 7)));
    Send(kCmdRelay, Relay(6759, kPlain, kLocal, Single<uint32_t>(7))); // a payload of another kind
    Send(kCmdRelay, Relay(6759, kPlain, kLocal, nullptr));
    // One check covers the four messages above, since a line from any of them would still be in
    // the log.
    EXPECT_TRUE(heard.Take().empty());
}

// The ids a transfer's relays carry inside are the peer's own writing: a transfer must name its
// relay's sender as the asker and the local user as the one to move, an answer its sender as the
// one answering. The relays themselves are from an allowed sender and addressed here.
TEST_F(RoomFeaturesTest, TransferRelaysWhoseInnerIdsDisagreeWithTheRelayAreDropped)
{
    struct Row {
        const char* name;
        uint32_t id;
        std::shared_ptr<SessionMsg> inner;
        std::string heard; // empty: dropped
    };
    // Each dropped row differs from its "as written" row in one id only, so that id must be the
    // reason. The manager is a good wrong asker because relays from it are allowed: the transfer
    // is refused for the mismatch with sender 201, not for a missing right.
    const std::vector<Row> rows = {
        {"transfer as written", 6758, Single(TransferUserParam{kHost, kLocal, 88, 1, 1}), "transfer:100:88"},
        {"transfer naming another asker", 6758, Single(TransferUserParam{kManager, kLocal, 88, 1, 1}), ""},
        {"transfer naming no asker", 6758, Single(TransferUserParam{0, kLocal, 88, 1, 1}), ""},
        {"transfer of another user", 6758, Single(TransferUserParam{kHost, kOther, 88, 1, 1}), ""},
        {"transfer of nobody", 6758, Single(TransferUserParam{kHost, 0, 88, 1, 1}), ""},
        {"answer as written", 6759, Multi<uint32_t, uint32_t>(kHost, 3), "transfer-result:201:3"},
        {"answer for another user", 6759, Multi<uint32_t, uint32_t>(kPlain, 3), ""},
        {"answer for nobody", 6759, Multi<uint32_t, uint32_t>(0, 3), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Sender and receiver stay fixed at values that pass the outer checks, leaving the inner
        // ids to decide.
        Send(kCmdRelay, Relay(row.id, kHost, kLocal, row.inner));
        std::vector<std::string> expected;
        if (!row.heard.empty()) expected.push_back(row.heard);
        // `heard` is the fixture's listener, while `row.heard` is the text expected of it.
        EXPECT_EQ(heard.Take(), expected);
    }
}

// Runs one message per row through the room's routing and compares the complete log after each.
// Rows with an empty text carry a missing payload or one of the wrong shape and must raise no
// callback.
TEST_F(RoomFeaturesTest, EachRoutedMessageReachesItsListenerWithSenderAndPayload)
{
    // Two items and a Voted of 2, so "vote-start:206:31:2" ends in the item count and
    // "vote-result:206:31:2" in the Voted field.
    VoteInfo vote;
    vote.ID = 31;
    vote.Voted = 2;
    vote.Items.resize(2);
    H5VoteInfo web;
    web.ID = 8;
    web.Creator = kHost;
    web.State = 1;
    GroupRoomInfo group;
    group.RoomID = 3;
    group.SrvAddr = "127.0.0.1:9";
    group.Token = "t3";
    CallInfo call;
    call.CalleeNum = u"8001";
    // Relays in this table come from the plain user, who has no permission, so the rows also show
    // that these messages are passed on without one. The receiver varies by row: the local user, 0
    // or 0xFFFFFFFF.
    auto relay = [](uint32_t id, uint32_t dst, std::shared_ptr<SessionMsg> inner) {
        return std::make_pair(uint32_t{kCmdRelay}, Relay(id, kPlain, dst, std::move(inner)));
    };
    struct Row {
        // The outer command id and its payload. For a row made by relay() the id is kCmdRelay and
        // the feature's own id sits inside the payload.
        std::pair<uint32_t, std::shared_ptr<SessionMsg>> message;
        std::string heard; // empty: nothing
    };
    // Relay ids and command ids are separate number ranges: 6742 inside a relay is a vote result,
    // while 6742 as a command is a call list. A null payload is also judged per message: relay
    // 6708 carries nothing and is still heard, whereas command 6625 without its list is ignored.
    const std::vector<Row> rows = {
        {relay(6721, 0xFFFFFFFFu, Multi<GUID, uint32_t>(kCallA, 30)), "roll-start:206:" + Text(kCallA) + ":30"},
        {relay(6722, 0xFFFFFFFFu, Single(kCallA)), "roll-stop:206:" + Text(kCallA)},
        {relay(6723, kLocal, Single(kCallA)), "roll-ack:206:100:" + Text(kCallA)},
        {relay(6724, 0xFFFFFFFFu, Multi<GUID, ManualRollCallType>(kCallA, static_cast<ManualRollCallType>(2))),
         "manual:206:" + Text(kCallA) + ":2"},
        {relay(6721, 0xFFFFFFFFu, Single(kCallA)), ""}, // without its duration
        {relay(6739, 0xFFFFFFFFu, Single(vote)), "vote-start:206:31:2"},
        {relay(6740, 0, Single<uint32_t>(31)), "vote-stop:206:31"},
        {relay(6741, 0, Single<uint32_t>(31)), "vote-close:206:31"},
        {relay(6742, 0xFFFFFFFFu, Single(vote)), "vote-result:206:31:2"},
        {relay(6743, kLocal, Multi<uint32_t, int32_t, std::list<VoteItemResult>>(31, 0, {{0, {1}}, {1, {0, 2}}})),
         "vote-answer:206:31:0:2"},
        {relay(6743, kLocal, Single<uint32_t>(31)), ""},
        {{6661, Single(web)}, "h5:8:201:1"},
        {relay(6708, kLocal, nullptr), "camera-query:206"},
        {relay(6709, kLocal, Single(std::list<RemotePTZCameraParam>(2))), "camera-list:206:2"},
        {{6623, Single(std::list<GroupRoomInfo>(2))}, "groups:2"},
        {{6624, Multi<uint32_t, uint8_t, GroupRoomInfo>(kHost, 1, group)}, "enter-group:201:3:127.0.0.1:9:t3:1"},
        {{6625, Single(std::list<uint32_t>{1, 2})}, "close-groups:1,2"},
        {{6626, Single<uint32_t>(kHost)}, "main:201"},
        {{6625, nullptr}, ""},
        {{6742, Multi<CallInfo::CallType, int32_t, std::list<CallInfo>>(static_cast<CallInfo::CallType>(1), 0, {call})},
         "calls:1:0:1"},
        {{6744, Multi<CallInfo::CallType, int32_t, CallInfo>(static_cast<CallInfo::CallType>(2), -1, call)},
         "call-info:2:-1:8001"},
        {{6745, Multi<CallInfo::CallType, int32_t, int32_t, std::u16string>(static_cast<CallInfo::CallType>(1), 3, 18,
                                                                              u"8001")},
         "call-state:1:3:18:8001"},
        {{6745, Single<int32_t>(3)}, ""},
        // The mix answer never comes from the protocol layer; an empty one changes nothing.
        {{6620, nullptr}, ""},
    };
    for (const Row& row : rows) {
        // A row that expects nothing is labelled with its outer command id, which for a relay is
        // kCmdRelay and not the inner id.
        SCOPED_TRACE(row.heard.empty() ? std::to_string(row.message.first) : row.heard);
        Send(row.message.first, row.message.second);
        std::vector<std::string> expected;
        if (!row.heard.empty()) expected.push_back(row.heard);
        EXPECT_EQ(heard.Take(), expected);
    }
}

// Covers both paths of the recorder and live objects: first the fixture's meeting, which has the
// audio-video component, then a bare room without it, where the objects have to give the answers
// themselves.
TEST_F(RoomFeaturesTest, RecorderAndLiveForwardToTheComponentOrAnswerForIt)
{
    auto* recorder = dynamic_cast<MeetingRoom::MeetingRecorder*>(meeting->GetAction(MAT_RECORDER));
    auto* live = dynamic_cast<MeetingRoom::MeetingLive*>(meeting->GetAction(MAT_LIVE));
    ASSERT_TRUE(recorder && live);
    // Makes certain the first half really goes through the component; without it the same values
    // would come from the fallback and the checks would prove nothing about forwarding.
    ASSERT_NE(container->GetAVShareComponent(), nullptr);
    // Nothing records the room: the component answers "no recording" (100000) and a null file,
    // which reaches the caller as an empty text.
    EXPECT_EQ(recorder->StartRecord(), 100000);
    EXPECT_EQ(recorder->GetRecordFile(), u"");
    EXPECT_EQ(recorder->GetRecordState(), 0);
    EXPECT_EQ(live->GetLiveState(), 0);

    // A meeting without the component.
    MeetingDataContainer bare;
    // Declared after the container it points to, so it is destroyed first and the pointer stays
    // valid for the room's lifetime.
    MeetingRoom bareRoom(&bare);
    ASSERT_TRUE(bareRoom.InitMeeting());
    auto* lone = dynamic_cast<MeetingRoom::MeetingRecorder*>(bareRoom.GetAction(MAT_RECORDER));
    auto* loneLive = dynamic_cast<MeetingRoom::MeetingLive*>(bareRoom.GetAction(MAT_LIVE));
    ASSERT_TRUE(lone && loneLive);
    // Checked against the constant and then against the number: the first ties the fallback to the
    // component's own answer, the second fails if the constant itself is changed.
    EXPECT_EQ(lone->StartRecord(), AVShareComponent::kNoRecording);
    EXPECT_EQ(lone->StartRecord(), 100000);
    EXPECT_EQ(lone->GetRecordFile(), u"");
    EXPECT_EQ(lone->GetRecordState(), 0);
    EXPECT_EQ(lone->GetRecordTime(), 0);
    // These calls return nothing to compare; the point is that they complete when there is no
    // component to forward to.
    lone->StopRecord();
    lone->PauseRestoreRecord();
    lone->SetRecordOption(1);
    loneLive->StartPushLive();
    loneLive->StopPushLive();
    loneLive->StopLivePush2();
    // Still 0 after StartPushLive, because without a component there is nothing to start.
    EXPECT_EQ(loneLive->GetLiveState(), 0);
}

} // namespace
