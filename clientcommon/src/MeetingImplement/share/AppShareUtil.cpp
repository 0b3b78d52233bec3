/*
 * Reads from the meeting's configuration what a share needs and runs the viewing side. One way
 * uses a render manager, where a view is a numbered render fed by the media processor; the other
 * uses a viewer that is given the VNC server's entry and is replaced for each view. The methods
 * ask the screen share 2 switch again on each call to choose between them. There is no lock here,
 * so calls on one VNCViewUtil must be serialized, as AppShareComponent does with its view lock.
 */
#include "share/AppShareUtil.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"
#include "ConfigCenter.h"
#include "app/PointerReleaseUtil.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"

#include <cstring>
#include <memory>
#include <string>

namespace meetingcore {

// False leaves `entry` untouched: no configuration, no server record or no address. True promises
// less than a full entry, because roomUserId keeps its default when the room info cannot be read.
bool ReadVncServerEntry(MeetingDataContainer* container, VncServerEntry* entry)
{
    IMeetingConfig* config = container ? container->GetMeetingConfig() : nullptr;
    if (!config || !entry) return false;
    ServerParam* copy = nullptr;
    if (!config->GetServerParamCopy(4, &copy) || !copy) return false;
    // The copy belongs to this function, and the unique_ptr deletes it on each way out.
    std::unique_ptr<ServerParam> server(copy);
    if (server->Addresses.empty()) return false;
    *entry = VncServerEntry{};
    entry->guid = server->Guid;
    entry->checkCode = server->CheckCode;
    entry->appId = static_cast<uint16_t>(server->AppID);
    // Only the first address counts. The size test below keeps room for the closing zero: a buffer
    // of 64 bytes would take at most 63 bytes of text, and size() + 1 copies the zero along.
    std::string address = commonutil::ToUtf8(server->Addresses.front().Host);
    // An address needing more than the buffer is left empty.
    if (address.size() < sizeof(entry->address)) std::memcpy(entry->address, address.c_str(), address.size() + 1);
    // Unlike the server record, this copy goes back through the configuration's own FreeRoomInfo.
    RoomInfo* room = nullptr;
    if (config->GetRoomInfoCopy(&room) && room) {
        entry->roomUserId = room->RoomUserID;
        config->FreeRoomInfo(room, false);
    }
    return true;
}

// Needs both the configured switch and the room's SupportXVP; anything missing counts as off,
// which sends callers to the VNC server way. The switch is asked first, so the room's record is
// not copied when it is off.
bool ScreenShare2Enabled(IConfigCenter* center, MeetingDataContainer* container)
{
    int enabled = 0;
    if (!center || center->GetInt("xvp.ss2.enable", &enabled) < 0 || enabled == 0) return false;
    IMeetingConfig* config = container ? container->GetMeetingConfig() : nullptr;
    RoomSrvInfo* copy = nullptr;
    if (!config || !config->GetRoomSrvInfoCopy(&copy) || !copy) return false;
    const std::unique_ptr<RoomSrvInfo> servers(copy);
    return servers->SupportXVP != 0;
}

namespace {

IComponentFactory* FactoryOf(MeetingDataContainer* container)
{
    return container ? container->GetComponentFactory() : nullptr;
}

// `iid` must name the interface T, since the result is cast without a check. The caller owns the
// reference it gets.
template <typename T>
T* Create(IComponentFactory* factory, REFCLSID clsid, REFIID iid)
{
    void* object = nullptr;
    if (!factory || factory->CreateComponent(clsid, iid, nullptr, &object) < 0) return nullptr;
    return static_cast<T*>(object);
}

} // namespace

VNCViewUtil::VNCViewUtil(MeetingDataContainer* container) : m_container(container) {}

// A remaining viewer is stopped and released right here, without the deferred release that
// StopVncView uses.
VNCViewUtil::~VNCViewUtil()
{
    if (m_renderManager) m_renderManager->Release();
    if (m_viewer) {
        m_viewer->Stop();
        m_viewer->Release();
    }
    if (m_configCenter) m_configCenter->Release();
}

// Keeps the reference from the first query that works until the destructor; a failure is not
// remembered, so the next call asks again.
IConfigCenter* VNCViewUtil::ConfigCenter()
{
    if (m_configCenter) return m_configCenter;
    IComponentFactory* factory = FactoryOf(m_container);
    void* center = nullptr;
    if (factory && factory->QueryInterface(IID_IConfigCenter, &center) >= 0) m_configCenter = static_cast<IConfigCenter*>(center);
    return m_configCenter;
}

bool VNCViewUtil::IsScreenShare2Enabled() { return ScreenShare2Enabled(ConfigCenter(), m_container); }

// Creates the component that the switch calls for on first request and returns it without adding a
// reference. The render manager is kept from then on, while the viewer is new after each
// StopVncView.
IUnknown* VNCViewUtil::GetVncViewComponent()
{
    IComponentFactory* factory = FactoryOf(m_container);
    if (!factory) return nullptr;
    if (IsScreenShare2Enabled()) {
        if (!m_renderManager) {
            m_renderManager = Create<vncremote::IVncRenderManager>(factory, CLSID_VncRenderManager, IID_IVncRenderManager);
            if (!m_renderManager) QZLOG("Create VNCRenderManager Component Failed.\n");
        }
        return m_renderManager;
    }
    if (!m_viewer) {
        m_viewer = Create<vncremote::IVncViewer>(factory, CLSID_VncViewer, IID_IVncViewer);
        if (!m_viewer) QZLOG("Create VncViewMP Component Failed.\n");
    }
    return m_viewer;
}

// True only when a view runs. `renderId` is set to 0 before anything can fail and gets another
// value only with screen share 2.
bool VNCViewUtil::StartVncView(IMultiAVMP* mediaProcessor, uint32_t userId, const RemoteScreenViewParam* view,
                               const WBASE_NOTIFY* notify, int32_t* renderId)
{
    if (renderId) *renderId = 0;
    if (!view || !renderId) return false;
    if (IsScreenShare2Enabled()) {
        // The render manager comes with the media processor's creation (or an earlier view).
        if (!m_renderManager || !mediaProcessor) {
            QZLOG("StartVncView: screen share 2 needs the render manager (%p) and the media processor (%p).\n",
                  static_cast<void*>(m_renderManager), static_cast<void*>(mediaProcessor));
            return false;
        }
        int32_t render = 0;
        // Up to three tries. A failing call may have written to `render`, so it is set back to 0,
        // or the loop would end with an id that stands for nothing. A call that succeeds but
        // leaves 0 is tried again too.
        for (int tryCount = 1; tryCount <= 3 && render == 0; ++tryCount) {
            if (m_renderManager->AddRender2(view->hWnd, notify, &render, view) < 0) {
                render = 0;
                QZLOG("StartVncView AddRender2 Failed: tryCount %d.\n", tryCount);
            }
        }
        if (render == 0) return false;
        // Applies a sink that was set before this render existed, and does so before the media
        // starts.
        if (m_sinkCallback) m_renderManager->SetRenderDataSink(render, m_sinkContext, m_sinkCallback, 0);
        // The user id is passed as decimal text, so 42 becomes "42"; StopVncView has to form the
        // same text to end the reception.
        if (mediaProcessor->StartRecvMedia2(std::to_string(userId).c_str(), AVMP_MEDIA_SCREEN, "0",
                                            static_cast<uint32_t>(render), 0) >= 0) {
            QZLOG("StartVncView StartRecvMedia2 Success.\n");
            *renderId = render;
            return true;
        }
        // A view that receives nothing would be reported as started: it is given back instead.
        QZLOG("StartVncView StartRecvMedia2 Failed.\n");
        m_renderManager->RemoveRender(render);
        return false;
    }
    // A viewer serves one view: the old one is given away, so that the next line creates a new
    // one. The zeros do not matter, as the viewer's branch of StopVncView ignores them.
    StopVncView(mediaProcessor, 0, 0);
    if (!GetVncViewComponent() || !m_viewer) return false;
    // m_container is not null here, because GetVncViewComponent returns a component only with a
    // factory taken from it.
    if (m_viewer->Initialize(m_container->GetConnection(), notify) < 0) {
        QZLOG("Initialize VncViewMP Failed.\n");
        StopVncView(mediaProcessor, 0, 0);
        return false;
    }
    VncServerEntry server;
    if (!ReadVncServerEntry(m_container, &server)) {
        QZLOG("StartVncView: the room names no VNC server; the view of user %u does not start.\n", userId);
        StopVncView(mediaProcessor, 0, 0);
        return false;
    }
    // The sink goes on before the start, so that the first frames reach it too.
    if (m_sinkCallback) m_viewer->SetDataSink(m_sinkContext, m_sinkCallback);
    const HRESULT started =
        m_viewer->Start(&server.guid, server.roomUserId, userId, server.checkCode, server.appId, server.address, view);
    if (started < 0) {
        QZLOG("StartVncView: the viewer's Start failed (0x%08x).\n", static_cast<unsigned>(started));
        // As after the failures above, the viewer is dropped, so m_viewer does not keep one that
        // never ran.
        StopVncView(mediaProcessor, 0, 0);
        return false;
    }
    return true;
}

void VNCViewUtil::StopVncView(IMultiAVMP* mediaProcessor, int32_t renderId, uint32_t userId)
{
    if (IsScreenShare2Enabled()) {
        if (mediaProcessor) mediaProcessor->StopRecvMedia(std::to_string(userId).c_str(), AVMP_MEDIA_SCREEN, "0");
        if (m_renderManager && renderId != 0) m_renderManager->RemoveRender(renderId);
        return;
    }
    if (!m_viewer) return;
    vncremote::IVncViewer* viewer = m_viewer;
    // Cleared first, so that this object no longer names a viewer whose reference is about to be
    // given away.
    m_viewer = nullptr;
    RemoteScreenViewParam view;
    if (viewer->GetViewParam(&view) >= 0) {
        // Only the rectangle is emptied; the other parameters go back as they were just read.
        view.left = view.top = view.right = view.bottom = 0;
        viewer->SetViewParam(&view);
    }
    viewer->Stop();
    PointerReleaseUtil* releaser = PointerReleaseUtil::Instance();
    if (releaser && !releaser->IsRunning()) releaser->Start(true);
    // The one reference is either taken over by the releaser or, if there is none or it declines,
    // dropped here. Doing both would release it twice, doing neither would leak it.
    if (!releaser || !releaser->ReleaseComoponentPointerLater(viewer)) viewer->Release();
}

// The sink is stored as well as applied, so StartVncView can give it to a view that starts later.
// A null callback clears the stored context with it.
void VNCViewUtil::SetViewDataSink(int32_t renderId, void* context, vncremote::VncFrameCallback callback)
{
    m_sinkContext = callback ? context : nullptr;
    m_sinkCallback = callback;
    if (IsScreenShare2Enabled()) {
        if (m_renderManager && renderId != 0) m_renderManager->SetRenderDataSink(renderId, context, callback, 0);
        return;
    }
    if (m_viewer) m_viewer->SetDataSink(context, callback);
}

void VNCViewUtil::ShowVncView(int32_t renderId, bool show)
{
    QZLOG("%s: render = %d, show = %d.\n", "VNCViewUtil::ShowVncView", renderId, show ? 1 : 0);
    // Reaches renders only; a plain viewer has no counterpart here.
    if (m_renderManager) m_renderManager->ShowRender(renderId, show ? 1 : 0);
}

} // namespace meetingcore
