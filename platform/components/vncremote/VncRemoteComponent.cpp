// The VNC components. A host captures the sharer's X11 screen region and serves it over RFB
// (libvncserver) to the viewers the VNC server joins to it, applying their input with XTest only
// while remote control is granted; started as a stream it hands its captures to the media
// processor it was initialised with instead. A viewer joins its sharer through the VNC server and
// paints what arrives over RFB (libvncclient) into the view's X11 window and to its data sink. The
// render manager makes views in windows that only a media processor feeds (VncRenderFrameInput).
// Events go through the WBASE_NOTIFY record, always from the object's own thread after the call
// has returned.
#include "CommonUtil/StringUtil.h"
#include "ComponentEntryHelper.h"
#include "PictureGeometry.h"
#include "RemoteFrameInput.h"
#include "RfbHost.h"
#include "RfbViewer.h"
#include "ScreenSourceInput.h"
#include "ViewInput.h"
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
using vncremote::GrabRegion;
using vncremote::RfbHost;
using vncremote::RfbHostLogin;
using vncremote::RfbViewer;
using vncremote::ViewInput;

std::atomic<int> g_liveObjects{0};

struct State {
    std::mutex lock;
    bool failCreate[3] = {false, false, false};
    bool failViewerInit = false;
    int addRenderFailures = 0;
    std::vector<std::string> calls;
    int live[3] = {0, 0, 0};
    std::string captureDisplay;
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
    const picture::I420Layout layout = picture::I420LayoutOf(width, height);
    if (!layout.Valid() || i420.size() < layout.Bytes()) return argb->clear();
    argb->resize(layout.lumaBytes * 4);
    libyuv::I420ToARGB(i420.data(), width, layout.U(i420.data()), layout.chromaWidth, layout.V(i420.data()),
                       layout.chromaWidth, argb->data(), width * 4, width, height);
}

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
    bool Deliver(const uint8_t* argb, size_t bytes, int width, int height)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_callback) return false;
        m_callback(m_context, argb, bytes, width, height, width * 4);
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

// The capture region and rate of a host's parameters.
GrabRegion RegionOf(const VncHostParam& param)
{
    GrabRegion region;
    region.left = param.left;
    region.top = param.top;
    region.right = param.right;
    region.bottom = param.bottom;
    return region;
}

std::string GuidText(const GUID& guid)
{
    std::string text;
    commonutil::GuidToString(guid, text);
    return text;
}

std::string CaptureDisplay()
{
    std::lock_guard<std::mutex> guard(TheState().lock);
    return TheState().captureDisplay;
}

// Hosts and viewers of this process, for the test control's counts and input.
struct LiveLinks {
    std::mutex lock;
    std::set<RfbHost*> hosts;
    std::set<RfbViewer*> viewers;
    std::set<ViewInput*> inputs;
};

LiveLinks& TheLinks()
{
    static LiveLinks links;
    return links;
}

class VncHostObject : public Counted<IVncRemoteTestControl::kHost, IVncHost> {
public:
    VncHostObject()
    {
        std::lock_guard<std::mutex> guard(TheLinks().lock);
        TheLinks().hosts.insert(&m_rfb);
    }
    ~VncHostObject() override
    {
        {
            std::lock_guard<std::mutex> guard(TheLinks().lock);
            TheLinks().hosts.erase(&m_rfb);
        }
        m_rfb.Stop();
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
            " " + (address ? address : "") + " sound=" + std::to_string(param ? param->bShareSound : -1) +
            (param ? " region=" + std::to_string(param->left) + "," + std::to_string(param->top) + "," +
                         std::to_string(param->right) + "," + std::to_string(param->bottom)
                   : std::string()));
        if (!server || !address || !*address || !param) return E_INVALIDARG;
        RfbHostLogin login;
        login.address = address;
        login.request = "HOST " + std::to_string(roomUserId) + " " + std::to_string(appId) + " " +
                        std::to_string(checkCode) + " " + GuidText(*server);
        return Run(*param, &login, false);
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
        return Run(*param, nullptr, true);
    }
    HRESULT SetParam(const VncHostParam* param) override
    {
        if (!param) return E_POINTER;
        Log("Host.SetParam sound=" + std::to_string(param->bShareSound) + " user=" +
            std::to_string(param->nControlUser) + " control=" + std::to_string(param->nControlMode));
        m_rfb.SetControlUser(ControlUserOf(*param));
        return S_OK;
    }
    HRESULT Stop() override
    {
        Log("Host.Stop");
        m_rfb.Stop();
        return S_OK;
    }
    HRESULT SetDataSink(void* context, VncFrameCallback callback) override
    {
        Log(std::string("Host.SetDataSink ") + (callback ? "on" : "off"));
        m_sink.Set(context, callback);
        return S_OK;
    }

