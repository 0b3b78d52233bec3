// The stand-ins' way for a VNC host started as a stream (screen share 2) to send its desktop
// through the media processor it was initialised with: each captured frame is handed to the
// processor, which takes it only when that host is its screen source (AddMediaSource type 0).
// Reached through the export "ScreenSourceInput" of libAVEnv.so, never by linking.
#pragma once

#include "LoadedExport.h"
#include "PlatformTypes.h"

#include <cstdint>

class IScreenSourceInput {
public:
    // False when `processor` is no live media processor or `host` is not its screen source.
    virtual bool PushScreenFrame(void* processor, IUnknown* host, int32_t width, int32_t height) = 0;

protected:
    virtual ~IScreenSourceInput() = default;
};

inline IScreenSourceInput* GetScreenSourceInput()
{
    return CallLoadedExport<IScreenSourceInput>("libAVEnv.so", "ScreenSourceInput");
}
