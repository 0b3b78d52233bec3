// What the media benchmarks share: participants of one room on the local test servers, each with
// a connection and a media processor of its own, a camera fed by the benchmark whose pictures carry
// their number and capture time in the strip, and views painted into windows of a private Xvfb.
// A watcher reads the windows back, so a picture counts as shown once it is on the screen.
#pragma once

#include "AudioDevice.h"
#include "CameraStrip.h"
#include "FrameFedCamera.h"
#include "FrameworkTestEnv.h"
#include "MediaRoom.h"
#include "MultiAVMP.h"
#include "TestServers.h"
#include "VideoDevice.h"
#include "VideoDeviceTestControl.h"
#include "XvfbServer.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mediabench {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kStripMsMask = 0xFFFFFF;  // the strip carries 24 bits of milliseconds
constexpr uint32_t kStripNumberMask = 0xFFFF;
// How often the watcher reads the windows back: a painted picture is seen up to this much late.
constexpr auto kWatchPeriod = std::chrono::milliseconds(1);
// Only the components a participant's media side needs.
constexpr const char* kComponents = "libThreadPump.so;libAVDevice.so;libXvpTransport.so;libAVEnv.so;";

inline uint32_t NowMs()
{
    static const Clock::time_point epoch = Clock::now();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch).count());
}

// Milliseconds from the strip's `ms` to `now`, across the strip's wrap.
inline uint32_t StripAge(uint32_t now, uint32_t ms) { return (now - ms) & kStripMsMask; }

inline IComponentFactory* Factory() { return vyntest::ProcessFactory("bench_media_fw", kComponents); }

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

// A second of camera pictures with a texture that moves, so the encoder has a camera's work to do.
struct Clip {
    int width, height, fps;
    std::vector<std::vector<uint8_t>> pictures;
    Clip(int w, int h, int framesPerSecond) : width(w), height(h), fps(framesPerSecond)
    {
        const size_t luma = static_cast<size_t>(width) * height;
        for (int n = 0; n < fps; ++n) {
            std::vector<uint8_t> picture(luma * 3 / 2);
            for (int row = 0; row < height; ++row)
                for (int x = 0; x < width; ++x)
                    picture[row * width + x] = static_cast<uint8_t>(40 + ((x * 3 + row * 5 + 9 * n) % 160));
            std::fill(picture.begin() + static_cast<std::ptrdiff_t>(luma),
                      picture.begin() + static_cast<std::ptrdiff_t>(luma * 5 / 4), static_cast<uint8_t>(110 + n));
            std::fill(picture.begin() + static_cast<std::ptrdiff_t>(luma * 5 / 4), picture.end(),
                      static_cast<uint8_t>(140 - n));
            pictures.push_back(std::move(picture));
        }
    }
};

// One picture as a receiver got it: its number and capture time from the strip, and when it came.
struct Arrival {
    uint32_t number;
    uint32_t captureMs;
    uint32_t seenMs;
};

// Pictures of one sender in the order a receiver got them; thread-safe.
class ArrivalLog {
public:
    void Add(uint32_t number, uint32_t captureMs, uint32_t seenMs)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_arrivals.push_back(Arrival{number, captureMs, seenMs});
    }
    std::vector<Arrival> Take() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_arrivals;
    }

private:
    mutable std::mutex m_lock;
    std::vector<Arrival> m_arrivals;
};

// Pictures captured with numbers in [first, end) (16-bit numbers that may wrap).
inline bool InWindow(uint32_t number, uint32_t first, uint32_t end)
{
    return ((number - first) & kStripNumberMask) < ((end - first) & kStripNumberMask);
}

// The pictures of `arrivals` captured in the window, each once.
inline std::vector<Arrival> WindowArrivals(const std::vector<Arrival>& arrivals, uint32_t first, uint32_t end)
{
    std::vector<Arrival> out;
    std::set<uint32_t> seen;
    for (const Arrival& a : arrivals)
        if (InWindow(a.number, first & kStripNumberMask, end & kStripNumberMask) && seen.insert(a.number).second)
            out.push_back(a);
    return out;
}

