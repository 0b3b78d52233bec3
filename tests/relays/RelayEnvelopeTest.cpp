// The relay envelope on the wire and the relay reader's routing by inner id.
#include <gtest/gtest.h>

#include <set>

#include "protocol/MeetingDeviceRelayProtocol.h"
#include "protocol/MeetingVoteProtocol.h"
#include "RelayTestUtil.h"

using namespace meetingcore;
using namespace relaytest;

namespace {

// Checks the relay format as text, with no session involved. Write runs a writer and gives its
// XML, Decode turns XML into a session message or null, Unpack splits that message into id,
// sender, receiver and inner message, and Single takes the one value out of the inner message. The
// tests separate three outcomes: a relay with its inner message, a relay with a null inner
// message, and no message at all. Unpack's ok flag is asserted before the other fields are used.
const GUID kGuid = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

// Form A names one receiver. Decoding starts from the literal and not from the writer's output, so
// a mistake shared by writer and reader cannot cancel itself out.
TEST(RelayEnvelope, GoldenFormAWrittenAndReadBack)
{
    const std::string golden =
        R"(<cmd id="6700"><SrcUserID val="1001" /><DstUserID val="1002" /><msg id="6701"><state val="1" /></msg></cmd>)";
    EXPECT_EQ(Write(WriteVncControlMsg, 1001u, 1002u, uint8_t{1}), golden);

    Relay r = Unpack(Decode(golden));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.id, 6701u);
    EXPECT_EQ(r.src, 1001u);
    EXPECT_EQ(r.dst, 1002u);
    uint8_t state = 0;
    ASSERT_TRUE(Single(r.inner, state));
    EXPECT_EQ(state, 1);
}

// Form B names several receivers in a list. The writer emits them in the given order, and the GUID
// as upper-case hex in braces.
TEST(RelayEnvelope, GoldenFormBWrittenAndReadBack)
{
    const std::string golden =
        R"(<cmd id="6700"><SrcUserID val="1001" /><DstUserList><UserID val="1002" /><UserID val="1003" /></DstUserList>)"
        R"(<msg id="6722"><GUID val="{01234567-89AB-CDEF-0123-456789ABCDEF}" /></msg></cmd>)";
    EXPECT_EQ(Write(WriteStopQuickRollCallMsg, 1001u, std::list<uint32_t>{1002, 1003}, kGuid), golden);

    Relay r = Unpack(Decode(golden));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.id, 6722u);
    EXPECT_EQ(r.src, 1001u);
    EXPECT_EQ(r.dst, kRelayNoDstUser); // a receiver list is not read back
    GUID rollCall{};
    ASSERT_TRUE(Single(r.inner, rollCall));
    EXPECT_EQ(rollCall, kGuid);
}

// The 32 bits are kept and only the printed form is signed: 0xFFFFFFFF is written as -1 and
// 0x80000000 as -2147483648, and reading restores both. As a receiver, 0xFFFFFFFF would look the
// same as kRelayNoDstUser, so here it is used for the sender.
TEST(RelayEnvelope, UnsignedIdsTravelAsTheirSignedReading)
{
    std::string text = Write(WriteQueryCameraParamMsg, 0xFFFFFFFFu, 0x80000000u);
    EXPECT_EQ(text, R"(<cmd id="6700"><SrcUserID val="-1" /><DstUserID val="-2147483648" /><msg id="6708" /></cmd>)");
    Relay r = Unpack(Decode(text));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.src, 0xFFFFFFFFu);
    EXPECT_EQ(r.dst, 0x80000000u);
}

