// The receive buffer of voice against a bad network, in simulated time: a sender codes a tone
// every 20 ms, each episode delays, holds back, reorders or loses its packets for a while (or the
// sender pauses or starts anew), and the buffer is ticked every 20 ms. After every episode the
// voice must be back at once and the delay the episode added given back. A peer may also code
// frames of any legal length: every tick still hands out 20 ms, and speexdsp stays silent on
// stderr whatever comes.
#include "AudioCodec.h"
#include "AudioJitter.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using avmedia::AudioJitter;
using avmedia::AudioTickKind;
using avmedia::kAudioFrameSamples;
using avmedia::kAudioSampleRate;

constexpr int kFrameMs = 20;
constexpr uint32_t kFrameTicks = avmedia::OpusRtpTicks(kAudioFrameSamples);
constexpr int64_t kTroubleStartMs = 3000;
constexpr int64_t kCleanAfterMs = 12000;

// A second of a 440 Hz tone, coded once with in-band redundancy and sent round and round.
const std::vector<std::vector<uint8_t>>& Tone()
{
    static const std::vector<std::vector<uint8_t>> packets = [] {
        avmedia::AudioEncoder encoder;
        encoder.SetInbandFec(true);
        encoder.SetPacketLossPercent(20);
        std::vector<std::vector<uint8_t>> coded(50);
        const double pi = std::acos(-1.0);
        for (size_t f = 0; f < coded.size(); ++f) {
            std::vector<int16_t> pcm(kAudioFrameSamples);
            for (size_t i = 0; i < pcm.size(); ++i)
                pcm[i] = static_cast<int16_t>(
                    10000 * std::sin(2 * pi * 440.0 * static_cast<double>(f * kAudioFrameSamples + i) / kAudioSampleRate));
            encoder.Encode(pcm.data(), pcm.size(), &coded[f]);
        }
        return coded;
    }();
    return packets;
}

int Peak(const std::vector<int16_t>& pcm)
{
    int peak = 0;
    for (int16_t s : pcm) peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak;
}

struct Sent {
    int64_t sentMs;
    int64_t arrivalMs;  // -1: lost
    uint16_t seq;
    uint32_t timestamp;
    uint64_t source;
    size_t frame;
};

struct TickRecord {
    int64_t atMs;
    AudioTickKind kind;
    int64_t sentMs;  // of the packet played, -1 otherwise
    int peak;
};

// One episode: what the network does to a packet sent during the trouble, and how the sender behaves.
struct Episode {
    const char* name;
    int64_t troubleMs;
    // Arrival of packet `k` sent at `sentMs` during the trouble; -1 loses it.
    std::function<int64_t(int64_t sentMs, std::mt19937& random)> arrival;
    bool senderPauses = false;     // nothing is sent during the trouble
    bool clockPauses = false;      // ... and its RTP clock stands still meanwhile
    bool senderRestarts = false;   // after the trouble: new numbers, new clock, new source
    bool newSourceUnseen = false;  // ... which the link did not notice
    // From this long after the trouble on the delay is small again: a backlog goes at once, the
    // depth grown for jitter once the buffer's history of it has passed.
    int64_t shedByMs = 10000;
    // Before the trouble, this long of a stall of 300 ms every 3 s: what the buffer learned of
    // them must not change how it meets the trouble.
    int64_t stallsBeforeMs = 0;
    int64_t cleanAfterMs = kCleanAfterMs;
    bool clockJumps = false;  // after the trouble the sender's clock jumps, its numbers go on
};

constexpr int64_t kCleanDelayMs = 10;

int64_t Uniform(std::mt19937& random, int64_t low, int64_t high)
{
    return std::uniform_int_distribution<int64_t>(low, high)(random);
}

// The path stalls for `lengthMs` every `periodMs` from `fromMs` on: what is sent meanwhile comes
// all at once when the stall ends.
std::function<int64_t(int64_t, std::mt19937&)> Stalls(int64_t fromMs, int64_t periodMs, int64_t lengthMs)
{
    return [=](int64_t at, std::mt19937&) {
        const int64_t phase = (at - fromMs) % periodMs;
        return (phase < lengthMs ? at - phase + lengthMs : at) + kCleanDelayMs;
    };
}