private:
    static constexpr int32_t kControlAllowed = 2;

    static uint32_t ControlUserOf(const VncHostParam& param)
    {
        return param.nControlMode == kControlAllowed ? param.nControlUser : 0;
    }

    HRESULT Run(const VncHostParam& param, const RfbHostLogin* login, bool stream)
    {
        WBASE_NOTIFY notify;
        void* processor;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_initialized) return E_FAIL;
            notify = m_notify;
            processor = stream ? m_mediaProcessor : nullptr;
        }
        m_rfb.SetControlUser(ControlUserOf(param));
        // Looked up once (each look-up opens and closes the library); the processor, an object of
        // that library, outlives this stream.
        IScreenSourceInput* input = processor ? GetScreenSourceInput() : nullptr;
        auto first = std::make_shared<bool>(true);
        auto onFrame = [this, notify, processor, input, first](const uint8_t* pixels, int width, int height) mutable {
            if (*first) WBaseNotifyCall(&notify, 0, 0, kVncViewEventConnected);
            *first = false;
            if (m_sink.Deliver(pixels, static_cast<size_t>(width) * height * 4, width, height))
                ++TheState().hostFrames;
            if (!processor || !input) return;
            // The media processor takes even sizes.
            const int evenW = width & ~1, evenH = height & ~1;
            const picture::I420Layout layout = picture::I420LayoutOf(evenW, evenH);
            if (!layout.Valid()) return;
            m_i420.resize(layout.Bytes());
            libyuv::ARGBToI420(pixels, width * 4, m_i420.data(), evenW, layout.U(m_i420.data()), layout.chromaWidth,
                               layout.V(m_i420.data()), layout.chromaWidth, evenW, evenH);
            if (input->PushScreenFrame(processor, static_cast<IVncHost*>(this), m_i420.data(), evenW, evenH))
                ++TheState().streamedFrames;
        };
        // The share's end at the VNC server is the meeting's to act on: the host is told by its
        // record (this host in the first value, so that an end of an earlier host is told apart).
        const uintptr_t self = reinterpret_cast<uintptr_t>(static_cast<IVncHost*>(this));
        auto onEnd = [notify, self]() mutable { WBaseNotifyCall(&notify, self, 0, kVncViewEventEnded); };
        if (!m_rfb.Start(CaptureDisplay(), RegionOf(param), param.nFrameRate, login, std::move(onFrame),
                         std::move(onEnd)))
            return E_FAIL;
        return S_OK;
    }

    std::mutex m_lock;
    WBASE_NOTIFY m_notify{};
    void* m_mediaProcessor = nullptr;  // not held: the processor takes the host as its source
    avcore::IXvpConnection* m_connection = nullptr;  // held
    bool m_initialized = false;
    Sink m_sink;
    std::vector<uint8_t> m_i420;  // on the host's thread
    RfbHost m_rfb;  // last: stopped before the rest goes
};

VideoRect RectOf(const RemoteScreenViewParam& view)
{
    return VideoRect{view.left, view.top, view.right, view.bottom};
}

