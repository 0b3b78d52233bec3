// Local screen recording against the stand-ins: the screen recorder of libRecorder.so, which
// captures a private Xvfb server, the audio group of libAudioMixer.so and the synthetic sound card.
// The disk and the screen size are the test's.
#include "AudioMixerTestControl.h"
#include "InsideTestUtil.h"
#include "LocalAVDeviceFixture.h"
#include "MeetingInside/LocalFileName.h"
#include "MeetingInside/ScreenRecordManager.h"
#include "RecorderTestControl.h"
#include "RecordingReader.h"
#include "SmallTmpfs.h"
#include "StripWindow.h"
#include "VideoDeviceTestControl.h"
#include "TestWait.h"
#include "app/QzApplication.h"
#include "data/MeetingUserManager.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>

namespace {

using insidetest::FakeMeeting;

class ScreenRecordTest : public avtest::LocalAVDeviceFixture {
protected:
    // The screen the recorder captures.
    static void SetUpTestSuite() { s_xvfb = new vyntest::XvfbServer("320x240x24"); }
    static void TearDownTestSuite()
    {
        delete s_xvfb;
        s_xvfb = nullptr;
    }
    void SetUp() override
    {
        ASSERT_FALSE(s_xvfb->display().empty()) << "Xvfb could not be started";
        avtest::LocalAVDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        m_screens = GetScreenRecorderTestControl();
        m_mixers = GetAudioMixerTestControl();
        ASSERT_TRUE(m_screens && m_mixers) << "a recording stand-in is not loaded";
        m_screens->Reset();
        m_mixers->Reset();
        ASSERT_TRUE(m_container.Init(&m_pumpClient, nullptr));
        m_card = m_device->GetAudioDevice();
        ASSERT_NE(m_card, nullptr);
        Configure(2, 3, 3);
        // The recorder makes no folder.
        ASSERT_EQ(::mkdir(Narrow(Folder()).c_str(), 0700), 0);
        meetingcore::RoomInfo room;
        room.Name = u"Room A/B";
        m_container.GetMeetingConfig()->SetRoomInfo(&room);
        meetingcore::RoomUserInfo local;
        local.UserID = 100;
        local.Contact.DisplayName = u"Alice?";
        local.Audio.State = 2;
        m_container.GetUserManager()->SetLocalUser(local);
        m_manager.Init(&m_meeting);
        ScreenRecordSystem system;
        system.statFs = [this](const char*, struct statvfs* out) {
            if (m_freeBytes == 0) return -1;
            *out = {};
            out->f_frsize = 1;
            out->f_bavail = m_freeBytes;
            return 0;
        };
        system.screenSize = [](int* width, int* height) {
            *width = 96;
            *height = 64;
            return true;
        };
        m_manager.SetSystem(system);
    }
    void TearDown() override
    {
        m_manager.StopRecord();
        // The devices go before the manager does.
        m_manager.Init(nullptr, nullptr, nullptr, nullptr);
        if (m_screens) m_screens->Reset();
        if (m_mixers) m_mixers->Reset();
        avtest::LocalAVDeviceFixture::TearDown();
        commonutil::SingleObject<meetingcore::QzApplication>::Release();
    }
    // Format, quality and capture kind; the rectangle is 64 by 48.
    void Configure(int32_t format, int32_t quality, int32_t captureKind)
    {
        meetingcore::LocalRecordConfig config;
        config.Values[0] = format;
        config.Values[1] = quality;
        config.Values[3] = captureKind;
        config.Values[6] = 64;
        config.Values[7] = 48;
        config.Folder = Folder();
        m_container.GetMeetingConfig()->SetLocalRecordConfig(&config);
    }
    std::u16string Folder() { return m_dir.Wide() + u"/records"; }
    std::string Narrow(const std::u16string& text) { return commonutil::ToUtf8(text); }
    static std::vector<int16_t> Samples(const avtest::RecordedFrame& frame)
    {
        std::vector<int16_t> out(frame.bytes.size() / 2);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<int16_t>(frame.bytes[2 * i] | (frame.bytes[2 * i + 1] << 8));
        return out;
    }
    static std::vector<uint8_t> Pcm(int16_t value, size_t samples)
    {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < samples; ++i) {
            out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) & 0xFF));
            out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
        }
        return out;
    }
    void Feed(int32_t kind, int16_t value, size_t samples = 160)
    {
        std::vector<uint8_t> pcm = Pcm(value, samples);
        m_manager.OnAudioData(pcm.data(), static_cast<uint32_t>(pcm.size()), kind);
    }
    std::vector<avtest::RecordedFrame> AudioEntries(const avtest::Recording& recording)
    {
        std::vector<avtest::RecordedFrame> out;
        for (const auto& frame : recording.frames)
            if (frame.flag == avtest::kAudioFrame) out.push_back(frame);
        return out;
    }
    // The sound blocks as the manager wrote them to the recorder (the file holds them encoded).
    std::vector<avtest::RecordedFrame> AudioWrites()
    {
        std::vector<avtest::RecordedFrame> out;
        for (auto& bytes : m_screens->TakeAudioWrites()) {
            out.emplace_back();
            out.back().bytes = std::move(bytes);
        }
        return out;
    }

    MsgPumpClient m_pumpClient;
    meetingcore::MeetingDataContainer m_container;
    FakeMeeting m_meeting{&m_component, &m_container};
    ScreenRecordManager m_manager;
    IAudioDevice* m_card = nullptr;
    IScreenRecorderTestControl* m_screens = nullptr;
    IAudioMixerTestControl* m_mixers = nullptr;
    std::atomic<uint64_t> m_freeBytes{uint64_t{1} << 40};
    static vyntest::XvfbServer* s_xvfb;
};

