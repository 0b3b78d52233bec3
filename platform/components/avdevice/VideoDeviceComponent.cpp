// The synthetic cameras. Each listed camera makes I420 frames on its own thread: moving bars
// scaled to the asked size, its id and the time in a small font, any OSD text, and along the top
// a strip of luma blocks coding the camera id, the frame number and the time, which tests decode. The camera's views are drawn by VideoRenderer.
// A process started with VYN_CAMERA_STRIP_ID codes that number in its strips in place of the
// camera's id, so that tests tell apart the cameras of several programs that all send camera 0.
#include "AVDeviceModule.h"
#include "AVDeviceRegistry.h"
#include "CameraFont.h"
#include "MMDeviceApi.h"
#include "PictureGeometry.h"
#include "RemoteFrameInput.h"
#include "ComponentEntryHelper.h"
#include "CommonUtil/ExitProof.h"
#include "VideoDevice.h"
#include "VideoDeviceTestControl.h"
#include "VideoRenderer.h"

#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// The test pattern is painted at this size and then scaled; it is also the size used when a caller
// asks for none.
constexpr int kBaseWidth = 320;
constexpr int kBaseHeight = 240;
// How often a network camera's frame thread looks for a newer picture.
constexpr auto kFedPicturePoll = std::chrono::milliseconds(5);

// State shared by the camera objects, the device registry and the test control. Its lock guards
// every field and is not recursive, so helpers that take it, such as LogCameraCall, must be called
// without it.
struct Cameras {
    std::mutex lock;
    std::vector<SyntheticCamera> list{{0, 0, u"synthetic-camera-0", u"Synthetic Camera 0", 0}};
    // A list set for a hot-plug waits here until NotifyCapDeviceChange puts it in place, so the
    // change is not visible before the program reacts to the notice.
    std::optional<std::vector<SyntheticCamera>> pending;
    bool failCreation = false;
    bool failRendererQuery = false;
    std::vector<std::string> calls;
    // The latest picture of each listed network camera; `number` counts the pictures fed.
    struct FedPicture {
        std::vector<uint8_t> i420;
        int width = 0;
        int height = 0;
        // Starts at 0 for a camera without a picture; the first one fed gets 1, so a reader that
        // starts from 0 takes it.
        uint64_t number = 0;
    };
    // Having an entry here is what makes a camera a network camera.
    std::map<int32_t, FedPicture> fed;
};

Cameras& TheCameras()
{
    static commonutil::ExitProof<Cameras> cameras(commonutil::KeptWhile{&avdevice::InUse});
    return *cameras;
}

bool IsNetworkCamera(int32_t id)
{
    std::lock_guard<std::mutex> guard(TheCameras().lock);
    return TheCameras().fed.count(id) != 0;
}

// Copies the camera's picture when it is newer than `*number`; false otherwise.
bool TakeFedPicture(int32_t id, uint64_t* number, std::vector<uint8_t>* picture, int* width, int* height)
{
    Cameras& cameras = TheCameras();
    std::lock_guard<std::mutex> guard(cameras.lock);
    auto found = cameras.fed.find(id);
    // Nothing to take if the camera is gone, if its picture was already taken, or if none has been
    // fed yet. The test is for another number, not a higher one, because the count starts again
    // when a camera is removed and added back.
    if (found == cameras.fed.end() || found->second.number == *number || found->second.i420.empty()) return false;
    *number = found->second.number;
    *picture = found->second.i420;
    *width = found->second.width;
    *height = found->second.height;
    return true;
}

void LogCameraCall(const std::string& call)
{
    Cameras& cameras = TheCameras();
    std::lock_guard<std::mutex> guard(cameras.lock);
    // Keeps the last 10000 calls by dropping the oldest, so a long run without TakeCallLog does
    // not grow without bound.
    if (cameras.calls.size() >= 10000) cameras.calls.erase(cameras.calls.begin());
    cameras.calls.push_back(call);
}

// Gives the device, size and rate as asked, before any clamping: device 0 at 640 by 480 and 15
// frames reads "0 640x480@15".
std::string Describe(const VideoCaptureParam& p)
{
    return std::to_string(p.DevIndex) + " " + std::to_string(p.Width) + "x" + std::to_string(p.Height) + "@" +
           std::to_string(p.FrameRate);
}

std::atomic<int> g_liveCameras{0};
// 0 hands out raw pictures; N above 0 hands out fake-encoded ones with every Nth marked as a key
// frame. Frame threads read it for each frame, so a change works without a restart.
std::atomic<int> g_fakeKeyEvery{0};

