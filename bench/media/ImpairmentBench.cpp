// One receiver of one sender's 640x480 15 frames/s camera and microphone through the local media
// server, while the server impairs what it forwards to that receiver, row after row for 10 s each;
// a third participant receives the same streams on a clean link. The receiver's view paints into
// a window of a private Xvfb that a watcher reads back. For each row: the pictures captured in the
// window that were shown (on the screen, at any time until the row's figures are taken) and
// decoded (as the processor handed them to a frame sink: a busy watcher may miss a shown one), freezes
// (no new picture on the screen for 300 ms or more) and the longest such gap, audio samples silent
// (the receiver's level of the sender's voice, read every 100 ms as the room's audio level reads
// it, at 0), kbit/s the media server delivered to the receiver, the rate the sender coded at when
// the row began, and key frames the sender sent (as the media server counted them; the packets it
// sent the receiver again are a counter too). After each row the impairment goes (or becomes the
// next row's), and the time until the voice is back at full level (90% of its level before the
// first row, held for 500 ms) is taken (-1: not within 10 s).
//
// Four rooms, each with fresh participants: the loss and jitter rows; the cap rows, so that a
// cap comes to a sender at the room's rate (not one the rows before cut down): 600 kbit/s (above
// what the stream takes) from the room's start, 150 once the voice's level was taken, and 600
// again, where the time from the lift until the sender's rate is back at 90% of what it was when
// the cap came is taken too (-1: not within 120 s); a link a few per cent narrower than what the
// stream takes for 60 s, where the queue wait (the pictures' mean latency over the room's first
// row, over the last 10 s) and the share lost over the last 10 s are taken; and 5% loss with a
// 250-ms stall every 4 s for 60 s (the media server holds what it forwards by a delay that falls in
// 50-ms steps), where the sender's rate and the width of the pictures decoded at the end are
// taken. Each room runs idle and with as many threads spinning beside it as the machine has
// hardware threads (a loaded machine). The table is printed as markdown at the end, each row
// against its goal; the figures are counters too ("<row>_<figure>"). Goals (reported, not
// asserted): at 5% loss 95% of the pictures shown and no freeze; at 20% loss 80%; at 100 ms jitter
// at most 2% of the audio silent and no gap over 500 ms; under a 150 kbit/s cap 80% shown; the
// rate back within 30 s after the lift; the narrow link's queue wait under 250 ms and its loss
// under 1%; with loss and stalls the rate at three quarters of the room's at least (as the first
// row began), at full width; the voice back within a second after every row.
#include "MediaBenchRoom.h"
#include "MultiAVMPTestControl.h"

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

using namespace mediabench;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFps = 15;
constexpr uint32_t kSender = 71, kReceiver = 72, kThird = 73;
constexpr auto kWarmUp = std::chrono::seconds(3);  // first key frames, subscriptions, playout filling
constexpr int kSamples = 100;                      // per 10 s of a row, one every kSampleEvery
constexpr auto kSampleEvery = std::chrono::milliseconds(100);
constexpr int kLastSeconds = 10;  // a long row's queue wait and loss are taken over its end
constexpr uint32_t kFreezeMs = 300;
constexpr auto kLevelPoll = std::chrono::milliseconds(10);
constexpr auto kFullLevelHeld = std::chrono::milliseconds(500);
constexpr auto kRecoveryLimit = std::chrono::seconds(10);
constexpr auto kRateBackLimit = std::chrono::seconds(120);
constexpr double kRateBackShare = 0.9;
constexpr auto kRatePoll = std::chrono::milliseconds(50);
constexpr int64_t kVoiceBackGoalMs = 1000;
constexpr int64_t kRateBackGoalMs = 30000;
constexpr double kQueueWaitGoalMs = 250;
constexpr double kNarrowLossGoal = 0.01;
constexpr double kStalledRateGoal = 0.75;  // of the rate as the room's first row began
constexpr auto kStallEvery = std::chrono::seconds(4);
constexpr int kStallMs = 250;
constexpr int kStallStepMs = 50;

