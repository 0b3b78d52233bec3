// The VNC stand-ins. A host, once started, captures a synthetic desktop (the strip of its room
// user id, its name, a moving bar) on its own thread and hands each frame to its data sink. A
// viewer paints the synthetic desktop of the sharer it was started for into the view's X11
// window on its own thread, and hands the same frames to its data sink. The render manager makes
// views in windows that only a media processor feeds (VncRenderFrameInput). A host started as a
// stream hands its captured picture to the media processor it was initialised with, which sends
// it; its desktop names the room user of the connection's media session. Events go through
// the WBASE_NOTIFY record, always from the object's own thread after the call has returned.
#include "ComponentEntryHelper.h"
#include "DesktopPicture.h"
#include "RemoteFrameInput.h"
#include "ScreenSourceInput.h"
#include "VideoRenderer.h"
#include "VncRemote.h"
#include "VncRemoteTestControl.h"
#include "XvpConnection.h"

#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using vncremote::IVncHost;
using vncremote::IVncRenderManager;
using vncremote::IVncViewer;
using vncremote::VncFrameCallback;
using vncremote::VncHostParam;
using meetingcore::RemoteScreenViewParam;
using avdevice::PaintDesktop;

constexpr auto kFramePeriod = std::chrono::milliseconds(40);
constexpr int kViewWidth = 960;  // the viewer's desktop: 20-pixel strip blocks
constexpr int kViewHeight = 540;

std::atomic<int> g_liveObjects{0};

struct State {
    std::mutex lock;
    bool failCreate[3] = {false, false, false};
    bool failViewerInit = false;
    int addRenderFailures = 0;
    std::vector<std::string> calls;
    int live[3] = {0, 0, 0};
    int desktopWidth = 1280;
    int desktopHeight = 720;
    std::atomic<int> hostFrames{0};
    std::atomic<int> streamedFrames{0};
    std::atomic<int> viewerFrames{0};
    std::atomic<int> renderFrames{0};
    std::atomic<uint64_t> restartGeneration{0};
};

State& TheState()
{
    static State state;
    return state;
}

void Log(const std::string& call)
{
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.calls.size() >= 10000) state.calls.erase(state.calls.begin());
    state.calls.push_back(call);
}

void LogRenderer(const std::string& line) { std::fprintf(stderr, "vncremote: %s\n", line.c_str()); }

void ToArgb(const std::vector<uint8_t>& i420, int width, int height, std::vector<uint8_t>* argb)
{
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
    argb->resize(luma * 4);
    libyuv::I420ToARGB(i420.data(), width, i420.data() + luma, width / 2, i420.data() + luma + chroma, width / 2,
                       argb->data(), width * 4, width, height);
}

// A thread that runs `tick` every frame period until stopped.
class FrameThread {
public:
    ~FrameThread() { Stop(); }
    void Start(std::function<void(uint32_t)> tick)
    {
        Stop();
        m_stop = false;
        m_thread = std::thread([this, tick = std::move(tick)] {
            uint32_t frame = 0;
            std::unique_lock<std::mutex> lock(m_lock);
            while (!m_stop) {
                lock.unlock();
                tick(frame++);
                lock.lock();
                m_wake.wait_for(lock, kFramePeriod, [this] { return m_stop; });
            }
        });
    }
    void Stop()
    {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
    bool Running() const { return m_thread.joinable(); }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// A data sink, replaced and removed under its lock: once SetDataSink returns, the old one is not
// running.
class Sink {
public:
    void Set(void* context, VncFrameCallback callback)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_context = context;
        m_callback = callback;
    }
    bool Deliver(const std::vector<uint8_t>& argb, int width, int height)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_callback) return false;
        m_callback(m_context, argb.data(), argb.size(), width, height, width * 4);
        return true;
    }

private:
    std::mutex m_lock;
    void* m_context = nullptr;
    VncFrameCallback m_callback = nullptr;
};

