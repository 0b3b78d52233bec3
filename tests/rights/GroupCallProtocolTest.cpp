// Group rooms, terminal calls, file offers and the AV mix: readers with their defaults and
// required keys, writers' wire form, and the refused mix reply.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/MeetingCallProtocol.h"
#include "protocol/MeetingGroupRoomProtocol.h"
#include "RightsTestUtil.h"

using namespace meetingcore;
using rightstest::Decode;
using rightstest::Written;

namespace {

// An entry without RoomID is left out, and a list in which no entry remains gives no message at
// all. Other absent fields get defaults, which for this command are not all zero.
TEST(GroupRoomReaders, ListDefaultsAndRequiredKeys)
{
    std::list<GroupRoomInfo> rooms;
    // Clears the list first, so a read that yields nothing cannot leave the rooms of an earlier
    // call behind.
    auto read = [&](const std::string& text) {
        rooms.clear();
        return DispatchSessionMsg<std::list<GroupRoomInfo>>(Decode(text),
                                                            [&](std::list<GroupRoomInfo>& r) { rooms = r; });
    };
    EXPECT_FALSE(read("<cmd id=\"6623\"><RoomInfo><Theme val=\"a\" /></RoomInfo><RoomInfo /></cmd>"));
    EXPECT_FALSE(read("<cmd id=\"6623\" />"));
    // Of the three entries the first has no RoomID, so rooms 5 and 6 remain, in wire order.
    ASSERT_TRUE(read("<cmd id=\"6623\"><RoomInfo><Theme val=\"skip\" /></RoomInfo><RoomInfo><RoomID val=\"5\" />"
                     "</RoomInfo><RoomInfo><RoomID val=\"6\" /><Theme val=\"B\" /><Creator val=\"9\" />"
                     "<Duration val=\"30\" /><EnableJoin val=\"257\" /><EnableLeave val=\"0\" />"
                     "<MaxUserCount val=\"8\" /></RoomInfo></cmd>"));
    ASSERT_EQ(rooms.size(), 2u);
    // A reference into rooms: another call of read would clear the list and leave it dangling.
    const GroupRoomInfo& bare = rooms.front();
    EXPECT_EQ(bare.RoomID, 5u);
    // An absent limit reads as -1 and absent join and leave flags as 1, so a room that sends only
    // its id comes out as open to both.
    EXPECT_EQ(bare.MaxUserCount, -1);
    EXPECT_EQ(bare.EnableJoin, 1);
    EXPECT_EQ(bare.EnableLeave, 1);
    EXPECT_EQ(bare.Creator, 0u);
    EXPECT_EQ(bare.Theme, u"");
    const GroupRoomInfo& full = rooms.back();
    EXPECT_EQ(full.Theme, u"B");
    EXPECT_EQ(full.Creator, 9u);
    EXPECT_EQ(full.Duration, 30);
    EXPECT_EQ(full.EnableJoin, 1); // low byte of 257
    EXPECT_EQ(full.EnableLeave, 0);
    EXPECT_EQ(full.MaxUserCount, 8);
}

// Room id, server node, token and address must all be there; the remaining fields are optional.
// The defaults differ from those of the room list, so the two readers cannot share one set.
TEST(GroupRoomReaders, EnterNeedsServerTokenAndAddress)
{
    const std::string complete = "<RoomID val=\"5\" /><RoomSrvNodeID val=\"n\" /><Token val=\"t\" />"
                                 "<SrvAddr val=\"127.0.0.1:1\" />";
    struct Case {
        std::string body;
        bool decoded;
    };
    // After the complete body, the cases take away in turn the room id, the token's value, the
    // token, the server node and the address. An empty token is refused like a missing one.
    const Case cases[] = {
        {complete, true},
        {"<RoomSrvNodeID val=\"n\" /><Token val=\"t\" /><SrvAddr val=\"a\" />", false},
        {"<RoomID val=\"5\" /><RoomSrvNodeID val=\"n\" /><Token val=\"\" /><SrvAddr val=\"a\" />", false},
        {"<RoomID val=\"5\" /><RoomSrvNodeID val=\"n\" /><SrvAddr val=\"a\" />", false},
        {"<RoomID val=\"5\" /><Token val=\"t\" /><SrvAddr val=\"a\" />", false},
        {"<RoomID val=\"5\" /><RoomSrvNodeID val=\"n\" /><Token val=\"t\" />", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decode("<cmd id=\"6624\">" + c.body + "</cmd>") != nullptr, c.decoded) << c.body;

    // The extra parentheses are needed: the preprocessor would otherwise split the macro argument
    // at the commas between the template types.
    ASSERT_TRUE((DispatchSessionMsg<uint32_t, uint8_t, GroupRoomInfo>(
        Decode("<cmd id=\"6624\">" + complete +
               "<SrcUserID val=\"11\" /><Right val=\"258\" /><Theme val=\"g\" /><Creator val=\"3\" /></cmd>"),
        [](uint32_t& src, uint8_t& right, GroupRoomInfo& room) {
            EXPECT_EQ(src, 11u);
            // 258 is 0x102, and only its low byte, 2, fits the uint8_t right.
            EXPECT_EQ(right, 2);
            EXPECT_EQ(room.RoomID, 5u);
            EXPECT_EQ(room.RoomSrvNodeID, "n");
            EXPECT_EQ(room.Token, "t");
            EXPECT_EQ(room.SrvAddr, "127.0.0.1:1");
            EXPECT_EQ(room.Theme, u"g");
            EXPECT_EQ(room.Creator, 3u);
            // Absent limit and flags read as 0 here, where the 6623 list gives -1, 1 and 1.
            EXPECT_EQ(room.MaxUserCount, 0);
            EXPECT_EQ(room.EnableJoin, 0);
            EXPECT_EQ(room.EnableLeave, 0);
        })));
}

TEST(GroupRoomReaders, CloseAndBackToMain)
{
    std::list<uint32_t> ids;
    ASSERT_TRUE(DispatchSessionMsg<std::list<uint32_t>>(
        Decode("<cmd id=\"6625\"><RoomID val=\"5\" /><RoomID /><RoomID val=\"\" /><RoomID val=\"7\" /></cmd>"),
        [&](std::list<uint32_t>& r) { ids = r; }));
    // The RoomID without a val attribute is skipped, while the one with an empty val counts as
    // room 0. Four elements thus give three ids.
    EXPECT_EQ(ids, (std::list<uint32_t>{5, 0, 7}));
    // With no val on either element nothing remains to close, and the message is refused, not
    // delivered with an empty list.
    EXPECT_EQ(Decode("<cmd id=\"6625\"><RoomID /><RoomID /></cmd>"), nullptr);
    uint32_t src = 0;
    ASSERT_TRUE(DispatchSessionMsg<uint32_t>(Decode("<cmd id=\"6626\"><SrcUserID val=\"4\" /></cmd>"),
                                             [&](uint32_t& s) { src = s; }));
    EXPECT_EQ(src, 4u);
    EXPECT_EQ(Decode("<cmd id=\"6626\" />"), nullptr);
}

// Create sends only what the creator chooses, so the room id and creator set below must not show
// up in the text. Flags are written even when 0, as EnableLeave shows.
TEST(GroupRoomWriters, WireForm)
{
    GroupRoomInfo room;
    room.Theme = u"g1";
    room.MaxUserCount = 4;
    room.EnableJoin = 1;
    room.RoomID = 99;  // not written
    room.Creator = 98; // not written
    room.Users[12] = {12, 1};
    room.Users[3] = {3, 0}; // added later, written first: key order
    EXPECT_EQ(Written(WriteCreateGroupRoomReq, std::list<GroupRoomInfo>{room}),
              "<cmd id=\"6523\"><RoomInfo><Theme val=\"g1\" /><MaxUserCount val=\"4\" /><EnableJoin val=\"1\" />"
              "<EnableLeave val=\"0\" /><User><ID val=\"3\" /><Right val=\"0\" /></User><User><ID val=\"12\" />"
              "<Right val=\"1\" /></User></RoomInfo></cmd>");
    // An empty list still produces a command here, whereas the terminal invite writers produce no
    // text for one.
    EXPECT_EQ(Written(WriteCreateGroupRoomReq, std::list<GroupRoomInfo>{}), "<cmd id=\"6523\" />");
    EXPECT_EQ(Written(WriteEnterGroupRoomReq, 5u, room.Users),
              "<cmd id=\"6524\"><RoomID val=\"5\" /><User><ID val=\"3\" /><Right val=\"0\" /></User><User>"
              "<ID val=\"12\" /><Right val=\"1\" /></User></cmd>");
    // Ids from a list keep the caller's order, 7 before 5, unlike the users above, which come out
    // by key.
    EXPECT_EQ(Written(WriteCloseGroupRoomReq, std::list<uint32_t>{7, 5}),
              "<cmd id=\"6525\"><RoomID val=\"7\" /><RoomID val=\"5\" /></cmd>");
    EXPECT_EQ(Written(WriteEnterMainRoomReq, std::list<uint32_t>{}), "<cmd id=\"6526\" />");
    EXPECT_EQ(Written(WriteEnterMainRoomReq, std::list<uint32_t>{12}), "<cmd id=\"6526\"><UserID val=\"12\" /></cmd>");
}

using InviteMsg = std::tuple<int32_t, int32_t, std::list<CallInfo>>;

// The dispatch has to name the enum type, because the payload types must match those of the
// message. The tuple stores it as int32_t so that the tests can compare with plain numbers.
bool ReadInvite(const std::string& text, InviteMsg& out)
{
    return DispatchSessionMsg<CallInfo::CallType, int32_t, std::list<CallInfo>>(
        Decode(text), [&](CallInfo::CallType& type, int32_t& result, std::list<CallInfo>& calls) {
            out = InviteMsg(type, result, calls);
        });
}

// Calls are taken over only when OprResult is present and not negative. A failed or missing result
// still gives a message, so the receiver learns the code but gets no calls.
TEST(TerminalCallReaders, InviteReply)
{
    InviteMsg m;
    // Three entries: a complete one, one without CalleeUserID and one with an empty number. Only
    // the first can be kept.
    const std::string calls = "<ReqCallInfo><CalleeUserID val=\"900\" /><CalleeNum val=\"8001\" /></ReqCallInfo>"
                              "<ReqCallInfo><CalleeNum val=\"8002\" /></ReqCallInfo>"
                              "<ReqCallInfo><CalleeUserID val=\"901\" /><CalleeNum val=\"\" /></ReqCallInfo>";
    ASSERT_TRUE(ReadInvite("<cmd id=\"6742\"><OprResult val=\"0\" />" + calls + "<CallType val=\"2\" /></cmd>", m));
    EXPECT_EQ(std::get<0>(m), 2);
    EXPECT_EQ(std::get<1>(m), 0);
    ASSERT_EQ(std::get<2>(m).size(), 1u); // entries without CalleeUserID or number are left out
    const CallInfo& call = std::get<2>(m).front();
    EXPECT_EQ(call.CalleeNum, u"8001");
    // The CalleeUserID on the wire lands in ReplyCalleeUserID; the record's own CalleeUserID stays
    // 0. Code that looks for the replied id must use the former.
    EXPECT_EQ(call.ReplyCalleeUserID, 900u);
    EXPECT_EQ(call.CalleeUserID, 0u);
    // Neither the state nor the mark is in the text: a call from a reply starts out with 800 and
    // 1.
    EXPECT_EQ(call.CallState, 800);
    EXPECT_EQ(call.CallMark, 1);

    // Without OprResult: -1 and no calls; a negative result: that result and no calls.
    ASSERT_TRUE(ReadInvite("<cmd id=\"6742\">" + calls + "</cmd>", m));
    // This text has no CallType, and that reads as 1.
    EXPECT_EQ(std::get<0>(m), 1);
    EXPECT_EQ(std::get<1>(m), -1);
    EXPECT_TRUE(std::get<2>(m).empty());
    ASSERT_TRUE(ReadInvite("<cmd id=\"6742\"><OprResult val=\"-3\" />" + calls + "</cmd>", m));
    EXPECT_EQ(std::get<1>(m), -3);
    EXPECT_TRUE(std::get<2>(m).empty());
}

TEST(TerminalCallReaders, ListReplyAndCallState)
{
    // Start values that the reader is not expected to give, so the 0 and the 1 checked first must
    // come from the message.
    int32_t type = 0, result = -9;
    std::u16string number;
    auto readList = [&](const std::string& text) {
        return DispatchSessionMsg<CallInfo::CallType, int32_t, CallInfo>(
            Decode(text), [&](CallInfo::CallType& t, int32_t& r, CallInfo& c) {
                type = t;
                result = r;
                number = c.CalleeNum;
            });
    };
    ASSERT_TRUE(readList("<cmd id=\"6744\"><CalleeNum val=\"8001\" /></cmd>"));
    EXPECT_EQ(result, 0); // unlike 6742, a missing result reads as 0
    EXPECT_EQ(type, 1);
    EXPECT_EQ(number, u"8001");
    // The number is the required field of this reply: empty or missing, the message is refused
    // even with a good result.
    EXPECT_FALSE(readList("<cmd id=\"6744\"><OprResult val=\"0\" /><CalleeNum val=\"\" /></cmd>"));
    EXPECT_FALSE(readList("<cmd id=\"6744\"><OprResult val=\"0\" /></cmd>"));

    int32_t state = 0, cause = 0;
    auto readState = [&](const std::string& text) {
        return DispatchSessionMsg<CallInfo::CallType, int32_t, int32_t, std::u16string>(
            Decode(text), [&](CallInfo::CallType& t, int32_t& s, int32_t& c, std::u16string& n) {
                type = t;
                state = s;
                cause = c;
                number = n;
            });
    };
    ASSERT_TRUE(readState("<cmd id=\"6745\"><CallState val=\"801\" /><CalleeNum val=\"8001\" /></cmd>"));
    EXPECT_EQ(state, 801);
    // A missing ReleaseCause reads as -1, which keeps it apart from a cause of 0 that was really
    // sent.
    EXPECT_EQ(cause, -1);
    EXPECT_EQ(type, 1);
    ASSERT_TRUE(readState("<cmd id=\"6745\"><CallState val=\"803\" /><ReleaseCause val=\"17\" />"
                          "<CalleeNum val=\"9\" /><CallType val=\"4\" /></cmd>"));
    // CallType comes last in this text but first in the dispatch: fields are found by name, not by
    // position.
    EXPECT_EQ(cause, 17);
    EXPECT_EQ(type, 4);
    // State and a number that is not empty are both required; the two refusals each take away one
    // of them.
    EXPECT_FALSE(readState("<cmd id=\"6745\"><CalleeNum val=\"8001\" /></cmd>"));
    EXPECT_FALSE(readState("<cmd id=\"6745\"><CallState val=\"801\" /><CalleeNum val=\"\" /></cmd>"));
}

// The three invite forms carry different amounts: 6741 has user id, number and nickname per call,
// 6743 only the number, and 6746 no callee at all, just the caller and the room.
TEST(TerminalCallWriters, WireForm)
{
    CallInfo fresh;
    fresh.CalleeUserID = 55; // left out: OmitCalleeUserID defaults to 1
    fresh.CalleeNum = u"8001";
    fresh.CalleeNickName = u"desk";
    CallInfo direct = fresh;
    // With 0 the id 55 goes out. With the default 1 the CalleeUserID element is still written, but
    // with the value 0.
    direct.OmitCalleeUserID = 0;
    const auto type = static_cast<CallInfo::CallType>(2);
    EXPECT_EQ(Written(WriteTerminalInviteReq, type, std::list<CallInfo>{fresh, direct}),
              "<cmd id=\"6741\"><CallType val=\"2\" /><ReqCallInfo><CalleeUserID val=\"0\" /><CalleeNum val=\"8001\" />"
              "<CalleeNickName val=\"desk\" /></ReqCallInfo><ReqCallInfo><CalleeUserID val=\"55\" />"
              "<CalleeNum val=\"8001\" /><CalleeNickName val=\"desk\" /></ReqCallInfo></cmd>");
    // No calls means no command: both list writers refuse, so callers must be ready for nothing to
    // send.
    EXPECT_EQ(Written(WriteTerminalInviteReq, type, std::list<CallInfo>{}), "");
    EXPECT_EQ(Written(WriteTerminalInviteListReq, type, std::list<CallInfo>{}), "");
    EXPECT_EQ(Written(WriteTerminalInviteListReq, type, std::list<CallInfo>{fresh}),
              "<cmd id=\"6743\"><CallType val=\"2\" /><ReqCallList><CalleeNum val=\"8001\" /></ReqCallList></cmd>");
    EXPECT_EQ(Written(WriteTerminalInviteCallerReq, 11u, 1234u, type),
              "<cmd id=\"6746\"><CallType val=\"2\" /><CallerUserID val=\"11\" /><RoomID val=\"1234\" /></cmd>");
}

// The FileInfo written for a request is fed back as an incoming offer, which ties writer and
// reader to the same element names and GUID text.
TEST(FileOffer, WriterAndReader)
{
    ServerParam server;
    server.CheckCode = 7;
    server.AppID = 5;
    server.Link = u"tcp:127.0.0.1:9;";
    // The first two tail bytes form the group 0102 and the other six 030405060708, as the expected
    // text shows.
    GUID id{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    std::string text = Written(WriteSendFileReq, std::list<uint32_t>{}, id, std::u16string(u"a.txt"), 10, server);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins with the expected command.
    EXPECT_EQ(text.rfind("<cmd id=\"6516\"><DstUser /><FileInfo><Guid val=\"{12345678-9ABC-DEF0-0102-030405060708}\" />"
                         "<Name val=\"a.txt\" /><Size val=\"10\" /><CheckCode val=\"7\" /><SrvAppID val=\"5\" />"
                         "<SrvAddrLink val=\"tcp:127.0.0.1:9;\" /></FileInfo></cmd>",
                         0),
              0u)
        << text;

    // What arrives is the same FileInfo with the sender's id.
    std::string offer = "<cmd id=\"6616\"><SrcUserID val=\"12\" />" + text.substr(text.find("<FileInfo>"));
    // The cut from FileInfo onwards includes the closing cmd tag, so a new 6616 opening in front
    // of it makes a complete command.
    bool seen = DispatchSessionMsg<uint32_t, GUID, std::u16string, uint32_t, ServerParam>(
        Decode(offer), [&](uint32_t& src, GUID& guid, std::u16string& name, uint32_t& size, ServerParam& param) {
            EXPECT_EQ(src, 12u);
            // A bytewise comparison works because GUID has no padding: 4 + 2 + 2 + 8 bytes make up
            // its 16.
            EXPECT_EQ(std::memcmp(&guid, &id, sizeof id), 0);
            EXPECT_EQ(name, u"a.txt");
            EXPECT_EQ(size, 10u);
            EXPECT_EQ(param.CheckCode, 7);
            // AppID and Link travel as SrvAppID and SrvAddrLink, so these two checks also cover
            // the renaming.
            EXPECT_EQ(param.AppID, 5);
            EXPECT_EQ(param.Link, u"tcp:127.0.0.1:9;");
        });
    EXPECT_TRUE(seen);
    // Only the FileInfo element is required: sender, GUID and link may be missing and then read as
    // zero or empty.
    EXPECT_TRUE((DispatchSessionMsg<uint32_t, GUID, std::u16string, uint32_t, ServerParam>(
        Decode("<cmd id=\"6616\"><FileInfo><Name val=\"b\" /></FileInfo></cmd>"),
        [&](uint32_t& src, GUID& guid, std::u16string&, uint32_t&, ServerParam& param) {
            EXPECT_EQ(src, 0u);
            EXPECT_EQ(guid.Data1, 0u);
            EXPECT_EQ(param.Link, u"");
        })));
    EXPECT_EQ(Decode("<cmd id=\"6616\"><SrcUserID val=\"12\" /></cmd>"), nullptr);
}

TEST(AVMix, WritersAndTheRefusedReply)
{
    EXPECT_EQ(Written(WriteQueryAVMixParamReq), "<cmd id=\"6520\" />");
    // The encoder id is the first member and FecType the second, while the text has FecType first.
    // Unequal values make a mix-up visible.
    AudioMixParam audio{1, 2};
    // The eight values all differ for the same reason: two swapped members would change the text.
    VideoMixParam video{1280, 720, 25, 1500, 3, 4, 5, 6};
    EXPECT_EQ(Written(WriteSetAVMixParamReq, 1, audio, video),
              "<cmd id=\"6521\"><EnableDefault val=\"1\" /><Audio><FecType val=\"2\" /><EncoderID val=\"1\" /></Audio>"
              "<Video><Width val=\"1280\" /><Height val=\"720\" /><FrameRate val=\"25\" /><Bitrate val=\"1500\" />"
              "<EncoderID val=\"3\" /><EncoderMode val=\"4\" /><VBRQuality val=\"5\" /><KeyFrameInterval val=\"6\" />"
              "</Video></cmd>");
    // Here a null message is the expected outcome, so the receiver of this reply gets nothing to
    // dispatch.
    EXPECT_EQ(Decode("<cmd id=\"6620\"><Audio><FecType val=\"2\" /></Audio></cmd>"), nullptr);
}

} // namespace