// An object whose IVideoRenderManager is its renderer.
template <typename... Interfaces>
class RenderingObject
    : public componententry::NonAggregatedObject<Interfaces..., IVideoRenderManager, IVideoViewSnapshot> {
public:
    // The renderer reports through LogCameraCall, so its entries share one log with the camera
    // calls.
    explicit RenderingObject(bool remote) : m_renderer(&LogCameraCall, remote) {}

    HRESULT CreateView(uintptr_t window, const WBASE_NOTIFY* target, int32_t* view) override
    {
        return m_renderer.CreateView(window, target, view);
    }
    HRESULT DestroyView(int32_t view) override { return m_renderer.DestroyView(view); }
    HRESULT SetViewMode(int32_t view, int32_t mode) override { return m_renderer.SetViewMode(view, mode); }
    HRESULT SetViewRect(int32_t view, const VideoRect* rect) override { return m_renderer.SetViewRect(view, rect); }
    HRESULT ShowView(int32_t view, int32_t show) override { return m_renderer.ShowView(view, show); }
    HRESULT UpdateView(int32_t view) override { return m_renderer.UpdateView(view); }
    HRESULT SetViewWindow(int32_t view, uintptr_t window) override { return m_renderer.SetViewWindow(view, window); }
    HRESULT PauseView(int32_t view, int32_t pause) override { return m_renderer.PauseView(view, pause); }
    HRESULT SaveViewPicture(int32_t view, const char* path) override { return m_renderer.SaveViewPicture(view, path); }

protected:
    avdevice::VideoRenderer m_renderer;
};

