#include "MediaProcessor.h"

#include "../avdevice/CameraFont.h"
#include "../avdevice/DesktopPicture.h"
#include "AudioDevice.h"
#include "AudioSourceFeed.h"
#include "ComponentEntryHelper.h"
#include "ConfigCenter.h"
#include "MediaGrabber.h"
#include "MultiAVMP.h"
#include "MultiAVMPTestControl.h"
#include "RemoteFrameInput.h"
#include "ScreenSourceInput.h"
#include "VideoDevice.h"
#include "VideoDeviceTestControl.h"
#include "VncRemote.h"
#include "XvpConnection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_liveProcessors{0};

struct Settings {
    std::mutex lock;
    bool refuseInitialize = false;
    bool refuseOperations = false;
    int width = 320;
    int height = 240;
    int rate = 15;
    std::vector<std::string> calls;
    std::vector<uintptr_t> lastInitialize;
    std::string held;  // the operation whose calls wait in Record
    int heldCalls = 0;
    std::condition_variable heldChanged;
};

Settings& TheSettings()
{
    static Settings settings;
    return settings;
}

// Logs the call; a held operation waits here, before the processor touches anything of its own.
void Record(const std::string& call)
{
    Settings& s = TheSettings();
    std::unique_lock<std::mutex> guard(s.lock);
    s.calls.push_back(call);
    if (s.held.empty() || call.compare(0, s.held.size() + 1, s.held + " ") != 0) return;
    const std::string operation = s.held;
    ++s.heldCalls;
    s.heldChanged.notify_all();
    s.heldChanged.wait(guard, [&] { return s.held != operation; });
    --s.heldCalls;
    s.heldChanged.notify_all();
}

bool OperationsRefused()
{
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.refuseOperations;
}

std::string Text(const char* text) { return text ? text : "(null)"; }

// Decimal digits only, no sign, within the range.
bool ParseDecimal(const char* text, uint64_t max, uint64_t* out)
{
    if (!text || !*text || std::strlen(text) > 10) return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (value > max) return false;
    *out = value;
    return true;
}

bool ParseUser(const char* text, uint32_t* user)
{
    uint64_t value = 0;
    if (!ParseDecimal(text, UINT32_MAX, &value)) return false;
    *user = static_cast<uint32_t>(value);
    return true;
}

bool ParseMediaId(const char* text, uint8_t* id)
{
    uint64_t value = 0;
    if (!ParseDecimal(text, 255, &value)) return false;
    *id = static_cast<uint8_t>(value);
    return true;
}

void ReleaseIf(IUnknown* object)
{
    if (object) object->Release();
}

// A local source being consumed: the microphone through a capture sink, a camera through its
// raw-frame callback, a VNC host through the frames it pushes (ScreenSourceInput), and the shared
// media file's sound and pictures the same two ways.
class LocalSource : public IAudioDataSink, public IVideoFrameSink {
public:
    explicit LocalSource(IAudioDevice* audio) : m_audio(audio) {}
    explicit LocalSource(IVideoDevice* video) : m_video(video) {}
    explicit LocalSource(vncremote::IVncHost* screen) : m_screen(screen) {}
    explicit LocalSource(IAudioEncSource* audio) : m_mediaAudio(audio) {}
    explicit LocalSource(IVideoEncSource* video) : m_mediaVideo(video) {}
    ~LocalSource() override
    {
        if (m_screen) m_screen->Release();
        if (m_audio) {
            m_audio->RemoveDataSink(this);
            m_audio->Release();
        }
        if (m_video) {
            m_video->RemoveRawDataSink(this);
            m_video->Release();
        }
        if (m_mediaAudio) {
            m_mediaAudio->RemoveDataSink(this);
            m_mediaAudio->Release();
        }
        if (m_mediaVideo) {
            m_mediaVideo->SetRawDataCallback(nullptr);
            m_mediaVideo->Release();
        }
    }
    LocalSource(const LocalSource&) = delete;
    LocalSource& operator=(const LocalSource&) = delete;

