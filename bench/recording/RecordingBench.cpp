// Raw 320x240 frames through the recording's frame entry point into the recorder stand-in (the
// lock, the 15 ms gate, the recorder's checks and its container), against writing the same frames
// with the same per-frame header to a file directly. Each frame is 20 ms after the previous one
// on a stepped clock, so none is dropped.
#include "FrameFedCamera.h"
#include "FrameworkTestEnv.h"
#include "FrameWork.h"
#include "app/AppComponentList.h"
#include "av/LocalRecordVideo.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

IComponentFactory* Factory()
{
    static IComponentFactory* factory = [] {
        static vyntest::TempDir dir("bench_rec_fw");
        IUnknown* framework = nullptr;
        void* object = nullptr;
        if (vyntest::LoadFramework(dir.Path(), meetingcore::AppComponentList().c_str(), &framework) != S_OK || !framework)
            return static_cast<IComponentFactory*>(nullptr);
        framework->QueryInterface(IID_IComponentFactory, &object);
        return static_cast<IComponentFactory*>(object);
    }();
    return factory;
}

void BM_RecordThroughEntryPoint(benchmark::State& state)
{
    IComponentFactory* factory = Factory();
    if (!factory) {
        state.SkipWithError("framework not loaded");
        return;
    }
    vyntest::TempDir dir("bench_rec");
    commonutil::ManualClock clock(1000);
    avtest::FrameFedCamera camera;
    camera.rate = 50;
    std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 0x80);
    VideoFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.keyFrame = 1;
    frame.data = picture.data();
    frame.length = static_cast<uint32_t>(picture.size());
    meetingcore::LocalRecordVideo record(0, -1, &camera, factory, &clock);
    if (!record.StartRecordVideo(dir.Wide() + u"/cam.mp4", 1000000, nullptr)) {
        state.SkipWithError("recording did not start");
        return;
    }
    for (auto _ : state) {
        clock.Advance(20);
        camera.sink->OnVideoFrame(0, &frame);
    }
    record.StopRecordVideo();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordThroughEntryPoint);

void BM_WriteFramesDirectly(benchmark::State& state)
{
    vyntest::TempDir dir("bench_rec");
    std::FILE* file = std::fopen((dir.Path() + "/direct.bin").c_str(), "wb");
    if (!file) {
        state.SkipWithError("file not opened");
        return;
    }
    std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 0x80);
    uint8_t head[13] = {};
    int64_t stamp = 0;
    for (auto _ : state) {
        stamp += 20;
        for (int i = 0; i < 8; ++i) head[i] = static_cast<uint8_t>(stamp >> (8 * i));
        head[8] = 1;
        std::fwrite(head, 1, sizeof head, file);
        std::fwrite(picture.data(), 1, picture.size(), file);
    }
    std::fclose(file);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteFramesDirectly);

} // namespace
