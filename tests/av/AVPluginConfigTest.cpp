// The plug-in configuration through the local AV device and the plug-in manager stand-in: saving
// and loading back, registration by capability, renames, removal and its file.
#include "LocalAVDeviceFixture.h"

#include "AVEnv.h"
#include "av/AVPluginConfig.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"

#include <fstream>
#include <sys/stat.h>

namespace {

using meetingcore::AVPluginConfig;
using meetingcore::AVPluginRecord;

// These ids tie a record to the plug-ins that BeforeDevices registers. The capability is a bit
// set: kVideoOnly gets 2, the video bit alone, and kBoth gets 3, the audio and video bits
// together.
constexpr GUID kVideoOnly = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr GUID kBoth = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};

// N is deduced from the array, so the same helper fills fields of different sizes. The text must
// be shorter than N: nothing here cuts it, and the last unit is needed for the terminator.
template <size_t N>
void Set(char16_t (&field)[N], const std::u16string& text)
{
    std::fill(field, field + N, u'\0');
    std::copy(text.begin(), text.end(), field);
}

// Value-initialisation leaves ConfigFile empty and plugin null. An empty ConfigFile makes Add
// generate a file name, so a test that wants a particular file sets the field afterwards.
AVPluginRecord Record(const GUID& guid, const std::u16string& name, const std::u16string& device, int audio, int video)
{
    AVPluginRecord record{};
    record.guid = guid;
    Set(record.PluginName, name);
    Set(record.VideoDevName, device);
    record.EnableAudio = audio;
    record.EnableVideo = video;
    return record;
}

// True for directories as well as files, which lets the last test ask about a folder.
bool Exists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

class AVPluginConfigTest : public avtest::LocalAVDeviceFixture {
protected:
    void BeforeDevices() override
    {
        m_plugins->SetPlugins({{kVideoOnly, u"Screen Source", 2}, {kBoth, u"Capture Card", 3}});
    }
    void SetUp() override
    {
        avtest::LocalAVDeviceFixture::SetUp();
        m_folder = m_dir.Path() + "/AVPlugins";
        mkdir(m_folder.c_str(), 0700);
        ASSERT_NE(m_device->GetAVPluginConfig(), nullptr);
    }
    // A configuration over the device's own managers, reading and writing m_folder.
    std::unique_ptr<AVPluginConfig> Open(bool* loaded = nullptr)
    {
        // Initialise returns false when there is no file to load, yet the configuration stays
        // usable. The result therefore goes out through loaded and the object is returned either
        // way.
        auto config = std::make_unique<AVPluginConfig>();
        bool result = config->Initialise(Manager(), DeviceManager(), commonutil::ToUtf16(m_folder));
        if (loaded) *loaded = result;
        return config;
    }
    avcore::IAVPluginManager* Manager()
    {
        void* object = nullptr;
        m_component.GetComponentFactory()->CreateComponent(avcore::CLSID_AVPluginManager, avcore::IID_IAVPluginManager,
                                                          nullptr, &object);
        // The void pointer must be cast back to the interface that was asked for before it is
        // converted to IUnknown. The reference from CreateComponent is kept here and dropped in
        // TearDown, so callers must not release the pointer they get.
        m_held.push_back(static_cast<IUnknown*>(static_cast<avcore::IAVPluginManager*>(object)));
        return static_cast<avcore::IAVPluginManager*>(object);
    }
    avcore::IAVDeviceManager* DeviceManager()
    {
        void* object = nullptr;
        m_component.GetComponentFactory()->CreateComponent(avcore::CLSID_AVEnvComponent, avcore::IID_IAVDeviceManager,
                                                          nullptr, &object);
        m_held.push_back(static_cast<IUnknown*>(static_cast<avcore::IAVDeviceManager*>(object)));
        return static_cast<avcore::IAVDeviceManager*>(object);
    }
    void TearDown() override
    {
        // The configurations were given the raw manager pointers, so they are destroyed before
        // those references are released. The fixture's own teardown comes last.
        m_config1.reset();
        m_config2.reset();
        for (IUnknown* held : m_held)
            if (held) held->Release();
        avtest::LocalAVDeviceFixture::TearDown();
    }
    std::vector<std::u16string> Cameras()
    {
        // Refreshing first makes the list include plug-in devices registered or removed since the
        // last read. The first argument picks the list: true here for cameras, false in
        // Microphones.
        m_device->RefreshDeviceList(true, false);
        std::vector<VideoCapDeviceInfo> infos(64);
        int32_t count = 0;
        m_device->GetLocalVideoDevice(infos.data(), &count);
        std::vector<std::u16string> names;
        for (int32_t i = 0; i < count; ++i) names.emplace_back(infos[static_cast<size_t>(i)].name);
        return names;
    }
    std::vector<std::u16string> Microphones()
    {
        m_device->RefreshDeviceList(false, false);
        std::vector<std::u16string> names;
        for (int32_t i = 0; i < m_device->GetCapDeviceCount(); ++i) {
            // Cleared for each device, so a call that writes nothing yields an empty name and not
            // the previous device's.
            char16_t name[64] = {};
            m_device->GetCapDeviceInfo(i, name, 64);
            names.emplace_back(name);
        }
        return names;
    }

