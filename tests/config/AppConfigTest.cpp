/*
 * Checks AppConfig from a single thread: its built-in values, the loading of XML client documents,
 * and the getters and setters for its records. Tests feed a document to LoadClientConfig and read
 * the result back through the live record, the parameter lookups or the video channels. The
 * fixture's config is the shared state, and order matters within a test, since some defaults are
 * fixed at their first request and a load adds to what is already there. Copies handed out by the
 * Copy getters belong to the test and go back through the matching Free method.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "config/AppConfig.h"

using namespace meetingcore;

namespace {

// Wraps the given elements in the root element that the loader expects; a document with another
// root is refused.
std::string Document(const std::string& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>" + children + "</root>";
}

// The test framework builds a new fixture for each test, so a test starts with the constructed
// values and nothing loaded by another.
class AppConfigTest : public ::testing::Test {
protected:
    AppConfig config;
    // Asks config again on each call, so a check after a load does not rest on a reference taken
    // before it.
    const AppConfigParam& Live() { return *config.GetAppConfigParam(); }
};

// Field, value after construction, value after loading the embedded document.
struct FieldCase {
    const char* name;
    // A pointer to member lets one loop check the whole table against whichever record is live.
    int32_t AppConfigParam::*field;
    int32_t builtIn;
    int32_t document;
};

struct RoomFieldCase {
    const char* name;
    int32_t builtIn;
    int32_t document;
    // A function instead of a pointer to member, because the room fields do not share one type:
    // some are narrower than int32_t and are widened by the getter.
    int32_t (*get)(const RoomConfig&);
};

TEST_F(AppConfigTest, EmbeddedDocumentOverBuiltInValues)
{
    // Rows with the same value in both columns show only that loading does no harm. Rows such as
    // MaxVideoSplitCount, 64 and then 25, prove that the document was applied.
    const FieldCase numbers[] = {
        {"ProductSeries", &AppConfigParam::ProductSeries, 1, 1},
        {"ClientType", &AppConfigParam::ClientType, 1, 1},
        {"TerminalType", &AppConfigParam::TerminalType, 1, 21},
        {"CurTerminalType", &AppConfigParam::CurTerminalType, 1, 21},
        {"DownloadBitrate", &AppConfigParam::DownloadBitrate, 256000, 1000000},
        {"ClientMode", &AppConfigParam::ClientMode, 1, 1},
        {"EntranceSrvAppID", &AppConfigParam::EntranceSrvAppID, 8, 8},
        {"FrontSrvAppID", &AppConfigParam::FrontSrvAppID, 20, 20},
        {"RoomAppID", &AppConfigParam::RoomAppID, 11, 11},
        {"CameraVerticalMode", &AppConfigParam::CameraVerticalMode, 0, 0},
        {"SupportScreenDevice", &AppConfigParam::SupportScreenDevice, 0, 1},
        {"ShowUserListTree", &AppConfigParam::ShowUserListTree, 0, 1},
        {"OverlayNameOnLocalVideo", &AppConfigParam::OverlayNameOnLocalVideo, 1, 0},
        {"OverlayNameOnRemoteVideo", &AppConfigParam::OverlayNameOnRemoteVideo, 0, 1},
        {"InitWndMode", &AppConfigParam::InitWndMode, 1, 1},
        {"InitWndVideoRelayID", &AppConfigParam::InitWndVideoRelayID, 0, 0},
        {"MaxVideoSplitCount", &AppConfigParam::MaxVideoSplitCount, 64, 25},
        {"LogLevel", &AppConfigParam::LogLevel, 2, 2},
        {"ClientEdition", &AppConfigParam::ClientEdition, 1, 1},
    };
    // The narrow fields need the explicit return type: without it the lambda would return the
    // field's own type and not convert to the function pointer in RoomFieldCase.
    const RoomFieldCase room[] = {
        {"EnableWB", 1, 1, [](const RoomConfig& r) -> int32_t { return r.EnableWB; }},
        {"EnableWeb", 0, 0, [](const RoomConfig& r) -> int32_t { return r.EnableWeb; }},
        {"EnableApp", 1, 1, [](const RoomConfig& r) -> int32_t { return r.EnableApp; }},
        {"EnableMedia", 1, 1, [](const RoomConfig& r) -> int32_t { return r.EnableMedia; }},
        {"EnableChat", 1, 1, [](const RoomConfig& r) -> int32_t { return r.EnableChat; }},
        {"EnableFile", 1, 1, [](const RoomConfig& r) -> int32_t { return r.EnableFile; }},
        {"EnableVote", 1, 1, [](const RoomConfig& r) -> int32_t { return r.EnableVote; }},
        {"EnableAudio", 1, 1, [](const RoomConfig& r) -> int32_t { return r.EnableAudio; }},
        {"EnableVideo", 1, 1, [](const RoomConfig& r) -> int32_t { return r.EnableVideo; }},
        {"EnableMultiVideo", 1, 1, [](const RoomConfig& r) -> int32_t { return r.EnableMultiVideo; }},
        {"EnableDualDisp", 1, 1, [](const RoomConfig& r) -> int32_t { return r.EnableDualDisp; }},
        {"EnableAVMix", 0, 0, [](const RoomConfig& r) -> int32_t { return r.EnableAVMix; }},
        {"WndMode", 0, 0, [](const RoomConfig& r) -> int32_t { return r.WndMode; }},
        {"AudioBrdCount", 300, 300, [](const RoomConfig& r) { return r.AudioBrdCount; }},
        {"VideoBrdCount", 300, 300, [](const RoomConfig& r) { return r.VideoBrdCount; }},
        {"VideoRcvCountChair", 300, 300, [](const RoomConfig& r) { return r.VideoRcvCountChair; }},
        {"VideoRcvCountAttender", 300, 300, [](const RoomConfig& r) { return r.VideoRcvCountAttender; }},
        {"VideoWidth", 1280, 1920, [](const RoomConfig& r) { return r.VideoWidth; }},
        {"VideoHeight", 720, 1080, [](const RoomConfig& r) { return r.VideoHeight; }},
        {"VideoBitrate", 512, 3000, [](const RoomConfig& r) { return r.VideoBitrate; }},
        {"VideoFrameRate", 30, 30, [](const RoomConfig& r) { return r.VideoFrameRate; }},
        {"MediaBitrate", 256, 3000, [](const RoomConfig& r) { return r.MediaBitrate; }},
    };
    // Compared as a set, so order plays no part. The same codes are expected before and after
    // loading.
    const std::set<std::string> layoutCodes = {"WVA", "WFA", "WFS", "W1", "WVT", "WDVUD", "W3",
                                               "WV1", "WV2", "WV3", "WV4", "WV6", "WC8", "WV9",
                                               "WC10", "WV12", "WS13", "WC14", "WV16", "W501", "W502"};

    // Called once before the load and once after it; the flag selects which value is expected.
    auto checkTexts = [&](bool loaded) {
        const AppConfigParam& c = Live();
        EXPECT_EQ(c.GroupName, loaded ? u"Talvor" : u"Vyn");
        EXPECT_EQ(c.ProductName, u"QzDesktop");
        EXPECT_EQ(c.ProductID, loaded ? u"QzK700SDK" : u"QzK700");
        EXPECT_EQ(c.Version, loaded ? u"03.44.03.10" : u"0.0.0.0");
        EXPECT_EQ(c.SupportServerVer, loaded ? u"4.30.0.0" : u"");
        EXPECT_TRUE(c.SupportFeatures.empty());
        EXPECT_TRUE(c.AppDeviceID.empty());
        EXPECT_EQ(c.DefaultServerList.size(), loaded ? 2u : 0u);
        if (loaded) {
            EXPECT_NE(c.AdConfig.find(u"/ClientAD/ADConfig.xml"), std::u16string::npos);
            // rfind with position 0 can match only at the very start, so this checks that the
            // address begins with http.
            EXPECT_NE(c.AdConfig.rfind(u"http", 0), std::u16string::npos);
        } else {
            EXPECT_TRUE(c.AdConfig.empty());
        }
        EXPECT_TRUE(c.AutoOpen);
        EXPECT_EQ(c.RoomConfig.LayoutCodes, layoutCodes);
    };
    auto checkNumbers = [&](bool loaded) {
        for (const FieldCase& f : numbers)
            EXPECT_EQ(Live().*(f.field), loaded ? f.document : f.builtIn) << f.name << (loaded ? " (document)" : "");
        for (const RoomFieldCase& f : room)
            EXPECT_EQ(f.get(Live().RoomConfig), loaded ? f.document : f.builtIn) << f.name << (loaded ? " (document)" : "");
    };

    // The built-in values have to be checked first, because the load below overwrites them in the
    // same record.
    checkTexts(false);
    checkNumbers(false);
    // A missing parameter comes back as an empty string and not as null, which is why the result
    // can go straight into a std::u16string.
    EXPECT_EQ(std::u16string(config.GetAppCustomParam(u"UserDataDirName")), u"");

    ASSERT_TRUE(config.LoadClientConfig(DefaultClientConfigDocument()));
    checkTexts(true);
    checkNumbers(true);
    EXPECT_EQ(std::u16string(config.GetAppCustomParam(u"UserDataDirName")), u"vynsdk");
    EXPECT_EQ(std::u16string(config.GetAppCustomParam(u"EnableRoomLink")), u"1");
    EXPECT_EQ(std::u16string(config.GetAppCustomParam(u"DefaultLocalFeature")), u""); // empty value: no entry
    // Debug parameters live in a table of their own: the name exists among the custom ones, yet is
    // not found here.
    EXPECT_EQ(std::u16string(config.GetDebugModeParam(u"EnableRoomLink")), u"");
}

TEST_F(AppConfigTest, EmbeddedDocumentStartsWithLineBreakAndDeclaration)
{
    const std::string text = DefaultClientConfigDocument();
    // A match at position 0 means the text begins this way. XML allows the declaration only at the
    // very start, so the loader has to cope with the line break in front of it.
    EXPECT_EQ(text.rfind("\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_NE(text.find("<InitWndDataActive>1</InitWndDataActive>"), std::string::npos);
    // This is why looking up a debug parameter after loading the embedded document gives an empty
    // string.
    EXPECT_EQ(text.find("DebugModeParam"), std::string::npos);
}

TEST_F(AppConfigTest, CustomParameterRules)
{
    // One document with the odd cases: a repeated name, an empty name, a missing value and an
    // element that is not Param.
    ASSERT_TRUE(config.LoadClientConfig(Document(
        "<AppCustomParam><Param Name=\"UserDataDirName\" Value=\"a\"/><Param Name=\"UserDataDirName\" Value=\"b\"/>"
        "<Param Name=\"\" Value=\"x\"/><Param Name=\"NoValue\"/><Other Name=\"Other\" Value=\"1\"/></AppCustomParam>"
        "<DebugModeParam><Param Name=\"Trace\" Value=\"on\"/></DebugModeParam>").c_str()));
    // Within one document the first of two equal names wins, so "a" stays and "b" is dropped.
    EXPECT_EQ(std::u16string(config.GetAppCustomParam(u"UserDataDirName")), u"a");
    EXPECT_EQ(std::u16string(config.GetAppCustomParam(u"NoValue")), u"");
    // Only Param elements are read; the Other element is skipped although it has both attributes.
    EXPECT_EQ(std::u16string(config.GetAppCustomParam(u"Other")), u"");
    EXPECT_EQ(std::u16string(config.GetDebugModeParam(u"Trace")), u"on");
    EXPECT_EQ(std::u16string(config.GetAppCustomParam(nullptr)), u"");

    // A second document never replaces an entry already present.
    ASSERT_TRUE(config.LoadClientConfig(Document(
        "<AppCustomParam><Param Name=\"UserDataDirName\" Value=\"c\"/><Param Name=\"New\" Value=\"n\"/></AppCustomParam>").c_str()));
    EXPECT_EQ(std::u16string(config.GetAppCustomParam(u"UserDataDirName")), u"a");
    // A repeated load merges: the known name keeps "a" while the new one is added beside it.
    EXPECT_EQ(std::u16string(config.GetAppCustomParam(u"New")), u"n");
}

TEST_F(AppConfigTest, UserDataDirNameDefaultsToVyn)
{
    // The document has no AppCustomParam at all, so the load itself supplies "vyn". Before any
    // load the same lookup gives an empty string.
    ASSERT_TRUE(config.LoadClientConfig(Document("<GroupName>G</GroupName>").c_str()));
    EXPECT_EQ(std::u16string(config.GetAppCustomParam(u"UserDataDirName")), u"vyn");
    EXPECT_EQ(Live().GroupName, u"G");
    EXPECT_EQ(Live().ProductID, u"QzK700"); // silent document keeps the built-in value
}

TEST_F(AppConfigTest, KeyValueConversions)
{
    // One character more than fittingName: the two lengths sit on either side of the limit for
    // text values.
    const std::string longName(259, 'n');
    const std::string fittingName(258, 'f');
    const std::string longServer(300, 's');
    const std::string edgeServer(255, 'e');
    // Numbers are read leniently: leading blanks and a sign are accepted, and reading stops at the
    // first character that is not a digit. An empty element counts as missing and keeps the
    // built-in value, whereas text without digits gives 0.
    ASSERT_TRUE(config.LoadClientConfig(Document(
        "<MaxVideoSplitCount></MaxVideoSplitCount><ClientEdition/><LogLevel>abc</LogLevel>"
        "<EnableWB>257</EnableWB><EnableChat>  -1x</EnableChat><DownloadBitrate> +42kb</DownloadBitrate>"
        "<GroupName>" + longName + "</GroupName><ProductName>" + fittingName + "</ProductName>"
        "<Version>版本</Version>"
        "<DefaultServerList><Server>one</Server><Server/><Server>" + longServer + "</Server><Server>" + edgeServer +
        "</Server><Other>x</Other><Server>two</Server></DefaultServerList>").c_str()));
    const AppConfigParam& c = Live();
    EXPECT_EQ(c.MaxVideoSplitCount, 64); // empty element: missing
    EXPECT_EQ(c.ClientEdition, 1);
    EXPECT_EQ(c.LogLevel, 0);            // no digits
    // 257 is 0x101, and the field keeps only the low byte, 0x01.
    EXPECT_EQ(c.RoomConfig.EnableWB, 1); // low 8 bits of 257
    // The blanks are skipped, -1 is read up to the x, and its low byte is 0xFF, so the field reads
    // as 255.
    EXPECT_EQ(c.RoomConfig.EnableChat, 0xFF);
    // The sign is accepted and "kb" is ignored; the suffix does not scale the number.
    EXPECT_EQ(c.DownloadBitrate, 42);
    EXPECT_EQ(c.GroupName, u"Vyn"); // too long for its buffer: missing
    // Kept in full, while the 259 characters of GroupName made that value count as missing.
    EXPECT_EQ(c.ProductName.size(), 258u);
    // The document is UTF-8 and the field UTF-16, so text outside ASCII must survive the
    // conversion.
    EXPECT_EQ(c.Version, u"版本");
    // Five Server elements leave four entries in document order. Neither of the long names shows
    // up as text, and the Other element adds nothing.
    EXPECT_EQ(c.DefaultServerList, (std::vector<std::u16string>{u"one", u"", u"", u"two"}));
}

TEST_F(AppConfigTest, RefusedDocumentsChangeNothing)
{
    // The cast gives the list a common element type, since nullptr alone is no const char*. The
    // cases are a null pointer, empty text, well-formed XML with the wrong root, and text that is
    // no XML. They run on one config, so a change left by an earlier one would show in a later
    // round.
    for (const char* text : {static_cast<const char*>(nullptr), "", "<config><GroupName>X</GroupName></config>",
                             "not xml at all"}) {
        EXPECT_FALSE(config.LoadClientConfig(text));
        EXPECT_EQ(Live().GroupName, u"Vyn");
        // A successful load creates the video channels; a refused one must not.
        EXPECT_EQ(config.GetVideoParam(0), nullptr);
    }
    // The "vyn" default belongs to a successful load too, so the name is still without a value.
    EXPECT_EQ(std::u16string(config.GetAppCustomParam(u"UserDataDirName")), u"");
}

TEST_F(AppConfigTest, VideoChannelsAfterLoading)
{
    ASSERT_TRUE(config.LoadClientConfig(DefaultClientConfigDocument()));
    for (int channel = 0; channel < 64; ++channel) {
        const VideoParam* p = config.GetVideoParam(static_cast<uint8_t>(channel));
        // ASSERT, because the lines below dereference the pointer.
        ASSERT_NE(p, nullptr) << channel;
        // The device number follows the channel, while the picture size and bitrate are the same
        // for the 64 channels.
        EXPECT_EQ(p->CapDevId, channel);
        EXPECT_EQ(p->Width, 640);
        EXPECT_EQ(p->Heigth, 480);
        EXPECT_EQ(p->Bitrate, 280000);
        EXPECT_EQ(p->KeyFrameInterval, 30);
    }
    // Channels run from 0 to 63, so 64 is the first one that does not exist.
    EXPECT_EQ(config.GetVideoParam(64), nullptr);
    // One channel serves as a sample for the remaining fields of a freshly loaded record.
    const VideoParam* p = config.GetVideoParam(9);
    EXPECT_EQ(p->EncoderID, 3);
    EXPECT_EQ(p->EncoderMode, 2);
    EXPECT_EQ(p->FrameRate, 15);
    EXPECT_EQ(p->VBRQuality, 70);
    EXPECT_EQ(p->VideoStandand, 1);
    EXPECT_EQ(p->ShowUserName, 1);
    EXPECT_EQ(p->WndAuto, 1);
    EXPECT_EQ(p->ShowSysTime, 0);
}

TEST_F(AppConfigTest, FullHdProductGetsTheLargePicture)
{
    // The product name stands in the middle of the id, so it is found as a part of the text and
    // not by comparing the whole.
    ASSERT_TRUE(config.LoadClientConfig(Document("<ProductID>xxQzT300yy</ProductID>").c_str()));
    const VideoParam* p = config.GetVideoParam(63);
    ASSERT_NE(p, nullptr);
    // Products without that name in their id get 640 x 480 at 280000, as the embedded document's
    // product does.
    EXPECT_EQ(p->Width, 1920);
    EXPECT_EQ(p->Heigth, 1080);
    EXPECT_EQ(p->Bitrate, 1536000);
    EXPECT_EQ(p->CapDevId, 63);
}

// The default video record is returned by value: one caller's channel never shows in another's.
TEST_F(AppConfigTest, DefaultVideoParamIsACopyPerCall)
{
    const VideoParam five = config.GetDefaultVideoParam(5);
    const VideoParam seven = config.GetDefaultVideoParam(7);
    // Both records are read only after the second call. With one shared record, five would now say
    // 7.
    EXPECT_EQ(five.CapDevId, 5);
    EXPECT_EQ(seven.CapDevId, 7);
    // The picture is fixed at the first request, even if the product changes later.
    ASSERT_TRUE(config.LoadClientConfig(Document("<ProductID>QzT300</ProductID>").c_str()));
    // The first request, for channel 5, came before the load, so the size was chosen for the
    // built-in product. The same product name gives 1920 when it is loaded into a config that has
    // not been asked yet.
    EXPECT_EQ(config.GetDefaultVideoParam(1).Width, 640);
}

TEST_F(AppConfigTest, DefaultRecords)
{
    const AudioParam* audio = config.GetDefaultAudioParam();
    // Same order as actualAudio below, 17 values in each. The sixth, 80, belongs to CapVolume. A
    // new field must go into both arrays at the same place, since std::equal takes its length from
    // this one.
    const int32_t expectedAudio[] = {1, 1, 0, 0, 4099, 80, 80, 6, 1, 1, 1, 1, 1, 0, 1, 1, 1};
    const int32_t actualAudio[] = {audio->AutoAdjust, audio->CapVolumeAutoAdjust, audio->CapDevId, audio->PlayDevId,
                                   audio->CapInput, audio->CapVolume, audio->PlayVolume, audio->EncoderID,
                                   audio->AEC, audio->ANS, audio->FEC, audio->AGC, audio->VAD, audio->MusicMode,
                                   audio->HeadsetEnhance, audio->AudioEngine, audio->HowlingCheck};
    // Reports only that some value differs, not which one.
    EXPECT_TRUE(std::equal(std::begin(expectedAudio), std::end(expectedAudio), std::begin(actualAudio)));

    const PTZCameraParam* camera = config.GetDefaultPTZCameraParam();
    EXPECT_EQ(camera->BaudRate, 9600);
    EXPECT_EQ(camera->AddrCode, 1);
    EXPECT_EQ(camera->DevIndex, 0);

    const MediaShareParam* media = config.GetDefaultMediaShareParam();
    EXPECT_EQ(media->Word1, 7);
    EXPECT_EQ(media->FrameRate, 20);
    EXPECT_EQ(media->Bitrate, 1024000);
    EXPECT_EQ(media->Word9, 1);
    EXPECT_EQ(media->VideoSource, 0u);

    VideoOSDParam osd = config.GetDefaultVideoOSDParam();
    EXPECT_EQ(osd.UserName.Pos, 1);
    EXPECT_EQ(osd.UserName.Size, 9);
    EXPECT_EQ(osd.UserName.Color, 0xffffffu);
    EXPECT_EQ(osd.Second.Pos, 2);
    EXPECT_EQ(osd.Second.Size, 12);
    EXPECT_EQ(osd.DateTime.Pos, 4);
    EXPECT_EQ(osd.DateTime.Color, 0xff9731u);
    // Changes the caller's own copy; asking again must give the original colour.
    osd.DateTime.Color = 0;
    EXPECT_EQ(config.GetDefaultVideoOSDParam().DateTime.Color, 0xff9731u);

    // Must come before the first request for the record settings, because the folder is built from
    // the data path at that moment.
    config.SetDataPath(u"/data/vyn");
    const LocalRecordConfig* record = config.GetDefaultLocalRecordConfig();
    EXPECT_EQ(record->Values[0], 3);
    EXPECT_EQ(record->Values[3], 1);
    EXPECT_EQ(record->Values[15], 1843);
    // The data path with "/Video Record" appended.
    EXPECT_EQ(record->Folder, u"/data/vyn/Video Record");
    EXPECT_EQ(record->Closing, 0);
    config.SetDataPath(u"/elsewhere");
    // The folder was fixed at the first request, so a later change of the data path does not move
    // it.
    EXPECT_EQ(config.GetDefaultLocalRecordConfig()->Folder, u"/data/vyn/Video Record");
}

TEST_F(AppConfigTest, InitialMembers)
{
    EXPECT_EQ(config.GetLanguage(), 2052);
    EXPECT_EQ(config.GetAudioParam()->HowlingCheck, 1);
    // The live record is not the same as the default one: capture volume is 0 here but 80 in
    // GetDefaultAudioParam.
    EXPECT_EQ(config.GetAudioParam()->CapVolume, 0);
    EXPECT_EQ(config.GetDefaultDeviceInfo()->CapUseDefault, 1);
    EXPECT_EQ(config.GetDefaultDeviceInfo()->PlayUseDefault, 1);
    EXPECT_TRUE(config.GetEnableDeviceParam()->SpeakerNames.empty());
    EXPECT_EQ(config.GetAppServerEntry()->Numbers[4], 0);
    // Again the live record and not the default, whose date colour is 0xff9731.
    EXPECT_EQ(config.GetVideoOSDParam()->DateTime.Color, 0u);
    EXPECT_EQ(std::u16string(config.GetDataPath()), u"");
    // A null path must not make the getter return null: it still gives an empty string.
    config.SetDataPath(nullptr);
    EXPECT_EQ(std::u16string(config.GetDataPath()), u"");
    config.SetDocPath(u"/doc");
    EXPECT_EQ(std::u16string(config.GetDocPath()), u"/doc");
}

TEST_F(AppConfigTest, AppDeviceIdFirstOneWins)
{
    config.SetAppDeviceID(u"A");
    // Ignored, because an id is already set.
    config.SetAppDeviceID(u"B");
    EXPECT_EQ(Live().AppDeviceID, u"A");
    // Puts the default values back into the live record, which would wipe an id kept only there.
    config.ApplyDefaultConfig();
    EXPECT_EQ(Live().AppDeviceID, u"A"); // the defaults record holds it too
}

TEST_F(AppConfigTest, FeatureParameters)
{
    EXPECT_EQ(std::u16string(config.GetFeatureParam(nullptr)), u"");
    EXPECT_EQ(std::u16string(config.GetFeatureParam(u"avcore.enable.screen.vstream")), u"");
    config.SetFeatureParam(u"avcore.enable.screen.vstream", u"{\"a\":1}");
    // Unlike custom parameters from a document, where the first entry wins, a later value replaces
    // the earlier one.
    config.SetFeatureParam(u"avcore.enable.screen.vstream", u"{\"a\":2}");
    EXPECT_EQ(std::u16string(config.GetFeatureParam(u"avcore.enable.screen.vstream")), u"{\"a\":2}");
    EXPECT_EQ(std::u16string(config.GetFeatureParam(u"AVCORE.enable.screen.vstream")), u""); // case-sensitive
    // A null name or a null value is accepted without a crash, and reading "k" afterwards gives an
    // empty string.
    config.SetFeatureParam(nullptr, u"x");
    config.SetFeatureParam(u"k", nullptr);
    EXPECT_EQ(std::u16string(config.GetFeatureParam(u"k")), u"");
}

TEST_F(AppConfigTest, RecordFamily)
{
    AudioParam* copy = nullptr;
    // Without a place to put the copy the call reports failure.
    EXPECT_FALSE(config.GetAudioParamCopy(nullptr));
    ASSERT_TRUE(config.GetAudioParamCopy(&copy));
    copy->CapVolume = 55;
    copy->CapDeviceName = u"mic";
    EXPECT_EQ(config.GetAudioParam()->CapVolume, 0); // a copy, not the member
    // Stores the contents and does not take over the pointer: copy is still freed below, and "mic"
    // can be read from the member after that.
    config.SetAudioParam(copy);
    EXPECT_EQ(config.GetAudioParam()->CapVolume, 55);
    EXPECT_EQ(config.GetAudioParam()->CapDeviceName, u"mic");
    config.FreeAudioParam(copy, false);
    // Null is accepted, so a caller need not check before freeing.
    config.FreeAudioParam(nullptr, false);
    config.SetAudioParam(config.GetAudioParam()); // self-assignment keeps the record
    EXPECT_EQ(config.GetAudioParam()->CapDeviceName, u"mic");
    // Null is ignored and does not reset the record, so the volume of 55 stays.
    config.SetAudioParam(nullptr);
    EXPECT_EQ(config.GetAudioParam()->CapVolume, 55);

    auto* array = new FeatureInfo[3];
    // The flag says how the memory was allocated: true for an array from new[], false for a single
    // record. The two must match, as delete and delete[] are not interchangeable.
    config.FreeLocalFeatureInfo(array, true);

    AppServerEntry entry;
    // kAddressText is index 3, the slot that is read by number below.
    entry.Texts[AppServerEntry::kAddressText] = u"tcp:a:1;";
    entry.XvpSs2Enable = 1;
    config.SetAppServerEntry(&entry);
    AppServerEntry* entryCopy = nullptr;
    ASSERT_TRUE(config.GetAppServerEntryCopy(&entryCopy));
    EXPECT_EQ(entryCopy->Texts[3], u"tcp:a:1;");
    EXPECT_EQ(entryCopy->XvpSs2Enable, 1);
    config.FreeAppServerEntry(entryCopy, false);
}

TEST_F(AppConfigTest, KeyedFamily)
{
    // An invalid but recognisable address that is only compared and never dereferenced. A null
    // start value could not show whether the call had written null.
    VideoParam* copy = reinterpret_cast<VideoParam*>(0x1);
    EXPECT_FALSE(config.GetVideoParamCopy(3, &copy));
    EXPECT_EQ(copy, reinterpret_cast<VideoParam*>(0x1)); // untouched for an absent key
    EXPECT_FALSE(config.GetVideoParamCopy(3, nullptr));

    VideoParam param;
    param.Bitrate = 123;
    // Stores a copy under key 3, so the local param need not outlive the call.
    config.SetVideoParam(3, &param);
    ASSERT_TRUE(config.GetVideoParamCopy(3, &copy));
    EXPECT_EQ(copy->Bitrate, 123);
    config.FreeVideoParam(copy, false);
    config.RemoveVideoParam(3);
    // Removing a key that is already gone does nothing.
    config.RemoveVideoParam(3);
    EXPECT_EQ(config.GetVideoParam(3), nullptr);

    // Copied out of the default record, so the setter gets an object of the test's own.
    PTZCameraParam camera = *config.GetDefaultPTZCameraParam();
    config.SetPTZCameraParam(0, &camera);
    // A second key shows that records are kept apart by key and that clearing works with more than
    // one present.
    config.SetPTZCameraParam(1, &camera);
    EXPECT_EQ(config.GetPTZCameraParam(1)->BaudRate, 9600);
    config.ClearPTZCameraParam();
    EXPECT_EQ(config.GetPTZCameraParam(0), nullptr);
}

} // namespace
