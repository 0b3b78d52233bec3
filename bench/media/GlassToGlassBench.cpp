// Glass-to-glass latency of video among three participants of one room through the local media
// server: each sends a 640x360 camera at 15 frames/s through its own media processor and receives
// the other two into views painted into windows of a private Xvfb (and into frame sinks). Every
// picture carries in its strip its number and the time it was captured on the benchmark's clock; a
// watcher reads the windows back every millisecond and takes a picture's latency when it first
// sees it on the screen (so up to about a millisecond late), the sinks when it is decoded.
// Repetitions of 10 s each; only pictures captured within a repetition's window count for it.
// Counters: painted_p50_ms and painted_p95_ms over all repetitions, painted_p95_min_ms and
// painted_p95_max_ms (the spread of the repetitions' p95), decoded_p50_ms and decoded_p95_ms (at
// the frame sink, before painting), frames_painted and painted_share (of the pictures captured in
// the windows, each view expecting each one), and cpu_ms_per_s, the process's CPU time per
// participant per second of streaming (encoding, sending, receiving, decoding, painting and the
// watcher's reading back; the media and X servers are processes of their own). Goal: p95 below
// 150 ms on the loopback with nothing injected.
#include "MediaBenchRoom.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

using namespace mediabench;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 15;
constexpr int kParticipants = 3;
constexpr uint32_t kFirstUser = 61;
constexpr int kRepetitions = 5;
constexpr auto kWarmUp = std::chrono::seconds(2);     // first key frames and subscriptions
constexpr auto kMeasured = std::chrono::seconds(10);  // per repetition
// After the last window, for the pictures captured at its end to arrive.
constexpr auto kDrain = std::chrono::seconds(1);

double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Repetition {
    uint32_t first, end;  // picture numbers captured in it
};

void AddLatencies(const std::vector<Arrival>& arrivals, const Repetition& window, std::vector<double>* out)
{
    for (const Arrival& a : WindowArrivals(arrivals, window.first, window.end))
        out->push_back(static_cast<double>(StripAge(a.seenMs, a.captureMs)));
}

void BM_GlassToGlassThreeParticipants(benchmark::State& state)
{
    PaintWatch watch(kParticipants * (kParticipants - 1), kWidth, kHeight);
    vyntest::TestServers servers(vyntest::kMediaRoomScript);
    if (const char* why = RoomUnready(watch, servers)) {
        state.SkipWithError(why);
        return;
    }
    IComponentFactory* factory = Factory();
    std::vector<std::unique_ptr<Participant>> participants;
    for (int i = 0; i < kParticipants; ++i) {
        participants.push_back(std::make_unique<Participant>());
        if (!participants.back()->Join(servers, factory, kFirstUser + static_cast<uint32_t>(i)) ||
            !participants.back()->SendCamera()) {
            state.SkipWithError("a participant did not join");
            return;
        }
    }
    std::vector<std::unique_ptr<ArrivalLog>> painted;
    std::vector<DecodedSink*> decoded;
    for (auto& receiver : participants)
        for (auto& sender : participants) {
            if (receiver == sender) continue;
            painted.push_back(std::make_unique<ArrivalLog>());
            const uintptr_t window = watch.AddWindow(static_cast<int>(sender->user), painted.back().get());
            DecodedSink* sink = receiver->ReceiveVideo(sender->user, window);
            if (!sink) {
                state.SkipWithError("a stream was not received");
                return;
            }
            decoded.push_back(sink);
        }

    const Clip clip(kWidth, kHeight, kFps);
    std::vector<Participant*> senders;
    for (auto& p : participants) senders.push_back(p.get());
    std::vector<Repetition> windows;
    double cpuMs = 0, seconds = 0;
    {
        CameraFeed feed(clip, senders);
        watch.Start();
        std::this_thread::sleep_for(kWarmUp);
        for (auto _ : state) {
            const uint32_t first = feed.Next();
            const double cpuBefore = ProcessCpuMs();
            const auto start = Clock::now();
            std::this_thread::sleep_for(kMeasured);
            windows.push_back(Repetition{first, feed.Next()});
            cpuMs += ProcessCpuMs() - cpuBefore;
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
        std::this_thread::sleep_for(kDrain);
    }
    watch.Stop();

    std::vector<double> paintedAll, decodedAll, repetitionP95;
    double expected = 0;
    for (const Repetition& window : windows) {
        std::vector<double> one;
        for (auto& log : painted) AddLatencies(log->Take(), window, &one);
        for (DecodedSink* sink : decoded) AddLatencies(sink->log.Take(), window, &decodedAll);
        repetitionP95.push_back(Percentile(one, 0.95));
        paintedAll.insert(paintedAll.end(), one.begin(), one.end());
        expected += static_cast<double>(((window.end - window.first) & kStripNumberMask) * painted.size());
    }
    for (auto& p : participants) p->Leave();

    state.counters["painted_p50_ms"] = Percentile(paintedAll, 0.50);
    state.counters["painted_p95_ms"] = Percentile(paintedAll, 0.95);
    state.counters["painted_p95_min_ms"] =
        repetitionP95.empty() ? 0 : *std::min_element(repetitionP95.begin(), repetitionP95.end());
    state.counters["painted_p95_max_ms"] =
        repetitionP95.empty() ? 0 : *std::max_element(repetitionP95.begin(), repetitionP95.end());
    state.counters["decoded_p50_ms"] = Percentile(decodedAll, 0.50);
    state.counters["decoded_p95_ms"] = Percentile(decodedAll, 0.95);
    state.counters["frames_painted"] = static_cast<double>(paintedAll.size());
    state.counters["painted_share"] = expected > 0 ? static_cast<double>(paintedAll.size()) / expected : 0;
    state.counters["cpu_ms_per_s"] = seconds > 0 ? cpuMs / seconds / kParticipants : 0;
}
BENCHMARK(BM_GlassToGlassThreeParticipants)
    ->Iterations(kRepetitions)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