    std::string m_folder;
    // One reference for each Manager or DeviceManager call, possibly null, which is why TearDown
    // checks before releasing.
    std::vector<IUnknown*> m_held;
    std::unique_ptr<AVPluginConfig> m_config1, m_config2;
};

TEST_F(AVPluginConfigTest, SaveAndLoadBack)
{
    bool loaded = true;
    m_config1 = Open(&loaded);
    EXPECT_FALSE(loaded);  // no file yet
    // Added first, so it is index 0 here, in the saved file and after loading; the checks on first
    // and records[0] rely on that.
    ASSERT_EQ(m_config1->Add(Record(kBoth, u"Capture Card", u"Card Input", 1, 1)), 1);
    ASSERT_EQ(m_config1->Add(Record(kVideoOnly, u"Screen Source", u"Screen", 0, 1)), 1);
    EXPECT_EQ(m_config1->Add(Record(GUID{}, u"Unknown", u"Nothing", 1, 1)), 0);  // not created, not added
    m_config1->Save();
    m_config1.reset();  // plug-ins released, files kept

    m_config2 = Open(&loaded);
    EXPECT_TRUE(loaded);
    ASSERT_EQ(m_config2->Count(), 2);
    AVPluginRecord first{};
    ASSERT_EQ(m_config2->Get(0, &first), 1);
    EXPECT_EQ(first.guid, kBoth);
    EXPECT_EQ(std::u16string(first.PluginName), u"Capture Card");
    EXPECT_EQ(std::u16string(first.VideoDevName), u"Card Input");
    EXPECT_EQ(first.EnableAudio, 1);
    EXPECT_NE(first.plugin, nullptr);
    // The generated file name lies in the folder and was written by the plug-in.
    std::string file = commonutil::ToUtf8(first.ConfigFile);
    // Searching backwards from position 0 can only match at the start, so a result of 0 means the
    // path begins with the folder and the plug-in's name.
    EXPECT_EQ(file.rfind(m_folder + "/Capture Card_", 0), 0u) << file;
    EXPECT_TRUE(Exists(file));
    // With two records the valid indexes are 0 and 1, so 2 is the first one refused.
    EXPECT_EQ(m_config2->Get(2, &first), 0);

    // The device name is read from VideoDevName only.
    std::ifstream in(m_folder + "/AVPluginConfig.xml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<AudioDevName>Card Input</AudioDevName>"), std::string::npos);
    std::vector<AVPluginRecord> records;
    std::string edited = text;
    // The tag has 14 characters and the name 10, hence 24. The replacement is equally long, and
    // the first match belongs to the first record.
    edited.replace(edited.find("<AudioDevName>Card Input"), 24, "<AudioDevName>Other Name");
    ASSERT_TRUE(meetingcore::ReadPluginRecords(edited.c_str(), records));
    EXPECT_EQ(std::u16string(records[0].VideoDevName), u"Card Input");
}

TEST_F(AVPluginConfigTest, RegistrationFollowsCapabilitiesAndRenames)
{
    m_config1 = Open();
    // Capability 2 with both flags: a camera only.
    ASSERT_EQ(m_config1->Add(Record(kVideoOnly, u"Screen Source", u"Screen Cam", 1, 1)), 1);
    auto cameras = Cameras();
    EXPECT_NE(std::find(cameras.begin(), cameras.end(), u"Screen Cam"), cameras.end());
    auto microphones = Microphones();
    EXPECT_EQ(std::find(microphones.begin(), microphones.end(), u"Screen Cam"), microphones.end());
    // Both bits: both lists.
    ASSERT_EQ(m_config1->Add(Record(kBoth, u"Capture Card", u"Card", 1, 1)), 1);
    microphones = Microphones();
    EXPECT_NE(std::find(microphones.begin(), microphones.end(), u"Card"), microphones.end());

    // A rename only: registrations unchanged.
    AVPluginRecord renamed = Record(kVideoOnly, u"Renamed Source", u"Screen Cam", 1, 1);
    // Only PluginName differs from the stored record; the device name and both flags are the same.
    ASSERT_EQ(m_config1->Update(0, renamed), 1);
    AVPluginRecord stored{};
    m_config1->Get(0, &stored);
    EXPECT_EQ(std::u16string(stored.PluginName), u"Renamed Source");
    cameras = Cameras();
    // Counting, unlike a plain search, also catches a second registration left beside the first.
    EXPECT_EQ(std::count(cameras.begin(), cameras.end(), u"Screen Cam"), 1);
    // Video off: the camera goes.
    renamed.EnableVideo = 0;
    ASSERT_EQ(m_config1->Update(0, renamed), 1);
    cameras = Cameras();
    EXPECT_EQ(std::count(cameras.begin(), cameras.end(), u"Screen Cam"), 0);

    // Index 1 is the kBoth record. Its value reaches the plug-in as a SetValue call, while index 7
    // lies beyond the two records, so the log holds exactly one such call.
    m_config1->Pass(1, 5);
    m_config1->Pass(7, 5);  // out of range: nothing
    auto calls = m_plugins->TakeCallLog();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("SetValue", 0) == 0; }),
              1);
}