// As many spinning threads as this process may run at once: a busy machine, whatever its size. The
// cores it may run on, not the machine's: pinned to two of eight, eight spinners would starve it.
int BusyThreadCount()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof(cores), &cores) == 0) return std::max(1, CPU_COUNT(&cores));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// A cap above what the stream takes: some 500 kbit/s on the wire with no cap (the room's 460 kbit/s
// of video, the sound and the headers), so that 500 kbit/s would already cut it.
constexpr const char* kWideCap = R"("rate_kbps": 600, "seed": 6)";

struct Row {
    const char* condition;
    const char* key;
    const char* impairment;  // the media server's impair fields
    // The goals: the share of the pictures shown at least, no freeze, audio samples silent and the
    // longest gap at most (0 and -1: none).
    double shownGoal = 0;
    bool noFreezeGoal = false;
    int silentGoal = -1;
    uint32_t gapGoalMs = 0;
    const char* after = "";   // the impairment once the row is over
    bool rateBack = false;    // the row starts when a cap is lifted: the time until the rate is back
    int seconds = 10;
    bool queueWait = false;   // the queue wait and the loss over the row's last seconds are goals
    bool stalls = false;      // a kStallMs stall every kStallEvery on top of the impairment
};

const Row kImpairedRows[] = {
    {"none", "none", ""},
    {"5% loss", "loss5", R"("loss": 0.05, "seed": 1)", 0.95, true},
    {"20% loss", "loss20", R"("loss": 0.2, "seed": 2)", 0.80},
    {"100 ms jitter", "jitter100", R"("jitter_ms": 100, "seed": 3)", 0, false, kSamples / 50, 500},
    {"10% reorder + 30 ms jitter", "reorder10_jitter30", R"("reorder": 0.1, "jitter_ms": 30, "seed": 4)"},
    {"5% loss + 30 ms jitter", "loss5_jitter30", R"("loss": 0.05, "jitter_ms": 30, "seed": 5)"},
};

// A cap that comes to a fresh sender at the room's rate and goes again: 600 -> 150 -> 600 kbit/s,
// the room under the first from its start.
const Row kCapRows[] = {
    {"150 kbit/s cap, from 600", "cap150", R"("rate_kbps": 150, "seed": 7)", 0.80, false, -1, 0, kWideCap},
    {"600 kbit/s again, after 150", "cap600_again", kWideCap, 0, false, -1, 0, "", true},
};

// A link a few per cent narrower than the some 500 kbit/s the stream takes on the wire.
const Row kNarrowRows[] = {
    {"none", "none", ""},
    {"475 kbit/s link (5% under the stream), 60 s", "narrow475", R"("rate_kbps": 475, "seed": 8)", 0, false, -1, 0,
     "", false, 60, true},
};

// Random loss on a Wi-Fi that stalls now and then: the seed is left to the server, which takes
// each stall's steps as new impairments.
const Row kStalledRows[] = {
    {"none", "none", ""},
    {"5% loss + a 250-ms stall every 4 s, 60 s", "loss5_stalls", R"("loss": 0.05)", 0, false, -1, 0, "", false, 60,
     false, true},
};

struct Figures {
    size_t shown = 0, decoded = 0, captured = 0;
    int freezes = 0;
    uint32_t longestGapMs = 0;
    int silent = 0;
    double kbps = 0;
    int senderKbps = -1;  // when the row began
    int64_t keyFrames = 0;
    int64_t retransmitted = 0;
    int64_t voiceBackMs = -1;
    int64_t rateBackMs = -1;
    double waitMs = -1;  // the pictures' mean latency over the first row's, over the last seconds
    double lostShare = -1;  // of what the server had to forward over the last seconds
    int endKbps = -1;    // the sender's rate, and the width of the pictures decoded, at the end
    int endWidth = -1;
    int startKbps = -1;  // the sender's rate as the room's first row began
};

