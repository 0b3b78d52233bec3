#include "AudioJitter.h"

#include <speex/speex_jitter.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace avmedia {

namespace {

// The buffer counts time in the card's samples: its histogram of arrival times holds 16-bit
// values, which at 16 kHz cover two seconds either way (at the RTP clock's 48 kHz only 0.7 s).
constexpr int kFrame = static_cast<int>(kAudioFrameSamples);
constexpr int64_t kRtpPerSample = kOpusRtpClockRate / kAudioSampleRate;
// Where a fresh stream's counted RTP time starts, so that an early reordered packet stays positive.
constexpr int64_t kStartExt = 60 * static_cast<int64_t>(kOpusRtpClockRate);
// A sequence number this far from the newest one is a sender that numbers afresh.
constexpr int kSequenceJump = 1000;
// Packets kept for rebuilding a lost one from its successor's redundancy.
constexpr size_t kRecentPackets = 32;
// The buffer's delay is adjusted on a quiet tick, and at least this often.
constexpr int kAdjustTicks = 10;
// Below this peak a tick counts as quiet: dropping or adding sound there is not heard.
constexpr int kQuietPeak = 1024;
// A stream that plays nothing while this many packets in a row come too late starts afresh.
constexpr int kLateRun = 4;
// The buffer's own history of arrivals is long and only taken when packets play, so a backlog
// (a stall released at once, a path that got shorter) would play out late for seconds: when every
// packet of the last second came this far ahead of its playout, the excess is dropped at once.
constexpr size_t kLeadWindow = 50;
constexpr int32_t kBacklogLead = kAudioSampleRate / 4;
constexpr int32_t kKeptLead = kAudioSampleRate * 3 / 50;
// Added sound per tick at most (an insertion asks for whole frames).
constexpr int kMaxInsertFrames = 10;

bool Quiet(const std::vector<int16_t>& pcm)
{
    for (int16_t s : pcm)
        if (std::abs(static_cast<int>(s)) >= kQuietPeak) return false;
    return true;
}

}  // namespace

AudioJitter::AudioJitter(LogSink log) : m_log(std::move(log)), m_decoder(m_log)
{
    m_buffer = jitter_buffer_init(kFrame);
    if (!m_buffer) {
        WriteLog(m_log, "audio jitter buffer: cannot open");
        return;
    }
    // Up to a tenth of the packets may come too late and be concealed: more makes the buffer
    // deeper than voice wants, less keeps a past episode's delay for much longer (its history
    // spans 100 * 40 / rate packets).
    spx_int32_t lateRate = 10;
    jitter_buffer_ctl(m_buffer, JITTER_BUFFER_SET_MAX_LATE_RATE, &lateRate);
    // One frame of slack: the packet after a lost one is usually here in time to rebuild it.
    spx_int32_t margin = kFrame;
    jitter_buffer_ctl(m_buffer, JITTER_BUFFER_SET_MARGIN, &margin);
}

AudioJitter::~AudioJitter()
{
    if (m_buffer) jitter_buffer_destroy(m_buffer);
}

void AudioJitter::RestartLocked(bool counted)
{
    if (counted && m_started) ++m_stats.restarts;
    jitter_buffer_reset(m_buffer);
    m_started = false;
    m_haveLast = false;
    m_missRun = 0;
    m_lateRun = 0;
    m_recent.clear();
    m_leads.clear();
    m_playing = false;
}

