// Opus voice coding over libopus in the sound card's format (16 kHz mono 16-bit), 20 ms per
// packet: two of the card's 10 ms blocks. One packet is one RTP payload; RTP counts Opus time in
// a 48 kHz clock whatever the coded rate. Single-threaded: each object belongs to one thread.
#pragma once

#include "MediaLog.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct OpusEncoder;
struct OpusDecoder;

namespace avmedia {

constexpr int kAudioSampleRate = 16000;
constexpr size_t kAudioFrameSamples = kAudioSampleRate / 50;  // 20 ms
constexpr uint32_t kOpusRtpClockRate = 48000;
// Longest packet Opus codes (120 ms); what a decoder must have room for from any peer.
constexpr size_t kOpusMaxPacketSamples = kAudioSampleRate * 120 / 1000;
// Shortest Opus frame (2.5 ms): every packet's length, and any concealment, is a whole number of them.
constexpr int kOpusGrainSamples = kAudioSampleRate / 400;
// RTP timestamp advance of `samples` of the card's audio.
constexpr uint32_t OpusRtpTicks(size_t samples)
{
    return static_cast<uint32_t>(samples * (kOpusRtpClockRate / kAudioSampleRate));
}
// The samples (at the card's rate) one Opus payload holds, or -1 when it is no Opus packet.
int OpusPayloadSamples(const uint8_t* payload, size_t size);

// Cuts the sound to send into 20 ms frames timed by the capture clock: sound lost before coding
// (a full send queue, no stream yet) still moves the RTP time on, so a receiver hears a gap where
// it was instead of every later frame shifted early.
class AudioFramer {
public:
    // `samples` at the card's rate were captured but will not be coded. What waits short of a
    // frame goes too: it does not join the sound after the gap.
    void Skip(uint64_t samples);
    void Add(const int16_t* pcm, size_t samples);
    // The next whole frame (kAudioFrameSamples samples, valid until the next call) and the RTP
    // time of its first sample; false while less than a frame waits.
    bool Next(const int16_t** frame, uint32_t* timestamp);
    // Drops what waits, without moving the RTP time on.
    void Clear();

private:
    std::vector<int16_t> m_pcm;
    size_t m_read = 0;
    uint32_t m_timestamp = 0;  // of m_pcm[m_read]
};

class AudioEncoder {
public:
    explicit AudioEncoder(LogSink log = {});
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    bool Ready() const { return m_encoder != nullptr; }
    bool SetBitrate(int bitsPerSecond);
    // In-band forward error correction: each packet also carries a coarse copy of the one before.
    bool SetInbandFec(bool on);
    // The loss the receiver reports; the encoder spends more on redundancy as it grows.
    bool SetPacketLossPercent(int percent);

    // Codes exactly kAudioFrameSamples samples into `packet` (replaced).
    bool Encode(const int16_t* pcm, size_t samples, std::vector<uint8_t>* packet);

private:
    bool Control(int request, int value, const char* what);

    OpusEncoder* m_encoder = nullptr;
    LogSink m_log;
};

class AudioDecoder {
public:
    explicit AudioDecoder(LogSink log = {});
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    bool Ready() const { return m_decoder != nullptr; }
    // Decodes one packet into `pcm` (replaced); false, logged, for a packet Opus refuses.
    bool Decode(const uint8_t* packet, size_t size, std::vector<int16_t>* pcm);
    // Sound in place of lost packets, `samples` long (a multiple of 2.5 ms), or when 0 as long
    // as the last packet decoded.
    bool DecodeMissing(std::vector<int16_t>* pcm, int samples = 0);
    // The lost sound just before `next`, `samples` long (0: as long as the last packet decoded),
    // its end rebuilt from the redundancy `next` carries; without any, Opus conceals instead.
    // Then decode `next` itself as usual.
    bool DecodeFec(const uint8_t* next, size_t size, std::vector<int16_t>* pcm, int samples = 0);

private:
    bool Run(const uint8_t* packet, size_t size, int samples, bool fec, std::vector<int16_t>* pcm);
    // `samples`, or the last packet's length for 0; -1 when Opus cannot conceal that much.
    int MissingSamples(int samples) const;

    OpusDecoder* m_decoder = nullptr;
    LogSink m_log;
    LogLimiter m_refused;  // packets refused: hostile ones can come with every datagram
    int m_lastSamples = static_cast<int>(kAudioFrameSamples);
};

}  // namespace avmedia
