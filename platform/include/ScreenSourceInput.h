// The stand-ins' way for a VNC host started as a stream (screen share 2) to send its desktop
// through the media processor it was initialised with: each captured picture is handed to the
// processor, which takes it only when that host is its screen source (AddMediaSource type 0), and
// encodes and sends it as the screen stream.
// Reached through the export "ScreenSourceInput" of libAVEnv.so, never by linking.
#pragma once

#include "LoadedExport.h"
#include "PlatformTypes.h"

#include <cstdint>

class IScreenSourceInput {
public:
    // `i420` is a tightly packed I420 picture of even `width` x `height`, copied before this
    // returns. False when `processor` is no live media processor, `host` is not its screen source
    // or the picture is none.
    virtual bool PushScreenFrame(void* processor, IUnknown* host, const uint8_t* i420, int32_t width,
                                 int32_t height) = 0;

protected:
    virtual ~IScreenSourceInput() = default;
};

inline IScreenSourceInput* GetScreenSourceInput()
{
    return CallLoadedExport<IScreenSourceInput>("libAVEnv.so", "ScreenSourceInput");
}
