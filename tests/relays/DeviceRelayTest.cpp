// Device and media parameter relays: the two key codecs with their defaults, and each inner
// message written and read back through the relay reader.
#include <gtest/gtest.h>

#include <vector>

#include "protocol/MeetingDeviceRelayProtocol.h"
#include "RelayTestUtil.h"

using namespace meetingcore;
using namespace relaytest;

namespace {

// Returns the direct children in document order with duplicates kept, so a comparison checks the
// written order and also finds extra or missing keys.
std::vector<std::string> ChildNames(const TiXmlElement* element)
{
    std::vector<std::string> names;
    for (const TiXmlElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement()) names.push_back(c->Value());
    return names;
}

// The start value remains if the key is missing, which keeps an absent key apart from a written 0.
// A child without val still reads as 0.
int32_t Val(const TiXmlElement* element, const char* key)
{
    int32_t v = -12345;
    XmlGetChildValInt(element, key, &v);
    return v;
}

// The inner message of a relay text, checked to be a relay of `id` from 11 to 22.
std::shared_ptr<SessionMsg> Inner(const std::string& text, uint32_t id)
{
    // The sender and receiver are fixed for all callers, so texts passed in must use 11 and 22.
    // The checks do not stop the test, and the inner message is returned as it is, which may be
    // null for messages without a payload.
    Relay r = Unpack(Decode(text));
    EXPECT_TRUE(r.ok) << text;
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.src, 11u);
    EXPECT_EQ(r.dst, 22u);
    return r.inner;
}

// ---- audio key codec ----

struct AudioKey {
    const char* key;
    // A pointer to member lets one table drive writing, reading and comparing, so a new travelling
    // field needs one row here.
    int32_t AudioParam::*field;
    // The value the reader stores when the key is absent. It belongs to the reader and may differ
    // from what a fresh record holds: AudioEngine reads as 1 when missing, but a default record
    // writes 0.
    int32_t readDefault;
};

// In written order.
const AudioKey kAudioKeys[] = {
    {"CapDevId", &AudioParam::CapDevId, 0},       {"PlayDevId", &AudioParam::PlayDevId, 0},
    {"CapInput", &AudioParam::CapInput, 0},       {"CapVolume", &AudioParam::CapVolume, 0},
    {"PlayVolume", &AudioParam::PlayVolume, 0},   {"CapVolumeAutoAdjust", &AudioParam::CapVolumeAutoAdjust, 0},
    {"EncoderID", &AudioParam::EncoderID, 0},     {"AEC", &AudioParam::AEC, 0},
    {"ANS", &AudioParam::ANS, 0},                 {"FEC", &AudioParam::FEC, 0},
    {"AGC", &AudioParam::AGC, 0},                 {"VAD", &AudioParam::VAD, 0},
    {"MusicMode", &AudioParam::MusicMode, 0},     {"HeadsetEnhance", &AudioParam::HeadsetEnhance, 0},
    {"AutoAdjust", &AudioParam::AutoAdjust, 0},   {"AudioEngine", &AudioParam::AudioEngine, 1},
};

TEST(AudioKeyCodec, WrittenInOrderAndReadBack)
{
    AudioParam written;
    // Counts up so that each field gets its own number, 100 to 115. Two keys bound to each other's
    // fields would then show up as a mismatch.
    int32_t value = 100;
    for (const AudioKey& k : kAudioKeys) written.*k.field = value++;
    // Set to the opposite of the record's default of 1, so the 1 found after reading proves that
    // the key did not travel.
    written.HowlingCheck = 0;
    written.CapDeviceName = u"mic";

    TiXmlElement msg("msg");
    WriteAudioParamKeys(&msg, written);
    std::vector<std::string> expected;
    for (const AudioKey& k : kAudioKeys) expected.push_back(k.key);
    // Compares the whole list, so an additional key fails the test just as a wrong order does.
    EXPECT_EQ(ChildNames(&msg), expected);

    AudioParam read;
    ReadAudioParamKeys(&msg, read);
    for (const AudioKey& k : kAudioKeys) {
        SCOPED_TRACE(k.key);
        // Checks the written text on its own first; a codec that swapped two keys in both
        // directions would pass the round trip below.
        EXPECT_EQ(Val(&msg, k.key), written.*k.field);
        EXPECT_EQ(read.*k.field, written.*k.field);
    }
    // Not carried: the record keeps its own values.
    EXPECT_EQ(read.HowlingCheck, 1);
    EXPECT_TRUE(read.CapDeviceName.empty());
}

