// Test control of the synthetic cameras (libAVDevice.so): the machine's cameras, a log of the
// calls made on cameras and renderers, frames counted per view, injected failures. Reached
// through the export "VideoDeviceTestControl" of the loaded library, never by linking.
#pragma once

#include "CameraStrip.h"
#include "LoadedExport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SyntheticCamera {
    int32_t id;
    int32_t kind;
    std::u16string path;
    std::u16string name;
    int32_t type;
};

class IVideoDeviceTestControl {
public:
    // The machine's cameras (default: one, id 0), at most 64 listed. With `onNotify` the edit
    // shows only after the next NotifyCapDeviceChange of a camera object, as a hot-plug does.
    virtual void SetCameras(const std::vector<SyntheticCamera>& cameras, bool onNotify) = 0;
    // Creating a camera object fails (E_FAIL), or asking one for its renderer does (E_NOINTERFACE).
    virtual void FailCreation(bool on) = 0;
    virtual void FailRendererQuery(bool on) = 0;
    // "SetVideoParam 3 640x480@15", "StartCapture 0 160x120@15", "StopCapture", "CreateView 7", ...
    virtual std::vector<std::string> TakeCallLog() = 0;
    // Frames drawn into a view of any live camera so far; -1 for an unknown view.
    virtual int ViewFrames(int32_t view) = 0;
    // Renderers made from now on only log and count, even with a DISPLAY (Reset: off).
    virtual void UseRecordingRenderer(bool on) = 0;
    // X errors the painters have met (a window closed under a view is one).
    virtual int RendererErrors() = 0;
    virtual int LiveCameras() = 0;
    virtual void Reset() = 0;
    // Frames from now on are fake-encoded: codec kFakeVideoCodec, a key frame every `keyEvery`
    // frames, the I420 picture after a kFakeFrameHeaderSize marker. 0 (Reset): raw frames.
    virtual void SetFakeEncoding(int keyEvery) = 0;

protected:
    virtual ~IVideoDeviceTestControl() = default;
};

// The fake encoding of the synthetic cameras: "VYNFAKE1", frame number (uint32 LE), key flag
// (uint32 LE), then the payload. Not a real codec: the payload is the raw picture.
constexpr int32_t kFakeVideoCodec = 0x4B414656;  // "VFAK"
constexpr char kFakeFrameMagic[8] = {'V', 'Y', 'N', 'F', 'A', 'K', 'E', '1'};
constexpr uint32_t kFakeFrameHeaderSize = 16;

// The control of the library loaded in this process, or null when none is loaded.
inline IVideoDeviceTestControl* GetVideoDeviceTestControl()
{
    return CallLoadedExport<IVideoDeviceTestControl>("libAVDevice.so", "VideoDeviceTestControl");
}
