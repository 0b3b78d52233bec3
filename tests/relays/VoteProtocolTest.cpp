// Roll calls, votes and web votes on the wire.
#include <gtest/gtest.h>

#include "protocol/MeetingVoteProtocol.h"
#include "RelayTestUtil.h"

using namespace meetingcore;
using namespace relaytest;

namespace {

// Data4 prints in byte order: its first two bytes form the fourth text group, 9ABC, and the other
// six the last, DEF011223344. The fields all differ, so a swapped group would show in the expected
// strings.
const GUID kRollCall = {0x0A0B0C0D, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44}};

// Decodes the outer relay command and unpacks sender, receiver and inner message in one step. On
// failure it records the text and still returns, so the caller gets whatever Unpack left in the
// Relay and its own check on the inner message decides what follows.
Relay Read(const std::string& text)
{
    Relay r = Unpack(Decode(text));
    // EXPECT and not ASSERT, because ASSERT_TRUE returns without a value and so cannot be used in
    // a function that returns a Relay.
    EXPECT_TRUE(r.ok) << text;
    return r;
}

// One record serves two tests with opposite expectations: a vote start must lose the counts, a
// result broadcast must keep them and lose Remem. UserCount, Voted, Giveup, Remem and the option
// counts therefore have to stay nonzero here, or a dropped field would look the same as a kept
// one.
VoteInfo SampleVote()
{
    VoteInfo vote;
    vote.ID = 9;
    vote.UserCount = 5;
    vote.Voted = 3;
    vote.Giveup = 1;
    vote.Creator = 1001;
    vote.Name = u"Lunch";
    // The angle brackets force the writer to escape the text and the reader to undo it.
    vote.Desc = u"Where <to> go";
    vote.Dura = 60;
    vote.Remem = 1;
    VoteItem item;
    item.Type = 2;
    item.Cont = u"Place";
    // The option fields are Reserved, Count and Text in that order, so Noodles has 2 votes and
    // Rice 1, together the 3 in Voted.
    item.Options = {VoteOption{0, 2, u"Noodles"}, VoteOption{0, 1, u"Rice"}};
    vote.Items.push_back(item);
    return vote;
}

TEST(RollCall, QuickRollCallStartNeedsReceivers)
{
    // Write returns "" when the writer returns false, so this shows the start being refused for an
    // empty receiver list.
    EXPECT_EQ(Write(WriteStartQuickRollCallMsg, 1u, std::list<uint32_t>{}, kRollCall, 30u), "");
    std::string text = Write(WriteStartQuickRollCallMsg, 1u, std::list<uint32_t>{2, 3}, kRollCall, 30u);
    EXPECT_EQ(text, R"(<cmd id="6700"><SrcUserID val="1" /><DstUserList><UserID val="2" /><UserID val="3" /></DstUserList>)"
                    R"(<msg id="6721"><GUID val="{0A0B0C0D-1234-5678-9ABC-DEF011223344}" /><Duration val="30" /></msg></cmd>)");
    Relay r = Read(text);
    // The receivers stand in DstUserList and there is no DstUserID, so the reader reports the
    // marker value instead of picking 2 or 3.
    EXPECT_EQ(r.dst, kRelayNoDstUser);
    std::tuple<GUID, uint32_t> start;
    ASSERT_TRUE(Multi(r.inner, start));
    EXPECT_EQ(start, std::make_tuple(kRollCall, 30u));
}

// Unlike the start, a stop with no receivers is written, with an empty DstUserList element. The
// acknowledgement in the second half goes to one user and so uses DstUserID.
TEST(RollCall, StopWithEmptyListStillGoesOut)
{
    std::string text = Write(WriteStopQuickRollCallMsg, 1u, std::list<uint32_t>{}, kRollCall);
    EXPECT_EQ(text, R"(<cmd id="6700"><SrcUserID val="1" /><DstUserList /><msg id="6722"><GUID val="{0A0B0C0D-1234-5678-9ABC-DEF011223344}" /></msg></cmd>)");
    GUID stop{};
    ASSERT_TRUE(Single(Read(text).inner, stop));
    EXPECT_EQ(stop, kRollCall);

    GUID ack{};
    Relay r = Read(Write(WriteQuickRollCallAckMsg, 2u, 1u, kRollCall));
    // The id that comes out is the one of the inner msg element, not the 6700 of the enclosing
    // command.
    EXPECT_EQ(r.id, 6723u);
    EXPECT_EQ(r.dst, 1u);
    ASSERT_TRUE(Single(r.inner, ack));
    EXPECT_EQ(ack, kRollCall);
}

