// Network cameras end to end: the local AV device asks the AV device manager stand-in, which
// receives the network camera server's stream (GStreamer's RTSP server) or meets the scripted
// responder's malformed answers; the outcomes come back through the application's RTSP callback
// with its status record, and the pictures through the camera object as a local camera's do.
#include "LocalAVDeviceFixture.h"

#include "ClosedPort.h"
#include "RtspCamera.h"
#include "RtspFrameLog.h"
#include "RtspResponder.h"
#include "RecorderTestControl.h"
#include "RecordingReader.h"
#include "RtspText.h"
#include "TestWait.h"
#include "VideoDevice.h"
#include "av/LocalRecordVideo.h"
#include "CommonUtil/TextConvert.h"

#include <algorithm>
#include <condition_variable>
#include <atomic>
#include <dlfcn.h>
#include <filesystem>
#include <set>
#include <thread>

namespace {

struct Outcome {
    unsigned message = 0;
    int32_t urlState = 0;
    int32_t deviceId = -1;
    std::string url;
    int32_t streamState = 0;
};

class RtspDeviceTest : public avtest::LocalAVDeviceFixture {
protected:
    void BeforeDevices() override
    {
        // A camera that never answers is given up sooner than by default; answers come well
        // within it even on a loaded machine.
        m_env->SetRtspTimeoutMs(3000);
    }
    void SetUp() override
    {
        avtest::LocalAVDeviceFixture::SetUp();
        m_component.SetRtspDeviceCallback([this](unsigned message, uintptr_t address) {
            const auto* status = reinterpret_cast<const avcore::RtspStatus*>(address);
            std::lock_guard<std::mutex> guard(m_lock);
            m_outcomes.push_back(Outcome{message, status ? status->urlState : -100, status ? status->deviceId : -100,
                                         status && status->url ? status->url : "",
                                         status ? status->streamState : -100});
        });
    }
    void TearDown() override
    {
        m_component.SetRtspDeviceCallback({});
        avtest::LocalAVDeviceFixture::TearDown();
    }
    // The connection result (4102 or 4104) of camera `id`.
    bool WaitOutcome(int32_t id, Outcome* out)
    {
        return vyntest::WaitUntil([&] {
            std::lock_guard<std::mutex> guard(m_lock);
            for (const Outcome& o : m_outcomes)
                if (o.deviceId == id && o.message != avcore::AVDEV_NOTIFY_RTSP_STATE) {
                    *out = o;
                    return true;
                }
            return false;
        });
    }
    // The stream states (4103) of camera `id` so far, in order.
    std::vector<int32_t> States(int32_t id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<int32_t> states;
        for (const Outcome& o : m_outcomes)
            if (o.deviceId == id && o.message == avcore::AVDEV_NOTIFY_RTSP_STATE) states.push_back(o.streamState);
        return states;
    }
    bool WaitState(int32_t id, int32_t state)
    {
        return vyntest::WaitUntil([&] {
            std::vector<int32_t> states = States(id);
            return std::find(states.begin(), states.end(), state) != states.end();
        });
    }
    bool Listed(const std::u16string& name)
    {
        std::vector<VideoCapDeviceInfo> infos(64);
        int32_t count = 0;
        m_device->GetLocalVideoDevice(infos.data(), &count);
        for (int32_t i = 0; i < count; ++i)
            if (infos[static_cast<size_t>(i)].name == name) return infos[static_cast<size_t>(i)].flag == 2;
        return false;
    }