class VncViewerObject : public Counted<IVncRemoteTestControl::kViewer, IVncViewer> {
public:
    VncViewerObject()
        : m_input([this](int x, int y, int buttons) { m_rfb.SendPointer(x, y, buttons); },
                  [this](uint32_t keysym, bool down) { m_rfb.SendKey(keysym, down); })
    {
        std::lock_guard<std::mutex> guard(TheLinks().lock);
        TheLinks().viewers.insert(&m_rfb);
        TheLinks().inputs.insert(&m_input);
    }
    ~VncViewerObject() override
    {
        {
            std::lock_guard<std::mutex> guard(TheLinks().lock);
            TheLinks().viewers.erase(&m_rfb);
            TheLinks().inputs.erase(&m_input);
        }
        m_input.Stop();
        m_rfb.Stop();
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
    HRESULT Start(const GUID* server, uint32_t roomUserId, uint32_t sharer, int32_t checkCode, uint16_t appId,
                  const char* address, const RemoteScreenViewParam* view) override
    {
        // Read before the start is logged: a restart raised by whoever saw this start is this
        // viewer's to answer, not one it takes as already seen.
        uint64_t seen = TheState().restartGeneration.load();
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
        m_input.SetView(0, VideoRect{0, 0, 0, 0}, false);
        m_rfb.Stop();
        DropRenderer();
        const std::string request = "VIEW " + std::to_string(roomUserId) + " " + std::to_string(sharer) + " " +
                                    std::to_string(appId) + " " + std::to_string(checkCode) + " " + GuidText(*server);
        auto first = std::make_shared<bool>(true);
        auto onFrame = [this, notify, seen, first](const uint8_t* pixels, int width, int height) mutable {
            if (*first) WBaseNotifyCall(&notify, 0, 0, kVncViewEventConnected);
            *first = false;
            uint64_t now = TheState().restartGeneration.load();
            if (now != seen) {
                seen = now;
                WBaseNotifyCall(&notify, 0, 0, kVncViewEventRestart);
            }
            Paint(pixels, width, height);
        };
        auto onEnd = [this, notify]() mutable {
            // The view ends with its link: nothing more is painted or sent.
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_input.SetView(0, VideoRect{0, 0, 0, 0}, false);
            }
            DropRenderer();
            WBaseNotifyCall(&notify, 0, 0, kVncViewEventEnded);
        };
        // A view started again under a standing grant (a restart) takes input at once; before the
        // link, so that its end finds the input on to take it off.
        ApplyControl(*view);
        // Nothing is painted before the sharer's first picture: no sharer, no window content.
        if (!m_rfb.Start(address, request, std::move(onFrame), std::move(onEnd))) {
            m_input.SetView(0, VideoRect{0, 0, 0, 0}, false);
            return E_FAIL;
        }
        return S_OK;
    }
    HRESULT SetViewParam(const RemoteScreenViewParam* view) override
    {
        if (!view) return E_POINTER;
        Log("Viewer.SetViewParam " + std::to_string(view->left) + "," + std::to_string(view->top) + "," +
            std::to_string(view->right) + "," + std::to_string(view->bottom) +
            " control=" + (meetingcore::ViewControlOn(*view) ? "1" : "0"));
        std::lock_guard<std::mutex> guard(m_lock);
        m_view = *view;
        if (m_renderer) {
            VideoRect rect = RectOf(*view);
            m_renderer->SetViewRect(m_renderView, &rect);
            if (view->hWnd != m_renderWindow && view->hWnd != 0) {
                m_renderer->SetViewWindow(m_renderView, view->hWnd);
                m_renderWindow = view->hWnd;
            }
        } else if (m_rfb.Running()) {
            ShowNewestLocked();  // a picture that came before the window
        }
        // Only a running view takes input; a stopped one gets its switches with its next start.
        // Under the lock its end takes, so that an end in between is not undone.
        if (m_rfb.Running()) ApplyControl(*view);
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
        m_input.SetView(0, VideoRect{0, 0, 0, 0}, false);
        m_rfb.Stop();
        DropRenderer();
        return S_OK;
    }
    HRESULT SetDataSink(void* context, VncFrameCallback callback) override
    {
        Log(std::string("Viewer.SetDataSink ") + (callback ? "on" : "off"));
        m_sink.Set(context, callback);
        return S_OK;
    }

private:
    // The user's pointer and keys over the view go to the sharer while the view's switches are on.
    void ApplyControl(const RemoteScreenViewParam& view)
    {
        m_input.SetView(view.hWnd, RectOf(view), meetingcore::ViewControlOn(view));
    }