// A camera whose frame thread runs while there is something to capture. Calls that change what to
// capture store it and go through Restart, which ends the old thread before it starts a new one.
// Each frame then passes through HandOn to the sinks and the views. Four locks split the state:
// m_controlLock for the parameters and the thread, m_waitLock for the stop flag, m_frameLock for
// the OSD text and m_sinkLock for the sinks.
class CameraObject : public RenderingObject<IVideoDevice> {
public:
    CameraObject() : RenderingObject(false)
    {
        ++avdevice::LiveObjects();
        ++g_liveCameras;
    }
    ~CameraObject() override
    {
        // Joins the thread first, because it uses this object's members and the renderer in the
        // base class.
        StopFrames();
        --g_liveCameras;
        --avdevice::LiveObjects();
    }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IVideoDevice) {
            *object = static_cast<IVideoDevice*>(this);
        } else if (iid == IID_IVideoRenderManager) {
            {
                std::lock_guard<std::mutex> guard(TheCameras().lock);
                // Lets a test see how a program copes with a camera that offers no renderer; the
                // output pointer is already null.
                if (TheCameras().failRendererQuery) return E_NOINTERFACE;
            }
            *object = static_cast<IVideoRenderManager*>(this);
        } else if (iid == IID_IVideoViewSnapshot) {
            *object = static_cast<IVideoViewSnapshot*>(this);
        } else {
            return E_NOINTERFACE;
        }
        NonDelegatingAddRef();
        return S_OK;
    }

    // IVideoDevice
    int32_t GetCapDevicesCount() override
    {
        std::lock_guard<std::mutex> guard(TheCameras().lock);
        return static_cast<int32_t>(TheCameras().list.size());
    }
    // Fills at most `count` entries and never more than kMaxVideoCapDevices, in list order.
    // Returns the number filled, which may be less than GetCapDevicesCount gives.
    int32_t GetCapDeviceInfo(VideoCapDeviceInfo* table, int32_t count) override
    {
        if (!table || count <= 0) return 0;
        std::lock_guard<std::mutex> guard(TheCameras().lock);
        int32_t filled = 0;
        for (const SyntheticCamera& camera : TheCameras().list) {
            if (filled >= count || filled >= kMaxVideoCapDevices) break;
            VideoCapDeviceInfo& info = table[filled++];
            // Clears what the caller's entry held, so fields not set below have their defaults.
            info = VideoCapDeviceInfo();
            info.id = camera.id;
            info.kind = camera.kind;
            CopyText(camera.path, info.path);
            CopyText(camera.name, info.name);
            info.flag = static_cast<uint8_t>(camera.type);
        }
        return filled;
    }
    HRESULT NotifyCapDeviceChange() override
    {
        LogCameraCall("NotifyCapDeviceChange");
        Cameras& cameras = TheCameras();
        std::lock_guard<std::mutex> guard(cameras.lock);
        // Without a waiting list the present one stays, so an extra notification does no harm.
        if (cameras.pending) cameras.list = std::move(*cameras.pending);
        cameras.pending.reset();
        return S_OK;
    }
    // Sets the lasting parameters. As capture is enabled by default, this alone starts frames;
    // during a StartCapture session the values are only kept for later and the session's own are
    // restarted.
    HRESULT SetVideoParam(const VideoCaptureParam* param) override
    {
        if (!param) return E_POINTER;
        LogCameraCall("SetVideoParam " + Describe(*param));
        // Checked before m_controlLock is taken, so a refused call leaves the parameters and the
        // running thread alone.
        if (!Listed(param->DevIndex)) return E_INVALIDARG;
        std::lock_guard<std::mutex> control(m_controlLock);
        m_param = *param;
        m_hasParam = true;
        Restart();
        return S_OK;
    }
    HRESULT ShowPropertyPage(uintptr_t) override { return S_OK; }
    HRESULT SetOsdText(int32_t, const char16_t* text, uint32_t colour, int32_t fontSize, int32_t, int32_t x,
                       int32_t y) override
    {
        char head[64];
        std::snprintf(head, sizeof head, "SetOsdText 0x%06X %d %d %d ", static_cast<unsigned>(colour), fontSize, x, y);
        // A null text is logged as "null" and an empty one as nothing, though both clear the OSD.
        std::string shown = text ? std::string() : "null";
        // The log is plain ASCII; each UTF-16 unit from 0x80 up becomes a question mark, so a
        // surrogate pair gives two.
        for (const char16_t* c = text; c && *c; ++c) shown += *c < 0x80 ? static_cast<char>(*c) : '?';
        LogCameraCall(head + shown);
        // The frame thread reads these fields under the same lock, so a frame never mixes the old
        // text with the new colour or place.
        std::lock_guard<std::mutex> guard(m_frameLock);
        m_osd = text ? std::u16string(text) : std::u16string();
        if (m_osd.size() > 256) m_osd.resize(256);
        m_osdColour = colour;
        m_osdSize = fontSize;
        m_osdX = x;
        m_osdY = y;
        return S_OK;
    }
    HRESULT EnableCapture(int32_t flag) override
    {
        LogCameraCall("EnableCapture " + std::to_string(flag));
        std::lock_guard<std::mutex> control(m_controlLock);
        // Switches only the capture asked for by SetVideoParam; a session begun by StartCapture
        // runs on regardless.
        m_enabled = flag != 0;
        Restart();
        return S_OK;
    }
    HRESULT SetSegmentBgSource(const char* path) override
    {
        std::string source = path ? path : "";
        LogCameraCall("SetSegmentBgSource " + source);
        struct stat info {};
        // The path is checked but not kept: null or empty is accepted, while a missing file or a
        // directory gives E_FAIL.
        if (!source.empty() && (stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode))) return E_FAIL;
        return S_OK;
    }
    HRESULT AddRawDataSink(IVideoFrameSink* sink) override
    {
        if (!sink) return E_POINTER;
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        // A sink added twice is called once per frame. No reference is taken, so the owner must
        // remove the sink before destroying it.
        if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end()) m_sinks.push_back(sink);
        return S_OK;
    }
    HRESULT RemoveRawDataSink(IVideoFrameSink* sink) override
    {
        // Frames are handed out under this lock: no call to the sink runs once it is taken.
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        auto found = std::find(m_sinks.begin(), m_sinks.end(), sink);
        // Removing a sink that is not there is not an error, merely S_FALSE.
        if (found == m_sinks.end()) return S_FALSE;
        m_sinks.erase(found);
        return S_OK;
    }
    HRESULT GetCaptureParam(VideoCaptureParam* param) override
    {
        if (!param) return E_POINTER;
        std::lock_guard<std::mutex> control(m_controlLock);
        // Reports what SetVideoParam stored, as given and before clamping. A session's parameters
        // are not reported, so with StartCapture alone this fails.
        if (!m_hasParam) return E_FAIL;
        *param = m_param;
        return S_OK;
    }
    HRESULT StartCapture(const VideoCaptureParam* param) override
    {
        if (!param) return E_POINTER;
        LogCameraCall("StartCapture " + Describe(*param));
        if (!Listed(param->DevIndex)) return E_INVALIDARG;
        std::lock_guard<std::mutex> control(m_controlLock);
        // The session's parameters take precedence over those of SetVideoParam until StopCapture,
        // even when capture is disabled.
        m_session = *param;
        m_hasSession = true;
        Restart();
        return S_OK;
    }
    HRESULT StopCapture() override
    {
        LogCameraCall("StopCapture");
        std::lock_guard<std::mutex> control(m_controlLock);
        // Ends the session only: if SetVideoParam was called and capture is enabled, Restart goes
        // on with those parameters.
        m_hasSession = false;
        Restart();
        return S_OK;
    }
    // The asked rate after clamping, not a measured one; 0 while no frame thread runs.
    int32_t GetCurrentFrameRate() override { return m_rate.load(); }