vyntest::XvfbServer* ScreenRecordTest::s_xvfb = nullptr;

TEST(LocalFileName, StampedCleanedAndCutAtACharacter)
{
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 7;
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    EXPECT_EQ(meetinginside::StampedFileName(u"Bob: \"x\"", u"R|oom*", when, u".bmp"), u"Bob x_Room_20260304050607.bmp");
    EXPECT_EQ(meetinginside::StampedFileName(u"", u"", when, nullptr), u"__20260304050607");

    EXPECT_EQ(meetinginside::LocalFilePath(u"/data/", u"a.mp4"), u"/data/a.mp4");
    const std::u16string folder(250, u'd');
    std::u16string cut = meetinginside::LocalFilePath(folder, u"12345678\U0001F600.mp4");
    EXPECT_EQ(cut.size(), 259u);  // the pair that would cross 260 units is left out whole
    EXPECT_EQ(cut.substr(251), u"12345678");
    EXPECT_EQ(meetinginside::LocalFilePath(folder, u"123456789.mp4").size(), 260u);
}

TEST(ScreenRecordUnbound, StartWithoutInitAndPauseBeforeStart)
{
    ScreenRecordManager manager;
    EXPECT_EQ(manager.StartRecord(u"x"), ScreenRecordManager::kNotInitialised);
    manager.PauseRecord();
    EXPECT_EQ(manager.GetState(), ScreenRecordManager::kStopped);
    manager.StopRecord();
}

TEST_F(ScreenRecordTest, DiskSpaceAtTheLimitRefusesOneByteMoreStarts)
{
    struct Row {
        const char* what;
        uint64_t free;
        int result;
    } rows[] = {
        {"exactly 500 MiB", 524288000, ScreenRecordManager::kNoDiskSpace},
        {"less", 1000, ScreenRecordManager::kNoDiskSpace},
        {"one byte more", 524288001, ScreenRecordManager::kStarted},
        {"space cannot be read", 0, ScreenRecordManager::kStarted},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m_freeBytes = row.free;
        EXPECT_EQ(m_manager.StartRecord(u"space.mp4"), row.result);
        const bool started = row.result == ScreenRecordManager::kStarted;
        EXPECT_EQ(m_manager.GetState(), started ? ScreenRecordManager::kRecording : ScreenRecordManager::kStopped);
        EXPECT_EQ(m_screens->LiveScreenRecorders(), started ? 1 : 0);
        m_manager.StopRecord();
        EXPECT_EQ(m_screens->LiveScreenRecorders(), 0);
        EXPECT_EQ(m_mixers->LiveGroups(), 0);
    }
}

