// Glass-to-glass latency of video among three participants of one room through the local media
// server: each sends a 640x360 camera at 15 frames/s through its own media processor and receives
// the other two into views and frame sinks. Every picture carries in its strip the time it was
// captured on the benchmark's clock; a receiver's frame sink reads it when the decoded picture
// arrives. Counters: p50_ms and p95_ms of those latencies, frames (pictures received) and
// received_share (of those sent to the receivers), and cpu_ms_per_s, the process's CPU time per
// participant per second of streaming (encoding, sending, receiving, decoding, views; the media
// server is a process of its own). Goal: p95 below 150 ms on the loopback with nothing injected.
#include "FrameFedCamera.h"
#include "FrameworkTestEnv.h"
#include "MediaRoom.h"
#include "MultiAVMP.h"
#include "TestServers.h"
#include "VideoDevice.h"
#include "VideoDeviceTestControl.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 15;
constexpr int kParticipants = 3;
constexpr uint32_t kFirstUser = 61;
constexpr auto kWarmUp = std::chrono::seconds(2);     // first key frames and subscriptions
constexpr auto kMeasured = std::chrono::seconds(10);  // per iteration
constexpr uint32_t kStripMsMask = 0xFFFFFF;           // the strip carries 24 bits of milliseconds
// Only the components a participant's media side needs.
constexpr const char* kComponents = "libThreadPump.so;libAVDevice.so;libXvpTransport.so;libAVEnv.so;";

const Clock::time_point g_epoch = Clock::now();

uint32_t NowMs()
{
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_epoch).count());
}

double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

IComponentFactory* Factory()
{
    static IComponentFactory* factory = [] {
        static vyntest::TempDir dir("bench_g2g_fw");
        IUnknown* framework = nullptr;
        void* object = nullptr;
        if (vyntest::LoadFramework(dir.Path(), kComponents, &framework) != S_OK || !framework)
            return static_cast<IComponentFactory*>(nullptr);
        framework->QueryInterface(IID_IComponentFactory, &object);
        return static_cast<IComponentFactory*>(object);
    }();
    return factory;
}

// The fed camera as a media processor takes a source: through QueryInterface.
class BenchCamera : public avtest::FrameFedCamera {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IVideoDevice) return E_NOINTERFACE;
        *object = static_cast<IVideoDevice*>(this);
        AddRef();
        return S_OK;
    }
};

// Camera pictures with a texture that moves, so the encoder has a camera's work to do.
struct Clip {
    static constexpr int kPictures = kFps;
    std::vector<std::vector<uint8_t>> pictures;
    Clip()
    {
        const size_t luma = static_cast<size_t>(kWidth) * kHeight;
        for (int n = 0; n < kPictures; ++n) {
            std::vector<uint8_t> picture(luma * 3 / 2);
            for (int row = 0; row < kHeight; ++row)
                for (int x = 0; x < kWidth; ++x)
                    picture[row * kWidth + x] = static_cast<uint8_t>(40 + ((x * 3 + row * 5 + 9 * n) % 160));
            std::fill(picture.begin() + static_cast<std::ptrdiff_t>(luma),
                      picture.begin() + static_cast<std::ptrdiff_t>(luma * 5 / 4), static_cast<uint8_t>(110 + n));
            std::fill(picture.begin() + static_cast<std::ptrdiff_t>(luma * 5 / 4), picture.end(),
                      static_cast<uint8_t>(140 - n));
            pictures.push_back(std::move(picture));
        }
    }
};

// Takes the latency of every picture it is handed while the measurement runs.
class LatencySink : public IMediaDataSink {
public:
    void OnMediaData(uint32_t, uint8_t, int32_t, const uint8_t* data, int32_t length) override
    {
        const uint32_t now = NowMs();
        MediaFrameHeader header{0, 0};
        if (length < static_cast<int32_t>(sizeof header)) return;
        std::memcpy(&header, data, sizeof header);
        int id = -1, number = -1, ms = -1;
        if (header.width != kWidth || length < static_cast<int32_t>(sizeof header) + header.width * 8 ||
            !DecodeCameraStrip(data + sizeof header, header.width, header.width, &id, &number, &ms))
            return;
        if (!measuring.load()) return;
        std::lock_guard<std::mutex> guard(lock);
        latencies.push_back(static_cast<double>((now - static_cast<uint32_t>(ms)) & kStripMsMask));
    }
    std::atomic<bool> measuring{false};
    std::mutex lock;
    std::vector<double> latencies;
};

// One participant: its connection logged in to the room and the media server, its processor
// sending its camera, and what it receives of the others.
struct Participant {
    uint32_t user = 0;
    avcore::IXvpConnection* connection = nullptr;
    uint16_t room = 0;
    IVideoRenderManager* render = nullptr;
    IMultiAVMP* processor = nullptr;
    BenchCamera camera;
    std::vector<int32_t> views;
    std::vector<std::unique_ptr<LatencySink>> sinks;
    std::atomic<uint64_t> fed{0};