// Threads that spin until destroyed: a machine busy with other work.
class BusyThreads {
public:
    explicit BusyThreads(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                volatile uint64_t sink = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    for (int n = 0; n < 10000; ++n) sink = sink * 6364136223846793005ULL + 1442695040888963407ULL;
            });
    }
    ~BusyThreads()
    {
        m_stop = true;
        for (std::thread& t : m_threads) t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// The rate the sender's camera is coded at, read every kRatePoll on a thread of its own.
class RateLog {
public:
    RateLog()
    {
        m_thread = std::thread([this] {
            IMultiAVMPTestControl* control = GetMultiAVMPTestControl();
            while (!m_stop) {
                int kbps = 0, frameRate = 0;
                if (control && control->SenderRates(AVMP_MEDIA_VIDEO, 0, &kbps, &frameRate)) {
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_samples.emplace_back(Clock::now(), kbps);
                }
                std::this_thread::sleep_for(kRatePoll);
            }
        });
    }
    ~RateLog()
    {
        m_stop = true;
        m_thread.join();
    }
    int Now() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_samples.empty() ? -1 : m_samples.back().second;
    }
    // Milliseconds from `from` until the rate reached `kbps`; -1 when it did not before `until`
    // (waited for).
    int64_t Reached(Clock::time_point from, int kbps, Clock::time_point until) const
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                for (const auto& [at, rate] : m_samples)
                    if (at >= from && rate >= kbps)
                        return std::chrono::duration_cast<std::chrono::milliseconds>(at - from).count();
            }
            if (Clock::now() >= until) return -1;
            std::this_thread::sleep_for(kRatePoll);
        }
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<Clock::time_point, int>> m_samples;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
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

// What the media server forwarded to the receiver and what it dropped on the way (its cap's full
// queue, its loss).
struct Forwarded {
    int64_t forwarded = 0, dropped = 0;
};

Forwarded TakeForwarded(vyntest::TestServers& servers)
{
    return {vyntest::MediaServerStat(servers, kReceiver, "forwarded"),
            vyntest::MediaServerStat(servers, kReceiver, "over_rate") + vyntest::MediaServerStat(servers, kReceiver, "lost")};
}

// The mean latency (capture to the screen) of the pictures seen within [from, to]; 0: none.
double MeanLatencyMs(const std::vector<Arrival>& arrivals, uint32_t from, uint32_t to)
{
    double sum = 0;
    int count = 0;
    for (const Arrival& a : arrivals)
        if (a.seenMs >= from && a.seenMs <= to) {
            sum += static_cast<int32_t>(a.seenMs - a.captureMs);
            ++count;
        }
    return count > 0 ? sum / count : 0;
}

