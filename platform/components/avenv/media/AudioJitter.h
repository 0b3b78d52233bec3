// Received voice between the network and the sound card: the Opus packets of one stream go in
// from any thread, in whatever order and at whatever time they arrive, and every 20 ms the
// playout thread takes out that tick's sound, decoded. Packets may hold any legal Opus length
// (2.5 to 120 ms): a tick takes as many as its 20 ms need, and what a long one holds beyond that
// waits for the next ticks. speexdsp's adaptive jitter buffer holds them as long as the measured
// jitter asks and gives back delay once the network calms down; a lost packet is rebuilt from the
// redundancy of the next one when that is already here, else concealed, for its own length. The buffer starts afresh by itself whenever it would otherwise stay silent while
// packets arrive: a new sender, a jump of the sender's clock, a long pause, packets that all come
// too late. A stall of the path that keeps coming back (a Wi-Fi scan, a busy link) is learned:
// from its second time on the buffer is kept deep enough to play through it, up to
// kMaxStallDepthMs, until the stalls have stayed away for kStallMemoryTicks.
#pragma once

#include "AudioCodec.h"
#include "MediaLog.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

struct JitterBuffer_;

namespace avmedia {

// What one tick handed out.
enum class AudioTickKind {
    Idle,       // no packets flow: nothing to play, the playout thread may sleep
    // The tick's sound is the worst of what it holds, in this order:
    Played,     // packets' sound
    Rebuilt,    // a lost packet rebuilt from the next one's redundancy
    Concealed,  // a lost or late packet, concealed
    Inserted,   // sound added while the buffer grows for more jitter
};

struct AudioTick {
    AudioTickKind kind = AudioTickKind::Idle;
    uint32_t timestamp = 0;  // RTP time of the tick's first sample (Played only)
};

struct AudioJitterStats {
    uint64_t put = 0;        // packets taken in
    uint64_t refused = 0;    // payloads no Opus packet, or too long
    uint64_t played = 0;     // packets decoded
    uint64_t rebuilt = 0;    // gaps rebuilt from the next packet's redundancy
    uint64_t concealed = 0;  // gaps concealed
    uint64_t inserted = 0;   // stretches of sound added
    uint64_t restarts = 0;   // the buffer emptied and started on the next packet
    uint64_t shed = 0;       // packets dropped unplayed to give back a backlog's delay
};

class AudioJitter {
public:
    // Ticks without any packet after which the stream counts as paused: the buffer empties and
    // the next packet plays at once.
    static constexpr int kIdleTicks = 25;
    // A sender clock that moves this far from what its sequence numbers say starts the stream afresh.
    static constexpr int32_t kClockJumpSamples = kAudioSampleRate;
    // Longest payload taken (Opus packets of a voice frame are far shorter).
    static constexpr size_t kMaxPayload = 1500;
    // Most depth added to play through recurring stalls, and how long a stall is remembered.
    static constexpr int kMaxStallDepthMs = 400;
    static constexpr int kStallMemoryTicks = 500;

    explicit AudioJitter(LogSink log = {});
    ~AudioJitter();
    AudioJitter(const AudioJitter&) = delete;
    AudioJitter& operator=(const AudioJitter&) = delete;

    bool Ready() const { return m_buffer != nullptr && m_decoder.Ready(); }

    // Any thread. `timestamp` counts the 48 kHz RTP clock; `source` changes when the link saw the
    // stream start afresh (a new sender).
    void Put(uint16_t seq, uint32_t timestamp, const uint8_t* payload, size_t size, uint64_t source = 0);

    // The playout thread, once per 20 ms: `pcm` (replaced) gets this tick's sound at 16 kHz,
    // 20 ms of it; nothing when idle, or while a stream's first 20 ms are still on their way.
    AudioTick Tick(std::vector<int16_t>* pcm);

