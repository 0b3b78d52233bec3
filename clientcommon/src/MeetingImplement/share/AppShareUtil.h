// The viewer side of application sharing: which viewer component serves the current mode (the
// VNC viewer, or in screen share 2 mode the render manager fed by the media processor), their
// creation, and starting, stopping and showing a view. It takes no lock: its owner,
// AppShareComponent, calls it only under its view lock, from the caller's thread and the pump's.
#pragma once

#include "FrameWork.h"
#include "MultiAVMP.h"
#include "VncRemote.h"

#include <cstdint>

class IConfigCenter;

namespace meetingcore {

class MeetingDataContainer;

class VNCViewUtil {
public:
    explicit VNCViewUtil(MeetingDataContainer* container);
    ~VNCViewUtil();
    VNCViewUtil(const VNCViewUtil&) = delete;
    VNCViewUtil& operator=(const VNCViewUtil&) = delete;

    // The component of the current mode, created on first use; null without a factory or when
    // the creation fails.
    IUnknown* GetVncViewComponent();
    // False when no view runs afterwards: the component could not be made, the viewer's
    // Initialize or Start failed, the room names no VNC server, or no render could be added or
    // fed. `renderId` gets the render id (0 in plain viewer mode and on failure).
    bool StartVncView(IMultiAVMP* mediaProcessor, uint32_t userId, const RemoteScreenViewParam* view,
                      const WBASE_NOTIFY* notify, int32_t* renderId);
    void StopVncView(IMultiAVMP* mediaProcessor, int32_t renderId, uint32_t userId);
    void ShowVncView(int32_t renderId, bool show);
    bool IsScreenShare2Enabled();
    // The frame sink of the view (null callback: none). It is kept, so that a view started
    // again, with a new viewer or render, feeds the same sink.
    void SetViewDataSink(int32_t renderId, void* context, vncremote::VncFrameCallback callback);

    vncremote::IVncViewer* GetViewer() const { return m_viewer; }
    vncremote::IVncRenderManager* GetRenderManager() const { return m_renderManager; }

private:
    IConfigCenter* ConfigCenter();

    MeetingDataContainer* m_container = nullptr;
    vncremote::IVncRenderManager* m_renderManager = nullptr;
    vncremote::IVncViewer* m_viewer = nullptr;
    IConfigCenter* m_configCenter = nullptr;
    void* m_sinkContext = nullptr;
    vncremote::VncFrameCallback m_sinkCallback = nullptr;
};

// The VNC server entry of the room (kind 4) as the components take it; false when the room has
// none or it lists no address.
struct VncServerEntry {
    GUID guid{};
    int32_t checkCode = 0;
    uint16_t appId = 0;
    char address[1024] = {};
    uint32_t roomUserId = 0;
};
bool ReadVncServerEntry(MeetingDataContainer* container, VncServerEntry* entry);

// Screen share 2: the configuration's "xvp.ss2.enable" and the room server's SupportXVP.
bool ScreenShare2Enabled(IConfigCenter* center, MeetingDataContainer* container);

} // namespace meetingcore