template <int KindIndex, class... Interfaces>
class Counted : public componententry::NonAggregatedObject<Interfaces...> {
public:
    Counted()
    {
        ++g_liveObjects;
        std::lock_guard<std::mutex> guard(TheState().lock);
        ++TheState().live[KindIndex];
    }
    ~Counted() override
    {
        {
            std::lock_guard<std::mutex> guard(TheState().lock);
            --TheState().live[KindIndex];
        }
        --g_liveObjects;
    }
};

class VncHostObject : public Counted<IVncRemoteTestControl::kHost, IVncHost> {
public:
    ~VncHostObject() override
    {
        m_frames.Stop();
        if (m_connection) m_connection->Release();
    }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IVncHost) return E_NOINTERFACE;
        *object = static_cast<IVncHost*>(this);
        NonDelegatingAddRef();
        return S_OK;
    }
    HRESULT Initialize(void* connection, const WBASE_NOTIFY* notify, void* mediaProcessor, void*) override
    {
        Log(std::string("Host.Initialize") + (mediaProcessor ? " mp" : ""));
        std::lock_guard<std::mutex> guard(m_lock);
        if (connection && !m_connection) {
            m_connection = static_cast<avcore::IXvpConnection*>(connection);
            m_connection->AddRef();
        }
        m_notify = notify ? *notify : WBASE_NOTIFY{};
        m_mediaProcessor = mediaProcessor;
        m_initialized = true;
        return S_OK;
    }
    HRESULT Start(const GUID* server, uint32_t roomUserId, int32_t checkCode, uint16_t appId, const char* address,
                  const VncHostParam* param) override
    {
        Log("Host.Start " + std::to_string(roomUserId) + " " + std::to_string(checkCode) + " " + std::to_string(appId) +
            " " + (address ? address : "") + " sound=" + std::to_string(param ? param->bShareSound : -1));
        if (!server || !address || !*address || !param) return E_INVALIDARG;
        return Run(roomUserId, false);
    }
    HRESULT StartStream(const VncHostParam* param) override
    {
        Log("Host.StartStream");
        if (!param) return E_INVALIDARG;
        {
            // A stream goes out through the media processor only; without one there is nothing to send.
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_mediaProcessor) return E_FAIL;
        }
        return Run(0, true);
    }
    HRESULT SetParam(const VncHostParam* param) override
    {
        if (!param) return E_POINTER;
        Log("Host.SetParam sound=" + std::to_string(param->bShareSound));
        return S_OK;
    }
    HRESULT Stop() override
    {
        Log("Host.Stop");
        m_frames.Stop();
        return S_OK;
    }
    HRESULT SetDataSink(void* context, VncFrameCallback callback) override
    {
        Log(std::string("Host.SetDataSink ") + (callback ? "on" : "off"));
        m_sink.Set(context, callback);
        return S_OK;
    }