// A target folder that does not exist is refused, as camera recordings refuse one, and none is
// made; neither is a file in its place taken for one.
TEST_F(ScreenRecordTest, AMissingFolderIsRefusedAndNotMade)
{
    m_freeBytes = uint64_t{1} << 40;
    const std::string file = m_dir.Path() + "/a-file";
    ASSERT_TRUE(std::ofstream(file) << "x");
    for (const std::string& folder : {m_dir.Path() + "/missing/records", file}) {
        SCOPED_TRACE(folder);
        meetingcore::LocalRecordConfig config;
        config.Values[0] = 2;
        config.Folder = commonutil::ToUtf16(folder);
        m_container.GetMeetingConfig()->SetLocalRecordConfig(&config);
        EXPECT_EQ(m_manager.StartRecord(u"nowhere.mp4"), ScreenRecordManager::kNoFolder);
        EXPECT_EQ(m_manager.GetState(), ScreenRecordManager::kStopped);
        EXPECT_EQ(m_screens->LiveScreenRecorders(), 0);
    }
    EXPECT_NE(::access((m_dir.Path() + "/missing").c_str(), F_OK), 0);
}

TEST_F(ScreenRecordTest, FileNamesFromTheNameOrTheRoomUserAndTime)
{
    Configure(4, 1, 1);
    ASSERT_EQ(m_manager.StartRecord(u""), ScreenRecordManager::kStarted);
    std::u16string path = m_manager.GetFilePath();
    m_manager.StopRecord();
    const std::string folder = Narrow(Folder()) + "/";
    ASSERT_EQ(Narrow(path).compare(0, folder.size(), folder), 0);
    const std::string name = Narrow(path).substr(folder.size());
    // "Room AB_Alice_" then the 14 digits of the time stamp, then the extension.
    const std::string prefix = "Room AB_Alice_";
    ASSERT_EQ(name.size(), prefix.size() + 14 + 4) << name;
    EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789", prefix.size()), prefix.size() + 14) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".wma");
    avtest::Recording recording = avtest::ReadRecording(Narrow(path));
    EXPECT_TRUE(recording.valid);
    EXPECT_EQ(recording.audio, 1u);
    EXPECT_EQ(recording.width, 0);  // audio only

    // A given name is cleaned and kept as it is, extension and all.
    Configure(2, 1, 1);
    ASSERT_EQ(m_manager.StartRecord(u"we|ek<ly>: \"plan\"*?.mp4"), ScreenRecordManager::kStarted);
    EXPECT_EQ(m_manager.GetFilePath(), Folder() + u"/weekly plan.mp4");
    m_manager.StopRecord();
    recording = avtest::ReadRecording(Narrow(Folder()) + "/weekly plan.mp4");
    ASSERT_TRUE(recording.valid);
    // Full screen at quality 1: the screen's size, 6 frames a second.
    EXPECT_EQ(recording.videoCodec, "h264");
    EXPECT_EQ(recording.width, 96);
    EXPECT_EQ(recording.height, 64);
    EXPECT_EQ(m_screens->LastParam().FrameRate, 6);
    EXPECT_EQ(m_screens->LastParam().VideoBitRate, 500000);
}

TEST_F(ScreenRecordTest, NothingToRecordAndRefusals)
{
    // Without an audio device an audio-only recording has nothing to record.
    ScreenRecordManager silent;
    silent.Init(m_component.GetComponentFactory(), m_container.GetMeetingConfig(), m_container.GetUserManager(),
                nullptr);
    Configure(4, 1, 1);
    EXPECT_EQ(silent.StartRecord(u"voice"), ScreenRecordManager::kNothingToRecord);
    EXPECT_EQ(silent.GetState(), ScreenRecordManager::kStopped);
    // Video still records without one.
    Configure(2, 2, 3);
    EXPECT_EQ(silent.StartRecord(u"quiet.mp4"), ScreenRecordManager::kStarted);
    silent.StopRecord();

    // The recorder refuses the file: 4, nothing recording, no audio group.
    m_screens->FailStart(true);
    EXPECT_EQ(m_manager.StartRecord(u"refused.mp4"), ScreenRecordManager::kRecorderRefused);
    EXPECT_EQ(m_manager.GetState(), ScreenRecordManager::kStopped);
    EXPECT_EQ(m_mixers->LiveGroups(), 0);
    m_screens->FailStart(false);

    // No audio group: the recording runs without the mix and takes no audio.
    m_mixers->Fail(IAudioMixerTestControl::kCreate, true);
    ASSERT_EQ(m_manager.StartRecord(u"nomix.mp4"), ScreenRecordManager::kStarted);
    EXPECT_EQ(m_avd->SinkCount(AUDIO_SINK_PLAY_MIX), 0);
    EXPECT_FALSE(m_manager.CreatAudioGroupComponent());
    m_manager.StopRecord();
    m_mixers->Fail(IAudioMixerTestControl::kCreate, false);
    m_mixers->Fail(IAudioMixerTestControl::kInit, true);
    EXPECT_FALSE(m_manager.CreatAudioGroupComponent());
    EXPECT_EQ(m_mixers->LiveGroups(), 0);
}