int64_t TroubleStart(const Episode& episode) { return kTroubleStartMs + episode.stallsBeforeMs; }
int64_t TroubleEnd(const Episode& episode) { return TroubleStart(episode) + episode.troubleMs; }

std::vector<TickRecord> Play(const Episode& episode, AudioJitter& buffer)
{
    std::mt19937 random(71);
    const int64_t troubleStart = TroubleStart(episode);
    const int64_t troubleEnd = TroubleEnd(episode);
    const int64_t total = troubleEnd + episode.cleanAfterMs;
    const auto stalls = Stalls(kTroubleStartMs, 3000, 300);
    std::vector<Sent> packets;
    uint16_t seq = 40000;
    uint32_t timestamp = 0xfffe0000u;  // wraps during the run
    uint64_t source = 1;
    bool restarted = false;
    for (int64_t sentMs = 0, k = 0; sentMs < total; sentMs += kFrameMs, ++k) {
        const bool inTrouble = sentMs >= troubleStart && sentMs < troubleEnd;
        if ((episode.senderRestarts || episode.clockJumps) && sentMs >= troubleEnd && !restarted) {
            restarted = true;
            timestamp += 0x40000000u;
            if (episode.senderRestarts) seq = 123;
            if (episode.senderRestarts && !episode.newSourceUnseen) ++source;
        }
        if (inTrouble && episode.senderPauses) {
            if (!episode.clockPauses) timestamp += kFrameTicks;
            continue;
        }
        Sent sent{sentMs, sentMs + kCleanDelayMs, seq++, timestamp, source, static_cast<size_t>(k) % Tone().size()};
        timestamp += kFrameTicks;
        if (inTrouble && episode.arrival) sent.arrivalMs = episode.arrival(sentMs, random);
        if (sentMs >= kTroubleStartMs && sentMs < troubleStart) sent.arrivalMs = stalls(sentMs, random);
        packets.push_back(sent);
    }
    std::stable_sort(packets.begin(), packets.end(),
                     [](const Sent& a, const Sent& b) { return a.arrivalMs < b.arrivalMs; });
    std::map<uint32_t, int64_t> sentAt;
    for (const Sent& p : packets) sentAt[p.timestamp] = p.sentMs;
    std::vector<TickRecord> ticks;
    std::vector<int16_t> pcm;
    size_t next = 0;
    for (int64_t now = 5; now < total; now += kFrameMs) {
        for (; next < packets.size() && packets[next].arrivalMs <= now; ++next) {
            const Sent& p = packets[next];
            if (p.arrivalMs < 0) continue;
            const auto& payload = Tone()[p.frame];
            buffer.Put(p.seq, p.timestamp, payload.data(), payload.size(), p.source);
        }
        const avmedia::AudioTick tick = buffer.Tick(&pcm);
        TickRecord record{now, tick.kind, -1, Peak(pcm)};
        if (tick.kind == AudioTickKind::Played) record.sentMs = sentAt.at(tick.timestamp);
        ticks.push_back(record);
    }
    return ticks;
}