    std::mutex m_lock;
    std::vector<Outcome> m_outcomes;
};

// The AV device manager's log lines (FFmpeg's among them) with URL user information masked.
TEST(RtspLogMasking, UserInformationOfEveryUrlInALine)
{
    struct Row {
        const char* line;
        const char* masked;
    } rows[] = {
        {"rtsp://admin:s3cret@10.0.0.1:554/live", "rtsp://******@10.0.0.1:554/live"},
        {"Connection to tcp://admin:s3cret@127.0.0.1:554?timeout=3 failed",
         "Connection to tcp://******@127.0.0.1:554?timeout=3 failed"},
        {"two: rtsp://a:b@h/x and http://c@d/", "two: rtsp://******@h/x and http://******@d/"},
        {"a password with ? # and @: rtsp://u:p?#@x@h/", "a password with ? # and @: rtsp://******@h/"},
        {"no user: rtsp://h:554/a@b", "no user: rtsp://h:554/a@b"},
        {"mail user@example.org, no URL", "mail user@example.org, no URL"},
        {"ends at a blank: rtsp://h x@y", "ends at a blank: rtsp://h x@y"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(avenv::MaskUrlUserInfoInText(row.line), row.masked);
    }
}

TEST_F(RtspDeviceTest, ConnectionOutcomesTable)
{
    vyntest::RtspCamera server;
    ASSERT_NE(server.Port(), 0) << "the network camera server did not start";
    vyntest::RtspResponder camera(R"({"/locked": "401", "/junk": "garbage", "/quiet": "silence", "/bad": "badsdp"})");
    ASSERT_NE(camera.Port(), 0);
    vyntest::ClosedPort closed;
    const std::string refused = "rtsp://127.0.0.1:" + std::to_string(closed.Port()) + "/camera";
    const std::string credentials = std::string(vyntest::RtspCamera::kUser) + ":" + vyntest::RtspCamera::kPassword;
    struct Row {
        const char* what;
        std::string url;
        unsigned message;
        int32_t urlState;
        bool listed;
    } rows[] = {
        {"a camera that streams", server.Url("/camera"), 4102, 7, true},
        {"credentials given", server.Url("/locked", credentials), 4102, 7, true},
        {"credentials needed", server.Url("/locked"), 4104, avcore::RTSP_URL_UNAUTHORIZED, false},
        {"wrong credentials", server.Url("/locked", "admin:wrong-s3cret"), 4104, avcore::RTSP_URL_UNAUTHORIZED, false},
        {"wrong path", server.Url("/gone", credentials), 4102, avcore::RTSP_URL_NOT_FOUND, false},
        {"a coding not read (VP8)", server.Url("/vp8"), 4102, avcore::RTSP_URL_NOT_FOUND, false},
        {"server down", refused, 4102, avcore::RTSP_URL_NOT_FOUND, false},
        {"401 from the responder", camera.Url("/locked"), 4104, avcore::RTSP_URL_UNAUTHORIZED, false},
        {"garbage", camera.Url("/junk"), 4102, avcore::RTSP_URL_NOT_FOUND, false},
        {"silence", camera.Url("/quiet"), 4102, avcore::RTSP_URL_NOT_FOUND, false},
        {"malformed SDP", camera.Url("/bad"), 4102, avcore::RTSP_URL_NOT_FOUND, false},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string name = "rtsp camera " + std::to_string(index++);
        int32_t id = m_device->AddRtspDevice(name.c_str(), row.url.c_str(), 2);
        ASSERT_GE(id, 0);
        Outcome outcome;
        ASSERT_TRUE(WaitOutcome(id, &outcome));
        EXPECT_EQ(outcome.message, row.message);
        EXPECT_EQ(outcome.urlState, row.urlState);
        EXPECT_EQ(outcome.streamState, row.listed ? avcore::RTSP_STREAM_PLAYING : 0);
        EXPECT_EQ(outcome.url.find("s3cret"), std::string::npos);
        // Connecting was told first.
        EXPECT_EQ(States(id), std::vector<int32_t>{avcore::RTSP_STREAM_CONNECTING});
        if (row.listed) {
            EXPECT_TRUE(m_device->RefreshDeviceList(true, true));
            std::u16string wide(name.begin(), name.end());
            EXPECT_TRUE(Listed(wide));
            m_device->RemoveRtspDevice(id);
            EXPECT_TRUE(m_device->RefreshDeviceList(true, true));
            EXPECT_FALSE(Listed(wide));
        } else {
            m_device->RemoveRtspDevice(id);
        }
    }
    EXPECT_EQ(m_env->RtspDeviceCount(), 0);

    // Only RTSP: another scheme is refused at once.
    EXPECT_EQ(m_device->AddRtspDevice("web", ("http://127.0.0.1:" + std::to_string(camera.Port()) + "/live").c_str(), 2),
              -1);

    // The malformed SDP came as the answer to DESCRIBE, after OPTIONS; no password in a request line.
    std::vector<vyntest::RtspRequest> requests = camera.Requests();
    auto bad = std::find_if(requests.begin(), requests.end(), [](const vyntest::RtspRequest& r) { return r.path == "/bad"; });
    ASSERT_NE(bad, requests.end());
    EXPECT_EQ(bad->method, "OPTIONS");
    ASSERT_NE(bad + 1, requests.end());
    EXPECT_EQ((bad + 1)->method, "DESCRIBE");
    for (const vyntest::RtspRequest& request : requests) EXPECT_EQ(request.url.find("s3cret"), std::string::npos);
    // Nor in the SDK's log.
    std::string log = LogText();
    EXPECT_NE(log.find("AddRtspDevice: name=rtsp camera 1"), std::string::npos);
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

// The camera's own pictures reach a camera object, frame numbers advancing; the server killed
// mid-stream is reported lost, retried until it is back, reported reconnected, and its pictures
// flow again. The removal while retrying ends at once.
TEST_F(RtspDeviceTest, PicturesFlowAndComeBackAfterTheServerReturns)
{
    vyntest::RtspCamera server;
    ASSERT_NE(server.Port(), 0) << "the network camera server did not start";
    const std::string credentials = std::string(vyntest::RtspCamera::kUser) + ":" + vyntest::RtspCamera::kPassword;
    const int32_t id = m_device->AddRtspDevice("door", server.Url("/locked", credentials).c_str(), 2);
    ASSERT_GE(id, 0);
    Outcome outcome;
    ASSERT_TRUE(WaitOutcome(id, &outcome));
    ASSERT_EQ(outcome.urlState, avcore::RTSP_URL_CONNECTED);

    avtest::NetworkCapture camera(m_component.GetComponentFactory(), id);
    ASSERT_TRUE(camera.Started());
    avtest::RtspFrameLog& frames = *camera.Frames();
    EXPECT_TRUE(avtest::WaitAdvancingFrames(&frames, 5)) << ::testing::PrintToString(frames.Numbers());

    server.Kill();
    EXPECT_TRUE(WaitState(id, avcore::RTSP_STREAM_LOST));
    ASSERT_TRUE(server.Restart());
    EXPECT_TRUE(WaitState(id, avcore::RTSP_STREAM_RECONNECTED));
    EXPECT_TRUE(avtest::WaitAdvancingFrames(&frames, 5));
    EXPECT_EQ(States(id), (std::vector<int32_t>{avcore::RTSP_STREAM_CONNECTING, avcore::RTSP_STREAM_LOST,
                                               avcore::RTSP_STREAM_RECONNECTED}));

    // Lost again, and removed while it is being retried.
    server.Kill();
    EXPECT_TRUE(vyntest::WaitUntil([&] { return States(id).size() == 4; }));
    m_device->RemoveRtspDevice(id);
    EXPECT_EQ(m_env->RtspDeviceCount(), 0);
    camera.End();
    EXPECT_EQ(LogText().find("s3cret"), std::string::npos);
}

// A camera that never answers, with a time-out far longer than any wait here: its removal and the
// release of the whole component end the connecting at once, and no result is reported for it.
class RtspSlowCameraTest : public RtspDeviceTest {
protected:
    void BeforeDevices() override { m_env->SetRtspTimeoutMs(10 * 60 * 1000); }
};

TEST_F(RtspSlowCameraTest, RemovalAndReleaseWhileConnectingEndAtOnce)
{
    vyntest::RtspResponder camera(R"({"/quiet": "silence"})");
    ASSERT_NE(camera.Port(), 0);
    const int32_t removed = m_device->AddRtspDevice("quiet", camera.Url("/quiet").c_str(), 2);
    ASSERT_GE(removed, 0);
    ASSERT_TRUE(WaitState(removed, avcore::RTSP_STREAM_CONNECTING));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return !camera.Requests().empty(); }));
    std::atomic<bool> done{false};
    std::thread remover([&] {
        m_device->RemoveRtspDevice(removed);
        done = true;
    });
    EXPECT_TRUE(vyntest::WaitUntil([&] { return done.load(); }));
    remover.join();
    EXPECT_EQ(m_env->RtspDeviceCount(), 0);

