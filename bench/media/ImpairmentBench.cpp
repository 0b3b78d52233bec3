// One receiver of one sender's 640x480 15 frames/s camera and microphone through the local media
// server, while the server impairs what it forwards to that receiver, row after row for 10 s each;
// a third participant receives the same streams on a clean link. The receiver's view paints into
// a window of a private Xvfb that a watcher reads back. For each row: the pictures captured in the
// window that were shown (on the screen, at any time until the row's figures are taken), freezes
// (no new picture on the screen for 300 ms or more) and the longest such gap, audio samples silent
// (the receiver's level of the sender's voice, read every 100 ms as the room's audio level reads
// it, at 0), kbit/s the media server delivered to the receiver, and key frames the sender sent (as
// the media server counted them; the packets it sent the receiver again are a counter too). After
// each row the impairment goes, and the time until the voice is back at full level (90% of its
// level before the first row, held for 500 ms) is taken (-1: not within 10 s). The table is
// printed as markdown at the end; the figures are counters too ("<row>_<figure>"). Goals
// (reported, not asserted): at 5% loss 95% of the pictures shown and no freeze; at 20% loss 80%;
// at 100 ms jitter at most 2% of the audio silent and no gap over 500 ms; under a 150 kbit/s cap
// 80% shown; the voice back within a second after every row.
#include "MediaBenchRoom.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using namespace mediabench;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFps = 15;
constexpr uint32_t kSender = 71, kReceiver = 72, kThird = 73;
constexpr auto kWarmUp = std::chrono::seconds(3);  // first key frames, subscriptions, playout filling
constexpr int kSamples = 100;                      // per row, one every kSampleEvery
constexpr auto kSampleEvery = std::chrono::milliseconds(100);
constexpr uint32_t kFreezeMs = 300;
constexpr auto kLevelPoll = std::chrono::milliseconds(10);
constexpr auto kFullLevelHeld = std::chrono::milliseconds(500);
constexpr auto kRecoveryLimit = std::chrono::seconds(10);

struct Row {
    const char* condition;
    const char* key;
    const char* impairment;  // the media server's impair fields
};

const Row kRows[] = {
    {"none", "none", ""},
    {"5% loss", "loss5", R"("loss": 0.05, "seed": 1)"},
    {"20% loss", "loss20", R"("loss": 0.2, "seed": 2)"},
    {"100 ms jitter", "jitter100", R"("jitter_ms": 100, "seed": 3)"},
    {"10% reorder + 30 ms jitter", "reorder10_jitter30", R"("reorder": 0.1, "jitter_ms": 30, "seed": 4)"},
    {"5% loss + 30 ms jitter", "loss5_jitter30", R"("loss": 0.05, "jitter_ms": 30, "seed": 5)"},
    {"150 kbit/s cap", "cap150", R"("rate_kbps": 150, "seed": 6)"},
};

struct Figures {
    size_t shown = 0, decoded = 0, captured = 0;
    int freezes = 0;
    uint32_t longestGapMs = 0;
    int silent = 0;
    double kbps = 0;
    int64_t keyFrames = 0;
    int64_t retransmitted = 0;
    int64_t voiceBackMs = -1;
};

// Gaps between new pictures on the screen within [from, to], the window's edges included.
void Gaps(const std::vector<Arrival>& arrivals, uint32_t from, uint32_t to, Figures* figures)
{
    std::vector<uint32_t> times;
    for (const Arrival& a : arrivals)
        if (a.seenMs >= from && a.seenMs <= to) times.push_back(a.seenMs);
    std::sort(times.begin(), times.end());
    uint32_t previous = from;
    times.push_back(to);
    for (uint32_t t : times) {
        const uint32_t gap = t - previous;
        if (gap >= kFreezeMs) ++figures->freezes;
        figures->longestGapMs = std::max(figures->longestGapMs, gap);
        previous = t;
    }
}

// Milliseconds from now until the level stays at `full` or above for kFullLevelHeld; -1 when it
// does not within kRecoveryLimit.
int64_t TimeToFullLevel(Participant& receiver, int32_t source, int32_t full)
{
    const auto start = Clock::now();
    auto since = Clock::time_point::max();
    for (auto now = start; now - start < kRecoveryLimit; now = Clock::now()) {
        if (receiver.Level(source) >= full) {
            if (since == Clock::time_point::max()) since = now;
            if (now - since >= kFullLevelHeld)
                return std::chrono::duration_cast<std::chrono::milliseconds>(since - start).count();
        } else {
            since = Clock::time_point::max();
        }
        std::this_thread::sleep_for(kLevelPoll);
    }
    return -1;
}