// The decoded pictures of one sender as the processor hands them to a frame sink.
class DecodedSink : public IMediaDataSink {
public:
    // `drawnWidth`: the width the sender's strip was drawn at, which a sender that shrinks its
    // pictures under a low rate sends smaller.
    explicit DecodedSink(int sender, int drawnWidth = 0) : m_sender(sender & 0xFF), m_drawnWidth(drawnWidth) {}
    void OnMediaData(uint32_t, uint8_t, int32_t, const uint8_t* data, int32_t length) override
    {
        const uint32_t now = NowMs();
        MediaFrameHeader header{0, 0};
        if (length < static_cast<int32_t>(sizeof header)) return;
        std::memcpy(&header, data, sizeof header);
        int id = -1, number = -1, ms = -1;
        if (header.width <= 0 || length < static_cast<int32_t>(sizeof header) + header.width * kCameraStripRows ||
            !DecodeCameraStrip(data + sizeof header, header.width, header.width, &id, &number, &ms, m_drawnWidth) ||
            id != m_sender)
            return;
        log.Add(static_cast<uint32_t>(number), static_cast<uint32_t>(ms), now);
        width = header.width;
    }
    ArrivalLog log;
    std::atomic<int> width{0};  // of the last picture decoded

private:
    int m_sender;
    int m_drawnWidth;
};

// Windows side by side on a private Xvfb, read back every kWatchPeriod on a thread of their own:
// each new picture of the window's sender (its strip's number changed) is logged when first seen.
class PaintWatch {
public:
    // The screen holds `count` windows of `width` x `height`; DISPLAY names it from now on.
    PaintWatch(int count, int width, int height)
        : m_width(width), m_height(height),
          m_xvfb((std::to_string(count * (width + 20)) + "x" + std::to_string(height) + "x24").c_str())
    {
        if (!m_xvfb.display().empty()) m_make = XOpenDisplay(m_xvfb.display().c_str());
    }
    ~PaintWatch()
    {
        Stop();
        if (m_make) XCloseDisplay(m_make);
    }
    PaintWatch(const PaintWatch&) = delete;
    PaintWatch& operator=(const PaintWatch&) = delete;

