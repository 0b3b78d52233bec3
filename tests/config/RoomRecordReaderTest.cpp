/*
 * Feeds small XML documents to the room record readers and compares the records they fill: room
 * configuration, room information, default audio and video settings, department nodes and server
 * entries. The room information reader also fills the configuration and the layout ability from
 * the nested RoomConfig element. Besides plain values, the tests fix what happens with absent
 * keys, empty values, repeated elements and a null element.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <tinyxml.h>

#include "config/RoomRecordReader.h"

using namespace meetingcore;

namespace {

// Holds a parsed fixture; element() is its root element.
class Fixture {
public:
    // The encoding is given explicitly so that non-ASCII values, such as the room name used below,
    // are read as UTF-8. The parse result is not checked here.
    explicit Fixture(const std::string& xml) { m_doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8); }
    // The element belongs to m_doc, so the pointer is valid only while the fixture lives; it is
    // null when the text has no root element.
    const TiXmlElement* element() const { return m_doc.RootElement(); }

private:
    TiXmlDocument m_doc;
};

using Codes = std::set<std::string>;

// One RoomConfig body with the code set and the two room lists expected after reading it. The
// codes form a set, so their order in the XML plays no part, whereas the lists are compared as
// exact text.
struct LayoutCase {
    const char* name;
    const char* roomConfigChildren; // inside <RoomConfig>
    Codes codes;
    const char* roomLayouts;        // null: unchanged
    const char* roomDualLayouts;    // null: unchanged
};

TEST(RoomConfigReaderTest, LayoutCodes)
{
    // Without a Layout key the codes follow the broadcast count: 0 leaves W1 alone, 16 goes up to
    // WV16, and 50 goes up to WV64, the first size that holds 50. With the key, a lone W2 becomes
    // W1 in the codes while the room list keeps W2. A text with a pair goes to the dual list
    // instead, and WVA_WFS counts as both WVA and WFS. The word "all", in either case, leaves both
    // lists as they were.
    const LayoutCase cases[] = {
        {"no Layout, 16 broadcasts", R"(<VideoBrdCount val="16"/>)",
         {"W1", "W3", "WV1", "WV12", "WV16", "WV2", "WV3", "WV4", "WV6", "WV9", "WVA", "WVT"}, nullptr, nullptr},
        {"no Layout, 0 broadcasts", R"(<VideoBrdCount val="0"/>)", {"W1"}, nullptr, nullptr},
        {"no Layout, 1 broadcast", R"(<VideoBrdCount val="1"/>)", {"W1", "W3", "WV1", "WVA", "WVT"}, nullptr, nullptr},
        {"no Layout, 50 broadcasts", R"(<VideoBrdCount val="50"/>)",
         {"W1", "W3", "WV1", "WV12", "WV16", "WV2", "WV25", "WV3", "WV36", "WV4", "WV49", "WV6", "WV64", "WV9", "WVA", "WVT"},
         nullptr, nullptr},
        {"no Layout, default count 16", "",
         {"W1", "W3", "WV1", "WV12", "WV16", "WV2", "WV3", "WV4", "WV6", "WV9", "WVA", "WVT"}, nullptr, nullptr},
        {"W2 alone", R"(<Layout val="W2"/>)", {"W1"}, "W2", nullptr},
        {"W2 with another", R"(<Layout val="W2,WV4"/>)", {"W2", "WV4"}, "W2,WV4", nullptr},
        {"pairs", R"(<Layout val="WVA_WFS,WV4"/>)", {"WFS", "WV4", "WVA"}, nullptr, "WVA_WFS,WV4"},
        {"all", R"(<Layout val="all"/>)", {"all"}, nullptr, nullptr},
        {"ALL inside", R"(<Layout val="W1,ALL"/>)", {"ALL", "W1"}, nullptr, nullptr},
        {"empty", R"(<Layout val=""/>)", {}, nullptr, nullptr},
        {"empty pieces skipped", R"(<Layout val=",W1,,WV4,"/>)", {"W1", "WV4"}, ",W1,,WV4,", nullptr},
    };
    for (const LayoutCase& c : cases) {
        Fixture xml(std::string("<RoomInfo><RoomConfig>") + c.roomConfigChildren + "</RoomConfig></RoomInfo>");
        RoomConfig config;
        // The old entry must be gone afterwards, which shows that the reader replaces the set; the
        // empty Layout case expects nothing at all in it.
        config.LayoutCodes = {"stale"};
        RoomLayoutAbility ability;
        const RoomLayoutAbility builtIn;
        ReadRoomConfig(config, xml.element(), ability);
        EXPECT_EQ(config.LayoutCodes, c.codes) << c.name;
        // A null expectation means the list must still equal that of a freshly built ability.
        EXPECT_EQ(ability.RoomLayouts, c.roomLayouts ? std::string(c.roomLayouts) : builtIn.RoomLayouts) << c.name;
        EXPECT_EQ(ability.RoomDualLayouts, c.roomDualLayouts ? std::string(c.roomDualLayouts) : builtIn.RoomDualLayouts)
            << c.name;
        // Reading a room's layouts must not alter the list of own layouts.
        EXPECT_EQ(ability.OwnLayouts, builtIn.OwnLayouts) << c.name;
    }
}

TEST(RoomConfigReaderTest, AbsentKeysTakeTheirDefaults)
{
    // An empty RoomConfig and a missing one have to give the same defaults.
    for (const char* xmlText : {"<RoomInfo><RoomConfig/></RoomInfo>", "<RoomInfo/>"}) {
        Fixture xml(xmlText);
        RoomConfig c;
        RoomLayoutAbility ability;
        ReadRoomConfig(c, xml.element(), ability);
        SCOPED_TRACE(xmlText);
        for (uint8_t on : {c.EnableWB, c.EnableWeb, c.EnableApp, c.EnableMedia, c.EnableChat, c.EnableFile,
                           c.EnableVote, c.EnableAudio, c.EnableVideo})
            EXPECT_EQ(on, 1);
        // These switches default to off, unlike the group above, so a single shared default would
        // fail here.
        for (uint8_t off : {c.EnableMultiVideo, c.EnableDualDisp, c.EnableAVMix, c.WndMode})
            EXPECT_EQ(off, 0);
        EXPECT_EQ(c.AudioBrdCount, 16);
        EXPECT_EQ(c.VideoBrdCount, 16);
        EXPECT_EQ(c.VideoRcvCountChair, 16);
        EXPECT_EQ(c.VideoRcvCountAttender, 16);
        EXPECT_EQ(c.VideoWidth, 720);
        EXPECT_EQ(c.VideoHeight, 576);
        EXPECT_EQ(c.VideoBitrate, 1000);
        EXPECT_EQ(c.VideoFrameRate, 30);
        EXPECT_EQ(c.MediaBitrate, 1000);
    }
}

// The value 257 is 0x101, so its low byte is 1. A key that is present but has no value is
// different from an absent one: EnableChat reads 0 here, although its default is 1.
TEST(RoomConfigReaderTest, PresentKeysAndTheSecondBitrate)
{
    Fixture xml(R"(<RoomInfo><RoomConfig><EnableWB val="0"/><EnableAVMix val="257"/><VideoBitrate val="2048"/>)"
                R"(<VideoWidth val="1280"/><EnableChat/></RoomConfig><RoomConfig><EnableWeb val="0"/></RoomConfig></RoomInfo>)");
    RoomConfig c;
    RoomLayoutAbility ability;
    ReadRoomConfig(c, xml.element(), ability);
    EXPECT_EQ(c.EnableWB, 0);
    EXPECT_EQ(c.EnableAVMix, 1);  // low 8 bits
    EXPECT_EQ(c.EnableChat, 0);   // present without a value reads 0
    EXPECT_EQ(c.EnableWeb, 1);    // only the first RoomConfig child counts
    EXPECT_EQ(c.VideoBitrate, 2048);
    // The fixture has no key for the media bitrate; it takes the video bitrate of 2048.
    EXPECT_EQ(c.MediaBitrate, 2048);
    EXPECT_EQ(c.VideoWidth, 1280);
}

TEST(RoomInfoReaderTest, MissingElementChangesNothing)
{
    RoomInfo info;
    info.Name = u"kept";
    RoomConfig config;
    RoomLayoutAbility ability;
    ReadLoginRoomInfo(nullptr, info, config, ability);
    EXPECT_EQ(info.Name, u"kept");
    // Zero here, not the default 1, proves that a null element skips the configuration too instead
    // of filling in defaults.
    EXPECT_EQ(config.EnableAudio, 0);
    EXPECT_EQ(config.VideoWidth, 0);
    EXPECT_TRUE(config.LayoutCodes.empty());
}

TEST(RoomInfoReaderTest, KeysDefaultsAndConfig)
{
    Fixture xml(R"(<RoomInfo><Name val="会议室 1"/><CompanyID val="77"/><Type val="3"/><Lock val="1"/>)"
                R"(<ServerRecordUserID val="900"/><ServerRecordType val="2"/>)"
                R"(<RoomConfig><VideoBrdCount val="0"/></RoomConfig></RoomInfo>)");
    RoomInfo info;
    RoomConfig config;
    RoomLayoutAbility ability;
    ReadLoginRoomInfo(xml.element(), info, config, ability);
    EXPECT_EQ(info.Name, u"会议室 1");
    EXPECT_EQ(info.CompanyID, 77);
    EXPECT_EQ(info.Type, 3);
    EXPECT_EQ(info.Lock, 1);
    // Absent keys do not share one default: Mode falls back to 0, the two Enable fields below to
    // 1.
    EXPECT_EQ(info.Mode, 0);
    EXPECT_EQ(info.EnableMultiDataSharer, 1);
    EXPECT_EQ(info.EnableAssistUser, 1);
    EXPECT_EQ(info.ServerRecordUserID, 900);
    EXPECT_EQ(info.ServerRecordType, 2);
    EXPECT_EQ(info.Type3Flag, 0);
    EXPECT_EQ(config.EnableAudio, 1);
    // A broadcast count of 0 leaves only W1, so the nested RoomConfig was read by the same call.
    EXPECT_EQ(config.LayoutCodes, Codes{"W1"});
}

// The expected start is the local time plus StartTime minus CurTime, so 1000 and 1600 give 600
// seconds ago. If either key is missing the offset is 0. In the extreme case, CurTime minus
// StartTime is 4294967295, which is -1 in 32 bits, and taking that away from the local time gives
// one second ahead.
TEST(RoomInfoReaderTest, StartTimeFollowsThisComputersClock)
{
    struct Case {
        const char* keys;
        int64_t offset; // expected start minus current time
    } cases[] = {
        {R"(<StartTime val="1000"/><CurTime val="1600"/>)", -600},
        {R"(<StartTime val="1600"/><CurTime val="1000"/>)", 600},
        {R"(<StartTime val="1000"/>)", 0},
        {R"(<CurTime val="1000"/>)", 0},
        {R"(<StartTime val="-2147483648"/><CurTime val="2147483647"/>)", 1}, // 32-bit difference wraps to -1
    };
    for (const Case& c : cases) {
        Fixture xml(std::string("<RoomInfo>") + c.keys + "</RoomInfo>");
        RoomInfo info;
        RoomConfig config;
        RoomLayoutAbility ability;
        // The clock may tick during the call, so it is read on both sides and the result only has
        // to fall between the two.
        const int64_t before = std::time(nullptr);
        ReadLoginRoomInfo(xml.element(), info, config, ability);
        const int64_t after = std::time(nullptr);
        EXPECT_GE(info.StartTime, before + c.offset) << c.keys;
        EXPECT_LE(info.StartTime, after + c.offset) << c.keys;
    }
}

// With UseSetting absent or 0 the size stays 0 by 0, even if VideoSize is given. With it on, a
// missing VideoSize and the codes 3, 9, 13 and -1 give 352 by 288, and codes 5 and 6 share one
// size.
TEST(RoomDefaultAVConfigReaderTest, VideoSizes)
{
    struct Case {
        const char* keys;
        uint8_t use;
        int32_t width;
        int32_t height;
    } cases[] = {
        {"", 0, 0, 0},
        {R"(<UseSetting val="0"/><VideoSize val="8"/>)", 0, 0, 0},
        {R"(<UseSetting val="1"/>)", 1, 352, 288},
        {R"(<UseSetting val="1"/><VideoSize val="3"/>)", 1, 352, 288},
        {R"(<UseSetting val="1"/><VideoSize val="4"/>)", 1, 640, 480},
        {R"(<UseSetting val="1"/><VideoSize val="5"/>)", 1, 720, 576},
        {R"(<UseSetting val="1"/><VideoSize val="6"/>)", 1, 720, 576},
        {R"(<UseSetting val="1"/><VideoSize val="7"/>)", 1, 1280, 720},
        {R"(<UseSetting val="1"/><VideoSize val="8"/>)", 1, 1920, 1080},
        {R"(<UseSetting val="1"/><VideoSize val="9"/>)", 1, 352, 288},
        {R"(<UseSetting val="1"/><VideoSize val="12"/>)", 1, 3840, 2160},
        {R"(<UseSetting val="1"/><VideoSize val="13"/>)", 1, 352, 288},
        {R"(<UseSetting val="1"/><VideoSize val="-1"/>)", 1, 352, 288},
    };
    for (const Case& c : cases) {
        Fixture xml(std::string("<AVSetting>") + c.keys + "</AVSetting>");
        RoomDefaultAVConfig config;
        ReadRoomDefaultAVConfig(xml.element(), config);
        EXPECT_EQ(config.UseSetting, c.use) << c.keys;
        EXPECT_EQ(config.VideoWidth, c.width) << c.keys;
        EXPECT_EQ(config.VideoHeight, c.height) << c.keys;
    }
}

TEST(RoomDefaultAVConfigReaderTest, CodecFields)
{
    Fixture xml(R"(<AVSetting><UseSetting val="1"/><VideoCodec val="3"/><VideoEncoderMode val="2"/>)"
                R"(<VideoQuality val="70"/><VideoBitrate val="512"/></AVSetting>)");
    RoomDefaultAVConfig config;
    ReadRoomDefaultAVConfig(xml.element(), config);
    EXPECT_EQ(config.VideoCodec, 3);
    EXPECT_EQ(config.VideoEncoderMode, 2);
    EXPECT_EQ(config.VideoQuality, 70);
    EXPECT_EQ(config.VideoBitrate, 512);
    EXPECT_EQ(config.Reserved1, 0);

    // A null element leaves a new record as it was constructed.
    RoomDefaultAVConfig untouched;
    ReadRoomDefaultAVConfig(nullptr, untouched);
    EXPECT_EQ(untouched.UseSetting, 0);
}

// Only Dept children become nodes; the Other element between them is skipped without ending the
// walk. A Dept without a name still yields a node, with empty text.
TEST(DeptInfoReaderTest, NodesInDocumentOrder)
{
    Fixture xml(R"(<DeptInfo><Dept><NodeID val="1"/><NodeName val="Sales"/><ParentNodeID val="0"/></Dept>)"
                R"(<Other/><Dept><NodeID val="2"/></Dept></DeptInfo>)");
    std::vector<DeptNodeInfo> nodes;
    ReadLoginDeptInfo(xml.element(), nodes);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].Kind, 1);
    EXPECT_EQ(nodes[0].ID, u"1");
    EXPECT_EQ(nodes[0].Name, u"Sales");
    EXPECT_EQ(nodes[0].ParentID, u"0");
    EXPECT_EQ(nodes[1].ID, u"2");
    EXPECT_TRUE(nodes[1].Name.empty());

    // A null element neither clears the vector nor adds to it, so the two earlier nodes remain.
    ReadLoginDeptInfo(nullptr, nodes);
    EXPECT_EQ(nodes.size(), 2u);
}

// Kind comes from the argument, not from the XML. Of two Addr elements only the first is taken,
// and its port stays 0, which the address formatter later writes as 1089.
TEST(ServerEntryReaderTest, OneAddressWithPortZero)
{
    Fixture xml(R"(<AVServer><AppID val="3"/><Addr val="media.local"/><Addr val="second"/>)"
                R"(<Guid val="{01234567-89AB-CDEF-0123-456789ABCDEF}"/></AVServer>)");
    ServerParam param;
    ReadServerEntry(xml.element(), 3, param);
    EXPECT_EQ(param.Kind, 3);
    EXPECT_EQ(param.AppID, 3);
    EXPECT_EQ(param.CheckCode, 0);
    ASSERT_EQ(param.Addresses.size(), 1u);
    EXPECT_EQ(param.Addresses[0].Host, u"media.local");
    EXPECT_EQ(param.Addresses[0].Port, 0);
    EXPECT_EQ(param.Guid.Data1, 0x01234567u);
    // Data4 holds the last eight bytes in written order, so index 7 is the final EF.
    EXPECT_EQ(param.Guid.Data4[7], 0xEF);
    // The reader fills the address list only and leaves the link text unbuilt.
    EXPECT_TRUE(param.Link.empty());

    // An empty Addr value adds no entry, rather than one with an empty host.
    Fixture empty(R"(<FilesServer><Addr val=""/></FilesServer>)");
    ServerParam none;
    ReadServerEntry(empty.element(), 5, none);
    EXPECT_EQ(none.Kind, 5);
    EXPECT_TRUE(none.Addresses.empty());
}

} // namespace
