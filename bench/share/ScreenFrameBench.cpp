// A full-HD desktop frame through the screen-frame path (checks, conversion under the lock, hand
// over) beside a bare libyuv ARGBToI420 of the same frame, in the same run: the path should cost
// little more than the conversion itself. A larger frame adds the scaling.
#include "share/ScreenFrameConverter.h"

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> Desktop(int width, int height)
{
    std::vector<uint8_t> argb(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
    return argb;
}

void BareARGBToI420(benchmark::State& state)
{
    const int w = 1920, h = 1080;
    std::vector<uint8_t> argb = Desktop(w, h);
    std::vector<uint8_t> i420(static_cast<size_t>(w) * h * 3 / 2);
    for (auto _ : state) {
        libyuv::ARGBToI420(argb.data(), w * 4, i420.data(), w, i420.data() + w * h, w / 2, i420.data() + w * h * 5 / 4,
                           w / 2, w, h);
        benchmark::DoNotOptimize(i420.data());
    }
}
BENCHMARK(BareARGBToI420)->Unit(benchmark::kMicrosecond);

void FramePath(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<uint8_t> argb = Desktop(w, h);
    meetingcore::ScreenFrameConverter converter;
    size_t handed = 0;
    for (auto _ : state) {
        converter.Convert(argb.data(), argb.size(), w, h, w * 4,
                          [&handed](const uint8_t* i420, size_t bytes, int32_t, int32_t) {
                              benchmark::DoNotOptimize(i420);
                              handed += bytes;
                          });
    }
    benchmark::DoNotOptimize(handed);
}
BENCHMARK(FramePath)->Args({1920, 1080})->Args({2560, 1440})->Unit(benchmark::kMicrosecond);

} // namespace
