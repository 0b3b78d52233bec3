/*
 * Turns WAV images into 16-bit mono sound at the device rate and mixes queued sources into blocks
 * for playout. ReadWav only points into the caller's image, which must stay alive until ToMono has
 * copied and resampled the samples. PlayoutMixer keeps a ring of samples per source: Write
 * appends, Mix drains a block from each, and both hold one lock. The mixer does no conversion, so
 * what is written must already match the output. When a target delay is set, Mix also has Shed cut
 * delay that built up, and holds back a source that ran dry until it has refilled.
 */
#include "AudioCore.h"

#include "AudioResampler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace avdevice {

namespace {

// The top byte is made unsigned before the shift, since 0x80 << 24 does not fit a signed int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

int16_t Clamp(int32_t value)
{
    return static_cast<int16_t>(std::min<int32_t>(32767, std::max<int32_t>(-32768, value)));
}

// Below this peak a block is near silence: dropping it is not heard.
constexpr int32_t kQuietPeak = 1024;

// Rounds up, so the faintest sound is not shown as silence: peak 1 gives 1 and only peak 0 gives
// 0. A peak of 32768 would come to 101, hence the cap.
int32_t LevelOfPeak(int32_t peak) { return std::min<int32_t>(100, (peak * 100 + 32766) / 32767); }

// out[i] = clamp(out[i] + add[i]); returns the largest magnitude in `add`. The mix of every
// received voice runs through here, so eight samples go at a time with the processor's own
// saturating add rather than a clamp per sample.
int32_t MixSpanWithPeak(int16_t* out, const int16_t* add, size_t count)
{
    size_t i = 0;
    // Both extremes start at 0, so an empty span has peak 0 and a span of one sign leaves the
    // other extreme harmless.
    int32_t high = 0;
    int32_t low = 0;
#if defined(__SSE2__)
    __m128i highs = _mm_setzero_si128();
    __m128i lows = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + i));
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_adds_epi16(o, a));
        // Highest and lowest apart: the magnitude of -32768 does not fit 16 bits.
        highs = _mm_max_epi16(highs, a);
        lows = _mm_min_epi16(lows, a);
    }
    int16_t highLanes[8];
    int16_t lowLanes[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(highLanes), highs);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lowLanes), lows);
    for (int lane = 0; lane < 8; ++lane) {
        high = std::max<int32_t>(high, highLanes[lane]);
        low = std::min<int32_t>(low, lowLanes[lane]);
    }
#endif
    // Takes what the vector loop left, or the whole span without SSE2: of 20 samples, 16 go in two
    // vector steps and 4 here.
    for (; i < count; ++i) {
        high = std::max<int32_t>(high, add[i]);
        low = std::min<int32_t>(low, add[i]);
        out[i] = Clamp(static_cast<int32_t>(out[i]) + add[i]);
    }
    return std::max(high, -low);
}

} // namespace

WAVEFORMATEX DeviceFormat()
{
    return WAVEFORMATEX{WAVE_FORMAT_PCM, 1, kSampleRate, kSampleRate * 2, 2, 16, 0};
}

// Walks the chunks and stops at the first "data", which must come after "fmt ". `out` is written
// only on success, and its data pointer borrows from `image`.
bool ReadWav(const uint8_t* image, size_t size, WavSound* out)
{
    if (!image || !out || size < 12) return false;
    if (std::memcmp(image, "RIFF", 4) != 0 || std::memcmp(image + 8, "WAVE", 4) != 0) return false;
    bool haveFormat = false;
    WAVEFORMATEX format{};
    size_t at = 12;
    // `at` never exceeds `size`: it starts at 12 with size at least 12, and a chunk reaching past
    // the end is refused below. The subtraction therefore cannot wrap.
    while (size - at >= 8) {
        const uint8_t* chunk = image + at;
        uint32_t length = Le32(chunk + 4);
        size_t body = at + 8;
        size_t available = size - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16 || available < 16) return false;
            format.wFormatTag = Le16(image + body);
            format.nChannels = Le16(image + body + 2);
            format.nSamplesPerSec = Le32(image + body + 4);
            format.nAvgBytesPerSec = Le32(image + body + 8);
            format.nBlockAlign = Le16(image + body + 12);
            format.wBitsPerSample = Le16(image + body + 14);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat || format.wFormatTag != WAVE_FORMAT_PCM || format.wBitsPerSample != 16) return false;
            if (format.nChannels < 1 || format.nChannels > 8) return false;
            if (format.nSamplesPerSec < 1000 || format.nSamplesPerSec > 384000) return false;
            size_t frame = 2u * format.nChannels;
            // A data chunk that claims more than the image holds is cut to what is there.
            size_t bytes = std::min<size_t>(length, available);
            // Alignment and byte rate are recomputed from channels and rate, so the caller gets
            // consistent fields whatever the header said.
            format.nBlockAlign = static_cast<uint16_t>(frame);
            format.nAvgBytesPerSec = static_cast<uint32_t>(frame * format.nSamplesPerSec);
            format.cbSize = 0;
            out->format = format;
            out->data = image + body;
            // Whole frames only: 10 bytes of stereo become 8.
            out->size = bytes - bytes % frame;
            return true;
        }
        // Chunks are padded to an even length.
        uint64_t next = static_cast<uint64_t>(body) + length + (length & 1u);
        // The sum is done in 64 bits, so a length near 4 GiB cannot wrap to a small offset and
        // send the walk backwards.
        if (next > size) return false;
        at = static_cast<size_t>(next);
    }
    return false;
}

