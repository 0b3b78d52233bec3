// Key frames, rates and pictures of one sender's 640x480 15 frames/s camera through the local media
// server, live, in two rooms. Run by hand (a minute and a half each); it prints markdown tables.
//
// Impaired receivers: one receiver loses 3% of what is forwarded to it in runs of 5-20 packets (a
// radio's fades), another has a 150 kbit/s policer with a 500-ms bucket before it, a third is
// clean; for a minute, taken every 2 s: the sender's coded rate and frame rate (as the processor
// codes them) and its picture width (as the clean receiver decodes it), each receiver's pictures
// decoded per second, and the key frames the sender sent (as the media server counted them). Then
// the minute's mean, least and most of each.
//
// Forging member: beside a clean receiver, a member whose feedback the media server forges (a
// test tool of the server: the datagrams pass its checks as the member's own would): every 100 ms
// a key-frame request alone, or with a NACK of a number just before the sender's history, of the
// newest number asked twice, or of ten numbers long aged out. 20 s each, after 20 s of no forging:
// the key frames per 2 s (mean and most), and the clean receiver's pictures per second.
#include "MediaBenchRoom.h"
#include "MultiAVMPTestControl.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace mediabench;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFps = 15;
constexpr uint32_t kSender = 81, kRuns = 82, kPoliced = 83, kClean = 84, kForger = 85;
constexpr auto kWarmUp = std::chrono::seconds(3);
constexpr auto kSlot = std::chrono::seconds(2);
constexpr int kImpairedSlots = 30;  // a minute
constexpr int kForgedSlots = 10;    // 20 s a row

constexpr const char* kRunsLoss = R"("loss": 0.03, "burst_min": 5, "burst_max": 20, "seed": 11)";
constexpr const char* kPolicer = R"("police_kbps": 150, "bucket_ms": 500)";

// What the sender codes at now: kbit/s and frames a second (-1 before its first picture).
std::pair<int, int> SenderRates()
{
    int kbps = -1, frameRate = -1;
    IMultiAVMPTestControl* control = GetMultiAVMPTestControl();
    if (!control || !control->SenderRates(AVMP_MEDIA_VIDEO, 0, &kbps, &frameRate)) return {-1, -1};
    return {kbps, frameRate};
}

// Distinct pictures a sink decoded within [from, to) (NowMs).
double PerSecond(const DecodedSink& sink, uint32_t from, uint32_t to)
{
    std::vector<uint32_t> numbers;
    for (const Arrival& a : sink.log.Take())
        if (a.seenMs - from < to - from) numbers.push_back(a.number);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return static_cast<double>(numbers.size()) * 1000.0 / std::max<uint32_t>(to - from, 1);
}

// The longest time without a new picture decoded within [from, to], its edges included.
uint32_t LongestGap(const DecodedSink& sink, uint32_t from, uint32_t to)
{
    std::vector<uint32_t> times{from, to};
    for (const Arrival& a : sink.log.Take())
        if (a.seenMs - from <= to - from) times.push_back(a.seenMs);
    std::sort(times.begin(), times.end());
    uint32_t most = 0;
    for (size_t i = 1; i < times.size(); ++i) most = std::max(most, times[i] - times[i - 1]);
    return most;
}

struct Summary {
    double sum = 0, least = 1e9, most = -1e9;
    int count = 0;
    void Add(double v)
    {
        sum += v;
        least = std::min(least, v);
        most = std::max(most, v);
        ++count;
    }
    std::string Text(const char* format = "%.1f") const
    {
        if (count == 0) return "-";
        char mean[32], lo[32], hi[32];
        std::snprintf(mean, sizeof mean, format, sum / count);
        std::snprintf(lo, sizeof lo, format, least);
        std::snprintf(hi, sizeof hi, format, most);
        return std::string(mean) + " (" + lo + "-" + hi + ")";
    }
};

bool Forge(vyntest::TestServers& servers, const char* kind)
{
    rapidjson::Document reply = servers.Control(
        std::string(R"({"op": "media", "action": "forge", "user": )") + std::to_string(kForger) +
        R"(, "sender": )" + std::to_string(kSender) + R"(, "type": 2, "id": 0, "every_ms": 100, "nack": ")" + kind +
        "\"}");
    return reply.HasMember("ok") && reply["ok"].IsBool() && reply["ok"].GetBool();
}

