// Brings 16-bit interleaved sound of any rate and channel count to the card's format (16 kHz mono
// 16-bit) with FFmpeg's resampler: channels mixed down, the rate converted through its low-pass
// filter, so a file's sound keeps its pitch and nothing above 8 kHz folds back into the band.
// Single-threaded: each object belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SwrContext;

namespace avdevice {

class AudioResampler {
public:
    // Rates and channel counts it takes (those of the WAV files the card reads).
    static constexpr int kMinRate = 1000;
    static constexpr int kMaxRate = 384000;
    static constexpr int kMaxChannels = 8;

    // `log` gets the first failure of a run of them; empty: stderr.
    explicit AudioResampler(std::function<void(const std::string&)> log = {});
    ~AudioResampler();
    AudioResampler(const AudioResampler&) = delete;
    AudioResampler& operator=(const AudioResampler&) = delete;

    // Converts `frames` frames of `channels` interleaved samples at `rate` and appends the result
    // to `out`. The filter keeps its history between calls, so a stream may come in pieces;
    // another rate or channel count starts afresh. False, logged, for a format it cannot take
    // (nothing is appended).
    bool Convert(const int16_t* samples, size_t frames, int rate, int channels, std::vector<int16_t>* out);
    // Appends what the filter still holds: the end of a sound that has no more pieces.
    void Flush(std::vector<int16_t>* out);

private:
    bool Open(int rate, int channels);
    void Fail(const std::string& line);

    SwrContext* m_context = nullptr;
    int m_rate = 0;
    int m_channels = 0;
    std::function<void(const std::string&)> m_log;
    bool m_failing = false;
};

}  // namespace avdevice