    bool Join(vyntest::TestServers& servers, IComponentFactory* factory, uint32_t id)
    {
        user = id;
        connection = vyntest::NewXvpConnection(factory);
        if (!connection) return false;
        room = vyntest::JoinTestRoom(connection, servers, user);
        // Its camera is published: the media server forwards only that.
        if (!room || !vyntest::PublishTestMedia(connection, room, user, AVMP_MEDIA_VIDEO, 0) ||
            !vyntest::LoginTestMedia(connection, servers, user))
            return false;
        void* object = nullptr;
        if (factory->CreateComponent(CLSID_RemoteRenderManager, IID_IVideoRenderManager, nullptr, &object) < 0)
            return false;
        render = static_cast<IVideoRenderManager*>(object);
        object = nullptr;
        if (factory->CreateComponent(CLSID_MultiAVMP, IID_IMultiAVMP, nullptr, &object) < 0) return false;
        processor = static_cast<IMultiAVMP*>(object);
        return processor->Initialize(connection, nullptr, render, nullptr, nullptr) >= 0 &&
               vyntest::PublishSource(processor, AVMP_MEDIA_VIDEO, 0) &&
               processor->AddMediaSource(AVMP_MEDIA_VIDEO, "0", &camera, 1) >= 0;
    }
    bool Receive(uint32_t sender)
    {
        int32_t view = 0;
        if (render->CreateView(0x1234, nullptr, &view) < 0 || view == 0) return false;
        views.push_back(view);
        sinks.push_back(std::make_unique<LatencySink>());
        const std::string id = std::to_string(sender);
        return processor->SetUserVideoFrameDataSkin(id.c_str(), AVMP_MEDIA_VIDEO, 0, "0", sinks.back().get()) >= 0 &&
               processor->StartRecvMedia2(id.c_str(), AVMP_MEDIA_VIDEO, "0", static_cast<uint32_t>(view), 1) >= 0;
    }
    // One picture of the camera, its capture time in its strip.
    void Capture(const Clip& clip, std::vector<uint8_t>& frame, uint32_t number)
    {
        if (!camera.sink) return;
        frame = clip.pictures[number % Clip::kPictures];
        DrawCameraStrip(frame.data(), kWidth, static_cast<int>(user & 0xFF), number, NowMs() & kStripMsMask);
        VideoFrame picture;
        picture.width = kWidth;
        picture.height = kHeight;
        picture.data = frame.data();
        picture.length = static_cast<uint32_t>(frame.size());
        camera.sink->OnVideoFrame(0, &picture);
        ++fed;
    }
    void Leave()
    {
        if (processor) processor->Release();  // its streams and its camera's sink first
        processor = nullptr;
        for (int32_t view : views) render->DestroyView(view);
        views.clear();
        if (render) render->Release();
        render = nullptr;
        if (connection) {
            if (room) connection->CloseSession(room);
            connection->Release();
        }
        connection = nullptr;
    }
};

double Percentile(std::vector<double> values, double share)
{
    if (values.empty()) return 0;
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

void BM_GlassToGlassThreeParticipants(benchmark::State& state)
{
    IComponentFactory* factory = Factory();
    IVideoDeviceTestControl* video = GetVideoDeviceTestControl();
    if (!factory || !video) {
        state.SkipWithError("framework or device library not loaded");
        return;
    }
    video->UseRecordingRenderer(true);  // views without windows: the picture is kept, not painted
    vyntest::TestServers servers(vyntest::kMediaRoomScript);
    if (!servers.Started()) {
        state.SkipWithError("test servers did not start");
        return;
    }
    std::vector<std::unique_ptr<Participant>> participants;
    for (int i = 0; i < kParticipants; ++i) {
        participants.push_back(std::make_unique<Participant>());
        if (!participants.back()->Join(servers, factory, kFirstUser + static_cast<uint32_t>(i))) {
            state.SkipWithError("a participant did not join");
            for (auto& p : participants) p->Leave();
            return;
        }
    }
    for (auto& receiver : participants)
        for (auto& sender : participants)
            if (receiver != sender && !receiver->Receive(sender->user)) {
                state.SkipWithError("a stream was not received");
                for (auto& p : participants) p->Leave();
                return;
            }

    // One capture thread for the three cameras, each on the camera's own 15/s beat.
    const Clip clip;
    std::atomic<bool> stop{false};
    std::thread cameras([&] {
        std::vector<std::vector<uint8_t>> frames(kParticipants);
        const auto period = std::chrono::microseconds(1000000 / kFps);
        auto next = Clock::now();
        for (uint32_t number = 0; !stop.load(); ++number) {
            std::this_thread::sleep_until(next);
            next += period;
            for (int i = 0; i < kParticipants; ++i) participants[i]->Capture(clip, frames[i], number);
        }
    });
    std::this_thread::sleep_for(kWarmUp);

    std::vector<double> all;
    double cpuMs = 0, seconds = 0;
    uint64_t fed = 0;
    for (auto _ : state) {
        uint64_t fedBefore = 0;
        for (auto& p : participants) fedBefore += p->fed.load();
        for (auto& p : participants)
            for (auto& sink : p->sinks) sink->measuring = true;
        const double cpuBefore = ProcessCpuMs();
        const auto start = Clock::now();
        std::this_thread::sleep_for(kMeasured);
        for (auto& p : participants)
            for (auto& sink : p->sinks) sink->measuring = false;
        cpuMs += ProcessCpuMs() - cpuBefore;
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        for (auto& p : participants) fed += p->fed.load();
        fed -= fedBefore;
    }
    stop = true;
    cameras.join();
    for (auto& p : participants)
        for (auto& sink : p->sinks) {
            std::lock_guard<std::mutex> guard(sink->lock);
            all.insert(all.end(), sink->latencies.begin(), sink->latencies.end());
        }
    for (auto& p : participants) p->Leave();
    video->UseRecordingRenderer(false);

    state.counters["p50_ms"] = Percentile(all, 0.50);
    state.counters["p95_ms"] = Percentile(all, 0.95);
    state.counters["frames"] = static_cast<double>(all.size());
    // Each picture fed goes to the other two.
    state.counters["received_share"] = fed ? static_cast<double>(all.size()) / (2.0 * static_cast<double>(fed)) : 0;
    state.counters["cpu_ms_per_s"] = seconds > 0 ? cpuMs / seconds / kParticipants : 0;
}
BENCHMARK(BM_GlassToGlassThreeParticipants)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
