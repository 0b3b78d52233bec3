// Frames per second a synthetic camera hands to a raw-frame callback (paced by its asked rate,
// 60/s at 1280x720) against how many frames of that size bare libyuv can make and scale: the
// ratio is the camera's headroom. And one view's scale and convert (1280x720 I420 into a 640x400
// rectangle, aspect kept) against the same two libyuv calls made bare: the ratio should stay near 1.
#include "ComponentModule.h"
#include "VideoDevice.h"
#include "VideoDeviceTestControl.h"
#include "VideoRenderer.h"

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <climits>
#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// An I420 frame of this size is 1280 * 720 = 921600 luma bytes, then U and V of 230400 each,
// 1382400 in all. That is why sizes below are w * h * 3 / 2 and the V plane starts at w * h * 5 /
// 4, here 1152000.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// The folder of the running program with its closing slash. When the link cannot be read the path
// is empty, rfind gives npos, npos + 1 wraps to 0 and the result is empty, so dlopen gets a bare
// file name and searches the loader's own paths.
std::string ProgramDir()
{
    // readlink writes no terminating zero, so the length comes from its return value.
    char path[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string dir(path, n > 0 ? static_cast<size_t>(n) : 0);
    return dir.substr(0, dir.rfind('/') + 1);
}

class FrameWaiter : public IVideoFrameSink {
public:
    void OnVideoFrame(int32_t, const VideoFrame*) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_frames;
        m_wake.notify_all();
    }
    // Returns at the first frame counted after the call. The count is read anew each time, so
    // frames that came between two calls are not made up for, and the predicate keeps a spurious
    // wake-up from passing as a frame.
    void WaitNext()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        uint64_t seen = m_frames;
        m_wake.wait(guard, [&] { return m_frames != seen; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    uint64_t m_frames = 0;
};

void BM_CameraToRawFrameCallback(benchmark::State& state)
{
    void* library = dlopen((ProgramDir() + "libAVDevice.so").c_str(), RTLD_NOW);
    auto entry = library ? reinterpret_cast<HRESULT (*)(ComponentModuleTable*)>(dlsym(library, "QzDll")) : nullptr;
    ComponentModuleTable table{};
    table.size = sizeof table;
    void* object = nullptr;
    // The table starts zeroed, so its function pointer is called only after the entry point has
    // returned S_OK; the order of the conditions matters.
    if (!entry || entry(&table) != S_OK ||
        table.WDllGetClassObject(CLSID_VideoDevice, IID_IVideoDevice, nullptr, nullptr, &object) != S_OK) {
        state.SkipWithError("libAVDevice.so not loadable");
        return;
    }
    auto* camera = static_cast<IVideoDevice*>(object);
    FrameWaiter waiter;
    camera->AddRawDataSink(&waiter);
    VideoCaptureParam param;
    param.Width = kWidth;
    param.Height = kHeight;
    param.FrameRate = 60;
    camera->SetVideoParam(&param);
    // One frame is waited for untimed, so the camera's start is left out and the first timed wait
    // begins just after a frame.
    waiter.WaitNext();
    for (auto _ : state) waiter.WaitNext();
    state.SetItemsProcessed(state.iterations());
    // The waiter is a local the camera holds by pointer: it has to be removed before this function
    // returns, and while the camera is still held.
    camera->EnableCapture(0);
    camera->RemoveRawDataSink(&waiter);
    camera->Release();
}
// The waiting thread mostly sleeps, so CPU time would say little; wall time is used. At 60 frames
// a second, 60 iterations take about one second.
BENCHMARK(BM_CameraToRawFrameCallback)->UseRealTime()->Iterations(60);

void BM_BareLibyuvMakeAndScale(benchmark::State& state)
{
    constexpr int bw = 320, bh = 240;
    std::vector<uint8_t> base(bw * bh * 3 / 2, 128), frame(kWidth * kHeight * 3 / 2);
    uint32_t number = 0;
    for (auto _ : state) {
        for (int row = 0; row < bh; ++row)
            for (int col = 0; col < bw; ++col)
                base[row * bw + col] = ((col + static_cast<int>(number) * 4) / 40 % 2) ? 180 : 60;
        uint8_t* y = frame.data();
        libyuv::I420Scale(base.data(), bw, base.data() + bw * bh, bw / 2, base.data() + bw * bh * 5 / 4, bw / 2, bw, bh,
                          y, kWidth, y + kWidth * kHeight, kWidth / 2, y + kWidth * kHeight * 5 / 4, kWidth / 2, kWidth,
                          kHeight, libyuv::kFilterBilinear);
        DrawCameraStrip(y, kWidth, 0, number++, 0);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareLibyuvMakeAndScale);

avdevice::RenderFrame SourceFrame()
{
    avdevice::RenderFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.i420.assign(kWidth * kHeight * 3 / 2, 128);
    // 1280 % 251 is 25, so each row starts 25 levels further on and the picture varies down as
    // well as across.
    for (int i = 0; i < kWidth * kHeight; ++i) frame.i420[i] = static_cast<uint8_t>(i % 251);
    return frame;
}

void BM_ViewScaleAndConvert(benchmark::State& state)
{
    avdevice::RenderFrame frame = SourceFrame();
    std::vector<uint8_t> scratch, argb;
    for (auto _ : state) {
        avdevice::ScaleToArgb(frame, 1, 640, 400, &scratch, &argb);
        benchmark::DoNotOptimize(argb.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ViewScaleAndConvert);

void BM_BareLibyuvScaleAndConvert(benchmark::State& state)
{
    avdevice::RenderFrame frame = SourceFrame();
    // 1280x720 fitted to a width of 640 is 360 high, which leaves 40 of the 400 rows free.
    constexpr int dw = 640, dh = 360;
    std::vector<uint8_t> scaled(dw * dh * 3 / 2), argb(640 * 400 * 4);
    const uint8_t* y = frame.i420.data();
    for (auto _ : state) {
        libyuv::I420Scale(y, kWidth, y + kWidth * kHeight, kWidth / 2, y + kWidth * kHeight * 5 / 4, kWidth / 2, kWidth,
                          kHeight, scaled.data(), dw, scaled.data() + dw * dh, dw / 2, scaled.data() + dw * dh * 5 / 4,
                          dw / 2, dw, dh, libyuv::kFilterBilinear);
        // The picture is centred by skipping 20 rows of 640 * 4 bytes, 51200 in all; the 20 rows
        // above and below are not written in the loop.
        libyuv::I420ToARGB(scaled.data(), dw, scaled.data() + dw * dh, dw / 2, scaled.data() + dw * dh * 5 / 4, dw / 2,
                           argb.data() + 640 * 4 * 20, 640 * 4, dw, dh);
        benchmark::DoNotOptimize(argb.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareLibyuvScaleAndConvert);

} // namespace