TEST(AudioJitterTest, VoiceComesBackAtOnceAfterEveryEpisodeAndTheDelayGoes)
{
    const Episode episodes[] = {
        {"100 ms jitter", 10000, [](int64_t at, std::mt19937& r) { return at + kCleanDelayMs + Uniform(r, 0, 100); }},
        {"10% reordered and 30 ms jitter", 10000,
         [](int64_t at, std::mt19937& r) {
             return at + kCleanDelayMs + Uniform(r, 0, 30) + (Uniform(r, 0, 9) == 0 ? 30 : 0);
         }},
        {"300 ms jitter", 10000, [](int64_t at, std::mt19937& r) { return at + kCleanDelayMs + Uniform(r, 0, 300); }},
        {"20% loss", 10000,
         [](int64_t at, std::mt19937& r) { return Uniform(r, 0, 4) == 0 ? -1 : at + kCleanDelayMs; }},
        {"a 2 s stall, then everything at once", 2000, [](int64_t, std::mt19937&) { return kTroubleStartMs + 2000; },
         false, false, false, false, 1500},
        {"the path's delay up by 800 ms for 5 s", 5000, [](int64_t at, std::mt19937&) { return at + 800; }, false,
         false, false, false, 2500},
        {"bursts of five packets", 5000,
         [](int64_t at, std::mt19937&) { return (at / 100 + 1) * 100 + kCleanDelayMs; }},
        {"the sender silent for 3 s", 3000, nullptr, true},
        {"the sender silent for 3 s, its clock standing still", 3000, nullptr, true, true},
        {"the sender restarts", 1000, nullptr, true, false, true},
        {"the sender restarts unseen by the link", 20, nullptr, false, false, true, true},
        // After recurring stalls that made the buffer deeper, every other cause of a fresh start
        // still starts it afresh at once, with the delay of a clean path.
        {"stalls, then the sender silent for 3 s", 3000, nullptr, true, false, false, false, 10000, 15000},
        {"stalls, then the sender silent for 3 s, its clock standing still", 3000, nullptr, true, true, false, false,
         10000, 15000},
        {"stalls, then the sender restarts", 1000, nullptr, true, false, true, false, 10000, 15000},
        {"stalls, then the sender restarts unseen by the link", 20, nullptr, false, false, true, true, 10000, 15000},
        {"stalls, then the sender's clock jumps", 20, nullptr, false, false, false, false, 10000, 15000, kCleanAfterMs,
         true},
    };
    for (const Episode& episode : episodes) {
        SCOPED_TRACE(episode.name);
        AudioJitter buffer;
        ASSERT_TRUE(buffer.Ready());
        const std::vector<TickRecord> ticks = Play(episode, buffer);
        const int64_t troubleEnd = TroubleEnd(episode);

        // Before the trouble a clean path costs little delay.
        int64_t cleanDelay = 0;
        for (const TickRecord& t : ticks)
            if (t.atMs >= 1000 && t.atMs < kTroubleStartMs) {
                ASSERT_EQ(t.kind, AudioTickKind::Played) << "at " << t.atMs;
                cleanDelay = std::max(cleanDelay, t.atMs - t.sentMs);
            }
        EXPECT_LE(cleanDelay, 60);
        // The voice is back at once: once the trouble is over no silence lasts longer than 100 ms...
        int silentRun = 0, longestSilence = 0;
        for (const TickRecord& t : ticks) {
            if (t.atMs < troubleEnd + kCleanDelayMs) continue;
            const bool voiced = t.kind == AudioTickKind::Played && t.peak > 5000;
            silentRun = voiced ? 0 : silentRun + 1;
            longestSilence = std::max(longestSilence, silentRun);
        }
        EXPECT_LE(longestSilence * kFrameMs, 100);
        // ... and from half a second after the trouble on, every tick but a rare one is the voice at full level.
        int voiced = 0, counted = 0;
        for (const TickRecord& t : ticks)
            if (t.atMs >= troubleEnd + 500) {
                ++counted;
                voiced += t.kind == AudioTickKind::Played && t.peak > 5000;
            }
        EXPECT_GE(voiced * 100, counted * 98) << voiced << " of " << counted;
        // The delay the trouble added is given back.
        int64_t worstDelay = 0;
        for (const TickRecord& t : ticks)
            if (t.atMs >= troubleEnd + episode.shedByMs && t.kind == AudioTickKind::Played)
                worstDelay = std::max(worstDelay, t.atMs - t.sentMs);
        EXPECT_LE(worstDelay, 100);
    }
}