TEST(AudioKeyCodec, MissingKeysTakeTheirDefaults)
{
    // Leaves out one key per round and fills the others with 55, a value that none of the defaults
    // uses, so a default can be traced to the missing key.
    for (const AudioKey& missing : kAudioKeys) {
        SCOPED_TRACE(missing.key);
        TiXmlElement msg("msg");
        for (const AudioKey& k : kAudioKeys)
            if (&k != &missing) XmlAddValChildInt(&msg, k.key, 55);
        AudioParam read;
        read.*missing.field = 999; // the reader sets every travelling field
        ReadAudioParamKeys(&msg, read);
        // Compares addresses to find the row left out: that field must hold its default, the
        // others the 55 from the message.
        for (const AudioKey& k : kAudioKeys) EXPECT_EQ(read.*k.field, &k == &missing ? k.readDefault : 55) << k.key;
    }
}

// ---- video key codec ----

struct VideoKey {
    const char* key;
    int32_t VideoParam::*field;
    // Most are 0. HSlip falls back to -1 and VideoModal to 3, so a missing key is not the same as
    // a written 0 for these two.
    int32_t readDefault;
};

// In written order (AutoAdjust follows as a derived key; BeautyLevel is read only).
const VideoKey kVideoKeys[] = {
    {"EncoderID", &VideoParam::EncoderID, 0},       {"EncoderMode", &VideoParam::EncoderMode, 0},
    {"FrameRate", &VideoParam::FrameRate, 0},       {"VBRQuality", &VideoParam::VBRQuality, 0},
    {"Bitrate", &VideoParam::Bitrate, 0},           {"KeyFrameInterval", &VideoParam::KeyFrameInterval, 0},
    {"CapDevId", &VideoParam::CapDevId, 0},         {"Width", &VideoParam::Width, 0},
    {"Heigth", &VideoParam::Heigth, 0},             {"VideoInput", &VideoParam::VideoInput, 0},
    {"VideoStandand", &VideoParam::VideoStandand, 0}, {"Denoise", &VideoParam::Denoise, 0},
    {"VSlip", &VideoParam::VSlip, 0},               {"HSlip", &VideoParam::HSlip, -1},
    {"ShowSysTime", &VideoParam::ShowSysTime, 0},   {"ShowUserName", &VideoParam::ShowUserName, 0},
    {"DefCamera", &VideoParam::DefCamera, 0},       {"VideoModal", &VideoParam::VideoModal, 3},
};

TEST(VideoKeyCodec, WrittenInOrderAndReadBack)
{
    VideoParam written;
    // Distinct numbers from 200 to 217, one per row, again to expose swapped keys.
    int32_t value = 200;
    for (const VideoKey& k : kVideoKeys) written.*k.field = value++;
    // These three fields have no written key. They get values different from the ones expected
    // after reading, so a key that travelled by mistake would be noticed.
    written.BeautyLevel = 9;
    written.Spare1 = 4;
    written.WndAuto = 0;

    TiXmlElement msg("msg");
    WriteVideoParamKeys(&msg, written);
    std::vector<std::string> expected;
    for (const VideoKey& k : kVideoKeys) expected.push_back(k.key);
    // The derived key comes after the table rows because it has no field of its own.
    expected.push_back("AutoAdjust");
    EXPECT_EQ(ChildNames(&msg), expected);

    VideoParam read;
    ReadVideoParamKeys(&msg, read);
    for (const VideoKey& k : kVideoKeys) {
        SCOPED_TRACE(k.key);
        EXPECT_EQ(Val(&msg, k.key), written.*k.field);
        EXPECT_EQ(read.*k.field, written.*k.field);
    }
    EXPECT_EQ(read.BeautyLevel, -1); // not written, read with its default
    EXPECT_EQ(read.WndAuto, 1);
    EXPECT_EQ(read.Spare1, 0);
}