// The writer takes a single receiver, 7, yet writes it as a list with one entry. On reading, dst
// is therefore the no-receiver marker and not 7.
TEST(RollCall, ManualRollCallGoesToAListOfOne)
{
    std::string text = Write(WriteStartManualRollCallMsg, 1u, 7u, kRollCall, static_cast<ManualRollCallType>(2));
    EXPECT_EQ(text, R"(<cmd id="6700"><SrcUserID val="1" /><DstUserList><UserID val="7" /></DstUserList>)"
                    R"(<msg id="6724"><GUID val="{0A0B0C0D-1234-5678-9ABC-DEF011223344}" /><Type val="2" /></msg></cmd>)");
    Relay r = Read(text);
    EXPECT_EQ(r.dst, kRelayNoDstUser);
    std::tuple<GUID, ManualRollCallType> start;
    ASSERT_TRUE(Multi(r.inner, start));
    EXPECT_EQ(std::get<0>(start), kRollCall);
    EXPECT_EQ(std::get<1>(start), 2);
}

// The GUID element must be present, or the whole message decodes to null. Its value is not
// checked: text that is no GUID still gives a message, with a zero GUID in it.
TEST(RollCall, GuidRequiredButNotValidated)
{
    for (const char* id : {"6721", "6722", "6723", "6724"}) {
        SCOPED_TRACE(id);
        std::string head = std::string(R"(<cmd id="6700"><SrcUserID val="1" /><DstUserID val="2" /><msg id=")") + id + R"(">)";
        // Duration is present here, which shows that another child does not make up for the absent
        // GUID.
        EXPECT_FALSE(Decode(head + R"(<Duration val="3" /></msg></cmd>)"));
        Relay r = Read(head + R"(<GUID val="nonsense" /></msg></cmd>)");
        EXPECT_TRUE(r.inner);
    }
    std::tuple<GUID, uint32_t> start;
    ASSERT_TRUE(Multi(Read(R"(<cmd id="6700"><SrcUserID val="1" /><DstUserID val="2" /><msg id="6721"><GUID val="x" /></msg></cmd>)").inner, start));
    // The message has no Duration either, and that reads as 0 without refusing the message.
    EXPECT_EQ(start, std::make_tuple(GUID{}, 0u));
}

TEST(Vote, StartRoundTripWithoutCounts)
{
    VoteInfo vote = SampleVote();
    std::string text = Write(WriteStartVoteMsg, 1001u, std::list<uint32_t>{2}, vote);
    EXPECT_EQ(text, R"(<cmd id="6700"><SrcUserID val="1001" /><DstUserList><UserID val="2" /></DstUserList><msg id="6739">)"
                    R"(<ID val="9" /><Creator val="1001" /><Name val="Lunch" /><Desc val="Where &lt;to&gt; go" /><Dura val="60" /><Remem val="1" />)"
                    R"(<Item><Type val="2" /><Cont val="Place" /><Opt><Text val="Noodles" /></Opt><Opt><Text val="Rice" /></Opt></Item></msg></cmd>)");
    VoteInfo read;
    ASSERT_TRUE(Single(Read(text).inner, read));
    // The sample holds 5, 3 and 1 for the three counts; they come back as 0 because the start text
    // has no elements for them.
    EXPECT_EQ(std::make_tuple(read.ID, read.UserCount, read.Voted, read.Giveup, read.Creator, read.Dura, read.Remem),
              std::make_tuple(9u, 0, 0, 0, 1001u, 60, 1));
    EXPECT_EQ(read.Name, u"Lunch");
    EXPECT_EQ(read.Desc, u"Where <to> go");
    ASSERT_EQ(read.Items.size(), 1u);
    ASSERT_EQ(read.Items[0].Options.size(), 2u);
    EXPECT_EQ(read.Items[0].Options[1].Text, u"Rice");
    EXPECT_EQ(read.Items[0].Options[0].Count, 0);
    EXPECT_TRUE(read.Items[0].Selections.empty());
}

// Counterpart of the start test with the same sample: here the three totals and the option counts
// survive the round trip, while Remem 1 comes back as 0.
TEST(Vote, ResultBroadcastCarriesCountsAndNoRemem)
{
    VoteInfo vote = SampleVote();
    std::string text = Write(WriteBroadVoteResultMsg, 1001u, std::list<uint32_t>{2, 3}, vote);
    // Keep this owner alive while msg is in use, since msg points into its tree.
    auto parsed = Parse(text);
    auto msg = parsed->FirstChildElement("msg");
    // Starts at -1 so that the 0 expected below must come from the call. Had the sample's Remem
    // been written, it would be 1.
    int32_t remem = -1;
    XmlGetChildValInt(msg, "Remem", &remem);
    EXPECT_EQ(remem, 0);
    VoteInfo read;
    ASSERT_TRUE(Single(Read(text).inner, read));
    EXPECT_EQ(std::make_tuple(read.UserCount, read.Voted, read.Giveup, read.Remem), std::make_tuple(5, 3, 1, 0));
    ASSERT_EQ(read.Items.at(0).Options.size(), 2u);
    EXPECT_EQ(read.Items[0].Options[0].Count, 2);
    EXPECT_EQ(read.Items[0].Options[1].Count, 1);
    EXPECT_EQ(read.Items[0].Options[0].Reserved, 0);
}

TEST(Vote, IncompleteItemsAndOptionsAreLeftOut)
{
    // Items in order: no Type, empty Cont, no Opt, only options without text, and one complete
    // item. Options are judged first, so the fourth item ends up with none and is dropped just
    // like the third.
    const std::string text =
        R"(<cmd id="6700"><SrcUserID val="1" /><DstUserID val="2" /><msg id="6739"><ID val="4" />)"
        R"(<Item><Cont val="no type" /><Opt><Text val="a" /></Opt></Item>)"
        R"(<Item><Type val="1" /><Cont val="" /><Opt><Text val="a" /></Opt></Item>)"
        R"(<Item><Type val="1" /><Cont val="no options" /></Item>)"
        R"(<Item><Type val="1" /><Cont val="empty options" /><Opt><Text val="" /></Opt><Opt /></Item>)"
        R"(<Item><Type val="3" /><Cont val="kept" /><Opt><Text val="" /></Opt><Opt><Text val="yes" /><Count val="9" /></Opt></Item>)"
        R"(</msg></cmd>)";
    VoteInfo read;
    ASSERT_TRUE(Single(Read(text).inner, read));
    EXPECT_EQ(read.ID, 4u);
    ASSERT_EQ(read.Items.size(), 1u);
    EXPECT_EQ(read.Items[0].Cont, u"kept");
    ASSERT_EQ(read.Items[0].Options.size(), 1u);
    // The option with empty text before it was dropped, so "yes" moves up to index 0.
    EXPECT_EQ(read.Items[0].Options[0].Text, u"yes");
    EXPECT_EQ(read.Items[0].Options[0].Count, 0); // a vote start carries no counts

    // Nothing inside a 6742 message is required: without any child it still decodes, to a vote
    // with no items.
    VoteInfo bare;
    ASSERT_TRUE(Single(Read(R"(<cmd id="6700"><SrcUserID val="1" /><DstUserID val="2" /><msg id="6742" /></cmd>)").inner, bare));
    EXPECT_TRUE(bare.Items.empty());
}

// The stop writer takes only the sender and the vote id, and writes receiver 0 explicitly instead
// of leaving DstUserID out. For 6741 only the reader is checked: without an ID it gives null.
TEST(Vote, StopAndCloseGoToReceiverZero)
{
    std::string stop = Write(WriteStopVoteMsg, 3u, 9u);
    EXPECT_EQ(stop, R"(<cmd id="6700"><SrcUserID val="3" /><DstUserID val="0" /><msg id="6740"><ID val="9" /></msg></cmd>)");
    uint32_t id = 0;
    ASSERT_TRUE(Single(Read(stop).inner, id));
    EXPECT_EQ(id, 9u);
    EXPECT_FALSE(Decode(R"(<cmd id="6700"><SrcUserID val="3" /><DstUserID val="0" /><msg id="6741" /></cmd>)"));
}

using Answer = std::tuple<uint32_t, int32_t, std::list<VoteItemResult>>;

TEST(Vote, VoterAnswerRoundTrip)
{
    // Each result becomes one Ret element with its Item and one Sel per selection, so {1, {0, 2}}
    // yields a Ret with two Sel children. The order of selections must survive reading.
    std::list<VoteItemResult> results = {VoteItemResult{1, {0, 2}}, VoteItemResult{2, {1}}};
    std::string text = Write(WriteSendVoteResultMsg, 5u, 1001u, 9u, int32_t{0}, results);
    EXPECT_EQ(text, R"(<cmd id="6700"><SrcUserID val="5" /><DstUserID val="1001" /><msg id="6743"><ID val="9" /><Giveup val="0" />)"
                    R"(<Ret><Item val="1" /><Sel val="0" /><Sel val="2" /></Ret><Ret><Item val="2" /><Sel val="1" /></Ret></msg></cmd>)");
    Answer read;
    ASSERT_TRUE(Multi(Read(text).inner, read));
    EXPECT_EQ(std::get<0>(read), 9u);
    EXPECT_EQ(std::get<1>(read), 0);
    ASSERT_EQ(std::get<2>(read).size(), 2u);
    EXPECT_EQ(std::get<2>(read).front().Sel, (std::list<uint32_t>{0, 2}));

    // Giving up writes no results.
    EXPECT_EQ(Write(WriteSendVoteResultMsg, 5u, 1001u, 9u, int32_t{1}, results),
              R"(<cmd id="6700"><SrcUserID val="5" /><DstUserID val="1001" /><msg id="6743"><ID val="9" /><Giveup val="1" /></msg></cmd>)");
}

// Ret elements count only when Giveup is present and 0. A missing Giveup reads as 1, so a voter
// who sent no flag is taken as having given up.
TEST(Vote, VoterAnswerReadingRules)
{
    // The body is what goes inside the msg element; giveup and results are the flag and the number
    // of kept Ret entries expected from it.
    struct Case {
        const char* name;
        const char* body;
        int32_t giveup;
        size_t results;
    };
    // In the third case the first Ret lacks Item and the second lacks Sel. The third is kept,
    // since its Sel without a value does not spoil it while Sel 4 is there.
    const Case cases[] = {
        {"no Giveup: flag 1 and no results though Ret is present",
         R"(<ID val="9" /><Ret><Item val="1" /><Sel val="1" /></Ret>)", 1, 0},
        {"Giveup 2: no results", R"(<ID val="9" /><Giveup val="2" /><Ret><Item val="1" /><Sel val="1" /></Ret>)", 2, 0},
        {"Ret without Item or without Sel dropped",
         R"(<ID val="9" /><Giveup val="0" /><Ret><Sel val="1" /></Ret><Ret><Item val="2" /></Ret><Ret><Item val="3" /><Sel /><Sel val="4" /></Ret>)",
         0, 1},
        {"item -1 dropped", R"(<ID val="9" /><Giveup val="0" /><Ret><Item val="-1" /><Sel val="1" /></Ret>)", 0, 0},
        {"Sel with an empty value counts as 0", R"(<ID val="9" /><Giveup val="0" /><Ret><Item val="1" /><Sel val="" /></Ret>)", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that no case can pass on the values read by the one before.
        Answer read;
        ASSERT_TRUE(Multi(Read(std::string(R"(<cmd id="6700"><SrcUserID val="5" /><DstUserID val="1" /><msg id="6743">)") +
                               c.body + "</msg></cmd>")
                              .inner,
                          read));
        EXPECT_EQ(std::get<1>(read), c.giveup);
        EXPECT_EQ(std::get<2>(read).size(), c.results);
    }
    // The vote ID is the one child an answer cannot do without.
    EXPECT_FALSE(Decode(R"(<cmd id="6700"><SrcUserID val="5" /><DstUserID val="1" /><msg id="6743"><Giveup val="0" /></msg></cmd>)"));
}

// State decides the form: at 0 only ID and State are written, at 1 the name, times and users
// follow. The command is written directly, without the 6700 relay envelope.
TEST(WebVote, WrittenWithAndWithoutState)
{
    H5VoteInfo closing;
    closing.ID = 12;
    // Name and users are filled although State is still 0, to show that they stay out of the
    // closing form.
    closing.Name = u"ignored";
    closing.UserList = {1, 2};
    EXPECT_EQ(Write(WriteSendH5VoteReq, closing), R"(<cmd id="6561"><ID val="12" /><State val="0" /></cmd>)");

    // The copy keeps ID 12 and the users 1 and 2, which now appear in the text.
    H5VoteInfo open = closing;
    open.State = 1;
    open.Name = u"Poll";
    open.StartupTime = 1700000000;
    open.Dura = 120;
    EXPECT_EQ(Write(WriteSendH5VoteReq, open),
              R"(<cmd id="6561"><ID val="12" /><State val="1" /><Name val="Poll" /><StartupTime val="1700000000" />)"
              R"(<Dura val="120" /><UserList><UserID val="1" /><UserID val="2" /></UserList></cmd>)");
}

TEST(WebVote, AnnouncementRead)
{
    auto full = Parse(R"(<cmd id="6661"><ID val="12" /><Creator val="3" /><Name val="Poll" /><State val="2" />)"
                      R"(<StartupTime val="17" /><Dura val="120" /><UserList><UserID val="1" /></UserList></cmd>)");
    H5VoteInfo read;
    ASSERT_TRUE(Single(ReadH5VoteRsp(full.get()), read));
    EXPECT_EQ(std::make_tuple(read.ID, read.Creator, read.State, read.StartupTime, read.Dura),
              std::make_tuple(12u, 3u, 2, 17, 120));
    EXPECT_EQ(read.Name, u"Poll");
    // The text does list user 1, but the reader does not take the list over.
    EXPECT_TRUE(read.UserList.empty());

    auto bare = Parse(R"(<cmd id="6661" />)");
    H5VoteInfo zeros;
    // Set to 5 beforehand so that the 0 below shows the field was overwritten by the message, not
    // left alone.
    zeros.ID = 5;
    ASSERT_TRUE(Single(ReadH5VoteRsp(bare.get()), zeros));
    EXPECT_EQ(zeros.ID, 0u);
    EXPECT_TRUE(zeros.Name.empty());
    EXPECT_FALSE(ReadH5VoteRsp(nullptr));
}

} // namespace
