#include "MediaProcessor.h"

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
#include "../avdevice/AudioResampler.h"
#include "media/AudioCodec.h"
#include "media/AudioJitter.h"
#include "media/MediaLink.h"
#include "media/RateControl.h"
#include "media/VideoCodec.h"
#include "media/VideoReceiveBuffer.h"
#include "media/Vp8Payload.h"

#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <tuple>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_liveProcessors{0};

struct Settings {
    std::mutex lock;
    bool refuseInitialize = false;
    bool refuseOperations = false;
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

using avmedia::kAudioPayloadType;
using avmedia::kVideoClockRate;
using avmedia::kVideoPayloadType;
// Frames waiting for a source's sending thread; the oldest goes when a new one finds it full, so a
// slow encoder drops pictures instead of delaying them.
constexpr size_t kSendQueueDepth = 3;
// A receiver that wants a key frame asks at once, then again after this gap, doubled after each
// request up to the bound: a receiver on a choked link must not add to it. The bound is short
// next to a freeze: the answer to an earlier request may have been lost to the same choke, and
// the sender and the media server space key frames by themselves.
constexpr auto kKeyFrameRequestGap = std::chrono::milliseconds(250);
constexpr auto kKeyFrameRequestGapMax = std::chrono::milliseconds(1000);
// The longest an asked key frame waits for a queue on the way to go (a path whose jitter looks
// like a queue must still get its key frames).
constexpr auto kKeyFrameHold = std::chrono::milliseconds(3000);
constexpr int kDefaultFrameRate = 15;
// A VNC host captures its desktop every 40 ms; text and edges of a screen want more bits per pixel
// than a camera's picture.
constexpr int kScreenFrameRate = 25;
// The largest camera picture sent while the room sets no size.
constexpr int kMaxCameraWidth = 640;
constexpr int kMaxCameraHeight = 480;

// The media link's type of a processor's media type: a shared screen is 3 on the wire, where 0 is
// the address registration.
uint8_t LinkTypeOf(int32_t mediaType)
{
    if (mediaType == AVMP_MEDIA_AUDIO) return avmedia::kLinkAudio;
    if (mediaType == AVMP_MEDIA_SCREEN) return avmedia::kLinkScreen;
    return avmedia::kLinkVideo;
}

void ProcessorLog(const std::string& line) { std::fprintf(stderr, "videomp: %s\n", line.c_str()); }

// What a camera's capture parameters ask of its stream; 0 = not asked, the processor's own
// choice then stands.
struct StreamAsk {
    int width = 0;
    int height = 0;
    int frameRate = 0;
    int bitrateKbps = 0;
};

// Bounds of an ask a stream can carry: the receivers decode at most 4096x2304.
constexpr int kAskMinSide = 16;
constexpr int kAskMaxWidth = 4096;
constexpr int kAskMaxHeight = 2304;
constexpr int kAskMaxFrameRate = 120;
constexpr int kAskMinBitrate = 16000;     // bit/s
constexpr int kAskMaxBitrate = 50000000;  // bit/s

// The ask in `param`; false, with the reason in `why`, for values no stream can take. The size is
// taken even (the encoder's chroma halves it); the encoder's own frame rate, when given, wins over
// the capture rate.
bool ReadStreamAsk(const VideoCaptureParam& param, StreamAsk* ask, std::string* why)
{
    const bool sized = param.Width != 0 || param.Height != 0;
    if (sized && (param.Width < kAskMinSide || param.Width > kAskMaxWidth || param.Height < kAskMinSide ||
                  param.Height > kAskMaxHeight)) {
        *why = "size " + std::to_string(param.Width) + "x" + std::to_string(param.Height);
        return false;
    }
    const int rate = param.EncoderFrameRate != 0 ? param.EncoderFrameRate : param.FrameRate;
    if (rate < 0 || rate > kAskMaxFrameRate || param.FrameRate < 0) {
        *why = "frame rate " + std::to_string(rate);
        return false;
    }
    if (param.BitRate != 0 && (param.BitRate < kAskMinBitrate || param.BitRate > kAskMaxBitrate)) {
        *why = "bit rate " + std::to_string(param.BitRate);
        return false;
    }
    ask->width = sized ? param.Width & ~1 : 0;
    ask->height = sized ? param.Height & ~1 : 0;
    ask->frameRate = rate;
    ask->bitrateKbps = param.BitRate / 1000;
    return true;
}

// One unit of work for a sending thread: a picture (I420) or a piece of 16-bit PCM.
struct SendItem {
    std::vector<uint8_t> bytes;
    int width = 0;
    int height = 0;
    Clock::time_point captured;
};

class MediaProcessor;

// A local source being consumed: the microphone through a capture sink, a camera through its
// raw-frame callback, a VNC host through the frames it pushes (ScreenSourceInput), and the shared
// media file's sound and pictures the same two ways. What a device hands over is queued for the
// source's own sending thread, which encodes it and sends it on the processor's media link; the
// device's thread never waits for an encoder.
class LocalSource : public IAudioDataSink, public IVideoFrameSink {
public:
    LocalSource(MediaProcessor* owner, int32_t type, uint8_t id) : m_owner(owner), m_type(type), m_id(id) {}
    ~LocalSource() override
    {
        // No delivery runs once the device let go of us; then the thread and the stream go.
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
        {
            std::lock_guard<std::mutex> guard(m_queueLock);
            m_stop = true;
        }
        m_queueChanged.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    LocalSource(const LocalSource&) = delete;
    LocalSource& operator=(const LocalSource&) = delete;

    void Set(IAudioDevice* audio) { m_audio = audio; }
    void Set(IVideoDevice* video) { m_video = video; }
    void Set(vncremote::IVncHost* screen) { m_screen = screen; }
    void Set(IAudioEncSource* audio) { m_mediaAudio = audio; }
    void Set(IVideoEncSource* video) { m_mediaVideo = video; }

    // A camera's or microphone's pictures and sound are sent only while the participant publishes
    // them; a shared file or screen is published by being added.
    bool IsDevice() const { return m_audio || m_video; }
    // Once this returns with `on` false nothing more of this source is sent: what waits is dropped
    // and a send under way has ended. Published again, a camera starts with a key frame.
    void SetPublished(bool on)
    {
        const bool was = m_published.exchange(on);
        if (on) {
            if (!was) {
                *m_keyAskedAt = std::numeric_limits<Clock::rep>::max();
                *m_keyWanted = true;
            }
            return;
        }
        {
            std::lock_guard<std::mutex> guard(m_queueLock);
            m_queue.clear();
        }
        std::lock_guard<std::mutex> guard(m_sendLock);
        m_framer.Clear();  // no sound of before the close goes out with a later publication
    }

    HRESULT Attach()
    {
        if (m_screen) {
            m_thread = std::thread([this] { Run(); });
            return S_OK;  // the host pushes its pictures
        }
        m_format = WAVEFORMATEX{WAVE_FORMAT_PCM, 1, avmedia::kAudioSampleRate, avmedia::kAudioSampleRate * 2, 2, 16, 0};
        if (m_audio) m_audio->GetCaptureFormat(&m_format);
        if (m_mediaAudio) m_mediaAudio->GetFormat(&m_format);
        if (m_video) {
            // A camera whose parameters ask what no stream can carry is sent as if they asked nothing.
            StreamAsk ask;
            if (ReadAsk(&ask)) m_ask = ask;
        }
        m_thread = std::thread([this] { Run(); });
        if (m_audio) return m_audio->AddDataSink(this, AUDIO_SINK_CAPTURE);
        if (m_video) return m_video->AddRawDataSink(this);
        if (m_mediaAudio) return m_mediaAudio->AddDataSink(this);
        return m_mediaVideo->SetRawDataCallback(this);
    }
    bool IsScreen(IUnknown* host) const { return m_screen && static_cast<IUnknown*>(m_screen) == host; }
    void OnScreenFrame(const uint8_t* i420, int32_t width, int32_t height)
    {
        ++m_count;
        SendItem item;
        item.bytes.assign(i420, i420 + static_cast<size_t>(width) * height * 3 / 2);
        item.width = width;
        item.height = height;
        item.captured = Clock::now();
        Queue(std::move(item));
    }
    int32_t OnAudioData(const uint8_t* data, uint32_t length, int32_t) override
    {
        if (!data || length < 2) return 0;
        m_count += length;
        SendItem item;
        item.bytes.assign(data, data + (length & ~1u));
        Queue(std::move(item));
        return 0;
    }
    void OnVideoFrame(int32_t, const VideoFrame* frame) override
    {
        if (!frame) return;
        ++m_count;
        const size_t need = static_cast<size_t>(frame->width) * frame->height * 3 / 2;
        if (frame->encoded || frame->width < 16 || frame->height < 16 || (frame->width | frame->height) & 1 ||
            !frame->data || frame->length < need) {
            if (!m_refusedFrame.exchange(true)) ProcessorLog("a source frame that is no raw I420 picture is not sent");
            return;
        }
        SendItem item;
        item.bytes.assign(frame->data, frame->data + need);
        item.width = frame->width;
        item.height = frame->height;
        item.captured = Clock::now();
        Queue(std::move(item));
    }
    uint64_t Count() const { return m_count.load(); }
    uint64_t Sent() const { return m_sent.load(); }
    uint64_t KeyFrameRequests() const
    {
        std::lock_guard<std::mutex> guard(m_senderLock);
        return m_sender ? m_sender->KeyFrameRequests() : 0;
    }
    bool Rates(int* kbps, int* frameRate) const
    {
        const int64_t rates = m_rates.load();
        if (rates == 0) return false;
        if (kbps) *kbps = static_cast<int>(rates >> 32);
        if (frameRate) *frameRate = static_cast<int>(rates & 0xFFFFFFFF);
        return true;
    }
    // The automatic-adjust switch (0 or 1, kept: a video stream follows its receivers' loss
    // either way, within the room's rates) and, for a camera, what its capture parameters now
    // ask, from the next picture on. Anything else is refused and the stream goes on as it was.
    HRESULT SetParam(int32_t value)
    {
        if (value != 0 && value != 1) {
            ProcessorLog("source " + std::to_string(m_type) + "/" + std::to_string(m_id) +
                         ": parameter value " + std::to_string(value) + " refused (0 or 1)");
            return E_INVALIDARG;
        }
        if (m_video) {
            StreamAsk ask;
            if (!ReadAsk(&ask)) return E_INVALIDARG;
            std::lock_guard<std::mutex> guard(m_askLock);
            m_ask = ask;
        }
        m_param = value;
        return S_OK;
    }

private:
    void Queue(SendItem item)
    {
        if (!m_published) return;  // nothing of an unpublished source is even encoded
        {
            std::lock_guard<std::mutex> guard(m_queueLock);
            if (m_queue.size() >= kSendQueueDepth) {
                m_droppedBytes += m_queue.front().bytes.size();
                m_queue.pop_front();
            }
            m_queue.push_back(std::move(item));
        }
        m_queueChanged.notify_one();
    }
    void Run();
    bool EnsureSender();
    // The stream failed (its link closed for a new media login, or the send failed): it is
    // opened again for the next item.
    void DropSender()
    {
        std::lock_guard<std::mutex> guard(m_senderLock);
        m_sender.reset();
        m_linkAttempts = 0;
        if (m_videoEncoder) m_videoEncoder->RequestKeyFrame();  // a new receiver side starts clean
    }
    // The camera's ask; false, logged, when its parameters ask what no stream can carry. A camera
    // without parameters asks nothing.
    bool ReadAsk(StreamAsk* ask)
    {
        VideoCaptureParam param;
        if (m_video->GetCaptureParam(&param) < 0) return true;
        std::string why;
        if (ReadStreamAsk(param, ask, &why)) return true;
        ProcessorLog("source " + std::to_string(m_type) + "/" + std::to_string(m_id) + ": camera parameters refused, " +
                     why);
        return false;
    }
    // False when the picture captured at `captured` comes too soon for the asked frame rate.
    bool TakesPictureAt(Clock::time_point captured, int frameRate);
    // The rates the room asks, brought down to what the receivers' reports allow.
    void AdaptRates(avmedia::VideoEncoderSettings* settings, Clock::time_point now);
    // While a receiver's path shows a standing queue an asked key frame would wait behind it or be
    // lost to its overflow, and its bits would keep the queue from draining: it waits for the
    // queue to go, kKeyFrameHold at most.
    bool HoldsKeyFrames(Clock::time_point now);
    // The last receiver's request came before the last key frame could have reached it and its
    // word come back (the key frame's time on the link and a round trip): it crossed the key frame
    // on its way, and asks for what is coming. A key frame lost on the way is asked again later.
    bool AskedBeforeKeyFrameCame() const;
    void SendVideo(const SendItem& item);
    void SendAudio(const SendItem& item);

    MediaProcessor* m_owner;
    int32_t m_type;
    uint8_t m_id;
    IAudioDevice* m_audio = nullptr;
    IVideoDevice* m_video = nullptr;
    vncremote::IVncHost* m_screen = nullptr;
    IAudioEncSource* m_mediaAudio = nullptr;
    IVideoEncSource* m_mediaVideo = nullptr;
    WAVEFORMATEX m_format{};
    std::atomic<uint64_t> m_count{0};
    std::atomic<uint64_t> m_sent{0};
    std::atomic<bool> m_refusedFrame{false};
    std::atomic<int32_t> m_param{0};
    std::atomic<bool> m_published{false};
    std::mutex m_sendLock;  // around each item's encoding and sending, and an unpublication
    std::mutex m_askLock;
    StreamAsk m_ask;

    std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    std::deque<SendItem> m_queue;
    uint64_t m_droppedBytes = 0;  // of sound dropped from the queue since the last item taken
    bool m_stop = false;
    std::thread m_thread;

    // The sending thread's own state.
    mutable std::mutex m_senderLock;  // around m_sender's creation, for the key-frame count
    std::unique_ptr<avmedia::RtpSender> m_sender;
    std::shared_ptr<std::atomic<bool>> m_keyWanted = std::make_shared<std::atomic<bool>>(false);
    // When a receiver last asked for a key frame (the clock's count); the maximum for a request
    // that is not a receiver's.
    std::shared_ptr<std::atomic<Clock::rep>> m_keyAskedAt = std::make_shared<std::atomic<Clock::rep>>(0);
    std::optional<Clock::time_point> m_keySentAt;  // the last key frame, and its time on the link
    int64_t m_keyLinkMs = 0;
    unsigned m_linkAttempts = 0;
    bool m_toldNoSession = false;
    std::unique_ptr<avmedia::VideoEncoder> m_videoEncoder;
    avmedia::Vp8Packetizer m_packetizer;
    avmedia::PayloadList m_payloads;
    std::vector<uint8_t> m_coded;
    std::vector<uint8_t> m_scaled;  // a camera picture brought to the sending size
    Clock::time_point m_videoStart{};
    bool m_videoStarted = false;
    Clock::time_point m_nextPicture{};  // the slot of the next picture sent at the asked rate
    bool m_havePictureSlot = false;
    avmedia::RateController m_rate;
    std::atomic<int64_t> m_rates{0};  // kbit/s << 32 | frame rate, as last coded
    std::vector<avmedia::ReceiverReport> m_reports;
    avmedia::LogLimiter m_rateLog;
    std::optional<Clock::time_point> m_keyHeldSince;  // a key frame is wanted and waits for a queue to go
    std::unique_ptr<avmedia::AudioEncoder> m_audioEncoder;
    avmedia::AudioFramer m_framer;  // 16 kHz mono samples waiting for a whole packet, and their time
    std::vector<int16_t> m_pcm;  // one item's sound at 16 kHz mono, reused
    std::vector<uint8_t> m_packet;  // one coded audio frame, reused
    std::unique_ptr<avdevice::AudioResampler> m_resampler;  // made for sound of another format
    uint64_t m_skippedBytes = 0;  // of sound captured but not coded: dropped or taken while unsendable
};

// One received stream: its RTP receiver and the thread that decodes it into a view (video) or a
// playout source (audio). Audio packets go into the audio jitter buffer. Video packets go into the
// video receive buffer on the link's receive thread, which puts frames together and tells what to
// ask for again; the stream's thread wakes only for a whole frame, a request or a deadline of the
// buffer, and sleeps while nothing arrives.
class Stream {
public:
    Stream(MediaProcessor* owner, uint32_t user, int32_t type, uint8_t id, uint32_t render, IAudioSourceFeed* feed,
           WAVEFORMATEX format)
        : m_owner(owner), m_user(user), m_type(type), m_id(id), m_render(render), m_feed(feed), m_format(format),
          m_buffer(kVideoClockRate)
    {
        if (type == AVMP_MEDIA_AUDIO) m_jitter = std::make_unique<avmedia::AudioJitter>(ProcessorLog);
    }
    ~Stream()
    {
        Stop();
        ReleaseIf(m_feed);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // What the link's receive thread calls with each packet; the stream outlives its receiver.
    avmedia::PacketFn PacketSink()
    {
        if (m_type != AVMP_MEDIA_AUDIO) return [this](const avmedia::RtpPacketView& packet) { TakeVideo(packet); };
        // Sound goes straight into the jitter buffer, which reorders and times it itself.
        return [this](const avmedia::RtpPacketView& packet) {
            m_jitter->Put(packet.seq, packet.timestamp, packet.payload, packet.size, packet.source);
            {
                // Woken only from its sleep: while ticking it needs no word of each packet.
                std::lock_guard<std::mutex> guard(m_audioLock);
                m_audioPut = true;
                if (!m_audioIdle) return;
            }
            m_audioArrived.notify_one();
        };
    }
    void Start(std::unique_ptr<avmedia::RtpReceiver> receiver)
    {
        m_receiver = std::move(receiver);
        if (!m_receiver) return;  // nothing crosses for it
        m_thread = std::thread([this] {
            if (m_type == AVMP_MEDIA_AUDIO)
                RunAudio();
            else
                RunVideo();
        });
    }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> guard(m_audioLock);
            m_stop = true;
        }
        m_audioArrived.notify_all();
        {
            std::lock_guard<std::mutex> guard(m_videoLock);
            m_videoClosed = true;
        }
        m_videoWake.notify_all();
        if (m_thread.joinable()) m_thread.join();
        m_receiver.reset();
    }
    // Once this returns nothing more is shown or played until it is resumed.
    void Pause(bool pause)
    {
        bool resumed = false;
        {
            std::lock_guard<std::mutex> guard(m_showLock);
            resumed = m_paused.exchange(pause) && !pause;
        }
        if (!resumed || m_type == AVMP_MEDIA_AUDIO) return;
        // The server forwarded nothing meanwhile: the gap is not asked for, and the stream waits
        // for a key frame, which its thread asks for.
        {
            std::lock_guard<std::mutex> guard(m_videoLock);
            m_buffer.Reset();
            m_sleeping = false;
        }
        m_videoWake.notify_one();
    }
    int64_t Count() const { return m_count.load(); }
    uint64_t KeyFrameRequests() const { return m_keyRequests.load(); }

private:
    void RunAudio();
    void RunVideo();
    void TakeVideo(const avmedia::RtpPacketView& packet);
    void Show(const avmedia::VideoReceiveBuffer::Frame& frame, avmedia::VideoDecoder* decoder, IRemoteFrameInput* input,
              std::vector<uint8_t>* skinned);
    void Play(const std::vector<int16_t>& pcm);

