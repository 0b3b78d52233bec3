// What one hostile NACK costs a video sender: a 60-KB generic NACK whose entries name every
// number there is, read and answered against a full history (a second of a fast screen share),
// as the link's receive thread does under the lock the sending thread takes for every packet.
// The goal is well under a millisecond: the sender's outgoing picture must not stall on it.
#include "MediaLink.h"
#include "RtcpFeedback.h"
#include "RtpHistory.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t kSource = 0x1234;
constexpr size_t kPacketBytes = 1200;
constexpr size_t kNackBytes = 60 * 1000;

avmedia::RtpHistory FullHistory(uint16_t first)
{
    avmedia::RtpHistory history;
    std::vector<uint8_t> rtp(kPacketBytes, 0x5A);
    rtp[0] = 0x80;
    rtp[1] = 96;
    for (uint16_t seq = first; history.Packets() < avmedia::RtpHistoryLimits{}.packets; ++seq) {
        rtp[2] = uint8_t(seq >> 8);
        rtp[3] = uint8_t(seq);
        history.Add(rtp.data(), rtp.size(), 0);
    }
    return history;
}

// One NACK packet as long as a datagram of kNackBytes allows, every entry with all 16 after it.
std::vector<uint8_t> HugeNack()
{
    const size_t entries = (kNackBytes - 12) / 4;
    std::vector<uint8_t> nack = {0x80 | avmedia::kRtpfbNack, avmedia::kRtcpRtpfb, uint8_t((2 + entries) >> 8),
                                 uint8_t(2 + entries), 0, 0, 0, 7, 0, 0, 0x12, 0x34};
    for (size_t i = 0; i < entries; ++i) {
        const uint16_t pid = uint16_t(i * 17);
        nack.insert(nack.end(), {uint8_t(pid >> 8), uint8_t(pid), 0xFF, 0xFF});
    }
    return nack;
}

void BM_HugeNackAgainstAFullHistory(benchmark::State& state)
{
    const avmedia::RtpHistory full = FullHistory(uint16_t(state.range(0)));
    const std::vector<uint8_t> nack = HugeNack();
    std::vector<uint16_t> asked;
    size_t resent = 0;
    for (auto _ : state) {
        state.PauseTiming();
        avmedia::RtpHistory history = full;
        asked.clear();
        state.ResumeTiming();
        avmedia::ReadGenericNacks(nack.data(), nack.size(), kSource, &asked);
        resent += history.Resend(7, asked, 0, [](const uint8_t* rtp, size_t size) {
            benchmark::DoNotOptimize(rtp);
            return size > 0;
        });
    }
    state.counters["numbers_read"] = double(asked.size());
    state.counters["resent"] = benchmark::Counter(double(resent), benchmark::Counter::kAvgIterations);
}
// The history's first number: the numbers read are held (and sent again, up to the asker's
// share), or all outside it.
BENCHMARK(BM_HugeNackAgainstAFullHistory)->Arg(0)->Arg(30000)->Unit(benchmark::kMicrosecond);

}  // namespace