// An empty result stands for missing or empty input, a sound over kMaxSoundSeconds, and a failed
// conversion alike.
std::vector<int16_t> ToMono(const WavSound& sound)
{
    std::vector<int16_t> result;
    const uint32_t channels = sound.format.nChannels;
    const uint32_t sourceRate = sound.format.nSamplesPerSec;
    if (!sound.data || channels == 0 || sourceRate == 0) return result;
    const size_t frames = sound.size / (2u * channels);
    if (frames == 0) return result;
    // Length at the device rate, rounded down: 100 frames recorded at half that rate become 200.
    // Checking it before the copy keeps an overlong sound from being allocated.
    const uint64_t wanted = static_cast<uint64_t>(frames) * kSampleRate / sourceRate;
    if (wanted > static_cast<uint64_t>(kMaxSoundSeconds) * kSampleRate) return result;
    // The image's samples may sit at any offset; this platform is little-endian, as WAV is.
    std::vector<int16_t> pcm(frames * channels);
    std::memcpy(pcm.data(), sound.data, pcm.size() * sizeof(int16_t));
    if (channels == 1 && sourceRate == kSampleRate) return pcm;
    AudioResampler resampler;
    if (!resampler.Convert(pcm.data(), frames, static_cast<int>(sourceRate), static_cast<int>(channels), &result))
        return {};
    resampler.Flush(&result);
    // As long as the file, to the sample: the filter's ends may give one more or one less.
    result.resize(static_cast<size_t>(wanted));
    return result;
}

int32_t PeakLevel(const int16_t* samples, size_t count)
{
    int32_t peak = 0;
    for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int32_t>(samples[i])));
    return LevelOfPeak(peak);
}

void MixSaturating(int16_t* out, const int16_t* add, size_t count) { MixSpanWithPeak(out, add, count); }

void ApplyVolume(int16_t* samples, size_t count, int32_t volume)
{
    // With the volume held to 0..100 the product fits 32 bits and no sample can grow: 1000 at
    // volume 50 becomes 500.
    volume = std::min(100, std::max(0, volume));
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(samples[i] * volume / 100);
}

int32_t PlayoutMixer::CreateSource()
{
    std::lock_guard<std::mutex> guard(m_lock);
    int32_t id = m_nextId++;
    m_sources.emplace(id, Source());
    return id;
}

bool PlayoutMixer::DestroySource(int32_t id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sources.erase(id) != 0;
}

// False means an unknown id or missing samples. A full ring is no failure.
bool PlayoutMixer::Write(int32_t id, const int16_t* samples, size_t count)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_sources.find(id);
    if (found == m_sources.end() || (!samples && count)) return false;
    // Nothing to add; an empty write may come without samples, which no copy may be given.
    if (count == 0) return true;
    Source& source = found->second;
    // More than a whole ring: only the newest samples are kept. This also ensures that the
    // overflow below never exceeds what the source holds.
    if (count > kSourceCapacity) {
        samples += count - kSourceCapacity;
        count = kSourceCapacity;
    }
    // A full source drops its oldest samples: late audio is worth less than current audio.
    size_t overflow = source.filled + count > kSourceCapacity ? source.filled + count - kSourceCapacity : 0;
    // With a capacity of 10, 7 samples held and 5 arriving, the overflow is 2: the read position
    // moves on by 2, 5 remain, and the new samples fill the ring.
    source.read = (source.read + overflow) % kSourceCapacity;
    source.filled -= overflow;
    size_t write = (source.read + source.filled) % kSourceCapacity;
    // The copy splits where the ring wraps: writing 5 samples at position 8 of 10 puts 2 at the
    // end and 3 at the start. Without a wrap the second copy has length 0.
    size_t first = std::min(count, kSourceCapacity - write);
    std::memcpy(source.ring.data() + write, samples, first * sizeof(int16_t));
    std::memcpy(source.ring.data(), samples + first, (count - first) * sizeof(int16_t));
    source.filled += count;
    return true;
}

