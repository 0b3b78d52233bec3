// The signal work of the synthetic sound card, kept apart from the component so that the fuzz
// target and the benchmark can build it alone: reading WAV images, peak levels, saturating mixes
// and the playout sources that remote audio is written into.
#pragma once

#include "AudioDevice.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace avdevice {

// The card's one format for capture and playout: 16 kHz mono 16-bit PCM, handled in 10 ms frames.
constexpr uint32_t kSampleRate = 16000;
constexpr uint32_t kFrameSamples = kSampleRate / 100;
// What a remote voice's playout source keeps beyond what the next mixes take: enough for the
// scheduling wobble of the thread that writes it, little enough not to be heard as delay.
constexpr size_t kPlayoutTargetSamples = kSampleRate * 40 / 1000;
WAVEFORMATEX DeviceFormat();

// The PCM of a WAV image, pointing into the image.
struct WavSound {
    WAVEFORMATEX format{};
    const uint8_t* data = nullptr;
    size_t size = 0;  // whole frames only
};

// Reads a RIFF/WAVE image. True only for 16-bit PCM with 1 to 8 channels, a rate of 1000 to
// 384000 Hz and a "data" chunk; a data chunk that claims more than the image holds is cut to
// what is there.
bool ReadWav(const uint8_t* image, size_t size, WavSound* out);

// The longest sound the card converts and plays.
constexpr uint32_t kMaxSoundSeconds = 600;

// The sound in the card's format (channels mixed down, the rate converted by AudioResampler);
// empty when it would last longer than kMaxSoundSeconds or cannot be converted.
std::vector<int16_t> ToMono(const WavSound& sound);

// 0..100: the peak of the samples against full scale.
int32_t PeakLevel(const int16_t* samples, size_t count);

// out[i] = clamp(out[i] + add[i]).
void MixSaturating(int16_t* out, const int16_t* add, size_t count);

// Scales by volume/100 (0..100).
void ApplyVolume(int16_t* samples, size_t count, int32_t volume);

// Playout sources: each keeps at most one second of written samples; a mix takes one frame's
// worth from every source (silence where a source has too little) and remembers each source's
// level. With a target delay, a source holds no more than it needs: when even its lowest fill of
// the last quarter second stood above the target, the excess goes, 10 ms blocks at a time and quiet
// blocks first, so the delay that concealment or a faster sender clock added does not stay for
// the rest of the call; and a source that ran short (a slower sender clock) plays again once it
// holds two blocks, one gap now and then instead of a click in every block. Thread-safe.
class PlayoutMixer {
public:
    static constexpr size_t kSourceCapacity = kSampleRate;
    // Mixes over which a source's lowest fill is taken.
    static constexpr int kShedWindow = 25;
    // Beyond this much excess (or after waiting this many mixes for a quiet block) a block goes
    // even when it sounds.
    static constexpr size_t kShedAlways = kSampleRate / 10;
    static constexpr int kShedPatience = 10;

    // `targetSamples` 0 keeps everything written (up to the capacity).
    explicit PlayoutMixer(size_t targetSamples = 0) : m_target(targetSamples) {}

    int32_t CreateSource();
    bool DestroySource(int32_t id);
    bool Write(int32_t id, const int16_t* samples, size_t count);
    // Mixes `count` samples (at most one frame) of every source into `out` (overwritten).
    void Mix(int16_t* out, size_t count);
    bool StreamLevel(int32_t id, int32_t* level);
    size_t SourceCount();
    // Samples a source holds now, and those it dropped to keep to the target.
    size_t Buffered(int32_t id);
    uint64_t ShedSamples(int32_t id);

private:
    struct Source {
        std::vector<int16_t> ring = std::vector<int16_t>(kSourceCapacity);
        size_t read = 0;
        size_t filled = 0;
        int32_t level = 0;
        size_t low = SIZE_MAX;  // lowest fill seen at a mix in this window
        int mixes = 0;
        size_t shed = 0;        // excess still to drop
        int shedWait = 0;       // mixes spent waiting for a quiet block
        bool refilling = false; // ran short: silent until it holds two blocks
        uint64_t shedTotal = 0;
    };
    void Shed(Source& source, size_t count);

    const size_t m_target;
    std::mutex m_lock;
    std::map<int32_t, Source> m_sources;
    int32_t m_nextId = 1;
};

} // namespace avdevice