private:
    HRESULT Run(uint32_t user, bool stream)
    {
        WBASE_NOTIFY notify;
        void* processor;
        avcore::IXvpConnection* connection;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_initialized) return E_FAIL;
            notify = m_notify;
            processor = stream ? m_mediaProcessor : nullptr;
            connection = m_connection;  // held until the host goes, after its frame thread
        }
        int width, height;
        {
            std::lock_guard<std::mutex> guard(TheState().lock);
            width = TheState().desktopWidth;
            height = TheState().desktopHeight;
        }
        // Looked up once (each look-up opens and closes the library); the processor, an object of
        // that library, outlives this stream.
        IScreenSourceInput* input = processor ? GetScreenSourceInput() : nullptr;
        m_frames.Start([this, notify, user, width, height, processor, connection, input](uint32_t frame) mutable {
            if (frame == 0) WBaseNotifyCall(&notify, 0, 0, kVncViewEventConnected);
            // A streamed desktop is the one of the media session's user, once that session stands.
            avcore::XvpMediaSession session{};
            if (processor && user == 0 && connection && connection->GetMediaSession(&session) >= 0)
                user = session.roomUserId;
            // Odd sizes are what screens have; the I420 painter needs even ones.
            int evenW = std::max(width & ~1, 2), evenH = std::max(height & ~1, 2);
            PaintDesktop(&m_i420, evenW, evenH, user, frame);
            ToArgb(m_i420, evenW, evenH, &m_argb);
            std::vector<uint8_t> desktop(static_cast<size_t>(width) * height * 4, 0);
            for (int row = 0; row < std::min(height, evenH); ++row)
                std::copy_n(m_argb.data() + static_cast<size_t>(row) * evenW * 4, std::min(width, evenW) * 4,
                            desktop.data() + static_cast<size_t>(row) * width * 4);
            if (m_sink.Deliver(desktop, width, height)) ++TheState().hostFrames;
            if (processor) {
                if (input && input->PushScreenFrame(processor, static_cast<IVncHost*>(this), m_i420.data(), evenW, evenH))
                    ++TheState().streamedFrames;
            }
        });
        return S_OK;
    }

    std::mutex m_lock;
    WBASE_NOTIFY m_notify{};
    void* m_mediaProcessor = nullptr;  // not held: the processor takes the host as its source
    avcore::IXvpConnection* m_connection = nullptr;  // held
    bool m_initialized = false;
    Sink m_sink;
    std::vector<uint8_t> m_i420, m_argb;
    FrameThread m_frames;  // last: stopped before the rest goes
};

VideoRect RectOf(const RemoteScreenViewParam& view)
{
    return VideoRect{view.left, view.top, view.right, view.bottom};
}

class VncViewerObject : public Counted<IVncRemoteTestControl::kViewer, IVncViewer> {
public:
    ~VncViewerObject() override
    {
        m_frames.Stop();
        m_renderer.reset();
    }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IVncViewer) return E_NOINTERFACE;
        *object = static_cast<IVncViewer*>(this);
        NonDelegatingAddRef();
        return S_OK;
    }
    HRESULT Initialize(void*, const WBASE_NOTIFY* notify) override
    {
        Log("Viewer.Initialize");
        {
            std::lock_guard<std::mutex> guard(TheState().lock);
            if (TheState().failViewerInit) return E_FAIL;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_notify = notify ? *notify : WBASE_NOTIFY{};
        m_initialized = true;
        return S_OK;
    }
    HRESULT Start(const GUID* server, uint32_t roomUserId, uint32_t sharer, int32_t, uint16_t appId, const char* address,
                  const RemoteScreenViewParam* view) override
    {
        Log("Viewer.Start " + std::to_string(sharer) + " " + std::to_string(roomUserId) + " " + std::to_string(appId) +
            " " + (address ? address : ""));
        if (!server || !address || !*address || !view) return E_INVALIDARG;
        WBASE_NOTIFY notify;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_initialized) return E_FAIL;
            notify = m_notify;
            m_view = *view;
        }
        m_frames.Stop();
        // Without a window the viewer only hands its frames to the data sink.
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_renderer.reset();
        }
        if (view->hWnd != 0) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_renderer = std::make_unique<avdevice::VideoRenderer>(LogRenderer);
            WBASE_NOTIFY none{};
            if (m_renderer->CreateView(view->hWnd, &none, &m_renderView) < 0) return E_FAIL;
            VideoRect rect = RectOf(*view);
            m_renderer->SetViewRect(m_renderView, &rect);
        }
        uint64_t seen = TheState().restartGeneration.load();
        m_frames.Start([this, notify, sharer, seen](uint32_t frame) mutable {
            if (frame == 0) WBaseNotifyCall(&notify, 0, 0, kVncViewEventConnected);
            uint64_t now = TheState().restartGeneration.load();
            if (now != seen) {
                seen = now;
                WBaseNotifyCall(&notify, 0, 0, kVncViewEventRestart);
            }
            PaintDesktop(&m_i420, kViewWidth, kViewHeight, sharer, frame);
            if (m_renderer) {
                m_renderer->PushFrame(m_i420.data(), kViewWidth, kViewHeight);
                ++TheState().viewerFrames;
            }
            ToArgb(m_i420, kViewWidth, kViewHeight, &m_argb);
            m_sink.Deliver(m_argb, kViewWidth, kViewHeight);
        });
        return S_OK;
    }
    HRESULT SetViewParam(const RemoteScreenViewParam* view) override
    {
        if (!view) return E_POINTER;
        Log("Viewer.SetViewParam " + std::to_string(view->left) + "," + std::to_string(view->top) + "," +
            std::to_string(view->right) + "," + std::to_string(view->bottom));
        std::lock_guard<std::mutex> guard(m_lock);
        m_view = *view;
        if (m_renderer) {
            VideoRect rect = RectOf(*view);
            m_renderer->SetViewRect(m_renderView, &rect);
        }
        return S_OK;
    }
    HRESULT GetViewParam(RemoteScreenViewParam* view) override
    {
        if (!view) return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        *view = m_view;
        return S_OK;
    }
    HRESULT Stop() override
    {
        Log("Viewer.Stop");
        m_frames.Stop();
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_renderer) m_renderer->DestroyView(m_renderView);
        return S_OK;
    }
    HRESULT SetDataSink(void* context, VncFrameCallback callback) override
    {
        Log(std::string("Viewer.SetDataSink ") + (callback ? "on" : "off"));
        m_sink.Set(context, callback);
        return S_OK;
    }

