// Recording a camera into segments with the recorder stand-in loaded by the framework: a fake
// camera whose frames the test hands in on a stepped clock, and the synthetic camera for a stop
// while frames arrive. The files are read back with the tests' own reader.
#include "AVTestUtil.h"
#include "FrameFedCamera.h"
#include "RecordingReader.h"
#include "TestWait.h"
#include "av/LocalRecordVideo.h"
#include "av/LocalVideoDevice.h"
#include "av/LocalVideoDeviceRecord.h"
#include "VideoDeviceTestControl.h"
#include "CommonUtil/TextConvert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <vector>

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
    }
    void TearDown() override
    {
        if (m_recorders) m_recorders->Reset();
        avtest::AudioFixture::TearDown();
    }
    std::u16string Path(const std::string& tail) { return commonutil::ToUtf16(m_root + tail); }
    // A frame `step` ms after the previous one.
    void Deliver(int64_t step, bool encoded, bool key, uint32_t number = 0)
    {
        m_clock.Advance(static_cast<uint64_t>(step));
        m_payload = {0xEE, 0xEE, static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8)};
        VideoFrame frame;
        frame.encoded = encoded ? 1 : 0;
        frame.width = 320;
        frame.height = 240;
        frame.codec = 77;
        frame.keyFrame = key ? 1 : 0;
        frame.dataOffset = encoded ? 2 : 0;
        frame.data = m_payload.data();
        frame.length = static_cast<uint32_t>(m_payload.size());
        ASSERT_NE(m_camera.sink, nullptr);
        m_camera.sink->OnVideoFrame(3, &frame);
    }

    IRecorderTestControl* m_recorders = nullptr;
    std::string m_root;
    commonutil::ManualClock m_clock{1000};
    avtest::FrameFedCamera m_camera;
    std::vector<uint8_t> m_payload;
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
    EXPECT_EQ(first.frameCount, 3003u);
    EXPECT_EQ(first.frames.size(), 3003u);
    EXPECT_EQ(first.frames.back().timestampMs, 300200);
    EXPECT_EQ(second.frameCount, 48u);
    EXPECT_TRUE(second.frames.front().key);
    // The new file begins at 0 and goes on (its frames are not dropped as older than the last).
    EXPECT_EQ(second.frames.front().timestampMs, 0);
    EXPECT_EQ(second.frames[1].timestampMs, 100);
    // Encoded frames give their payload from the data offset; codec and fixed values in the header.
    EXPECT_EQ(second.frames.front().bytes, (std::vector<uint8_t>{3003 & 0xFF, 3003 >> 8}));
    EXPECT_EQ(first.codec, 77u);
    EXPECT_EQ(first.frameRate, 15);
    EXPECT_EQ(first.bitRate, 500000u);
    EXPECT_FALSE(std::filesystem::exists(m_root + "/D/cam_3.mp4"));
    EXPECT_TRUE(std::filesystem::exists(m_root + "/D/cam_1.mp4.txt"));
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
    for (const auto& frame : rec.frames) stamps.push_back(frame.timestampMs);
    EXPECT_EQ(stamps, (std::vector<int64_t>{0, 20, 40, 60, 80, 100}));
    EXPECT_EQ(rec.audio, 1u);
    EXPECT_EQ(rec.pixelFormat, kFourccI420);
    EXPECT_EQ(rec.frameRate, 15);
    EXPECT_EQ(rec.keyInterval, 30);
    EXPECT_EQ(rec.bitRate, 15u * 10000u);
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
    void* object = nullptr;
    ASSERT_EQ(m_factory->CreateComponent(CLSID_VideoDevice, IID_IVideoDevice, nullptr, &object), S_OK);
    auto* camera = static_cast<IVideoDevice*>(object);
    VideoCaptureParam param;
    param.DevIndex = 0;
    param.Width = 160;
    param.Height = 120;
    param.FrameRate = 60;
    ASSERT_EQ(camera->SetVideoParam(&param), S_OK);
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
    EXPECT_EQ(rec.frameCount, rec.frames.size());
    EXPECT_EQ(rec.width, 160);
    EXPECT_EQ(m_recorders->LiveRecorders(), 0);
}

TEST_F(LocalRecordVideoTest, FakeEncodedCameraFramesAreRecordedFromAKeyFrame)
{
    IVideoDeviceTestControl* cameras = GetVideoDeviceTestControl();
    ASSERT_NE(cameras, nullptr);
    cameras->SetFakeEncoding(4);
    void* object = nullptr;
    ASSERT_EQ(m_factory->CreateComponent(CLSID_VideoDevice, IID_IVideoDevice, nullptr, &object), S_OK);
    auto* camera = static_cast<IVideoDevice*>(object);
    VideoCaptureParam param;
    param.Width = 160;
    param.Height = 120;
    param.FrameRate = 30;
    ASSERT_EQ(camera->SetVideoParam(&param), S_OK);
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
    ASSERT_GE(rec.frames.size(), 6u);
    EXPECT_EQ(rec.codec, static_cast<uint32_t>(kFakeVideoCodec));
    EXPECT_TRUE(rec.frames.front().key);
    size_t keys = 0;
    for (const auto& frame : rec.frames) {
        EXPECT_EQ(frame.bytes.size(), 160u * 120u * 3u / 2u);  // the picture, marker left out
        keys += frame.key ? 1 : 0;
    }
    EXPECT_LT(keys, rec.frames.size());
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
    EXPECT_EQ(rec.frameCount, rec.frames.size());
    EXPECT_TRUE(video.StopDeviceRecord(1));
}

} // namespace
