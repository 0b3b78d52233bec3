// One 10 ms playout mix of 16 sources by the synthetic sound card (each source written, then all
// taken and mixed with saturation, levels measured), against a bare saturating sum of the same
// 16 buffers. The card should stay within a small factor of the bare sum.
#include "AudioCore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

constexpr int kSources = 16;
constexpr size_t kFrame = avdevice::kFrameSamples;

std::vector<std::vector<int16_t>> Buffers()
{
    std::vector<std::vector<int16_t>> buffers(kSources, std::vector<int16_t>(kFrame));
    for (int s = 0; s < kSources; ++s)
        for (size_t i = 0; i < kFrame; ++i)
            buffers[s][i] = static_cast<int16_t>(12000 * std::sin(0.01 * (s + 1) * static_cast<double>(i)));
    return buffers;
}

void BM_DeviceMix16(benchmark::State& state)
{
    std::vector<std::vector<int16_t>> buffers = Buffers();
    avdevice::PlayoutMixer mixer;
    std::vector<int32_t> ids;
    for (int s = 0; s < kSources; ++s) ids.push_back(mixer.CreateSource());
    std::vector<int16_t> out(kFrame);
    for (auto _ : state) {
        for (int s = 0; s < kSources; ++s) mixer.Write(ids[s], buffers[s].data(), kFrame);
        mixer.Mix(out.data(), kFrame);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DeviceMix16);

void BM_BareSaturatingSum16(benchmark::State& state)
{
    std::vector<std::vector<int16_t>> buffers = Buffers();
    std::vector<int16_t> out(kFrame);
    for (auto _ : state) {
        std::fill(out.begin(), out.end(), 0);
        for (int s = 0; s < kSources; ++s) {
            benchmark::DoNotOptimize(buffers[s].data());
            for (size_t i = 0; i < kFrame; ++i) {
                int32_t sum = out[i] + buffers[s][i];
                out[i] = static_cast<int16_t>(std::min(32767, std::max(-32768, sum)));
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_BareSaturatingSum16);

} // namespace