private:
    std::mutex m_lock;
    WBASE_NOTIFY m_notify{};
    bool m_initialized = false;
    RemoteScreenViewParam m_view{};
    std::unique_ptr<avdevice::VideoRenderer> m_renderer;
    int32_t m_renderView = 0;
    Sink m_sink;
    std::vector<uint8_t> m_i420, m_argb;
    FrameThread m_frames;
};

class VncRenderManagerObject;

// Every render manager's views by render id, so that the media processor's frames find their view.
// Held through a delivery, so a removed view or a released manager hears nothing more.
struct RenderViews {
    std::recursive_mutex lock;
    std::map<int32_t, VncRenderManagerObject*> views;
};

RenderViews& TheRenderViews()
{
    static RenderViews views;
    return views;
}

// The render manager also answers as a plain video render manager, which is how the media
// processor is handed it as its screen render.
class VncRenderManagerObject
    : public Counted<IVncRemoteTestControl::kRenderManager, IVncRenderManager, IVideoRenderManager> {
public:
    VncRenderManagerObject() : m_renderer(LogRenderer) {}
    ~VncRenderManagerObject() override
    {
        RenderViews& all = TheRenderViews();
        std::lock_guard<std::recursive_mutex> guard(all.lock);
        for (auto it = all.views.begin(); it != all.views.end();)
            it = it->second == this ? all.views.erase(it) : std::next(it);
    }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IVncRenderManager)
            *object = static_cast<IVncRenderManager*>(this);
        else if (iid == IID_IVideoRenderManager)
            *object = static_cast<IVideoRenderManager*>(this);
        else
            return E_NOINTERFACE;
        NonDelegatingAddRef();
        return S_OK;
    }
    HRESULT AddRender2(uintptr_t window, const WBASE_NOTIFY*, int32_t* renderId,
                       const RemoteScreenViewParam* view) override
    {
        Log("Render.AddRender2");
        if (!renderId || !view) return E_POINTER;
        *renderId = 0;
        {
            std::lock_guard<std::mutex> guard(TheState().lock);
            if (TheState().addRenderFailures > 0) {
                --TheState().addRenderFailures;
                return E_FAIL;
            }
        }
        HRESULT hr = CreateView(window, nullptr, renderId);
        if (hr < 0) return hr;
        VideoRect rect = RectOf(*view);
        m_renderer.SetViewRect(*renderId, &rect);
        return S_OK;
    }
    HRESULT RemoveRender(int32_t renderId) override
    {
        Log("Render.RemoveRender " + std::to_string(renderId));
        return DestroyView(renderId);
    }
    HRESULT ShowRender(int32_t renderId, int32_t show) override
    {
        Log("Render.ShowRender " + std::to_string(renderId) + " " + std::to_string(show));
        return m_renderer.ShowView(renderId, show);
    }
    HRESULT SetRenderDataSink(int32_t renderId, void* context, VncFrameCallback callback, uintptr_t) override
    {
        Log("Render.SetRenderDataSink " + std::to_string(renderId) + (callback ? " on" : " off"));
        RenderViews& all = TheRenderViews();
        std::lock_guard<std::recursive_mutex> guard(all.lock);
        auto found = all.views.find(renderId);
        if (found == all.views.end() || found->second != this) return E_INVALIDARG;
        m_sinks[renderId].Set(context, callback);
        return S_OK;
    }
    HRESULT SetRenderParam(int32_t renderId, const RemoteScreenViewParam* view) override
    {
        if (!view) return E_POINTER;
        Log("Render.SetRenderParam " + std::to_string(renderId));
        VideoRect rect = RectOf(*view);
        return m_renderer.SetViewRect(renderId, &rect);
    }

    // IVideoRenderManager
    HRESULT CreateView(uintptr_t window, const WBASE_NOTIFY*, int32_t* view) override
    {
        WBASE_NOTIFY none{};
        HRESULT hr = m_renderer.CreateView(window, &none, view);
        if (hr < 0) return hr;
        RenderViews& all = TheRenderViews();
        std::lock_guard<std::recursive_mutex> guard(all.lock);
        all.views[*view] = this;
        return hr;
    }
    HRESULT DestroyView(int32_t view) override
    {
        {
            RenderViews& all = TheRenderViews();
            std::lock_guard<std::recursive_mutex> guard(all.lock);
            auto found = all.views.find(view);
            if (found != all.views.end() && found->second == this) all.views.erase(found);
            m_sinks.erase(view);
        }
        return m_renderer.DestroyView(view);
    }
    HRESULT SetViewMode(int32_t view, int32_t mode) override { return m_renderer.SetViewMode(view, mode); }
    HRESULT SetViewRect(int32_t view, const VideoRect* rect) override { return m_renderer.SetViewRect(view, rect); }
    HRESULT ShowView(int32_t view, int32_t show) override { return m_renderer.ShowView(view, show); }
    HRESULT UpdateView(int32_t view) override { return m_renderer.UpdateView(view); }
    HRESULT SetViewWindow(int32_t view, uintptr_t window) override { return m_renderer.SetViewWindow(view, window); }
    HRESULT PauseView(int32_t view, int32_t pause) override { return m_renderer.PauseView(view, pause); }

    // A received picture for one of this manager's views (under the views' lock): painted, and
    // handed to the view's data sink as ARGB.
    bool Paint(int32_t view, const uint8_t* i420, int width, int height)
    {
        if (!m_renderer.PushViewFrame(view, i420, width, height)) return false;
        ++TheState().renderFrames;
        auto sink = m_sinks.find(view);
        if (sink != m_sinks.end()) {
            std::vector<uint8_t> picture(i420, i420 + static_cast<size_t>(width) * height * 3 / 2);
            ToArgb(picture, width, height, &m_argb);
            sink->second.Deliver(m_argb, width, height);
        }
        return true;
    }