    HRESULT Attach()
    {
        if (m_screen) return S_OK;  // the host pushes its frames
        if (m_audio) return m_audio->AddDataSink(this, AUDIO_SINK_CAPTURE);
        if (m_video) return m_video->AddRawDataSink(this);
        if (m_mediaAudio) return m_mediaAudio->AddDataSink(this);
        return m_mediaVideo->SetRawDataCallback(this);
    }
    bool IsScreen(IUnknown* host) const { return m_screen && static_cast<IUnknown*>(m_screen) == host; }
    void OnScreenFrame() { ++m_count; }
    int32_t OnAudioData(const uint8_t*, uint32_t length, int32_t) override
    {
        m_count += length;
        return 0;
    }
    void OnVideoFrame(int32_t, const VideoFrame* frame) override
    {
        if (frame) ++m_count;
    }
    uint64_t Count() const { return m_count.load(); }

private:
    IAudioDevice* m_audio = nullptr;
    IVideoDevice* m_video = nullptr;
    vncremote::IVncHost* m_screen = nullptr;
    IAudioEncSource* m_mediaAudio = nullptr;
    IVideoEncSource* m_mediaVideo = nullptr;
    std::atomic<uint64_t> m_count{0};
};

class MediaProcessor;

// One received stream, made up on a thread of its own.
class Stream {
public:
    Stream(MediaProcessor* owner, uint32_t user, int32_t type, uint8_t id, uint32_t render, IAudioSourceFeed* feed,
           WAVEFORMATEX format)
        : m_owner(owner), m_user(user), m_type(type), m_id(id), m_render(render), m_feed(feed), m_format(format)
    {
        Settings& s = TheSettings();
        std::lock_guard<std::mutex> guard(s.lock);
        m_width = s.width & ~1;
        m_height = s.height & ~1;
        m_rate = std::max(1, s.rate);
    }
    ~Stream()
    {
        Stop();
        ReleaseIf(m_feed);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    void Start()
    {
        m_thread = std::thread([this] {
            if (m_type == AVMP_MEDIA_AUDIO)
                RunAudio();
            else if (m_type == AVMP_MEDIA_SCREEN)
                RunScreen();
            else
                RunVideo();
        });
    }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> guard(m_waitLock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    void Pause(bool pause) { m_paused = pause; }
    int64_t Count() const { return m_count.load(); }

private:
    bool WaitUntil(Clock::time_point when)
    {
        std::unique_lock<std::mutex> guard(m_waitLock);
        return !m_wake.wait_until(guard, when, [this] { return m_stop; });
    }
    void RunAudio();
    void RunVideo();
    void RunScreen();

    MediaProcessor* m_owner;
    uint32_t m_user;
    int32_t m_type;
    uint8_t m_id;
    uint32_t m_render;
    IAudioSourceFeed* m_feed;  // own reference; audio only
    WAVEFORMATEX m_format;
    int m_width = 320;
    int m_height = 240;
    int m_rate = 15;
    std::atomic<bool> m_paused{false};
    std::atomic<int64_t> m_count{0};
    std::mutex m_waitLock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

using StreamKey = std::tuple<uint32_t, int32_t, uint8_t>;
using SinkKey = std::pair<uint32_t, uint8_t>;

class MediaProcessor;
std::mutex g_processorsLock;
std::vector<MediaProcessor*> g_processors;

class MediaProcessor : public componententry::NonAggregatedObject<IMultiAVMP> {
public:
    MediaProcessor()
    {
        ++g_liveProcessors;
        std::lock_guard<std::mutex> guard(g_processorsLock);
        g_processors.push_back(this);
    }
    ~MediaProcessor() override
    {
        {
            std::lock_guard<std::mutex> guard(g_processorsLock);
            g_processors.erase(std::remove(g_processors.begin(), g_processors.end(), this), g_processors.end());
        }
        StopAllStreams();
        std::map<std::pair<int32_t, uint8_t>, std::unique_ptr<LocalSource>> sources;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            sources.swap(m_sources);
        }
        sources.clear();  // a released host joins its capture thread, which may be pushing to us
        ReleaseIf(m_connection);
        ReleaseIf(m_audio);
        ReleaseIf(m_remoteRender);
        ReleaseIf(m_screenRender);
        ReleaseIf(m_config);
        --g_liveProcessors;
    }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IMultiAVMP) return E_NOINTERFACE;
        *object = static_cast<IMultiAVMP*>(this);
        NonDelegatingAddRef();
        return S_OK;
    }

