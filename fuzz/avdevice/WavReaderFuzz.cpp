// The synthetic sound card's WAV reader takes any file a caller names: whatever the bytes, it
// either refuses them or hands back 16-bit PCM that lies inside the image in whole frames, and
// the conversion to the card's format reads only that.
#include "AudioCore.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    avdevice::WavSound sound;
    if (!avdevice::ReadWav(data, size, &sound)) return 0;
    const WAVEFORMATEX& f = sound.format;
    if (f.wFormatTag != WAVE_FORMAT_PCM || f.wBitsPerSample != 16 || f.nChannels < 1 || f.nChannels > 8) std::abort();
    if (sound.data < data || sound.data + sound.size > data + size) std::abort();
    if (sound.size % (2u * f.nChannels) != 0) std::abort();
    if (f.nSamplesPerSec < 1000) std::abort();
    std::vector<int16_t> mono = avdevice::ToMono(sound);
    uint64_t frames = sound.size / (2u * f.nChannels);
    uint64_t expected = frames * avdevice::kSampleRate / f.nSamplesPerSec;
    if (expected > uint64_t{avdevice::kMaxSoundSeconds} * avdevice::kSampleRate) expected = 0;
    if (mono.size() != expected) std::abort();
    return 0;
}