    MediaProcessor* m_owner;
    uint32_t m_user;
    int32_t m_type;
    uint8_t m_id;
    uint32_t m_render;
    IAudioSourceFeed* m_feed;  // own reference; audio only
    WAVEFORMATEX m_format;
    std::unique_ptr<avmedia::AudioJitter> m_jitter;  // audio only
    std::mutex m_audioLock;  // around m_audioPut and the audio thread's sleep
    std::condition_variable m_audioArrived;
    bool m_audioPut = false;
    bool m_audioIdle = false;  // the audio thread sleeps until a packet comes
    // Video: the buffer and what the stream's thread is to do, shared by the link's receive
    // thread and the stream's.
    std::mutex m_videoLock;
    std::condition_variable m_videoWake;
    avmedia::VideoReceiveBuffer m_buffer;
    std::vector<uint16_t> m_requests;  // to ask for again, by the stream's thread
    bool m_haveSource = false;  // the source of the last packet that arrived
    uint64_t m_source = 0;
    bool m_sleeping = false;  // the stream's thread waits, until m_sleepUntil
    Clock::time_point m_sleepUntil = Clock::time_point::max();
    bool m_sleepAsking = false;  // and wakes then to ask for a key frame
    bool m_videoClosed = false;
    std::unique_ptr<avmedia::RtpReceiver> m_receiver;
    std::mutex m_showLock;  // around each frame or block handed on, and around Pause
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_count{0};
    std::atomic<uint64_t> m_keyRequests{0};
    bool m_refusedPlayout = false;
    std::vector<int16_t> m_playout;
    std::thread m_thread;
};

using StreamKey = std::tuple<uint32_t, int32_t, uint8_t>;
using SinkKey = std::pair<uint32_t, uint8_t>;

std::mutex g_processorsLock;
std::vector<MediaProcessor*> g_processors;

class MediaProcessor : public componententry::NonAggregatedObject<IMultiAVMP, IMediaSourcePublish> {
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
        {
            std::lock_guard<std::mutex> guard(m_linkLock);
            m_link.reset();
        }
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
        if (iid == IID_IMediaSourcePublish)
            *object = static_cast<IMediaSourcePublish*>(this);
        else if (iid == IID_IUnknown || iid == IID_IMultiAVMP)
            *object = static_cast<IMultiAVMP*>(this);
        else
            return E_NOINTERFACE;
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
        auto local = std::make_unique<LocalSource>(this, mediaType, id);
        if (mediaType == AVMP_MEDIA_AUDIO && source->QueryInterface(IID_IAudioDevice, &queried) >= 0 && queried)
            local->Set(static_cast<IAudioDevice*>(queried));
        else if (mediaType == AVMP_MEDIA_VIDEO && source->QueryInterface(IID_IVideoDevice, &queried) >= 0 && queried)
            local->Set(static_cast<IVideoDevice*>(queried));
        else if (mediaType == AVMP_MEDIA_SCREEN && source->QueryInterface(IID_IVncHost, &queried) >= 0 && queried)
            local->Set(static_cast<vncremote::IVncHost*>(queried));
        else if (mediaType == AVMP_MEDIA_AUDIO && source->QueryInterface(IID_IAudioEncSource, &queried) >= 0 && queried)
            local->Set(static_cast<IAudioEncSource*>(queried));
        else if (mediaType == AVMP_MEDIA_VIDEO && source->QueryInterface(IID_IVideoEncSource, &queried) >= 0 && queried)
            local->Set(static_cast<IVideoEncSource*>(queried));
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
        replaced.reset();  // lets go of the old one (and its stream) before the new one attaches
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto state = m_published.find({mediaType, id});
            local->SetPublished(local->IsDevice() ? state != m_published.end() && state->second : true);
        }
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
        return S_OK;  // `removed` stops its sending before this returns
    }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT SetMediaSourcePublished(int32_t mediaType, const char* mediaId, int32_t published) override
    {
        uint8_t id = 0;
        if (!ParseMediaId(mediaId, &id) || mediaType < AVMP_MEDIA_SCREEN || mediaType > AVMP_MEDIA_VIDEO)
            return E_INVALIDARG;
        // Under m_lock: the source is not let go meanwhile, and its unpublication waits only for
        // its own sending, which takes no lock of ours.
        std::lock_guard<std::mutex> guard(m_lock);
        m_published[{mediaType, id}] = published != 0;
        auto found = m_sources.find({mediaType, id});
        if (found != m_sources.end()) found->second->SetPublished(published != 0);
        ProcessorLog("source " + std::to_string(mediaType) + "/" + std::to_string(id) +
                     (published ? " published" : " not published: nothing of it is sent"));
        return S_OK;
    }
    // `value` is the source's automatic-adjust switch (0 or 1); a camera's stream also takes up
    // what the camera's capture parameters now ask. What no stream can carry is refused and the
    // stream goes on as it was.
    HRESULT SetMediaSourceParam(int32_t mediaType, const char* mediaId, int32_t value) override
    {
        Record("SetMediaSourceParam " + std::to_string(mediaType) + " " + Text(mediaId) + " " + std::to_string(value));
        uint8_t id = 0;
        if (!ParseMediaId(mediaId, &id)) return E_INVALIDARG;
        HRESULT ready = Ready();
        if (ready < 0) return ready;
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_sources.find({mediaType, id});
        if (found == m_sources.end()) return E_INVALIDARG;
        // The camera's parameters are read under m_lock: it answers from its own state, and no
        // call of it comes back into the processor.
        return found->second->SetParam(value);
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
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, avmedia::kAudioSampleRate, avmedia::kAudioSampleRate * 2, 2, 16, 0};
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
        // The old stream of the same key unsubscribes before the new one subscribes.
        std::shared_ptr<Stream> replaced;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto found = m_streams.find(StreamKey(user, mediaType, id));
            if (found != m_streams.end()) {
                replaced = std::move(found->second);
                m_streams.erase(found);
            }
        }
        replaced.reset();
        auto stream = std::make_shared<Stream>(this, user, mediaType, id, renderId, feed, format);
        std::unique_ptr<avmedia::RtpReceiver> receiver =
            OpenReceiver(user, static_cast<uint8_t>(mediaType), id, stream->PacketSink());
        if (!receiver) return E_FAIL;  // the stream releases the feed
        std::lock_guard<std::mutex> guard(m_lock);
        std::shared_ptr<Stream>& slot = m_streams[StreamKey(user, mediaType, id)];
        replaced = std::move(slot);  // a racing start of the same key: the later one stands
        slot = std::move(stream);
        slot->Start(std::move(receiver));
        return S_OK;
    }
    HRESULT StopRecvMedia(const char* userId, uint8_t mediaType, const char* mediaId) override
    {
        Record("StopRecvMedia " + Text(userId) + " " + std::to_string(mediaType) + " " + Text(mediaId));
        std::shared_ptr<Stream> stopped;
        HRESULT hr = TakeStream(userId, mediaType, mediaId, &stopped);
        return hr;  // the stream ends and unsubscribes when `stopped` goes
    }
    HRESULT PauseRecvMedia(const char* userId, uint8_t mediaType, const char* mediaId, int32_t pause) override
    {
        Record("PauseRecvMedia " + Text(userId) + " " + std::to_string(mediaType) + " " + Text(mediaId) + " " +
               std::to_string(pause));
        StreamKey key;
        HRESULT hr = ReadyKey(userId, mediaType, mediaId, &key);
        if (hr < 0) return hr;
        std::shared_ptr<Stream> stream;
        avcore::IXvpConnection* connection = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto found = m_streams.find(key);
            if (found == m_streams.end()) return E_INVALIDARG;
            stream = found->second;
            connection = m_connection;
        }
        // A paused stream is not forwarded by the server at all, so it costs no bandwidth.
        if (connection) connection->SubscribeMedia(std::get<0>(key), LinkTypeOf(mediaType), std::get<2>(key), pause ? 0 : 1);
        stream->Pause(pause != 0);  // outside m_lock: a sink called under the stream's lock may call in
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
    bool TakeScreenFrame(IUnknown* host, const uint8_t* i420, int32_t width, int32_t height)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_lost) return false;
        auto found = m_sources.find({AVMP_MEDIA_SCREEN, 0});
        if (found == m_sources.end() || !found->second->IsScreen(host)) return false;
        found->second->OnScreenFrame(i420, width, height);
        return true;
    }
    bool HasSink(uint32_t user, uint8_t id)
    {
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        return m_sinks.count({user, id}) != 0;
    }

    // The sending stream of a local source, on the media link opened on first need; null while
    // no media session stands (the connection's media login has not started) or the link fails.
    std::unique_ptr<avmedia::RtpSender> OpenSender(uint8_t type, uint8_t id, avmedia::MediaLink::KeyFrameFn onKey)
    {
        std::lock_guard<std::mutex> guard(m_linkLock);
        if (!LinkOpenLocked()) return nullptr;
        if (type == AVMP_MEDIA_AUDIO)
            return m_link->AddSender(avmedia::kLinkAudio, id, kAudioPayloadType, static_cast<int>(avmedia::kOpusRtpClockRate),
                                     std::move(onKey));
        return m_link->AddSender(LinkTypeOf(type), id, kVideoPayloadType, kVideoClockRate, std::move(onKey));
    }

    void LoseSession()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lost = true;
        }
        StopAllStreams();
    }
    uint64_t SourceCount(int32_t type, uint8_t id, bool sent)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_sources.find({type, id});
        if (found == m_sources.end()) return 0;
        return sent ? found->second->Sent() : found->second->Count();
    }
    bool SenderRates(int32_t type, uint8_t id, int* kbps, int* frameRate)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_sources.find({type, id});
        return found != m_sources.end() && found->second->Rates(kbps, frameRate);
    }
    uint64_t SenderKeyFrameRequests(int32_t type, uint8_t id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_sources.find({type, id});
        return found == m_sources.end() ? 0 : found->second->KeyFrameRequests();
    }
    int64_t StreamCount(uint32_t user, int32_t type, uint8_t id, uint64_t* keyRequests)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_streams.find(StreamKey(user, type, id));
        if (found == m_streams.end()) return -1;
        if (keyRequests) *keyRequests = found->second->KeyFrameRequests();
        return found->second->Count();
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
    // Opens the media link once the connection's media session stands; true when it is open. A
    // new media login of the connection (a new session token) replaces the link: the streams of
    // the old one send and receive nothing more, and senders open theirs again.
    bool LinkOpenLocked()
    {
        avcore::IXvpConnection* connection = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_lost) return false;
            connection = m_connection;
        }
        avcore::XvpMediaSession session{};
        if (!connection || connection->GetMediaSession(&session) < 0) return false;
        if (m_link && m_linkToken == session.token) return true;
        m_link.reset();
        auto link = std::make_unique<avmedia::MediaLink>();
        // The connection outlives the link: the processor closes the link before releasing it.
        auto subscribe = [connection](uint32_t user, uint8_t type, uint8_t id, bool on) {
            return connection->SubscribeMedia(user, type, id, on ? 1 : 0) >= 0;
        };
        if (!link->Open(session, subscribe)) {
            ProcessorLog("the media link to " + std::string(session.host) + " did not open");
            return false;
        }
        m_link = std::move(link);
        m_linkToken = session.token;
        return true;
    }
    std::unique_ptr<avmedia::RtpReceiver> OpenReceiver(uint32_t user, uint8_t type, uint8_t id,
                                                       avmedia::PacketFn onPacket)
    {
        std::lock_guard<std::mutex> guard(m_linkLock);
        if (!LinkOpenLocked()) {
            ProcessorLog("no media session stands: the stream of user " + std::to_string(user) + " is not received");
            return nullptr;
        }
        std::unique_ptr<avmedia::RtpReceiver> receiver =
            type == AVMP_MEDIA_AUDIO
                ? m_link->AddReceiver(user, avmedia::kLinkAudio, id, kAudioPayloadType,
                                      static_cast<int>(avmedia::kOpusRtpClockRate), std::move(onPacket))
                : m_link->AddReceiver(user, LinkTypeOf(type), id, kVideoPayloadType, kVideoClockRate,
                                      std::move(onPacket));
        if (!receiver)
            ProcessorLog("the media server refused the stream " + std::to_string(type) + "/" + std::to_string(id) +
                         " of user " + std::to_string(user));
        return receiver;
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
    HRESULT TakeStream(const char* userId, uint8_t mediaType, const char* mediaId, std::shared_ptr<Stream>* taken)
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
        std::map<StreamKey, std::shared_ptr<Stream>> streams;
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
    std::map<std::pair<int32_t, uint8_t>, bool> m_published;  // what the participant publishes
    std::map<StreamKey, std::shared_ptr<Stream>> m_streams;
    std::recursive_mutex m_sinkLock;
    std::map<SinkKey, IMediaDataSink*> m_sinks;
    std::mutex m_linkLock;  // taken before m_lock, never after
    std::unique_ptr<avmedia::MediaLink> m_link;
    uint32_t m_linkToken = 0;
};

