// What one received video stream costs against the bare decoding and painting of its frames.
// The same 640x480 VP8 frames (coded once, before the clock runs) go two ways at 15 frames/s:
//   bare:     VideoDecoder, packed to I420, handed to a view of the remote render manager;
//   received: sent as RTP through the local media server to a media processor that receives the
//             stream (depacketizing, buffering, decoding) into a view of the same kind.
// Both views paint into windows of a private Xvfb server, through MIT-SHM (shm) or with XPutImage
// (xputimage: the server started without the extension). Two iterations, each measuring both ways
// for ten seconds, in turn first; the figures are their sums. Counters: us_per_frame of each way
// (the process's CPU time per frame painted; the sending thread's own CPU time is left out, the
// media server is a process of its own), their ratio (goal: within 1.5), the frames painted of
// those fed, and x_us_per_frame, the X server's own CPU time per frame painted (where MIT-SHM
// saves most).
#include "MediaBenchRoom.h"
#include "MediaLink.h"
#include "PackedPicture.h"
#include "RemoteFrameInput.h"
#include "VideoCodec.h"
#include "Vp8Payload.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFps = 15;
constexpr int kClipFrames = 150;
constexpr uint32_t kSender = 71;
constexpr uint32_t kReceiver = 72;
using avmedia::kVideoClockRate;
using avmedia::kVideoPayloadType;
constexpr auto kWarmUp = std::chrono::seconds(2);
constexpr auto kMeasured = std::chrono::seconds(10);
constexpr auto kServerWarmUp = std::chrono::seconds(8);

double CpuMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The shared camera pictures, coded once: ten seconds of them, looped; the first is the key frame.
const std::vector<std::vector<uint8_t>>& CodedClip()
{
    static const std::vector<std::vector<uint8_t>> clip = [] {
        std::vector<std::vector<uint8_t>> frames;
        const mediabench::Clip pictures(kWidth, kHeight, kFps);
        avmedia::VideoEncoder encoder;
        avmedia::VideoEncoderSettings settings;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.frameRate = kFps;
        if (!encoder.Configure(settings)) return frames;
        const size_t luma = static_cast<size_t>(kWidth) * kHeight;
        for (int n = 0; n < kClipFrames; ++n) {
            const std::vector<uint8_t>& picture = pictures.pictures[static_cast<size_t>(n) % pictures.pictures.size()];
            avmedia::I420Planes planes;
            planes.y = picture.data();
            planes.u = picture.data() + luma;
            planes.v = picture.data() + luma * 5 / 4;
            planes.strideY = kWidth;
            planes.strideU = planes.strideV = kWidth / 2;
            planes.width = kWidth;
            planes.height = kHeight;
            std::vector<uint8_t> frame;
            bool key = false;
            if (!encoder.Encode(planes, &frame, &key) || frame.empty() || (n == 0 && !key)) return decltype(frames){};
            frames.push_back(std::move(frame));
        }
        return frames;
    }();
    return clip;
}

// Calls `step(n)` for n = 0, 1, ... on the 15/s beat until stopped, on a thread of its own whose
// CPU time is kept apart.
class Beat {
public:
    explicit Beat(std::function<void(uint32_t)> step)
        : m_thread([this, step = std::move(step)] {
              clockid_t clock;
              pthread_getcpuclockid(pthread_self(), &clock);
              m_clock = clock;
              m_ready = true;
              auto next = Clock::now();
              for (uint32_t n = 0; !m_stop.load(); ++n) {
                  std::this_thread::sleep_until(next);
                  next += std::chrono::microseconds(1000000 / kFps);
                  step(n);
                  ++m_steps;
              }
          })
    {
        while (!m_ready.load()) std::this_thread::yield();
    }
    ~Beat()
    {
        m_stop = true;
        m_thread.join();
    }
    double CpuMs() const { return ::CpuMs(m_clock.load()); }
    uint64_t Steps() const { return m_steps.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ready{false};
    std::atomic<clockid_t> m_clock{};
    std::atomic<uint64_t> m_steps{0};
    std::thread m_thread;
};

// A mapped window of the frames' size and a remote view painting into it.
struct PaintedView {
    Display* display = nullptr;
    Window window = 0;
    IVideoRenderManager* render = nullptr;
    int32_t view = 0;