    bool Ready() const { return m_make != nullptr; }
    // A new window for a view of `sender`'s camera; 0 when none could be made. Before Start.
    uintptr_t AddWindow(int sender, ArrivalLog* log)
    {
        if (!m_make || m_thread.joinable()) return 0;
        Window window = 0;
        vyntest::MapSideBySide(m_make, &window, 1, m_width, m_height);
        XMoveWindow(m_make, window, static_cast<int>(m_windows.size()) * (m_width + 20), 0);
        XSync(m_make, False);
        m_windows.push_back(Watched{window, sender & 0xFF, log});
        return static_cast<uintptr_t>(window);
    }
    void Start()
    {
        m_stop = false;
        m_thread = std::thread([this] { Run(); });
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    struct Watched {
        Window window;
        int sender;
        ArrivalLog* log;
        int last = -1;
    };
    void Run()
    {
        Display* display = XOpenDisplay(m_xvfb.display().c_str());
        if (!display) return;
        while (!m_stop) {
            for (Watched& w : m_windows) {
                const vyntest::WindowCapture strip = vyntest::GrabWindow(display, w.window, m_width, kCameraStripRows);
                const uint32_t now = NowMs();
                int id = -1, number = -1, ms = -1;
                if (strip.luma.empty() ||
                    !DecodeCameraStrip(strip.luma.data(), m_width, m_width, &id, &number, &ms) || id != w.sender ||
                    number == w.last)
                    continue;
                w.last = number;
                w.log->Add(static_cast<uint32_t>(number), static_cast<uint32_t>(ms), now);
            }
            std::this_thread::sleep_for(kWatchPeriod);
        }
        XCloseDisplay(display);
    }

    int m_width, m_height;
    vyntest::XvfbServer m_xvfb;
    Display* m_make = nullptr;  // owns the windows: they last as long as it
    std::vector<Watched> m_windows;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One participant: its connection logged in to the room and the media server, its processor with
// a view manager and a sound card of its own, what it sends and what it receives.
struct Participant {
    uint32_t user = 0;
    avcore::IXvpConnection* connection = nullptr;
    uint16_t room = 0;
    IVideoRenderManager* render = nullptr;
    IAudioDevice* card = nullptr;
    IMultiAVMP* processor = nullptr;
    BenchCamera camera;
    std::vector<int32_t> views;
    std::vector<int32_t> playouts;
    std::vector<std::unique_ptr<DecodedSink>> sinks;

    ~Participant() { Leave(); }

    bool Join(vyntest::TestServers& servers, IComponentFactory* factory, uint32_t id)
    {
        user = id;
        connection = vyntest::NewXvpConnection(factory);
        if (!connection) return false;
        room = vyntest::JoinTestRoom(connection, servers, user);
        if (!room || !vyntest::LoginTestMedia(connection, servers, user)) return false;
        void* object = nullptr;
        if (factory->CreateComponent(CLSID_RemoteRenderManager, IID_IVideoRenderManager, nullptr, &object) < 0)
            return false;
        render = static_cast<IVideoRenderManager*>(object);
        object = nullptr;
        if (factory->CreateComponent(CLSID_AudioDevice, IID_IAudioDevice, nullptr, &object) < 0 || !object)
            return false;
        card = static_cast<IAudioDevice*>(object);
        object = nullptr;
        if (factory->CreateComponent(CLSID_MultiAVMP, IID_IMultiAVMP, nullptr, &object) < 0) return false;
        processor = static_cast<IMultiAVMP*>(object);
        return processor->Initialize(connection, card, render, nullptr, nullptr) >= 0;
    }
    // Its camera, fed by Capture, published as media id 0.
    bool SendCamera()
    {
        return vyntest::PublishTestMedia(connection, room, user, AVMP_MEDIA_VIDEO, 0) &&
               vyntest::PublishSource(processor, AVMP_MEDIA_VIDEO, 0) &&
               processor->AddMediaSource(AVMP_MEDIA_VIDEO, "0", &camera, 1) >= 0;
    }
    // The synthetic card's first microphone (a steady tone), published as media id 0.
    bool SendMicrophone()
    {
        return card->StartCapture(0) >= 0 && vyntest::PublishTestMedia(connection, room, user, AVMP_MEDIA_AUDIO, 0) &&
               vyntest::PublishSource(processor, AVMP_MEDIA_AUDIO, 0) &&
               processor->AddMediaSource(AVMP_MEDIA_AUDIO, "0", card, 1) >= 0;
    }
    // `sender`'s camera into a view painted into `window`, its decoded pictures into a sink too.
    DecodedSink* ReceiveVideo(uint32_t sender, uintptr_t window, int drawnWidth = 0)
    {
        int32_t view = 0;
        if (!window || render->CreateView(window, nullptr, &view) < 0 || view == 0) return nullptr;
        views.push_back(view);
        sinks.push_back(std::make_unique<DecodedSink>(static_cast<int>(sender), drawnWidth));
        const std::string id = std::to_string(sender);
        if (processor->SetUserVideoFrameDataSkin(id.c_str(), AVMP_MEDIA_VIDEO, 0, "0", sinks.back().get()) < 0 ||
            processor->StartRecvMedia2(id.c_str(), AVMP_MEDIA_VIDEO, "0", static_cast<uint32_t>(view), 1) < 0)
            return nullptr;
        return sinks.back().get();
    }
    // `sender`'s microphone into a playout source of the card, which plays; the source, 0 on failure.
    int32_t ReceiveAudio(uint32_t sender)
    {
        if (playouts.empty() && card->StartPlay(0) < 0) return 0;
        const int32_t source = card->CreateAudioSource(1, 0);
        if (source <= 0) return 0;
        playouts.push_back(source);
        const std::string id = std::to_string(sender);
        return processor->StartRecvMedia2(id.c_str(), AVMP_MEDIA_AUDIO, "0", static_cast<uint32_t>(source), 1) >= 0
                   ? source
                   : 0;
    }
    // The level of a playout source as the room's audio level reads it; -1 when it has none.
    int32_t Level(int32_t source)
    {
        int32_t level = -1;
        return card && card->GetStreamLevel(source, &level, 0, 0) >= 0 ? level : -1;
    }
    // One picture of the camera, its number and capture time in its strip.
    void Capture(const Clip& clip, std::vector<uint8_t>& frame, uint32_t number)
    {
        if (!camera.sink) return;
        frame = clip.pictures[number % clip.pictures.size()];
        DrawCameraStrip(frame.data(), clip.width, static_cast<int>(user & 0xFF), number, NowMs() & kStripMsMask);
        VideoFrame picture;
        picture.width = clip.width;
        picture.height = clip.height;
        picture.data = frame.data();
        picture.length = static_cast<uint32_t>(frame.size());
        camera.sink->OnVideoFrame(0, &picture);
    }
    void Leave()
    {
        if (processor) processor->Release();  // its streams and its sources' sinks first
        processor = nullptr;
        for (int32_t view : views) render->DestroyView(view);
        views.clear();
        if (render) render->Release();
        render = nullptr;
        if (card) {
            for (int32_t source : playouts) card->DestroyAudioSource(source);
            playouts.clear();
            card->StopPlay();
            card->StopCapture();
            card->Terminate();
            card->Release();
        }
        card = nullptr;
        if (connection) {
            if (room) connection->CloseSession(room);
            connection->Release();
        }
        connection = nullptr;
    }
};

// Feeds the cameras of `senders` at `clip.fps` on one thread, all with the same picture numbers:
// Next() is the number the next pictures get.
class CameraFeed {
public:
    CameraFeed(const Clip& clip, std::vector<Participant*> senders) : m_clip(clip), m_senders(std::move(senders))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~CameraFeed()
    {
        m_stop = true;
        m_thread.join();
    }
    uint32_t Next() const { return m_next.load(); }

private:
    void Run()
    {
        std::vector<std::vector<uint8_t>> frames(m_senders.size());
        const auto period = std::chrono::microseconds(1000000 / m_clip.fps);
        auto next = Clock::now();
        while (!m_stop) {
            std::this_thread::sleep_until(next);
            next += period;
            const uint32_t number = m_next.load();
            for (size_t i = 0; i < m_senders.size(); ++i) m_senders[i]->Capture(m_clip, frames[i], number);
            m_next = number + 1;
        }
    }

    const Clip& m_clip;
    std::vector<Participant*> m_senders;
    std::atomic<bool> m_stop{false};
    std::atomic<uint32_t> m_next{0};
    std::thread m_thread;
};

// Why a room cannot be set up (null when it can): the framework and the device library loaded,
// a screen to paint into, the test servers up. Renderers made from then on paint.
inline const char* RoomUnready(const PaintWatch& watch, const vyntest::TestServers& servers)
{
    IVideoDeviceTestControl* video = Factory() ? GetVideoDeviceTestControl() : nullptr;
    if (!video) return "framework or device library not loaded";
    if (!watch.Ready()) return "no Xvfb to paint into";
    video->UseRecordingRenderer(false);
    return servers.Started() ? nullptr : "test servers did not start";
}

inline double Percentile(std::vector<double> values, double share)
{
    if (values.empty()) return 0;
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

}  // namespace mediabench
