// A local source's sending thread: the queue it takes from, the sending stream it opens and the
// sound it codes.
#include "LocalSource.h"

#include "ProcessorObject.h"

#include <algorithm>
#include <utility>

namespace avenv::videomp {

// Bounds of an ask a stream can carry: the receivers decode at most 4096x2304.
constexpr int kAskMinSide = 16;
constexpr int kAskMaxWidth = picture::kMaxDecodedWidth;
constexpr int kAskMaxHeight = picture::kMaxDecodedHeight;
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
    auto sender = m_owner->OpenSender(static_cast<uint8_t>(m_type), m_id, KeyFrameAsker());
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

} // namespace avenv::videomp
