// How playout sources of the synthetic sound card (libAVDevice.so) are filled: the stand-ins that
// receive remote audio write it here, as a real media engine writes into the device it was given.
// Queried from the IAudioDevice object; no real component has it.
#pragma once

#include "PlatformTypes.h"

#include <cstdint>

// {6B1D8E52-3C47-4F0A-9E2B-7A5C0D913F64}
constexpr GUID IID_IAudioSourceFeed = {0x6B1D8E52, 0x3C47, 0x4F0A, {0x9E, 0x2B, 0x7A, 0x5C, 0x0D, 0x91, 0x3F, 0x64}};

class IAudioSourceFeed : public IUnknown {
public:
    // Appends 16-bit PCM in the device's playout format (GetCaptureFormat's) to the source.
    // E_INVALIDARG for an unknown source; at most one second is kept, the oldest dropped first.
    virtual HRESULT WriteSource(int32_t source, const int16_t* samples, uint32_t count) = 0;
};