// A stall that comes back again and again is learned: after the first few the buffer is deep
// enough to play through it, by no more than the stalls ask, and gives the depth back once they
// stop. A single stall (the episodes above) leaves no lasting delay.
TEST(AudioJitterTest, RecurringStallsAreLearned)
{
    struct Case {
        int64_t periodMs;
        int64_t stallMs;
        int maxConcealedPercent;
    };
    constexpr int64_t kStallsMs = 55000;
    constexpr int64_t kLearnedAfterMs = 10000;
    constexpr int64_t kGivenBackMs = 15000;
    // The last asks for more than the most depth kept: what goes beyond it is concealed.
    for (const Case& c : {Case{3000, 300, 2}, Case{2000, 150, 2}, Case{1000, 100, 2}, Case{4000, 380, 2},
                          Case{3000, 400, 5}}) {
        SCOPED_TRACE(std::to_string(c.stallMs) + " ms stall every " + std::to_string(c.periodMs) + " ms");
        Episode episode{"stalls", kStallsMs, Stalls(kTroubleStartMs, c.periodMs, c.stallMs)};
        episode.cleanAfterMs = kGivenBackMs + 5000;
        AudioJitter buffer;
        const std::vector<TickRecord> ticks = Play(episode, buffer);
        const int64_t end = kTroubleStartMs + kStallsMs;
        int missing = 0, counted = 0;
        int64_t cleanDelay = 0, worstDelay = 0, lastDelay = 0;
        for (const TickRecord& t : ticks) {
            if (t.atMs >= 1000 && t.atMs < kTroubleStartMs && t.kind == AudioTickKind::Played)
                cleanDelay = std::max(cleanDelay, t.atMs - t.sentMs);
            if (t.atMs < kTroubleStartMs + kLearnedAfterMs || t.atMs >= end) continue;
            ++counted;
            if (t.kind == AudioTickKind::Played && t.peak > 5000) {
                worstDelay = std::max(worstDelay, t.atMs - t.sentMs);
            } else {
                ++missing;
            }
        }
        EXPECT_LE(missing * 100, counted * c.maxConcealedPercent)
            << missing << " of " << counted << " ticks not played";
        EXPECT_LE(worstDelay - cleanDelay, AudioJitter::kMaxStallDepthMs) << "added delay";
        // Once the stalls stop the delay goes back to a clean path's.
        for (const TickRecord& t : ticks)
            if (t.atMs >= end + kGivenBackMs && t.kind == AudioTickKind::Played)
                lastDelay = std::max(lastDelay, t.atMs - t.sentMs);
        EXPECT_LE(lastDelay, 100);
    }
}

// During the trouble itself the buffer follows the jitter: deep enough that little is concealed,
// and it never stays silent.
TEST(AudioJitterTest, FollowsTheJitterItMeasures)
{
    struct Case {
        int64_t jitterMs;
        int64_t minDelayMs;
        int64_t maxDelayMs;
    };
    for (const Case& c : {Case{0, 0, 60}, Case{50, 30, 130}, Case{100, 60, 200}, Case{200, 120, 330}}) {
        SCOPED_TRACE(std::to_string(c.jitterMs) + " ms jitter");
        Episode episode{"jitter", 15000, [&c](int64_t at, std::mt19937& r) {
                            return at + kCleanDelayMs + Uniform(r, 0, c.jitterMs);
                        }};
        AudioJitter buffer;
        const std::vector<TickRecord> ticks = Play(episode, buffer);
        std::vector<int64_t> delays;
        int missing = 0, counted = 0;
        for (const TickRecord& t : ticks) {
            if (t.atMs < kTroubleStartMs + 5000 || t.atMs >= kTroubleStartMs + 15000) continue;
            ++counted;
            if (t.kind == AudioTickKind::Played)
                delays.push_back(t.atMs - t.sentMs);
            else
                ++missing;
        }
        ASSERT_FALSE(delays.empty());
        std::sort(delays.begin(), delays.end());
        const int64_t median = delays[delays.size() / 2];
        EXPECT_GE(median, c.minDelayMs);
        EXPECT_LE(median, c.maxDelayMs);
        EXPECT_LE(missing * 100, counted * 8) << missing << " of " << counted << " not played";
    }
}