TEST(VideoKeyCodec, MissingKeysTakeTheirDefaults)
{
    TiXmlElement empty("msg");
    VideoParam read;
    // Shows that a missing key resets the field: Width goes from 640 to 0 and does not keep its
    // earlier value.
    read.Width = 640;
    ReadVideoParamKeys(&empty, read);
    for (const VideoKey& k : kVideoKeys) EXPECT_EQ(read.*k.field, k.readDefault) << k.key;
    EXPECT_EQ(read.BeautyLevel, -1);
    EXPECT_EQ(read.WndAuto, 1);
}

TEST(VideoKeyCodec, AutoAdjustFollowsTheModeAndIsNeverRead)
{
    struct Case {
        int32_t modal;
        int32_t autoAdjust;
    };
    // Modal 3 is the one value here that writes AutoAdjust as 0; the others give 1, including 0
    // and the negative -3. The rule compares with 3 and does not test for a sign or a range.
    for (Case c : {Case{3, 0}, Case{0, 1}, Case{1, 1}, Case{4, 1}, Case{-3, 1}}) {
        VideoParam v;
        v.VideoModal = c.modal;
        TiXmlElement msg("msg");
        WriteVideoParamKeys(&msg, v);
        EXPECT_EQ(Val(&msg, "AutoAdjust"), c.autoAdjust) << c.modal;
    }
    TiXmlElement msg("msg");
    // A received AutoAdjust has no effect on the record: VideoModal takes the default for its
    // missing key and WndAuto stays at 1.
    XmlAddValChildInt(&msg, "AutoAdjust", 0);
    XmlAddValChildInt(&msg, "BeautyLevel", 5);
    VideoParam read;
    ReadVideoParamKeys(&msg, read);
    EXPECT_EQ(read.VideoModal, 3);
    // The reader accepts BeautyLevel although the writer leaves it out, so a value from a sender
    // that does write it is kept.
    EXPECT_EQ(read.BeautyLevel, 5);
    EXPECT_EQ(read.WndAuto, 1);
}

// ---- inner messages ----

TEST(DeviceRelay, SmallMessagesRoundTrip)
{
    std::tuple<uint8_t, uint8_t> camera;
    // The ids in the envelope are passed as 11 and 22 because Inner checks for them; the remaining
    // arguments are the payload in the order of the tuple.
    ASSERT_TRUE(Multi(Inner(Write(WriteControlCameraMsg, 11u, 22u, uint8_t{7}, uint8_t{2}), 6702), camera));
    EXPECT_EQ(camera, std::make_tuple(uint8_t{7}, uint8_t{2}));

    const GUID file = {0xA1B2C3D4, 0x1122, 0x3344, {1, 2, 3, 4, 5, 6, 7, 8}};
    std::tuple<GUID, uint8_t> status;
    ASSERT_TRUE(Multi(Inner(Write(WriteFileStatusMsg, 11u, 22u, file, uint8_t{3}), 6706), status));
    EXPECT_EQ(std::get<0>(status), file);
    EXPECT_EQ(std::get<1>(status), 3);

    int32_t device = 0;
    ASSERT_TRUE(Single(Inner(Write(WriteSetVirtualVideoDevMsg, 11u, 22u, int32_t{-4}), 6707), device));
    EXPECT_EQ(device, -4);

    bool svc = false;
    std::string query = Write(WriteQueryVideoParamMsg, 11u, 22u);
    // The query takes no settings from its caller, yet its text carries a fixed SVC of 1, which
    // arrives as a bool payload.
    EXPECT_EQ(query, R"(<cmd id="6700"><SrcUserID val="11" /><DstUserID val="22" /><msg id="6737"><SupportSettings><SVC val="1" /></SupportSettings></msg></cmd>)");
    ASSERT_TRUE(Single(Inner(query, 6737), svc));
    EXPECT_TRUE(svc);

    // Queries and the water-mark messages carry nothing that is read.
    EXPECT_FALSE(Inner(Write(WriteQueryCameraParamMsg, 11u, 22u), 6708));
    EXPECT_FALSE(Inner(Write(WriteQueryUserAudioParamMsg, 11u, 22u), 6718));
    EXPECT_FALSE(Inner(Write(WriteWaterMarkAbilityAckMsg, 11u, 22u), 6749));
    // The acknowledgement repeats the sender's id inside the inner message; 11 appears as both
    // SrcUserID and UserID.
    EXPECT_EQ(Write(WriteWaterMarkAbilityAckMsg, 11u, 22u),
              R"(<cmd id="6700"><SrcUserID val="11" /><DstUserID val="22" /><msg id="6749"><UserID val="11" /></msg></cmd>)");
    // This writer takes no receiver and addresses the relay to 0. The text is compared directly,
    // since Inner would expect 22.
    EXPECT_EQ(Write(WriteQueryWaterMarkAbilityMsg, 11u),
              R"(<cmd id="6700"><SrcUserID val="11" /><DstUserID val="0" /><msg id="6748" /></cmd>)");
}