private:
    avdevice::VideoRenderer m_renderer;
    std::map<int32_t, Sink> m_sinks;  // under the views' lock
    std::vector<uint8_t> m_argb;
};

class RenderFrameInput : public IRemoteFrameInput {
public:
    bool PushFrame(int32_t renderId, const VideoFrame* frame) override
    {
        // Even sizes only: the painter and the ARGB conversion read whole chroma rows.
        if (!frame || frame->encoded || !frame->data || frame->width <= 0 || frame->height <= 0 ||
            frame->width > 8192 || frame->height > 8192 || frame->width % 2 || frame->height % 2)
            return false;
        if (frame->length < static_cast<uint64_t>(frame->width) * frame->height * 3 / 2) return false;
        RenderViews& all = TheRenderViews();
        std::lock_guard<std::recursive_mutex> guard(all.lock);
        auto found = all.views.find(renderId);
        return found != all.views.end() && found->second->Paint(renderId, frame->data, frame->width, frame->height);
    }
};

template <class Object, int KindIndex>
FRAMEWORKSDK::INonDelegatingUnknown* Create(IUnknown* outer, IUnknown* framework, HRESULT* result)
{
    {
        std::lock_guard<std::mutex> guard(TheState().lock);
        if (TheState().failCreate[KindIndex]) {
            if (result) *result = E_FAIL;
            return nullptr;
        }
    }
    return componententry::CreateNonAggregated<Object>(outer, framework, result);
}

