// The audio-group component (libAudioMixer.so): mixes several 16-bit PCM sources of one format.
// Each source is written as its audio comes; a read takes the same length from every source
// (silence where one has less) and adds them with saturation.
#pragma once

#include "AudioDevice.h"
#include "PlatformTypes.h"

#include <cstdint>

// {A1557819-07D6-4392-A9DB-F3D58A8C0F9A}
constexpr GUID CLSID_AudioGroup = {0xA1557819, 0x07D6, 0x4392, {0xA9, 0xDB, 0xF3, 0xD5, 0x8A, 0x8C, 0x0F, 0x9A}};
// {20259CFC-C0AB-458E-A7CF-EA7018C9E14B}
constexpr GUID IID_IAudioGroup = {0x20259CFC, 0xC0AB, 0x458E, {0xA7, 0xCF, 0xEA, 0x70, 0x18, 0xC9, 0xE1, 0x4B}};

// The kind of source AddSource takes.
constexpr int32_t AUDIO_GROUP_SOURCE_PCM = 2;

class IAudioGroup : public IUnknown {
public:
    // 4: the mix's format (16-bit PCM); once.
    virtual HRESULT Init(const WAVEFORMATEX* format) = 0;
    // 5: (AUDIO_GROUP_SOURCE_PCM, the source's format) -> its id (>= 0), or negative when the
    // format is not the mix's or the group is not initialised.
    virtual int32_t AddSource(int32_t type, const WAVEFORMATEX* format) = 0;
    // 6: appends audio to a source; a source keeps at most one second, dropping the oldest.
    virtual HRESULT Write(int32_t source, const uint8_t* data, uint32_t length) = 0;
    // 7: the mix of `length` bytes (a whole number of samples) -> the bytes written, or negative.
    virtual int32_t Read(uint8_t* buffer, uint32_t length) = 0;
};
