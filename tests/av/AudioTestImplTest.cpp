// The audio test end to end: the synthetic sound card from the framework, an application-like
// pump, and the test's listeners.
#include "AVTestUtil.h"
#include "av/AppAVDevice.h"
#include "av/AudioTestImpl.h"
#include "CommonUtil/TextConvert.h"
#include "TestWait.h"

#include <condition_variable>
#include <cstdio>
#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using meetingcore::AudioTestImpl;

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a little-endian number, as WAV headers store it: the hexadecimal bytes 10 27 00 00 give
// 10000. The last byte is cast before the shift, because from 0x80 up the result would not fit a
// signed int. The caller must make sure that four bytes are there.
uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
std::string Tag(const std::vector<uint8_t>& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

// Marks how far the pump got: messages run in posting order across handlers.
class Probe : public commonutil::IMsgHandler {
public:
    bool HandleProcess(commonutil::Message*) override
    {
        ++m_seen;
        return true;
    }
    std::atomic<int> m_seen{0};
};

// True when `client`'s pool would hand out `element`; the pool is left as it was.
bool PoolHolds(MsgPumpClient* client, commonutil::Message* element)
{
    std::vector<commonutil::Message*> taken;
    uint32_t total = client->GetPool().GetTotal();
    // Takes one element more than the pool's total, so that one given back comes out wherever it
    // lies in the order. Nothing is freed until the search is done, since a freed element could be
    // handed out twice.
    for (uint32_t i = 0; i <= total; ++i) taken.push_back(client->GetPool().Alloc());
    bool found = std::find(taken.begin(), taken.end(), element) != taken.end();
    for (commonutil::Message* message : taken) client->FreeMessage(message);
    return found;
}

// Wires a test object to a synthetic device, a pump client and a listener. The listener is a
// member and the object is deleted in TearDown, so the listener outlives it.
class AudioTestImplTest : public avtest::AudioFixture {
protected:
    void SetUp() override
    {
        avtest::AudioFixture::SetUp();
        m_device = NewDevice();
        ASSERT_NE(m_device, nullptr);
        m_test = new AudioTestImpl(&m_config);
        ASSERT_TRUE(m_test->Init(Client()));
        m_test->SetAudioDevice(m_device);
        m_test->AddNotify(&m_listener);
    }
    // The test object goes first, while the device it is attached to is still alive, and the base
    // fixture last. m_test may already be null after a test deleted it. googletest calls TearDown
    // even when SetUp failed, hence the check of m_device.
    void TearDown() override
    {
        delete m_test;
        if (m_device) {
            m_device->Terminate();
            m_device->Release();
        }
        avtest::AudioFixture::TearDown();
    }
    // -1 is left when the read writes nothing, so a check for 0 proves that the mode was really
    // put back.
    int32_t TestMode()
    {
        int32_t mode = -1;
        m_device->GetProperty(AUDIO_PROP_TEST_MODE, &mode, 4);
        return mode;
    }
    std::string Path(const char* name) { return m_dir.Path() + "/" + name; }

    IAudioDevice* m_device = nullptr;
    AudioTestImpl* m_test = nullptr;
    apptest::AudioTestListener m_listener;
};

TEST_F(AudioTestImplTest, CapturedBytesMakeACanonicalWavFile)
{
    m_avd->SetManualCapture(true);
    const std::string path = Path("mic test.wav");
    ASSERT_TRUE(m_test->StartCaptureTest(0, commonutil::ToUtf16(path).c_str()));
    EXPECT_TRUE(m_test->IsCaptureTesting());
    EXPECT_EQ(TestMode(), 1);
    EXPECT_EQ(m_avd->SinkCount(AUDIO_SINK_CAPTURE), 1);
    m_avd->GrantCapture(10000);
    // Stopping earlier could cut off granted bytes; the exact file size needs all 10000 to be
    // delivered first.
    ASSERT_TRUE(m_avd->WaitCaptureDelivered(vyntest::kWaitSeconds * 1000));
    m_test->StopCaptureTest(true);
    EXPECT_FALSE(m_test->IsCaptureTesting());
    EXPECT_EQ(TestMode(), 0);
    EXPECT_EQ(m_avd->SinkCount(AUDIO_SINK_CAPTURE), 0);

    WAVEFORMATEX format{};
    ASSERT_EQ(m_device->GetCaptureFormat(&format), S_OK);
    std::vector<uint8_t> file = ReadBytes(path);
    ASSERT_EQ(file.size(), 10044u);
    EXPECT_EQ(Tag(file, 0), "RIFF");
    // The RIFF size leaves out the first 8 bytes: 10044 - 8 = 10036.
    EXPECT_EQ(U32(file, 4), 10036u);
    EXPECT_EQ(Tag(file, 8), "WAVE");
    EXPECT_EQ(Tag(file, 12), "fmt ");
    EXPECT_EQ(U32(file, 16), 16u);
    EXPECT_EQ(U16(file, 20), format.wFormatTag);
    EXPECT_EQ(U16(file, 22), format.nChannels);
    EXPECT_EQ(U32(file, 24), format.nSamplesPerSec);
    EXPECT_EQ(U32(file, 28), format.nAvgBytesPerSec);
    EXPECT_EQ(U16(file, 32), format.nChannels * format.wBitsPerSample / 8);
    EXPECT_EQ(U16(file, 34), format.wBitsPerSample);
    EXPECT_EQ(Tag(file, 36), "data");
    EXPECT_EQ(U32(file, 40), 10000u);
    // The microphone's tone, not silence.
    int peak = 0;
    // The cast back to int16_t restores the sign, so 0xFFFF counts as 1 and not as 65535.
    for (size_t at = 44; at + 1 < file.size(); at += 2) peak = std::max(peak, std::abs(static_cast<int16_t>(U16(file, at))));
    EXPECT_GT(peak, 10000);
}

TEST_F(AudioTestImplTest, StoppingWhileTheDeviceDeliversClosesAWholeFile)
{
    // Real-time capture: the device thread writes while this thread stops and closes.
    for (int round = 0; round < 5; ++round) {
        const std::string path = Path("race.wav");
        ASSERT_TRUE(m_test->StartCaptureTest(0, commonutil::ToUtf16(path).c_str()));
        struct stat info {};
        // Waits for the header and more than 640 bytes of sound, 20 ms at 16 kHz mono, so that the
        // stop falls amid running deliveries.
        ASSERT_TRUE(vyntest::WaitUntil([&] { return stat(path.c_str(), &info) == 0 && info.st_size > 44 + 640; }));
        m_test->StopCaptureTest(false);
        std::vector<uint8_t> file = ReadBytes(path);
        ASSERT_GE(file.size(), 44u);
        // Bytes written after the header sizes were filled in would make the file longer than the
        // header says, and both equalities would break.
        EXPECT_EQ(U32(file, 40), file.size() - 44) << "round " << round;
        EXPECT_EQ(U32(file, 4), file.size() - 8);
    }
}

TEST_F(AudioTestImplTest, EveryFailedStepUndoesTheTest)
{
    // A path whose first 1023 bytes name a file that could be written: refused, not cut.
    std::string deep = m_dir.Path();
    // Each step adds 201 bytes, as common file systems limit a single name to 255. From a start
    // below 800 the folder ends between 800 and 1000 bytes, which leaves 29 to 229 for the file's
    // name.
    while (deep.size() < 800) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    const std::string longPath = deep + "/" + std::string(1030 - deep.size() - 1, 'f');
    ASSERT_EQ(longPath.size(), 1030u);

    const struct {
        const char* name;
        int failure;  // -1: none
        std::string path;
    } cases[] = {
        {"format query fails", IAVDeviceTestControl::kGetCaptureFormat, Path("a.wav")},
        {"capture start fails", IAVDeviceTestControl::kStartCapture, Path("b.wav")},
        {"sink refused", IAVDeviceTestControl::kAddDataSink, Path("c.wav")},
        {"file cannot be opened", -1, Path("missing/d.wav")},
        {"path over 1023 bytes", -1, longPath},
    };
    // An injected failure is taken back at the end of its round, so each case fails for its own
    // reason alone. Afterwards no sink, running test or test mode may be left.
    for (const auto& c : cases) {
        if (c.failure >= 0) m_avd->Fail(static_cast<IAVDeviceTestControl::Failure>(c.failure), true);
        EXPECT_FALSE(m_test->StartCaptureTest(0, commonutil::ToUtf16(c.path).c_str())) << c.name;
        EXPECT_FALSE(m_test->IsCaptureTesting()) << c.name;
        EXPECT_EQ(m_avd->SinkCount(AUDIO_SINK_CAPTURE), 0) << c.name;
        EXPECT_EQ(TestMode(), 0) << c.name;
        if (c.failure >= 0) m_avd->Fail(static_cast<IAVDeviceTestControl::Failure>(c.failure), false);
    }
    // A path cut at 1023 bytes would still have named a file in this folder, so an empty folder
    // shows that none was created.
    DIR* folder = opendir(deep.c_str());
    ASSERT_NE(folder, nullptr);
    int entries = 0;
    while (dirent* entry = readdir(folder))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++entries;
    closedir(folder);
    EXPECT_EQ(entries, 0);
    EXPECT_FALSE(m_test->StartCaptureTest(0, nullptr));
}

TEST_F(AudioTestImplTest, PlayTestReportsTheEndOnThePump)
{
    const std::string fixture = std::string(getenv("VYN_SOURCE_DIR") ? getenv("VYN_SOURCE_DIR") : ".") +
                                "/tests/av/data/short_tone.wav";
    // A howl report first, to learn the pump's thread.
    m_avd->RaiseHowl(1);
    ASSERT_TRUE(m_listener.WaitFor(1));
    ASSERT_TRUE(m_test->StartPlayTest(commonutil::ToUtf16(fixture).c_str(), 0, 0));
    EXPECT_TRUE(m_test->IsPlayTesting());
    ASSERT_TRUE(m_listener.WaitFor(2));
    // RaiseHowl(1) arrives as 1001, 1000 plus the value raised, and the end of playback as 2.
    EXPECT_EQ(m_listener.Values(), (std::vector<uintptr_t>{1001, 2}));
    std::vector<std::thread::id> threads = m_listener.Threads();
    EXPECT_EQ(threads[1], threads[0]);
    EXPECT_NE(threads[1], std::this_thread::get_id());
    m_test->StopPlayTest();
    EXPECT_FALSE(m_test->IsPlayTesting());

    // What cannot be played is refused.
    const std::string notWav = Path("text.wav");
    std::ofstream(notWav) << "not a sound";
    EXPECT_FALSE(m_test->StartPlayTest(commonutil::ToUtf16(notWav).c_str(), 0, 0));
    EXPECT_FALSE(m_test->IsPlayTesting());
    EXPECT_FALSE(m_test->StartPlayTest(nullptr, 0, 0));
}

TEST_F(AudioTestImplTest, OnlyTheEndOfPlaybackAndEnabledHowlsReachListeners)
{
    // An event other than the end of playback brings nothing.
    m_test->OnDeviceEvent(3, 0);
    m_test->EnableHowlDetect(false);
    m_avd->RaiseHowl(5);
    // The report of 5 has to be through before detection is enabled again; otherwise it might be
    // judged under the new setting.
    ASSERT_TRUE(m_avd->WaitEventsDelivered(vyntest::kWaitSeconds * 1000));
    m_test->EnableHowlDetect(true);
    m_avd->RaiseHowl(6);
    // Once 1006 is there, an earlier report that slipped through would stand before it in the
    // list, so the single value proves that both were dropped.
    ASSERT_TRUE(m_listener.WaitFor(1));
    EXPECT_EQ(m_listener.Values(), (std::vector<uintptr_t>{1006}));
}

// This object gets neither Init nor a device. The starts must fail, and the stops must cope with
// no test running.
TEST_F(AudioTestImplTest, WithoutDeviceEveryTestFails)
{
    AudioTestImpl bare(&m_config);
    EXPECT_FALSE(bare.StartCaptureTest(0, commonutil::ToUtf16(Path("x.wav")).c_str()));
    EXPECT_FALSE(bare.StartPlayTest(u"/none.wav", 0, 0));
    bare.SetAudioDevice(nullptr);
    bare.StopPlayTest();
    bare.StopCaptureTest(true);
}

TEST_F(AudioTestImplTest, DestroyedWhileCapturingLeavesNoSinkOrCallback)
{
    ASSERT_TRUE(m_test->StartCaptureTest(0, commonutil::ToUtf16(Path("gone.wav")).c_str()));
    // Deleted in mid-capture without StopCaptureTest, so the destructor has to detach the sink and
    // the callback. The pointer is cleared because TearDown deletes it again.
    delete m_test;
    m_test = nullptr;
    EXPECT_EQ(m_avd->SinkCount(AUDIO_SINK_CAPTURE), 0);
    // A report after the object went reaches nobody (and nothing freed).
    m_avd->RaiseHowl(1);
    // Waits until the report is through, so that a call into the deleted object would happen
    // within this test.
    EXPECT_TRUE(m_avd->WaitEventsDelivered(vyntest::kWaitSeconds * 1000));
    EXPECT_EQ(ReadBytes(Path("gone.wav")).size() >= 44, true);
}

// Elements delivered to the test come from the pools of whoever posted them; only those it
// posted through its own client go back to that client's pool.
TEST_F(AudioTestImplTest, GivesBackOnlyItsOwnElements)
{
    MsgPumpClient* client = Client();
    for (uint32_t id : {AudioTestImpl::kMsgPlayingResult, m_test->GetTargetKey()}) {
        // Plays another poster with a pool of its own. It lives to the end of the round, since the
        // element comes from that pool and is in use until the pump has handled it.
        MsgPumpClient foreign;
        commonutil::Message* element = foreign.GetPool().Alloc();
        ASSERT_NE(element, nullptr);
        *element = commonutil::Message{id, 0, 7, 0, nullptr};
        ASSERT_TRUE(m_pump->PostMsg(id, m_test->GetTargetKey(), element, 0));
        // A report of the test's own after it: once that is handled, the element was too.
        size_t before = m_listener.Values().size();
        m_avd->RaiseHowl(9);
        ASSERT_TRUE(vyntest::WaitUntil([&] {
            std::vector<uintptr_t> values = m_listener.Values();
            return !values.empty() && values.back() == 1009 && values.size() > before;
        }));
        // The client's pool never hands the foreign element out.
        EXPECT_FALSE(PoolHolds(client, element)) << "id " << id;
    }
    // The delivered 1012 reached the listener; the one under the test's own key as id did not.
    std::vector<uintptr_t> values = m_listener.Values();
    EXPECT_EQ(std::count(values.begin(), values.end(), 7u), 1);
}

TEST_F(AudioTestImplTest, LocalAVDeviceGivesBackOnlyItsOwnElements)
{
    MsgPumpClient* client = Client();
    meetingcore::AppAVDevice device;
    ASSERT_EQ(device.Init(client), S_OK);
    Probe probe;
    ASSERT_TRUE(m_pump->AddMsgHandler(&probe));
    ASSERT_TRUE(m_pump->AddMsgHandlerForId(4242, &probe));
    {
        MsgPumpClient foreign;
        commonutil::Message* element = foreign.GetPool().Alloc();
        ASSERT_NE(element, nullptr);
        *element = commonutil::Message{meetingcore::AppAVDevice::kMsgDevice, 0, 0, 0, nullptr};
        ASSERT_TRUE(m_pump->PostMsg(meetingcore::AppAVDevice::kMsgDevice, device.GetTargetKey(), element, 0));
        // Posted after the element, so once the probe has seen this message the device has handled
        // the element, and the pool can be searched.
        ASSERT_TRUE(client->Post(probe.GetTargetKey(), 4242, 0, 0, 0));
        ASSERT_TRUE(vyntest::WaitUntil([&] { return probe.m_seen.load() == 1; }));
        EXPECT_FALSE(PoolHolds(client, element));
    }
    // The probe lives on the stack, so it leaves the pump before it is destroyed.
    m_pump->RemoveMsgHandler(&probe);
    device.Release();
}

} // namespace