    bool Open(IComponentFactory* factory)
    {
        display = XOpenDisplay(nullptr);
        if (!display) return false;
        vyntest::MapSideBySide(display, &window, 1, kWidth, kHeight);
        void* object = nullptr;
        if (factory->CreateComponent(CLSID_RemoteRenderManager, IID_IVideoRenderManager, nullptr, &object) < 0)
            return false;
        render = static_cast<IVideoRenderManager*>(object);
        return render->CreateView(static_cast<uintptr_t>(window), nullptr, &view) >= 0 && view != 0;
    }
    ~PaintedView()
    {
        if (render) {
            if (view) render->DestroyView(view);
            render->Release();
        }
        if (display) XCloseDisplay(display);
    }
};

// The CPU time of another process of ours (the X server) so far; 0 when it cannot be read.
double ProcessCpuMs(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t g_xServer = 0;

struct Figures {
    double cpuMs = 0;
    double xServerMs = 0;
    int frames = 0;
    uint64_t fed = 0;
    void Add(const Figures& more)
    {
        cpuMs += more.cpuMs;
        xServerMs += more.xServerMs;
        frames += more.frames;
        fed += more.fed;
    }
    double UsPerFrame() const { return frames > 0 ? cpuMs * 1000.0 / frames : 0; }
    double XServerUsPerFrame() const { return frames > 0 ? xServerMs * 1000.0 / frames : 0; }
};

// Runs the warm-up and the measured time while `beat` feeds; `senderBeat`: the beat's own CPU time
// (sending) is left out.
Figures Measure(IVideoDeviceTestControl* video, int32_t view, const Beat& beat, bool senderBeat,
                std::chrono::seconds measured = kMeasured)
{
    auto beatMs = [&] { return senderBeat ? beat.CpuMs() : 0.0; };
    std::this_thread::sleep_for(kWarmUp);
    const int framesBefore = video->ViewFrames(view);
    const uint64_t fedBefore = beat.Steps();
    const double cpuBefore = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - beatMs();
    const double xBefore = ProcessCpuMs(g_xServer);
    std::this_thread::sleep_for(measured);
    Figures figures;
    figures.cpuMs = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - beatMs() - cpuBefore;
    figures.xServerMs = ProcessCpuMs(g_xServer) - xBefore;
    figures.frames = video->ViewFrames(view) - framesBefore;
    figures.fed = beat.Steps() - fedBefore;
    return figures;
}

// Decoding and painting alone.
bool MeasureBare(IComponentFactory* factory, IVideoDeviceTestControl* video, Figures* out,
                 std::chrono::seconds measured = kMeasured)
{
    PaintedView painted;
    IRemoteFrameInput* input = GetRemoteFrameInput();
    if (!painted.Open(factory) || !input) return false;
    const auto& clip = CodedClip();
    avmedia::VideoDecoder decoder;
    picture::GuardedBuffer packed;
    // The decoding is the measured work: done on the beat, whose CPU time is counted here.
    Beat beat([&](uint32_t n) {
        const auto& frame = clip[n % clip.size()];
        avmedia::I420Planes picture;
        if (!decoder.Decode(frame.data(), frame.size(), &picture)) return;
        picture::I420Layout layout;
        if (avmedia::PackPicture(picture, 0, &packed, &layout) != avmedia::PackResult::Packed) return;
        VideoFrame shown;
        shown.width = layout.width;
        shown.height = layout.height;
        shown.data = packed.Data();
        shown.length = static_cast<uint32_t>(packed.Size());
        input->PushFrame(painted.view, &shown);
    });
    *out = Measure(video, painted.view, beat, false, measured);
    return true;
}

// The sender: a media login of its own and a link that sends the coded clip, without encoding.
struct ClipSender {
    avcore::IXvpConnection* connection = nullptr;
    uint16_t room = 0;
    avmedia::MediaLink link;
    std::unique_ptr<avmedia::RtpSender> stream;
    avmedia::Vp8Packetizer packetizer;
    avmedia::PayloadList payloads;
    std::atomic<bool> keyAsked{false};
    uint32_t position = 0;

    bool Start(vyntest::TestServers& servers, IComponentFactory* factory)
    {
        connection = vyntest::NewXvpConnection(factory);
        if (!connection) return false;
        room = vyntest::JoinTestRoom(connection, servers, kSender);
        avcore::XvpMediaSession session{};
        avcore::IXvpConnection* c = connection;
        if (!room || !vyntest::PublishTestMedia(c, room, kSender, AVMP_MEDIA_VIDEO, 0) ||
            !vyntest::LoginTestMedia(c, servers, kSender) || c->GetMediaSession(&session) < 0 ||
            !link.Open(session, [c](uint32_t u, uint8_t t, uint8_t i, bool on) {
                return c->SubscribeMedia(u, t, i, on ? 1 : 0) >= 0;
            }))
            return false;
        stream = link.AddSender(avmedia::kLinkVideo, 0, kVideoPayloadType, kVideoClockRate, [this](uint32_t) { keyAsked = true; });
        return stream != nullptr;
    }
    // The next frame of the looped clip; a receiver that asks for a key frame gets the clip's first.
    void SendNext(uint32_t n)
    {
        const auto& clip = CodedClip();
        if (keyAsked.exchange(false)) position = 0;
        const auto& frame = clip[position++ % clip.size()];
        if (!packetizer.Packetize(frame.data(), frame.size(), &payloads)) return;
        const uint32_t timestamp = n * (kVideoClockRate / kFps);
        for (size_t i = 0; i < payloads.Count(); ++i)
            stream->Send(payloads.Data(i), payloads.Size(i), timestamp, i + 1 == payloads.Count());
    }
    ~ClipSender()
    {
        stream.reset();
        link.Close();
        if (connection) {
            if (room) connection->CloseSession(room);
            connection->Release();
        }
    }
};

// The stream received by a media processor, through its public interface, into a view of its own
// (no frame sink: only what a shown stream needs).
bool MeasureReceived(IComponentFactory* factory, IVideoDeviceTestControl* video, Figures* out)
{
    vyntest::TestServers servers(vyntest::kMediaRoomScript);
    if (!servers.Started()) return false;
    ClipSender sender;
    mediabench::Participant receiver;
    if (!sender.Start(servers, factory) || !receiver.Join(servers, factory, kReceiver)) return false;
    PaintedView painted;
    if (!painted.Open(factory)) return false;
    const std::string id = std::to_string(kSender);
    if (receiver.processor->StartRecvMedia2(id.c_str(), AVMP_MEDIA_VIDEO, "0", static_cast<uint32_t>(painted.view),
                                            1) < 0)
        return false;
    {
        Beat beat([&](uint32_t n) { sender.SendNext(n); });
        *out = Measure(video, painted.view, beat, true);
    }
    receiver.Leave();  // its streams stop before the view goes
    return true;
}

void BM_ReceivedStreamAgainstBareDecodeAndPaint(benchmark::State& state)
{
    const bool sharedMemory = state.range(0) != 0;
    std::vector<std::string> extra;
    if (!sharedMemory) extra = {"-extension", "MIT-SHM"};
    vyntest::XvfbServer xvfb("1280x720x24", extra);  // DISPLAY for the renderers made from here on
    IComponentFactory* factory = mediabench::Factory();
    IVideoDeviceTestControl* video = GetVideoDeviceTestControl();
    if (xvfb.display().empty() || !factory || !video || CodedClip().empty()) {
        state.SkipWithError("Xvfb, the framework, the device library or the encoder did not start");
        return;
    }
    video->UseRecordingRenderer(false);
    g_xServer = xvfb.pid();
    // A new X server spends its first seconds of painting on more than the pictures: those go unmeasured.
    Figures bare, received;
    if (!MeasureBare(factory, video, &bare, kServerWarmUp)) {
        state.SkipWithError("the view did not start");
        return;
    }
    bare = Figures{};
    // Each iteration measures both ways, in turn first.
    bool bareFirst = true;
    for (auto _ : state) {
        Figures bareNow, receivedNow;
        const bool measured = bareFirst ? MeasureBare(factory, video, &bareNow) &&
                                              MeasureReceived(factory, video, &receivedNow)
                                        : MeasureReceived(factory, video, &receivedNow) &&
                                              MeasureBare(factory, video, &bareNow);
        if (!measured) {
            state.SkipWithError("a view or the received stream did not start");
            return;
        }
        bare.Add(bareNow);
        received.Add(receivedNow);
        bareFirst = !bareFirst;
    }
    const double ratio = bare.UsPerFrame() > 0 ? received.UsPerFrame() / bare.UsPerFrame() : 0;
    state.counters["bare_us_per_frame"] = bare.UsPerFrame();
    state.counters["received_us_per_frame"] = received.UsPerFrame();
    state.counters["ratio"] = ratio;
    state.counters["bare_frames"] = bare.frames;
    state.counters["received_frames"] = received.frames;
    state.counters["fed"] = static_cast<double>(received.fed);
    state.counters["bare_x_us_per_frame"] = bare.XServerUsPerFrame();
    state.counters["received_x_us_per_frame"] = received.XServerUsPerFrame();
    std::printf("reception (%s): bare decode and paint %.0f us/frame (%d of %llu frames painted), received stream "
                "%.0f us/frame (%d of %llu), ratio %.2f (goal: at most 1.5); the X server %.0f and %.0f us/frame\n",
                sharedMemory ? "MIT-SHM" : "XPutImage", bare.UsPerFrame(), bare.frames,
                static_cast<unsigned long long>(bare.fed), received.UsPerFrame(), received.frames,
                static_cast<unsigned long long>(received.fed), ratio, bare.XServerUsPerFrame(),
                received.XServerUsPerFrame());
}
BENCHMARK(BM_ReceivedStreamAgainstBareDecodeAndPaint)
    ->ArgName("shm")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