const ComponentClassEntry kClasses[] = {
    {u"VncHostMP", &CLSID_VncHost, 0, &Create<VncHostObject, IVncRemoteTestControl::kHost>},
    {u"VncViewMP", &CLSID_VncViewer, 0, &Create<VncViewerObject, IVncRemoteTestControl::kViewer>},
    {u"VNCRenderManager", &CLSID_VncRenderManager, 0,
     &Create<VncRenderManagerObject, IVncRemoteTestControl::kRenderManager>},
};

class TestControl : public IVncRemoteTestControl {
public:
    void FailCreate(Kind kind, bool on) override
    {
        std::lock_guard<std::mutex> guard(TheState().lock);
        TheState().failCreate[kind] = on;
    }
    void FailViewerInitialize(bool on) override
    {
        std::lock_guard<std::mutex> guard(TheState().lock);
        TheState().failViewerInit = on;
    }
    void FailAddRender2(int count) override
    {
        std::lock_guard<std::mutex> guard(TheState().lock);
        TheState().addRenderFailures = count;
    }
    void RaiseViewRestart() override { ++TheState().restartGeneration; }
    std::vector<std::string> TakeCallLog() override
    {
        std::lock_guard<std::mutex> guard(TheState().lock);
        std::vector<std::string> out;
        out.swap(TheState().calls);
        return out;
    }
    int Live(Kind kind) override
    {
        std::lock_guard<std::mutex> guard(TheState().lock);
        return TheState().live[kind];
    }
    int HostFramesDelivered() override { return TheState().hostFrames.load(); }
    int ViewerFramesPainted() override { return TheState().viewerFrames.load(); }
    int HostFramesStreamed() override { return TheState().streamedFrames.load(); }
    int RenderFramesPainted() override { return TheState().renderFrames.load(); }
    void SetDesktopSize(int width, int height) override
    {
        std::lock_guard<std::mutex> guard(TheState().lock);
        TheState().desktopWidth = std::clamp(width, 1, 4096);
        TheState().desktopHeight = std::clamp(height, 1, 4096);
    }
    void Reset() override
    {
        State& state = TheState();
        std::lock_guard<std::mutex> guard(state.lock);
        std::fill(std::begin(state.failCreate), std::end(state.failCreate), false);
        state.failViewerInit = false;
        state.addRenderFailures = 0;
        state.calls.clear();
        state.desktopWidth = 1280;
        state.desktopHeight = 720;
        state.hostFrames = 0;
        state.streamedFrames = 0;
        state.viewerFrames = 0;
        state.renderFrames = 0;
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) IRemoteFrameInput* VncRenderFrameInput()
{
    static RenderFrameInput input;
    return &input;
}

extern "C" __attribute__((visibility("default"))) IVncRemoteTestControl* VncRemoteTestControl()
{
    static TestControl control;
    return &control;
}

extern "C" __attribute__((visibility("default"))) HRESULT QzDll(ComponentModuleTable* table)
{
    return componententry::FillModuleTable<kClasses, g_liveObjects>(table);
}