    HRESULT Initialize(avcore::IXvpConnection* connection, IAudioDevice* audioDevice, IVideoRenderManager* remoteRender,
                       IVideoRenderManager* screenRender, IConfigCenter* config) override
    {
        Record("Initialize");
        {
            Settings& s = TheSettings();
            std::lock_guard<std::mutex> guard(s.lock);
            s.lastInitialize = {reinterpret_cast<uintptr_t>(connection), reinterpret_cast<uintptr_t>(audioDevice),
                                reinterpret_cast<uintptr_t>(remoteRender), reinterpret_cast<uintptr_t>(screenRender),
                                reinterpret_cast<uintptr_t>(config)};
            if (s.refuseInitialize) return E_FAIL;
        }
        if (!connection) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_connection) return E_FAIL;  // once per processor
        m_connection = Keep(connection);
        m_audio = Keep(audioDevice);
        m_remoteRender = Keep(remoteRender);
        m_screenRender = Keep(screenRender);
        m_config = Keep(config);
        return S_OK;
    }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT AddMediaSource(int32_t mediaType, const char* mediaId, IUnknown* source, int32_t flag) override
    {
        Record("AddMediaSource " + std::to_string(mediaType) + " " + Text(mediaId) + " " + std::to_string(flag));
        uint8_t id = 0;
        if (!ParseMediaId(mediaId, &id) || !source) return E_INVALIDARG;
        HRESULT ready = Ready();
        if (ready < 0) return ready;
        void* queried = nullptr;
        std::unique_ptr<LocalSource> local;
        if (mediaType == AVMP_MEDIA_AUDIO && source->QueryInterface(IID_IAudioDevice, &queried) >= 0 && queried)
            local.reset(new LocalSource(static_cast<IAudioDevice*>(queried)));
        else if (mediaType == AVMP_MEDIA_VIDEO && source->QueryInterface(IID_IVideoDevice, &queried) >= 0 && queried)
            local.reset(new LocalSource(static_cast<IVideoDevice*>(queried)));
        else if (mediaType == AVMP_MEDIA_SCREEN && source->QueryInterface(IID_IVncHost, &queried) >= 0 && queried)
            local.reset(new LocalSource(static_cast<vncremote::IVncHost*>(queried)));
        else if (mediaType == AVMP_MEDIA_AUDIO && source->QueryInterface(IID_IAudioEncSource, &queried) >= 0 && queried)
            local.reset(new LocalSource(static_cast<IAudioEncSource*>(queried)));
        else if (mediaType == AVMP_MEDIA_VIDEO && source->QueryInterface(IID_IVideoEncSource, &queried) >= 0 && queried)
            local.reset(new LocalSource(static_cast<IVideoEncSource*>(queried)));
        else
            return E_INVALIDARG;
        std::unique_ptr<LocalSource> replaced;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto found = m_sources.find({mediaType, id});
            if (found != m_sources.end()) {
                replaced = std::move(found->second);
                m_sources.erase(found);
            }
        }
        replaced.reset();  // lets go of the old one before the new one attaches to the same device
        HRESULT hr = local->Attach();
        if (hr < 0) return hr;
        std::lock_guard<std::mutex> guard(m_lock);
        m_sources[{mediaType, id}] = std::move(local);
        return S_OK;
    }
    HRESULT RemoveMediaSource(int32_t mediaType, const char* mediaId) override
    {
        Record("RemoveMediaSource " + std::to_string(mediaType) + " " + Text(mediaId));
        uint8_t id = 0;
        if (!ParseMediaId(mediaId, &id)) return E_INVALIDARG;
        std::unique_ptr<LocalSource> removed;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto found = m_sources.find({mediaType, id});
            if (found == m_sources.end()) return S_FALSE;
            removed = std::move(found->second);
            m_sources.erase(found);
        }
        return S_OK;
    }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT SetMediaSourceParam(int32_t mediaType, const char* mediaId, int32_t value) override
    {
        Record("SetMediaSourceParam " + std::to_string(mediaType) + " " + Text(mediaId) + " " + std::to_string(value));
        uint8_t id = 0;
        if (!ParseMediaId(mediaId, &id)) return E_INVALIDARG;
        HRESULT ready = Ready();
        if (ready < 0) return ready;
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sources.count({mediaType, id}) ? S_OK : E_INVALIDARG;
    }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT StartRecvMedia2(const char* userId, uint8_t mediaType, const char* mediaId, uint32_t renderId,
                            int32_t eType) override
    {
        Record("StartRecvMedia2 " + Text(userId) + " " + std::to_string(mediaType) + " " + Text(mediaId) + " " +
               std::to_string(renderId) + " " + std::to_string(eType));
        uint32_t user = 0;
        uint8_t id = 0;
        if (!ParseUser(userId, &user) || !ParseMediaId(mediaId, &id)) return E_INVALIDARG;
        HRESULT ready = Ready();
        if (ready < 0) return ready;
        IAudioSourceFeed* feed = nullptr;
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};
        if (mediaType == AVMP_MEDIA_AUDIO) {
            void* queried = nullptr;
            if (!m_audio || m_audio->QueryInterface(IID_IAudioSourceFeed, &queried) < 0 || !queried) return E_FAIL;
            feed = static_cast<IAudioSourceFeed*>(queried);
            WAVEFORMATEX device{};
            if (m_audio->GetCaptureFormat(&device) >= 0 && device.nSamplesPerSec > 0 && device.nChannels > 0)
                format = device;
        } else if (mediaType == AVMP_MEDIA_SCREEN) {
            // A screen is received only into the views of the screen render manager given at Initialize.
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_screenRender) return E_INVALIDARG;
        } else if (mediaType != AVMP_MEDIA_VIDEO || !m_remoteRender) {
            return E_INVALIDARG;
        }
        auto stream = std::make_unique<Stream>(this, user, mediaType, id, renderId, feed, format);
        std::unique_ptr<Stream> replaced;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            std::unique_ptr<Stream>& slot = m_streams[StreamKey(user, mediaType, id)];
            replaced = std::move(slot);
            slot = std::move(stream);
            slot->Start();
        }
        return S_OK;
    }
    HRESULT StopRecvMedia(const char* userId, uint8_t mediaType, const char* mediaId) override
    {
        Record("StopRecvMedia " + Text(userId) + " " + std::to_string(mediaType) + " " + Text(mediaId));
        std::unique_ptr<Stream> stopped;
        HRESULT hr = TakeStream(userId, mediaType, mediaId, &stopped);
        return hr;  // the stream ends when `stopped` goes
    }
    HRESULT PauseRecvMedia(const char* userId, uint8_t mediaType, const char* mediaId, int32_t pause) override
    {
        Record("PauseRecvMedia " + Text(userId) + " " + std::to_string(mediaType) + " " + Text(mediaId) + " " +
               std::to_string(pause));
        StreamKey key;
        HRESULT hr = ReadyKey(userId, mediaType, mediaId, &key);
        if (hr < 0) return hr;
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_streams.find(key);
        if (found == m_streams.end()) return E_INVALIDARG;
        found->second->Pause(pause != 0);
        return S_OK;
    }
    HRESULT SetUserVideoFrameDataSkin(const char* userId, int32_t mediaType, int32_t value, const char* mediaId,
                                      IMediaDataSink* sink) override
    {
        Record("SetUserVideoFrameDataSkin " + Text(userId) + " " + std::to_string(mediaType) + " " +
               std::to_string(value) + " " + Text(mediaId) + (sink ? " sink" : " null"));
        uint32_t user = 0;
        uint8_t id = 0;
        if (!ParseUser(userId, &user) || !ParseMediaId(mediaId, &id)) return E_INVALIDARG;
        if (sink) {
            HRESULT ready = Ready();
            if (ready < 0) return ready;
        }
        // Taken around every delivery too, so that a cleared sink is not called afterwards.
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        if (sink)
            m_sinks[{user, id}] = sink;
        else
            m_sinks.erase({user, id});
        return S_OK;
    }

    // Hands a frame to the sink set for that user's stream; false when none is set.
    bool Deliver(uint32_t user, uint8_t id, const uint8_t* data, int32_t length)
    {
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        auto found = m_sinks.find({user, id});
        if (found == m_sinks.end()) return false;
        found->second->OnMediaData(user, id, AVMP_MEDIA_VIDEO, data, length);
        return true;
    }
    // A frame of the host `host` sent as this processor's screen source; false when it is not one.
    bool TakeScreenFrame(IUnknown* host)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_lost) return false;
        auto found = m_sources.find({AVMP_MEDIA_SCREEN, 0});
        if (found == m_sources.end() || !found->second->IsScreen(host)) return false;
        found->second->OnScreenFrame();
        return true;
    }
    bool HasSink(uint32_t user, uint8_t id)
    {
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        return m_sinks.count({user, id}) != 0;
    }

    void LoseSession()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lost = true;
        }
        StopAllStreams();
    }
    uint64_t SourceCount(int32_t type, uint8_t id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_sources.find({type, id});
        return found == m_sources.end() ? 0 : found->second->Count();
    }
    int64_t StreamCount(uint32_t user, int32_t type, uint8_t id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_streams.find(StreamKey(user, type, id));
        return found == m_streams.end() ? -1 : found->second->Count();
    }
    int StreamTotal()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<int>(m_streams.size());
    }

