// Video polling and receive-list codecs: the 6533 wire text, intervals (ms on the wire, s in the
// records, oversized ones refused), the 6634 item, 6633, and the web controller's relays.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "protocol/MeetingRelayProtocol.h"
#include "protocol/MeetingVideoPollingProtocol.h"
#include "RelayTestUtil.h"
#include "session/SessionEventProcess.h"
#include "session/ServerMsgProcessor.h"

using namespace meetingcore;
using relaytest::Parse;
using relaytest::Write;

namespace {

// Checks the codecs from both ends: writer output is compared with literal XML, and literal XML is
// parsed and fed to the readers, whose records are then inspected. Readers hand back a session
// message, which Single or relaytest::Multi unpacks into a plain value. Commands from a web
// controller go through Decode and Unpack first, which expose the inner message of the 6700
// wrapper. Polling supplies the sample record for the writer tests, so changing its defaults
// changes the expected texts here. The last test sends a 6633 through the meeting session's event
// process instead of calling its reader directly.
const char kGolden6533[] =
    "<cmd id=\"6533\"><VideoPolling val=\"3\"><Operation val=\"1\" /><Name val=\"P1\" />"
    "<Screen val=\"0\" /><Window val=\"1\" /><Interval val=\"10000\" /><Status val=\"1\" />"
    "<UserList><UserID val=\"101\" /><UserID val=\"102\" /></UserList></VideoPolling></cmd>";

// Type 4 and Operation 9 are marker values that show which fields a writer takes from the record.
// The 6533 text carries Operation 1, from the writer's own argument, and no Type; the 6756 text
// carries Type 4 and no Operation. Screen is not set here, and the expected texts rely on it being
// 0.
VideoPollingParam Polling(uint8_t id, uint32_t interval, std::list<uint32_t> users = {101, 102})
{
    VideoPollingParam p;
    p.ID = id;
    p.Name = u"P1";
    p.Window = 1;
    p.Status = 1;
    p.Type = 4;
    p.Operation = 9;
    p.Interval = interval;
    p.UserList = std::move(users);
    return p;
}

// T must be named by the type of out, since it selects which message payload is accepted. The
// handler copies the payload, so out stays usable after the message is gone; if the handler does
// not run, out keeps its old value.
template <typename T>
bool Single(const std::shared_ptr<SessionMsg>& message, T& out)
{
    return DispatchSessionMsg<T>(message, [&](T& v) { out = v; });
}

TEST(VideoPollingWrite, Golden6533AndQuery)
{
    EXPECT_EQ(Write(WriteOperateVideoPollingReq, int32_t{1}, Polling(3, 10)), kGolden6533);
    EXPECT_EQ(Write(WriteQueryVideoPollingListReq), "<cmd id=\"6534\"><VideoPolling val=\"1\" /></cmd>");
    // A null first argument makes each writer return false instead of being dereferenced.
    EXPECT_FALSE(WriteOperateVideoPollingReq(nullptr, 1, Polling(3, 10)));
    EXPECT_FALSE(WriteSendVideoPollingInfoMsg(nullptr, 1, 2, {}));
    EXPECT_FALSE(WriteSendRecvVideoListMsg(nullptr, 1, 2, {}));
}

// Seconds whose milliseconds do not fit the wire's signed 32 bits are refused, not wrapped.
TEST(VideoPollingWrite, IntervalLimit)
{
    // The limit is 2147483647 ms: 2147483 s gives 2147483000 and fits, 2147484 s gives 2147484000
    // and does not. 4294968 s catches a check made after a 32-bit multiplication, because
    // 4294968000 wraps to 704, which looks like a valid interval.
    struct {
        uint32_t seconds;
        const char* wire;  // null: refused
    } cases[] = {
        {0, "0"}, {10, "10000"}, {2147483, "2147483000"}, {2147484, nullptr}, {4294968, nullptr}, {0xFFFFFFFFu, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        std::map<uint8_t, VideoPollingParam> map{{1, Polling(1, c.seconds)}};
        // Both writers get the same seconds, so the direct command and the relay are held to one
        // limit.
        for (const std::string& text : {Write(WriteOperateVideoPollingReq, int32_t{1}, Polling(1, c.seconds)),
                                        Write(WriteSendVideoPollingInfoMsg, 5u, 6u, map)}) {
            if (!c.wire) {
                EXPECT_EQ(text, "");
                continue;
            }
            auto cmd = Parse(text);
            ASSERT_TRUE(cmd);
            // 6533 has VideoPolling directly under cmd, while the relay puts it under msg; the
            // lookup falls back to cmd when there is no msg.
            const TiXmlElement* parent = cmd->FirstChildElement("msg") ? cmd->FirstChildElement("msg") : cmd.get();
            std::string wire;
            XmlGetChildValString(parent->FirstChildElement("VideoPolling"), "Interval", wire);
            EXPECT_EQ(wire, c.wire);
        }
    }
    // One oversized entry refuses the whole relay.
    std::map<uint8_t, VideoPollingParam> mixed{{1, Polling(1, 10)}, {2, Polling(2, 3000000)}};
    // 3000000 s would be 3000000000 ms. The valid entry 1 comes earlier in key order, yet none of
    // it may appear in the output.
    EXPECT_EQ(Write(WriteSendVideoPollingInfoMsg, 5u, 6u, mixed), "");
}

TEST(VideoPollingRead, IntervalFromWire)
{
    // Milliseconds are divided by 1000 and the rest is dropped, so 1999 gives 1 and 999 gives 0. A
    // negative value is taken as unsigned 32 bits before the division: -1000 becomes 4294966296,
    // which gives 4294966.
    struct {
        const char* wire;  // null: no key
        uint32_t seconds;
    } cases[] = {{"10000", 10}, {"1999", 1}, {"999", 0}, {"-1000", 4294966}, {nullptr, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire ? c.wire : "none");
        // For the null case the whole Interval element is left out, not written with an empty val.
        std::string interval = c.wire ? std::string("<Interval val=\"") + c.wire + "\" />" : "";
        // Declared inside the loop, so a value read for an earlier case cannot satisfy a later
        // one.
        VideoPollingState state;
        ASSERT_TRUE(Single(ReadVideoPollingStateRsp(
                               Parse("<cmd id=\"6633\"><VideoPolling val=\"2\">" + interval + "</VideoPolling></cmd>").get()),
                           state));
        EXPECT_EQ(state.Interval, c.seconds);
        std::tuple<int32_t, std::list<VideoPollingParam>> item;
        // The list reader must convert exactly as the 6633 reader does. Its message holds two
        // values, the end flag and the pollings, hence the tuple.
        ASSERT_TRUE(relaytest::Multi(
            ReadVideoPollingListItem(Parse("<cmd><VideoPolling val=\"2\">" + interval + "</VideoPolling></cmd>").get()),
            item));
        EXPECT_EQ(std::get<1>(item).front().Interval, c.seconds);
    }
}

TEST(VideoPollingRead, State6633)
{
    VideoPollingState state;
    ASSERT_TRUE(Single(ReadVideoPollingStateRsp(Parse(
                           "<cmd id=\"6633\"><VideoPolling val=\"4\"><Screen val=\"1\" /><Window val=\"2\" />"
                           "<CurrentUserID val=\"101\" /><NextUserID val=\"102\" /><Interval val=\"5000\" />"
                           "</VideoPolling></cmd>").get()),
                       state));
    EXPECT_EQ(state.ID, 4);
    EXPECT_EQ(state.Operation, 1);  // missing: 1
    EXPECT_EQ(state.Screen, 1);
    EXPECT_EQ(state.Window, 2);
    EXPECT_EQ(state.CurrentUserID, 101u);
    EXPECT_EQ(state.NextUserID, 102u);
    EXPECT_EQ(state.Interval, 5u);

    // state still holds the values from the first command, so ID 0 and Operation 3 show that the
    // new message replaced them.
    ASSERT_TRUE(Single(ReadVideoPollingStateRsp(Parse("<cmd><VideoPolling val=\"\"><Operation val=\"3\" />"
                                                      "</VideoPolling></cmd>").get()),
                       state));
    EXPECT_EQ(state.ID, 0);
    EXPECT_EQ(state.Operation, 3);
    // 6633 needs a VideoPolling element with a val attribute. Without the attribute, without the
    // element or without a command there is no message at all, rather than one filled with
    // defaults.
    EXPECT_FALSE(ReadVideoPollingStateRsp(Parse("<cmd><VideoPolling><Operation val=\"3\" /></VideoPolling></cmd>").get()));
    EXPECT_FALSE(ReadVideoPollingStateRsp(Parse("<cmd><Operation val=\"3\" /></cmd>").get()));
    EXPECT_FALSE(ReadVideoPollingStateRsp(nullptr));
}

TEST(VideoPollingRead, ListItem6634)
{
    std::tuple<int32_t, std::list<VideoPollingParam>> item;
    // End only: end flag 1, no pollings. Neither element: no item.
    ASSERT_TRUE(relaytest::Multi(ReadVideoPollingListItem(Parse("<cmd><VideoPollingEnd /></cmd>").get()), item));
    EXPECT_EQ(std::get<0>(item), 1);
    EXPECT_TRUE(std::get<1>(item).empty());
    EXPECT_FALSE(ReadVideoPollingListItem(Parse("<cmd><InviteCode val=\"1\" /></cmd>").get()));

    // One command can carry several pollings, and the unrelated InviteCode between them is passed
    // over. Only the first UserList of a polling counts, so user 99 must not show up.
    ASSERT_TRUE(relaytest::Multi(
        ReadVideoPollingListItem(Parse(
            "<cmd id=\"6634\"><VideoPolling val=\"3\"><Name val=\"\xE8\xBD\xAE\" /><Type val=\"9\" />"
            "<Operation val=\"5\" /><Screen val=\"1\" /><Window val=\"2\" /><Status val=\"1\" />"
            "<UserList><UserID val=\"7\" /><UserID /><UserID val=\"8\" /></UserList><UserList><UserID val=\"99\" />"
            "</UserList></VideoPolling><InviteCode val=\"1\" /><VideoPolling><Name val=\"B\" /></VideoPolling></cmd>")
                                     .get()),
        item));
    // The flag stays 0 because the command has no VideoPollingEnd.
    EXPECT_EQ(std::get<0>(item), 0);
    const auto& list = std::get<1>(item);
    ASSERT_EQ(list.size(), 2u);
    const VideoPollingParam& first = list.front();
    EXPECT_EQ(first.ID, 3);
    // The name arrives as UTF-8 bytes and is stored as UTF-16.
    EXPECT_EQ(first.Name, u"\u8F6E");
    EXPECT_EQ(first.Type, 1);       // always 1
    EXPECT_EQ(first.Operation, 0);  // always 0
    EXPECT_EQ(first.Screen, 1);
    EXPECT_EQ(first.Window, 2);
    EXPECT_EQ(first.Status, 1);
    EXPECT_EQ(first.UserList, (std::list<uint32_t>{7, 8}));  // without val: skipped
    // A polling without val is kept here with ID 0, whereas the 6633 reader gives no message for
    // one.
    EXPECT_EQ(list.back().ID, 0);
    EXPECT_EQ(list.back().Name, u"B");
}

TEST(VideoPollingRelay, SendInfo6756AndRecvList6762)
{
    // The map key is what goes on the wire, not the record's ID: the entry under key 5 has ID 99
    // and is written as val 5. Map order also puts key 2 ahead of key 5, whatever the order of
    // insertion.
    std::map<uint8_t, VideoPollingParam> map{{5, Polling(99, 2, {1})}, {2, Polling(2, 1, {})}};
    EXPECT_EQ(Write(WriteSendVideoPollingInfoMsg, 7u, 8u, map),
              "<cmd id=\"6700\"><SrcUserID val=\"7\" /><DstUserID val=\"8\" /><msg id=\"6756\">"
              "<VideoPolling val=\"2\"><Type val=\"4\" /><Name val=\"P1\" /><Interval val=\"1000\" /><Screen val=\"0\" />"
              "<Window val=\"1\" /><Status val=\"1\" /><UserList /></VideoPolling>"
              "<VideoPolling val=\"5\"><Type val=\"4\" /><Name val=\"P1\" /><Interval val=\"2000\" /><Screen val=\"0\" />"
              "<Window val=\"1\" /><Status val=\"1\" /><UserList><UserID val=\"1\" /></UserList></VideoPolling>"
              "</msg></cmd>");
    // An empty table is still sent, as a bare msg element; this differs from a refused one, which
    // yields no text.
    EXPECT_EQ(Write(WriteSendVideoPollingInfoMsg, 7u, 8u, std::map<uint8_t, VideoPollingParam>{}),
              "<cmd id=\"6700\"><SrcUserID val=\"7\" /><DstUserID val=\"8\" /><msg id=\"6756\" /></cmd>");

    RecvVideo entry;
    entry.Recv = true;
    entry.ScreenID = 1;
    entry.Pos = 2;
    // User ids are unsigned in the record but written as signed 32 bits: 3000000000 - 4294967296 =
    // -1294967296.
    entry.UserID = 3000000000u;
    entry.Channel = 4;
    // Recv is set to true above but has no element in the 6762 text.
    EXPECT_EQ(Write(WriteSendRecvVideoListMsg, 7u, 8u, std::list<RecvVideo>{entry}),
              "<cmd id=\"6700\"><SrcUserID val=\"7\" /><DstUserID val=\"8\" /><msg id=\"6762\"><Item>"
              "<ScreenID val=\"1\" /><Pos val=\"2\" /><UserID val=\"-1294967296\" /><Channel val=\"4\" /></Item>"
              "</msg></cmd>");
}

// What a web controller is told: the stopped entries (Status 1) left out, 5 s written as 5000.
TEST(VideoPollingRelay, ListedTableLeavesOutStoppedEntries)
{
    VideoPollingParam stopped = Polling(1, 7);
    VideoPollingParam running = Polling(2, 5, {101});
    // Status 2 and Status 0 both stay in the list, so the filter must test for 1 itself and not
    // for any nonzero value.
    running.Status = 2;
    VideoPollingParam idle = Polling(3, 9, {});
    idle.Status = 0;
    // The surviving entries must keep their keys 2 and 3, because the writer takes each val from
    // the key.
    const std::map<uint8_t, VideoPollingParam> listed = ListedVideoPollings({{1, stopped}, {2, running}, {3, idle}});
    EXPECT_EQ(Write(WriteSendVideoPollingInfoMsg, 7u, 12u, listed),
              "<cmd id=\"6700\"><SrcUserID val=\"7\" /><DstUserID val=\"12\" /><msg id=\"6756\">"
              "<VideoPolling val=\"2\"><Type val=\"4\" /><Name val=\"P1\" /><Interval val=\"5000\" /><Screen val=\"0\" />"
              "<Window val=\"1\" /><Status val=\"2\" /><UserList><UserID val=\"101\" /></UserList></VideoPolling>"
              "<VideoPolling val=\"3\"><Type val=\"4\" /><Name val=\"P1\" /><Interval val=\"9000\" /><Screen val=\"0\" />"
              "<Window val=\"1\" /><Status val=\"0\" /><UserList /></VideoPolling>"
              "</msg></cmd>");
    EXPECT_TRUE(ListedVideoPollings({{1, stopped}}).empty());
}

TEST(VideoPollingRelay, SetFromWeb6757And6763)
{
    relaytest::Relay relay = relaytest::Unpack(relaytest::Decode(
        "<cmd id=\"6700\"><SrcUserID val=\"50\" /><DstUserID val=\"7\" /><msg id=\"6757\">"
        "<VideoPolling val=\"1\"><Name val=\"first\" /><Interval val=\"3000\" /></VideoPolling>"
        "<VideoPolling val=\"2\"><Type val=\"2\" /><Operation val=\"3\" /><Interval val=\"4500\" /><Screen val=\"1\" />"
        "<Window val=\"5\" /><Status val=\"6\" /><UserList><UserID val=\"9\" /><UserID /></UserList></VideoPolling>"
        "<VideoPolling val=\"1\"><Name val=\"second\" /></VideoPolling></msg></cmd>"));
    ASSERT_TRUE(relay.ok);
    EXPECT_EQ(relay.id, 6757u);
    std::map<uint8_t, VideoPollingParam> map;
    // The payload type of 6757 is the whole map, keyed by the val of each VideoPolling.
    ASSERT_TRUE(Single(relay.inner, map));
    ASSERT_EQ(map.size(), 2u);
    // The later element with the same id replaces every field.
    EXPECT_EQ(map.at(1).Name, u"second");
    // The 3000 ms of the first element must not survive: the second one has no Interval, so the
    // result is 0.
    EXPECT_EQ(map.at(1).Interval, 0u);
    const VideoPollingParam& two = map.at(2);
    EXPECT_EQ(two.ID, 2);
    EXPECT_EQ(two.Type, 2);
    EXPECT_EQ(two.Operation, 3);
    // 4500 ms is cut to 4 s, the same rounding down as in the other readers.
    EXPECT_EQ(two.Interval, 4u);
    EXPECT_EQ(two.Screen, 1);
    EXPECT_EQ(two.Window, 5);
    EXPECT_EQ(two.Status, 6);
    // The 6634 reader skips such a UserID, so the two list readers are not interchangeable.
    EXPECT_EQ(two.UserList, (std::list<uint32_t>{9, 0}));  // without val: user 0

    relay = relaytest::Unpack(relaytest::Decode(
        "<cmd id=\"6700\"><SrcUserID val=\"50\" /><DstUserID val=\"7\" /><msg id=\"6757\" /></cmd>"));
    ASSERT_TRUE(relay.ok);
    // The map starts with one entry, so it can only end up empty if the message really delivers an
    // empty table.
    map = {{1, {}}};
    ASSERT_TRUE(Single(relay.inner, map));
    EXPECT_TRUE(map.empty());

    relay = relaytest::Unpack(relaytest::Decode(
        "<cmd id=\"6700\"><SrcUserID val=\"50\" /><DstUserID val=\"7\" /><msg id=\"6763\">"
        "<Item><Recv val=\"1\" /><ScreenID val=\"1\" /><Pos val=\"2\" /><UserID val=\"-1294967296\" />"
        "<Channel val=\"3\" /></Item><Item><Recv val=\"0\" /></Item><Item /></msg></cmd>"));
    ASSERT_TRUE(relay.ok);
    std::list<RecvVideo> list;
    ASSERT_TRUE(Single(relay.inner, list));
    // Every Item produces a record, even one with no children, whose fields then keep 0 or false.
    ASSERT_EQ(list.size(), 3u);
    const RecvVideo& first = list.front();
    EXPECT_TRUE(first.Recv);
    EXPECT_EQ(first.ScreenID, 1);
    EXPECT_EQ(first.Pos, 2);
    // The reverse of the 6762 writer: -1294967296 is read back as the unsigned id 3000000000.
    EXPECT_EQ(first.UserID, 3000000000u);
    EXPECT_EQ(first.Channel, 3);
    EXPECT_FALSE(std::next(list.begin())->Recv);
    EXPECT_FALSE(list.back().Recv);
    EXPECT_EQ(list.back().UserID, 0u);
}

TEST(VideoPollingDispatch, MeetingSessionDecodes6633)
{
    MeetingServerEventProcess process;
    auto cmd = Parse("<cmd id=\"6633\"><VideoPolling val=\"1\"><Interval val=\"2000\" /></VideoPolling></cmd>");
    SessionData* data = SessionData::Create(3);
    // Process leaves the decoded message in data->message, so it has to be read before data is
    // released.
    ASSERT_TRUE(process.Process(cmd.get(), data));
    VideoPollingState state;
    EXPECT_TRUE(Single(data->message, state));
    EXPECT_EQ(state.Interval, 2u);
    data->Release();

    // Without a VideoPolling carrying val the command is dropped.
    cmd = Parse("<cmd id=\"6633\"><VideoPolling /></cmd>");
    // The caller releases data after a failed Process as well as after a successful one.
    data = SessionData::Create(3);
    EXPECT_FALSE(process.Process(cmd.get(), data));
    data->Release();
}

} // namespace