void LocalSource::Run()
{
    for (;;) {
        SendItem item;
        {
            std::unique_lock<std::mutex> guard(m_queueLock);
            m_queueChanged.wait(guard, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop) return;
            item = std::move(m_queue.front());
            m_queue.pop_front();
            m_skippedBytes += std::exchange(m_droppedBytes, 0);
        }
        // Sound not sent still took its time at the microphone: the next packet's time says so.
        if (!EnsureSender()) {
            m_skippedBytes += item.bytes.size();
            continue;
        }
        std::lock_guard<std::mutex> guard(m_sendLock);
        if (!m_published) {
            m_skippedBytes += item.bytes.size();
            continue;
        }
        if (m_type != AVMP_MEDIA_AUDIO)
            SendVideo(item);
        else
            SendAudio(item);
    }
}

// The stream is made when the media session first stands; until then what the source gives is
// dropped, and the link is looked for again every few items.
bool LocalSource::EnsureSender()
{
    if (m_sender) return true;
    if (m_linkAttempts++ % 16 != 0) return false;
    std::weak_ptr<std::atomic<bool>> wanted = m_keyWanted;
    std::weak_ptr<std::atomic<Clock::rep>> askedAt = m_keyAskedAt;
    auto sender = m_owner->OpenSender(static_cast<uint8_t>(m_type), m_id, [wanted, askedAt] {
        if (auto at = askedAt.lock()) *at = Clock::now().time_since_epoch().count();
        if (auto flag = wanted.lock()) *flag = true;
    });
    if (!sender) {
        if (!m_toldNoSession) ProcessorLog("no media session stands yet: source " + std::to_string(m_type) + "/" +
                                           std::to_string(m_id) + " is not sent");
        m_toldNoSession = true;
        return false;
    }
    std::lock_guard<std::mutex> guard(m_senderLock);
    m_sender = std::move(sender);
    return true;
}