private:
    template <size_t N>
    static void CopyText(const std::u16string& text, char16_t (&out)[N])
    {
        // Text too long for the field is cut to leave room for the terminator, so the result
        // always ends in a zero.
        size_t count = std::min(text.size(), N - 1);
        std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count), out);
        out[count] = 0;
    }
    static bool Listed(int32_t id)
    {
        std::lock_guard<std::mutex> guard(TheCameras().lock);
        const auto& list = TheCameras().list;
        return std::any_of(list.begin(), list.end(), [id](const SyntheticCamera& c) { return c.id == id; });
    }
    // Under m_controlLock: runs the frame thread with what is now asked, or stops it.
    void Restart()
    {
        // The thread must be joined before m_thread is assigned again: assigning to a joinable
        // std::thread ends the process.
        StopFramesLocked();
        // The session comes first, then the lasting parameters if enabled; with neither the camera
        // stays stopped.
        const VideoCaptureParam* param = m_hasSession ? &m_session : (m_hasParam && m_enabled ? &m_param : nullptr);
        if (!param) return;
        // Sizes are limited and made even, as I420 chroma has half the width and height: a width
        // of 641 becomes 640, 5000 becomes 1920, and 0 gives the base 320.
        int width = std::clamp(param->Width > 0 ? param->Width : kBaseWidth, 16, 1920) & ~1;
        int height = std::clamp(param->Height > 0 ? param->Height : kBaseHeight, 16, 1080) & ~1;
        // A rate of 0 or less becomes 15, and 120 becomes 60.
        int rate = std::clamp(param->FrameRate > 0 ? param->FrameRate : 15, 1, 60);
        int id = param->DevIndex;
        m_rate = rate;
        // Can be written without m_waitLock, since no frame thread exists at this point.
        m_stop = false;
        // A network camera asked for no size shows its stream at the stream's own size.
        const bool asked = param->Width > 0 && param->Height > 0;
        // The kind of thread is chosen here once. The check takes the shared camera lock while
        // m_controlLock is held, so code that holds the camera lock must not go on to take
        // m_controlLock.
        if (IsNetworkCamera(id))
            m_thread = std::thread([this, asked, width, height, id] {
                RunNetwork(asked ? width : 0, asked ? height : 0, id);
            });
        else
            m_thread = std::thread([this, width, height, rate, id] { Run(width, height, rate, id); });
    }
    // The caller holds m_controlLock. Must not be reached from the frame thread, for instance by a
    // sink that calls StopCapture inside OnVideoFrame, because the thread would be joining itself.
    void StopFramesLocked()
    {
        if (!m_thread.joinable()) return;
        {
            // Setting the flag under the lock keeps the wake-up from falling between the thread's
            // test of m_stop and its sleep.
            std::lock_guard<std::mutex> guard(m_waitLock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        m_rate = 0;
    }
    void StopFrames()
    {
        std::lock_guard<std::mutex> control(m_controlLock);
        StopFramesLocked();
    }

    // The environment is read once, at the first frame that needs it. The value is cut to a byte,
    // so 300 gives 44 and text that is not a number gives 0; unset or empty leaves the camera's
    // own id.
    static int StripId(int id)
    {
        static const int given = [] {
            const char* text = std::getenv("VYN_CAMERA_STRIP_ID");
            return text && *text ? std::atoi(text) & 0xFF : -1;
        }();
        return given >= 0 ? given : id;
    }

    // Frame thread of a synthetic camera: it paints the base picture, scales it to the asked size,
    // and only then draws the strip and the labels, so that scaling does not blur them.
    void Run(int width, int height, int rate, int id)
    {
        constexpr picture::I420Layout from = picture::I420LayoutOf(kBaseWidth, kBaseHeight);
        const picture::I420Layout to = picture::I420LayoutOf(width, height);
        std::vector<uint8_t> base(from.Bytes());
        std::vector<uint8_t> frame(to.Bytes());
        std::vector<uint8_t> encoded;
        const auto start = Clock::now();
        const auto period = std::chrono::microseconds(1000000 / rate);
        // The first deadline is already due, so the first frame comes at once.
        auto next = start;
        for (uint32_t number = 0;; ++number) {
            {
                std::unique_lock<std::mutex> guard(m_waitLock);
                // Sleeps until the deadline or a stop, whichever comes first; true means stop, and
                // the loop ends without another frame.
                if (m_wake.wait_until(guard, next, [this] { return m_stop; })) break;
            }
            // Deadlines advance by a fixed step from the start, not from the end of the work, so
            // painting time does not add up. At 15 frames a second the step is 66666 microseconds;
            // after a delay the overdue frames follow without waiting.
            next += period;
            Paint(base.data(), number);
            uint8_t* y = frame.data();
            const uint8_t* by = base.data();
            libyuv::I420Scale(by, from.width, from.U(by), from.chromaWidth, from.V(by), from.chromaWidth, from.width,
                              from.height, y, to.width, to.U(y), to.chromaWidth, to.V(y), to.chromaWidth, to.width,
                              to.height, libyuv::kFilterBilinear);
            // The strip carries the milliseconds since this thread started, so both time and frame
            // number begin again after a Restart.
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            DrawCameraStrip(y, width, StripId(id), number, static_cast<uint32_t>(ms));
            DrawLabels(frame.data(), width, height, id, true);
            HandOn(frame, width, height, id, number, encoded);
        }
    }
    // A network camera shows the pictures its receiver feeds, each once, scaled to the asked size
    // (0 x 0: the picture's own, made even).
    void RunNetwork(int askedWidth, int askedHeight, int id)
    {
        std::vector<uint8_t> picture;
        std::vector<uint8_t> frame;
        std::vector<uint8_t> encoded;
        // Fed pictures are numbered from 1, so one fed before this thread started is shown
        // straight away.
        uint64_t shown = 0;
        int pictureWidth = 0, pictureHeight = 0;
        for (uint32_t number = 0;;) {
            {
                std::unique_lock<std::mutex> guard(m_waitLock);
                if (m_wake.wait_for(guard, kFedPicturePoll, [this] { return m_stop; })) break;
            }
            // Only the latest picture is kept, so those fed faster than they are polled are
            // skipped.
            if (!TakeFedPicture(id, &shown, &picture, &pictureWidth, &pictureHeight)) continue;
            const picture::I420Layout from = picture::I420LayoutOf(pictureWidth, pictureHeight);
            // Worked out for each picture, so with no asked size the output follows a stream that
            // changes its size; a 641 by 481 picture comes out as 640 by 480.
            const picture::I420Layout to = picture::I420LayoutOf(askedWidth > 0 ? askedWidth : pictureWidth & ~1,
                                                                 askedHeight > 0 ? askedHeight : pictureHeight & ~1);
            // An unusable picture is passed over; its number is already noted in `shown`, so it is
            // not tried again.
            if (!from.Valid() || !to.Valid() || picture.size() < from.Bytes()) continue;
            frame.resize(to.Bytes());
            const uint8_t* py = picture.data();
            uint8_t* y = frame.data();
            libyuv::I420Scale(py, from.width, from.U(py), from.chromaWidth, from.V(py), from.chromaWidth, from.width,
                              from.height, y, to.width, to.U(y), to.chromaWidth, to.V(y), to.chromaWidth, to.width,
                              to.height, libyuv::kFilterBilinear);
            DrawLabels(frame.data(), to.width, to.height, id, false);
            // The number rises only for frames handed on, so the sinks see no gaps for empty
            // polls.
            HandOn(frame, to.width, to.height, id, number++, encoded);
        }
    }
    // To the sinks (fake-encoded when asked) and the views.
    void HandOn(const std::vector<uint8_t>& frame, int width, int height, int id, uint32_t number,
                std::vector<uint8_t>& encoded)
    {
        VideoFrame out;
        out.width = width;
        out.height = height;
        // Each raw picture stands by itself, so it counts as a key frame.
        out.keyFrame = 1;
        // Points into the frame thread's own buffer, which the next frame overwrites; a sink that
        // needs the picture later must copy it during the call.
        out.data = frame.data();
        out.length = static_cast<uint32_t>(frame.size());
        if (int keyEvery = g_fakeKeyEvery.load(); keyEvery > 0) {
            // With keyEvery 3, frames 0, 3 and 6 are key frames; the first frame of a thread is
            // always one.
            bool key = number % static_cast<uint32_t>(keyEvery) == 0;
            FakeEncode(frame, number, key, encoded);
            out.encoded = 1;
            out.codec = kFakeVideoCodec;
            out.keyFrame = key ? 1 : 0;
            // Tells the receiver where the picture begins behind the fake header.
            out.dataOffset = kFakeFrameHeaderSize;
            out.data = encoded.data();
            out.length = static_cast<uint32_t>(encoded.size());
        }
        DeliverFrame(id, out);
        // The views get the raw picture even when the sinks get the fake-encoded one.
        m_renderer.PushFrame(frame.data(), width, height);
    }
    void DeliverFrame(int id, const VideoFrame& frame)
    {
        // Held through the sinks' calls, so a removal from another thread waits for the frame to
        // finish. It is recursive so that a sink can add or remove sinks from inside its call.
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        // A sink may remove sinks from inside its call: each is called only while still added.
        const std::vector<IVideoFrameSink*> sinks = m_sinks;
        for (IVideoFrameSink* sink : sinks)
            if (std::find(m_sinks.begin(), m_sinks.end(), sink) != m_sinks.end()) sink->OnVideoFrame(id, &frame);
    }
    static void FakeEncode(const std::vector<uint8_t>& picture, uint32_t number, bool key, std::vector<uint8_t>& out)
    {
        // Builds the magic, the frame number and the key flag, followed by the picture unchanged.
        // Assigning keeps the vector's capacity, so later frames of the same size need no new
        // memory.
        out.assign(kFakeFrameMagic, kFakeFrameMagic + sizeof kFakeFrameMagic);
        // Each word is written low byte first, whatever the machine's byte order: frame number 258
        // becomes the bytes 2, 1, 0, 0.
        for (uint32_t word : {number, key ? 1u : 0u})
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(word >> (8 * i)));
        out.insert(out.end(), picture.begin(), picture.end());
    }
    // Draws vertical bars 40 pixels wide, dark and light in turn, that move 4 pixels to the left
    // each frame; the pattern repeats after 20 frames. In frame 0 column 36 is dark, in frame 1 it
    // is light, as (36 + 4) / 40 is 1.
    static void Paint(uint8_t* base, uint32_t number)
    {
        uint8_t* y = base;
        for (int row = 0; row < kBaseHeight; ++row)
            for (int col = 0; col < kBaseWidth; ++col)
                y[row * kBaseWidth + col] = static_cast<uint8_t>(((col + static_cast<int>(number) * 4) / 40 % 2) ? 180 : 60);
        constexpr picture::I420Layout layout = picture::I420LayoutOf(kBaseWidth, kBaseHeight);
        // The U and V planes follow each other, so one fill covers both; 128 means no colour,
        // which leaves the bars grey.
        std::fill(layout.U(base), base + layout.Bytes(), 128);
    }
    // The camera's id and the time under the strip; the OSD text at the corner x and y name
    // (0 = left or top, -1 = right or bottom).
    // `synthetic`: with the camera's label; a network camera's picture gets only the OSD text.
    void DrawLabels(uint8_t* i420, int width, int height, int id, bool synthetic)
    {
        // Letters grow with the picture: scale 1 at a height of 240, 2 at 480 and 6 at 1080.
        int scale = std::max(1, height / 180);
        int top = kCameraStripRows + 2;
        if (synthetic) {
            std::time_t now = std::time(nullptr);
            std::tm local{};
            // The reentrant form is needed as several cameras may draw their labels at the same
            // time.
            localtime_r(&now, &local);
            char label[48];
            std::snprintf(label, sizeof label, "CAM %d %02d:%02d:%02d", id, local.tm_hour, local.tm_min, local.tm_sec);
            // The label is plain ASCII, so each char widens directly to a UTF-16 unit.
            std::u16string text(label, label + std::strlen(label));
            avdevice::DrawText(i420, width, height, 4, top, scale, text, 0xFFFFFF);
        }
        // Held until the text is drawn, so a SetOsdText call waits rather than change the string
        // in use.
        std::lock_guard<std::mutex> guard(m_frameLock);
        if (m_osd.empty()) return;
        // Rounds the size up to whole glyph heights of 7 pixels: 12 gives (12 + 6) / 7 = 2, 15
        // gives 3, and 100 is held at 8.
        int osdScale = std::clamp((m_osdSize + 6) / avdevice::kGlyphHeight, 1, 8);
        int w = avdevice::TextWidth(m_osd, osdScale), h = avdevice::TextHeight(osdScale);
        // Only the sign of the position matters: any negative value means the right or bottom
        // edge, anything else the left or top, each 4 pixels in.
        int x = m_osdX < 0 ? width - w - 4 : 4;
        // At the top the text goes below the label's line; that room is left free even on a
        // network camera, which has no label.
        int y = m_osdY < 0 ? height - h - 4 : top + avdevice::TextHeight(scale) + 2;
        avdevice::DrawText(i420, width, height, x, y, osdScale, m_osd, m_osdColour);
    }
    std::mutex m_controlLock;
    VideoCaptureParam m_param;
    bool m_hasParam = false;
    // Parameters of StartCapture, kept apart from m_param so that ending the session brings back
    // the earlier settings.
    VideoCaptureParam m_session;
    bool m_hasSession = false;
    bool m_enabled = true;
    // Atomic so that GetCurrentFrameRate can read it without waiting on m_controlLock, which
    // Restart holds while it joins the thread.
    std::atomic<int32_t> m_rate{0};
    std::thread m_thread;
    std::mutex m_waitLock;
    std::condition_variable m_wake;
    // Guarded by m_waitLock while the frame thread runs, and the condition both frame loops wait
    // on.
    bool m_stop = false;
    std::mutex m_frameLock;
    std::u16string m_osd;
    uint32_t m_osdColour = 0xFFFFFF;
    int32_t m_osdSize = 12;
    int32_t m_osdX = 0;
    int32_t m_osdY = 0;
    std::recursive_mutex m_sinkLock;
    std::vector<IVideoFrameSink*> m_sinks;
};