TEST(DeviceRelay, ByteValuesKeepTheirLowByte)
{
    std::tuple<uint8_t, uint8_t> camera;
    ASSERT_TRUE(Multi(Inner(R"(<cmd id="6700"><SrcUserID val="11" /><DstUserID val="22" /><msg id="6702"><cmd val="300" /><ID val="260" /></msg></cmd>)", 6702), camera));
    // Values are cut to eight bits without an error: 300 - 256 = 44 and 260 - 256 = 4.
    EXPECT_EQ(camera, std::make_tuple(uint8_t{44}, uint8_t{4}));

    uint8_t state = 0;
    ASSERT_TRUE(Single(Inner(R"(<cmd id="6700"><SrcUserID val="11" /><DstUserID val="22" /><msg id="6701"><state val="257" /></msg></cmd>)", 6701), state));
    // 257 - 256 = 1, so an oversized state still arrives as a plausible one.
    EXPECT_EQ(state, 1);

    std::tuple<uint8_t, uint8_t> noId;
    ASSERT_TRUE(Multi(Inner(R"(<cmd id="6700"><SrcUserID val="11" /><DstUserID val="22" /><msg id="6702"><cmd val="5" /></msg></cmd>)", 6702), noId));
    // A missing ID reads as 0 and the message is delivered, while a missing cmd refuses the relay.
    EXPECT_EQ(noId, std::make_tuple(uint8_t{5}, uint8_t{0}));
}

TEST(DeviceRelay, RequiredKeysRefuseTheWholeRelay)
{
    // One required key fails in each text: State in the wrong case, since names are
    // case-sensitive; no cmd; a VVDev without val; no RetCode; no UserID.
    const char* texts[] = {
        R"(<cmd id="6700"><SrcUserID val="11" /><DstUserID val="22" /><msg id="6701"><State val="1" /></msg></cmd>)",
        R"(<cmd id="6700"><SrcUserID val="11" /><DstUserID val="22" /><msg id="6702"><ID val="1" /></msg></cmd>)",
        R"(<cmd id="6700"><SrcUserID val="11" /><DstUserID val="22" /><msg id="6707"><VVDev /></msg></cmd>)",
        R"(<cmd id="6700"><SrcUserID val="11" /><DstUserID val="22" /><msg id="6759"><UserID val="1" /></msg></cmd>)",
        R"(<cmd id="6700"><SrcUserID val="11" /><DstUserID val="22" /><msg id="6759"><RetCode val="1" /></msg></cmd>)",
    };
    // The envelope and its ids are valid in each of these texts, so it is the inner message that
    // makes the entire command undecodable.
    for (const char* text : texts) EXPECT_FALSE(Decode(text)) << text;
}

TEST(DeviceRelay, FileStatusDefaults)
{
    std::tuple<GUID, uint8_t> status;
    ASSERT_TRUE(Multi(Inner(R"(<cmd id="6700"><SrcUserID val="11" /><DstUserID val="22" /><msg id="6706"><Guid val="not a guid" /></msg></cmd>)", 6706), status));
    // An unreadable GUID does not refuse the message. It becomes the zero GUID and the missing
    // status becomes 0, so the receiver has to expect both.
    EXPECT_EQ(std::get<0>(status), GUID{});
    EXPECT_EQ(std::get<1>(status), 0);
}

