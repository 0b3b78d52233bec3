// The screen recorder. Start creates the MP4 file and starts a thread that paints a synthetic
// screen frame of the record's rectangle at the record's rate (a moving bar, and the synthetic
// cameras' coded strip with the frame number and time); the audio the client writes is encoded
// as it comes. Pause stops taking either, and the paused time is left out of the file; Stop ends
// the thread, then completes the file. Calls and the thread meet under the object's lock.
#include "ScreenRecorderObject.h"

#include "CommonUtil/TextConvert.h"
#include "ComponentEntryHelper.h"
#include "Mp4File.h"
#include "Recorder.h"
#include "RecorderTestControl.h"
#include "ScreenRecorder.h"
#include "VideoDeviceTestControl.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace recorder {

namespace {

std::atomic<int> g_liveScreenRecorders{0};
std::atomic<bool> g_failStart{false};
std::atomic<bool> g_failStop{false};
std::atomic<uint64_t> g_screenFrames{0};
std::atomic<uint64_t> g_audioBytes{0};
std::mutex g_audioWritesLock;
std::vector<std::vector<uint8_t>> g_audioWrites;
constexpr size_t kKeptAudioWrites = 1024;
ScreenRecordParam g_lastParam;  // under g_audioWritesLock

// The frame size is bounded so a wrong record cannot ask for gigabytes.
constexpr int32_t kMaxSide = 8192;

class ScreenRecorderObject : public componententry::NonAggregatedObject<IScreenRecorder> {
public:
    ScreenRecorderObject()
    {
        ++g_liveObjects;
        ++g_liveScreenRecorders;
    }
    ~ScreenRecorderObject() override
    {
        EndThread();
        std::lock_guard<std::mutex> guard(m_lock);
        m_file.Close();
        --g_liveScreenRecorders;
        --g_liveObjects;
    }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IScreenRecorder) return E_NOINTERFACE;
        *object = static_cast<IScreenRecorder*>(this);
        NonDelegatingAddRef();
        return S_OK;
    }

    int32_t Start(const ScreenRecordParam* param, const char16_t* path) override
    {
        if (!param || param->Size != static_cast<int32_t>(sizeof(ScreenRecordParam)) || !path || !path[0])
            return E_INVALIDARG;
        if (!param->VideoOn && !param->AudioOn) return E_INVALIDARG;
        if (param->VideoOn && (param->Width <= 0 || param->Height <= 0 || param->Width > kMaxSide ||
                               param->Height > kMaxSide || param->FrameRate <= 0 || param->FrameRate > 120))
            return E_INVALIDARG;
        if (param->AudioOn && (param->BitsPerSample != 16 || param->Channels <= 0 || param->SampleRate <= 0))
            return E_INVALIDARG;
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_file.IsOpen() || m_thread.joinable() || g_failStart) return E_FAIL;
        Mp4Video video;
        if (param->VideoOn) {
            video.width = param->Width & ~1;
            video.height = param->Height & ~1;
            video.frameRate = param->FrameRate;
            video.keyInterval = param->FrameRate;  // a key frame, and so a fragment, each second
            video.bitRate = param->VideoBitRate;
        }
        Mp4Audio audio;
        if (param->AudioOn) {
            audio.sampleRate = param->SampleRate;
            audio.channels = param->Channels;
            audio.bitRate = param->AudioBitRate;
        }
        const std::string narrow = commonutil::ToUtf8(std::u16string(path));
        if (narrow.empty() ||
            !m_file.Open(narrow, param->VideoOn ? &video : nullptr, param->AudioOn ? &audio : nullptr))
            return E_FAIL;
        m_param = *param;
        {
            std::lock_guard<std::mutex> kept(g_audioWritesLock);
            g_lastParam = *param;
        }
        m_paused = false;
        m_stopping = false;
        m_start = std::chrono::steady_clock::now();
        m_pausedFor = std::chrono::steady_clock::duration::zero();
        if (param->VideoOn) m_thread = std::thread([this] { Paint(); });
        return 0;
    }

    HRESULT Pause(int32_t pause) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_file.IsOpen()) return E_FAIL;
        const bool paused = pause != 0;
        if (paused && !m_paused) m_pausedAt = std::chrono::steady_clock::now();
        if (!paused && m_paused) m_pausedFor += std::chrono::steady_clock::now() - m_pausedAt;
        m_paused = paused;
        return S_OK;
    }

    HRESULT Stop() override
    {
        if (g_failStop) return E_FAIL;
        EndThread();
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_file.IsOpen()) return E_FAIL;
        return m_file.Finish() ? S_OK : E_FAIL;
    }

    HRESULT FinishStop() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_file.Close();
        return S_OK;
    }

    HRESULT WriteAudio(const uint8_t* data, uint32_t length) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!data || length == 0 || !m_file.IsOpen() || !m_param.AudioOn) return E_FAIL;
        if (m_paused || m_stopping) return S_FALSE;
        if (!m_file.WriteAudio(data, length)) return E_FAIL;
        g_audioBytes += length;
        std::lock_guard<std::mutex> kept(g_audioWritesLock);
        if (g_audioWrites.size() < kKeptAudioWrites) g_audioWrites.emplace_back(data, data + length);
        return S_OK;
    }