// Every inner id in use, with a msg that carries every key some inner reader requires: readers
// yield their message, 6738 is dropped, all others come with an empty inner message.
TEST(RelayEnvelope, RoutingOfEveryInnerId)
{
    // Listed by hand instead of taken from the lookup table, so an entry added or lost there fails
    // the test until this set is changed too. It holds 25 of the 63 ids in the loop; without 6738,
    // that leaves 37 expected with an empty inner message.
    const std::set<uint32_t> withReader = {6701, 6702, 6705, 6706, 6707, 6709, 6710, 6719, 6720, 6721, 6722,
                                           6723, 6724, 6735, 6737, 6739, 6740, 6741, 6742, 6743, 6754, 6757,
                                           6758, 6759, 6763};
    for (uint32_t id = 6701; id <= 6763; ++id) {
        SCOPED_TRACE(id);
        // Sender 7, receiver 8 and the inner values 1 to 6 all differ, so a field read from the
        // wrong element would show.
        std::string text = R"(<cmd id="6700"><SrcUserID val="7" /><DstUserID val="8" /><msg id=")" +
                           std::to_string(id) +
                           R"("><state val="1" /><cmd val="2" /><VVDev val="3" /><GUID val="{01234567-89AB-CDEF-0123-456789ABCDEF}" />)"
                           R"(<ID val="4" /><UserID val="5" /><RetCode val="6" /></msg></cmd>)";
        std::shared_ptr<SessionMsg> message = Decode(text);
        const RelayInnerEntry* entry = FindRelayInner(id);
        // Tested before the table entry is considered, as this id yields no message even though
        // its content is complete.
        if (id == 6738) {
            EXPECT_FALSE(message);
            continue;
        }
        if (!withReader.count(id)) {
            // No entry at all means the relay is still delivered, just without content. That is a
            // different case from an entry whose reader is null, which refuses the relay.
            EXPECT_EQ(entry, nullptr);
            Relay r = Unpack(message);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.id, id);
            EXPECT_FALSE(r.inner);
            continue;
        }
        // Fatal, because the next line dereferences the entry.
        ASSERT_NE(entry, nullptr);
        if (!entry->reader) {
            // A reader that this library does not hold yet refuses the relay rather than deliver
            // a message its receiver cannot use.
            EXPECT_FALSE(message);
            continue;
        }
        Relay r = Unpack(message);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.id, id);
        EXPECT_EQ(r.src, 7u);
        EXPECT_EQ(r.dst, 8u);
        EXPECT_TRUE(r.inner);
    }
}

// The name goes into the failure trace, to tell which of the XML texts was at fault.
struct BadCase {
    const char* name;
    const char* text;
};

// Sender, msg element, inner id attribute and the content a reader requires are all mandatory;
// losing one of them loses the whole relay. A complete inner message does not make up for a
// missing sender.
TEST(RelayEnvelope, CommandsThatDeliverNothing)
{
    const BadCase cases[] = {
        {"no SrcUserID though the inner message is complete",
         R"(<cmd id="6700"><DstUserID val="2" /><msg id="6701"><state val="1" /></msg></cmd>)"},
        {"SrcUserID without val", R"(<cmd id="6700"><SrcUserID /><DstUserID val="2" /><msg id="6708" /></cmd>)"},
        {"no msg", R"(<cmd id="6700"><SrcUserID val="1" /><DstUserID val="2" /></cmd>)"},
        {"msg without id", R"(<cmd id="6700"><SrcUserID val="1" /><DstUserID val="2" /><msg><state val="1" /></msg></cmd>)"},
        {"6701 without state", R"(<cmd id="6700"><SrcUserID val="1" /><DstUserID val="2" /><msg id="6701" /></cmd>)"},
        {"6738", R"(<cmd id="6700"><SrcUserID val="1" /><DstUserID val="2" /><msg id="6738" /></cmd>)"},
        {"6740 without ID", R"(<cmd id="6700"><SrcUserID val="1" /><DstUserID val="0" /><msg id="6740" /></cmd>)"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Decode(c.text));
    }
    // A null element gives a null result, just as unusable content does.
    EXPECT_FALSE(MeetingServerProtocol::OnTransDataMsg(nullptr));
}

// Holds the inner id and receiver expected for a text. The sender is 1 in all the cases, so it is
// not a field.
struct EmptyCase {
    const char* text;
    uint32_t id;
    uint32_t dst;
};