// A kStallMs stall every kStallEvery on a thread of its own, until stopped: the server holds what
// it forwards to the receiver by a delay that falls in kStallStepMs steps, so that what it was
// given during the stall arrives about at its end; then the row's impairment alone again.
class Stalls {
public:
    Stalls(vyntest::TestServers* servers, const std::string& impairment)
    {
        if (!servers) return;
        m_thread = std::thread([this, servers, impairment] {
            const std::string base = impairment.empty() ? "" : impairment + ", ";
            std::unique_lock<std::mutex> lock(m_lock);
            for (auto next = Clock::now() + kStallEvery; !m_stop; next += kStallEvery) {
                if (m_wake.wait_until(lock, next, [this] { return m_stop; })) break;
                for (int delay = kStallMs; delay > 0 && !m_stop; delay -= kStallStepMs) {
                    vyntest::ImpairMedia(*servers, kReceiver, base + "\"delay_ms\": " + std::to_string(delay));
                    m_wake.wait_for(lock, std::chrono::milliseconds(kStallStepMs), [this] { return m_stop; });
                }
                vyntest::ImpairMedia(*servers, kReceiver, impairment);
            }
        });
    }
    ~Stalls() { Stop(); }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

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

// The row's goals and whether the figures met them: "-" when it has none.
std::string GoalsMet(const Row& row, const Figures& f)
{
    std::string goals, missed;
    auto goal = [&](const std::string& what, bool met) {
        goals += (goals.empty() ? "" : ", ") + what;
        if (!met) missed += (missed.empty() ? "" : ", ") + what;
    };
    if (row.shownGoal > 0)
        goal(">= " + std::to_string(int(row.shownGoal * 100)) + "% shown",
             static_cast<double>(f.shown) >= row.shownGoal * static_cast<double>(f.captured));
    if (row.noFreezeGoal) goal("no freeze", f.freezes == 0);
    if (row.rateBack) goal("rate back within 30 s", f.rateBackMs >= 0 && f.rateBackMs <= kRateBackGoalMs);
    if (row.queueWait) {
        goal("queue wait under 250 ms", f.waitMs < kQueueWaitGoalMs);
        goal("under 1% lost", f.lostShare >= 0 && f.lostShare < kNarrowLossGoal);
    }
    if (row.stalls) {
        goal("rate at 3/4 of the room's", f.endKbps >= kStalledRateGoal * f.startKbps);
        goal("full width", f.endWidth == kWidth);
    }
    if (row.silentGoal >= 0) goal("<= " + std::to_string(row.silentGoal) + " silent", f.silent <= row.silentGoal);
    if (row.gapGoalMs > 0)
        goal("no gap over " + std::to_string(row.gapGoalMs) + " ms", f.longestGapMs <= row.gapGoalMs);
    goal("voice back within 1 s", f.voiceBackMs >= 0 && f.voiceBackMs <= kVoiceBackGoalMs);
    return goals + (missed.empty() ? ": met" : ": MISSED " + missed);
}

void PrintTable(const Row* kinds, const std::vector<Figures>& rows, int32_t full, int busy)
{
    std::printf("\n%d busy threads beside the room; full level: %d (90%% of the voice's level on a clean link "
                "before the first row)\n",
                busy, full);
    std::printf("| condition | frames shown (of those captured; decoded) | freezes of 300 ms or more | longest gap | "
                "audio samples silent (of %d per 10 s) | kbit/s to the receiver | sender kbit/s at the start | key "
                "frames sent | voice back at full level after | rate back after the lift | queue wait, lost (last "
                "%d s) | sender kbit/s, picture width at the end | goals |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n",
                kSamples, kLastSeconds);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Figures& f = rows[i];
        const std::string back = f.voiceBackMs < 0 ? "not within 10 s" : std::to_string(f.voiceBackMs) + " ms";
        const std::string rate = !kinds[i].rateBack  ? "-"
                                 : f.rateBackMs < 0 ? "not within 120 s"
                                                    : std::to_string(f.rateBackMs) + " ms";
        char queue[64] = "-", end[64] = "-";
        if (kinds[i].queueWait) std::snprintf(queue, sizeof queue, "%.0f ms, %.2f%%", f.waitMs, f.lostShare * 100);
        if (kinds[i].seconds > 10) std::snprintf(end, sizeof end, "%d, %d", f.endKbps, f.endWidth);
        std::printf("| %s | %zu (of %zu; %zu) | %d | %u ms | %d | %.0f | %d | %lld | %s | %s | %s | %s | %s |\n",
                    kinds[i].condition, f.shown, f.captured, f.decoded, f.freezes, f.longestGapMs, f.silent, f.kbps,
                    f.senderKbps, static_cast<long long>(f.keyFrames), back.c_str(), rate.c_str(), queue, end,
                    GoalsMet(kinds[i], f).c_str());
    }
    std::fflush(stdout);
}