TEST(DeviceRelay, CameraParametersRoundTrip)
{
    RemotePTZCameraParam a;
    // Lies above the range of int32_t, so it tests that an id with the top bit set returns
    // unchanged.
    a.MediaID = 0xFFFFFFF0u;
    // Mixes a character outside ASCII with double quotes, so the name has to survive both the
    // UTF-8 conversion and the quoting rules.
    a.Name = u"Kamera \u4E00 \"front\"";
    a.DevIndex = 1;
    a.Type = 2;
    a.Port = 3;
    a.BaudRate = 9600;
    a.AddrCode = -5;
    RemotePTZCameraParam b;
    b.Name = u"b";
    // The list is written as one ParamItem per camera; the second one has just a name, and its
    // place at the back shows that the order is kept.
    std::string list = Write(WriteSendCameraParamMsg, 11u, 22u, std::list<RemotePTZCameraParam>{a, b});
    std::list<RemotePTZCameraParam> cameras;
    ASSERT_TRUE(Single(Inner(list, 6709), cameras));
    ASSERT_EQ(cameras.size(), 2u);
    const RemotePTZCameraParam& r = cameras.front();
    EXPECT_EQ(r.MediaID, a.MediaID);
    EXPECT_EQ(r.Name, a.Name);
    EXPECT_EQ(std::make_tuple(r.DevIndex, r.Type, r.Port, r.BaudRate, r.AddrCode),
              std::make_tuple(1, 2, 3, 9600, -5));
    EXPECT_EQ(cameras.back().Name, u"b");

    // Parsed again as plain XML, since the round trip alone says nothing about the order of keys
    // inside an item.
    auto parsed = Parse(list);
    auto item = parsed->FirstChildElement("msg")->FirstChildElement("ParamItem");
    EXPECT_EQ(ChildNames(item),
              (std::vector<std::string>{"Name", "MediaID", "DevIndex", "Type", "Port", "BaudRate", "AddrCode"}));

    RemotePTZCameraParam one;
    // The message for a single camera carries the same record, but its payload is the record
    // itself and not a list of one.
    ASSERT_TRUE(Single(Inner(Write(WriteSetCameraParamMsg, 11u, 22u, a), 6710), one));
    EXPECT_EQ(one.Name, a.Name);
    EXPECT_EQ(one.AddrCode, -5);

    // Filled beforehand so that the empty list must come from the message. An empty camera list is
    // still a payload, unlike the queries, which give a null inner message.
    std::list<RemotePTZCameraParam> none{a};
    ASSERT_TRUE(Single(Inner(Write(WriteSendCameraParamMsg, 11u, 22u, std::list<RemotePTZCameraParam>{}), 6709), none));
    EXPECT_TRUE(none.empty());
}

TEST(DeviceRelay, AudioParametersWithDeviceLists)
{
    RemoteAudioParam written;
    // Two playback devices are written as two PlayDevice children side by side, without a
    // container around them.
    written.PlayDevice = {u"Speakers", u"Headset"};
    written.CapDevice = {u"Mic \u00E9"};
    written.Audio.CapVolume = 80;
    written.Audio.AudioEngine = 2;
    std::string text = Write(WriteSendAudioParamMsg, 11u, 22u, written);
    auto names = ChildNames(Parse(text)->FirstChildElement("msg"));
    // Must stop the test on a short list, because stepping four places from begin() would run past
    // its end.
    ASSERT_GE(names.size(), 4u);
    // Device names come first and the audio keys follow; CapDevId is the first key of that codec.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"PlayDevice", "PlayDevice", "CapDevice", "CapDevId"}));

    RemoteAudioParam read;
    ASSERT_TRUE(Single(Inner(text, 6719), read));
    EXPECT_EQ(read.PlayDevice, written.PlayDevice);
    EXPECT_EQ(read.CapDevice, written.CapDevice);
    EXPECT_EQ(read.Audio.CapVolume, 80);
    EXPECT_EQ(read.Audio.AudioEngine, 2);

    // Empty or missing values are skipped, the rest keep document order; no keys: defaults.
    RemoteAudioParam sparse;
    // PlayDevice and CapDevice entries are mixed on purpose. Each list collects its own names in
    // document order, so a and b end up together although other elements lie between them.
    ASSERT_TRUE(Single(Inner(R"(<cmd id="6700"><SrcUserID val="11" /><DstUserID val="22" /><msg id="6719">)"
                             R"(<PlayDevice val="a" /><PlayDevice /><CapDevice val="" /><PlayDevice val="b" /><CapDevice val="c" /></msg></cmd>)",
                             6719),
                       sparse));
    EXPECT_EQ(sparse.PlayDevice, (std::list<std::u16string>{u"a", u"b"}));
    EXPECT_EQ(sparse.CapDevice, (std::list<std::u16string>{u"c"}));
    EXPECT_EQ(sparse.Audio.AudioEngine, 1);
    EXPECT_EQ(sparse.Audio.HowlingCheck, 1);

    AudioParam settings;
    settings.VAD = 1;
    AudioParam readSettings;
    ASSERT_TRUE(Single(Inner(Write(WriteSetAudioParamMsg, 11u, 22u, settings), 6735), readSettings));
    EXPECT_EQ(readSettings.VAD, 1);
    EXPECT_EQ(readSettings.AudioEngine, 0); // written as 0, so read as 0
}

