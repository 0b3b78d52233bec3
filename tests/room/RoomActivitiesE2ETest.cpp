// The room's roll-call, vote, group-room, camera, virtual-device, mix, terminal and transfer
// objects against the local servers: what each operation puts on the wire (read back from the
// meeting server's record, and nothing before the room has started), and the exchanges between
// two clients through the server.
#include "RoomE2EFixture.h"
#include "CommonUtil/TextConvert.h"
#include "room/GroupMeeting.h"
#include "room/MeetingAVMixConfig.h"
#include "room/MeetingManualRollCall.h"
#include "room/MeetingPTZCameraControl.h"
#include "room/MeetingRollCall.h"
#include "room/MeetingRoom.h"
#include "room/MeetingVoteShare.h"
#include "room/TerminalInvite.h"
#include "room/TransferRoom.h"
#include "room/VirtualVideoDevice.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace meetingcore;

// These ids also appear in the fixture's script and as plain numbers in the expected texts, so all
// of them must be changed together.
constexpr uint32_t kHost = 100;
constexpr uint32_t kGuest = 101;

// {CAFE0001-0001-0002-0304-05060708090A} and {CAFE0002-...}
const GUID kFirst = {0xCAFE0001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
const GUID kSecond = {0xCAFE0002, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
// The texts follow from the GUID fields: the first as eight hex digits, then 1 and 2 as 0001 and
// 0002, then the eight bytes as 0304 and 05060708090A, where the last byte, 10, prints as 0A.
const char* const kFirstText = "{CAFE0001-0001-0002-0304-05060708090A}";
const char* const kSecondText = "{CAFE0002-0001-0002-0304-05060708090A}";

// Any GUID but the two samples becomes "other", so one that is changed on the way makes the
// expected line fail to appear.
std::string GuidText(const GUID& id)
{
    return id == kFirst ? kFirstText : id == kSecond ? kSecondText : "other";
}

// The features of one meeting, taken from its action table.
struct Features {
    // Each cast gives null when the action is absent or of another type. The constructor does not
    // report this, so Complete must be asked before a pointer is used.
    explicit Features(MeetingApplication* meeting)
        : rollCall(dynamic_cast<MeetingRoom::MeetingRollCall*>(meeting->GetAction(MAT_ROLL_CALL))),
          manual(dynamic_cast<MeetingRoom::MeetingManualRollCall*>(meeting->GetAction(MAT_MANUAL_ROLL_CALL))),
          vote(dynamic_cast<MeetingRoom::MeetingVoteShare*>(meeting->GetAction(MAT_VOTE_SHARE))),
          group(dynamic_cast<MeetingRoom::GroupMeeting*>(meeting->GetAction(MAT_GROUP_MEETING))),
          camera(dynamic_cast<MeetingRoom::MeetingPTZCameraControl*>(meeting->GetAction(MAT_PTZ_CAMERA_CONTROL))),
          virtualDevice(dynamic_cast<MeetingRoom::VirtualVideoDevice*>(meeting->GetAction(MAT_VIRTUAL_VIDEO_DEVICE))),
          mix(dynamic_cast<MeetingRoom::MeetingAVMixConfig*>(meeting->GetAction(MAT_AV_MIX_CONFIG))),
          terminal(dynamic_cast<MeetingRoom::TerminalInvite*>(meeting->GetAction(MAT_TERMINAL_INVITE))),
          transfer(dynamic_cast<MeetingRoom::TransferRoom*>(meeting->GetAction(MAT_TRANSFER_ROOM)))
    {
    }
    bool Complete() const
    {
        return rollCall && manual && vote && group && camera && virtualDevice && mix && terminal && transfer;
    }
    // Borrowed from the meeting and not to be used after DestoryMeeting; the tests keep Features
    // in an inner block that ends before that call.
    MeetingRoom::MeetingRollCall* rollCall;
    MeetingRoom::MeetingManualRollCall* manual;
    MeetingRoom::MeetingVoteShare* vote;
    MeetingRoom::GroupMeeting* group;
    MeetingRoom::MeetingPTZCameraControl* camera;
    MeetingRoom::VirtualVideoDevice* virtualDevice;
    MeetingRoom::MeetingAVMixConfig* mix;
    MeetingRoom::TerminalInvite* terminal;
    MeetingRoom::TransferRoom* transfer;
};

// What one client heard, one line per callback; callbacks run on the meeting pump.
class Heard : public IMeetingRollCallNotify,
              public IMeetingVoteShareNotify,
              public IGroupMeetingNotify,
              public ITerminalInviteNotify,
              public IMeetingPTZCameraControlNotify,
              public ITransferUserNotify {
public:
    // std::to_string takes the one-byte values as int, so command 3 is written as "3" and not as a
    // control character. The expected lines rely on the exact field order: camera:100:3:1 is
    // sender, command, camera.
    void OnControlCamera(uint32_t src, uint8_t command, uint8_t camera) override
    {
        Add("camera:" + std::to_string(src) + ":" + std::to_string(command) + ":" + std::to_string(camera));
    }
    void OnUserTransfer(const TransferUserParam& transfer) override
    {
        Add("transfer:" + std::to_string(transfer.UserID) + ":" + std::to_string(transfer.RoomID));
    }
    void OnUserTransferResult(uint32_t user, uint32_t result) override
    {
        Add("transfer-result:" + std::to_string(user) + ":" + std::to_string(result));
    }
    void OnStartQuickRollCall(uint32_t src, const GUID& id, uint32_t duration) override
    {
        Add("roll-start:" + std::to_string(src) + ":" + GuidText(id) + ":" + std::to_string(duration));
    }
    void OnStopQuickRollCall(uint32_t src, const GUID& id) override
    {
        Add("roll-stop:" + std::to_string(src) + ":" + GuidText(id));
    }
    void OnQuickRollCallAck(uint32_t src, uint32_t dst, const GUID& id) override
    {
        Add("roll-ack:" + std::to_string(src) + ":" + std::to_string(dst) + ":" + GuidText(id));
    }
    void OnStartVote(uint32_t src, const VoteInfo& vote) override
    {
        // The last field is the number of items, not of options: the sample vote, with one item
        // and two options, gives vote-start:100:31:Lunch:1.
        Add("vote-start:" + std::to_string(src) + ":" + std::to_string(vote.ID) + ":" +
            commonutil::ToUtf8(vote.Name) + ":" + std::to_string(vote.Items.size()));
    }
    void OnCloseVote(uint32_t src, uint32_t id) override
    {
        Add("vote-close:" + std::to_string(src) + ":" + std::to_string(id));
    }
    void OnBroadVoteResult(uint32_t src, const VoteInfo& vote) override
    {
        Add("vote-result:" + std::to_string(src) + ":" + std::to_string(vote.Voted) + ":" +
            std::to_string(vote.Items.front().Options.front().Count));
    }
    void OnSendVoteResult(uint32_t src, uint32_t id, int32_t giveup, const std::list<VoteItemResult>& results) override
    {
        // Each chosen option is written with a trailing space: option 1 of item 0 gives "0.1 ".
        // Without results the line ends at its last colon, as in vote-answer:101:77:1:.
        std::string sels;
        for (const VoteItemResult& r : results)
            for (uint32_t s : r.Sel) sels += std::to_string(r.Item) + "." + std::to_string(s) + " ";
        Add("vote-answer:" + std::to_string(src) + ":" + std::to_string(id) + ":" + std::to_string(giveup) + ":" + sels);
    }
    void OnH5Vote(const H5VoteInfo& vote) override
    {
        Add("h5:" + std::to_string(vote.ID) + ":" + std::to_string(vote.Creator) + ":" + commonutil::ToUtf8(vote.Name) +
            ":" + std::to_string(vote.State));
    }
    void OnGroupRoomList(const std::list<GroupRoomInfo>& rooms) override
    {
        std::string line = "groups:";
        for (const GroupRoomInfo& r : rooms) line += std::to_string(r.RoomID) + "=" + commonutil::ToUtf8(r.Theme) + " ";
        Add(line);
    }
    void OnEnterGroupRoom(uint32_t src, const GroupRoomInfo* room, uint8_t right) override
    {
        // The address is reduced to present or absent, so the expected line does not depend on
        // where the test servers listen; the token is compared in full.
        Add("enter-group:" + std::to_string(src) + ":" + std::to_string(room->RoomID) + ":" +
            std::to_string(right) + ":" + (room->SrvAddr.empty() ? "no-address" : "address") + ":" + room->Token);
    }
    void OnEnterMainRoom(uint32_t src) override { Add("main:" + std::to_string(src)); }
    void OnCloseGroupRoom(const std::list<uint32_t>& ids) override
    {
        std::string line = "close-groups:";
        for (uint32_t id : ids) line += std::to_string(id) + " ";
        Add(line);
    }
    void OnCallInfoList(CallInfo::CallType type, int32_t result, const std::list<CallInfo>& calls) override
    {
        Add("calls:" + std::to_string(type) + ":" + std::to_string(result) + ":" + std::to_string(calls.size()) + ":" +
            (calls.empty() ? "" : commonutil::ToUtf8(calls.front().CalleeNum)));
    }
    void OnCallState(CallInfo::CallType type, int32_t state, int32_t cause, const std::u16string& number) override
    {
        Add("call-state:" + std::to_string(type) + ":" + std::to_string(state) + ":" + std::to_string(cause) + ":" +
            commonutil::ToUtf8(number));
    }

    // Waits until `line` has been heard; every line heard so far lands in `seen` on failure.
    bool WaitFor(const std::string& line)
    {
        // Looks through all lines heard so far, so a line that came before the wait began counts
        // too, and a match does not use it up. The lock is taken anew for each look, which lets
        // callbacks add lines in between.
        return vyntest::WaitUntil([&] {
            std::lock_guard<std::mutex> lock(m_lock);
            for (const std::string& l : m_lines)
                if (l == line) return true;
            return false;
        });
    }
    std::vector<std::string> Lines()
    {
        // Returns a copy, because callbacks may go on adding lines while the caller walks through
        // them.
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }

    void Listen(const Features& f)
    {
        // This object has six interface bases, and each cast picks the one its feature expects.
        // Manual roll calls, the virtual device and the mix have no listener here.
        f.rollCall->AddNotify(static_cast<IMeetingRollCallNotify*>(this));
        f.vote->AddNotify(static_cast<IMeetingVoteShareNotify*>(this));
        f.group->AddNotify(static_cast<IGroupMeetingNotify*>(this));
        f.terminal->AddNotify(static_cast<ITerminalInviteNotify*>(this));
        f.camera->AddNotify(static_cast<IMeetingPTZCameraControlNotify*>(this));
        f.transfer->AddNotify(static_cast<ITransferUserNotify*>(this));
    }

private:
    void Add(const std::string& line)
    {
        // The pump adds lines while the test thread searches or copies them, so each access to
        // m_lines holds this lock.
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.push_back(line);
    }
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

std::string Dump(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// Used by both the wire rows and the exchanges. Its values are repeated as text in the expected
// XML and in the expected lines, so a change here has to be made there too.
VoteInfo SampleVote()
{
    VoteInfo vote;
    vote.ID = 31;
    vote.Creator = kHost;
    vote.Name = u"Lunch";
    vote.Desc = u"Where";
    vote.Dura = 60;
    vote.Remem = 1;
    vote.UserCount = 2;
    vote.Voted = 1;
    vote.Giveup = 0;
    VoteItem item;
    item.Type = 1;
    item.Cont = u"Place";
    // The second value of each option is its count: Inn has 1 vote and Park 0, in step with Voted
    // = 1. The result broadcast writes these counts, while the vote start leaves them out.
    item.Options = {VoteOption{0, 1, u"Inn"}, VoteOption{0, 0, u"Park"}};
    vote.Items.push_back(item);
    return vote;
}

GroupRoomInfo GroupRoom(const char16_t* theme, std::initializer_list<uint32_t> members)
{
    GroupRoomInfo room;
    room.Theme = theme;
    room.MaxUserCount = 5;
    room.EnableJoin = 1;
    room.EnableLeave = 0;
    // Users is keyed by id, so members go out in ascending order however they are passed: {3, 1,
    // 2} is sent as 1, 2, 3. The right is the id's lowest bit, 1 for user 3 and 0 for user 2. The
    // cast is needed because braces do not allow narrowing.
    for (uint32_t id : members) room.Users[id] = GroupRoomUser{id, static_cast<uint8_t>(id % 2)};
    return room;
}

// One operation and what the meeting server must receive for it (nothing when `xml` is empty).
struct WireRow {
    const char* name;
    // The id of the outer command, under which the server records it. Relayed messages travel in
    // 6700 and carry their own id inside, so the vote close with inner id 6741 is not the terminal
    // command 6741.
    int cmdId;
    // Takes the features as an argument instead of capturing them, so the same rows serve a
    // started room and one that has not started.
    std::function<void(Features&)> send;
    std::string xml;
};

// The texts are compared character by character, so element order and spacing count. The XML does
// not always follow the order of the struct: AudioMixParam{2, 3} goes out as FecType 3 and then
// EncoderID 2. Rows are sent in the order listed, and those with the same command id are told
// apart by position.
std::vector<WireRow> WireRows()
{
    // Opens the relay envelope and leaves it unclosed: each row that uses it adds the receiver,
    // the inner message and the closing tag.
    const std::string env = "<cmd id=\"6700\"><SrcUserID val=\"100\" />";
    const std::string head = "<ID val=\"31\" /><Creator val=\"100\" /><Name val=\"Lunch\" /><Desc val=\"Where\" />"
                             "<Dura val=\"60\" />";
    // Empty lists are not treated alike. A quick roll call without receivers is not sent, nor is a
    // terminal call without entries, while an empty camera list and an empty EnterMainRoom list
    // still go out as commands without content.
    return {
        // roll calls: lists in DstUserList, the answer in DstUserID, the manual call's one user in a list
        {"quick roll call", 6700,
         [](Features& f) { f.rollCall->StartQuickRollCall(kHost, {kGuest, 7}, kFirst, 30); },
         env + "<DstUserList><UserID val=\"101\" /><UserID val=\"7\" /></DstUserList><msg id=\"6721\"><GUID val=\"" +
             kFirstText + "\" /><Duration val=\"30\" /></msg></cmd>"},
        {"quick roll call to nobody", 6700, [](Features& f) { f.rollCall->StartQuickRollCall(kHost, {}, kFirst, 30); },
         ""},
        {"roll call answer", 6700, [](Features& f) { f.rollCall->QuickRollCallAck(kHost, kGuest, kFirst); },
         env + "<DstUserID val=\"101\" /><msg id=\"6723\"><GUID val=\"" + kFirstText + "\" /></msg></cmd>"},
        {"roll call stop", 6700, [](Features& f) { f.rollCall->StopQuickRollCall(kHost, {kGuest}, kFirst); },
         env + "<DstUserList><UserID val=\"101\" /></DstUserList><msg id=\"6722\"><GUID val=\"" + kFirstText +
             "\" /></msg></cmd>"},
        {"manual roll call", 6700,
         [](Features& f) { f.manual->StartManualRollCall(kHost, kGuest, kSecond, static_cast<ManualRollCallType>(2)); },
         env + "<DstUserList><UserID val=\"101\" /></DstUserList><msg id=\"6724\"><GUID val=\"" + kSecondText +
             "\" /><Type val=\"2\" /></msg></cmd>"},
        // votes: the start keeps Remem, the result broadcast writes 0; a give-up has no Ret
        {"vote start", 6700, [](Features& f) { f.vote->StartVote(kHost, {kGuest}, SampleVote()); },
         env + "<DstUserList><UserID val=\"101\" /></DstUserList><msg id=\"6739\">" + head +
             "<Remem val=\"1\" /><Item><Type val=\"1\" /><Cont val=\"Place\" /><Opt><Text val=\"Inn\" /></Opt><Opt>"
             "<Text val=\"Park\" /></Opt></Item></msg></cmd>"},
        {"vote stop", 6700, [](Features& f) { f.vote->StopVote(kHost, 31); },
         env + "<DstUserID val=\"0\" /><msg id=\"6740\"><ID val=\"31\" /></msg></cmd>"},
        {"vote close", 6700, [](Features& f) { f.vote->CloseVote(kHost, 31); },
         env + "<DstUserID val=\"0\" /><msg id=\"6741\"><ID val=\"31\" /></msg></cmd>"},
        {"vote result", 6700, [](Features& f) { f.vote->BroadVoteResult(kHost, {kGuest}, SampleVote()); },
         env + "<DstUserList><UserID val=\"101\" /></DstUserList><msg id=\"6742\">" + head +
             "<Remem val=\"0\" /><UserCount val=\"2\" /><Voted val=\"1\" /><Giveup val=\"0\" /><Item><Type val=\"1\" />"
             "<Cont val=\"Place\" /><Opt><Text val=\"Inn\" /><Count val=\"1\" /></Opt><Opt><Text val=\"Park\" />"
             "<Count val=\"0\" /></Opt></Item></msg></cmd>"},
        {"vote give-up", 6700, [](Features& f) { f.vote->SendVoteResult(kHost, kGuest, 31, 1, {{0, {1, 2}}}); },
         env + "<DstUserID val=\"101\" /><msg id=\"6743\"><ID val=\"31\" /><Giveup val=\"1\" /></msg></cmd>"},
        {"vote answer", 6700,
         [](Features& f) { f.vote->SendVoteResult(kHost, kGuest, 31, 0, {{0, {0, 1, 2}}, {1, {3}}}); },
         env + "<DstUserID val=\"101\" /><msg id=\"6743\"><ID val=\"31\" /><Giveup val=\"0\" /><Ret><Item val=\"0\" />"
               "<Sel val=\"0\" /><Sel val=\"1\" /><Sel val=\"2\" /></Ret><Ret><Item val=\"1\" /><Sel val=\"3\" /></Ret>"
               "</msg></cmd>"},
        {"web vote ended", 6561,
         [](Features& f) {
             // State keeps its default, which goes out as 0. For an ended vote only ID and State
             // are written, so the name, duration and user list set here must not appear.
             H5VoteInfo vote;
             vote.ID = 8;
             vote.Name = u"ignored";
             vote.Dura = 9;
             vote.UserList = {kGuest};
             f.vote->SendH5Vote(vote);
         },
         "<cmd id=\"6561\"><ID val=\"8\" /><State val=\"0\" /></cmd>"},
        {"web vote", 6561,
         [](Features& f) {
             // The second value, the creator, is not written. In the exchange test the guest still
             // hears creator 100 although 0 was given, so it is filled in after this client has
             // sent the command.
             H5VoteInfo vote{8, 0, u"Poll", 1, 1700, 90, {kGuest, 7}};
             f.vote->SendH5Vote(vote);
         },
         "<cmd id=\"6561\"><ID val=\"8\" /><State val=\"1\" /><Name val=\"Poll\" /><StartupTime val=\"1700\" />"
         "<Dura val=\"90\" /><UserList><UserID val=\"101\" /><UserID val=\"7\" /></UserList></cmd>"},
        // group rooms
        {"two group rooms of three", 6523,
         [](Features& f) { f.group->CreateGroupRoom({GroupRoom(u"A", {3, 1, 2}), GroupRoom(u"B", {4, 5, 6})}); },
         "<cmd id=\"6523\"><RoomInfo><Theme val=\"A\" /><MaxUserCount val=\"5\" /><EnableJoin val=\"1\" />"
         "<EnableLeave val=\"0\" /><User><ID val=\"1\" /><Right val=\"1\" /></User><User><ID val=\"2\" />"
         "<Right val=\"0\" /></User><User><ID val=\"3\" /><Right val=\"1\" /></User></RoomInfo><RoomInfo>"
         "<Theme val=\"B\" /><MaxUserCount val=\"5\" /><EnableJoin val=\"1\" /><EnableLeave val=\"0\" /><User>"
         "<ID val=\"4\" /><Right val=\"0\" /></User><User><ID val=\"5\" /><Right val=\"1\" /></User><User>"
         "<ID val=\"6\" /><Right val=\"0\" /></User></RoomInfo></cmd>"},
        {"enter group room", 6524, [](Features& f) { f.group->EnterGroupRoom(1, {{kGuest, {kGuest, 1}}}); },
         "<cmd id=\"6524\"><RoomID val=\"1\" /><User><ID val=\"101\" /><Right val=\"1\" /></User></cmd>"},
        {"back to the main room, nobody", 6526, [](Features& f) { f.group->EnterMainRoom({}); }, "<cmd id=\"6526\" />"},
        {"close group rooms", 6525, [](Features& f) { f.group->CloseGroupRoom({1, 2}); },
         "<cmd id=\"6525\"><RoomID val=\"1\" /><RoomID val=\"2\" /></cmd>"},
        // cameras and the virtual device
        {"camera command above 255", 6700,
         [](Features& f) {
             // 0x105 is 261; the cast keeps 261 - 256 = 5, the value in the expected cmd element.
             const int command = 0x105; // a caller's wider value: only its low byte travels
             f.camera->ControlCamera(kHost, kGuest, static_cast<uint8_t>(command), 2);
         },
         env + "<DstUserID val=\"101\" /><msg id=\"6702\"><cmd val=\"5\" /><ID val=\"2\" /></msg></cmd>"},
        {"camera query", 6700, [](Features& f) { f.camera->QueryCameraParam(kHost, kGuest); },
         env + "<DstUserID val=\"101\" /><msg id=\"6708\" /></cmd>"},
        {"camera list, empty", 6700, [](Features& f) { f.camera->SendCameraParam(kHost, kGuest, {}); },
         env + "<DstUserID val=\"101\" /><msg id=\"6709\" /></cmd>"},
        {"virtual device", 6700, [](Features& f) { f.virtualDevice->SetVirtualVideoDev(kHost, kGuest, 3); },
         env + "<DstUserID val=\"101\" /><msg id=\"6707\"><VVDev val=\"3\" /></msg></cmd>"},
        // the mix
        {"mix query", 6520, [](Features& f) { f.mix->QueryAVMixParam(); }, "<cmd id=\"6520\" />"},
        {"mix", 6521,
         [](Features& f) { f.mix->SetAVMixParam(1, AudioMixParam{2, 3}, VideoMixParam{640, 360, 15, 500, 4, 1, 7, 30}); },
         "<cmd id=\"6521\"><EnableDefault val=\"1\" /><Audio><FecType val=\"3\" /><EncoderID val=\"2\" /></Audio><Video>"
         "<Width val=\"640\" /><Height val=\"360\" /><FrameRate val=\"15\" /><Bitrate val=\"500\" />"
         "<EncoderID val=\"4\" /><EncoderMode val=\"1\" /><VBRQuality val=\"7\" /><KeyFrameInterval val=\"30\" />"
         "</Video></cmd>"},
        // terminal calls
        {"terminal call, none", 6741, [](Features& f) { f.terminal->ReqCallInfo(static_cast<CallInfo::CallType>(1), {}); },
         ""},
        {"caller room", 6746,
         [](Features& f) { f.terminal->SendCallerRoom(7, 9, static_cast<CallInfo::CallType>(2)); },
         "<cmd id=\"6746\"><CallType val=\"2\" /><CallerUserID val=\"7\" /><RoomID val=\"9\" /></cmd>"},
        // transfer: the answer names its sender twice
        {"transfer answer", 6700, [](Features& f) { f.transfer->SendTransferUserResult(kHost, kGuest, 4); },
         env + "<DstUserID val=\"101\" /><msg id=\"6759\"><UserID val=\"100\" /><RetCode val=\"4\" /></msg></cmd>"},
    };
}

class RoomActivitiesE2E : public roomtest::RoomE2EBase {
protected:
    // The role codes tie users to permissions: 100 is a chairman with Voteshare,
    // ConfigOthersPtzCamera and TransferUser, 101 a listener with Chat alone. The exchange test
    // builds on this difference when the guest tries what the host may do. The unreachable number
    // 999 serves its terminal call.
    RoomActivitiesE2E()
        : RoomE2EBase(kHost, R"({"room": {"name": "Demo room",
            "users": {"100": {"Role": "chairman"}, "101": {"Role": "listener"}},
            "unreachable": ["999"],
            "roles": [{"code": "chairman", "tree": [["Voteshare", 1, []], ["ConfigOthersPtzCamera", 1, []],
                                                    ["TransferUser", 1, []]]},
                      {"code": "listener", "tree": [["Chat", 1, []]]}]}})")
    {
    }
};

TEST_F(RoomActivitiesE2E, EachOperationSendsItsCommandOnlyOnceStarted)
{
    MeetingApplication* meeting = NewMeeting();
    ASSERT_NE(meeting, nullptr);
    {
        // This block ends before DestoryMeeting, so the driver is gone by the time its meeting is
        // destroyed. The other tests here are laid out the same way.
        vyntest::MeetingDriver driver(meeting);
        ASSERT_TRUE(EnterRoom(driver, kHost, u"host")) << driver.Error();
        Features features(meeting);
        ASSERT_TRUE(features.Complete());
        // Entering the room may already have sent some of these commands, so the rows are counted
        // from this starting point and not from zero.
        std::map<int, int> before;
        for (int id : {6700, 6561, 6523, 6524, 6525, 6526, 6520, 6521, 6741, 6746})
            before[id] = servers.Count("meeting", "recv", id);
        std::map<int, int> seen = before;
        for (const WireRow& row : WireRows()) {
            SCOPED_TRACE(row.name);
            row.send(features);
            // A row without text is not waited for and raises no count. Had it sent something, a
            // later row with the same id would find a wrong text or count, or the check after the
            // loop would find one command too many.
            if (row.xml.empty()) continue;
            // With n commands 6700 on entry, the quick roll call asks for n + 1 and the roll call
            // answer, two rows later, for n + 2, since the row between them sends nothing.
            std::vector<std::string> xml = Received(row.cmdId, ++seen[row.cmdId]);
            ASSERT_EQ(xml.size(), static_cast<size_t>(seen[row.cmdId]));
            EXPECT_EQ(xml.back(), row.xml);
        }
        // The rows that send nothing sent nothing: the counts are the rows' own.
        for (const auto& [id, count] : seen) EXPECT_EQ(servers.Count("meeting", "recv", id), count) << id;
    }
    app->DestoryMeeting(meeting);
}

TEST_F(RoomActivitiesE2E, NothingIsSentBeforeTheRoomHasStarted)
{
    // The role list never completes, so the room never starts; its session stays open.
    ASSERT_TRUE(servers.SetScript("meeting", R"({"room": {"name": "Demo room", "role_end": false}})"));
    MeetingApplication* meeting = NewMeeting();
    ASSERT_NE(meeting, nullptr);
    {
        vyntest::MeetingDriver driver(meeting);
        ASSERT_TRUE(EnterRoom(driver, kHost, u"host", false)) << driver.Error();
        MeetingRoom* room = meeting->GetMeetingRoom();
        // Starting by hand must fail as well and leave the flag unset; in a started room the sends
        // below would go out.
        EXPECT_FALSE(room->StartMeeting());
        ASSERT_FALSE(room->IsStarted());
        Features features(meeting);
        ASSERT_TRUE(features.Complete());
        for (const WireRow& row : WireRows()) row.send(features);
        // A command that goes out whatever the started flag: once it is in, so would be the rest.
        ASSERT_TRUE(room->CloseMeeting(3, u"bye"));
        ASSERT_EQ(Received(6507, 1).size(), 1u);
        // The counts are compared with 0 and not with a starting point, as this client must not
        // have sent any of these on entry either.
        for (int id : {6700, 6561, 6523, 6524, 6525, 6526, 6520, 6521, 6741, 6743, 6746})
            EXPECT_EQ(servers.Count("meeting", "recv", id), 0) << id;
    }
    app->DestoryMeeting(meeting);
}

// Two clients through the server: each exchange starts at the host or the guest and is checked
// at the listeners of the other side (and, for answers, back at the first).
TEST_F(RoomActivitiesE2E, ExchangesBetweenTwoClients)
{
    MeetingApplication* host = NewMeeting();
    MeetingApplication* guest = NewMeeting();
    ASSERT_TRUE(host && guest);
    {
        vyntest::MeetingDriver first(host);
        ASSERT_TRUE(EnterRoom(first, kHost, u"host")) << first.Error();
        vyntest::MeetingDriver second(guest);
        ASSERT_TRUE(EnterRoom(second, kGuest, u"guest")) << second.Error();
        // Each side waits until it sees both users, so no exchange begins while the other client's
        // entry is still under way.
        ASSERT_TRUE(first.WaitUsers(2)) << first.Error();
        ASSERT_TRUE(second.WaitUsers(2)) << second.Error();
        Features h(host), g(guest);
        ASSERT_TRUE(h.Complete() && g.Complete());
        Heard atHost, atGuest;
        atHost.Listen(h);
        atGuest.Listen(g);

        struct Exchange {
            const char* name;
            std::function<void()> act;
            // Lines that must be heard on each side, in any order; further lines do not make the
            // exchange fail. An empty list means that nothing is waited for there, not that
            // silence is checked.
            std::vector<std::string> atGuest, atHost;
        };
        // Declared ahead of the table because the lambdas keep a reference to it and run later, in
        // the loop.
        VoteInfo vote = SampleVote();
        // The order matters: the server numbers the new group rooms 5000 and 5001, and the rows
        // after their creation enter and close them by these ids.
        const std::vector<Exchange> exchanges = {
            {"two quick roll calls, told apart by GUID",
             [&] {
                 h.rollCall->StartQuickRollCall(kHost, {kGuest}, kFirst, 30);
                 h.rollCall->StartQuickRollCall(kHost, {kGuest}, kSecond, 60);
             },
             {std::string("roll-start:100:") + kFirstText + ":30", std::string("roll-start:100:") + kSecondText + ":60"},
             {}},
            {"answers in the other order",
             [&] {
                 // In an answer the sides swap places: 101 is the source and 100 the destination.
                 // Each answer must keep the GUID of its own roll call, not that of the one
                 // started last.
                 g.rollCall->QuickRollCallAck(kGuest, kHost, kSecond);
                 g.rollCall->QuickRollCallAck(kGuest, kHost, kFirst);
             },
             {},
             {std::string("roll-ack:101:100:") + kSecondText, std::string("roll-ack:101:100:") + kFirstText}},
            {"roll call stop", [&] { h.rollCall->StopQuickRollCall(kHost, {kGuest}, kFirst); },
             {std::string("roll-stop:100:") + kFirstText}, {}},
            {"vote start", [&] { h.vote->StartVote(kHost, {kGuest}, vote); }, {"vote-start:100:31:Lunch:1"}, {}},
            {"vote answer", [&] { g.vote->SendVoteResult(kGuest, kHost, 31, 0, {{0, {1}}}); }, {},
             {"vote-answer:101:31:0:0.1 "}},
            {"vote close, to everybody else", [&] { h.vote->CloseVote(kHost, 31); }, {"vote-close:100:31"}, {}},
            {"vote result", [&] { h.vote->BroadVoteResult(kHost, {kGuest}, vote); }, {"vote-result:100:1:1"}, {}},
            {"web vote", [&] { h.vote->SendH5Vote(H5VoteInfo{8, 0, u"Poll", 1, 1700, 90, {kGuest}}); },
             {"h5:8:100:Poll:1"}, {}},
            {"web vote ended", [&] { h.vote->SendH5Vote(H5VoteInfo{8, 0, u"", 0, 0, 0, {}}); }, {"h5:8:100::0"}, {}},
            {"group rooms announced to all",
             [&] { h.group->CreateGroupRoom({GroupRoom(u"A", {kGuest}), GroupRoom(u"B", {})}); },
             {"groups:5000=A 5001=B "}, {"groups:5000=A 5001=B "}},
            {"guest sent into a group room", [&] { h.group->EnterGroupRoom(5000, {{kGuest, {kGuest, 1}}}); },
             {"enter-group:100:5000:1:address:gtok-5000-101"}, {}},
            {"guest called back", [&] { h.group->EnterMainRoom({kGuest}); }, {"main:100"}, {}},
            {"group rooms closed", [&] { h.group->CloseGroupRoom({5000, 5001}); }, {"close-groups:5000 5001 "},
             {"close-groups:5000 5001 "}},
            {"terminal call to an unreachable number",
             [&] {
                 // 999 is in the script's list of unreachable numbers. The host hears both the
                 // call list, with result 0 and one call, and that call's state 803 with cause 17.
                 CallInfo call;
                 call.CalleeNum = u"999";
                 call.CalleeNickName = u"nobody";
                 h.terminal->ReqCallInfo(static_cast<CallInfo::CallType>(1), {call});
             },
             {},
             {"calls:1:0:1:999", "call-state:1:803:17:999"}},
            // Relays acting on the receiver: obeyed from a sender whose role allows them.
            {"camera steered by the host", [&] { h.camera->ControlCamera(kHost, kGuest, 3, 1); }, {"camera:100:3:1"}, {}},
            {"guest moved by the host",
             [&] { h.transfer->TransferUserToOtherRoom(TransferUserParam{kHost, kGuest, 77, 4321, 1}); },
             {"transfer:101:77"}, {}},
            {"the guest's answer", [&] { g.transfer->SendTransferUserResult(kGuest, kHost, 0); }, {},
             {"transfer-result:101:0"}},
            // ... and dropped from one whose role does not: the answer behind it shows it was handled.
            {"camera steering by the guest",
             [&] {
                 // The listener role lacks ConfigOthersPtzCamera, so the host must not act on this
                 // command. The vote answer follows it on the same way to the host, and its id 77
                 // sets it apart from the earlier answer to vote 31. The missing camera line is
                 // checked after the loop.
                 g.camera->ControlCamera(kGuest, kHost, 4, 1);
                 g.vote->SendVoteResult(kGuest, kHost, 77, 1, {});
             },
             {},
             {"vote-answer:101:77:1:"}},
        };
        for (const Exchange& e : exchanges) {
            SCOPED_TRACE(e.name);
            e.act();
            for (const std::string& line : e.atGuest) EXPECT_TRUE(atGuest.WaitFor(line)) << line << "\n" << Dump(atGuest.Lines());
            for (const std::string& line : e.atHost) EXPECT_TRUE(atHost.WaitFor(line)) << line << "\n" << Dump(atHost.Lines());
        }
        // A non-host may not publish web votes: the server refuses, the host hears nothing of it.
        g.vote->SendH5Vote(H5VoteInfo{9, 0, u"Mine", 1, 0, 0, {kHost}});
        // The refusal is awaited first: a look at the host's lines right after sending could pass
        // merely because the command had not been handled yet.
        EXPECT_TRUE(servers.Wait("meeting", "refused", 1, 6561));
        for (const std::string& line : atHost.Lines()) {
            // rfind with position 0 can match only at the start, so this tests that the line does
            // not begin with the prefix. The host's own web votes were heard at the guest, so the
            // host may have no h5 line at all.
            EXPECT_EQ(line.rfind("h5:", 0), std::string::npos) << line;
            EXPECT_EQ(line.rfind("camera:", 0), std::string::npos) << line;
        }
    }
    app->DestoryMeeting(guest);
    app->DestoryMeeting(host);
}

} // namespace