// A fresh room of three, the receiver's link impaired by `from` from the start, its rows run in
// turn with `state.range(0)` busy threads beside it.
void RunRows(benchmark::State& state, const Row* kinds, size_t count, const char* from = "")
{
    const int busy = static_cast<int>(state.range(0));
    PaintWatch watch(2, kWidth, kHeight);
    vyntest::TestServers servers(vyntest::kMediaRoomScript);
    if (const char* why = RoomUnready(watch, servers)) {
        state.SkipWithError(why);
        return;
    }
    if (!vyntest::ImpairMedia(servers, kReceiver, from)) {
        state.SkipWithError("the media server did not take the impairment");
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
    RateLog rates;
    watch.Start();
    std::this_thread::sleep_for(kWarmUp);
    // The voice's own level on a clean link (or one that the stream passes).
    std::vector<double> levels;
    for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(kLevelPoll))
        levels.push_back(receiver.Level(source));
    const auto full = static_cast<int32_t>(Percentile(levels, 0.5) * 0.9);
    if (full <= 0) {
        state.SkipWithError("the receiver did not hear the sender before the first row");
        return;
    }

    std::vector<Figures> rows;
    BusyThreads load(busy);
    for (auto _ : state) {
        rows.clear();
        Clock::time_point lifted{};  // when the row before was over
        double firstLatencyMs = 0;   // of the pictures shown in the first row
        int roomStartKbps = -1;      // the sender's rate as the first row began: the room's
        int previousStart = -1;      // the sender's rate when the row before began
        for (size_t i = 0; i < count; ++i) {
            const Row& row = kinds[i];
            Figures f;
            f.senderKbps = rates.Now();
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
            Stalls stalls(row.stalls ? &servers : nullptr, row.impairment);
            const int samples = kSamples * row.seconds / 10;
            const int lastFrom = samples - kSamples * kLastSeconds / 10;
            Forwarded before{};
            uint32_t lastFromMs = NowMs();
            for (int i = 0; i < samples; ++i) {
                if (i == lastFrom && row.queueWait) {
                    before = TakeForwarded(servers);
                    lastFromMs = NowMs();
                }
                std::this_thread::sleep_until(start + (i + 1) * kSampleEvery);
                if (receiver.Level(source) <= 0) ++f.silent;
            }
            stalls.Stop();
            if (i == 0) roomStartKbps = f.senderKbps;
            f.startKbps = roomStartKbps;
            f.endKbps = rates.Now();
            f.endWidth = decoded->width.load();
            if (row.queueWait) {
                const Forwarded after = TakeForwarded(servers);
                const int64_t dropped = after.dropped - before.dropped;
                const int64_t offered = after.forwarded - before.forwarded + dropped;
                f.lostShare = offered > 0 ? static_cast<double>(dropped) / static_cast<double>(offered) : 0;
            }
            const uint32_t to = NowMs();
            const uint32_t end = feed.Next();
            f.kbps = static_cast<double>(vyntest::MediaServerStat(servers, kReceiver, "bytes") - bytes) * 8.0 /
                     static_cast<double>(std::max<uint32_t>(to - from, 1));
            f.keyFrames = vyntest::MediaServerKeyFrames(servers, kSender, "2/0") - keys;
            f.retransmitted = vyntest::MediaServerStat(servers, kReceiver, "retransmitted") - resent;
            if (row.rateBack)
                f.rateBackMs = rates.Reached(lifted, static_cast<int>(kRateBackShare * previousStart),
                                             lifted + kRateBackLimit);
            previousStart = f.senderKbps;
            vyntest::ImpairMedia(servers, kReceiver, row.after);
            lifted = Clock::now();
            f.voiceBackMs = TimeToFullLevel(receiver, source, full);

            const std::vector<Arrival> arrivals = painted.Take();
            if (i == 0) firstLatencyMs = MeanLatencyMs(arrivals, from, to);
            if (row.queueWait) f.waitMs = MeanLatencyMs(arrivals, lastFromMs, to) - firstLatencyMs;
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
            state.counters[key + "_sender_kbps"] = f.senderKbps;
            if (row.rateBack) state.counters[key + "_rate_back_ms"] = static_cast<double>(f.rateBackMs);
            if (row.queueWait) {
                state.counters[key + "_queue_wait_ms"] = f.waitMs;
                state.counters[key + "_lost_share"] = f.lostShare;
            }
            if (row.seconds > 10) {
                state.counters[key + "_end_kbps"] = f.endKbps;
                state.counters[key + "_end_width"] = f.endWidth;
            }
        }
    }
    watch.Stop();
    state.counters["full_level"] = full;
    PrintTable(kinds, rows, full, busy);
}

void BM_ImpairedReceiver(benchmark::State& state) { RunRows(state, kImpairedRows, std::size(kImpairedRows)); }
void BM_CappedReceiver(benchmark::State& state) { RunRows(state, kCapRows, std::size(kCapRows), kWideCap); }
void BM_NarrowLink(benchmark::State& state) { RunRows(state, kNarrowRows, std::size(kNarrowRows)); }
void BM_LossAndStalls(benchmark::State& state) { RunRows(state, kStalledRows, std::size(kStalledRows)); }
// Each room once idle and once beside the busy threads.
void IdleAndLoaded(benchmark::internal::Benchmark* b)
{
    b->ArgName("busy_threads")->Arg(0)->Arg(BusyThreadCount())->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_ImpairedReceiver)->Apply(IdleAndLoaded);
BENCHMARK(BM_CappedReceiver)->Apply(IdleAndLoaded);
BENCHMARK(BM_NarrowLink)->Apply(IdleAndLoaded);
BENCHMARK(BM_LossAndStalls)->Apply(IdleAndLoaded);

}  // namespace
