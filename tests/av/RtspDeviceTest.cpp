// Network cameras end to end: the local AV device asks the AV device manager stand-in, which
// probes the scripted RTSP responder; the outcome comes back through the application's RTSP
// callback with its status record.
#include "LocalAVDeviceFixture.h"

#include "ClosedPort.h"
#include "RtspResponder.h"
#include "TestWait.h"

#include <algorithm>
#include <condition_variable>

namespace {

struct Outcome {
    unsigned message = 0;
    int32_t urlState = 0;
    int32_t deviceId = -1;
    std::string url;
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
                                         status && status->url ? status->url : ""});
        });
    }
    void TearDown() override
    {
        m_component.SetRtspDeviceCallback({});
        avtest::LocalAVDeviceFixture::TearDown();
    }
    bool WaitOutcome(int32_t id, Outcome* out)
    {
        return vyntest::WaitUntil([&] {
            std::lock_guard<std::mutex> guard(m_lock);
            for (const Outcome& o : m_outcomes)
                if (o.deviceId == id) {
                    *out = o;
                    return true;
                }
            return false;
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

TEST_F(RtspDeviceTest, ProbeOutcomesTable)
{
    vyntest::RtspResponder camera(
        R"({"/live": "ok", "/locked": "401", "/gone": "404", "/junk": "garbage", "/quiet": "silence", "/auth": "auth:admin:s3cret"})");
    ASSERT_NE(camera.Port(), 0);
    vyntest::ClosedPort closed;
    const std::string refused = "rtsp://127.0.0.1:" + std::to_string(closed.Port()) + "/live";
    struct Row {
        const char* what;
        std::string url;
        unsigned message;
        int32_t urlState;
        bool listed;
    } rows[] = {
        {"a camera that answers", camera.Url("/live"), 4102, 7, true},
        {"credentials given", camera.Url("/auth", "admin:s3cret"), 4102, 7, true},
        {"authentication required", camera.Url("/locked"), 4104, avcore::RTSP_URL_UNAUTHORIZED, false},
        {"refused connection", refused, 4102, avcore::RTSP_URL_NOT_FOUND, false},
        {"404", camera.Url("/gone"), 4102, avcore::RTSP_URL_NOT_FOUND, false},
        {"garbage", camera.Url("/junk"), 4102, avcore::RTSP_URL_NOT_FOUND, false},
        {"silence", camera.Url("/quiet"), 4102, avcore::RTSP_URL_NOT_FOUND, false},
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
        EXPECT_EQ(outcome.url.find("s3cret"), std::string::npos);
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

    // The camera saw OPTIONS, then DESCRIBE, and never a password in a request line.
    std::vector<vyntest::RtspRequest> requests = camera.Requests();
    auto live = std::find_if(requests.begin(), requests.end(), [](const vyntest::RtspRequest& r) { return r.path == "/live"; });
    ASSERT_NE(live, requests.end());
    EXPECT_EQ(live->method, "OPTIONS");
    ASSERT_NE(live + 1, requests.end());
    EXPECT_EQ((live + 1)->method, "DESCRIBE");
    for (const vyntest::RtspRequest& request : requests) EXPECT_EQ(request.url.find("s3cret"), std::string::npos);
    // Nor in the SDK's log.
    std::string log = LogText();
    EXPECT_NE(log.find("AddRtspDevice: name=rtsp camera 1"), std::string::npos);
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

} // namespace
