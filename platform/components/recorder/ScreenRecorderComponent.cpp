// The screen recorder stand-in. Start creates the file and starts a thread that paints a
// synthetic screen frame of the record's rectangle at the record's rate; the audio the client
// writes is appended between them. Pause stops taking either; Stop ends the thread, then
// completes the container. Calls and the thread meet under the object's lock.
#include "ScreenRecorderObject.h"

#include "CommonUtil/TextConvert.h"
#include "ComponentEntryHelper.h"
#include "FrameIndexFile.h"
#include "Recorder.h"
#include "RecorderTestControl.h"
#include "ScreenRecorder.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace recorder {

namespace {

std::atomic<int> g_liveScreenRecorders{0};
std::atomic<bool> g_failStart{false};
std::atomic<bool> g_failStop{false};
std::atomic<uint64_t> g_screenFrames{0};
std::atomic<uint64_t> g_audioBytes{0};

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
        ContainerHeader header;
        if (param->VideoOn) {
            header.width = static_cast<uint16_t>(param->Width & ~1);
            header.height = static_cast<uint16_t>(param->Height & ~1);
            header.frameRate = static_cast<uint16_t>(param->FrameRate);
            header.keyInterval = 1;
            header.pixelFormat = kFourccI420;
            header.bitRate = static_cast<uint32_t>(param->VideoBitRate);
        }
        header.audio = param->AudioOn ? 1 : 0;
        const std::string narrow = commonutil::ToUtf8(std::u16string(path));
        if (narrow.empty() || !m_file.Open(narrow, header)) return E_FAIL;
        m_param = *param;
        m_paused = false;
        m_stopping = false;
        m_start = std::chrono::steady_clock::now();
        if (param->VideoOn) m_thread = std::thread([this] { Paint(); });
        return 0;
    }

    HRESULT Pause(int32_t pause) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_file.IsOpen()) return E_FAIL;
        m_paused = pause != 0;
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
        if (!m_file.Append(ElapsedMs(), kRecordingAudioFlag, data, length)) return E_FAIL;
        g_audioBytes += length;
        return S_OK;
    }

private:
    int64_t ElapsedMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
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
                if (m_file.Append(ElapsedMs(), 1, frame.data(), static_cast<uint32_t>(frame.size()))) ++g_screenFrames;
                ++index;
            }
            next += period;
            m_wake.wait_until(guard, next, [this] { return m_stopping; });
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::thread m_thread;
    FrameIndexFile m_file;
    ScreenRecordParam m_param;
    std::chrono::steady_clock::time_point m_start;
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
    void Reset() override
    {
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