bool LocalSource::TakesPictureAt(Clock::time_point captured, int frameRate)
{
    if (frameRate <= 0) return true;
    const auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / frameRate;
    // A quarter of a gap early still counts: capture times wobble.
    if (m_havePictureSlot && captured + gap / 4 < m_nextPicture) return false;
    // A long pause (or the first picture) starts the slots afresh instead of sending a burst.
    m_nextPicture = m_havePictureSlot && captured < m_nextPicture + gap ? m_nextPicture + gap : captured + gap;
    m_havePictureSlot = true;
    return true;
}

bool LocalSource::AskedBeforeKeyFrameCame() const
{
    if (!m_keySentAt) return false;
    const Clock::time_point asked{Clock::duration(m_keyAskedAt->load())};
    const auto crossing = std::chrono::milliseconds(m_keyLinkMs + std::max(0, m_rate.RoundTripMs()));
    return asked < *m_keySentAt + crossing;
}

bool LocalSource::HoldsKeyFrames(Clock::time_point now)
{
    if (!m_keyWanted->load() || !m_rate.Queued()) {
        m_keyHeldSince.reset();
        return false;
    }
    if (!m_keyHeldSince) m_keyHeldSince = now;
    return now - *m_keyHeldSince < kKeyFrameHold;
}