// An id attribute that is present but not a number reads as 0 and the relay is delivered, whereas
// a missing attribute refuses it. A missing receiver is tolerated too, unlike a missing sender.
TEST(RelayEnvelope, CommandsDeliveredWithEmptyInnerMessage)
{
    const EmptyCase cases[] = {
        {R"(<cmd id="6700"><SrcUserID val="1" /><DstUserID val="2" /><msg id="6750" /></cmd>)", 6750, 2},
        {R"(<cmd id="6700"><SrcUserID val="1" /><DstUserID val="2" /><msg id="6708" /></cmd>)", 6708, 2},
        {R"(<cmd id="6700"><SrcUserID val="1" /><DstUserID val="2" /><msg id="7000" /></cmd>)", 7000, 2},
        {R"(<cmd id="6700"><SrcUserID val="1" /><DstUserID val="2" /><msg id="abc" /></cmd>)", 0, 2},
        {R"(<cmd id="6700"><SrcUserID val="1" /><DstUserID val="2" /><msg id="" /></cmd>)", 0, 2},
        // The inner id is not cut to 16 bits: 6701 + 65536 is not 6701.
        {R"(<cmd id="6700"><SrcUserID val="1" /><DstUserID val="2" /><msg id="72237" /></cmd>)", 72237, 2},
        // No DstUserID: the receiver reads as 4294967295.
        {R"(<cmd id="6700"><SrcUserID val="1" /><msg id="6748" /></cmd>)", 6748, kRelayNoDstUser},
        {R"(<cmd id="6700"><SrcUserID val="1" /><DstUserList /><msg id="6755" /></cmd>)", 6755, kRelayNoDstUser},
    };
    for (const EmptyCase& c : cases) {
        SCOPED_TRACE(c.text);
        Relay r = Unpack(Decode(c.text));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.id, c.id);
        EXPECT_EQ(r.src, 1u);
        EXPECT_EQ(r.dst, c.dst);
        // The text of 6708 has no content and none is needed, since that id has no reader that
        // could refuse it.
        EXPECT_FALSE(r.inner);
    }
}

// Inner 6741 is closing a vote; it has nothing to do with meeting command 6741.
TEST(RelayEnvelope, InnerIdsAreNotCommandIds)
{
    std::string text = Write(WriteCloseVoteMsg, 5u, 77u);
    EXPECT_EQ(text, R"(<cmd id="6700"><SrcUserID val="5" /><DstUserID val="0" /><msg id="6741"><ID val="77" /></msg></cmd>)");
    Relay r = Unpack(Decode(text));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.id, 6741u);
    uint32_t vote = 0;
    ASSERT_TRUE(Single(r.inner, vote));
    EXPECT_EQ(vote, 77u);
}

// The start vote call has a non-empty receiver list, so the refusal can be put down to the null
// element. The envelope function reports the same case with a null pointer instead of false.
TEST(RelayEnvelope, WritersRefuseANullElement)
{
    EXPECT_FALSE(WriteVncControlMsg(nullptr, 1, 2, 1));
    EXPECT_FALSE(WriteStartVoteMsg(nullptr, 1, {2}, VoteInfo{}));
    EXPECT_FALSE(WriteTransferUserMsg(nullptr, TransferUserParam{}));
    EXPECT_FALSE(WriteSendH5VoteReq(nullptr, H5VoteInfo{}));
    EXPECT_EQ(WriteRelayEnvelope(nullptr, 1, 2u, 6701), nullptr);
}

// Leading blanks are skipped, a sign is accepted and reading stops at the first character that is
// no digit, so " 6701xyz" gives 6701. Null and empty text give 0.
TEST(RelayEnvelope, AtoiReadingOfTheInnerId)
{
    EXPECT_EQ(XmlTextToInt(" 6701xyz"), 6701);
    EXPECT_EQ(XmlTextToInt("-5"), -5);
    EXPECT_EQ(XmlTextToInt("+7"), 7);
    EXPECT_EQ(XmlTextToInt(""), 0);
    EXPECT_EQ(XmlTextToInt(nullptr), 0);
    // Values out of range are clamped to the nearest int32 limit; the C library's atoi leaves that
    // case undefined, so it cannot simply replace this function.
    EXPECT_EQ(XmlTextToInt("99999999999999999999"), INT32_MAX);
    EXPECT_EQ(XmlTextToInt("-99999999999999999999"), INT32_MIN);
}

} // namespace
