// Frames per second handed to 16 remote views of the remote renderer with its call-recording
// backend (each view counts the frame and reports its first one), against bare libyuv scaling and
// converting the same 640x360 frames into sixteen 320x180 view rectangles. The ratio is the
// renderer's dispatch cost beside the pixel work a painting backend adds.
#include "VideoDeviceTestControl.h"
#include "VideoRenderer.h"

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kViews = 16;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kViewWidth = 320;
constexpr int kViewHeight = 180;

std::vector<uint8_t> Frame(uint32_t number)
{
    std::vector<uint8_t> frame(kWidth * kHeight * 3 / 2, 128);
    for (int i = 0; i < kWidth * kHeight; ++i) frame[i] = static_cast<uint8_t>((i + number * 3) % 251);
    DrawCameraStrip(frame.data(), kWidth, 1, number, 0);
    return frame;
}

void BM_SixteenRemoteViewsRecorded(benchmark::State& state)
{
    avdevice::UseRecordingRenderer(true);
    {
        avdevice::VideoRenderer renderer([](const std::string&) {}, true);
        std::vector<int32_t> views(kViews);
        for (int32_t& view : views) renderer.CreateView(0x100, nullptr, &view);
        std::vector<uint8_t> frame = Frame(0);
        for (auto _ : state) {
            for (int32_t view : views) avdevice::PushRemoteFrame(view, frame.data(), kWidth, kHeight);
        }
        state.SetItemsProcessed(state.iterations() * kViews);
        for (int32_t view : views) renderer.DestroyView(view);
    }
    avdevice::ResetRendererState();
}
BENCHMARK(BM_SixteenRemoteViewsRecorded);

void BM_BareLibyuvSixteenViews(benchmark::State& state)
{
    std::vector<uint8_t> frame = Frame(0);
    std::vector<uint8_t> scaled(kViewWidth * kViewHeight * 3 / 2), argb(kViewWidth * kViewHeight * 4);
    const uint8_t* y = frame.data();
    const uint8_t* u = y + kWidth * kHeight;
    const uint8_t* v = u + kWidth * kHeight / 4;
    uint8_t* sy = scaled.data();
    uint8_t* su = sy + kViewWidth * kViewHeight;
    uint8_t* sv = su + kViewWidth * kViewHeight / 4;
    for (auto _ : state) {
        for (int view = 0; view < kViews; ++view) {
            libyuv::I420Scale(y, kWidth, u, kWidth / 2, v, kWidth / 2, kWidth, kHeight, sy, kViewWidth, su,
                              kViewWidth / 2, sv, kViewWidth / 2, kViewWidth, kViewHeight, libyuv::kFilterBilinear);
            libyuv::I420ToARGB(sy, kViewWidth, su, kViewWidth / 2, sv, kViewWidth / 2, argb.data(), kViewWidth * 4,
                               kViewWidth, kViewHeight);
            benchmark::DoNotOptimize(argb.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kViews);
}
BENCHMARK(BM_BareLibyuvSixteenViews);

} // namespace