TEST(DeviceRelay, VideoCapabilitiesAndDevices)
{
    RemoteVideoParam written;
    written.MaxVideoWidth = 1920;
    written.MaxVideoHeight = 1080;
    written.MaxQulity = 3;
    written.MaxBitRate = 4000;
    written.MaxFrameRate = 30;
    written.IndexCur = 1;
    written.EnableQos = 1;
    written.EnableSVC = 1;
    RemoteVideoParamItem cam;
    cam.CapDevice = u"USB camera";
    cam.VideoInputList = {u"in1", u"in2"};
    cam.Video.Width = 1280;
    // Differs from the reader's default of 3, so the 1 read back below must have travelled.
    cam.Video.VideoModal = 1;
    written.Devices.push_back(cam);
    std::string text = Write(WriteSendVideoParamMsg, 11u, 22u, written);
    auto parsed = Parse(text);
    // The element is spelled in lower case here, while the camera list uses ParamItem. Lookup is
    // case-sensitive, so the two names are not interchangeable.
    auto item = parsed->FirstChildElement("msg")->FirstChildElement("paramitem");
    // ChildNames dereferences its argument, so a missing item has to end the test here.
    ASSERT_NE(item, nullptr);
    auto names = ChildNames(item);
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "CapDevice");
    // The inputs sit inside one container element, in contrast to the repeated device names of the
    // audio message.
    EXPECT_EQ(names[1], "VideoInputList");
    EXPECT_EQ(names[2], "EncoderID");

    RemoteVideoParam read;
    ASSERT_TRUE(Single(Inner(text, 6720), read));
    EXPECT_EQ(std::make_tuple(read.MaxVideoWidth, read.MaxVideoHeight, read.MaxQulity, read.MaxBitRate,
                              read.MaxFrameRate, read.IndexCur, read.EnableQos, read.EnableSVC),
              std::make_tuple(1920, 1080, 3, 4000, 30, 1, 1, 1));
    ASSERT_EQ(read.Devices.size(), 1u);
    EXPECT_EQ(read.Devices.front().CapDevice, u"USB camera");
    EXPECT_EQ(read.Devices.front().VideoInputList, cam.VideoInputList);
    EXPECT_EQ(read.Devices.front().Video.Width, 1280);
    EXPECT_EQ(read.Devices.front().Video.VideoModal, 1);
    EXPECT_EQ(read.Devices.front().Video.WndAuto, 1);
}

TEST(DeviceRelay, VideoDevicesWithoutNameAreDropped)
{
    RemoteVideoParam read;
    // The first and third items have an empty or absent CapDevice and are dropped together with
    // their inputs and settings. The second and fourth remain, and empty inputs are skipped inside
    // the fourth.
    ASSERT_TRUE(Single(Inner(R"(<cmd id="6700"><SrcUserID val="11" /><DstUserID val="22" /><msg id="6720">)"
                             R"(<paramitem><CapDevice val="" /><VideoInputList><Input val="x" /></VideoInputList><Width val="5" /></paramitem>)"
                             R"(<paramitem><CapDevice val="cam" /><Width val="6" /></paramitem>)"
                             R"(<paramitem><VideoInputList><Input val="y" /></VideoInputList></paramitem>)"
                             R"(<paramitem><CapDevice val="cam2" /><VideoInputList><Input val="" /><Input val="z" /><Input /></VideoInputList></paramitem>)"
                             R"(</msg></cmd>)",
                             6720),
                       read));
    // Without the key EnableQos is 0 in this message, whereas the imposed configuration reads a
    // missing one as 1.
    EXPECT_EQ(read.EnableQos, 0);
    ASSERT_EQ(read.Devices.size(), 2u);
    EXPECT_EQ(read.Devices.front().CapDevice, u"cam");
    // A device needs a name but no inputs: a missing VideoInputList gives an empty list.
    EXPECT_TRUE(read.Devices.front().VideoInputList.empty());
    EXPECT_EQ(read.Devices.front().Video.Width, 6);
    EXPECT_EQ(read.Devices.back().VideoInputList, (std::list<std::u16string>{u"z"}));
}