// The remote render manager: the same renderer, its views fed one by one with the streams the
// media processor receives.
class RemoteRenderObject : public RenderingObject<> {
public:
    RemoteRenderObject() : RenderingObject(true) { ++avdevice::LiveObjects(); }
    ~RemoteRenderObject() override { --avdevice::LiveObjects(); }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        // IUnknown is answered through IVideoRenderManager, which keeps the object's identity
        // pointer the same for each query.
        if (iid == IID_IUnknown || iid == IID_IVideoRenderManager)
            *object = static_cast<IVideoRenderManager*>(this);
        else if (iid == IID_IVideoViewSnapshot)
            *object = static_cast<IVideoViewSnapshot*>(this);
        else
            return E_NOINTERFACE;
        NonDelegatingAddRef();
        return S_OK;
    }};

class FrameInput : public IRemoteFrameInput {
public:
    bool PushFrame(int32_t renderId, const VideoFrame* frame) override
    {
        // A null frame gives 0 bytes and is refused together with sizes that I420Bytes answers
        // with 0.
        const size_t bytes = frame ? picture::I420Bytes(frame->width, frame->height) : 0;
        // The views draw raw I420 only, so an encoded frame is turned away; the log entry lets a
        // test see which view it was meant for.
        if (!frame || frame->encoded || !frame->data || bytes == 0) {
            LogCameraCall("RemoteFrameInput: refused frame for view " + std::to_string(renderId));
            return false;
        }
        // A longer buffer is accepted, a shorter one refused, as the renderer is passed no length
        // and could read past its end.
        if (frame->length < bytes) {
            LogCameraCall("RemoteFrameInput: short frame for view " + std::to_string(renderId));
            return false;
        }
        return avdevice::PushRemoteFrame(renderId, frame->data, frame->width, frame->height);
    }
};