TEST_F(AVPluginConfigTest, RemoveDeletesOnlyInsideThePluginFolder)
{
    m_config1 = Open();
    // The generated file name starts with the plug-in's name, so separators and parent steps in
    // that name would otherwise end up in the path.
    ASSERT_EQ(m_config1->Add(Record(kBoth, u"../../Card/x", u"Card", 0, 1)), 1);
    AVPluginRecord generated{};
    m_config1->Get(0, &generated);
    std::string file = commonutil::ToUtf8(generated.ConfigFile);
    // The name cannot lead out of the folder.
    EXPECT_EQ(file.find(".."), std::string::npos) << file;
    EXPECT_EQ(file.rfind(m_folder + "/", 0), 0u) << file;
    ASSERT_TRUE(Exists(file));

    // A configuration file named outside the folder (as an edited XML may say).
    std::string outside = m_dir.Path() + "/precious.xml";
    AVPluginRecord foreign = Record(kVideoOnly, u"Screen Source", u"Screen", 0, 1);
    // A ConfigFile that is already filled is used as it stands: the plug-in writes to this path
    // during Add, and no name is generated.
    Set(foreign.ConfigFile, commonutil::ToUtf16(outside));
    ASSERT_EQ(m_config1->Add(foreign), 1);
    ASSERT_TRUE(Exists(outside));

    // The later record goes first so that index 0 still means the generated one. Once both are
    // gone, Remove(0) finds nothing and returns 0.
    EXPECT_EQ(m_config1->Remove(1), 1);
    EXPECT_TRUE(Exists(outside));
    EXPECT_EQ(m_config1->Remove(0), 1);
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(m_config1->Remove(0), 0);
    // The configuration is still alive here, so it is Remove itself that let go of the plug-in
    // instances.
    EXPECT_EQ(m_plugins->LivePlugins(), 0);
}

TEST_F(AVPluginConfigTest, PluginVideoInfoCutsNamesAndReportsTheCount)
{
    std::u16string longName(80, u'n');
    // This replaces the two plug-ins from BeforeDevices and does not add to them, so the count
    // stays 2.
    m_plugins->SetPlugins({{kVideoOnly, u"Screen Source", 2}, {kBoth, longName, 3}});
    int32_t count = 0;
    // Without an array the call only reports how many entries there are: it returns 0 and sets
    // count. Without a count it fails with -1.
    EXPECT_EQ(m_device->GetPluginVideoInfo(nullptr, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(m_device->GetPluginVideoInfo(nullptr, nullptr), -1);
    meetingcore::PluginVideoEntry entries[3] = {};
    // The count goes in as the room in the array and comes out as the number of entries: 3 becomes
    // 2.
    count = 3;
    EXPECT_EQ(m_device->GetPluginVideoInfo(entries, &count), 2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::u16string(entries[0].name), u"Screen Source");
    EXPECT_EQ(entries[1].guid, kBoth);
    // The 80-character name is cut to 63, followed by a terminator.
    EXPECT_EQ(std::u16string(entries[1].name), std::u16string(63, u'n'));
}

TEST_F(AVPluginConfigTest, SavePathTooLongIsRefused)
{
    // Each folder name is 120 characters, short enough for common file systems; only the whole
    // path is too long. The two folders with their slashes make 242 characters and the file name
    // with its slash 19, so 261 come on top of the temporary folder's path.
    std::string deep = m_dir.Path() + "/" + std::string(120, 'd') + "/" + std::string(120, 'e');
    auto config = std::make_unique<AVPluginConfig>();
    config->Initialise(Manager(), DeviceManager(), commonutil::ToUtf16(deep));
    // A refused Save must leave no trace, so the checks below look for the first missing folder as
    // well as the file.
    config->Save();
    EXPECT_FALSE(Exists(deep + "/AVPluginConfig.xml"));
    EXPECT_FALSE(Exists(m_dir.Path() + "/" + std::string(120, 'd')));
}

} // namespace
