/*
 * Wraps libopus for both directions of a voice call: captured sound is cut into 20 ms frames and
 * encoded, and received packets are decoded or their loss is covered. On the sending side
 * AudioFramer queues samples and hands out whole frames with their RTP time, which are the size
 * AudioEncoder accepts. On the receiving side the decoder's public calls check their input and
 * then share Run, the one place that calls opus_decode. Codec state carries over from packet to
 * packet, so packets and losses must be given to a decoder in playing order. A codec that fails to
 * open leaves its object unready, and its later calls return false.
 */
#include "AudioCodec.h"

#include <opus/opus.h>

#include <climits>
#include <string>

namespace avmedia {

namespace {

// Longest packet the encoder writes: a 20 ms voice frame is far below it.
constexpr size_t kOpusPacketBytes = 1500;

std::string OpusText(const char* what, int code) { return std::string(what) + ": " + opus_strerror(code); }

}  // namespace

int OpusPayloadSamples(const uint8_t* payload, size_t size)
{
    // The upper bound keeps the cast to opus_int32 below from turning a huge size negative.
    if (!payload || size == 0 || size > static_cast<size_t>(INT_MAX)) return -1;
    // This reads only the packet's leading bytes, so a payload that passes can still be refused
    // when it is decoded.
    int samples = opus_packet_get_nb_samples(payload, static_cast<opus_int32>(size), kAudioSampleRate);
    if (samples <= 0 || static_cast<size_t>(samples) > kOpusMaxPacketSamples) return -1;
    return samples;
}

void AudioFramer::Skip(uint64_t samples)
{
    // Counted before Clear empties the queue: with 100 samples waiting, Skip(320) moves the time
    // on by 420 * 3 = 1260 ticks.
    const uint64_t waiting = m_pcm.size() - m_read;
    // The RTP clock wraps, so only the low bits of the count matter.
    m_timestamp += OpusRtpTicks(static_cast<size_t>((samples + waiting) & 0xffffffffu));
    Clear();
}

void AudioFramer::Add(const int16_t* pcm, size_t samples)
{
    if (!pcm || samples == 0) return;
    // Played-out samples are erased here and not in Next, so the frame pointer Next returned stays
    // valid until more sound is added.
    if (m_read > 0) {
        m_pcm.erase(m_pcm.begin(), m_pcm.begin() + static_cast<std::ptrdiff_t>(m_read));
        m_read = 0;
    }
    m_pcm.insert(m_pcm.end(), pcm, pcm + samples);
}

bool AudioFramer::Next(const int16_t** frame, uint32_t* timestamp)
{
    // m_read advances only over frames found here, so it never passes the size and the subtraction
    // cannot wrap.
    if (m_pcm.size() - m_read < kAudioFrameSamples) return false;
    if (frame) *frame = m_pcm.data() + m_read;
    if (timestamp) *timestamp = m_timestamp;
    m_read += kAudioFrameSamples;
    m_timestamp += OpusRtpTicks(kAudioFrameSamples);
    return true;
}

void AudioFramer::Clear()
{
    m_pcm.clear();
    m_read = 0;
}

AudioEncoder::AudioEncoder(LogSink log) : m_log(std::move(log))
{
    int error = OPUS_OK;
    m_encoder = opus_encoder_create(kAudioSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (error != OPUS_OK || !m_encoder) {
        WriteLog(m_log, OpusText("audio encoder: cannot open", error));
        if (m_encoder) opus_encoder_destroy(m_encoder);
        m_encoder = nullptr;
        return;
    }
    // Only a hint: if it is refused, that is logged and the encoder stays usable.
    Control(OPUS_SET_SIGNAL_REQUEST, OPUS_SIGNAL_VOICE, "signal");
}

AudioEncoder::~AudioEncoder()
{
    if (m_encoder) opus_encoder_destroy(m_encoder);
}

// opus_encoder_ctl is variadic and checks no types, so `request` must be one that takes a single
// integer by value; a getter would expect a pointer.
bool AudioEncoder::Control(int request, int value, const char* what)
{
    if (!m_encoder) return false;
    int result = opus_encoder_ctl(m_encoder, request, value);
    if (result != OPUS_OK) {
        WriteLog(m_log, OpusText((std::string("audio encoder: ") + what + " " + std::to_string(value) + " refused").c_str(),
                                 result));
        return false;
    }
    return true;
}

bool AudioEncoder::SetBitrate(int bitsPerSecond) { return Control(OPUS_SET_BITRATE_REQUEST, bitsPerSecond, "bitrate"); }

// libopus adds the redundancy only when the expected loss is above zero, so this works together
// with SetPacketLossPercent.
bool AudioEncoder::SetInbandFec(bool on) { return Control(OPUS_SET_INBAND_FEC_REQUEST, on ? 1 : 0, "in-band FEC"); }

bool AudioEncoder::SetPacketLossPercent(int percent)
{
    return Control(OPUS_SET_PACKET_LOSS_PERC_REQUEST, percent, "packet loss");
}

bool AudioEncoder::Encode(const int16_t* pcm, size_t samples, std::vector<uint8_t>* packet)
{
    if (packet) packet->clear();
    if (!m_encoder || !pcm || !packet || samples != kAudioFrameSamples) {
        WriteLog(m_log, "audio encoder: wants " + std::to_string(kAudioFrameSamples) + " samples, got " +
                            std::to_string(samples));
        return false;
    }
    // Sized to the limit for libopus to write into, then cut to the bytes really written.
    packet->resize(kOpusPacketBytes);
    opus_int32 bytes = opus_encode(m_encoder, pcm, static_cast<int>(samples), packet->data(),
                                   static_cast<opus_int32>(packet->size()));
    if (bytes < 0) {
        packet->clear();
        WriteLog(m_log, OpusText("audio encoder: frame refused", bytes));
        return false;
    }
    packet->resize(static_cast<size_t>(bytes));
    return true;
}

AudioDecoder::AudioDecoder(LogSink log) : m_log(std::move(log))
{
    int error = OPUS_OK;
    m_decoder = opus_decoder_create(kAudioSampleRate, 1, &error);
    if (error != OPUS_OK || !m_decoder) {
        WriteLog(m_log, OpusText("audio decoder: cannot open", error));
        if (m_decoder) opus_decoder_destroy(m_decoder);
        m_decoder = nullptr;
    }
}

AudioDecoder::~AudioDecoder()
{
    if (m_decoder) opus_decoder_destroy(m_decoder);
}

// Callers have checked the decoder, `pcm` and the size. For an ordinary packet `samples` is just
// the room available, and the result is trimmed to what came out (1920 down to 320 for 20 ms); for
// a null packet or with `fec` it is the exact length to produce.
bool AudioDecoder::Run(const uint8_t* packet, size_t size, int samples, bool fec, std::vector<int16_t>* pcm)
{
    pcm->resize(static_cast<size_t>(samples));
    int got = opus_decode(m_decoder, packet, static_cast<opus_int32>(size), pcm->data(), samples, fec ? 1 : 0);
    if (got < 0) {
        pcm->clear();
        WriteLimited(m_log, m_refused, OpusText("audio decoder: packet refused", got));
        return false;
    }
    pcm->resize(static_cast<size_t>(got));
    return true;
}

bool AudioDecoder::Decode(const uint8_t* packet, size_t size, std::vector<int16_t>* pcm)
{
    if (pcm) pcm->clear();
    if (!m_decoder || !pcm) return false;
    // Checked first so a hostile packet's length never sizes the output.
    int samples = OpusPayloadSamples(packet, size);
    if (samples < 0) {
        WriteLimited(m_log, m_refused, "audio decoder: not an Opus packet (" + std::to_string(size) + " bytes)");
        return false;
    }
    if (!Run(packet, size, static_cast<int>(kOpusMaxPacketSamples), false, pcm)) return false;
    // Set only here, so concealed or rebuilt sound never changes the length that a request for 0
    // samples stands for.
    m_lastSamples = static_cast<int>(pcm->size());
    return true;
}

int AudioDecoder::MissingSamples(int samples) const
{
    if (samples == 0) return m_lastSamples;
    // At 16 kHz the grain is 40 samples: 40 and 1920 pass, 100 and 1960 do not.
    if (samples < 0 || samples % kOpusGrainSamples != 0 || static_cast<size_t>(samples) > kOpusMaxPacketSamples)
        return -1;
    return samples;
}

bool AudioDecoder::DecodeMissing(std::vector<int16_t>* pcm, int samples)
{
    if (pcm) pcm->clear();
    if (!m_decoder || !pcm) return false;
    const int wanted = MissingSamples(samples);
    if (wanted < 0) {
        WriteLimited(m_log, m_refused, "audio decoder: cannot conceal " + std::to_string(samples) + " samples");
        return false;
    }
    return Run(nullptr, 0, wanted, false, pcm);
}

bool AudioDecoder::DecodeFec(const uint8_t* next, size_t size, std::vector<int16_t>* pcm, int samples)
{
    if (pcm) pcm->clear();
    if (!m_decoder || !pcm) return false;
    // Also stops a null `next`, which opus_decode would take as a lost packet and conceal with
    // success.
    if (OpusPayloadSamples(next, size) < 0) {
        WriteLimited(m_log, m_refused, "audio decoder: not an Opus packet (" + std::to_string(size) + " bytes)");
        return false;
    }
    const int wanted = MissingSamples(samples);
    if (wanted < 0) {
        WriteLimited(m_log, m_refused, "audio decoder: cannot rebuild " + std::to_string(samples) + " samples");
        return false;
    }
    // If the gap is longer than the frame `next` describes, libopus conceals the front: for 640
    // samples and a 20 ms packet, 320 are concealed and the last 320 come from the redundancy.
    return Run(next, size, wanted, true, pcm);
}

}  // namespace avmedia