void LocalSource::AdaptRates(avmedia::VideoEncoderSettings* settings, Clock::time_point now)
{
    m_rate.SetLimits(settings->bitrateKbps, settings->frameRate);
    m_sender->TakeReports(&m_reports);
    for (const avmedia::ReceiverReport& report : m_reports)
        m_rate.OnReport(report.receiver, report.path.lostOf256, report.path.rttMs, report.path.receivedKbps);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    if (m_rate.Update(ms)) {
        avmedia::WriteLimited(ProcessorLog, m_rateLog,
                              "source " + std::to_string(m_type) + "/" + std::to_string(m_id) + ": sent at " +
                                  std::to_string(m_rate.BitrateKbps()) + " kbit/s, " +
                                  std::to_string(m_rate.FrameRate()) + " frames/s" +
                                  (m_type == AVMP_MEDIA_VIDEO && m_rate.Scale() > 1 ? ", at half size" : "") +
                                  " for its receivers' reports (queue " +
                                  std::to_string(m_rate.QueueMs()) + " ms)");
    }
    settings->bitrateKbps = m_rate.BitrateKbps();
    settings->frameRate = m_rate.FrameRate();
    m_rates = static_cast<int64_t>(settings->bitrateKbps) << 32 | settings->frameRate;
}

void LocalSource::SendVideo(const SendItem& item)
{
    if (!m_videoEncoder) m_videoEncoder = std::make_unique<avmedia::VideoEncoder>();
    StreamAsk ask;
    if (m_type == AVMP_MEDIA_VIDEO) {
        std::lock_guard<std::mutex> guard(m_askLock);
        ask = m_ask;
    }
    // The asked size, whatever the camera gives. Until one is asked a camera is sent at most at
    // 640x480 (its aspect kept): a full-HD camera would cost every receiver several times the
    // bandwidth and the sender an encoder of that size. Shared screens keep their size.
    int width = item.width, height = item.height;
    int scaledW = width, scaledH = height;
    if (ask.width > 0) {
        scaledW = ask.width;
        scaledH = ask.height;
    } else if (m_type != AVMP_MEDIA_SCREEN && (width > kMaxCameraWidth || height > kMaxCameraHeight)) {
        const double scale = std::min(static_cast<double>(kMaxCameraWidth) / width,
                                      static_cast<double>(kMaxCameraHeight) / height);
        scaledW = std::max(2, static_cast<int>(width * scale) & ~1);
        scaledH = std::max(2, static_cast<int>(height * scale) & ~1);
    }
    avmedia::VideoEncoderSettings settings;
    settings.width = scaledW;
    settings.height = scaledH;
    if (m_type == AVMP_MEDIA_SCREEN) {
        // A fifth of a bit per pixel per frame: 1280x720 at 25/s is some 4.6 Mbit/s.
        settings.frameRate = kScreenFrameRate;
        settings.bitrateKbps = std::clamp(scaledW * scaledH * kScreenFrameRate / 5000, 300, 8000);
    } else {
        settings.frameRate = ask.frameRate > 0 ? ask.frameRate : kDefaultFrameRate;
        // Unless asked, about a tenth of a bit per pixel per frame: 640x360 at 15/s is some 350 kbit/s.
        settings.bitrateKbps = ask.bitrateKbps > 0
                                   ? ask.bitrateKbps
                                   : std::clamp(scaledW * scaledH * settings.frameRate / 10000, 150, 4000);
    }
    const int roomFrameRate = settings.frameRate;
    AdaptRates(&settings, item.captured);
    const bool holdKey = HoldsKeyFrames(item.captured);
    // A new size is a key frame too, but not held: a picture too large for the rate overshoots it.
    const int scale = m_type == AVMP_MEDIA_VIDEO ? m_rate.Scale() : 1;
    if (scale > 1) {
        scaledW = std::max(2, scaledW / scale & ~1);
        scaledH = std::max(2, scaledH / scale & ~1);
        settings.width = scaledW;
        settings.height = scaledH;
    }
    // A camera faster than the asked rate has pictures left out, evenly; so has any source whose
    // frame rate went down with its bit rate.
    if (!TakesPictureAt(item.captured, settings.frameRate < roomFrameRate ? settings.frameRate : ask.frameRate)) return;
    const uint8_t* pixels = item.bytes.data();
    if (scaledW != width || scaledH != height) {
        const size_t from = static_cast<size_t>(width) * height;
        const size_t to = static_cast<size_t>(scaledW) * scaledH;
        m_scaled.resize(to * 3 / 2);
        libyuv::I420Scale(pixels, width, pixels + from, width / 2, pixels + from + from / 4, width / 2, width, height,
                          m_scaled.data(), scaledW, m_scaled.data() + to, scaledW / 2, m_scaled.data() + to + to / 4,
                          scaledW / 2, scaledW, scaledH, libyuv::kFilterBilinear);
        pixels = m_scaled.data();
        width = scaledW;
        height = scaledH;
    }
    const avmedia::VideoEncoderSettings& now = m_videoEncoder->Settings();
    if (!m_videoStarted || now.width != width || now.height != height) {
        if (!m_videoEncoder->Configure(settings)) return;
        if (!m_videoStarted) m_videoStart = item.captured;
        m_videoStarted = true;
    } else if (now.bitrateKbps != settings.bitrateKbps || now.frameRate != settings.frameRate) {
        m_videoEncoder->SetRates(settings.bitrateKbps, settings.frameRate);  // no new key frame
    }
    if (!holdKey && m_keyWanted->exchange(false) && !AskedBeforeKeyFrameCame()) m_videoEncoder->RequestKeyFrame();
    const size_t luma = static_cast<size_t>(width) * height;
    avmedia::I420Planes picture;
    picture.y = pixels;
    picture.u = picture.y + luma;
    picture.v = picture.u + luma / 4;
    picture.strideY = width;
    picture.strideU = picture.strideV = width / 2;
    picture.width = width;
    picture.height = height;
    bool key = false;
    if (!m_videoEncoder->Encode(picture, &m_coded, &key) || m_coded.empty()) return;
    // A key frame sent into a standing queue (a new size is not held) may well be dropped there:
    // what is asked after it is answered.
    if (key && !m_rate.Queued()) {
        m_keySentAt = Clock::now();
        m_keyLinkMs = static_cast<int64_t>(m_coded.size()) * 8 / std::max(1, settings.bitrateKbps);
    }
    if (!m_packetizer.Packetize(m_coded.data(), m_coded.size(), &m_payloads)) return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(item.captured - m_videoStart).count();
    const auto timestamp = static_cast<uint32_t>(static_cast<uint64_t>(us) * (kVideoClockRate / 1000) / 1000);
    bool sent = true;
    for (size_t i = 0; i < m_payloads.Count(); ++i)
        sent &= m_sender->Send(m_payloads.Data(i), m_payloads.Size(i), timestamp, i + 1 == m_payloads.Count());
    if (!sent) return DropSender();
    ++m_sent;
}