    // Another one left connecting when the component is released.
    const int32_t kept = m_device->AddRtspDevice("quiet too", camera.Url("/quiet").c_str(), 2);
    ASSERT_GE(kept, 0);
    ASSERT_TRUE(WaitState(kept, avcore::RTSP_STREAM_CONNECTING));
    m_component.SetRtspDeviceCallback({});
    done = false;
    std::thread releaser([&] {
        m_component.Release();
        done = true;
    });
    EXPECT_TRUE(vyntest::WaitUntil([&] { return done.load(); }));
    releaser.join();
    // The controls went with their libraries: the AV environment unloads though FFmpeg stays.
    void* environment = dlopen("libAVEnv.so", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(environment, nullptr);
    if (environment) dlclose(environment);
    m_env = nullptr;
    m_avd = nullptr;
    m_cams = nullptr;
    m_plugins = nullptr;
    // Neither camera got to a connection result.
    std::lock_guard<std::mutex> guard(m_lock);
    for (const Outcome& o : m_outcomes) EXPECT_EQ(o.message, avcore::AVDEV_NOTIFY_RTSP_STATE);
}

// Motion JPEG as well as H.264; and bad pictures from the camera: coded pictures dropped on the way,
// the picture halving its size mid-stream. Each is got over: frames keep coming, numbers advancing.
TEST_F(RtspDeviceTest, MjpegDamagedAndResizedStreamsKeepDelivering)
{
    vyntest::RtspCamera server;
    ASSERT_NE(server.Port(), 0) << "the network camera server did not start";
    for (const char* path : {"/mjpeg", "/lossy", "/resize"}) {
        SCOPED_TRACE(path);
        const int32_t id = m_device->AddRtspDevice("bad", server.Url(path).c_str(), 2);
        ASSERT_GE(id, 0);
        Outcome outcome;
        ASSERT_TRUE(WaitOutcome(id, &outcome));
        ASSERT_EQ(outcome.urlState, avcore::RTSP_URL_CONNECTED);
        avtest::NetworkCapture camera(m_component.GetComponentFactory(), id);
        ASSERT_TRUE(camera.Started());
        // The server halves the picture after frame 30 (two seconds); drops are one in ten.
        EXPECT_TRUE(avtest::WaitAdvancingFrames(camera.Frames(), 5, 45))
            << ::testing::PrintToString(camera.Frames()->Numbers());
        camera.End();
        EXPECT_EQ(States(id), std::vector<int32_t>{avcore::RTSP_STREAM_CONNECTING});
        m_device->RemoveRtspDevice(id);
    }
}

// A network camera recorded as any camera is: three seconds in one-second segments, each a file
// that plays, whose pictures are the server's own, in order across the files.
TEST_F(RtspDeviceTest, ANetworkCameraRecordedIntoPlayableSegments)
{
    IRecorderTestControl* recorders = GetRecorderTestControl();
    ASSERT_NE(recorders, nullptr) << "libRecorder.so is not loaded from the component list";
    recorders->Reset();
    vyntest::RtspCamera server;
    ASSERT_NE(server.Port(), 0) << "the network camera server did not start";
    const int32_t id = m_device->AddRtspDevice("hall", server.Url("/camera").c_str(), 2);
    ASSERT_GE(id, 0);
    Outcome outcome;
    ASSERT_TRUE(WaitOutcome(id, &outcome));
    ASSERT_EQ(outcome.urlState, avcore::RTSP_URL_CONNECTED);

    IComponentFactory* factory = m_component.GetComponentFactory();
    void* object = nullptr;
    ASSERT_EQ(factory->CreateComponent(CLSID_VideoDevice, IID_IVideoDevice, nullptr, &object), S_OK);
    auto* camera = static_cast<IVideoDevice*>(object);
    VideoCaptureParam param;
    param.DevIndex = id;
    param.Width = avtest::kPictureWidth;
    param.Height = avtest::kPictureHeight;
    param.FrameRate = 15;
    ASSERT_EQ(camera->EnableCapture(0), S_OK);
    ASSERT_EQ(camera->SetVideoParam(&param), S_OK);
    const std::string root = m_dir.Path() + "/rtsp-rec";
    std::filesystem::create_directories(root);  // a recording makes no folders
    auto record = std::make_shared<meetingcore::LocalRecordVideo>(id, -1, camera, factory);
    ASSERT_TRUE(record->StartRecordVideo(commonutil::ToUtf16(root + "/hall.mp4"), 1, nullptr));
    record->SetSegmentLengthMs(1000); // a minute is too long for a test
    EXPECT_TRUE(vyntest::WaitUntil([&] { return recorders->FramesWritten() >= 45; }))
        << recorders->FramesWritten() << " pictures recorded";
    ASSERT_TRUE(record->StopRecordVideo());
    const int segments = record->GetSegmentNumber();
    record.reset();
    camera->StopCapture();
    camera->Release();
    m_device->RemoveRtspDevice(id);
    ASSERT_GE(segments, 2);

    size_t pictures = 0;
    int last = -1;
    for (int segment = 1; segment <= segments; ++segment) {
        const std::string file = root + "/hall_" + std::to_string(segment) + ".mp4";
        SCOPED_TRACE(file);
        avtest::Probe probe = avtest::ProbeFile(file);
        const auto* video = probe.Stream("video");
        ASSERT_NE(video, nullptr) << "ffprobe could not read it";
        EXPECT_EQ(video->at("codec_name"), "h264");
        EXPECT_EQ(video->at("width"), std::to_string(avtest::kPictureWidth));
        EXPECT_EQ(video->at("height"), std::to_string(avtest::kPictureHeight));
        avtest::Recording recording = avtest::ReadRecording(file);
        ASSERT_TRUE(recording.valid);
        for (const avtest::RecordedFrame* picture : avtest::Pictures(recording)) {
            int camera = -1, number = -1;
            ASSERT_TRUE(DecodeCameraStrip(picture->bytes.data(), recording.width, recording.width, &camera, &number,
                                          nullptr));
            EXPECT_EQ(camera, avtest::kServerCameraId);
            EXPECT_GT(number, last);
            last = number;
            ++pictures;
        }
    }
    EXPECT_GE(pictures + 1, recorders->FramesWritten());
    recorders->Reset();
}

} // namespace