private:
    template <typename T>
    static T* Keep(T* object)
    {
        if (object) object->AddRef();
        return object;
    }
    HRESULT Ready()
    {
        if (OperationsRefused()) return E_FAIL;
        std::lock_guard<std::mutex> guard(m_lock);
        return (m_connection && !m_lost) ? S_OK : E_FAIL;
    }
    // The key of a stream named by texts, once the processor can work.
    HRESULT ReadyKey(const char* userId, uint8_t mediaType, const char* mediaId, StreamKey* key)
    {
        uint32_t user = 0;
        uint8_t id = 0;
        if (!ParseUser(userId, &user) || !ParseMediaId(mediaId, &id)) return E_INVALIDARG;
        *key = StreamKey(user, mediaType, id);
        return Ready();
    }
    HRESULT TakeStream(const char* userId, uint8_t mediaType, const char* mediaId, std::unique_ptr<Stream>* taken)
    {
        StreamKey key;
        HRESULT hr = ReadyKey(userId, mediaType, mediaId, &key);
        if (hr < 0) return hr;
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_streams.find(key);
        if (found == m_streams.end()) return E_INVALIDARG;
        *taken = std::move(found->second);
        m_streams.erase(found);
        return S_OK;
    }
    void StopAllStreams()
    {
        std::map<StreamKey, std::unique_ptr<Stream>> streams;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            streams.swap(m_streams);
        }
        streams.clear();  // joins each stream's thread outside the lock
    }

    std::mutex m_lock;
    avcore::IXvpConnection* m_connection = nullptr;
    IAudioDevice* m_audio = nullptr;
    IVideoRenderManager* m_remoteRender = nullptr;
    IVideoRenderManager* m_screenRender = nullptr;
    IConfigCenter* m_config = nullptr;
    bool m_lost = false;
    std::map<std::pair<int32_t, uint8_t>, std::unique_ptr<LocalSource>> m_sources;
    std::map<StreamKey, std::unique_ptr<Stream>> m_streams;
    std::recursive_mutex m_sinkLock;
    std::map<SinkKey, IMediaDataSink*> m_sinks;
};