// The card's capture and a shared file's sound are 16 kHz mono already; a source of another format
// is mixed down to one channel and brought to 16 kHz by the card's resampler before coding.
void LocalSource::SendAudio(const SendItem& item)
{
    if (!m_audioEncoder) {
        m_audioEncoder = std::make_unique<avmedia::AudioEncoder>();
        m_audioEncoder->SetInbandFec(true);
        m_audioEncoder->SetPacketLossPercent(5);
    }
    const int channels = std::max<int>(1, m_format.nChannels);
    const int rate = m_format.nSamplesPerSec > 0 ? static_cast<int>(m_format.nSamplesPerSec) : avmedia::kAudioSampleRate;
    if (m_skippedBytes > 0) {
        const uint64_t frames = m_skippedBytes / 2 / static_cast<uint64_t>(channels);
        m_framer.Skip(frames * avmedia::kAudioSampleRate / static_cast<uint64_t>(rate));
        m_skippedBytes = 0;
    }
    const auto* samples = reinterpret_cast<const int16_t*>(item.bytes.data());
    const size_t frames = item.bytes.size() / 2 / static_cast<size_t>(channels);
    if (channels == 1 && rate == avmedia::kAudioSampleRate) {
        m_framer.Add(samples, frames);
    } else {
        if (!m_resampler) m_resampler = std::make_unique<avdevice::AudioResampler>(ProcessorLog);
        m_pcm.clear();
        if (!m_resampler->Convert(samples, frames, rate, channels, &m_pcm)) return;
        m_framer.Add(m_pcm.data(), m_pcm.size());
    }
    const int16_t* frame = nullptr;
    uint32_t timestamp = 0;
    while (m_framer.Next(&frame, &timestamp)) {
        if (m_sender && m_audioEncoder->Encode(frame, avmedia::kAudioFrameSamples, &m_packet) && !m_packet.empty()) {
            if (m_sender->Send(m_packet.data(), m_packet.size(), timestamp, false))
                ++m_sent;
            else
                DropSender();
        }
    }
}