class CameraTestControl : public IVideoDeviceTestControl {
public:
    // With `onNotify` the list waits until the program answers the device notice with
    // NotifyCapDeviceChange; otherwise it applies at once. The notice is raised after the list is
    // stored and the lock released, so a program that reacts immediately finds the new list
    // waiting.
    void SetCameras(const std::vector<SyntheticCamera>& cameras, bool onNotify) override
    {
        // At most the first 64 cameras are taken; the rest are dropped silently.
        std::vector<SyntheticCamera> listed(cameras.begin(),
                                            cameras.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(cameras.size(), 64)));
        Cameras& state = TheCameras();
        {
            std::lock_guard<std::mutex> guard(state.lock);
            if (onNotify)
                state.pending = listed;
            else
                state.list = listed;
        }
        // A hot-plug: the device-interface notice of the camera class.
        if (onNotify) avdevice::RaiseDeviceInterfaceChange(DEVICE_CLASS_CAMERA, true);
    }
    void FailCreation(bool on) override
    {
        std::lock_guard<std::mutex> guard(TheCameras().lock);
        TheCameras().failCreation = on;
    }
    void FailRendererQuery(bool on) override
    {
        std::lock_guard<std::mutex> guard(TheCameras().lock);
        TheCameras().failRendererQuery = on;
    }
    std::vector<std::string> TakeCallLog() override
    {
        std::lock_guard<std::mutex> guard(TheCameras().lock);
        std::vector<std::string> calls;
        // Swapping empties the shared log in the same step, so each entry is returned once and
        // none is lost between reading and clearing.
        calls.swap(TheCameras().calls);
        return calls;
    }
    int ViewFrames(int32_t view) override
    {
        return avdevice::RenderedFrames(view);
    }
    void UseRecordingRenderer(bool on) override { avdevice::UseRecordingRenderer(on); }
    int RendererErrors() override { return avdevice::RendererXErrors(); }
    int LiveCameras() override { return g_liveCameras.load(); }
    // Any value of 0 or less switches fake encoding off.
    void SetFakeEncoding(int keyEvery) override { g_fakeKeyEvery = keyEvery > 0 ? keyEvery : 0; }
    // Puts back the single default camera and clears the failure switches, the call log and the
    // fake encoding. Cameras already capturing keep running with their own parameters.
    void Reset() override
    {
        Cameras& state = TheCameras();
        std::lock_guard<std::mutex> guard(state.lock);
        state.list = {{0, 0, u"synthetic-camera-0", u"Synthetic Camera 0", 0}};
        state.pending.reset();
        state.failCreation = state.failRendererQuery = false;
        state.calls.clear();
        g_fakeKeyEvery = 0;
        avdevice::ResetRendererState();
    }
};

} // namespace

