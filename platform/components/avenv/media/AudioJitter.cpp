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
// A pause in arrivals of at least this many ticks, after which packets go on where they stopped,
// is a stall of the path (jitter of a working path leaves shorter ones).
constexpr int kStallTicks = 5;
// A stall learned once its second comes within the memory.
constexpr size_t kStallsLearned = 2;
// Added sound per insertion at most (the buffer asks for whole frames).
constexpr int kMaxInsertFrames = 10;
// Every time in the buffer is a whole number of the shortest Opus frame, so that the sound a tick
// takes always ends on a packet's edge or on a gap concealed to its end; the buffer then never
// counts sound owed to the card (it would complain on stderr).
constexpr int kGrain = kOpusGrainSamples;
// Buffer reads per tick at most: 20 ms of the shortest frames, with room for gaps between them.
constexpr int kMaxSteps = 4 * kFrame / kGrain;

uint32_t OnGrain(int64_t samples)
{
    return static_cast<uint32_t>((samples + kGrain / 2) / kGrain * kGrain);
}

// The tick's kind is the worst of its parts'.
AudioTickKind Worse(AudioTickKind a, AudioTickKind b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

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
    // A gap is concealed to the next packet's start, however short the packets are.
    spx_int32_t concealment = kGrain;
    jitter_buffer_ctl(m_buffer, JITTER_BUFFER_SET_CONCEALMENT_SIZE, &concealment);
    // The delay is adjusted where it is not heard (see Tick): the first explicit adjustment turns
    // the buffer's own one at every tick off, here on an empty history where it changes nothing.
    jitter_buffer_update_delay(m_buffer, nullptr, nullptr);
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

void AudioJitter::ForgetStallsLocked()
{
    m_stalls.clear();
    UpdateStallDepthLocked();
}

void AudioJitter::NoteStallLocked(int ticks)
{
    m_stalls.push_back(Stall{m_tickCount, ticks});
    UpdateStallDepthLocked();
}

void AudioJitter::UpdateStallDepthLocked()
{
    while (!m_stalls.empty() && m_tickCount - m_stalls.front().atTick > kStallMemoryTicks) m_stalls.pop_front();
    const bool learned = m_stalls.size() >= kStallsLearned;
    if (!learned && m_stallDepth > 0) {
        // The stalls stayed away: the depth they asked for is a backlog now, and the buffer
        // measures the arrivals' spread again.
        m_holdSamples = 0;
        m_shedSamples = 0;
    }
    // The stalls are timed in whole ticks: a tick is left for that.
    m_stallDepth = learned ? kMaxStallDepthMs * (kAudioSampleRate / 1000) - kFrame : 0;
}

void AudioJitter::MeetStallLocked(int32_t lead, int32_t stall)
{
    // Depth is added for what the stall found missing, with a frame to spare, up to the most
    // kept (the depth the stall met was its length and the lead left at its end); room beyond
    // two frames is given back half at a time (the stalls vary), and beyond the most at once.
    const int32_t over = stall + lead - m_stallDepth;
    if (lead < kFrame && over < 0)
        m_holdSamples = std::min(kFrame - lead, -over);
    else if (lead > 2 * kFrame || over > 0)
        m_shedSamples = std::max(over, (lead - 2 * kFrame) / 2) / kGrain * kGrain;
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
    const int gap = m_ticksSincePut;
    m_ticksSincePut = 0;
    const char* why = nullptr;
    bool lateRun = false;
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
    uint32_t time = OnGrain(std::max<int64_t>(ext, 0) / kRtpPerSample) + m_shift;
    if (!why && m_playing) {
        // Late: its time has been played (or concealed) already. (Before the first packet is
        // taken the buffer's time means nothing.)
        const int pointer = jitter_buffer_get_pointer_timestamp(m_buffer);
        const int32_t lead = static_cast<int32_t>(time - static_cast<uint32_t>(pointer)) + m_surplus;
        // A stall met with the depth learned: the packets go on where they stopped.
        if (m_stallDepth > 0 && gap >= kStallTicks && static_cast<int32_t>(time - m_newest) <= 0) {
            NoteStallLocked(gap);
            if (m_stallDepth > 0) MeetStallLocked(lead - m_missRun * kFrame, gap * kFrame);
        }
        if (static_cast<int32_t>(time + static_cast<uint32_t>(samples) - static_cast<uint32_t>(pointer)) <= 0) {
            if (m_lateRun == 0) m_lateGap = gap;
            lateRun = ++m_lateRun >= kLateRun && m_missRun >= kLateRun;
            if (lateRun) why = "packets that all come too late";
        } else {
            m_lateRun = 0;
            // Playout is behind the buffer's pointer by the sound decoded but not played yet.
            m_leads.push_back(lead);
            if (m_leads.size() > kLeadWindow) m_leads.pop_front();
        }
    }
    // Packets late after a stall tell of the path, which stays; any other cause of the sender.
    if (!lateRun && why)
        ForgetStallsLocked();
    else if (lateRun && m_lateGap >= kStallTicks)
        NoteStallLocked(m_lateGap);
    if (why && m_stallDepth > 0) {
        // The stall came back: playout goes on from this packet without starting afresh, the
        // stall's backlog behind it is the depth the next one needs. The packets' times are
        // shifted onto the buffer's pointer.
        ++m_stats.restarts;
        WriteLimited(m_log, m_restartLog, "audio jitter buffer: plays on after a recurring stall");
        const uint32_t pointer = static_cast<uint32_t>(jitter_buffer_get_pointer_timestamp(m_buffer));
        m_shift += pointer - time;
        time = pointer;
        m_newest = pointer;
        m_missRun = 0;
        m_lateRun = 0;
        m_holdSamples = 0;
        m_shedSamples = 0;
        m_recent.clear();
        m_leads.clear();
        why = nullptr;
    } else if (why) {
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
        m_shift = 0;
        ext = kStartExt;
        time = OnGrain(ext / kRtpPerSample);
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
    if (!m_playing && (m_recent.empty() || static_cast<int32_t>(time - m_oldest) < 0)) m_oldest = time;
    m_recent.push_back(Recent{time, std::vector<uint8_t>(payload, payload + size)});
    if (m_recent.size() > kRecentPackets) m_recent.pop_front();
}

void AudioJitter::ShedBacklogLocked()
{
    if (m_stallDepth > 0) {
        // Recurring stalls: the depth follows how they are met (MeetStallLocked).
        if (m_shedSamples > 0) DropLocked(m_shedSamples);
        m_shedSamples = 0;
        return;
    }
    if (m_leads.size() < kLeadWindow) return;
    const int32_t lead = *std::min_element(m_leads.begin(), m_leads.end());
    if (lead < kBacklogLead) return;
    m_leads.clear();
    // The sound decoded already goes first, then packets unplayed.
    const int32_t excess = lead - kKeptLead - m_surplus;
    m_pieces.clear();
    m_surplus = 0;
    DropLocked(excess);
}

void AudioJitter::DropLocked(int32_t samples)
{
    // The buffer's time moves past them as if they had played.
    const uint32_t from = static_cast<uint32_t>(jitter_buffer_get_pointer_timestamp(m_buffer));
    m_payload.resize(kMaxPayload);
    for (int i = 0; i < 4 * static_cast<int>(kLeadWindow) * kFrame / kGrain; ++i) {
        const uint32_t at = static_cast<uint32_t>(jitter_buffer_get_pointer_timestamp(m_buffer));
        const int32_t left = samples - static_cast<int32_t>(at - from);
        if (left < kGrain) break;
        JitterBufferPacket packet{};
        packet.data = reinterpret_cast<char*>(m_payload.data());
        packet.len = static_cast<spx_uint32_t>(m_payload.size());
        spx_int32_t offset = 0;
        const int result = jitter_buffer_get(m_buffer, &packet, left / kGrain * kGrain, &offset);
        if (result == JITTER_BUFFER_OK)
            ++m_stats.shed;
        else if (result != JITTER_BUFFER_MISSING)
            break;
    }
}

void AudioJitter::TakeStepsLocked()
{
    m_stepCount = 0;
    int need = kFrame - m_surplus;
    if (m_holdSamples > 0 && need > 0) {
        // Depth added for recurring stalls: the buffer's time waits a tick.
        if (m_stepCount == m_steps.size()) m_steps.emplace_back();
        Step& step = m_steps[m_stepCount++];
        step = Step{};
        step.kind = AudioTickKind::Inserted;
        step.samples = need;
        m_holdSamples -= need;
        return;
    }
    for (int i = 0; need > 0 && i < kMaxSteps; ++i) {
        m_payload.resize(kMaxPayload);
        JitterBufferPacket packet{};
        packet.data = reinterpret_cast<char*>(m_payload.data());
        packet.len = static_cast<spx_uint32_t>(m_payload.size());
        spx_int32_t offset = 0;
        // Asking for just what is missing: a packet that covers it leaves the buffer counting
        // the rest as ours, one that falls short is followed by the next read.
        const int result = jitter_buffer_get(m_buffer, &packet, need, &offset);
        m_playing = true;
        if (m_stepCount == m_steps.size()) m_steps.emplace_back();
        Step& step = m_steps[m_stepCount++];
        step.payload.clear();
        step.missing = 0;
        step.skip = 0;
        step.span = 0;
        step.timestamp = 0;
        const int span = static_cast<int>(packet.span);
        if (result == JITTER_BUFFER_OK && span > 0) {
            step.kind = AudioTickKind::Played;
            step.span = span;
            // A packet may start inside the gap asked for (the sound before it is lost), or
            // before it (its start was given up when the buffer shed delay).
            step.missing = std::max<int>(0, std::min<int>(offset, need));
            step.skip = std::min(span, std::max<int>(0, -offset));
            step.samples = step.missing + span - step.skip;
            step.timestamp = packet.user_data;
            step.payload.assign(m_payload.begin(), m_payload.begin() + std::min<size_t>(packet.len, kMaxPayload));
            m_missRun = 0;
            m_lateRun = 0;
        } else if (result == JITTER_BUFFER_INSERTION && span > 0) {
            step.kind = AudioTickKind::Inserted;
            step.samples = std::min(span, kMaxInsertFrames * kFrame);
        } else {
            // Nothing starts before `need` is over: all of it is lost or late.
            step.kind = AudioTickKind::Concealed;
            const bool moved = result == JITTER_BUFFER_MISSING && span > 0;
            step.samples = moved ? span : need;
            // The packet right after the gap, when here already, carries a coarse copy of its end.
            const uint32_t end = packet.timestamp + static_cast<uint32_t>(step.samples);
            for (const Recent& recent : m_recent)
                if (moved && recent.timestamp == end) {
                    step.payload = recent.payload;
                    break;
                }
        }
        need -= step.samples;
    }
    if (need > 0) {
        // The buffer could not say (it never happens with packets in it): the rest is concealed.
        if (m_stepCount == m_steps.size()) m_steps.emplace_back();
        Step& step = m_steps[m_stepCount++];
        step = Step{};
        step.kind = AudioTickKind::Concealed;
        step.samples = need;
    }
}

void AudioJitter::AddPiece(AudioTickKind kind, uint32_t timestamp, std::vector<int16_t>&& pcm, int samples)
{
    // Whatever a decoder made of it, the piece lasts exactly as long as the buffer counted.
    pcm.resize(static_cast<size_t>(samples), 0);
    m_pieces.push_back(Piece{kind, timestamp, std::move(pcm), 0});
}

void AudioJitter::Decode(const Step& step)
{
    std::vector<int16_t> pcm;
    switch (step.kind) {
    case AudioTickKind::Played: {
        if (step.missing > 0) {
            const bool rebuilt = m_decoder.DecodeFec(step.payload.data(), step.payload.size(), &pcm, step.missing);
            if (!rebuilt) m_decoder.DecodeMissing(&pcm, step.missing);
            AddPiece(rebuilt ? AudioTickKind::Rebuilt : AudioTickKind::Concealed, 0, std::move(pcm), step.missing);
        }
        const int rest = step.span - step.skip;
        if (rest <= 0) break;
        if (m_decoder.Decode(step.payload.data(), step.payload.size(), &pcm) &&
            pcm.size() == static_cast<size_t>(step.span)) {
            pcm.erase(pcm.begin(), pcm.begin() + step.skip);
            AddPiece(AudioTickKind::Played, step.timestamp + OpusRtpTicks(static_cast<size_t>(step.skip)),
                     std::move(pcm), rest);
        } else {
            m_decoder.DecodeMissing(&pcm, rest);
            AddPiece(AudioTickKind::Concealed, 0, std::move(pcm), rest);
        }
        break;
    }
    case AudioTickKind::Inserted: {
        std::vector<int16_t> part;
        for (int made = 0; made < step.samples; made += kFrame) {
            m_decoder.DecodeMissing(&part, std::min(kFrame, step.samples - made));
            pcm.insert(pcm.end(), part.begin(), part.end());
        }
        AddPiece(AudioTickKind::Inserted, 0, std::move(pcm), step.samples);
        break;
    }
    default: {
        const bool rebuilt = !step.payload.empty() &&
                             m_decoder.DecodeFec(step.payload.data(), step.payload.size(), &pcm, step.samples);
        if (!rebuilt) m_decoder.DecodeMissing(&pcm, step.samples);
        AddPiece(rebuilt ? AudioTickKind::Rebuilt : AudioTickKind::Concealed, 0, std::move(pcm), step.samples);
        break;
    }
    }
}

AudioTick AudioJitter::Tick(std::vector<int16_t>* pcm)
{
    AudioTick tick;
    if (!pcm) return tick;
    pcm->clear();
    size_t before = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_buffer) return tick;
        ++m_tickCount;
        if (!m_stalls.empty()) UpdateStallDepthLocked();
        if (!m_started) return tick;
        if (++m_ticksSincePut > kIdleTicks) {
            // Paused: the next packet, whatever its time, plays at once.
            ForgetStallsLocked();
            RestartLocked(false);
            m_pieces.clear();
            m_surplus = 0;
            return tick;
        }
        // Playout starts once a tick's sound is here (short frames come one by one).
        if (!m_playing && static_cast<int32_t>(m_newest - m_oldest) < kFrame) return tick;
        ShedBacklogLocked();
        TakeStepsLocked();
        int taken = 0;
        bool played = false;
        for (size_t i = 0; i < m_stepCount; ++i) {
            taken += m_steps[i].samples;
            played = played || m_steps[i].kind == AudioTickKind::Played;
        }
        if (m_stepCount > 0 && !played) ++m_missRun;
        m_surplus += taken - kFrame;
        // Delay is given back (or added) best where it is not heard: on quiet or concealed ticks.
        // Only when the next tick reads the buffer again: a second adjustment before that read
        // would undo the first one's bookkeeping.
        // While recurring stalls are met, the depth is theirs (MeetStallLocked), not the
        // buffer's measure of the arrivals (it counts the stalls' packets as late ones).
        if (m_stallDepth == 0 && m_surplus < kFrame &&
            (m_lastQuiet || (m_stepCount > 0 && !played) || ++m_sinceAdjust >= kAdjustTicks)) {
            jitter_buffer_update_delay(m_buffer, nullptr, nullptr);
            m_sinceAdjust = 0;
        }
        // The sound taken but not yet played tells the buffer where playout stands.
        jitter_buffer_tick(m_buffer);
        jitter_buffer_remaining_span(m_buffer, static_cast<spx_uint32_t>(m_surplus));
        before = m_pieces.size();
    }
    // Decoding belongs to this thread alone and runs outside the lock.
    for (size_t i = 0; i < m_stepCount; ++i) Decode(m_steps[i]);
    AudioJitterStats counted;
    for (size_t i = before; i < m_pieces.size(); ++i) {
        switch (m_pieces[i].kind) {
        case AudioTickKind::Played: ++counted.played; break;
        case AudioTickKind::Rebuilt: ++counted.rebuilt; break;
        case AudioTickKind::Concealed: ++counted.concealed; break;
        case AudioTickKind::Inserted: ++counted.inserted; break;
        case AudioTickKind::Idle: break;
        }
    }
    bool first = true;
    while (pcm->size() < kAudioFrameSamples && !m_pieces.empty()) {
        Piece& piece = m_pieces.front();
        if (first) {
            tick.kind = piece.kind;
            if (piece.kind == AudioTickKind::Played)
                tick.timestamp = piece.timestamp + OpusRtpTicks(piece.read);
            first = false;
        } else {
            tick.kind = Worse(tick.kind, piece.kind);
        }
        const size_t n = std::min(kAudioFrameSamples - pcm->size(), piece.pcm.size() - piece.read);
        pcm->insert(pcm->end(), piece.pcm.begin() + static_cast<std::ptrdiff_t>(piece.read),
                    piece.pcm.begin() + static_cast<std::ptrdiff_t>(piece.read + n));
        piece.read += n;
        if (piece.read == piece.pcm.size()) m_pieces.pop_front();
    }
    m_lastQuiet = Quiet(*pcm);
    std::lock_guard<std::mutex> guard(m_lock);
    m_stats.played += counted.played;
    m_stats.rebuilt += counted.rebuilt;
    m_stats.concealed += counted.concealed;
    m_stats.inserted += counted.inserted;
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
        static_cast<int32_t>(m_newest - static_cast<uint32_t>(jitter_buffer_get_pointer_timestamp(m_buffer))) +
        m_surplus;
    return std::max(0, ahead) / (kAudioSampleRate / 1000);
}

AudioJitterStats AudioJitter::Stats() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stats;
}

}  // namespace avmedia
