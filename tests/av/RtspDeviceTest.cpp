// Network cameras end to end: the local AV device asks the AV device manager stand-in, which
// receives the network camera server's stream (GStreamer's RTSP server) or meets the scripted
// responder's malformed answers; the outcomes come back through the application's RTSP callback
// with its status record, and the pictures through the camera object as a local camera's do.
#include "LocalAVDeviceFixture.h"

#include "ClosedPort.h"
#include "RtspCamera.h"
#include "RtspResponder.h"
#include "TestWait.h"
#include "VideoDevice.h"

#include <algorithm>
#include <condition_variable>
#include <set>

namespace {

struct Outcome {
    unsigned message = 0;
    int32_t urlState = 0;
    int32_t deviceId = -1;
    std::string url;
    int32_t streamState = 0;
};

// The server's pictures are 640x480, 320x240 once /resize halved them; its strip names camera 7.
constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 480;
constexpr int kServerCameraId = 7;

// The frame numbers a camera object hands to its sinks, read from the strip at the picture's
// width (the frame resampled to it when the picture was smaller).
class RtspFrameLog : public IVideoFrameSink {
public:
    void OnVideoFrame(int32_t, const VideoFrame* frame) override
    {
        if (!frame || frame->encoded || frame->width != kPictureWidth) return;
        int number = -1;
        for (int pictureWidth : {kPictureWidth, kPictureWidth / 2}) {
            std::vector<uint8_t> strip(static_cast<size_t>(pictureWidth) * kCameraStripRows);
            const int rowScale = pictureWidth == kPictureWidth ? 1 : 2;
            for (int row = 0; row < kCameraStripRows; ++row)
                for (int x = 0; x < pictureWidth; ++x)
                    strip[static_cast<size_t>(row * pictureWidth + x)] =
                        frame->data[static_cast<size_t>(row * rowScale) * kPictureWidth + x * kPictureWidth / pictureWidth];
            int id = -1, n = -1;
            if (DecodeCameraStrip(strip.data(), pictureWidth, pictureWidth, &id, &n, nullptr) && id == kServerCameraId) {
                number = n;
                break;
            }
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_numbers.push_back(number);
    }
    std::vector<int> Numbers()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_numbers;
    }

private:
    std::mutex m_lock;
    std::vector<int> m_numbers;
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
    // A camera object capturing the network camera `id` at the picture's size into `log`.
    IVideoDevice* Capture(int32_t id, RtspFrameLog* log)
    {
        void* object = nullptr;
        EXPECT_EQ(m_component.GetComponentFactory()->CreateComponent(CLSID_VideoDevice, IID_IVideoDevice, nullptr, &object),
                  S_OK);
        auto* camera = static_cast<IVideoDevice*>(object);
        if (!camera) return nullptr;
        EXPECT_EQ(camera->AddRawDataSink(log), S_OK);
        VideoCaptureParam param;
        param.DevIndex = id;
        param.Width = kPictureWidth;
        param.Height = kPictureHeight;
        param.FrameRate = 15;
        EXPECT_EQ(camera->StartCapture(&param), S_OK);
        return camera;
    }
    static void EndCapture(IVideoDevice* camera, RtspFrameLog* log)
    {
        if (!camera) return;
        camera->StopCapture();
        camera->RemoveRawDataSink(log);
        camera->Release();
    }
    // Waits until, among the frames from now on, `count` decoded frames numbered above `above`
    // follow the decoded frame before them by a small step forward (as a camera's frames do, a
    // skipped one or two included): a garbled strip reads as jumps.
    static bool WaitAdvancingFrames(RtspFrameLog* log, int count, int above = -1)
    {
        const size_t start = log->Numbers().size();
        return vyntest::WaitUntil([&] {
            std::vector<int> numbers = log->Numbers();
            int advancing = 0, last = -1;
            for (size_t i = start; i < numbers.size(); ++i) {
                if (numbers[i] < 0) continue;
                if (last > above && numbers[i] > last && numbers[i] - last <= 5) ++advancing;
                last = numbers[i];
            }
            return advancing >= count;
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

    RtspFrameLog frames;
    IVideoDevice* camera = Capture(id, &frames);
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(WaitAdvancingFrames(&frames, 5)) << ::testing::PrintToString(frames.Numbers());

    server.Kill();
    EXPECT_TRUE(WaitState(id, avcore::RTSP_STREAM_LOST));
    ASSERT_TRUE(server.Restart());
    EXPECT_TRUE(WaitState(id, avcore::RTSP_STREAM_RECONNECTED));
    EXPECT_TRUE(WaitAdvancingFrames(&frames, 5));
    EXPECT_EQ(States(id), (std::vector<int32_t>{avcore::RTSP_STREAM_CONNECTING, avcore::RTSP_STREAM_LOST,
                                               avcore::RTSP_STREAM_RECONNECTED}));

    // Lost again, and removed while it is being retried.
    server.Kill();
    EXPECT_TRUE(vyntest::WaitUntil([&] { return States(id).size() == 4; }));
    m_device->RemoveRtspDevice(id);
    EXPECT_EQ(m_env->RtspDeviceCount(), 0);
    EndCapture(camera, &frames);
    EXPECT_EQ(LogText().find("s3cret"), std::string::npos);
}

// Bad pictures from the camera: coded pictures dropped on the way, and the picture halving its
// size mid-stream. Each is got over: frames keep coming with advancing numbers.
TEST_F(RtspDeviceTest, DamagedAndResizedStreamsKeepDelivering)
{
    vyntest::RtspCamera server;
    ASSERT_NE(server.Port(), 0) << "the network camera server did not start";
    for (const char* path : {"/lossy", "/resize"}) {
        SCOPED_TRACE(path);
        const int32_t id = m_device->AddRtspDevice("bad", server.Url(path).c_str(), 2);
        ASSERT_GE(id, 0);
        Outcome outcome;
        ASSERT_TRUE(WaitOutcome(id, &outcome));
        ASSERT_EQ(outcome.urlState, avcore::RTSP_URL_CONNECTED);
        RtspFrameLog frames;
        IVideoDevice* camera = Capture(id, &frames);
        ASSERT_NE(camera, nullptr);
        // The server halves the picture after frame 30 (two seconds); drops are one in ten.
        EXPECT_TRUE(WaitAdvancingFrames(&frames, 5, 45)) << ::testing::PrintToString(frames.Numbers());
        EndCapture(camera, &frames);
        EXPECT_EQ(States(id), std::vector<int32_t>{avcore::RTSP_STREAM_CONNECTING});
        m_device->RemoveRtspDevice(id);
    }
}

} // namespace
