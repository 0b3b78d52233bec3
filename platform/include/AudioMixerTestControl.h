// Test control of the audio-group stand-in (libAudioMixer.so). Reached through the export
// "AudioMixerTestControl" of the loaded library, never by linking.
#pragma once

#include "LoadedExport.h"

#include <cstdint>

class IAudioMixerTestControl {
public:
    enum Failure { kCreate, kInit, kAddSource };
    // The operation fails (creation: the class refuses to be made) while on.
    virtual void Fail(Failure operation, bool on) = 0;
    virtual int LiveGroups() = 0;
    // Bytes written into every source of every group so far.
    virtual uint64_t BytesWritten() = 0;
    virtual void Reset() = 0;

protected:
    virtual ~IAudioMixerTestControl() = default;
};

inline IAudioMixerTestControl* GetAudioMixerTestControl()
{
    return CallLoadedExport<IAudioMixerTestControl>("libAudioMixer.so", "AudioMixerTestControl");
}
