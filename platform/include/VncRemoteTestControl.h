// Test control of the VNC components (libVncRemote.so): failures to inject, the calls made, the
// live objects, the viewer's restart event, the display hosts capture, the viewers' remote-control
// switches and a viewer's input.
// Reached through the export "VncRemoteTestControl" of the loaded library, never by linking.
#pragma once

#include "LoadedExport.h"
#include "VideoDeviceTestControl.h"

#include <cstdint>
#include <string>
#include <vector>

class IVncRemoteTestControl {
public:
    enum Kind { kHost = 0, kViewer = 1, kRenderManager = 2 };

    // Creating an object of `kind` fails (E_FAIL) while on.
    virtual void FailCreate(Kind kind, bool on) = 0;
    // The viewer's Initialize returns a negative result while on.
    virtual void FailViewerInitialize(bool on) = 0;
    // The next `count` AddRender2 calls fail.
    virtual void FailAddRender2(int count) = 0;
    // Every started viewer reports the restart event (1011 with 6) from its own thread.
    virtual void RaiseViewRestart() = 0;
    // "Host.Start 1001 7 4 127.0.0.1", "Viewer.Start 100", "Render.AddRender2", "Host.Stop", ...
    virtual std::vector<std::string> TakeCallLog() = 0;
    // Objects created and not yet released, by kind.
    virtual int Live(Kind kind) = 0;
    // Frames a host has delivered to its data sink, and the frames viewers painted, since Reset.
    virtual int HostFramesDelivered() = 0;
    virtual int ViewerFramesPainted() = 0;
    // Frames a host started as a stream sent through its media processor, and the received frames
    // render-manager views painted, since Reset.
    virtual int HostFramesStreamed() = 0;
    virtual int RenderFramesPainted() = 0;
    // The X display hosts started from now on capture (empty: $DISPLAY), so that a sharer and
    // its viewer in one process see different screens.
    virtual void SetCaptureDisplay(const std::string& display) = 0;
    // Viewers connected to hosts of this process, counted at the hosts.
    virtual int HostViewers() = 0;
    // Viewers' pointer and key events the live hosts dropped for want of a grant.
    virtual int HostInputDropped() = 0;
    // The user's pointer at the viewers: each running viewer sends this pointer state (position
    // on the sharer's screen, button mask) to its sharer. The number of viewers that sent it.
    virtual int SendViewerPointer(int x, int y, int buttons) = 0;
    // Live viewers whose view has its remote-control switches on.
    virtual int ViewersControlling() = 0;
    // Live viewers whose link to their sharer stands.
    virtual int ViewersConnected() = 0;
    virtual void Reset() = 0;

protected:
    virtual ~IVncRemoteTestControl() = default;
};

// A test's picture on a sharer's screen carries the camera strip along its top rows: the sharer's
// user id in its low 8 bits as the "camera id", bits 8-23 as the "frame number".
inline void DrawDesktopStrip(uint8_t* luma, int width, uint32_t sharer, uint32_t frame)
{
    DrawCameraStrip(luma, width, static_cast<int>(sharer & 0xFF), (sharer >> 8) & 0xFFFF, frame);
}

inline bool DecodeDesktopStrip(const uint8_t* luma, int width, int stride, uint32_t* sharer)
{
    int low = 0, high = 0;
    if (!DecodeCameraStrip(luma, width, stride, &low, &high, nullptr)) return false;
    if (sharer) *sharer = static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 8);
    return true;
}

inline IVncRemoteTestControl* GetVncRemoteTestControl()
{
    return CallLoadedExport<IVncRemoteTestControl>("libVncRemote.so", "VncRemoteTestControl");
}
