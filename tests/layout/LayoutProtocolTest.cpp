// Room layout codecs: the 6513 wire text, screen numbering on reading, the V2 form derived from
// the screens, the data-active rule, the type-7 filter, the 6613 wait and the Rand values.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "protocol/MeetingLayoutProtocol.h"
#include "protocol/MeetingRelayProtocol.h"
#include "RelayTestUtil.h"
#include "session/SessionEventProcess.h"
#include "session/ServerMsgProcessor.h"

using namespace meetingcore;
using relaytest::Parse;
using relaytest::Write;

namespace {

using Block = RoomWndState::DataBlock;

// Checks the layout codecs on XML text, without a server. Write turns a writer's output into text,
// Parse turns text into an element, and Read goes on from there to a MeetingLayoutInfo, so a test
// can compare the wire form, the decoded form or a round trip. The V3 form carries each screen
// separately, while the V2 keys beside it describe a single picture derived from the screens. Rand
// comes from one generator shared by the whole process, which RandScope replaces where a test
// needs known values.
constexpr size_t kData = RoomWndState::kDataArea;
constexpr size_t kVideo = RoomWndState::kVideoArea;

// The 6513 body of one screen with one video block, Rand drawn as 1000.
const char kGolden6513[] =
    "<cmd id=\"6513\"><User val=\"101\" /><Rand val=\"1000\" /><V3><ScreenID val=\"0\" /><LayoutMode "
    "val=\"1\" /><ShowUserAvatar val=\"254\" /><FullDataType val=\"6\" /><FullDataID val=\"0\" "
    "/><FullUserData val=\"0\" /><ValidFullMode val=\"0\" /><DataArea><ID val=\"1\" /><ScreenID "
    "val=\"0\" /><Style val=\"1\" /><UserData val=\"0\" /></DataArea><DataArea><ID val=\"2\" "
    "/><ScreenID val=\"0\" /><Style val=\"2\" /><UserData val=\"4\" /><Item><Pos val=\"0\" /><Data "
    "val=\"102\" /><Type val=\"6\" /><UserData val=\"1\" /></Item></DataArea></V3><Mode val=\"1\" "
    "/><Full val=\"0\" /><DataActive val=\"1\" /><VideoRelayID val=\"4\" /><FullVideoID val=\"0\" "
    "/><FullVideoMediaID val=\"0\" /><ValidFullMode val=\"1\" /><Video><UserID val=\"102\" /><MediaID "
    "val=\"1\" /><Pos val=\"0\" /></Video></cmd>";

// Injects a generator for the test's lifetime.
class RandScope {
public:
    // The destructor goes back to the default generator, not to the one set before, so scopes must
    // not be nested. Locals that the generator captures by reference must be declared before the
    // scope.
    explicit RandScope(std::function<uint32_t()> generator) { SetLayoutRandGenerator(std::move(generator)); }
    ~RandScope() { SetLayoutRandGenerator(nullptr); }
};

// The media id travels in the block's UserData: in the golden text the same 1 appears as the
// item's UserData and as the video's MediaID. Type 6 is the default because it is the type that
// also reaches the V2 Video elements.
Block VideoBlock(uint8_t pos, int32_t user, int32_t media = 1, int32_t type = 6)
{
    return Block{pos, type, user, media};
}

// Keeps list order, so a comparison also checks how the blocks are sorted.
std::vector<int> Positions(const std::list<Block>& blocks)
{
    std::vector<int> out;
    for (const Block& b : blocks) out.push_back(b.Pos);
    return out;
}

std::vector<int> Users(const std::list<Block>& blocks)
{
    std::vector<int> out;
    for (const Block& b : blocks) out.push_back(b.Data);
    return out;
}

// Text that does not parse gives a default layout, not a failure. It calls ReadMeetingLayoutInfo
// directly and so stays clear of the wait in ReadRoomLayoutRsp.
MeetingLayoutInfo Read(const std::string& text)
{
    auto cmd = Parse(text);
    MeetingLayoutInfo layout;
    if (cmd) ReadMeetingLayoutInfo(cmd.get(), layout);
    return layout;
}

int32_t IntChild(const TiXmlElement* e, const char* key)
{
    // A start value that no test here expects: a key that leaves v unwritten then fails the
    // comparison instead of passing as 0.
    int32_t v = -12345;
    XmlGetChildValInt(e, key, &v);
    return v;
}

// (UserID, Pos) of the V2 Video elements.
std::vector<std::pair<int, int>> V2Videos(const TiXmlElement* e)
{
    // Looks only at direct children of the element, so the items inside a V3 element are not
    // counted. The pairs are (user, pos), the reverse of the (pos, user) used to describe screens
    // in the merge test.
    std::vector<std::pair<int, int>> out;
    for (const TiXmlElement* v = e->FirstChildElement("Video"); v; v = v->NextSiblingElement("Video"))
        out.emplace_back(IntChild(v, "UserID"), IntChild(v, "Pos"));
    return out;
}

TEST(RoomLayoutWrite, Golden6513WithInjectedRand)
{
    // Draws of zero give the lowest Rand, 1000, which the golden text contains.
    RandScope rand([] { return 0u; });
    MeetingLayoutInfo layout;
    layout.User = 101;
    RoomWndState screen;
    screen.Areas[kVideo].Blocks.push_back(VideoBlock(0, 102));
    layout.Screens[0] = screen;
    // Compares the whole text, so element order and the defaults of fields not set here, such as
    // ShowUserAvatar 254, are fixed by this check too.
    EXPECT_EQ(Write(WriteSetRoomLayoutReq, layout), kGolden6513);

    // Read back as the room's layout: the same screen, decoded from V3.
    auto message = ReadRoomLayoutRsp(Parse(kGolden6513).get());
    MeetingLayoutInfo back;
    ASSERT_TRUE(DispatchSessionMsg<MeetingLayoutInfo>(message, [&](MeetingLayoutInfo& l) { back = l; }));
    EXPECT_EQ(back.Version, 2);
    EXPECT_EQ(back.User, 101u);
    // The text holds ValidFullMode twice, 0 inside V3 and 1 among the V2 keys. False shows that
    // the V3 one was used.
    EXPECT_FALSE(back.ValidFullMode);
    ASSERT_EQ(back.Screens.size(), 1u);
    const RoomWndState& s = back.Screens.at(0);
    EXPECT_EQ(s.IsV3, 1);
    EXPECT_EQ(s.ShowUserAvatar, 254);
    EXPECT_EQ(s.Areas[kVideo].UserData, 4);
    EXPECT_EQ(Users(s.Areas[kVideo].Blocks), std::vector<int>{102});
}

TEST(RoomLayoutWrite, NoScreensNothingSent)
{
    MeetingLayoutInfo empty;
    // An empty text means that the writer refused, so no command goes out.
    EXPECT_EQ(Write(WriteSetRoomLayoutReq, empty), "");
    EXPECT_EQ(Write(WriteSendRoomLayoutInfoMsg, 5u, empty, 0, 0, 0), "");
}

TEST(RoomLayoutRand, RangeAndInjectedBounds)
{
    {
        RandScope low([] { return 0u; });
        // The lowest draws give the lower bound and, below, the highest draws the upper bound;
        // both ends belong to the range.
        EXPECT_EQ(MakeLayoutRand(), 1000);
    }
    {
        RandScope high([] { return 0xFFFFFFFFu; });
        EXPECT_EQ(MakeLayoutRand(), 9998);
    }
    {
        // Two draws per value: the second one carries the high half.
        std::vector<uint32_t> draws = {0, 0x80000000u};
        size_t i = 0;
        // The index wraps round, so the source never runs past its two values however often it is
        // called.
        RandScope half([&] { return draws[i++ % draws.size()]; });
        // Low half 0 and high half 0x80000000 make 0x8000000000000000, the middle of the 64-bit
        // range, which lands on 5499, the middle of 1000 to 9998. With the halves swapped the
        // value would be next to nothing and the result 1000.
        EXPECT_EQ(MakeLayoutRand(), 1000 + 4499);
    }
}

// The one engine is shared by every sending thread, so draws must be serialised. A source that
// notes two threads inside it at once (it yields to let them meet) shows a missing lock; the
// real engine's run is for ThreadSanitizer, which reports the unguarded state.
TEST(RoomLayoutRand, DrawsFromSeveralThreadsAreSerialised)
{
    constexpr int kThreads = 4;
    constexpr int kDraws = 500;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<uint32_t> calls{0};
    {
        RandScope probe([&] {
            // fetch_add returns the count before the increment, so anything but 0 means that
            // another thread is inside the source at this moment.
            if (inside.fetch_add(1) != 0) ++overlaps;
            std::this_thread::yield();
            inside.fetch_sub(1);
            // The multiplication wraps in 32 bits and spreads the counter over the whole range, so
            // successive draws differ widely.
            return calls.fetch_add(1) * 2654435761u;
        });
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([] {
                for (int i = 0; i < kDraws; ++i) MakeLayoutRand();
            });
        // Joined inside the block, so no thread is still drawing when the scope takes the probe
        // away.
        for (auto& t : threads) t.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    // 4 threads times 500 values times 2 draws make 4000 calls.
    EXPECT_EQ(calls.load(), 2u * kThreads * kDraws); // two 32-bit outputs per value

    // The probe is gone here, so these 8000 values come from the real engine. The counter is
    // atomic because all the threads add to it.
    std::atomic<int> outOfRange{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                int r = MakeLayoutRand();
                if (r < 1000 || r > 9998) ++outOfRange;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(outOfRange.load(), 0);
}

// V3 elements numbered in document order: screens before screen 0 take 1, 2, ...; screen 0 keeps
// 0; later ones continue after the count. No screen 0 at all: no screens.
TEST(RoomLayoutRead, ScreenRenumbering)
{
    // Screens 2, 3, 0, 9 show the whole rule: 2 and 3 come before screen 0 and take 1 and 2,
    // screen 0 keeps 0, and 9 takes 3 because three screens are already there. A second 0 is
    // numbered like any later screen, and an element without a ScreenID counts as screen 0.
    struct Case {
        std::vector<int> screenIds;  // -1: no ScreenID key
        std::vector<int> expectedKeys;  // per element in document order; empty: no screens
    } cases[] = {
        {{5, 0, 7}, {1, 0, 2}},
        {{3, 4}, {}},
        {{0}, {0}},
        {{0, 0}, {0, 1}},
        {{2, 3, 0, 9}, {1, 2, 0, 3}},
        {{-1, 4}, {0, 1}},
    };
    for (const Case& c : cases) {
        std::string text = "<cmd id=\"6613\">";
        for (size_t i = 0; i < c.screenIds.size(); ++i) {
            text += "<V3>";
            if (c.screenIds[i] >= 0) text += "<ScreenID val=\"" + std::to_string(c.screenIds[i]) + "\" />";
            // The layout mode marks the element (100 + its index).
            text += "<LayoutMode val=\"" + std::to_string(100 + i) + "\" /></V3>";
        }
        text += "</cmd>";
        SCOPED_TRACE(text);
        MeetingLayoutInfo layout = Read(text);
        // Version 2 only says that V3 elements were found; it holds even when no screen 0 among
        // them leaves the layout without screens.
        EXPECT_EQ(layout.Version, 2);
        ASSERT_EQ(layout.Screens.size(), c.expectedKeys.size());
        for (size_t i = 0; i < c.expectedKeys.size(); ++i) {
            const RoomWndState& s = layout.Screens.at(static_cast<uint8_t>(c.expectedKeys[i]));
            // The record's own number is rewritten to match its key, so the number from the wire
            // is not kept.
            EXPECT_EQ(s.ScreenID, c.expectedKeys[i]);
            // An element without ScreenID is a default layout: nothing else read from it.
            EXPECT_EQ(s.LayoutMode, c.screenIds[i] < 0 ? 1 : static_cast<int>(100 + i));
        }
    }
}

TEST(RoomLayoutRead, V2AndNeither)
{
    // No V3, no Mode: no screens.
    MeetingLayoutInfo none = Read("<cmd id=\"6613\"><User val=\"3\" /><DataActive val=\"1\" /></cmd>");
    // Version tells which form was read: 0 for neither, 1 for V2, 2 for V3.
    EXPECT_EQ(none.Version, 0);
    EXPECT_TRUE(none.Screens.empty());
    EXPECT_EQ(none.User, 3u);

    // Mode and Full inside V2, the rest from the command; V2 read as screen 0.
    MeetingLayoutInfo v2 = Read(
        "<cmd id=\"6613\"><V2><Mode val=\"1\" /><Full val=\"4\" /></V2><Mode val=\"3\" /><DataActive val=\"2\" />"
        "<VideoRelayID val=\"7\" /><FullVideoID val=\"55\" /><FullVideoMediaID val=\"2\" /><ValidFullMode val=\"9\" />"
        "<Video><UserID val=\"11\" /><MediaID val=\"3\" /><Pos val=\"4\" /></Video><Video><Pos val=\"1\" /></Video>"
        "</cmd>");
    EXPECT_EQ(v2.Version, 1);
    // The value 9 reads as true, so the flag is not limited to 1.
    EXPECT_TRUE(v2.ValidFullMode);
    ASSERT_EQ(v2.Screens.count(0), 1u);
    const RoomWndState& s = v2.Screens.at(0);
    EXPECT_EQ(s.IsV3, 0);
    // The Mode of 1 inside V2 wins over the 3 beside it. Together with Full 4 it gives full style
    // 3 with areas 1 and 2.
    EXPECT_EQ(s.LayoutMode, 1);
    EXPECT_EQ(s.FullArea.Style, 3);
    EXPECT_EQ(s.FullArea.IDs, (std::vector<uint8_t>{1, 2}));
    // The V2 keys land in V3 fields: DataActive and VideoRelayID become the UserData of the data
    // and video areas, FullVideoID becomes FullDataID, and FullVideoMediaID becomes FullUserData.
    EXPECT_EQ(s.Areas[kData].UserData, 2);
    EXPECT_EQ(s.Areas[kVideo].UserData, 7);
    EXPECT_EQ(s.FullDataID, 55);
    EXPECT_EQ(s.FullUserData, 2);
    ASSERT_EQ(s.Areas[kVideo].Blocks.size(), 1u);  // a Video without UserID is skipped
    EXPECT_EQ(s.Areas[kVideo].Blocks.front().Data, 11);
    EXPECT_EQ(s.Areas[kVideo].Blocks.front().Type, 6);
    EXPECT_EQ(s.Areas[kVideo].Blocks.front().Pos, 4);

    // V3 present: the V2 keys are ignored.
    MeetingLayoutInfo both = Read("<cmd><Mode val=\"2\" /><V3><ScreenID val=\"0\" /><LayoutMode val=\"3\" /></V3></cmd>");
    EXPECT_EQ(both.Version, 2);
    EXPECT_EQ(both.Screens.at(0).LayoutMode, 3);
}

TEST(RoomLayoutRead, SetModeTable)
{
    // With full 1 the mode stays and picks the areas: mode 1 gives both, mode 3 gives area 2, the
    // others here area 1. Full 2 to 5 set the mode themselves, so mode 1 with full 2 becomes mode
    // 2 with area 1. Full 0 and 6 change nothing.
    struct {
        int mode, full;
        int layoutMode, style;
        std::vector<uint8_t> ids;
    } cases[] = {
        {1, 1, 1, 0, {1, 2}}, {3, 1, 3, 0, {2}}, {2, 1, 2, 0, {1}}, {5, 1, 5, 0, {1}},
        {1, 2, 2, 0, {1}},    {1, 3, 3, 0, {2}}, {2, 4, 1, 3, {1, 2}}, {2, 5, 1, 0, {1, 2}},
        {2, 0, 2, 9, {}},     {2, 6, 2, 9, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " full " << c.full);
        RoomWndState s;
        s.LayoutMode = c.mode;
        // A mark that SetMode writes in none of these rows: a style still at 9 afterwards means
        // that the call left the full area alone.
        s.FullArea.Style = 9;
        RoomWndState::SetMode(s, c.mode, c.full);
        EXPECT_EQ(s.LayoutMode, c.layoutMode);
        EXPECT_EQ(s.FullArea.Style, c.style);
        EXPECT_EQ(s.FullArea.IDs, c.ids);
    }
}

TEST(RoomLayoutRead, DataAreaSkipRules)
{
    const std::string text =
        "<cmd><V3><ScreenID val=\"3\" />"
        "<DataArea><ID val=\"1\" /><Style val=\"1\" /></DataArea>"                                  // no ScreenID
        "<DataArea><ID val=\"3\" /><Style val=\"3\" /><ScreenID val=\"0\" /></DataArea>"           // other ID
        "<DataArea><ID val=\"2\" /><Style val=\"1\" /><ScreenID val=\"0\" /></DataArea>"           // Style != ID
        "<DataArea><ID val=\"1\" /><Style val=\"1\" /><ScreenID val=\"-1\" /><UserData val=\"-5\" />"
        "<Item><Pos val=\"1\" /><Type val=\"2\" /></Item>"                                          // no Data
        "<Item><Pos val=\"2\" /><Data val=\"8\" /><Type val=\"7\" /></Item></DataArea>"
        "</V3></cmd>";
    auto cmd = Parse(text);
    ASSERT_TRUE(cmd);
    RoomWndState s;
    int32_t valid = 77;
    // Called on the V3 element directly, because a command whose only screen is 3 would be read as
    // having no screens.
    ReadRoomLayoutV3(cmd->FirstChildElement("V3"), s, valid);
    EXPECT_EQ(valid, 77);  // only screen 0 reports ValidFullMode
    EXPECT_EQ(s.ScreenID, 3);
    // A screen that has a ScreenID but no LayoutMode reads as -1, unlike an element without
    // ScreenID, which keeps the default of 1.
    EXPECT_EQ(s.LayoutMode, -1);
    EXPECT_EQ(s.FullDataType, 0);
    // The first three DataArea elements each break one rule and are skipped; the values below come
    // from the fourth.
    const auto& data = s.Areas[kData];
    EXPECT_EQ(data.ID, 1);
    EXPECT_EQ(data.ScreenID, 3);  // negative: the screen's own
    EXPECT_EQ(data.UserData, 0);  // negative: 0
    // Of the two items, the one without Data is dropped.
    ASSERT_EQ(data.Blocks.size(), 1u);
    EXPECT_EQ(data.Blocks.front().Type, 7);  // the data area keeps type 7
    // The video area was never matched: defaults.
    EXPECT_EQ(s.Areas[kVideo].UserData, 4);
    EXPECT_EQ(s.Areas[kVideo].Style, 2);
}

// Type 7 without user data never sits in the video area: not written, not read.
TEST(RoomLayoutTypeSeven, FilterBothWays)
{
    // The user data is kept as text so that a missing key and a key of 0 can be told apart in the
    // input; both drop a type 7 block from the video area.
    struct {
        bool videoArea;
        int type;
        const char* userData;  // null: no key
        bool kept;
    } readCases[] = {
        {true, 7, nullptr, false}, {true, 7, "0", false}, {true, 7, "3", true}, {true, 6, nullptr, true},
        {false, 7, nullptr, true}, {false, 7, "0", true},
    };
    for (const auto& c : readCases) {
        SCOPED_TRACE(testing::Message() << "video " << c.videoArea << " type " << c.type << " ud "
                                        << (c.userData ? c.userData : "none"));
        std::string id = c.videoArea ? "2" : "1";
        // ID and Style are equal and ScreenID is present, so the area itself passes the skip rules
        // and only the item decides the result.
        std::string text = "<cmd><V3><ScreenID val=\"0\" /><DataArea><ID val=\"" + id + "\" /><Style val=\"" + id +
                           "\" /><ScreenID val=\"0\" /><Item><Data val=\"5\" /><Type val=\"" + std::to_string(c.type) +
                           "\" />" + (c.userData ? std::string("<UserData val=\"") + c.userData + "\" />" : "") +
                           "</Item></DataArea></V3></cmd>";
        MeetingLayoutInfo layout = Read(text);
        ASSERT_EQ(layout.Screens.size(), 1u);
        EXPECT_EQ(layout.Screens.at(0).Areas[c.videoArea ? kVideo : kData].Blocks.size(), c.kept ? 1u : 0u);
    }

    // The V2 list is stricter than the V3 video area: type 7 with user data and type 3 are written
    // to V3 but not to V2, and of these rows only type 6 reaches both.
    struct {
        int type, userData;
        bool inVideoArea, inV2;
    } writeCases[] = {
        {7, 0, false, false},
        {7, 4, true, false},
        {6, 0, true, true},
        {3, 0, true, false},
    };
    for (const auto& c : writeCases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " ud " << c.userData);
        RoomWndState s;
        // The same block goes into both areas, so any difference in the output comes from the area
        // and not from the block.
        s.Areas[kData].Blocks.push_back(Block{0, c.type, 40, c.userData});
        s.Areas[kVideo].Blocks.push_back(Block{0, c.type, 41, c.userData});
        MeetingLayoutInfo layout;
        layout.Screens[0] = s;
        auto cmd = Parse(Write(WriteSetRoomLayoutReq, layout));
        ASSERT_TRUE(cmd);
        // The data area is written first and the video area second, as in the golden text.
        const TiXmlElement* data = cmd->FirstChildElement("V3")->FirstChildElement("DataArea");
        const TiXmlElement* video = data->NextSiblingElement("DataArea");
        EXPECT_TRUE(data->FirstChildElement("Item"));  // the data area writes every block
        EXPECT_EQ(video->FirstChildElement("Item") != nullptr, c.inVideoArea);
        EXPECT_EQ(V2Videos(cmd.get()).size(), c.inV2 ? 1u : 0u);
    }
}

// The V2 data-active value is the type of the active data block, or 1.
TEST(RoomLayoutV2, CopyDataActiveRule)
{
    // The source's data area keeps the index of its active block in UserData, and the copy
    // replaces the index by that block's type. Types 3, 5, 9 with index 2 give 9; index 3 is one
    // past the end and gives 1, as do a negative index and an empty list.
    struct {
        std::vector<int> types;
        int index;
        int expected;
    } cases[] = {
        {{3, 5, 9}, 0, 3}, {{3, 5, 9}, 2, 9}, {{3, 5, 9}, 3, 1}, {{3, 5, 9}, -1, 1}, {{}, 0, 1}, {{}, 4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " blocks " << c.types.size());
        RoomWndState source;
        // These fields get values other than their defaults, so a default in the copy shows that
        // the field was left out of it.
        source.ScreenID = 4;
        source.ShowUserAvatar = 1;
        source.MaxPageVideoCount = 9;
        source.Spare = 8;
        source.LayoutList = {"X"};
        for (int t : c.types) source.Areas[kData].Blocks.push_back(Block{0, t, 1, 0});
        source.Areas[kData].UserData = c.index;
        source.Areas[kVideo].Blocks.push_back(VideoBlock(3, 12));
        RoomWndState out;
        CopyRoomLayout(source, out);
        EXPECT_EQ(out.Areas[kData].UserData, c.expected);
        // What the copy leaves alone.
        EXPECT_EQ(out.ScreenID, 0);
        EXPECT_TRUE(out.Areas[kData].Blocks.empty());
        EXPECT_EQ(out.ShowUserAvatar, 254);
        EXPECT_EQ(out.MaxPageVideoCount, 1);
        EXPECT_EQ(out.LayoutList, DefaultLayoutList());
        // Spare is carried over, unlike the fields checked before it.
        EXPECT_EQ(out.Spare, 8);
        EXPECT_EQ(Users(out.Areas[kVideo].Blocks), std::vector<int>{12});
    }
}

// Which screen the V2 keys describe, and the merge of several screens' videos in data mode.
TEST(RoomLayoutV2, ScreenChoiceAndMerge)
{
    // The key is the place in the layout's map and screenId the number in the record itself. They
    // differ only in the last case, which shows that the merge goes by the record's number.
    struct Screen {
        uint8_t key;
        uint8_t screenId;
        int mode;
        std::vector<std::pair<int, int>> videos;  // (pos, user)
    };
    // In the merged case screen 0 is sorted by position first, giving 21 then 20, then screen 1
    // adds 30 and 31, and the four are renumbered 0 to 3. A merge also turns the mode to 1 and the
    // relay value to 0. Without one, the screen's mode, its relay value 4 and the original
    // positions stay.
    struct Case {
        const char* name;
        std::vector<Screen> screens;
        int mode;
        int relay;
        std::vector<std::pair<int, int>> v2;  // (user, pos)
    } cases[] = {
        {"one screen in data mode: no merge", {{0, 0, 2, {{3, 20}, {1, 21}}}}, 2, 4, {{21, 1}, {20, 3}}},
        {"screen 0 and 1 in data mode: merged, renumbered",
         {{0, 0, 2, {{5, 20}, {2, 21}}}, {1, 1, 1, {{0, 30}, {4, 31}}}},
         1, 0, {{21, 0}, {20, 1}, {30, 2}, {31, 3}}},
        {"screen 0 not in data mode: its own videos only",
         {{0, 0, 1, {{0, 20}}}, {1, 1, 1, {{0, 30}}}}, 1, 4, {{20, 0}}},
        {"no screen 0: the lowest, then every later one",
         {{2, 2, 2, {{1, 40}}}, {3, 3, 1, {{0, 50}}}, {5, 5, 1, {{0, 60}}}}, 1, 0, {{40, 0}, {50, 1}, {60, 2}}},
        {"screen 0 present: another screen whose record says 0 is left out",
         {{0, 0, 2, {{0, 20}}}, {1, 0, 1, {{0, 30}}}, {2, 2, 1, {{0, 40}}}}, 1, 0, {{20, 0}, {40, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeetingLayoutInfo layout;
        for (const Screen& sc : c.screens) {
            RoomWndState s;
            s.ScreenID = sc.screenId;
            s.LayoutMode = sc.mode;
            for (auto [pos, user] : sc.videos) s.Areas[kVideo].Blocks.push_back(VideoBlock(pos, user));
            layout.Screens[sc.key] = s;
        }
        auto cmd = Parse(Write(WriteSetRoomLayoutReq, layout));
        ASSERT_TRUE(cmd);
        EXPECT_EQ(IntChild(cmd.get(), "Mode"), c.mode);
        EXPECT_EQ(IntChild(cmd.get(), "VideoRelayID"), c.relay);
        // None of these screens has a full list, so Full stays 0 whether or not a merge took
        // place.
        EXPECT_EQ(IntChild(cmd.get(), "Full"), 0);
        EXPECT_EQ(V2Videos(cmd.get()), c.v2);
        int v3Count = 0;
        for (const TiXmlElement* v3 = cmd->FirstChildElement("V3"); v3; v3 = v3->NextSiblingElement("V3")) ++v3Count;
        // The merge touches only the V2 keys; each screen still has its own V3 element, even one
        // left out of the merge.
        EXPECT_EQ(v3Count, static_cast<int>(c.screens.size()));
    }
}

TEST(RoomLayoutV2, ModeFromFullList)
{
    // An empty list keeps the screen's mode with Full 0. Any other list sets Full to 1 and picks
    // the mode: area 1 alone gives 2, area 2 alone gives 3, anything else here gives 1. The relay
    // value is 3 only for the lists {1} and {1, 2}.
    struct {
        std::vector<uint8_t> ids;
        int mode, full, relay;
    } cases[] = {
        {{}, 5, 0, 4}, {{1}, 2, 1, 3}, {{2}, 3, 1, 4}, {{9}, 1, 1, 4}, {{1, 2}, 1, 1, 3}, {{1, 2, 2}, 1, 1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ids " << c.ids.size());
        MeetingLayoutInfo layout;
        RoomWndState s;
        // Mode 5 is one that no full list produces, so it shows where the screen's own mode got
        // through.
        s.LayoutMode = 5;
        s.FullArea.IDs = c.ids;
        layout.Screens[0] = s;
        auto cmd = Parse(Write(WriteSetRoomLayoutReq, layout));
        ASSERT_TRUE(cmd);
        EXPECT_EQ(IntChild(cmd.get(), "Mode"), c.mode);
        EXPECT_EQ(IntChild(cmd.get(), "Full"), c.full);
        EXPECT_EQ(IntChild(cmd.get(), "VideoRelayID"), c.relay);
        // The FullArea element is left out when the list is empty.
        EXPECT_EQ(cmd->FirstChildElement("V3")->FirstChildElement("FullArea") != nullptr, !c.ids.empty());
        // V3 keeps the screen's own mode.
        EXPECT_EQ(IntChild(cmd->FirstChildElement("V3"), "LayoutMode"), 5);
    }
}

TEST(RoomLayoutWrite, CallersLayoutLeftUnsorted)
{
    MeetingLayoutInfo layout;
    RoomWndState s;
    // Positions 2, 0, 1 belong to users 102, 100, 101, so both the order and the pairing can be
    // checked.
    for (int pos : {2, 0, 1}) s.Areas[kVideo].Blocks.push_back(VideoBlock(static_cast<uint8_t>(pos), 100 + pos));
    layout.Screens[0] = s;

    auto cmd = Parse(Write(WriteSetRoomLayoutReq, layout));
    ASSERT_TRUE(cmd);
    EXPECT_EQ(Positions(layout.Screens.at(0).Areas[kVideo].Blocks), (std::vector<int>{2, 0, 1}));
    // On the wire in Pos order, both forms.
    MeetingLayoutInfo back = Read(Write(WriteSetRoomLayoutReq, layout));
    // The second write starts from the same unsorted layout and still comes out sorted.
    EXPECT_EQ(Users(back.Screens.at(0).Areas[kVideo].Blocks), (std::vector<int>{100, 101, 102}));
    EXPECT_EQ(V2Videos(cmd.get()), (std::vector<std::pair<int, int>>{{100, 0}, {101, 1}, {102, 2}}));

    // The V3 step itself sorts the record it is handed (a stable sort).
    RoomWndState direct = s;
    // A second block at position 0, added last. A stable sort has to leave it behind user 100,
    // which shares its position.
    direct.Areas[kVideo].Blocks.push_back(VideoBlock(0, 999));
    TiXmlElement parent("cmd");
    // The screen is passed by reference and changed in place, so a caller that needs its own order
    // must hand over a copy.
    WriteRoomLayoutV3(direct, &parent, 0);
    EXPECT_EQ(Users(direct.Areas[kVideo].Blocks), (std::vector<int>{100, 999, 101, 102}));
}

TEST(RoomLayoutRead, RoomLayoutWaitsOnlyForActiveV2Data)
{
    // V2 data with a nonzero DataActive is the case that makes the reader wait before it returns.
    const std::string active = "<cmd id=\"6613\"><V2><Mode val=\"1\" /></V2><DataActive val=\"1\" /></cmd>";
    auto cmd = Parse(active);
    // A steady clock, so a change of the system time during the wait cannot alter the measured
    // span.
    const auto start = std::chrono::steady_clock::now();
    auto message = ReadRoomLayoutRsp(cmd.get());
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(message);
    // Only the lower bound is checked, since a busy machine may take longer.
    EXPECT_GE(waited, std::chrono::milliseconds(200));

    // Empty element: no message. Without screens: still a message.
    EXPECT_FALSE(ReadRoomLayoutRsp(nullptr));
    MeetingLayoutInfo none;
    EXPECT_TRUE(DispatchSessionMsg<MeetingLayoutInfo>(ReadRoomLayoutRsp(Parse("<cmd id=\"6613\" />").get()),
                                                      [&](MeetingLayoutInfo& l) { none = l; }));
    EXPECT_TRUE(none.Screens.empty());
}

TEST(RoomLayoutRelay, SendInfoFollowStateAndSetFromWeb)
{
    RandScope rand([] { return 0u; });
    MeetingLayoutInfo layout;
    layout.User = 7;
    layout.ValidFullMode = true;
    RoomWndState s0;
    s0.MaxPageVideoCount = 4;
    // An empty list is still written, as a key with an empty val. Screen 1 leaves this list alone
    // and gets the default one.
    s0.DataVideoLayoutList = {};
    RoomWndState s1;
    s1.ScreenID = 1;
    // Given out of order on purpose: the wire text is expected as W1,WV4.
    s1.LayoutList = {"WV4", "W1"};
    layout.Screens[0] = s0;
    layout.Screens[1] = s1;
    // After the destination and the layout come the extension screen switch, the follow switch and
    // the number of extension screens, as the checks below show. The source is taken from
    // layout.User.
    const std::string text = Write(WriteSendRoomLayoutInfoMsg, 9u, layout, 1, 0, 2);
    auto cmd = Parse(text);
    ASSERT_TRUE(cmd) << text;
    relaytest::Relay relay = relaytest::Unpack(MeetingServerProtocol::OnTransDataMsg(cmd.get()));
    ASSERT_TRUE(relay.ok);
    EXPECT_EQ(relay.id, 6753u);
    EXPECT_EQ(relay.src, 7u);
    EXPECT_EQ(relay.dst, 9u);
    const TiXmlElement* msg = cmd->FirstChildElement("msg");
    const TiXmlElement* v3 = msg->FirstChildElement("V3");
    std::string list;
    XmlGetChildValString(v3, "LayoutList", list);
    // Screen 0 did not set its LayoutList, so this is the default list, joined with commas.
    EXPECT_EQ(list, "W1,W3,W501,W502,WC10,WC14,WC8,WDVUD,WFA,WFS,WS13,WV1,WV12,WV16,WV2,WV3,WV4,WV6,WV9,WVA,WVT");
    EXPECT_EQ(IntChild(v3, "MaxPageVideoCount"), 4);
    ASSERT_TRUE(v3->FirstChildElement("DataVideoLayoutList"));
    EXPECT_STREQ(v3->FirstChildElement("DataVideoLayoutList")->Attribute("val"), "");
    // The flag belongs to the layout but is written inside the V3 element of the screen.
    EXPECT_EQ(IntChild(v3, "ValidFullMode"), 1);
    v3 = v3->NextSiblingElement("V3");
    XmlGetChildValString(v3, "LayoutList", list);
    EXPECT_EQ(list, "W1,WV4");
    XmlGetChildValString(v3, "DataVideoLayoutList", list);
    EXPECT_EQ(list, "W3,WDVUD,WVT");
    EXPECT_EQ(IntChild(msg, "extensionScreenOnOff"), 1);
    EXPECT_EQ(IntChild(msg, "extensionScreenNum"), 2);
    EXPECT_EQ(IntChild(msg, "followLayoutOnOff"), 0);
    EXPECT_EQ(IntChild(msg, "Mode"), 1);
    // Rand goes with the 6513 request and is not part of the relayed layout.
    EXPECT_EQ(msg->FirstChildElement("Rand"), nullptr);

    // A destination of 0 is written out as it is, not left out, and true becomes 1.
    EXPECT_EQ(Write(WriteSetFollowLayoutStateMsg, 7u, 0u, true),
              "<cmd id=\"6700\"><SrcUserID val=\"7\" /><DstUserID val=\"0\" /><msg id=\"6760\">"
              "<followLayoutOnOff val=\"1\" /></msg></cmd>");

    // 6754 from a web controller: the layout and the two switches, through the relay reader.
    relay = relaytest::Unpack(relaytest::Decode(
        "<cmd id=\"6700\"><SrcUserID val=\"50\" /><DstUserID val=\"7\" /><msg id=\"6754\"><User val=\"50\" />"
        "<V3><ScreenID val=\"0\" /><LayoutMode val=\"2\" /><ValidFullMode val=\"1\" /></V3>"
        "<V3><ScreenID val=\"6\" /></V3><followLayoutOnOff val=\"1\" /></msg></cmd>"));
    ASSERT_TRUE(relay.ok);
    // The layout first, then the two switches, with followLayoutOnOff last.
    std::tuple<MeetingLayoutInfo, int32_t, int32_t> set;
    ASSERT_TRUE(relaytest::Multi(relay.inner, set));
    EXPECT_EQ(std::get<0>(set).User, 50u);
    EXPECT_TRUE(std::get<0>(set).ValidFullMode);
    EXPECT_EQ(std::get<0>(set).Screens.size(), 2u);
    // Screen 6 comes after screen 0 and is renumbered to 1, as in any other V3 layout.
    EXPECT_EQ(std::get<0>(set).Screens.at(1).IsV3, 1);
    // The message has no key for this switch, which then reads as 0.
    EXPECT_EQ(std::get<1>(set), 0);
    EXPECT_EQ(std::get<2>(set), 1);
}

TEST(RoomLayoutDispatch, MeetingSessionDecodes6613)
{
    MeetingServerEventProcess process;
    auto cmd = Parse(kGolden6513);
    // The request and the room's reply share the same body, so changing the id is enough to make
    // the golden text a 6613.
    XmlSetCmdId(cmd.get(), 6613);
    SessionData* data = SessionData::Create(3);
    ASSERT_TRUE(process.Process(cmd.get(), data));
    EXPECT_EQ(data->cmdId, 6613u);
    // The dispatch result is checked as well, because the expectation inside the callback proves
    // nothing if the callback is not run.
    EXPECT_TRUE(DispatchSessionMsg<MeetingLayoutInfo>(data->message, [](MeetingLayoutInfo& l) {
        EXPECT_EQ(l.Screens.size(), 1u);
    }));
    // Create handed out a raw pointer, so it is given back by hand, after the last use of its
    // message.
    data->Release();
}

} // namespace