// A raw I420 picture as a render input takes it.
VideoFrame RawFrame(const std::vector<uint8_t>& i420, int width, int height)
{
    VideoFrame out;
    out.width = width;
    out.height = height;
    out.keyFrame = 1;
    out.data = i420.data();
    out.length = static_cast<uint32_t>(i420.size());
    return out;
}

void Stream::RunAudio()
{
    const int channels = m_format.nChannels;
    const int perBlock = static_cast<int>(m_format.nSamplesPerSec / 100);  // 10 ms
    std::vector<int16_t> block(static_cast<size_t>(perBlock) * channels);
    const double step = 2.0 * M_PI * MultiAVMPToneHz(m_user) / m_format.nSamplesPerSec;
    double phase = 0;
    auto next = Clock::now();
    bool reported = false;
    while (WaitUntil(next)) {
        next += std::chrono::milliseconds(10);
        if (m_paused) continue;
        for (int i = 0; i < perBlock; ++i) {
            auto sample = static_cast<int16_t>(std::lround(12000.0 * std::sin(phase)));
            phase += step;
            for (int c = 0; c < channels; ++c) block[static_cast<size_t>(i) * channels + c] = sample;
        }
        phase = std::fmod(phase, 2.0 * M_PI);
        HRESULT hr = m_feed->WriteSource(static_cast<int32_t>(m_render), block.data(), static_cast<uint32_t>(block.size()));
        if (hr < 0 && !reported) {
            std::fprintf(stderr, "videomp: playout source %u refused the stream of user %u\n", m_render, m_user);
            reported = true;
        }
        ++m_count;
    }
}