private:
    // Recording time: since Start, less the pauses.
    int64_t ElapsedMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start -
                                                                     m_pausedFor)
            .count();
    }

    void EndThread()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    // The recorder's own thread: one frame per period until stopped.
    void Paint()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        const int width = m_param.Width & ~1;
        const int height = m_param.Height & ~1;
        const auto period = std::chrono::microseconds(1000000 / m_param.FrameRate);
        const size_t luma = static_cast<size_t>(width) * height;
        std::vector<uint8_t> frame(luma + luma / 2, 128);
        uint32_t index = 0;
        auto next = std::chrono::steady_clock::now();
        while (!m_stopping) {
            if (!m_paused) {
                // A bar that moves across a grey screen, so frames differ.
                std::fill(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(luma), uint8_t{60});
                const int bar = static_cast<int>((index * 4) % static_cast<uint32_t>(width));
                for (int row = 0; row < height; ++row)
                    for (int x = bar; x < std::min(bar + std::max(width / 8, 1), width); ++x)
                        frame[static_cast<size_t>(row) * width + x] = 220;
                const int64_t elapsed = ElapsedMs();
                DrawCameraStrip(frame.data(), width, 0, index, static_cast<uint32_t>(elapsed));
                if (m_file.WriteVideo(elapsed, frame.data(), frame.size(), width, height, false)) ++g_screenFrames;
                ++index;
            }
            next += period;
            m_wake.wait_until(guard, next, [this] { return m_stopping; });
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::thread m_thread;
    Mp4File m_file;
    ScreenRecordParam m_param;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_pausedAt;
    std::chrono::steady_clock::duration m_pausedFor{};
    bool m_paused = false;
    bool m_stopping = false;
};

class TestControl : public IScreenRecorderTestControl {
public:
    void FailStart(bool on) override { g_failStart = on; }
    void FailStop(bool on) override { g_failStop = on; }
    int LiveScreenRecorders() override { return g_liveScreenRecorders.load(); }
    uint64_t ScreenFrames() override { return g_screenFrames.load(); }
    uint64_t AudioBytes() override { return g_audioBytes.load(); }
    std::vector<std::vector<uint8_t>> TakeAudioWrites() override
    {
        std::lock_guard<std::mutex> guard(g_audioWritesLock);
        return std::exchange(g_audioWrites, {});
    }
    ScreenRecordParam LastParam() override
    {
        std::lock_guard<std::mutex> guard(g_audioWritesLock);
        return g_lastParam;
    }
    void Reset() override
    {
        TakeAudioWrites();
        g_failStart = false;
        g_failStop = false;
        g_screenFrames = 0;
        g_audioBytes = 0;
    }
};

} // namespace

FRAMEWORKSDK::INonDelegatingUnknown* CreateScreenRecorder(IUnknown* outer, IUnknown* framework, HRESULT* result)
{
    return componententry::CreateNonAggregated<ScreenRecorderObject>(outer, framework, result);
}

} // namespace recorder

extern "C" __attribute__((visibility("default"))) IScreenRecorderTestControl* ScreenRecorderTestControl()
{
    static recorder::TestControl control;
    return &control;
}