// Decoded 16 kHz mono sound into the playout source, in the card's channel count.
void Stream::Play(const std::vector<int16_t>& pcm)
{
    std::lock_guard<std::mutex> guard(m_showLock);
    if (pcm.empty() || m_paused) return;
    const int channels = std::max<int>(1, m_format.nChannels);
    m_playout.resize(pcm.size() * static_cast<size_t>(channels));
    for (size_t i = 0; i < pcm.size(); ++i)
        for (int c = 0; c < channels; ++c) m_playout[i * channels + c] = pcm[i];
    HRESULT hr = m_feed->WriteSource(static_cast<int32_t>(m_render), m_playout.data(),
                                     static_cast<uint32_t>(m_playout.size()));
    if (hr < 0) {
        if (!m_refusedPlayout)
            ProcessorLog("playout source " + std::to_string(m_render) + " refused the sound of user " +
                         std::to_string(m_user));
        m_refusedPlayout = true;
        return;
    }
    m_count += static_cast<int64_t>(pcm.size() / (avmedia::kAudioSampleRate / 100));  // 10 ms blocks
}

// Packets go into the stream's adaptive buffer as the link's thread hands them on; while they
// flow the sound card is fed every 20 ms, and once they stopped the thread sleeps until the next
// one comes.
void Stream::RunAudio()
{
    std::vector<int16_t> pcm;
    const auto tickPeriod = std::chrono::milliseconds(20);
    auto nextTick = Clock::now();
    bool ticking = false;
    std::unique_lock<std::mutex> guard(m_audioLock);
    while (!m_stop) {
        if (!ticking) {
            // Nothing flows: sleep until a packet comes.
            m_audioIdle = true;
            m_audioArrived.wait(guard, [this] { return m_audioPut || m_stop; });
            m_audioIdle = false;
            m_audioPut = false;
            if (m_stop || !m_jitter->Active()) continue;
            ticking = true;
            nextTick = Clock::now();
        }
        if (m_audioArrived.wait_until(guard, nextTick, [this] { return m_stop.load(); })) break;
        m_audioPut = false;
        guard.unlock();
        while (Clock::now() >= nextTick) {
            if (m_jitter->Tick(&pcm).kind == avmedia::AudioTickKind::Idle) {
                ticking = false;
                break;
            }
            Play(pcm);
            nextTick += tickPeriod;
            // A thread held up for long does not catch up in a burst: the buffer sheds what piled up.
            if (Clock::now() - nextTick > 5 * tickPeriod) nextTick = Clock::now();
        }
        guard.lock();
    }
}

// On the link's receive thread: the packet goes into the buffer; the stream's thread is woken only
// when there is something for it to do sooner than it planned.
void Stream::TakeVideo(const avmedia::RtpPacketView& packet)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(m_videoLock);
        if (m_videoClosed) return;
        const Clock::time_point now = Clock::now();
        const bool newSource = !m_haveSource || packet.source != m_source;
        m_haveSource = true;
        m_source = packet.source;
        m_buffer.Insert(packet, now);
        m_buffer.Process(now, &m_requests);
        // A frame given up here makes the buffer want a key frame, which the thread may not know.
        wake = m_sleeping && (newSource || m_buffer.FramesWaiting() > 0 || !m_requests.empty() ||
                              m_buffer.NextDeadline() < m_sleepUntil || (m_buffer.WantsKeyFrame() && !m_sleepAsking));
        if (wake) m_sleeping = false;
    }
    if (wake) m_videoWake.notify_one();
}