void Stream::RunVideo()
{
    const int width = m_width, height = m_height;
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2);
    std::vector<uint8_t> skinned(sizeof(MediaFrameHeader) + frame.size());
    const MediaFrameHeader header{width, height};
    std::memcpy(skinned.data(), &header, sizeof header);
    const std::string label = MultiAVMPVideoLabel(m_user, m_id);
    const std::u16string text(label.begin(), label.end());
    const auto start = Clock::now();
    const auto period = std::chrono::microseconds(1000000 / m_rate);
    auto next = start;
    uint32_t number = 0;
    while (WaitUntil(next)) {
        next += period;
        if (m_paused) continue;
        uint8_t* y = frame.data();
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; ++col)
                y[row * width + col] = static_cast<uint8_t>(((col + row + static_cast<int>(number) * 3) / 32 % 2) ? 150 : 90);
        std::fill(frame.begin() + static_cast<std::ptrdiff_t>(width) * height, frame.end(), 128);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        DrawCameraStrip(y, width, m_id, number, static_cast<uint32_t>(ms));
        avdevice::DrawText(frame.data(), width, height, kMultiAVMPLabelX, kMultiAVMPLabelY, MultiAVMPLabelScale(height),
                           text, 0xFFFFFF);
        VideoFrame out = RawFrame(frame, width, height);
        if (IRemoteFrameInput* input = GetRemoteFrameInput()) input->PushFrame(static_cast<int32_t>(m_render), &out);
        if (m_owner->HasSink(m_user, m_id)) {
            std::memcpy(skinned.data() + sizeof header, frame.data(), frame.size());
            m_owner->Deliver(m_user, m_id, skinned.data(), static_cast<int32_t>(skinned.size()));
        }
        ++number;
        ++m_count;
    }
}

// The received share of `m_user`: its synthetic desktop, painted into the VNC render view.
void Stream::RunScreen()
{
    constexpr int kWidth = 960, kHeight = 540;  // as the VNC viewer paints it
    std::vector<uint8_t> frame;
    const auto period = std::chrono::microseconds(1000000 / m_rate);
    auto next = Clock::now();
    uint32_t number = 0;
    bool reported = false;
    while (WaitUntil(next)) {
        next += period;
        if (m_paused) continue;
        avdevice::PaintDesktop(&frame, kWidth, kHeight, m_user, number++);
        VideoFrame out = RawFrame(frame, kWidth, kHeight);
        IRemoteFrameInput* input = GetVncRenderFrameInput();
        if (!input || !input->PushFrame(static_cast<int32_t>(m_render), &out)) {
            if (!reported) std::fprintf(stderr, "videomp: screen view %u refused the share of user %u\n", m_render, m_user);
            reported = true;
            continue;
        }
        ++m_count;
    }
}

class ScreenInput : public IScreenSourceInput {
public:
    bool PushScreenFrame(void* processor, IUnknown* host, int32_t width, int32_t height) override
    {
        if (!processor || !host || width <= 0 || height <= 0) return false;
        std::lock_guard<std::mutex> guard(g_processorsLock);
        for (MediaProcessor* candidate : g_processors)
            if (static_cast<IMultiAVMP*>(candidate) == processor) return candidate->TakeScreenFrame(host);
        return false;
    }
};