void AudioJitter::Put(uint16_t seq, uint32_t timestamp, const uint8_t* payload, size_t size, uint64_t source)
{
    const int samples = size <= kMaxPayload ? OpusPayloadSamples(payload, size) : -1;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_buffer) return;
    if (samples < 0) {
        ++m_stats.refused;
        WriteLimited(m_log, m_refusedLog,
                     "audio jitter buffer: a payload of " + std::to_string(size) + " bytes is no Opus packet, dropped");
        return;
    }
    ++m_stats.put;
    m_ticksSincePut = 0;
    const char* why = nullptr;
    if (m_haveLast) {
        // The sender's clock must move as its numbers say; a jump either way is a new start
        // (a restarted sender, a clock set anew), and waiting for the old time would be silence.
        const int sequenceStep = static_cast<int16_t>(seq - m_lastSeq);
        const int64_t rtpStep = static_cast<int32_t>(timestamp - m_lastRtp);
        const int64_t expected = static_cast<int64_t>(sequenceStep) * samples * kRtpPerSample;
        if (source != m_source)
            why = "a new sender";
        else if (std::abs(sequenceStep) > kSequenceJump)
            why = "a jump of the sequence numbers";
        else if (std::llabs(rtpStep - expected) > static_cast<int64_t>(kClockJumpSamples) * kRtpPerSample)
            why = "a jump of the sender's clock";
    }
    int64_t ext = m_haveLast ? m_lastExt + static_cast<int32_t>(timestamp - m_lastRtp) : kStartExt;
    uint32_t time = static_cast<uint32_t>(std::max<int64_t>(ext, 0) / kRtpPerSample);
    if (!why && m_playing) {
        // Late: its time has been played (or concealed) already. (Before the first packet is
        // taken the buffer's time means nothing.)
        const int pointer = jitter_buffer_get_pointer_timestamp(m_buffer);
        if (static_cast<int32_t>(time + static_cast<uint32_t>(samples) - static_cast<uint32_t>(pointer)) <= 0) {
            if (++m_lateRun >= kLateRun && m_missRun >= kLateRun) why = "packets that all come too late";
        } else {
            m_lateRun = 0;
            m_leads.push_back(static_cast<int32_t>(time - static_cast<uint32_t>(pointer)));
            if (m_leads.size() > kLeadWindow) m_leads.pop_front();
        }
    }
    if (why) {
        WriteLimited(m_log, m_restartLog, std::string("audio jitter buffer: starts afresh on ") + why);
        RestartLocked(true);
    }
    if (!m_haveLast) {
        m_haveLast = true;
        m_source = source;
        m_lastSeq = seq;
        m_lastRtp = timestamp;
        m_lastExt = kStartExt;
        m_newest = 0;
        ext = kStartExt;
        time = static_cast<uint32_t>(ext / kRtpPerSample);
    }
    if (ext < 0) return;  // from long before the stream's start
    if (ext > m_lastExt) {
        m_lastExt = ext;
        m_lastRtp = timestamp;
        m_lastSeq = seq;
    }
    JitterBufferPacket packet{};
    // The buffer copies the bytes; it never writes through this pointer.
    packet.data = const_cast<char*>(reinterpret_cast<const char*>(payload));
    packet.len = static_cast<spx_uint32_t>(size);
    packet.timestamp = time;
    packet.span = static_cast<spx_uint32_t>(samples);
    packet.sequence = seq;
    packet.user_data = timestamp;
    jitter_buffer_put(m_buffer, &packet);
    m_started = true;
    const uint32_t end = time + static_cast<uint32_t>(samples);
    if (m_newest == 0 || static_cast<int32_t>(end - m_newest) > 0) m_newest = end;
    m_recent.push_back(Recent{time, std::vector<uint8_t>(payload, payload + size)});
    if (m_recent.size() > kRecentPackets) m_recent.pop_front();
}

void AudioJitter::ShedBacklogLocked()
{
    if (m_leads.size() < kLeadWindow) return;
    const int32_t lead = *std::min_element(m_leads.begin(), m_leads.end());
    if (lead < kBacklogLead) return;
    // Taken out unplayed: the buffer's time moves past them as if they had played.
    const uint32_t from = static_cast<uint32_t>(jitter_buffer_get_pointer_timestamp(m_buffer));
    std::vector<char> scratch(kMaxPayload);
    for (int i = 0; i < 200; ++i) {
        const uint32_t at = static_cast<uint32_t>(jitter_buffer_get_pointer_timestamp(m_buffer));
        if (static_cast<int32_t>(at - from) >= lead - kKeptLead) break;
        JitterBufferPacket packet{};
        packet.data = scratch.data();
        packet.len = static_cast<spx_uint32_t>(scratch.size());
        spx_int32_t offset = 0;
        if (jitter_buffer_get(m_buffer, &packet, kFrame, &offset) != JITTER_BUFFER_OK) break;
        ++m_stats.shed;
    }
    m_leads.clear();
}