void Stream::RunVideo()
{
    avmedia::VideoDecoder decoder;
    std::vector<uint8_t> skinned;
    // Looked up once: each look-up opens and closes the library, which costs far more than a
    // frame under a sanitizer. The render manager that owns it is held by the processor, which
    // stops this stream before letting it go.
    IRemoteFrameInput* const input = m_type == AVMP_MEDIA_SCREEN ? GetVncRenderFrameInput() : GetRemoteFrameInput();
    auto requestGap = std::chrono::duration_cast<Clock::duration>(kKeyFrameRequestGap);
    auto nextRequest = Clock::now();
    bool haveSource = false;
    uint64_t source = 0;
    bool wantsKey = true;
    std::vector<uint16_t> requests;
    std::deque<avmedia::VideoReceiveBuffer::Frame> frames;
    std::unique_lock<std::mutex> lock(m_videoLock);
    while (!m_videoClosed) {
        const Clock::time_point now = Clock::now();
        m_buffer.Process(now, &m_requests);
        requests.swap(m_requests);
        avmedia::VideoReceiveBuffer::Frame frame;
        while (m_buffer.TakeFrame(&frame)) frames.push_back(std::move(frame));
        // A new sender of the stream (the buffer started afresh for it): its pictures show from its
        // first key frame on, and it is asked for one at once.
        const bool newSource = m_haveSource && (!haveSource || m_source != source);
        if (newSource) {
            haveSource = true;
            source = m_source;
            requestGap = kKeyFrameRequestGap;
            nextRequest = now;
        }
        const bool bufferWantsKey = m_buffer.WantsKeyFrame();
        if (requests.empty() && frames.empty()) {
            // Until a key frame decodes nothing is shown; the sender is asked for one, less often
            // the longer it takes.
            wantsKey = bufferWantsKey || decoder.WantsKeyFrame();
            if (!wantsKey) {
                requestGap = kKeyFrameRequestGap;
            } else if (haveSource && !m_paused && now >= nextRequest) {
                lock.unlock();
                if (m_receiver->RequestKeyFrame()) ++m_keyRequests;
                lock.lock();
                nextRequest = Clock::now() + requestGap;
                requestGap = std::min<Clock::duration>(requestGap * 2, kKeyFrameRequestGapMax);
                continue;
            }
            Clock::time_point until = m_buffer.NextDeadline();
            m_sleepAsking = wantsKey && haveSource && !m_paused;
            if (m_sleepAsking) until = std::min(until, nextRequest);
            m_sleeping = true;
            m_sleepUntil = until;
            if (until == Clock::time_point::max())
                m_videoWake.wait(lock);
            else
                m_videoWake.wait_until(lock, until);
            m_sleeping = false;
            continue;
        }
        lock.unlock();
        if (!requests.empty()) m_receiver->RequestRetransmission(requests.data(), requests.size());
        requests.clear();
        for (const auto& f : frames) Show(f, &decoder, input, &skinned);
        frames.clear();
        lock.lock();
    }
}

void Stream::Show(const avmedia::VideoReceiveBuffer::Frame& frame, avmedia::VideoDecoder* decoder,
                  IRemoteFrameInput* input, std::vector<uint8_t>* skinned)
{
    avmedia::I420Planes picture;
    if (!decoder->Decode(frame.data.data(), frame.data.size(), &picture)) return;
    std::lock_guard<std::mutex> guard(m_showLock);
    if (m_paused) return;
    const int width = picture.width, height = picture.height;
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
    skinned->resize(sizeof(MediaFrameHeader) + luma + 2 * chroma);
    const MediaFrameHeader header{width, height};
    std::memcpy(skinned->data(), &header, sizeof header);
    uint8_t* out = skinned->data() + sizeof header;
    // The decoder's planes have strides of their own; views and sinks take them packed.
    libyuv::I420Copy(picture.y, picture.strideY, picture.u, picture.strideU, picture.v, picture.strideV, out, width,
                     out + luma, width / 2, out + luma + chroma, width / 2, width, height);
    VideoFrame shown;
    shown.width = width;
    shown.height = height;
    shown.keyFrame = frame.key ? 1 : 0;
    shown.data = out;
    shown.length = static_cast<uint32_t>(luma + 2 * chroma);
    // A shared screen goes to the VNC render manager's view, a camera to the remote render's.
    if (input) input->PushFrame(static_cast<int32_t>(m_render), &shown);
    // The frame-data sinks are the cameras'; a screen's frames reach its view's own sink.
    if (m_type == AVMP_MEDIA_VIDEO && m_owner->HasSink(m_user, m_id))
        m_owner->Deliver(m_user, m_id, skinned->data(), static_cast<int32_t>(skinned->size()));
    ++m_count;
}

class ScreenInput : public IScreenSourceInput {
public:
    bool PushScreenFrame(void* processor, IUnknown* host, const uint8_t* i420, int32_t width, int32_t height) override
    {
        // The encoder takes even sizes from 16 up.
        if (!processor || !host || !i420 || width < 16 || height < 16 || width > 8192 || height > 8192 ||
            (width | height) & 1)
            return false;
        std::lock_guard<std::mutex> guard(g_processorsLock);
        for (MediaProcessor* candidate : g_processors)
            if (static_cast<IMultiAVMP*>(candidate) == processor)
                return candidate->TakeScreenFrame(host, i420, width, height);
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
        for (MediaProcessor* processor : g_processors) count += processor->SourceCount(mediaType, mediaId, false);
        return count;
    }
    uint64_t SentCount(int32_t mediaType, uint8_t mediaId) override
    {
        std::lock_guard<std::mutex> guard(g_processorsLock);
        uint64_t count = 0;
        for (MediaProcessor* processor : g_processors) count += processor->SourceCount(mediaType, mediaId, true);
        return count;
    }
    uint64_t KeyFrameRequests(int32_t mediaType, uint8_t mediaId) override
    {
        std::lock_guard<std::mutex> guard(g_processorsLock);
        uint64_t count = 0;
        for (MediaProcessor* processor : g_processors) count += processor->SenderKeyFrameRequests(mediaType, mediaId);
        return count;
    }
    bool SenderRates(int32_t mediaType, uint8_t mediaId, int* kbps, int* frameRate) override
    {
        std::lock_guard<std::mutex> guard(g_processorsLock);
        for (MediaProcessor* processor : g_processors)
            if (processor->SenderRates(mediaType, mediaId, kbps, frameRate)) return true;
        return false;
    }
    int64_t StreamCount(uint32_t userId, int32_t mediaType, uint8_t mediaId) override
    {
        std::lock_guard<std::mutex> guard(g_processorsLock);
        for (MediaProcessor* processor : g_processors) {
            int64_t count = processor->StreamCount(userId, mediaType, mediaId, nullptr);
            if (count >= 0) return count;
        }
        return -1;
    }
    uint64_t RequestedKeyFrames(uint32_t userId, int32_t mediaType, uint8_t mediaId) override
    {
        std::lock_guard<std::mutex> guard(g_processorsLock);
        for (MediaProcessor* processor : g_processors) {
            uint64_t requests = 0;
            if (processor->StreamCount(userId, mediaType, mediaId, &requests) >= 0) return requests;
        }
        return 0;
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