class ProcessorTestControl : public IMultiAVMPTestControl {
public:
    void RefuseInitialize(bool on) override
    {
        std::lock_guard<std::mutex> guard(TheSettings().lock);
        TheSettings().refuseInitialize = on;
    }
    void RefuseOperations(bool on) override
    {
        std::lock_guard<std::mutex> guard(TheSettings().lock);
        TheSettings().refuseOperations = on;
    }
    void LoseSession() override
    {
        std::lock_guard<std::mutex> guard(g_processorsLock);
        for (MediaProcessor* processor : g_processors) processor->LoseSession();
    }
    void SetVideoFormat(int width, int height, int rate) override
    {
        std::lock_guard<std::mutex> guard(TheSettings().lock);
        TheSettings().width = std::clamp(width, 16, 4096);
        TheSettings().height = std::clamp(height, 16, 4096);
        TheSettings().rate = std::clamp(rate, 1, 60);
    }
    bool SendShortFrame(uint32_t userId, uint8_t mediaId, int length) override
    {
        length = std::clamp(length, 0, static_cast<int>(sizeof(MediaFrameHeader)) - 1);
        const uint8_t bytes[sizeof(MediaFrameHeader)] = {};
        std::lock_guard<std::mutex> guard(g_processorsLock);
        bool sent = false;
        for (MediaProcessor* processor : g_processors) sent |= processor->Deliver(userId, mediaId, bytes, length);
        return sent;
    }
    std::vector<std::string> TakeCallLog() override
    {
        std::lock_guard<std::mutex> guard(TheSettings().lock);
        std::vector<std::string> calls;
        calls.swap(TheSettings().calls);
        return calls;
    }
    std::vector<uintptr_t> LastInitialize() override
    {
        std::lock_guard<std::mutex> guard(TheSettings().lock);
        return TheSettings().lastInitialize;
    }
    uint64_t SourceCount(int32_t mediaType, uint8_t mediaId) override
    {
        std::lock_guard<std::mutex> guard(g_processorsLock);
        uint64_t count = 0;
        for (MediaProcessor* processor : g_processors) count += processor->SourceCount(mediaType, mediaId);
        return count;
    }
    int64_t StreamCount(uint32_t userId, int32_t mediaType, uint8_t mediaId) override
    {
        std::lock_guard<std::mutex> guard(g_processorsLock);
        for (MediaProcessor* processor : g_processors) {
            int64_t count = processor->StreamCount(userId, mediaType, mediaId);
            if (count >= 0) return count;
        }
        return -1;
    }
    int LiveStreams() override
    {
        std::lock_guard<std::mutex> guard(g_processorsLock);
        int count = 0;
        for (MediaProcessor* processor : g_processors) count += processor->StreamTotal();
        return count;
    }
    int LiveProcessors() override { return g_liveProcessors.load(); }
    void HoldCalls(const std::string& operation, bool on) override
    {
        Settings& s = TheSettings();
        std::lock_guard<std::mutex> guard(s.lock);
        if (on)
            s.held = operation;
        else if (s.held == operation)
            s.held.clear();
        s.heldChanged.notify_all();
    }
    int HeldCalls() override
    {
        std::lock_guard<std::mutex> guard(TheSettings().lock);
        return TheSettings().heldCalls;
    }
    void Reset() override
    {
        Settings& s = TheSettings();
        std::lock_guard<std::mutex> guard(s.lock);
        s.held.clear();
        s.heldChanged.notify_all();
        s.refuseInitialize = s.refuseOperations = false;
        s.width = 320;
        s.height = 240;
        s.rate = 15;
        s.calls.clear();
        s.lastInitialize.clear();
    }
};

} // namespace

namespace avenv {

FRAMEWORKSDK::INonDelegatingUnknown* CreateMediaProcessor(IUnknown* outer, IUnknown* framework, HRESULT* result)
{
    return componententry::CreateNonAggregated<MediaProcessor>(outer, framework, result);
}

int LiveMediaProcessors() { return g_liveProcessors.load(); }

} // namespace avenv

extern "C" __attribute__((visibility("default"))) IScreenSourceInput* ScreenSourceInput()
{
    static ScreenInput input;
    return &input;
}

extern "C" __attribute__((visibility("default"))) IMultiAVMPTestControl* MultiAVMPTestControl()
{
    static ProcessorTestControl control;
    return &control;
}