    // On the viewer's thread: the received picture into the view's window, scaled to its
    // rectangle, and to the data sink. Converted before the view's lock, which a stop takes; kept
    // also while the view has no window yet.
    void Paint(const uint8_t* pixels, int width, int height)
    {
        std::shared_ptr<const avdevice::RenderFrame> frame;
        if (width > 0 && height > 0) {
            // The whole picture, odd sizes too: chroma rows and columns round up.
            const picture::I420Layout layout = picture::I420LayoutOf(width, height);
            if (layout.Valid()) {
                m_i420.resize(layout.Bytes());
                libyuv::ARGBToI420(pixels, width * 4, m_i420.data(), width, layout.U(m_i420.data()),
                                   layout.chromaWidth, layout.V(m_i420.data()), layout.chromaWidth, width, height);
                frame = avdevice::VideoRenderer::Copy(m_i420.data(), width, height);
            }
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (frame) {
                m_newest = frame;
                // Input maps through the sharer's screen as it is, not as painted.
                m_input.SetPicture(width, height);
            }
            if (ShowNewestLocked()) ++TheState().viewerFrames;
        }
        m_sink.Deliver(pixels, static_cast<size_t>(width) * height * 4, width, height);
    }
    // Under m_lock: the newest picture into the view's window, the view made first when the
    // window is known. A picture that came before the window waits for it, so a still screen is
    // seen as soon as there is a window to show it in.
    bool ShowNewestLocked()
    {
        if (!m_renderer && m_view.hWnd != 0) {
            m_renderer = std::make_unique<avdevice::VideoRenderer>(LogRenderer);
            WBASE_NOTIFY none{};
            if (m_renderer->CreateView(m_view.hWnd, &none, &m_renderView) < 0) {
                LogRenderer("the view's window cannot be painted");
                m_renderer.reset();
            } else {
                m_renderWindow = m_view.hWnd;
                VideoRect rect = RectOf(m_view);
                m_renderer->SetViewRect(m_renderView, &rect);
            }
        }
        return m_renderer && m_newest && m_renderer->PushViewFrame(m_renderView, m_newest);
    }
    void DropRenderer()
    {
        std::unique_ptr<avdevice::VideoRenderer> gone;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_renderer) m_renderer->DestroyView(m_renderView);
            gone.swap(m_renderer);
            m_newest.reset();
            m_renderWindow = 0;
        }
    }

    std::mutex m_lock;
    WBASE_NOTIFY m_notify{};
    bool m_initialized = false;
    RemoteScreenViewParam m_view{};
    std::unique_ptr<avdevice::VideoRenderer> m_renderer;
    int32_t m_renderView = 0;
    uintptr_t m_renderWindow = 0;  // the window m_renderView paints into
    std::shared_ptr<const avdevice::RenderFrame> m_newest;  // the sharer's newest picture
    Sink m_sink;
    std::vector<uint8_t> m_i420;
    RfbViewer m_rfb;  // stopped before the rest goes, but after the input that sends through it
    ViewInput m_input;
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
    bool Paint(int32_t view, std::shared_ptr<const avdevice::RenderFrame> frame)
    {
        if (!m_renderer.PushViewFrame(view, frame)) return false;
        ++TheState().renderFrames;
        auto sink = m_sinks.find(view);
        if (sink != m_sinks.end()) {
            ToArgb(frame->i420, frame->width, frame->height, &m_argb);
            sink->second.Deliver(m_argb.data(), m_argb.size(), frame->width, frame->height);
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
        // Odd sizes too: the painter and the ARGB conversion round chroma up as the stream packs it.
        if (!frame || frame->encoded || !frame->data) return false;
        const picture::I420Layout layout = picture::I420LayoutOf(frame->width, frame->height);
        if (!layout.Valid() || frame->length < layout.Bytes()) return false;
        // Copied before the lock every stream shares, as the remote video views do: a stream
        // held up behind another's copies could not see its stop.
        auto copy = avdevice::VideoRenderer::Copy(frame->data, frame->width, frame->height);
        RenderViews& all = TheRenderViews();
        std::lock_guard<std::recursive_mutex> guard(all.lock);
        auto found = all.views.find(renderId);
        return found != all.views.end() && found->second->Paint(renderId, std::move(copy));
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
    void SetCaptureDisplay(const std::string& display) override
    {
        std::lock_guard<std::mutex> guard(TheState().lock);
        TheState().captureDisplay = display;
    }
    int HostViewers() override
    {
        std::lock_guard<std::mutex> guard(TheLinks().lock);
        int viewers = 0;
        for (RfbHost* host : TheLinks().hosts) viewers += host->Viewers();
        return viewers;
    }
    int HostInputDropped() override
    {
        std::lock_guard<std::mutex> guard(TheLinks().lock);
        int dropped = 0;
        for (RfbHost* host : TheLinks().hosts) dropped += host->InputDropped();
        return dropped;
    }
    int SendViewerPointer(int x, int y, int buttons) override
    {
        std::lock_guard<std::mutex> guard(TheLinks().lock);
        int sent = 0;
        for (RfbViewer* viewer : TheLinks().viewers) sent += viewer->SendPointer(x, y, buttons) ? 1 : 0;
        return sent;
    }
    int ViewersControlling() override
    {
        std::lock_guard<std::mutex> guard(TheLinks().lock);
        return static_cast<int>(std::count_if(TheLinks().inputs.begin(), TheLinks().inputs.end(),
                                              [](ViewInput* input) { return input->On(); }));
    }
    int ViewersConnected() override
    {
        std::lock_guard<std::mutex> guard(TheLinks().lock);
        return static_cast<int>(std::count_if(TheLinks().viewers.begin(), TheLinks().viewers.end(),
                                              [](RfbViewer* viewer) { return viewer->Running(); }));
    }
    void Reset() override
    {
        State& state = TheState();
        std::lock_guard<std::mutex> guard(state.lock);
        std::fill(std::begin(state.failCreate), std::end(state.failCreate), false);
        state.failViewerInit = false;
        state.addRenderFailures = 0;
        state.calls.clear();
        state.captureDisplay.clear();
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
    avdevice::KeepRendererStateWhile(&componententry::InUse<g_liveObjects>);
    return componententry::FillModuleTable<kClasses, g_liveObjects>(table);
}
