// Recording a camera into segments with the recorder stand-in loaded by the framework: a fake
// camera whose frames the test hands in on a stepped clock, and the synthetic camera for a stop
// while frames arrive. The MP4 files are decoded back with libavcodec and read with ffprobe.
#include "AVTestUtil.h"
#include "FrameFedCamera.h"
#include "RecorderTestControl.h"
#include "RecordingReader.h"
#include "SmallTmpfs.h"
#include "SyntheticCamera.h"
#include "TestWait.h"
#include "av/LocalRecordVideo.h"
#include "av/LocalVideoDevice.h"
#include "av/LocalVideoDeviceRecord.h"
#include "VideoDeviceTestControl.h"
#include "CommonUtil/TextConvert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using meetingcore::LocalRecordVideo;

class LocalRecordVideoTest : public avtest::AudioFixture {
protected:
    void SetUp() override
    {
        avtest::AudioFixture::SetUp();
        m_recorders = GetRecorderTestControl();
        ASSERT_NE(m_recorders, nullptr) << "libRecorder.so is not loaded from the component list";
        m_recorders->Reset();
        m_root = m_dir.Path() + "/rec";
        // A recording makes no folders: the tests' folders are there before.
        for (const char* folder : {"", "/D", "/live", "/fake", "/dev", "/three", "/voice"})
            std::filesystem::create_directories(m_root + folder);
    }
    void TearDown() override
    {
        if (m_recorders) m_recorders->Reset();
        avtest::AudioFixture::TearDown();
    }
    std::u16string Path(const std::string& tail) { return commonutil::ToUtf16(m_root + tail); }
    // A frame `step` ms after the previous one: a grey picture with the coded strip of camera 3
    // and `number`, raw or behind the fake encoding's marker (or another codec's).
    void Deliver(int64_t step, bool encoded, bool key, uint32_t number = 0)
    {
        m_clock.Advance(static_cast<uint64_t>(step));
        const size_t marker = encoded ? kFakeFrameHeaderSize : 0;
        m_payload.assign(marker + kFedWidth * kFedHeight * 3 / 2, 128);
        std::fill(m_payload.begin(), m_payload.begin() + static_cast<std::ptrdiff_t>(marker), uint8_t{0xEE});
        DrawCameraStrip(m_payload.data() + marker, kFedWidth, 3, number, 0);
        VideoFrame frame;
        frame.encoded = encoded ? 1 : 0;
        frame.width = kFedWidth;
        frame.height = kFedHeight;
        frame.codec = m_codec;
        frame.keyFrame = key ? 1 : 0;
        frame.dataOffset = static_cast<uint32_t>(marker);
        frame.data = m_payload.data();
        frame.length = static_cast<uint32_t>(m_payload.size());
        ASSERT_NE(m_camera.sink, nullptr);
        m_camera.sink->OnVideoFrame(3, &frame);
    }
    // The frame numbers of the strips of a recording's pictures.
    static std::vector<int> StripNumbers(const avtest::Recording& recording)
    {
        std::vector<int> numbers;
        for (const avtest::RecordedFrame* picture : avtest::Pictures(recording)) {
            int number = -1;
            DecodeCameraStrip(picture->bytes.data(), recording.width, recording.width, nullptr, &number, nullptr);
            numbers.push_back(number);
        }
        return numbers;
    }
    static std::string Sidecar(const std::string& path)
    {
        std::ifstream in(path + ".txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static constexpr int kFedWidth = 144;  // strip blocks of 3 pixels
    static constexpr int kFedHeight = 64;

    IRecorderTestControl* m_recorders = nullptr;
    std::string m_root;
    commonutil::ManualClock m_clock{1000};
    avtest::FrameFedCamera m_camera;
    std::vector<uint8_t> m_payload;
    int32_t m_codec = kFakeVideoCodec;
    std::vector<int32_t> m_failures;
    LocalRecordVideo::FailureCallback Failure()
    {
        return [this](int32_t index) { m_failures.push_back(index); };
    }
};

TEST_F(LocalRecordVideoTest, SegmentsRollOverAtTheFirstKeyFrameAfterTheirLength)
{
    LocalRecordVideo record(3, -1, &m_camera, m_factory, &m_clock);
    ASSERT_TRUE(record.StartRecordVideo(Path("/D/cam.mp4"), 5, Failure()));
    EXPECT_EQ(m_camera.startedIndex, 3);
    // 100 ms apart, a key frame every 7th; 5 minutes pass at frame 3000, the next key is 3003.
    for (uint32_t n = 0; n <= 3050; ++n) Deliver(n == 0 ? 0 : 100, true, n % 7 == 0, n);
    EXPECT_EQ(record.GetSegmentNumber(), 2);
    ASSERT_TRUE(record.StopRecordVideo());
    EXPECT_TRUE(m_failures.empty());

    avtest::Recording first = avtest::ReadRecording(m_root + "/D/cam_1.mp4");
    avtest::Recording second = avtest::ReadRecording(m_root + "/D/cam_2.mp4");
    ASSERT_TRUE(first.valid);
    ASSERT_TRUE(second.valid);
    EXPECT_EQ(first.videoCodec, "h264");
    EXPECT_EQ(first.width, kFedWidth);
    EXPECT_EQ(first.height, kFedHeight);
    EXPECT_EQ(first.frameCount, 3003u);
    ASSERT_EQ(avtest::Pictures(first).size(), 3003u);
    EXPECT_EQ(avtest::Pictures(first).back()->timestampMs, 300200);
    EXPECT_EQ(second.frameCount, 48u);
    ASSERT_EQ(avtest::Pictures(second).size(), 48u);
    EXPECT_TRUE(avtest::Pictures(second).front()->key);
    // The new file begins at 0 and goes on (its frames are not dropped as older than the last).
    EXPECT_EQ(avtest::Pictures(second)[0]->timestampMs, 0);
    EXPECT_EQ(avtest::Pictures(second)[1]->timestampMs, 100);
    // Every picture, from the data offset on, in order: the strips count on across the files.
    std::vector<int> numbers = StripNumbers(first);
    const std::vector<int> more = StripNumbers(second);
    numbers.insert(numbers.end(), more.begin(), more.end());
    for (size_t n = 0; n < numbers.size(); ++n) ASSERT_EQ(numbers[n], static_cast<int>(n & 0xFFFF)) << n;
    // The record's values the file does not show are in the sidecar.
    const std::string side = Sidecar(m_root + "/D/cam_1.mp4");
    EXPECT_NE(side.find("codec=" + std::to_string(static_cast<uint32_t>(kFakeVideoCodec)) + "\n"), std::string::npos)
        << side;
    EXPECT_NE(side.find("frame_rate=15\n"), std::string::npos) << side;
    EXPECT_NE(side.find("bit_rate=500000\n"), std::string::npos) << side;
    EXPECT_NE(side.find("frames=3003\n"), std::string::npos) << side;
    EXPECT_FALSE(std::filesystem::exists(m_root + "/D/cam_3.mp4"));
}

TEST_F(LocalRecordVideoTest, FramesCloserThan15MsAreDropped)
{
    LocalRecordVideo record(3, 0, &m_camera, m_factory, &m_clock);
    ASSERT_TRUE(record.StartRecordVideo(Path("/cam.mp4"), 5, Failure()));
    for (int n = 0; n <= 10; ++n) Deliver(n == 0 ? 0 : 10, false, true, static_cast<uint32_t>(n));
    ASSERT_TRUE(record.StopRecordVideo());
    avtest::Recording rec = avtest::ReadRecording(m_root + "/cam_1.mp4");
    ASSERT_TRUE(rec.valid);
    std::vector<int64_t> stamps;
    for (const avtest::RecordedFrame* picture : avtest::Pictures(rec)) stamps.push_back(picture->timestampMs);
    EXPECT_EQ(stamps, (std::vector<int64_t>{0, 20, 40, 60, 80, 100}));
    EXPECT_EQ(StripNumbers(rec), (std::vector<int>{0, 2, 4, 6, 8, 10}));
    const std::string side = Sidecar(m_root + "/cam_1.mp4");
    const std::string rate = "bit_rate=" + std::to_string(LocalRecordVideo::RawBitRate(15, kFedWidth, kFedHeight));
    for (const std::string& line :
         {std::string("audio_on=1"), std::string("frame_rate=15"), std::string("key_frame_interval=30"),
          std::string("pixel_format=808596553"), rate})
        EXPECT_NE(side.find(line + "\n"), std::string::npos) << line << side;
}

TEST_F(LocalRecordVideoTest, RefusedStartsAndFirstFrameFailures)
{
    {
        LocalRecordVideo record(3, -1, &m_camera, m_factory, &m_clock);
        for (const char* tail : {"cam.mp4", "/D/mp4", ""}) {
            std::u16string path = commonutil::ToUtf16(std::string(tail));
            if (std::string(tail) == "cam.mp4") path = u"cam.mp4";  // no '/'
            EXPECT_FALSE(record.StartRecordVideo(path, 5, Failure())) << tail;
        }
        // A folder that is not there is not made.
        EXPECT_FALSE(record.StartRecordVideo(Path("/missing/deeper/cam.mp4"), 5, Failure()));
        EXPECT_FALSE(std::filesystem::exists(m_root + "/missing"));
        m_camera.failCapture = true;
        EXPECT_FALSE(record.StartRecordVideo(Path("/cam.mp4"), 5, Failure()));
        EXPECT_EQ(m_camera.sink, nullptr);  // unregistered again
        m_camera.failCapture = false;
    }
    EXPECT_EQ(m_recorders->LiveRecorders(), 0);
    {
        // An encoded stream that does not begin with a key frame.
        LocalRecordVideo record(3, -1, &m_camera, m_factory, &m_clock);
        ASSERT_TRUE(record.StartRecordVideo(Path("/cam.mp4"), 5, Failure()));
        Deliver(0, true, false);
        EXPECT_EQ(m_failures, (std::vector<int32_t>{3}));
        EXPECT_FALSE(std::filesystem::exists(m_root + "/cam_1.mp4"));
    }
    m_failures.clear();
    {
        // The recorder refuses the file: failure reported, no more frames taken.
        LocalRecordVideo record(3, -1, &m_camera, m_factory, &m_clock);
        ASSERT_TRUE(record.StartRecordVideo(Path("/cam.mp4"), 5, Failure()));
        m_recorders->FailStart(true);
        Deliver(0, false, true);
        EXPECT_EQ(m_failures, (std::vector<int32_t>{3}));
        EXPECT_EQ(m_camera.sink, nullptr);
        m_recorders->FailStart(false);
    }
    m_failures.clear();
    {
        // A running camera's first frame comes while the start is still under way, and the
        // recorder refuses its file: the failure is reported once all the same.
        for (const bool failCapture : {false, true}) {
            SCOPED_TRACE(failCapture ? "and the capture fails to start" : "capture starts");
            LocalRecordVideo record(3, -1, &m_camera, m_factory, &m_clock);
            m_recorders->FailStart(true);
            m_camera.failCapture = failCapture;
            m_camera.onSinkAdded = [&] { Deliver(0, false, true); };
            EXPECT_TRUE(record.StartRecordVideo(Path("/cam.mp4"), 5, Failure()));
            m_camera.onSinkAdded = nullptr;
            m_camera.failCapture = false;
            m_recorders->FailStart(false);
            EXPECT_EQ(m_failures, (std::vector<int32_t>{3}));
            EXPECT_EQ(m_camera.sink, nullptr);
            EXPECT_FALSE(record.IsRecording());
            m_failures.clear();
        }
    }
    {
        // A camera's own codec is not something the recorder can encode: refused, no file.
        LocalRecordVideo record(3, -1, &m_camera, m_factory, &m_clock);
        ASSERT_TRUE(record.StartRecordVideo(Path("/other.mp4"), 5, Failure()));
        m_codec = 77;
        Deliver(0, true, true);
        m_codec = kFakeVideoCodec;
        EXPECT_EQ(m_failures, (std::vector<int32_t>{3}));
        EXPECT_FALSE(std::filesystem::exists(m_root + "/other_1.mp4"));
    }
    EXPECT_EQ(m_recorders->LiveRecorders(), 0);
    {
        // A recording started again while its recorder refuses to stop: the old recorder goes.
        LocalRecordVideo record(3, -1, &m_camera, m_factory, &m_clock);
        ASSERT_TRUE(record.StartRecordVideo(Path("/cam.mp4"), 5, Failure()));
        Deliver(0, false, true);
        m_recorders->FailStop(true);
        ASSERT_TRUE(record.StartRecordVideo(Path("/again.mp4"), 5, Failure()));
        EXPECT_EQ(m_recorders->LiveRecorders(), 1);
        m_recorders->FailStop(false);
    }
    EXPECT_EQ(m_recorders->LiveRecorders(), 0);
    EXPECT_EQ(m_camera.refs.load(), 0u);
}

TEST_F(LocalRecordVideoTest, FailureCallbackMayStopTheRecordingItCameFrom)
{
    // As the SDK's device manager does: report, then stop that device's recording, from inside
    // the frame entry point.
    meetingcore::LocalVideoDeviceRecord records(&m_clock);
    records.SetFactory(m_factory);
    ASSERT_TRUE(records.StartRecord(Path("/cam.mp4"), 3, -1, 5, &m_camera, [&](int32_t index) {
        m_failures.push_back(index);
        records.StopRecord(index);
    }));
    Deliver(0, true, false);
    EXPECT_EQ(m_failures, (std::vector<int32_t>{3}));
    EXPECT_FALSE(records.IsRecording(3));
    EXPECT_EQ(m_camera.sink, nullptr);
    EXPECT_EQ(m_recorders->LiveRecorders(), 0);
    EXPECT_EQ(m_camera.refs.load(), 0u);
}

TEST_F(LocalRecordVideoTest, ASecondStartOnARecordingDeviceIsRefusedAndTheFirstGoesOn)
{
    meetingcore::LocalVideoDeviceRecord records(&m_clock);
    records.SetFactory(m_factory);
    ASSERT_TRUE(records.StartRecord(Path("/D/first.mp4"), 3, -1, 5, &m_camera, Failure()));
    for (uint32_t n = 0; n < 5; ++n) Deliver(n == 0 ? 0 : 100, false, true, n);
    for (const char* tail : {"/D/second.mp4", "/D/first.mp4"}) {
        EXPECT_FALSE(records.StartRecord(Path(tail), 3, -1, 5, &m_camera, Failure())) << tail;
        EXPECT_TRUE(records.IsRecording(3));
    }
    for (uint32_t n = 5; n < 10; ++n) Deliver(100, false, true, n);
    EXPECT_TRUE(records.StopRecord(3));
    EXPECT_TRUE(m_failures.empty());
    EXPECT_FALSE(std::filesystem::exists(m_root + "/D/second_1.mp4"));
    const avtest::Recording first = avtest::ReadRecording(m_root + "/D/first_1.mp4");
    ASSERT_TRUE(first.valid);
    EXPECT_EQ(StripNumbers(first), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// The file system fills up mid-way (a small tmpfs; where none can be mounted, the recorder's
// writes fail as on a full disk): the recording ends at once with the failure callback, the file
// plays up to its last whole fragment, the device no longer records and its stop fails.
TEST_F(LocalRecordVideoTest, AFileSystemThatFillsUpEndsTheRecordingAtItsLastFragment)
{
    constexpr size_t kDiskBytes = 32 * 1024;
    avtest::SmallTmpfs disk(m_root + "/small", kDiskBytes);
    const std::string folder = disk.Mounted() ? m_root + "/small" : m_root + "/injected";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/cam_1.mp4";
    SCOPED_TRACE(disk.Mounted() ? "a 32 KiB tmpfs" : "writes failed through the test control");

    meetingcore::LocalVideoDeviceRecord records(&m_clock);
    records.SetFactory(m_factory);
    // As the SDK's device manager does: report, then stop that device's recording.
    std::vector<bool> callbackStops;
    ASSERT_TRUE(records.StartRecord(commonutil::ToUtf16(folder + "/cam.mp4"), 3, -1, 5, &m_camera,
                                    [&](int32_t index) {
                                        m_failures.push_back(index);
                                        callbackStops.push_back(records.StopRecord(index));
                                    }));
    uint32_t delivered = 0;
    for (; delivered < 3000 && m_failures.empty() && m_camera.sink; ++delivered) {
        if (!disk.Mounted() && delivered == 95) m_recorders->FailWrites(true);
        Deliver(delivered == 0 ? 0 : 100, false, true, delivered);
    }
    m_recorders->FailWrites(false);
    EXPECT_EQ(m_failures, (std::vector<int32_t>{3}));
    EXPECT_EQ(callbackStops, (std::vector<bool>{false}));
    EXPECT_EQ(m_camera.sink, nullptr);  // no more frames are taken
    EXPECT_FALSE(records.IsRecording(3));
    EXPECT_FALSE(records.StopRecord(3));  // the owner's own stop hears of the failure too
    EXPECT_EQ(m_recorders->LiveRecorders(), 0);

    const avtest::Recording rec = avtest::ReadRecording(file);
    ASSERT_TRUE(rec.valid);
    const std::vector<int> numbers = StripNumbers(rec);
    // Whole fragments: one a second, ten pictures 100 ms apart.
    ASSERT_GE(numbers.size(), 10u);
    EXPECT_EQ(numbers.size() % 10, 0u) << numbers.size();
    EXPECT_LT(numbers.size(), delivered);
    for (size_t n = 0; n < numbers.size(); ++n) ASSERT_EQ(numbers[n], static_cast<int>(n));
    const avtest::Probe probe = avtest::ProbeFile(file);
    ASSERT_NE(probe.Stream("video"), nullptr);
    EXPECT_EQ(probe.Stream("video")->at("nb_read_frames"), std::to_string(numbers.size()));
    if (disk.Mounted()) {
        EXPECT_LE(std::filesystem::file_size(file), kDiskBytes);
    }

    // The device records again once started anew.
    ASSERT_TRUE(records.StartRecord(Path("/D/again.mp4"), 3, -1, 5, &m_camera, Failure()));
    EXPECT_TRUE(records.IsRecording(3));
    Deliver(100, false, true, 1);
    EXPECT_TRUE(records.StopRecord(3));
}

TEST(LocalRecordVideoBitRate, RawFramesTable)
{
    struct Case {
        int32_t rate, width, height;
        uint32_t expected;
    } cases[] = {
        {15, 640, 480, 15u * 23980u}, {15, 320, 240, 15u * 10000u}, {25, 320, 240, 25u * 10000u},
        {30, 960, 720, 30u * 40000u}, {0, 640, 480, 0u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalRecordVideo::RawBitRate(c.rate, c.width, c.height), c.expected) << c.width << "x" << c.height;

    VideoFrame raw;
    raw.width = 640;
    raw.height = 480;
    RecordParam param;
    LocalRecordVideo::FillRecordParam(raw, 15, true, u"x", param);
    EXPECT_EQ(param.VideoOn, 1);
    EXPECT_EQ(param.AudioOn, 1);
    EXPECT_EQ(param.FrameRate, 15);
    EXPECT_EQ(param.Value18, 8);
    EXPECT_EQ(param.PixelFormat, kFourccI420);
    EXPECT_EQ(param.KeyFrameInterval, 30);
    EXPECT_EQ(param.Value30, 23);
    EXPECT_EQ(param.Value32, 75);
    EXPECT_EQ(param.VideoBitRate, 15u * 23980u);
    EXPECT_EQ(param.AudioSampleRate, 48000u);
    EXPECT_EQ(param.AudioChannels, 1u);
    EXPECT_EQ(param.AudioBitRate, 192000u);
    EXPECT_EQ(param.Value56, 1u);
}

TEST_F(LocalRecordVideoTest, StopWhileTheSyntheticCameraDeliversFrames)
{
    IVideoDevice* camera = vyntest::NewSyntheticCamera(m_factory, 0, 160, 120, 60);
    ASSERT_NE(camera, nullptr);
    meetingcore::LocalVideoDeviceRecord records;
    records.SetFactory(m_factory);
    for (int round = 0; round < 3; ++round) {
        uint64_t before = m_recorders->FramesWritten();
        ASSERT_TRUE(records.StartRecord(Path("/live/cam.mp4"), 0, -1, 5, camera, nullptr));
        EXPECT_TRUE(records.IsRecording(0));
        ASSERT_TRUE(vyntest::WaitUntil([&] { return m_recorders->FramesWritten() >= before + 3; }));
        EXPECT_TRUE(records.StopRecord(0));
        EXPECT_FALSE(records.IsRecording(0));
    }
    camera->StopCapture();
    camera->Release();
    avtest::Recording rec = avtest::ReadRecording(m_root + "/live/cam_1.mp4");
    ASSERT_TRUE(rec.valid);
    EXPECT_EQ(rec.frameCount, avtest::Pictures(rec).size());
    EXPECT_EQ(rec.width, 160);
    EXPECT_EQ(m_recorders->LiveRecorders(), 0);
}

TEST_F(LocalRecordVideoTest, FakeEncodedCameraFramesAreRecordedFromAKeyFrame)
{
    IVideoDeviceTestControl* cameras = GetVideoDeviceTestControl();
    ASSERT_NE(cameras, nullptr);
    cameras->SetFakeEncoding(4);
    IVideoDevice* camera = vyntest::NewSyntheticCamera(m_factory, 0, 160, 120, 30);
    ASSERT_NE(camera, nullptr);
    {
        meetingcore::LocalVideoDeviceRecord records;
        records.SetFactory(m_factory);
        ASSERT_TRUE(records.StartRecord(Path("/fake/cam.mp4"), 0, -1, 5, camera, nullptr));
        ASSERT_TRUE(vyntest::WaitUntil([&] { return m_recorders->FramesWritten() >= 6; }));
        EXPECT_TRUE(records.StopRecord(0));
    }
    camera->StopCapture();
    camera->Release();
    avtest::Recording rec = avtest::ReadRecording(m_root + "/fake/cam_1.mp4");
    ASSERT_TRUE(rec.valid);
    const std::vector<const avtest::RecordedFrame*> pictures = avtest::Pictures(rec);
    ASSERT_GE(pictures.size(), 6u);
    EXPECT_EQ(rec.videoCodec, "h264");
    EXPECT_TRUE(pictures.front()->key);
    size_t keys = 0;
    for (const avtest::RecordedFrame* picture : pictures) {
        EXPECT_EQ(picture->bytes.size(), 160u * 120u * 3u / 2u);  // the picture, marker left out
        keys += picture->key ? 1 : 0;
    }
    EXPECT_LT(keys, pictures.size());
    // In order; the recording's own StartCapture restarts the camera, whose count then begins at
    // 0 again.
    const std::vector<int> numbers = StripNumbers(rec);
    for (size_t n = 1; n < numbers.size(); ++n) {
        if (numbers[n] != 0) {
            EXPECT_GT(numbers[n], numbers[n - 1]) << n;
        }
    }
}

TEST_F(LocalRecordVideoTest, CameraRecordsOfTheLocalVideoDeviceAndTheirStopAtRemoval)
{
    IVideoDeviceTestControl* cameras = GetVideoDeviceTestControl();
    ASSERT_NE(cameras, nullptr);
    cameras->SetCameras({{0, 0, u"cam-a", u"Camera A", 0}, {1, 0, u"cam-b", u"Camera B", 0}}, false);
    meetingcore::LocalVideoDevice video(&m_config);
    ASSERT_EQ(video.Init(m_factory), S_OK);
    ASSERT_EQ(video.GetRecords().size(), 2u);
    EXPECT_FALSE(video.StartDeviceRecord(Path("/dev/x.mp4"), 5, -1, 5, nullptr));  // no such camera
    EXPECT_FALSE(video.IsDeviceRecording(5));
    ASSERT_TRUE(video.StartDeviceRecord(Path("/dev/b.mp4"), 1, -1, 5, nullptr));
    EXPECT_TRUE(video.IsDeviceRecording(1));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_recorders->FramesWritten() >= 3; }));

    // Camera B is unplugged: its recording ends with a complete file before the camera goes.
    cameras->SetCameras({{0, 0, u"cam-a", u"Camera A", 0}}, false);
    std::vector<meetingcore::VideoDeviceRecord> added, removed;
    video.RefreshVideoDevices(m_factory, added, removed);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_FALSE(video.IsDeviceRecording(1));
    EXPECT_EQ(m_recorders->LiveRecorders(), 0);
    avtest::Recording rec = avtest::ReadRecording(m_root + "/dev/b_1.mp4");
    ASSERT_TRUE(rec.valid);
    EXPECT_GE(rec.frameCount, 3u);
    EXPECT_EQ(rec.frameCount, avtest::Pictures(rec).size());
    EXPECT_TRUE(video.StopDeviceRecord(1));
}

TEST_F(LocalRecordVideoTest, ThreeSecondsOfTheSyntheticCameraRollOverIntoPlayableSegments)
{
    void* object = nullptr;
    ASSERT_EQ(m_factory->CreateComponent(CLSID_VideoDevice, IID_IVideoDevice, nullptr, &object), S_OK);
    auto* camera = static_cast<IVideoDevice*>(object);
    VideoCaptureParam param;
    param.DevIndex = 0;
    param.Width = 320;
    param.Height = 240;
    param.FrameRate = 15;
    // Not capturing before the recording starts it, so the strip counts from 0 once.
    ASSERT_EQ(camera->EnableCapture(0), S_OK);
    ASSERT_EQ(camera->SetVideoParam(&param), S_OK);
    auto record = std::make_shared<LocalRecordVideo>(0, -1, camera, m_factory);
    ASSERT_TRUE(record->StartRecordVideo(Path("/three/cam.mp4"), 1, nullptr));
    record->SetSegmentLengthMs(1000);  // a minute is too long for a test
    ASSERT_TRUE(vyntest::WaitUntil([&] { return m_recorders->FramesWritten() >= 45; }));
    ASSERT_TRUE(record->StopRecordVideo());
    const int segments = record->GetSegmentNumber();
    record.reset();
    camera->StopCapture();
    camera->Release();
    ASSERT_GE(segments, 2);
    EXPECT_FALSE(std::filesystem::exists(m_root + "/three/cam_" + std::to_string(segments + 1) + ".mp4"));

    uint64_t frames = 0;
    int lastNumber = -1;
    for (int segment = 1; segment <= segments; ++segment) {
        const std::string file = m_root + "/three/cam_" + std::to_string(segment) + ".mp4";
        SCOPED_TRACE(file);
        avtest::Probe probe = avtest::ProbeFile(file);
        EXPECT_NE(probe.formatName.find("mp4"), std::string::npos) << probe.formatName;
        ASSERT_EQ(probe.streams.size(), 1u);
        const auto* video = probe.Stream("video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->at("codec_name"), "h264");
        EXPECT_EQ(video->at("width"), "320");
        EXPECT_EQ(video->at("height"), "240");
        avtest::Recording rec = avtest::ReadRecording(file);
        ASSERT_TRUE(rec.valid);
        const std::vector<const avtest::RecordedFrame*> pictures = avtest::Pictures(rec);
        ASSERT_FALSE(pictures.empty());
        EXPECT_EQ(video->at("nb_read_frames"), std::to_string(pictures.size()));
        EXPECT_EQ(rec.frameCount, pictures.size());
        frames += pictures.size();
        // The file lasts from its first picture to one period past its last.
        const double expected = (pictures.back()->timestampMs - pictures.front()->timestampMs) / 1000.0 + 1.0 / 15;
        EXPECT_NEAR(probe.duration, expected, 0.05);
        EXPECT_EQ(pictures.front()->timestampMs, 0);
        EXPECT_TRUE(pictures.front()->key);
        // Every segment but the last runs its length, and ends at the first frame past it (a
        // loaded machine may delay the camera's thread by a few periods); each picture carries
        // the camera's strip, in order across the files.
        if (segment < segments) {
            EXPECT_GE(pictures.back()->timestampMs, 1000 - 4 * 1000 / 15);
            EXPECT_LT(pictures.back()->timestampMs, 1000);
        }
        for (const avtest::RecordedFrame* picture : pictures) {
            int id = -1, number = -1;
            ASSERT_TRUE(DecodeCameraStrip(picture->bytes.data(), 320, 320, &id, &number, nullptr));
            EXPECT_EQ(id, 0);
            EXPECT_GT(number, lastNumber);
            lastNumber = number;
        }
    }
    // Every picture the recorder took is in the files (within the one a stop may meet).
    EXPECT_LE(frames, m_recorders->FramesWritten());
    EXPECT_GE(frames + 1, m_recorders->FramesWritten());
}

// With an audio index the recorder takes the microphone's sound into the same file.
TEST_F(LocalRecordVideoTest, AnAudioIndexRecordsTheMicrophoneIntoTheFile)
{
    IVideoDevice* camera = vyntest::NewSyntheticCamera(m_factory, 0, 160, 120, 15);
    ASSERT_NE(camera, nullptr);
    {
        auto record = std::make_shared<LocalRecordVideo>(0, 0, camera, m_factory);
        ASSERT_TRUE(record->StartRecordVideo(Path("/voice/cam.mp4"), 1, nullptr));
        // Half a second of 16-bit sound at the card's rate, whatever that is, and some pictures.
        ASSERT_TRUE(vyntest::WaitUntil([&] {
            return m_recorders->FramesWritten() >= 5 && m_recorders->SoundBytes() >= 48000;
        }));
        ASSERT_TRUE(record->StopRecordVideo());
    }
    camera->StopCapture();
    camera->Release();
    const std::string file = m_root + "/voice/cam_1.mp4";
    avtest::Recording rec = avtest::ReadRecording(file);
    ASSERT_TRUE(rec.valid);
    EXPECT_EQ(rec.videoCodec, "h264");
    EXPECT_EQ(rec.audioCodec, "aac");
    EXPECT_EQ(rec.channels, 1);
    int16_t peak = 0;
    size_t samples = 0;
    for (const avtest::RecordedFrame& frame : rec.frames) {
        if (frame.flag != avtest::kAudioFrame) continue;
        for (size_t i = 0; i + 1 < frame.bytes.size(); i += 2) {
            const int16_t sample = static_cast<int16_t>(frame.bytes[i] | (frame.bytes[i + 1] << 8));
            peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(sample)));
        }
        samples += frame.bytes.size() / 2;
    }
    // Every sample taken is in the file (the last block filled up with silence), and it is the
    // microphone's tone, not silence.
    EXPECT_GE(samples * 2, m_recorders->SoundBytes());
    EXPECT_GT(peak, 1000);
    const avtest::Probe probe = avtest::ProbeFile(file);
    ASSERT_NE(probe.Stream("audio"), nullptr);
    EXPECT_EQ(probe.Stream("audio")->at("codec_name"), "aac");
    EXPECT_EQ(probe.Stream("audio")->at("sample_rate"), std::to_string(rec.sampleRate));
    ASSERT_NE(probe.Stream("video"), nullptr);
    EXPECT_NE(Sidecar(file).find("audio=1\n"), std::string::npos) << Sidecar(file);
}

// A recording stopped mid-segment is complete; one whose process dies is readable up to its last
// fragment (one per key frame, every 15 pictures here).
TEST_F(LocalRecordVideoTest, StoppedAndKilledRecordingsAreReadable)
{
    constexpr int kWidth = 160, kHeight = 120, kPictures = 40;
    struct Row {
        const char* name;
        bool killed;
        size_t least, most;  // pictures readable
    } rows[] = {{"stopped", false, kPictures, kPictures}, {"killed", true, 30, kPictures}};
    std::filesystem::create_directories(m_root);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = m_root + "/" + row.name + ".mp4";
        const std::u16string wide = commonutil::ToUtf16(file);
        void* object = nullptr;
        ASSERT_EQ(m_factory->CreateComponent(CLSID_Recorder, IID_IRecorder, nullptr, &object), S_OK);
        auto* recorder = static_cast<IRecorder*>(object);
        // Records 40 pictures, then stops, or tells the parent and waits to be killed.
        auto record = [&](int ready) {
            VideoFrame raw;
            raw.width = kWidth;
            raw.height = kHeight;
            RecordParam param;
            LocalRecordVideo::FillRecordParam(raw, 15, false, wide.c_str(), param);
            param.KeyFrameInterval = 15;
            if (recorder->Start(&param) != 0) return false;
            std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 128);
            for (int n = 0; n < kPictures; ++n) {
                DrawCameraStrip(picture.data(), kWidth, 5, static_cast<uint32_t>(n), 0);
                if (recorder->WriteVideo(n * 66, picture.data(), static_cast<uint32_t>(picture.size()), 1) != S_OK)
                    return false;
            }
            if (ready < 0) return recorder->Stop() == S_OK;
            const char done = 1;
            if (write(ready, &done, 1) != 1) return false;
            for (;;) pause();
        };
        if (!row.killed) {
            ASSERT_TRUE(record(-1));
            recorder->Close();
        } else {
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(ready[0]);
                record(ready[1]);
                _exit(1);
            }
            close(ready[1]);
            char done = 0;
            const bool recorded = read(ready[0], &done, 1) == 1;
            close(ready[0]);
            kill(child, SIGKILL);
            int status = 0;
            waitpid(child, &status, 0);
            ASSERT_TRUE(recorded) << "the child did not record";
        }
        recorder->Release();

        avtest::Recording rec = avtest::ReadRecording(file);
        ASSERT_TRUE(rec.valid);
        const std::vector<const avtest::RecordedFrame*> pictures = avtest::Pictures(rec);
        EXPECT_GE(pictures.size(), row.least);
        EXPECT_LE(pictures.size(), row.most);
        for (size_t n = 0; n < pictures.size(); ++n) {
            int number = -1;
            ASSERT_TRUE(DecodeCameraStrip(pictures[n]->bytes.data(), kWidth, kWidth, nullptr, &number, nullptr));
            EXPECT_EQ(number, static_cast<int>(n));
            EXPECT_EQ(pictures[n]->timestampMs, static_cast<int64_t>(n) * 66);
        }
        avtest::Probe probe = avtest::ProbeFile(file);
        ASSERT_NE(probe.Stream("video"), nullptr);
        EXPECT_EQ(probe.Stream("video")->at("codec_name"), "h264");
        EXPECT_EQ(probe.Stream("video")->at("nb_read_frames"), std::to_string(pictures.size()));
    }
}

} // namespace
