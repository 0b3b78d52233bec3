// The stand-in's way of feeding the remote render manager of libAVDevice.so: the media-processor
// stand-in hands each decoded picture of a received stream to the render id it was asked to draw
// into. Reached through the export "RemoteFrameInput" of the loaded library, never by linking; a
// received screen goes the same way to the VNC render manager ("VncRenderFrameInput" of
// libVncRemote.so).
#pragma once

#include "LoadedExport.h"
#include "VideoDevice.h"

class IRemoteFrameInput {
public:
    // A raw I420 frame for the remote view `renderId`; false for an unknown view, an encoded frame
    // or one whose length does not hold its planes.
    virtual bool PushFrame(int32_t renderId, const VideoFrame* frame) = 0;

protected:
    virtual ~IRemoteFrameInput() = default;
};

inline IRemoteFrameInput* GetRemoteFrameInput()
{
    return CallLoadedExport<IRemoteFrameInput>("libAVDevice.so", "RemoteFrameInput");
}

inline IRemoteFrameInput* GetVncRenderFrameInput()
{
    return CallLoadedExport<IRemoteFrameInput>("libVncRemote.so", "VncRenderFrameInput");
}
