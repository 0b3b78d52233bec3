/*
 * Runs both directions of screen sharing: a host object that sends the local screen, and a view of
 * another user's screen that is left to VNCViewUtil. Depending on the screen share 2 switch, the
 * data goes through the media processor or through the room's VNC server. Events come back through
 * HandleProcess, which reports an ended host to the registered handler or restarts the last
 * requested view. Host calls are serialized by a recursive lock and the view state by a second
 * one. Init has to succeed first, as a start returns null without it.
 */
#include "share/AppShareComponent.h"

#include "CommonUtil/HostCode.h"
#include "CommonUtil/QzCLogUtil.h"
#include "ConfigCenter.h"
#include "av/AVShareComponent.h"
#include "data/MeetingDataContainer.h"
#include "share/AppShareUtil.h"

#include <future>

namespace meetingcore {

namespace {

// Null when the container or its AV component is missing. No reference is added here, so whoever
// uses the pointer beyond the current call must add one, as StopVncHost does.
IMultiAVMP* MediaProcessorOf(MeetingDataContainer* container)
{
    AVShareComponent* av = container ? container->GetAVShareComponent() : nullptr;
    return av ? av->GetMediaProcessor() : nullptr;
}

// The desktop repaint after a host is gone: X11 repaints a window that was covered on its own,
// so there is nothing to invalidate here; the line keeps the step visible.
void RepaintDesktop() { QZLOG("AppShareComponent: desktop repaint after the host stopped.\n"); }

} // namespace

AppShareComponent::AppShareComponent() = default;

// The pump handlers go first, because handling a message uses the members released below. A host
// that is still set is stopped on this thread, not on the release thread.
AppShareComponent::~AppShareComponent()
{
    Unregister(kMsgVncViewEvent);
    Unregister(kMsgVncHostEvent);
    if (m_pumpClient && m_pumpClient->GetMsgPump()) m_pumpClient->GetMsgPump()->RemoveMsgHandler(this);
    m_viewUtil.reset();
    if (m_configCenter) m_configCenter->Release();
    // Destroying a std::thread that is still joinable terminates the process, so the release of an
    // earlier host is waited for.
    JoinReleaseThread();
    if (m_host) {
        m_host->Stop();
        m_host->Release();
    }
}

// The pointers are kept as given, without a reference, so they must stay valid as long as this
// component; even the destructor uses the pump client. When one is missing, none is stored.
int AppShareComponent::Init(IComponentFactory* factory, avcore::IXvpConnection* connection,
                            MeetingDataContainer* container, MsgPumpClient* pumpClient)
{
    if (!factory || !connection || !container || !pumpClient) {
        QZLOG("AppShareComponent::Init: factory %p, connection %p, container %p, pump client %p.\n",
              static_cast<void*>(factory), static_cast<void*>(connection), static_cast<void*>(container),
              static_cast<void*>(pumpClient));
        return 1;
    }
    m_factory = factory;
    m_connection = connection;
    m_container = container;
    m_pumpClient = pumpClient;
    m_viewUtil = std::make_shared<VNCViewUtil>(container);
    return 0;
}

// The config center is fetched on first need and held until the destructor; a failed query is
// tried again on the next call. The switch itself is evaluated anew each time.
bool AppShareComponent::ScreenShare2()
{
    if (!m_configCenter && m_factory) {
        void* center = nullptr;
        if (m_factory->QueryInterface(IID_IConfigCenter, &center) >= 0) m_configCenter = static_cast<IConfigCenter*>(center);
    }
    return ScreenShare2Enabled(m_configCenter, m_container);
}

// A caller's own record is returned unchanged and nothing is registered on the pump. Without a
// record and without a pump the result stays zeroed.
WBASE_NOTIFY AppShareComponent::NotifyFor(const WBASE_NOTIFY* given, uint32_t id)
{
    if (given) return *given;
    WBASE_NOTIFY notify{};
    threadpump::IMsgPump* pump = m_pumpClient ? m_pumpClient->GetMsgPump() : nullptr;
    if (!pump) return notify;
    pump->AddMsgHandler(this);
    pump->AddMsgHandlerForId(id, this);
    m_pumpClient->MakeNotify(id, GetTargetKey(), &notify);
    return notify;
}

// Takes only this id off the pump. The handler itself stays until the destructor, since host and
// view share it and the other one may still be running.
void AppShareComponent::Unregister(uint32_t id)
{
    threadpump::IMsgPump* pump = m_pumpClient ? m_pumpClient->GetMsgPump() : nullptr;
    if (pump) pump->RemoveMsgHandlerForId(id);
}

// Returns once the previous host is stopped and released. It must run before m_releaseThread is
// assigned again, because assigning to a joinable std::thread terminates the process.
void AppShareComponent::JoinReleaseThread()
{
    if (m_releaseThread.joinable()) m_releaseThread.join();
}

// Replaces a running host. The component keeps ownership of the returned pointer: no reference is
// added for the caller, and a later stop invalidates it.
vncremote::IVncHost* AppShareComponent::StartVncHost(const vncremote::VncHostParam* param, const WBASE_NOTIFY* notify)
{
    std::lock_guard<std::recursive_mutex> call(m_hostCallLock);
    if (m_host) StopVncHost();
    // The VNC server takes one share per user: the old one's link is closed before the new one
    // asks.
    JoinReleaseThread();
    void* object = nullptr;
    if (!m_factory || m_factory->CreateComponent(CLSID_VncHost, IID_IVncHost, nullptr, &object) < 0 || !object) {
        QZLOG("Create VncHostMP Component Failed.\n");
        return nullptr;
    }
    m_host = static_cast<vncremote::IVncHost*>(object);
    m_hostNotify = NotifyFor(notify, kMsgVncHostEvent);
    VncServerEntry server;
    if (!ReadVncServerEntry(m_container, &server)) {
        QZLOG("AppShareComponent::StartVncHost: the room has no VNC server address.\n");
        return nullptr;
    }
    // The container cannot be null here, since ReadVncServerEntry has already returned false for a
    // null one.
    AVShareComponent* av = m_container->GetAVShareComponent();
    IMultiAVMP* mediaProcessor = MediaProcessorOf(m_container);
    m_host->Initialize(m_connection, &m_hostNotify, mediaProcessor, av ? av->GetAudioDevice() : nullptr);
    HRESULT started = S_OK;
    if (ScreenShare2()) {
        // The host is registered as the media source under this type and "0"; StopVncHost removes
        // it by the same pair.
        if (mediaProcessor) mediaProcessor->AddMediaSource(AVMP_MEDIA_SCREEN, "0", m_host, 0);
        m_host->StartStream(param);
    } else {
        started = m_host->Start(&server.guid, server.roomUserId, server.checkCode, server.appId, server.address, param);
    }
    if (started < 0) {
        // A share that did not start (the VNC server refused or could not be reached) is no
        // share: the caller must not announce it.
        QZLOG("AppShareComponent::StartVncHost: the host did not start (0x%08X).\n", static_cast<unsigned>(started));
        // Takes m_hostCallLock a second time on this thread, which the recursive mutex allows.
        StopVncHost();
        return nullptr;
    }
    {
        // Set only after a start that worked. The pointer is kept as a number because OnHostEnded
        // just compares it with the source of an event.
        std::lock_guard<std::mutex> guard(m_hostLock);
        m_liveHost = reinterpret_cast<uintptr_t>(m_host);
    }
    return m_host;
}

void AppShareComponent::SetHostEndedHandler(std::function<void()> handler)
{
    // Waits while OnHostEnded runs the handler under this lock. The handler itself must therefore
    // not call this method, as the mutex is not recursive.
    std::lock_guard<std::mutex> guard(m_handlerLock);
    m_hostEnded = std::move(handler);
}

void AppShareComponent::SetVncHost(const vncremote::VncHostParam* param)
{
    std::lock_guard<std::recursive_mutex> call(m_hostCallLock);
    if (!m_host || !param) return;
    QZLOG("AppShareComponent::SetVncHost bShareSound:%d, nQualityBias:%d, bUseMirrorDriver:%d, nShareMode:%d, "
          "\t\t\t\tbLimitFHD:%d.\n",
          param->bShareSound, param->nQualityBias, param->bUseMirrorDriver, param->nShareMode, param->bLimitFHD);
    m_host->SetParam(param);
}

// Detaches the host at once and leaves the slow part to m_releaseThread. The id is unregistered
// and m_liveHost cleared first, so an ended event that is already on its way no longer matches in
// OnHostEnded.
void AppShareComponent::StopVncHost()
{
    std::lock_guard<std::recursive_mutex> call(m_hostCallLock);
    Unregister(kMsgVncHostEvent);
    {
        std::lock_guard<std::mutex> guard(m_hostLock);
        m_liveHost = 0;
    }
    if (!m_host) return;
    // Only one release runs at a time: a second stop waits here until the host before it is gone.
    JoinReleaseThread();
    vncremote::IVncHost* host = m_host;
    // Cleared before the thread starts, so later calls find no host and the captured pointer
    // belongs to the thread alone.
    m_host = nullptr;
    // The thread holds its own reference: the meeting may let go of its processor meanwhile.
    IMultiAVMP* mediaProcessor = MediaProcessorOf(m_container);
    if (mediaProcessor) mediaProcessor->AddRef();
    // The caller waits only until the release thread runs; the host stops on it. The promise's
    // state is shared, so the thread may still be inside set_value when the caller goes on.
    std::promise<void> started;
    std::future<void> running = started.get_future();
    m_releaseThread = std::thread([host, mediaProcessor, started = std::move(started)]() mutable {
        started.set_value();
        // The host stops first, then the processor drops it as a source, and only then is the
        // component's reference released, so the host still exists while it is being removed.
        host->Stop();
        if (mediaProcessor) {
            mediaProcessor->RemoveMediaSource(AVMP_MEDIA_SCREEN, "0");
            mediaProcessor->Release();
        }
        host->Release();
        RepaintDesktop();
    });
    running.wait();
}

void AppShareComponent::SetVncHostDataSink(void* context, vncremote::VncFrameCallback callback)
{
    std::lock_guard<std::recursive_mutex> call(m_hostCallLock);
    // A sink given without a host is not remembered, unlike the view's sink, which VNCViewUtil
    // stores for the next start.
    if (m_host) m_host->SetDataSink(context, callback);
}

UnknownRef<IUnknown> AppShareComponent::GetVncView()
{
    std::lock_guard<std::mutex> guard(m_viewLock);
    // More than a getter: the view component is created here if there is none yet.
    return UnknownRef<IUnknown>(m_viewUtil ? m_viewUtil->GetVncViewComponent() : nullptr);
}

int32_t AppShareComponent::GetRenderId() const
{
    std::lock_guard<std::mutex> guard(m_viewLock);
    return m_renderId;
}

uint32_t AppShareComponent::GetViewedUser() const
{
    std::lock_guard<std::mutex> guard(m_viewLock);
    return m_viewedUser;
}

// Only takes the lock; the work is in StartView, which HandleProcess calls with the non-recursive
// m_viewLock already held.
UnknownRef<IUnknown> AppShareComponent::StartVncView(uint32_t userId, const RemoteScreenViewParam* view,
                                                     const WBASE_NOTIFY* notify)
{
    std::lock_guard<std::mutex> guard(m_viewLock);
    return StartView(userId, view, notify);
}

UnknownRef<IUnknown> AppShareComponent::StartView(uint32_t userId, const RemoteScreenViewParam* view,
                                                  const WBASE_NOTIFY* notify)
{
    if (!view || !m_viewUtil) return nullptr;
    QZLOG("AppShareComponent::StartVncView: user:%d, pos[%d,%d,%d,%d], zoom:%d.\n", static_cast<int>(userId),
          view->left, view->top, view->right, view->bottom, view->zoom);
    // The request is stored before it is tried, so a restart event can repeat it even if this
    // start fails.
    m_requestedUser = userId;
    if (!SameView(m_requestedView, *view)) m_requestedView = *view;
    m_viewNotify = NotifyFor(notify, kMsgVncViewEvent);
    // The call writes m_renderId: 0 at first, then a render's id only if screen share 2 started
    // one. With a plain viewer it stays 0.
    const bool started =
        m_viewUtil->StartVncView(MediaProcessorOf(m_container), userId, &m_requestedView, &m_viewNotify, &m_renderId);
    m_viewedUser = userId;
    if (!started) return nullptr;
    return UnknownRef<IUnknown>(m_viewUtil->GetVncViewComponent());
}

HRESULT AppShareComponent::SetVncView(const RemoteScreenViewParam* view)
{
    std::lock_guard<std::mutex> guard(m_viewLock);
    if (!view || !m_viewUtil) return E_POINTER;
    QZLOG("AppShareComponent::SetVncView: pos[%d,%d,%d,%d], zoom:%d.\n", view->left, view->top, view->right,
          view->bottom, view->zoom);
    // Remembered for a restart even if no view object exists to take it and the call ends with
    // E_FAIL.
    if (!SameView(m_requestedView, *view)) m_requestedView = *view;
    if (ScreenShare2()) {
        vncremote::IVncRenderManager* render = m_viewUtil->GetRenderManager();
        return render ? render->SetRenderParam(m_renderId, view) : E_FAIL;
    }
    vncremote::IVncViewer* viewer = m_viewUtil->GetViewer();
    return viewer ? viewer->SetViewParam(view) : E_FAIL;
}

void AppShareComponent::StopVncView()
{
    std::lock_guard<std::mutex> guard(m_viewLock);
    Unregister(kMsgVncViewEvent);
    // Must come before the fields are zeroed, as the render id and the user tell what to stop.
    if (m_viewUtil) m_viewUtil->StopVncView(MediaProcessorOf(m_container), m_renderId, m_viewedUser);
    m_renderId = 0;
    m_viewedUser = 0;
    // A restart that the pump took before the line above waits for this lock: it then finds no
    // view to restart.
    m_requestedUser = 0;
}

void AppShareComponent::SetVncViewDataSink(void* context, vncremote::VncFrameCallback callback)
{
    std::lock_guard<std::mutex> guard(m_viewLock);
    if (m_viewUtil) m_viewUtil->SetViewDataSink(m_renderId, context, callback);
}

void AppShareComponent::ShowVncView(bool show)
{
    std::lock_guard<std::mutex> guard(m_viewLock);
    // Render id 0 means that no render exists, so a plain viewer is left as it is.
    if (m_renderId != 0 && m_viewUtil) m_viewUtil->ShowVncView(m_renderId, show);
}

// Takes over the message, frees it and returns true whether or not it was of use, null included.
bool AppShareComponent::HandleProcess(commonutil::Message* message)
{
    if (!message) return true;
    // The values are copied out because the message must not be touched after FreeMessage.
    const uint32_t id = message->id;
    const uintptr_t source = message->parameter;
    const uintptr_t event = message->data2;
    if (m_pumpClient) m_pumpClient->FreeMessage(message);
    if (id == kMsgVncHostEvent && event == kVncViewEventEnded) {
        OnHostEnded(source);
        return true;
    }
    if (id != kMsgVncViewEvent || event != kVncViewEventRestart) return true;
    std::lock_guard<std::mutex> guard(m_viewLock);
    if (m_requestedUser != 0) {
        QZLOG("AppShareComponent::HandleProcess: view of user %u restarts.\n", m_requestedUser);
        // A copy, so that StartView does not get a pointer to the very member it updates. The null
        // record makes it register this handler again.
        RemoteScreenViewParam view = m_requestedView;
        StartView(m_requestedUser, &view, nullptr);
    }
    return true;
}

void AppShareComponent::OnHostEnded(uintptr_t host)
{
    {
        std::lock_guard<std::mutex> guard(m_hostLock);
        if (host == 0 || host != m_liveHost) return;  // a host stopped meanwhile ended long ago
        // Makes the report single: a repeated event of the same host now compares with 0 and is
        // ignored.
        m_liveHost = 0;
    }
    // The host hears of it once the lock is let go: a leave takes that lock to take the handler
    // away, and must not wait for the host's code.
    const commonutil::HostCodeHeldBack heldBack;
    // Under its lock, so that the handler's owner can take it away and know it is not running.
    std::lock_guard<std::mutex> guard(m_handlerLock);
    QZLOG("AppShareComponent: the VNC server ended the share.\n");
    // m_hostLock is free by now, so the handler may call StopVncHost, which takes it.
    if (m_hostEnded) m_hostEnded();
}

} // namespace meetingcore