TEST(DeviceRelay, ImposedVideoConfiguration)
{
    VideoParam v;
    v.Bitrate = 512;
    v.VideoModal = 3;
    std::string text = Write(WriteSetVideoParamMsg, 11u, 22u, v, int32_t{0});
    // The flag is written ahead of the video keys and is an argument of its own, not a field of
    // VideoParam.
    EXPECT_EQ(ChildNames(Parse(text)->FirstChildElement("msg")).front(), "EnableQos");
    RemoteConfigVideoParam read;
    ASSERT_TRUE(Single(Inner(text, 6705), read));
    EXPECT_EQ(read.EnableQos, 0);
    EXPECT_EQ(read.Video.Bitrate, 512);
    // The shared video reader is at work here too, so BeautyLevel falls back to -1 because the
    // writer does not send it.
    EXPECT_EQ(read.Video.BeautyLevel, -1);

    RemoteConfigVideoParam defaults;
    // Set to 0 first, so the 1 expected below has to come from the reader's default for a message
    // without any keys.
    defaults.EnableQos = 0;
    ASSERT_TRUE(Single(Inner(R"(<cmd id="6700"><SrcUserID val="11" /><DstUserID val="22" /><msg id="6705" /></cmd>)", 6705), defaults));
    EXPECT_EQ(defaults.EnableQos, 1);
    EXPECT_EQ(defaults.Video.HSlip, -1);
    EXPECT_EQ(defaults.Video.VideoModal, 3);
}

TEST(DeviceRelay, TransferIsAddressedToTheMovedUser)
{
    // The record holds both addresses: the writer takes no separate ids and uses SrcUserID as the
    // sender and UserID as the receiver of the relay.
    TransferUserParam t;
    t.SrcUserID = 11;
    t.UserID = 22;
    // Printed as the signed -2, because 0xFFFFFFFE - 0x100000000 = -2; reading restores the
    // unsigned id.
    t.RoomID = 0xFFFFFFFEu;
    t.DstInviteCode = 123456;
    t.Type = 2;
    std::string text = Write(WriteTransferUserMsg, t);
    EXPECT_EQ(text,
              R"(<cmd id="6700"><SrcUserID val="11" /><DstUserID val="22" /><msg id="6758"><SrcUserID val="11" />)"
              R"(<UserID val="22" /><RoomID val="-2" /><DstInviteCode val="123456" /><Type val="2" /></msg></cmd>)");
    TransferUserParam read;
    ASSERT_TRUE(Single(Inner(text, 6758), read));
    EXPECT_EQ(std::make_tuple(read.SrcUserID, read.UserID, read.RoomID, read.DstInviteCode, read.Type),
              std::make_tuple(11u, 22u, 0xFFFFFFFEu, 123456u, uint8_t{2}));
}

TEST(DeviceRelay, TransferResultCarriesTheSenderTwice)
{
    TiXmlElement cmd("cmd");
    // Called directly on an element, so its return value can be checked along with the text.
    EXPECT_TRUE(WriteTransferUserResultMsg(&cmd, 11, 22, 7));
    std::string text;
    XmlPrintCompact(&cmd, text);
    EXPECT_EQ(text, R"(<cmd id="6700"><SrcUserID val="11" /><DstUserID val="22" /><msg id="6759"><UserID val="11" /><RetCode val="7" /></msg></cmd>)");
    std::tuple<uint32_t, uint32_t> result;
    ASSERT_TRUE(Multi(Inner(text, 6759), result));
    // The first value is the sender's 11 taken from the inner UserID, not the receiver's 22; the
    // second is the result code 7.
    EXPECT_EQ(result, std::make_tuple(11u, 7u));
}

} // namespace
