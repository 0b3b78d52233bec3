// The screen recorder. Start opens the X display ($DISPLAY) with the screen share's capture, for
// the record's rectangle or, when it names none, the whole screen, and creates the MP4 file; a
// thread of its own takes a picture of that area at the record's rate and encodes it, and the
// audio the client writes is encoded as it comes. Pause stops taking either, and the paused time
// is left out of the file. A write that fails (a full disk) ends the recording at once: the file
// ends at its last whole fragment, nothing more is taken, and Stop fails. Stop ends the thread,
// then completes the file. Calls and the thread meet under the object's lock; the capture itself
// runs outside it, on the thread only.
#include "ScreenRecorderObject.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"
#include "ComponentEntryHelper.h"
#include "Mp4File.h"
#include "PictureGeometry.h"
#include "RecorderTestControl.h"
#include "ScreenGrabber.h"
#include "ScreenRecorder.h"

#include <libyuv/convert.h>

#include <algorithm>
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
std::atomic<bool> g_failWrites{false};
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
        // No size: the whole screen.
        if (param->VideoOn && (param->Left < 0 || param->Top < 0 || param->Width < 0 || param->Height < 0 ||
                               param->Width > kMaxSide || param->Height > kMaxSide || param->FrameRate <= 0 ||
                               param->FrameRate > 120))
            return E_INVALIDARG;
        if (param->AudioOn && (param->BitsPerSample != 16 || param->Channels <= 0 || param->SampleRate <= 0))
            return E_INVALIDARG;
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_file.IsOpen() || m_thread.joinable() || g_failStart) return E_FAIL;
        const std::string narrow = commonutil::ToUtf8(std::u16string(path));
        if (narrow.empty()) return E_FAIL;
        Mp4Video video;
        if (param->VideoOn) {
            vncremote::GrabRegion region;  // right and bottom lie just past the area
            if (param->Width > 0 && param->Height > 0) {
                region.left = param->Left;
                region.top = param->Top;
                region.right = param->Left + param->Width;
                region.bottom = param->Top + param->Height;
            }
            if (!m_grabber.Open("", region)) {
                QZLOG("ScreenRecorder %s: the screen cannot be captured\n", narrow.c_str());
                return E_FAIL;
            }
            video.width = m_grabber.Width() & ~1;
            video.height = m_grabber.Height() & ~1;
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
        if (!m_file.Open(narrow, param->VideoOn ? &video : nullptr, param->AudioOn ? &audio : nullptr)) {
            m_grabber.Close();
            return E_FAIL;
        }
        QZLOG("ScreenRecorder %s: %dx%d of the screen at (%d,%d), %d/s%s\n", narrow.c_str(), video.width,
              video.height, m_grabber.Left(), m_grabber.Top(), video.frameRate, param->AudioOn ? ", with sound" : "");
        m_param = *param;
        {
            std::lock_guard<std::mutex> kept(g_audioWritesLock);
            g_lastParam = *param;
        }
        m_paused = false;
        m_stopping = false;
        m_failed = false;
        m_start = std::chrono::steady_clock::now();
        m_pausedFor = std::chrono::steady_clock::duration::zero();
        if (param->VideoOn) m_thread = std::thread([this, video] { Capture(video.width, video.height); });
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
        // A recording whose writing failed has ended already; its stop says so.
        if (m_failed || !m_file.IsOpen()) return E_FAIL;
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
        if (g_failWrites) m_file.FailWrites();
        if (!m_file.WriteAudio(data, length)) {
            NoteFailure();
            return E_FAIL;
        }
        g_audioBytes += length;
        std::lock_guard<std::mutex> kept(g_audioWritesLock);
        if (g_audioWrites.size() < kKeptAudioWrites) g_audioWrites.emplace_back(data, data + length);
        return S_OK;
    }

private:
    // Recording time: since Start, less the pauses. Under m_lock.
    int64_t ElapsedMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start -
                                                                     m_pausedFor)
            .count();
    }

    // Under m_lock, after a write was refused: a file that ended takes nothing more.
    void NoteFailure()
    {
        if (m_file.IsOpen() || m_failed) return;
        m_failed = true;
        m_wake.notify_all();
        QZLOG("ScreenRecorder %s: writing failed, the recording ended\n", m_file.Path().c_str());
    }

    void EndThread()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
        m_grabber.Close();
    }

    // The recorder's own thread: a picture of the area per period until stopped or failed.
    void Capture(int width, int height)
    {
        const auto period = std::chrono::microseconds(1000000 / m_param.FrameRate);
        const picture::I420Layout layout = picture::I420LayoutOf(width, height);
        std::vector<uint8_t> screen;
        std::vector<uint8_t> frame(layout.Bytes());
        uint8_t* y = frame.data();
        uint8_t* u = layout.U(y);
        uint8_t* v = layout.V(y);
        const int screenStride = m_grabber.Width() * 4;
        auto next = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_stopping && !m_failed) {
            if (!m_paused) {
                const int64_t elapsed = ElapsedMs();
                guard.unlock();
                // The grabber's pixels are B, G, R, X in memory: libyuv's ARGB.
                const bool grabbed = layout.Valid() && m_grabber.Grab(&screen) &&
                                     libyuv::ARGBToI420(screen.data(), screenStride, y, width, u, layout.chromaWidth,
                                                        v, layout.chromaWidth, width, height) == 0;
                guard.lock();
                if (grabbed && !m_paused && !m_stopping) {
                    if (g_failWrites) m_file.FailWrites();
                    if (m_file.WriteVideo(elapsed, frame.data(), frame.size(), width, height, false))
                        ++g_screenFrames;
                    else
                        NoteFailure();
                }
            }
            // A late picture is not made up for.
            next = std::max(next + period, std::chrono::steady_clock::now());
            m_wake.wait_until(guard, next, [this] { return m_stopping || m_failed; });
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::thread m_thread;
    vncremote::ScreenGrabber m_grabber;  // opened by Start, used by the thread, closed once it ended
    Mp4File m_file;
    ScreenRecordParam m_param;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_pausedAt;
    std::chrono::steady_clock::duration m_pausedFor{};
    bool m_paused = false;
    bool m_stopping = false;
    bool m_failed = false;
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
    void FailWrites(bool on) override { g_failWrites = on; }
    void Reset() override
    {
        TakeAudioWrites();
        g_failStart = false;
        g_failStop = false;
        g_failWrites = false;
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