AudioTick AudioJitter::Tick(std::vector<int16_t>* pcm)
{
    AudioTick tick;
    if (!pcm) return tick;
    pcm->clear();
    int result = JITTER_BUFFER_MISSING;
    int span = kFrame;
    bool haveNext = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_buffer || !m_started) return tick;
        if (++m_ticksSincePut > kIdleTicks) {
            // Paused: the next packet, whatever its time, plays at once.
            RestartLocked(false);
            return tick;
        }
        ShedBacklogLocked();
        m_payload.resize(kMaxPayload);
        JitterBufferPacket packet{};
        packet.data = reinterpret_cast<char*>(m_payload.data());
        packet.len = static_cast<spx_uint32_t>(m_payload.size());
        spx_int32_t offset = 0;
        result = jitter_buffer_get(m_buffer, &packet, kFrame, &offset);
        m_playing = true;
        if (result == JITTER_BUFFER_OK) {
            m_payload.resize(std::min<size_t>(packet.len, kMaxPayload));
            tick.timestamp = packet.user_data;
            m_missRun = 0;
            m_lateRun = 0;
        } else if (result == JITTER_BUFFER_INSERTION) {
            span = static_cast<int>(packet.span);
        } else {
            ++m_missRun;
            // The packet after the missing one, when here already, carries a coarse copy of it.
            for (const Recent& recent : m_recent) {
                const int32_t ahead = static_cast<int32_t>(recent.timestamp - packet.timestamp);
                if (ahead > 0 && ahead <= 2 * kFrame) {
                    m_next = recent.payload;
                    haveNext = true;
                    break;
                }
            }
        }
        // Delay is given back (or added) best where it is not heard: on quiet or concealed ticks.
        if (m_lastQuiet || result != JITTER_BUFFER_OK || ++m_sinceAdjust >= kAdjustTicks) {
            jitter_buffer_update_delay(m_buffer, nullptr, nullptr);
            m_sinceAdjust = 0;
        }
        jitter_buffer_tick(m_buffer);
    }
    // Decoding belongs to this thread alone and runs outside the lock.
    if (result == JITTER_BUFFER_OK) {
        tick.kind = AudioTickKind::Played;
        if (!m_decoder.Decode(m_payload.data(), m_payload.size(), pcm)) {
            tick.kind = AudioTickKind::Concealed;
            m_decoder.DecodeMissing(pcm);
        }
    } else if (result == JITTER_BUFFER_INSERTION) {
        tick.kind = AudioTickKind::Inserted;
        std::vector<int16_t> part;
        const int frames = std::min(kMaxInsertFrames, std::max(1, (span + kFrame - 1) / kFrame));
        for (int i = 0; i < frames && m_decoder.DecodeMissing(&part); ++i) pcm->insert(pcm->end(), part.begin(), part.end());
    } else if (haveNext && m_decoder.DecodeFec(m_next.data(), m_next.size(), pcm)) {
        tick.kind = AudioTickKind::Rebuilt;
    } else {
        tick.kind = AudioTickKind::Concealed;
        m_decoder.DecodeMissing(pcm);
    }
    m_lastQuiet = Quiet(*pcm);
    std::lock_guard<std::mutex> guard(m_lock);
    switch (tick.kind) {
    case AudioTickKind::Played: ++m_stats.played; break;
    case AudioTickKind::Rebuilt: ++m_stats.rebuilt; break;
    case AudioTickKind::Concealed: ++m_stats.concealed; break;
    case AudioTickKind::Inserted: ++m_stats.inserted; break;
    case AudioTickKind::Idle: break;
    }
    return tick;
}

bool AudioJitter::Active() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_started && m_ticksSincePut <= kIdleTicks;
}

int AudioJitter::BufferedMs() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_started) return 0;
    const int32_t ahead =
        static_cast<int32_t>(m_newest - static_cast<uint32_t>(jitter_buffer_get_pointer_timestamp(m_buffer)));
    return std::max(0, ahead) / (kAudioSampleRate / 1000);
}

AudioJitterStats AudioJitter::Stats() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stats;
}

}  // namespace avmedia