// Which sources reach the mix: the local capture only while the local audio is open, the
// shared screen's sound only with the share-sound flag; the played mix paces what is written.
TEST_F(ScreenRecordTest, MixRulesByKind)
{
    ASSERT_EQ(m_manager.StartRecord(u"mix.mp4"), ScreenRecordManager::kStarted);
    EXPECT_EQ(m_avd->SinkCount(AUDIO_SINK_PLAY_MIX), 1);
    EXPECT_EQ(m_avd->SinkCount(AUDIO_SINK_PLAY_FILE), 1);
    EXPECT_EQ(m_avd->SinkCount(AUDIO_SINK_LOCAL_CAPTURE), 1);
    struct Row {
        const char* what;
        uint8_t localAudio;
        bool shareSound;
        int16_t expected;  // the mix of 1000 (capture), 100 (shared sound) and 10 (played)
    } rows[] = {
        {"local audio open, no share sound", 2, false, 1010},
        {"local audio closed", 1, false, 10},
        {"share sound on", 1, true, 110},
        {"everything", 2, true, 1110},
    };
    for (const Row& row : rows) {
        m_container.GetUserManager()->SetUserAudioState(100, row.localAudio);
        m_manager.SetShareSound(row.shareSound);
        Feed(AUDIO_SINK_LOCAL_CAPTURE, 1000);
        Feed(AUDIO_SINK_PLAY_FILE, 100);
        Feed(AUDIO_SINK_PLAY_MIX, 10);
        Feed(77, 5000);  // another kind: ignored
    }
    // Saturation, and a played block over 2048 bytes is mixed in but writes nothing.
    Feed(AUDIO_SINK_LOCAL_CAPTURE, 30000, 1);
    Feed(AUDIO_SINK_PLAY_FILE, 30000, 1);
    Feed(AUDIO_SINK_PLAY_MIX, 10, 1025);
    Feed(AUDIO_SINK_PLAY_MIX, 10, 1);
    m_manager.StopRecord();

    avtest::Recording recording = avtest::ReadRecording(Narrow(Folder()) + "/mix.mp4");
    ASSERT_TRUE(recording.valid);
    EXPECT_EQ(recording.width, 64);
    EXPECT_EQ(m_screens->LastParam().FrameRate, 15);
    // The file holds the sound encoded: at least every sample written, in AAC.
    EXPECT_EQ(recording.audioCodec, "aac");
    size_t decoded = 0;
    for (const avtest::RecordedFrame& block : AudioEntries(recording)) decoded += block.bytes.size() / 2;
    EXPECT_GE(decoded, std::size(rows) * 160u + 2u);
    std::vector<avtest::RecordedFrame> audio = AudioWrites();
    ASSERT_EQ(audio.size(), std::size(rows) + 1);
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].what);
        std::vector<int16_t> samples = Samples(audio[i]);
        ASSERT_EQ(samples.size(), 160u);
        EXPECT_EQ(samples.front(), rows[i].expected);
        EXPECT_EQ(samples.back(), rows[i].expected);
    }
    // 30000 + 30000 + 10: held at the top.
    EXPECT_EQ(Samples(audio.back()), std::vector<int16_t>{32767});
}

TEST_F(ScreenRecordTest, RealAudioAndFramesThenStopWhileAudioFlows)
{
    ASSERT_GE(m_card->StartCapture(AUDIO_DEVICE_DEFAULT), 0);
    ASSERT_GE(m_card->StartPlay(AUDIO_DEVICE_DEFAULT), 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::u16string name = u"live" + commonutil::ToUtf16(std::to_string(round)) + u".mp4";
        m_screens->Reset();
        ASSERT_EQ(m_manager.StartRecord(name.c_str()), ScreenRecordManager::kStarted);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return m_screens->ScreenFrames() >= 2 && m_screens->AudioBytes() > 0; }));
        // Stopped while the device keeps delivering.
        m_manager.StopRecord();
        EXPECT_EQ(m_avd->SinkCount(AUDIO_SINK_PLAY_MIX), 0);
        avtest::Recording recording = avtest::ReadRecording(Narrow(Folder() + u"/" + name));
        ASSERT_TRUE(recording.valid);
        EXPECT_EQ(recording.frameCount, avtest::Pictures(recording).size());
        EXPECT_FALSE(AudioEntries(recording).empty());
        EXPECT_GE(avtest::Pictures(recording).size(), 2u);
    }
    m_card->StopPlay();
    m_card->StopCapture();
}