// The sender's camera and its receivers, each with a view in a window and a sink of its own; the
// camera fed and the windows watched from Start on.
class Room {
public:
    explicit Room(std::vector<uint32_t> receivers)
        : m_watch(static_cast<int>(receivers.size()), kWidth, kHeight), m_servers(vyntest::kMediaRoomScript),
          m_ids(std::move(receivers)), m_receivers(m_ids.size()), m_painted(m_ids.size())
    {
    }
    ~Room()
    {
        m_feed.reset();
        m_watch.Stop();  // it writes into the logs, which go first
    }
    vyntest::TestServers& Servers() { return m_servers; }
    DecodedSink& Sink(size_t i) { return *m_sinks[i]; }
    // Why the room is not up (null when it is): set up, warmed up for kWarmUp.
    const char* Start()
    {
        if (const char* why = RoomUnready(m_watch, m_servers)) return why;
        IComponentFactory* factory = Factory();
        if (!m_sender.Join(m_servers, factory, kSender)) return "the sender did not join";
        for (size_t i = 0; i < m_ids.size(); ++i)
            if (!m_receivers[i].Join(m_servers, factory, m_ids[i])) return "a receiver did not join";
        if (!m_sender.SendCamera()) return "the camera was not sent";
        for (size_t i = 0; i < m_ids.size(); ++i) {
            DecodedSink* sink = m_receivers[i].ReceiveVideo(kSender, m_watch.AddWindow(kSender, &m_painted[i]), kWidth);
            if (!sink) return "a receiver did not receive";
            m_sinks.push_back(sink);
        }
        m_feed = std::make_unique<CameraFeed>(m_clip, std::vector<Participant*>{&m_sender});
        m_watch.Start();
        std::this_thread::sleep_for(kWarmUp);
        return nullptr;
    }

private:
    PaintWatch m_watch;
    vyntest::TestServers m_servers;
    const Clip m_clip{kWidth, kHeight, kFps};
    std::vector<uint32_t> m_ids;
    Participant m_sender;
    std::vector<Participant> m_receivers;
    std::vector<ArrivalLog> m_painted;
    std::vector<DecodedSink*> m_sinks;
    std::unique_ptr<CameraFeed> m_feed;
};

void BM_ImpairedReceivers(benchmark::State& state)
{
    Room room({kRuns, kPoliced, kClean});
    if (const char* why = room.Start()) {
        state.SkipWithError(why);
        return;
    }
    vyntest::TestServers& servers = room.Servers();
    DecodedSink *runsSink = &room.Sink(0), *policedSink = &room.Sink(1), *cleanSink = &room.Sink(2);
    const auto [startKbps, startFps] = SenderRates();
    if (!vyntest::ImpairMedia(servers, kRuns, kRunsLoss) || !vyntest::ImpairMedia(servers, kPoliced, kPolicer)) {
        state.SkipWithError("the media server did not take the impairments");
        return;
    }
    Summary kbps, fps, width, runsFps, policedFps, cleanFps, keys;
    uint32_t policedGap = 0;
    constexpr int kSettledSlots = 5;  // once settled: after 10 s
    std::printf("\n3%% loss in runs of 5-20 packets to one receiver, a 150 kbit/s policer with a 500-ms bucket to "
                "another, a third clean; the sender at %d kbit/s, %d frames/s before\n",
                startKbps, startFps);
    std::printf("| s | sender kbit/s | sender frames/s | picture width | runs: frames/s | policed: frames/s | "
                "clean: frames/s | key frames | policed: longest gap in the 2 s, ms |\n"
                "|---|---|---|---|---|---|---|---|---|\n");
    for (auto _ : state) {
        const auto start = Clock::now();
        int64_t keysBefore = vyntest::MediaServerKeyFrames(servers, kSender, "2/0");
        uint32_t from = NowMs();
        uint32_t settledFrom = from;
        for (int slot = 0; slot < kImpairedSlots; ++slot) {
            std::this_thread::sleep_until(start + (slot + 1) * kSlot);
            const uint32_t to = NowMs();
            const int64_t keysNow = vyntest::MediaServerKeyFrames(servers, kSender, "2/0");
            const auto [k, f] = SenderRates();
            const int w = cleanSink->width.load();
            const double r = PerSecond(*runsSink, from, to), p = PerSecond(*policedSink, from, to),
                         c = PerSecond(*cleanSink, from, to);
            const uint32_t gap = LongestGap(*policedSink, from, to);
            std::printf("| %d | %d | %d | %d | %.1f | %.1f | %.1f | %lld | %u |\n", (slot + 1) * 2, k, f, w, r, p, c,
                        static_cast<long long>(keysNow - keysBefore), gap);
            std::fflush(stdout);
            kbps.Add(k);
            fps.Add(f);
            width.Add(w);
            runsFps.Add(r);
            policedFps.Add(p);
            cleanFps.Add(c);
            keys.Add(static_cast<double>(keysNow - keysBefore));
            keysBefore = keysNow;
            if (slot + 1 == kSettledSlots) settledFrom = to;
            from = to;
        }
        // Over the whole settled span: a picture stopped for several slots is one gap, not one a slot.
        policedGap = LongestGap(*policedSink, settledFrom, from);
    }
    std::printf("\n| minute: mean (least-most) | sender kbit/s | sender frames/s | picture width | runs: frames/s | "
                "policed: frames/s | clean: frames/s | key frames per 2 s | policed: longest gap after 10 s |\n"
                "|---|---|---|---|---|---|---|---|---|\n| 60 s | %s | %s | %s | %s | %s | %s | %s | %u ms |\n",
                kbps.Text("%.0f").c_str(), fps.Text("%.0f").c_str(), width.Text("%.0f").c_str(), runsFps.Text().c_str(),
                policedFps.Text().c_str(), cleanFps.Text().c_str(), keys.Text("%.2f").c_str(), policedGap);
    std::fflush(stdout);
    state.counters["sender_kbps"] = kbps.sum / std::max(kbps.count, 1);
    state.counters["key_frames_per_2s"] = keys.sum / std::max(keys.count, 1);
    state.counters["runs_fps"] = runsFps.sum / std::max(runsFps.count, 1);
    state.counters["policed_fps"] = policedFps.sum / std::max(policedFps.count, 1);
}