namespace avdevice {

FRAMEWORKSDK::INonDelegatingUnknown* CreateCamera(IUnknown* outer, IUnknown* framework, HRESULT* result)
{
    {
        // The lock is held for the check alone and released before the object is built, because
        // camera code takes it too.
        std::lock_guard<std::mutex> guard(TheCameras().lock);
        if (TheCameras().failCreation) {
            if (result) *result = E_FAIL;
            return nullptr;
        }
    }
    return componententry::CreateNonAggregated<CameraObject>(outer, framework, result);
}

FRAMEWORKSDK::INonDelegatingUnknown* CreateRemoteRenderManager(IUnknown* outer, IUnknown* framework, HRESULT* result)
{
    return componententry::CreateNonAggregated<RemoteRenderObject>(outer, framework, result);
}

// Lists a camera beside the synthetic ones. It is refused when the id is outside 0 to 255 or
// already used, or when the list is full, and then nothing changes.
bool AddListedCamera(int32_t id, const std::u16string& name, const std::u16string& path, int32_t type)
{
    Cameras& cameras = TheCameras();
    std::lock_guard<std::mutex> guard(cameras.lock);
    // A camera id travels as a byte.
    if (id < 0 || id > 255 || cameras.list.size() >= static_cast<size_t>(kMaxVideoCapDevices)) return false;
    bool used = std::any_of(cameras.list.begin(), cameras.list.end(),
                            [id](const SyntheticCamera& camera) { return camera.id == id; });
    if (used) return false;
    cameras.list.push_back(SyntheticCamera{id, 0, path, name, type});
    // The empty entry marks the camera as a network one before its first picture, so a capture
    // started early waits for pictures instead of drawing bars.
    if (type == kNetworkCameraType) cameras.fed[id] = Cameras::FedPicture{};
    return true;
}

bool RemoveListedCamera(int32_t id)
{
    Cameras& cameras = TheCameras();
    std::lock_guard<std::mutex> guard(cameras.lock);
    auto found = std::find_if(cameras.list.begin(), cameras.list.end(),
                              [id](const SyntheticCamera& camera) { return camera.id == id; });
    if (found == cameras.list.end()) return false;
    cameras.list.erase(found);
    // The last picture goes with the camera. A frame thread already running is not stopped here: a
    // network camera's simply finds no more pictures.
    cameras.fed.erase(id);
    return true;
}

// Stores a copy of the picture as the camera's latest, replacing one not yet shown. Frame threads
// find it at their next poll, so the caller is free to reuse its buffer on return.
bool FeedListedCamera(int32_t id, const uint8_t* i420, size_t length, int width, int height)
{
    const size_t bytes = picture::I420Bytes(width, height);
    // Takes no picture under 2 pixels either way, since making its size even would leave nothing.
    if (!i420 || width < 2 || height < 2 || bytes == 0 || length < bytes) return false;
    Cameras& cameras = TheCameras();
    std::lock_guard<std::mutex> guard(cameras.lock);
    auto found = cameras.fed.find(id);
    // Synthetic cameras and unknown ids have no entry, so feeding them fails.
    if (found == cameras.fed.end()) return false;
    // Copies just the picture's own bytes; anything more in the caller's buffer is left out.
    found->second.i420.assign(i420, i420 + bytes);
    found->second.width = width;
    found->second.height = height;
    ++found->second.number;
    return true;
}

} // namespace avdevice

extern "C" __attribute__((visibility("default"))) IRemoteFrameInput* RemoteFrameInput()
{
    // Receiving streams of the media library push through it until the process's very end.
    static commonutil::ExitProof<FrameInput> input;
    // The object belongs to the library; callers use the pointer and must not delete it.
    return &*input;
}

extern "C" __attribute__((visibility("default"))) IVideoDeviceTestControl* VideoDeviceTestControl()
{
    static CameraTestControl control;
    return &control;
}