TEST_F(ScreenRecordTest, PauseWithoutResume)
{
    ASSERT_EQ(m_manager.StartRecord(u"paused.mp4"), ScreenRecordManager::kStarted);
    m_manager.PauseRecord();
    EXPECT_EQ(m_manager.GetState(), ScreenRecordManager::kPaused);
    m_manager.PauseRecord();
    EXPECT_EQ(m_manager.GetState(), ScreenRecordManager::kPaused);
    // Paused: the recorder takes no audio.
    Feed(AUDIO_SINK_PLAY_MIX, 10);
    m_manager.StopRecord();
    EXPECT_EQ(m_manager.GetState(), ScreenRecordManager::kStopped);
    avtest::Recording recording = avtest::ReadRecording(Narrow(Folder()) + "/paused.mp4");
    ASSERT_TRUE(recording.valid);
    EXPECT_TRUE(AudioEntries(recording).empty());
    EXPECT_TRUE(AudioWrites().empty());
}

// A screen recording holds the screen: a window whose top rows carry a strip with a number that
// grows with every repaint is read back from the file's decoded pictures, changing as it changed.
// ffprobe reads the file as MP4 with H.264 pictures and AAC sound.
TEST_F(ScreenRecordTest, TheScreenRecordingHoldsTheScreensChangingPicture)
{
    constexpr uint32_t kUser = 0x1234;
    sharetest::StripWindow window(s_xvfb->display(), kUser, 96, 64);
    ASSERT_TRUE(window.Ready());
    ASSERT_TRUE(vyntest::WaitUntil([&] { return window.Frame() >= 2; }));
    Configure(2, 3, 1);  // the full 96 x 64 screen, 15 pictures a second
    ASSERT_EQ(m_manager.StartRecord(u"played.mp4"), ScreenRecordManager::kStarted);
    for (int block = 0; block < 12; ++block) Feed(AUDIO_SINK_PLAY_MIX, 1000);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_screens->ScreenFrames() >= 12; }));
    EXPECT_TRUE(m_manager.StopRecord());
    const uint64_t taken = m_screens->ScreenFrames();
    const std::string file = Narrow(Folder()) + "/played.mp4";

    avtest::Recording recording = avtest::ReadRecording(file);
    ASSERT_TRUE(recording.valid);
    EXPECT_EQ(recording.videoCodec, "h264");
    EXPECT_EQ(recording.audioCodec, "aac");
    const std::vector<const avtest::RecordedFrame*> pictures = avtest::Pictures(recording);
    ASSERT_GE(pictures.size(), 12u);
    EXPECT_EQ(pictures.size(), taken);
    EXPECT_EQ(recording.frameCount, pictures.size());
    // Every picture is the window's, its number never going back, and the file shows it change.
    uint32_t first = 0, last = 0;
    for (size_t n = 0; n < pictures.size(); ++n) {
        int low = -1, high = -1, frame = -1;
        ASSERT_TRUE(DecodeCameraStrip(pictures[n]->bytes.data(), 96, 96, &low, &high, &frame)) << n;
        EXPECT_EQ(static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 8), kUser) << n;
        if (n == 0) first = last = static_cast<uint32_t>(frame);
        EXPECT_GE(static_cast<uint32_t>(frame), last) << n;
        last = static_cast<uint32_t>(frame);
        if (n > 0) {
            EXPECT_GT(pictures[n]->timestampMs, pictures[n - 1]->timestampMs);
        }
    }
    EXPECT_GE(last, first + 5);
    size_t samples = 0;
    for (const avtest::RecordedFrame& block : AudioEntries(recording)) samples += block.bytes.size() / 2;
    EXPECT_GE(samples, 12u * 160u);

    const avtest::Probe probe = avtest::ProbeFile(file);
    EXPECT_NE(probe.formatName.find("mp4"), std::string::npos) << probe.formatName;
    const auto* video = probe.Stream("video");
    const auto* audio = probe.Stream("audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->at("codec_name"), "h264");
    EXPECT_EQ(video->at("width"), "96");
    EXPECT_EQ(video->at("height"), "64");
    EXPECT_EQ(video->at("nb_read_frames"), std::to_string(pictures.size()));
    EXPECT_EQ(audio->at("codec_name"), "aac");
}