// Called by Mix with the lock held, before the block is taken. The lowest fill seen over
// kShedWindow mixes is delay the source never used; what exceeds the target is scheduled in `shed`
// and removed at most one block per mix.
void PlayoutMixer::Shed(Source& source, size_t count)
{
    if (count == 0) return;
    source.low = std::min(source.low, source.filled);
    // For a target of 960, blocks of 480 and a low of 2000, the spare 1040 rounds down to two
    // blocks, so 960 samples are scheduled. The new figure replaces what was left of the previous
    // one.
    if (++source.mixes >= kShedWindow) {
        // Delay that was never needed in the whole window: drop it, in whole blocks.
        source.shed = source.low > m_target + count ? (source.low - m_target) / count * count : 0;
        // The largest value, so that the first fill of the next window becomes its low.
        source.low = SIZE_MAX;
        source.mixes = 0;
    }
    // Two blocks must be there: one to drop and one for this mix to play.
    if (source.shed < count || source.filled < 2 * count) return;
    int32_t peak = 0;
    for (size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(static_cast<int32_t>(source.ring[(source.read + i) % kSourceCapacity])));
    // A loud block is spared only while the scheduled amount is at most kShedAlways, and for fewer
    // than kShedPatience tries. The wait counter advances only in that case, so a quiet block or a
    // large backlog is cut at once.
    if (peak >= kQuietPeak && source.shed <= kShedAlways && ++source.shedWait < kShedPatience) return;
    source.read = (source.read + count) % kSourceCapacity;
    source.filled -= count;
    source.shed -= count;
    source.shedTotal += count;
    source.shedWait = 0;
}

// Overwrites `out`; without sources it is silence. With a target of 0 there is no shedding or
// refilling, and each source plays whatever it has.
void PlayoutMixer::Mix(int16_t* out, size_t count)
{
    std::memset(out, 0, count * sizeof(int16_t));
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& entry : m_sources) {
        Source& source = entry.second;
        if (m_target > 0) {
            Shed(source, count);
            // Stopping below one block but resuming only at two avoids a source stuttering on each
            // late write. With blocks of 480, a fill of 300 silences it, 700 still waits, and 960
            // plays again. The held samples are kept meanwhile.
            if (source.filled < count) source.refilling = true;
            if (source.refilling && source.filled >= 2 * count) source.refilling = false;
            if (source.refilling) {
                source.level = 0;
                continue;
            }
        }
        // Straight from the ring, in at most two pieces; a source short of a frame adds
        // silence, which leaves the mix and the level as they are.
        size_t take = std::min(count, source.filled);
        // The part up to the end of the ring; the rest, possibly nothing, continues from its
        // start.
        size_t first = std::min(take, kSourceCapacity - source.read);
        int32_t peak = MixSpanWithPeak(out, source.ring.data() + source.read, first);
        peak = std::max(peak, MixSpanWithPeak(out + first, source.ring.data(), take - first));
        source.read = (source.read + take) % kSourceCapacity;
        source.filled -= take;
        // Measured on the source's own samples, so other sources do not affect it.
        source.level = LevelOfPeak(peak);
    }
}

// Reports the level from the latest Mix, not from samples still waiting. `level` is left alone
// when the call fails.
bool PlayoutMixer::StreamLevel(int32_t id, int32_t* level)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_sources.find(id);
    if (found == m_sources.end() || !level) return false;
    *level = found->second.level;
    return true;
}

// An unknown id gives 0, the same as a source with nothing queued.
size_t PlayoutMixer::Buffered(int32_t id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_sources.find(id);
    return found == m_sources.end() ? 0 : found->second.filled;
}

uint64_t PlayoutMixer::ShedSamples(int32_t id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_sources.find(id);
    return found == m_sources.end() ? 0 : found->second.shedTotal;
}

size_t PlayoutMixer::SourceCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sources.size();
}

} // namespace avdevice