    // True while packets flow; when false the playout thread may sleep until the next Put.
    bool Active() const;
    // Sound waiting in the buffer, in ms.
    int BufferedMs() const;
    AudioJitterStats Stats() const;

private:
    struct Recent {
        uint32_t timestamp;  // the buffer's own time (16 kHz samples)
        std::vector<uint8_t> payload;
    };
    // What a tick takes from the buffer, to be decoded outside the lock.
    struct Step {
        AudioTickKind kind = AudioTickKind::Played;
        int samples = 0;    // of sound it yields
        int missing = 0;    // Played: lost sound just before the packet
        int skip = 0;       // Played: the packet's first samples, played or given up already
        int span = 0;       // Played: the packet's length
        uint32_t timestamp = 0;        // Played: the packet's RTP time
        std::vector<uint8_t> payload;  // the packet; for a gap, the one right after it (its redundancy)
    };
    // Decoded sound not handed out yet, in playing order.
    struct Piece {
        AudioTickKind kind = AudioTickKind::Played;
        uint32_t timestamp = 0;  // RTP time of pcm[0] (Played)
        std::vector<int16_t> pcm;
        size_t read = 0;
    };

    // A pause in arrivals, of this many ticks, after which the packets went on where they
    // stopped: the path stalled.
    struct Stall {
        int64_t atTick;
        int ticks;
    };

    // `counted`: a fault of the stream, not a pause.
    void RestartLocked(bool counted);
    // The stalls learned are of the path, and go with a new sender, a new clock or a pause.
    void ForgetStallsLocked();
    void NoteStallLocked(int ticks);
    // Forgets the stalls past the memory; recurring ones leave their depth alone by the shedding
    // of backlogs and the buffer's own adjustment.
    void UpdateStallDepthLocked();
    // Adjusts the depth after a stall of `stall` samples whose first packet came `lead` samples
    // before playout (less when it came after).
    void MeetStallLocked(int32_t lead, int32_t stall);
    // Drops this much sound from the buffer's start.
    void DropLocked(int32_t samples);
    void ShedBacklogLocked();
    // Takes from the buffer what makes up this tick's sound with the waiting surplus.
    void TakeStepsLocked();
    // The playout thread's, outside the lock.
    void Decode(const Step& step);
    void AddPiece(AudioTickKind kind, uint32_t timestamp, std::vector<int16_t>&& pcm, int samples);

    LogSink m_log;
    LogLimiter m_refusedLog;
    LogLimiter m_restartLog;
    AudioDecoder m_decoder;  // the playout thread's

    mutable std::mutex m_lock;
    JitterBuffer_* m_buffer = nullptr;
    bool m_started = false;  // a packet came since the buffer (re)started
    bool m_haveLast = false;
    uint16_t m_lastSeq = 0;
    uint32_t m_lastRtp = 0;   // RTP time of the newest packet
    int64_t m_lastExt = 0;    // the same, counted on without wrapping
    uint32_t m_newest = 0;    // the buffer's time of the end of the newest packet
    uint32_t m_oldest = 0;    // ... and of the start of the oldest since the buffer (re)started
    uint64_t m_source = 0;
    int m_ticksSincePut = 0;
    int m_missRun = 0;   // ticks in a row without a packet's sound
    int m_lateRun = 0;   // packets in a row that came too late to be played
    int m_sinceAdjust = 0;
    bool m_lastQuiet = true;  // the playout thread's: the last tick's sound was near silence
    bool m_playing = false;        // a packet was taken since the buffer (re)started
    std::deque<int32_t> m_leads;   // how far ahead of playout the latest packets came
    int64_t m_tickCount = 0;
    int m_lateGap = 0;             // the ticks without packets before the current late run
    std::deque<Stall> m_stalls;    // within the last kStallMemoryTicks
    int m_stallDepth = 0;          // most depth kept for recurring stalls (samples); 0: none learned
    int m_holdSamples = 0;         // depth still to add for recurring stalls
    int m_shedSamples = 0;         // ... and to give back
    uint32_t m_shift = 0;          // added to the packets' times since playout went on after a stall
    std::deque<Recent> m_recent;  // the latest packets, for rebuilding a lost one
    std::vector<uint8_t> m_payload;
    std::vector<Step> m_steps;  // this tick's, the first m_stepCount of them
    size_t m_stepCount = 0;
    int m_surplus = 0;          // samples waiting in m_pieces, beyond the buffer's pointer
    std::deque<Piece> m_pieces;  // the playout thread's
    AudioJitterStats m_stats;
};

}  // namespace avmedia