// A lost packet whose successor is already buffered is rebuilt from its redundancy, not guessed.
TEST(AudioJitterTest, ALostPacketIsRebuiltFromTheNextOne)
{
    Episode episode{"every fifth lost", 4000,
                    [](int64_t at, std::mt19937&) { return (at / kFrameMs) % 5 == 0 ? -1 : at + kCleanDelayMs + 30; }};
    AudioJitter buffer;
    Play(episode, buffer);
    const avmedia::AudioJitterStats stats = buffer.Stats();
    EXPECT_GE(stats.rebuilt, 30u);
    EXPECT_LE(stats.concealed, stats.rebuilt / 4);
}

// Payloads that are no Opus packets are refused and counted; the stream plays on.
TEST(AudioJitterTest, RefusesWhatIsNoOpusPacket)
{
    std::vector<std::string> lines;
    AudioJitter buffer([&lines](const std::string& line) { lines.push_back(line); });
    const std::vector<uint8_t> empty;
    const std::vector<uint8_t> huge(AudioJitter::kMaxPayload + 1, 0x08);
    const std::vector<uint8_t> bad{0x03};  // a code-3 packet without its frame count
    // Three 60 ms frames: longer than any Opus packet may last.
    const std::vector<uint8_t> tooLong{0x1B, 0x03, 0x00, 0x00, 0x00};
    buffer.Put(1, 0, empty.data(), 0);
    buffer.Put(2, 960, huge.data(), huge.size());
    buffer.Put(3, 1920, bad.data(), bad.size());
    buffer.Put(4, 2880, tooLong.data(), tooLong.size());
    std::vector<int16_t> pcm;
    EXPECT_EQ(buffer.Tick(&pcm).kind, AudioTickKind::Idle);
    EXPECT_TRUE(pcm.empty());
    EXPECT_EQ(buffer.Stats().refused, 4u);
    EXPECT_FALSE(lines.empty());
    const auto& good = Tone()[0];
    buffer.Put(5, 3840, good.data(), good.size());
    EXPECT_EQ(buffer.Tick(&pcm).kind, AudioTickKind::Played);
    EXPECT_EQ(pcm.size(), kAudioFrameSamples);
}

// The idle state lets the playout thread sleep: after a pause the buffer says so and hands out
// nothing until a packet comes.
TEST(AudioJitterTest, GoesIdleWhenPacketsStop)
{
    AudioJitter buffer;
    std::vector<int16_t> pcm;
    EXPECT_FALSE(buffer.Active());
    const auto& packet = Tone()[0];
    for (int i = 0; i < 10; ++i) {
        buffer.Put(static_cast<uint16_t>(i), static_cast<uint32_t>(i) * kFrameTicks, packet.data(), packet.size());
        EXPECT_EQ(buffer.Tick(&pcm).kind, AudioTickKind::Played);
    }
    EXPECT_TRUE(buffer.Active());
    int ticks = 0;
    while (buffer.Tick(&pcm).kind != AudioTickKind::Idle && ticks < 1000) ++ticks;
    EXPECT_EQ(ticks + 1, AudioJitter::kIdleTicks);  // the tick after the last packet's came first
    EXPECT_FALSE(buffer.Active());
    EXPECT_TRUE(pcm.empty());
    EXPECT_EQ(buffer.Tick(&pcm).kind, AudioTickKind::Idle);
}

// Packets put from the network's thread while the playout thread ticks.
TEST(AudioJitterTest, PutAndTickFromTwoThreads)
{
    AudioJitter buffer;
    Tone();
    std::atomic<bool> done{false};
    std::thread network([&] {
        for (int i = 0; i < 400; ++i) {
            const auto& packet = Tone()[static_cast<size_t>(i) % Tone().size()];
            buffer.Put(static_cast<uint16_t>(i), static_cast<uint32_t>(i) * kFrameTicks, packet.data(), packet.size());
            if (i % 8 == 0) std::this_thread::yield();
        }
        done = true;
    });
    std::vector<int16_t> pcm;
    int played = 0;
    for (int i = 0; i < 1000000 && (!done || buffer.Active()); ++i) {
        played += buffer.Tick(&pcm).kind == AudioTickKind::Played;
        std::this_thread::yield();
    }
    network.join();
    EXPECT_GT(played, 0);
    EXPECT_EQ(buffer.Stats().put, 400u);
}

