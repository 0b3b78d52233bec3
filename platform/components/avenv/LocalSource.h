// A local source's sending side: what the devices hand over, its queue and its sending thread.
#pragma once

#include "AudioDevice.h"
#include "MediaGrabber.h"
#include "PictureGeometry.h"
#include "ProcessorShared.h"
#include "VideoDevice.h"
#include "VncRemote.h"
#include "../avdevice/AudioResampler.h"
#include "media/AudioCodec.h"
#include "media/CoderFit.h"
#include "media/KeyFrameAsks.h"
#include "media/MediaLink.h"
#include "media/Pacer.h"
#include "media/RateControl.h"
#include "media/VideoCodec.h"
#include "media/Vp8Payload.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace avenv::videomp {

// Frames waiting for a source's sending thread; the oldest goes when a new one finds it full, so a
// slow encoder drops pictures instead of delaying them.
constexpr size_t kSendQueueDepth = 3;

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
    void SetPublished(bool on);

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
        item.bytes.assign(i420, i420 + picture::I420Bytes(width, height));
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
        const size_t need = picture::I420Bytes(frame->width, frame->height);
        if (frame->encoded || frame->width < 16 || frame->height < 16 || (frame->width | frame->height) & 1 ||
            !frame->data || need == 0 || frame->length < need) {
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
    bool QueueCoded(std::vector<uint8_t> frame)
    {
        if (m_type == AVMP_MEDIA_AUDIO || !m_published || frame.empty()) return false;
        SendItem item;
        item.bytes = std::move(frame);
        item.coded = true;
        item.captured = Clock::now();
        Queue(std::move(item));
        return true;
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
    // What the link calls with a receiver's key-frame request; it outlives no source.
    avmedia::MediaLink::KeyFrameFn KeyFrameAsker() const;
    // A key frame is to be coded for the requests now (see KeyFrameAsks).
    bool KeyFrameDue(Clock::time_point now);
    // A key frame of `bytes` went out at `kbps`.
    void OnKeyFrameSent(size_t bytes, int kbps);
    // The camera's current ask; a screen or a shared file asks nothing.
    StreamAsk CurrentAsk();
    // The size and rates the room's settings and the ask give a picture of `item`'s size.
    avmedia::VideoEncoderSettings RoomSettings(const SendItem& item, const StreamAsk& ask) const;
    // `item`'s pixels at width x height, scaled when its own size differs; null for a size no
    // picture has.
    const uint8_t* ScaledPixels(const SendItem& item, int width, int height);
    // A new size configures the encoder afresh (a key frame), new rates only change them.
    bool ConfigureEncoder(const avmedia::VideoEncoderSettings& settings, Clock::time_point captured);
    // The coded picture's packets in m_payloads; false when the link refused them.
    bool SendPackets(Clock::time_point captured);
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
    std::shared_ptr<avmedia::KeyFrameAsks> m_keyAsks = std::make_shared<avmedia::KeyFrameAsks>();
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
    avmedia::FramePacer m_pacer;  // a picture's packets spread over a few tens of ms
    avmedia::CoderFit m_coderFit;  // whether the coder makes the rate at the full size
    std::atomic<int64_t> m_rates{0};  // kbit/s << 32 | frame rate, as last coded
    std::vector<avmedia::ReceiverReport> m_reports;
    std::vector<uint32_t> m_failedRepairs;
    avmedia::LogLimiter m_rateLog;
    std::unique_ptr<avmedia::AudioEncoder> m_audioEncoder;
    avmedia::AudioFramer m_framer;  // 16 kHz mono samples waiting for a whole packet, and their time
    std::vector<int16_t> m_pcm;  // one item's sound at 16 kHz mono, reused
    std::vector<uint8_t> m_packet;  // one coded audio frame, reused
    std::unique_ptr<avdevice::AudioResampler> m_resampler;  // made for sound of another format
    uint64_t m_skippedBytes = 0;  // of sound captured but not coded: dropped or taken while unsendable
};

} // namespace avenv::videomp