void PrintTable(const std::vector<Figures>& rows, int32_t full)
{
    std::printf("\nfull level: %d (90%% of the voice's level on a clean link before the first row)\n", full);
    std::printf("| condition | frames shown (of those captured) | freezes of 300 ms or more | longest gap | "
                "audio samples silent (of %d) | kbit/s to the receiver | key frames sent | voice back at full level "
                "after |\n|---|---|---|---|---|---|---|---|\n",
                kSamples);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Figures& f = rows[i];
        std::string back = f.voiceBackMs < 0 ? "not within 10 s" : std::to_string(f.voiceBackMs) + " ms";
        std::printf("| %s | %zu (of %zu) | %d | %u ms | %d | %.0f | %lld | %s |\n", kRows[i].condition, f.shown,
                    f.captured, f.freezes, f.longestGapMs, f.silent, f.kbps, static_cast<long long>(f.keyFrames),
                    back.c_str());
    }
    std::fflush(stdout);
}

void BM_ImpairedReceiver(benchmark::State& state)
{
    PaintWatch watch(2, kWidth, kHeight);
    vyntest::TestServers servers(vyntest::kMediaRoomScript);
    if (const char* why = RoomUnready(watch, servers)) {
        state.SkipWithError(why);
        return;
    }
    IComponentFactory* factory = Factory();
    Participant sender, receiver, third;
    ArrivalLog painted, thirdPainted;
    DecodedSink* decoded = nullptr;
    int32_t source = 0;
    if (!sender.Join(servers, factory, kSender) || !receiver.Join(servers, factory, kReceiver) ||
        !third.Join(servers, factory, kThird) || !sender.SendCamera() || !sender.SendMicrophone() ||
        !(decoded = receiver.ReceiveVideo(kSender, watch.AddWindow(kSender, &painted), kWidth)) ||
        !(source = receiver.ReceiveAudio(kSender)) ||
        !third.ReceiveVideo(kSender, watch.AddWindow(kSender, &thirdPainted)) || !third.ReceiveAudio(kSender)) {
        state.SkipWithError("the room was not set up");
        return;
    }
    const Clip clip(kWidth, kHeight, kFps);
    CameraFeed feed(clip, {&sender});
    watch.Start();
    std::this_thread::sleep_for(kWarmUp);
    // The voice's own level on a clean link.
    std::vector<double> levels;
    for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(kLevelPoll))
        levels.push_back(receiver.Level(source));
    const auto full = static_cast<int32_t>(Percentile(levels, 0.5) * 0.9);
    if (full <= 0) {
        state.SkipWithError("the receiver did not hear the sender before the first row");
        return;
    }

    std::vector<Figures> rows;
    for (auto _ : state) {
        rows.clear();
        for (const Row& row : kRows) {
            Figures f;
            if (!vyntest::ImpairMedia(servers, kReceiver, row.impairment)) {
                state.SkipWithError("the media server did not take the impairment");
                watch.Stop();  // it writes into the logs, which go first
                return;
            }
            const uint32_t from = NowMs();
            const uint32_t first = feed.Next();
            const int64_t bytes = vyntest::MediaServerStat(servers, kReceiver, "bytes");
            const int64_t keys = vyntest::MediaServerKeyFrames(servers, kSender, "2/0");
            const int64_t resent = vyntest::MediaServerStat(servers, kReceiver, "retransmitted");
            const auto start = Clock::now();
            for (int i = 0; i < kSamples; ++i) {
                std::this_thread::sleep_until(start + (i + 1) * kSampleEvery);
                if (receiver.Level(source) <= 0) ++f.silent;
            }
            const uint32_t to = NowMs();
            const uint32_t end = feed.Next();
            f.kbps = static_cast<double>(vyntest::MediaServerStat(servers, kReceiver, "bytes") - bytes) * 8.0 /
                     static_cast<double>(std::max<uint32_t>(to - from, 1));
            f.keyFrames = vyntest::MediaServerKeyFrames(servers, kSender, "2/0") - keys;
            f.retransmitted = vyntest::MediaServerStat(servers, kReceiver, "retransmitted") - resent;
            vyntest::ImpairMedia(servers, kReceiver, "");
            f.voiceBackMs = TimeToFullLevel(receiver, source, full);

            const std::vector<Arrival> arrivals = painted.Take();
            f.captured = (end - first) & kStripNumberMask;
            f.shown = WindowArrivals(arrivals, first, end).size();
            f.decoded = WindowArrivals(decoded->log.Take(), first, end).size();
            Gaps(arrivals, from, to, &f);
            rows.push_back(f);

            const std::string key = row.key;
            state.counters[key + "_shown"] = static_cast<double>(f.shown);
            state.counters[key + "_decoded"] = static_cast<double>(f.decoded);
            state.counters[key + "_captured"] = static_cast<double>(f.captured);
            state.counters[key + "_freezes"] = f.freezes;
            state.counters[key + "_longest_gap_ms"] = f.longestGapMs;
            state.counters[key + "_silent_samples"] = f.silent;
            state.counters[key + "_kbps"] = f.kbps;
            state.counters[key + "_key_frames"] = static_cast<double>(f.keyFrames);
            state.counters[key + "_retransmitted"] = static_cast<double>(f.retransmitted);
            state.counters[key + "_voice_back_ms"] = static_cast<double>(f.voiceBackMs);
        }
    }
    watch.Stop();
    state.counters["full_level"] = full;
    PrintTable(rows, full);
}
BENCHMARK(BM_ImpairedReceiver)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