void BM_ForgingMember(benchmark::State& state)
{
    Room room({kClean, kForger});
    if (const char* why = room.Start()) {
        state.SkipWithError(why);
        return;
    }
    vyntest::TestServers& servers = room.Servers();
    DecodedSink* cleanSink = &room.Sink(0);
    struct Row {
        const char* name;
        const char* kind;  // the server's forgery; "off": none
    } rows[] = {
        {"no forging", "off"},
        {"key-frame request every 100 ms, alone", "none"},
        {"with a NACK of a number just before the history", "before"},
        {"with a NACK of the newest number, asked again the next time", "twice"},
        {"with a NACK of ten numbers long aged out", "aged"},
    };
    std::printf("\n| forging member (20 s each) | key frames | per 2 s: mean (least-most) | clean receiver: frames/s "
                "| sender kbit/s at the end |\n|---|---|---|---|---|\n");
    for (auto _ : state) {
        for (const Row& row : rows) {
            if (!Forge(servers, row.kind)) {
                state.SkipWithError("the media server did not forge");
                break;
            }
            Summary keys;
            const auto start = Clock::now();
            const uint32_t from = NowMs();
            const int64_t first = vyntest::MediaServerKeyFrames(servers, kSender, "2/0");
            int64_t before = first;
            for (int slot = 0; slot < kForgedSlots; ++slot) {
                std::this_thread::sleep_until(start + (slot + 1) * kSlot);
                const int64_t now = vyntest::MediaServerKeyFrames(servers, kSender, "2/0");
                keys.Add(static_cast<double>(now - before));
                before = now;
            }
            const uint32_t to = NowMs();
            std::printf("| %s | %lld | %s | %.1f | %d |\n", row.name, static_cast<long long>(before - first),
                        keys.Text("%.1f").c_str(), PerSecond(*cleanSink, from, to), SenderRates().first);
            std::fflush(stdout);
            state.counters[std::string(row.kind) + "_key_frames"] = static_cast<double>(before - first);
        }
        Forge(servers, "off");
    }
}

void Once(benchmark::internal::Benchmark* b) { b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime(); }
BENCHMARK(BM_ImpairedReceivers)->Apply(Once);
BENCHMARK(BM_ForgingMember)->Apply(Once);

}  // namespace