// The rectangle of the settings is the part of the screen recorded.
TEST_F(ScreenRecordTest, TheRectangleOfTheSettingsIsThePartRecorded)
{
    sharetest::StripWindow window(s_xvfb->display(), 0x21, 96, 64);
    ASSERT_TRUE(window.Ready());
    Configure(2, 3, 3);  // 64 x 48 at the corner
    ASSERT_EQ(m_manager.StartRecord(u"part.mp4"), ScreenRecordManager::kStarted);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_screens->ScreenFrames() >= 3; }));
    EXPECT_TRUE(m_manager.StopRecord());
    const avtest::Recording recording = avtest::ReadRecording(Narrow(Folder()) + "/part.mp4");
    ASSERT_TRUE(recording.valid);
    EXPECT_EQ(recording.width, 64);
    EXPECT_EQ(recording.height, 48);
    const std::vector<const avtest::RecordedFrame*> pictures = avtest::Pictures(recording);
    ASSERT_FALSE(pictures.empty());
    // The rectangle holds the strip's left two thirds: the window's id, read in rows 64 wide.
    int low = -1, high = -1;
    ASSERT_TRUE(DecodeCameraStrip(pictures.back()->bytes.data(), 96, 64, &low, &high, nullptr));
    EXPECT_EQ(low, 0x21);
    EXPECT_EQ(high, 0);
}

// Writing fails mid-way (a small tmpfs that fills up, or writes failed through the test control
// where none can be mounted): the recorder takes no more pictures, the file plays up to its last
// whole fragment, and the stop says the recording failed.
TEST_F(ScreenRecordTest, AFailedWriteEndsTheRecordingAndItsStopFails)
{
    sharetest::StripWindow window(s_xvfb->display(), 0x42, 96, 64);
    ASSERT_TRUE(window.Ready());
    avtest::SmallTmpfs disk(m_dir.Path() + "/small", 1024 * 1024);
    meetingcore::LocalRecordConfig config;
    config.Values[0] = 2;
    config.Values[1] = 3;  // 15 pictures a second, a fragment each second
    config.Values[3] = 1;
    config.Folder = commonutil::ToUtf16(m_dir.Path() + (disk.Mounted() ? "/small" : "/injected"));
    ::mkdir(Narrow(config.Folder).c_str(), 0700);
    m_container.GetMeetingConfig()->SetLocalRecordConfig(&config);
    SCOPED_TRACE(disk.Mounted() ? "a tmpfs that another writer fills up" : "writes failed through the test control");

    ASSERT_EQ(m_manager.StartRecord(u"full.mp4"), ScreenRecordManager::kStarted);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_screens->ScreenFrames() >= 20; }));
    if (disk.Mounted())
        disk.FillUp();
    else
        m_screens->FailWrites(true);
    // Taking pictures ends by itself once the file has ended.
    uint64_t taken = 0;
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        const uint64_t now = m_screens->ScreenFrames();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        taken = m_screens->ScreenFrames();
        return now == taken && taken > 0;
    }, std::chrono::milliseconds(60000)));
    m_screens->FailWrites(false);
    EXPECT_FALSE(m_manager.StopRecord());
    EXPECT_EQ(m_manager.GetState(), ScreenRecordManager::kStopped);
    EXPECT_EQ(m_screens->LiveScreenRecorders(), 0);

    const avtest::Recording recording = avtest::ReadRecording(Narrow(config.Folder) + "/full.mp4");
    ASSERT_TRUE(recording.valid);
    const std::vector<const avtest::RecordedFrame*> pictures = avtest::Pictures(recording);
    ASSERT_GE(pictures.size(), 15u);
    EXPECT_LT(pictures.size(), taken);
    for (const avtest::RecordedFrame* picture : pictures) {
        int low = -1, high = -1;
        ASSERT_TRUE(DecodeCameraStrip(picture->bytes.data(), 96, 96, &low, &high, nullptr));
        EXPECT_EQ(low, 0x42);
    }
}

} // namespace
