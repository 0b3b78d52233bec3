// The VNC remote-desktop components: the host that captures and sends the local screen, the
// viewer that shows a sharer's screen in a window, and the render manager of the second sharing
// mode, whose views are fed by the media processor.
#pragma once

#include "PlatformTypes.h"
#include "WBaseNotify.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstdint>

// {DE481BA0-C9DF-4977-B178-CE01D03E4BEF}
constexpr GUID CLSID_VncHost = {0xDE481BA0, 0xC9DF, 0x4977, {0xB1, 0x78, 0xCE, 0x01, 0xD0, 0x3E, 0x4B, 0xEF}};
// {40D9DA08-9C8A-4CF3-AFCA-C08A3BA16054}
constexpr GUID IID_IVncHost = {0x40D9DA08, 0x9C8A, 0x4CF3, {0xAF, 0xCA, 0xC0, 0x8A, 0x3B, 0xA1, 0x60, 0x54}};
// {1AF95E32-4AAF-486D-A7D9-3226A1F4724A}
constexpr GUID CLSID_VncViewer = {0x1AF95E32, 0x4AAF, 0x486D, {0xA7, 0xD9, 0x32, 0x26, 0xA1, 0xF4, 0x72, 0x4A}};
// {1DBE3359-E66E-48DB-8892-94F6E350D96E}
constexpr GUID IID_IVncViewer = {0x1DBE3359, 0xE66E, 0x48DB, {0x88, 0x92, 0x94, 0xF6, 0xE3, 0x50, 0xD9, 0x6E}};
// {D93A968D-F897-42EE-9E16-A2E7E3DE6151}
constexpr GUID CLSID_VncRenderManager = {0xD93A968D, 0xF897, 0x42EE, {0x9E, 0x16, 0xA2, 0xE7, 0xE3, 0xDE, 0x61, 0x51}};
// {86A6CC9B-EA77-4D28-AA38-66E247C56003}
constexpr GUID IID_IVncRenderManager = {0x86A6CC9B, 0xEA77, 0x4D28, {0xAA, 0x38, 0x66, 0xE2, 0x47, 0xC5, 0x60, 0x03}};

// Event codes a viewer (and a host) reports through its WBASE_NOTIFY record, in the third value.
constexpr uintptr_t kVncViewEventConnected = 1;
// A view: the sharer stopped or sent what cannot be shown. A host (itself in the first value):
// the VNC server ended the share.
constexpr uintptr_t kVncViewEventEnded = 2;
constexpr uintptr_t kVncViewEventRestart = 6;  // the link to the sharer broke: start the view again

namespace meetingcore {

// A remote view: its window, four words the viewer keeps for itself, the position, the
// remote-control switches (words 10 to 12 and 15, all 1 while this viewer holds control) and the
// zoom.
struct RemoteScreenViewParam {
    uintptr_t hWnd = 0;
    uint32_t reserved[4] = {};
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t control[3] = {}; // words 10 to 12
    int32_t zoom = 0;        // word 13
    int32_t further[7] = {}; // words 14 to 20; word 15 (further[1]) is the fourth switch; the SDK
                             // sets word 17 (further[3]) to 1
};

constexpr int kViewControlFurther = 1;  // word 15

// Equal when the window and every field from the position on are equal.
inline bool SameView(const RemoteScreenViewParam& a, const RemoteScreenViewParam& b)
{
    return a.hWnd == b.hWnd && a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom &&
           std::equal(std::begin(a.control), std::end(a.control), std::begin(b.control)) && a.zoom == b.zoom &&
           std::equal(std::begin(a.further), std::end(a.further), std::begin(b.further));
}

// A grant switches all four on; a refusal, release or recovery all four off.
inline void SetViewControl(RemoteScreenViewParam* view, bool on)
{
    const int32_t value = on ? 1 : 0;
    std::fill(std::begin(view->control), std::end(view->control), value);
    view->further[kViewControlFurther] = value;
}

// The viewer sends the user's input only when every switch is on.
inline bool ViewControlOn(const RemoteScreenViewParam& view)
{
    return std::all_of(std::begin(view.control), std::end(view.control), [](int32_t word) { return word != 0; }) &&
           view.further[kViewControlFurther] != 0;
}

} // namespace meetingcore

namespace vncremote {

// The host's parameters, handed to the host unchanged; the first five are the share record's.
struct VncHostParam {
    int32_t nShareMode = 0;
    int32_t bUseMirrorDriver = 0;
    int32_t bShareSound = 0;
    int32_t nQualityBias = 0;
    int32_t bLimitFHD = 0;
    // Remote control: 2 while a viewer has been granted it, else 0; the host drops viewers'
    // input unless it is 2, and then applies only that of nControlUser's viewer links.
    int32_t nControlMode = 0;
    // The shared region of the screen in pixels, right and bottom excluded; all 0 for the whole
    // screen.
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    // Captures a second; 0 for the host's own rate.
    int32_t nFrameRate = 0;
    // The room user granted remote control.
    uint32_t nControlUser = 0;
};

// A captured or received desktop frame: 32-bit ARGB pixels (B, G, R, A in memory), `bytes` long,
// rows `stride` bytes apart. Called on the component's own thread.
using VncFrameCallback = void (*)(void* context, const uint8_t* argb, size_t bytes, int32_t width, int32_t height,
                                  int32_t stride);

// Operations in slot order after IUnknown.
class IVncHost : public IUnknown {
public:
    // (connection object, notify record, media processor, audio device)
    virtual HRESULT Initialize(void* connection, const WBASE_NOTIFY* notify, void* mediaProcessor,
                               void* audioDevice) = 0;
    virtual HRESULT Start(const GUID* server, uint32_t roomUserId, int32_t checkCode, uint16_t appId,
                          const char* address, const VncHostParam* param) = 0;
    virtual HRESULT StartStream(const VncHostParam* param) = 0;
    virtual HRESULT SetParam(const VncHostParam* param) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT SetDataSink(void* context, VncFrameCallback callback) = 0;

protected:
    virtual ~IVncHost() = default;
};

class IVncViewer : public IUnknown {
public:
    // Negative on failure.
    virtual HRESULT Initialize(void* connection, const WBASE_NOTIFY* notify) = 0;
    virtual HRESULT Start(const GUID* server, uint32_t roomUserId, uint32_t sharerUserId, int32_t checkCode,
                          uint16_t appId, const char* address, const meetingcore::RemoteScreenViewParam* view) = 0;
    virtual HRESULT SetViewParam(const meetingcore::RemoteScreenViewParam* view) = 0;
    virtual HRESULT GetViewParam(meetingcore::RemoteScreenViewParam* view) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT SetDataSink(void* context, VncFrameCallback callback) = 0;

protected:
    virtual ~IVncViewer() = default;
};

class IVncRenderManager : public IUnknown {
public:
    // Negative on failure; the new view's id in `renderId`.
    virtual HRESULT AddRender2(uintptr_t window, const WBASE_NOTIFY* notify, int32_t* renderId,
                               const meetingcore::RemoteScreenViewParam* view) = 0;
    virtual HRESULT RemoveRender(int32_t renderId) = 0;
    virtual HRESULT ShowRender(int32_t renderId, int32_t show) = 0;
    virtual HRESULT SetRenderDataSink(int32_t renderId, void* context, VncFrameCallback callback,
                                      uintptr_t reserved) = 0;
    virtual HRESULT SetRenderParam(int32_t renderId, const meetingcore::RemoteScreenViewParam* view) = 0;

protected:
    virtual ~IVncRenderManager() = default;
};

} // namespace vncremote