// A peer that codes a continuous tone in frames of other lengths than ours (16 kHz samples,
// taken in turn), from its own encoder.
struct Coded {
    int64_t start;  // the frame's first sample
    int samples;
    std::vector<uint8_t> payload;
};

std::vector<Coded> CodeTone(const std::vector<int>& lengths, int64_t totalMs)
{
    int error = OPUS_OK;
    OpusEncoder* encoder = opus_encoder_create(kAudioSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
    EXPECT_EQ(error, OPUS_OK);
    if (!encoder) return {};
    opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(20));
    const double pi = std::acos(-1.0);
    std::vector<Coded> coded;
    for (int64_t sample = 0; sample < totalMs * kAudioSampleRate / 1000;) {
        const int n = lengths[coded.size() % lengths.size()];
        std::vector<int16_t> pcm(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            pcm[static_cast<size_t>(i)] =
                static_cast<int16_t>(10000 * std::sin(2 * pi * 440.0 * static_cast<double>(sample + i) / kAudioSampleRate));
        std::vector<uint8_t> packet(1500);
        const int bytes = opus_encode(encoder, pcm.data(), n, packet.data(), static_cast<opus_int32>(packet.size()));
        EXPECT_GT(bytes, 0) << n << " samples";
        if (bytes <= 0) break;
        packet.resize(static_cast<size_t>(bytes));
        coded.push_back(Coded{sample, n, std::move(packet)});
        sample += n;
    }
    opus_encoder_destroy(encoder);
    return coded;
}

struct LengthTick {
    int64_t atMs;
    AudioTickKind kind;
    size_t samples;
    uint32_t timestamp;
    int peak;
    avmedia::AudioJitterStats stats;  // after the tick
};

// Each frame leaves when it is captured and arrives 10 ms later, except those in `lost`.
std::vector<LengthTick> PlayLengths(const std::vector<Coded>& coded, const std::vector<size_t>& lost,
                                    AudioJitter& buffer, int64_t totalMs)
{
    constexpr uint32_t kFirstTimestamp = 0xffff0000u;  // wraps during the run
    std::vector<LengthTick> ticks;
    std::vector<int16_t> pcm;
    size_t next = 0;
    for (int64_t now = 5; now < totalMs; now += kFrameMs) {
        for (; next < coded.size() && (coded[next].start + coded[next].samples) * 1000 / kAudioSampleRate + 10 <= now;
             ++next) {
            if (std::find(lost.begin(), lost.end(), next) != lost.end()) continue;
            const Coded& c = coded[next];
            buffer.Put(static_cast<uint16_t>(5000 + next),
                       kFirstTimestamp + avmedia::OpusRtpTicks(static_cast<size_t>(c.start)), c.payload.data(),
                       c.payload.size());
        }
        const avmedia::AudioTick tick = buffer.Tick(&pcm);
        ticks.push_back(
            LengthTick{now, tick.kind, pcm.size(), tick.timestamp - kFirstTimestamp, Peak(pcm), buffer.Stats()});
    }
    return ticks;
}

struct LengthCase {
    const char* name;
    std::vector<int> lengths;  // samples at 16 kHz
};

const std::vector<LengthCase>& LengthCases()
{
    static const std::vector<LengthCase> cases = {
        {"2.5 ms", {40}},
        {"5 ms", {80}},
        {"10 ms", {160}},
        {"20 ms", {320}},
        {"40 ms", {640}},
        {"60 ms", {960}},
        {"120 ms (several frames a packet)", {1920}},
        {"mixed", {160, 40, 40, 80, 320, 960, 160, 640, 80, 80, 1920, 160}},
    };
    return cases;
}

// The packets whose sound was handed out by a tick that played from `timestamp` on.
size_t PacketsBefore(const std::vector<Coded>& coded, uint32_t timestamp)
{
    const int64_t end = static_cast<int64_t>(timestamp / avmedia::OpusRtpTicks(1)) + kAudioFrameSamples;
    size_t n = 0;
    while (n < coded.size() && coded[n].start < end) ++n;
    return n;
}

// A steady stream of any frame length: after start-up every tick hands out 20 ms of the voice,
// each right after the last, nothing concealed or added; speexdsp says nothing on stderr.
void CheckSteadyStream(const LengthCase& c)
{
    constexpr int64_t kTotalMs = 6000;
    constexpr int64_t kSettledMs = 2000;
    const std::vector<Coded> coded = CodeTone(c.lengths, kTotalMs);
    std::vector<std::string> lines;
    AudioJitter buffer([&lines](const std::string& line) { lines.push_back(line); });
    testing::internal::CaptureStderr();
    const std::vector<LengthTick> ticks = PlayLengths(coded, {}, buffer, kTotalMs);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const LengthTick* settled = nullptr;
    const LengthTick* last = nullptr;
    for (const LengthTick& t : ticks) {
        if (t.atMs < kSettledMs) continue;
        SCOPED_TRACE("at " + std::to_string(t.atMs) + " ms");
        ASSERT_EQ(t.kind, AudioTickKind::Played);
        ASSERT_EQ(t.samples, kAudioFrameSamples);
        if (last) {
            ASSERT_EQ(t.timestamp, last->timestamp + kFrameTicks);
        }
        EXPECT_GT(t.peak, 5000);
        if (!settled) settled = &t;
        last = &t;
    }
    ASSERT_TRUE(settled && last);
    EXPECT_EQ(last->stats.concealed, settled->stats.concealed);
    EXPECT_EQ(last->stats.inserted, settled->stats.inserted);
    EXPECT_EQ(last->stats.refused, 0u);
    EXPECT_EQ(last->stats.shed, 0u);
    // Every packet up to the last tick's sound was decoded, none dropped.
    EXPECT_EQ(last->stats.played, PacketsBefore(coded, last->timestamp));
    // And start-up itself costs no concealment, unless the frame lengths vary: then the
    // buffer learns the spread of their arrivals first, as it would a network's jitter.
    if (c.lengths.size() == 1) {
        EXPECT_EQ(last->stats.concealed, 0u);
    }
    EXPECT_TRUE(lines.empty()) << (lines.empty() ? std::string() : lines.front());
}

TEST(AudioJitterTest, EveryTickHandsOutTwentyMsWhateverTheFrameLength)
{
    for (const LengthCase& c : LengthCases()) {
        SCOPED_TRACE(c.name);
        CheckSteadyStream(c);
    }
}

// A lost packet costs its own length and no more: every other packet plays, and only the ticks
// its sound falls in are concealed (or rebuilt from the next packet), each still 20 ms long.
void CheckLoss(const LengthCase& c)
{
    constexpr int64_t kTotalMs = 5000;
    const std::vector<Coded> coded = CodeTone(c.lengths, kTotalMs);
    // One at the start of a tick's sound, one in its middle where the packets are shorter.
    std::vector<size_t> lost;
    for (int64_t at : {int64_t{32000}, int64_t{48000 + 160}}) {
        size_t i = 0;
        while (i < coded.size() && coded[i].start < at) ++i;
        lost.push_back(i);
    }
    AudioJitter buffer;
    testing::internal::CaptureStderr();
    const std::vector<LengthTick> ticks = PlayLengths(coded, lost, buffer, kTotalMs);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    size_t mended = 0;
    const LengthTick* settled = nullptr;
    const LengthTick* last = nullptr;
    for (const LengthTick& t : ticks) {
        if (t.atMs < 1500) continue;
        SCOPED_TRACE("at " + std::to_string(t.atMs) + " ms");
        ASSERT_EQ(t.samples, kAudioFrameSamples);
        if (!settled) settled = &t;
        if (t.kind != AudioTickKind::Played) {
            EXPECT_TRUE(t.kind == AudioTickKind::Concealed || t.kind == AudioTickKind::Rebuilt);
            ++mended;
            continue;
        }
        // No sound skipped or played twice around the gap.
        if (last) {
            ASSERT_EQ(t.timestamp, last->timestamp + (mended + 1) * kFrameTicks);
        }
        last = &t;
        mended = 0;
        if (t.timestamp >= avmedia::OpusRtpTicks(48000 + 160) + 2 * kFrameTicks) break;
    }
    ASSERT_TRUE(settled && last);
    const size_t perLoss = static_cast<size_t>(std::max(1, c.lengths[0] / static_cast<int>(kAudioFrameSamples)));
    EXPECT_EQ(last->stats.played - settled->stats.played + 2, PacketsBefore(coded, last->timestamp) -
                                                                  PacketsBefore(coded, settled->timestamp));
    EXPECT_EQ(last->stats.concealed + last->stats.rebuilt - settled->stats.concealed - settled->stats.rebuilt,
              2 * perLoss);
    EXPECT_EQ(last->stats.inserted, settled->stats.inserted);
}

TEST(AudioJitterTest, ALostPacketIsConcealedForItsOwnLength)
{
    for (const LengthCase& c : LengthCases()) {
        if (c.lengths.size() != 1 || c.lengths[0] > 960) continue;
        SCOPED_TRACE(c.name);
        CheckLoss(c);
    }
}

// A hostile peer: frames of any length on times off any frame's edge, overlapping, repeated,
// reordered, lost and in bursts, its clock jumping now and then. Every tick that plays hands out
// 20 ms, and speexdsp never writes to stderr (it would for every tick the buffer miscounts).
TEST(AudioJitterTest, NoStreamMakesTheBufferWriteToStderr)
{
    std::vector<Coded> pool = CodeTone({40, 80, 160, 320, 640, 960, 1920, 320, 160}, 200);
    std::mt19937 random(71);
    std::vector<std::string> lines;
    AudioJitter buffer([&lines](const std::string& line) { lines.push_back(line); });
    struct Packet {
        int64_t arrivalMs;
        uint16_t seq;
        uint32_t timestamp;
        size_t coded;
    };
    std::vector<Packet> packets;
    uint32_t timestamp = 12345;
    uint16_t seq = 1;
    for (int64_t sentMs = 0; sentMs < 20000; sentMs += Uniform(random, 0, 25)) {
        const size_t k = static_cast<size_t>(Uniform(random, 0, static_cast<int64_t>(pool.size()) - 1));
        const int64_t arrival = sentMs + (Uniform(random, 0, 9) == 0 ? Uniform(random, 0, 400) : Uniform(random, 0, 40));
        if (Uniform(random, 0, 9) != 0) packets.push_back(Packet{arrival, seq, timestamp, k});
        if (Uniform(random, 0, 19) == 0) packets.push_back(Packet{arrival + 5, seq, timestamp, k});
        ++seq;
        // Mostly the frame's own length, often off by a little either way, now and then a jump.
        int64_t step = avmedia::OpusRtpTicks(static_cast<size_t>(pool[k].samples));
        if (Uniform(random, 0, 2) == 0) step += Uniform(random, -700, 700);
        if (Uniform(random, 0, 199) == 0) step += Uniform(random, -100000, 100000);
        timestamp += static_cast<uint32_t>(step);
    }
    std::stable_sort(packets.begin(), packets.end(),
                     [](const Packet& a, const Packet& b) { return a.arrivalMs < b.arrivalMs; });
    testing::internal::CaptureStderr();
    std::vector<int16_t> pcm;
    size_t next = 0, played = 0, wrong = 0;
    for (int64_t now = 0; now < 21000; now += kFrameMs) {
        for (; next < packets.size() && packets[next].arrivalMs <= now; ++next) {
            const Coded& c = pool[packets[next].coded];
            buffer.Put(packets[next].seq, packets[next].timestamp, c.payload.data(), c.payload.size());
        }
        const avmedia::AudioTick tick = buffer.Tick(&pcm);
        if (tick.kind == AudioTickKind::Idle) continue;
        wrong += pcm.size() != kAudioFrameSamples;
        played += tick.kind == AudioTickKind::Played;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(wrong, 0u) << "ticks not 20 ms long";
    EXPECT_GT(played, 100u);
}

}  // namespace
