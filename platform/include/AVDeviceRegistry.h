// Stand-in only: how the AV device manager stand-in (libAVEnv.so) lists network cameras and
// plug-in devices among the synthetic devices of libAVDevice.so. Reached through the export
// "AVDeviceRegistry" of the loaded library, never by linking; the SDK never uses it.
#pragma once

#include "LoadedExport.h"

#include <cstddef>
#include <cstdint>

// The camera type of a network camera: listed, it shows only the pictures fed to it.
constexpr int32_t kNetworkCameraType = 2;

class IAVDeviceRegistry {
public:
    // A camera listed from now on under `id`; false when the id is taken or the list is full.
    virtual bool AddCamera(int32_t id, const char16_t* name, const char16_t* path, int32_t type) = 0;
    virtual bool RemoveCamera(int32_t id) = 0;
    // The latest picture of a listed network camera (type 2), contiguous I420 of `width` x `height`
    // (chroma rounded up); the camera shows only what is fed. False for a camera not listed so.
    virtual bool FeedCamera(int32_t id, const uint8_t* i420, size_t length, int width, int height) = 0;
    // A microphone listed from now on (at the end).
    virtual bool AddMicrophone(const char16_t* name) = 0;
    virtual bool RemoveMicrophone(const char16_t* name) = 0;

protected:
    virtual ~IAVDeviceRegistry() = default;
};

inline IAVDeviceRegistry* GetAVDeviceRegistry()
{
    return CallLoadedExport<IAVDeviceRegistry>("libAVDevice.so", "AVDeviceRegistry");
}
