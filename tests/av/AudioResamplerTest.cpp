// The card's resampler and the WAV conversion built on it: sound of any rate and channel count
// reaches 16 kHz mono with its pitch and level, a stream converted in pieces is one sound, nothing
// above 8 kHz folds back into the band, and formats it cannot take are refused with one log line.
#include "AudioCore.h"
#include "AudioResampler.h"
#include "ToneMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using avdevice::AudioResampler;
using avdevice::kSampleRate;

// `ms` of a sine tone at `rate` Hz, interleaved, with its amplitude per channel.
std::vector<int16_t> InterleavedTone(double hz, int rate, const std::vector<double>& amplitude, int ms)
{
    const size_t channels = amplitude.size();
    const size_t frames = static_cast<size_t>(rate) * ms / 1000;
    std::vector<int16_t> pcm(frames * channels);
    const double pi = std::acos(-1.0);
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels; ++c)
            pcm[i * channels + c] = static_cast<int16_t>(amplitude[c] * std::sin(2 * pi * hz * i / rate));
    return pcm;
}

// The tone converted 10 ms at a time, as a file's sound or a device's capture arrives.
std::vector<int16_t> ResampleInPieces(const std::vector<int16_t>& pcm, int rate, int channels)
{
    AudioResampler resampler;
    std::vector<int16_t> out;
    const size_t block = static_cast<size_t>(rate / 100) * channels;
    for (size_t at = 0; at < pcm.size(); at += block) {
        const size_t count = std::min(block, pcm.size() - at);
        EXPECT_TRUE(resampler.Convert(pcm.data() + at, count / channels, rate, channels, &out));
    }
    resampler.Flush(&out);
    return out;
}

// The sound after the filter's start.
std::vector<int16_t> Settled(const std::vector<int16_t>& out)
{
    const size_t skip = std::min<size_t>(kSampleRate / 10, out.size());
    return std::vector<int16_t>(out.begin() + static_cast<std::ptrdiff_t>(skip), out.end());
}

struct ToneRow {
    const char* what;
    double hz;
    int rate;
    std::vector<double> amplitude;  // per channel
    double mono;                    // the amplitude of the mixed-down tone
};

const ToneRow kToneRows[] = {
    {"44.1 kHz stereo", 1000, 44100, {12000, 12000}, 12000},
    {"48 kHz stereo, a high tone", 6000, 48000, {12000, 12000}, 12000},
    {"44.1 kHz stereo, one side silent", 440, 44100, {12000, 0}, 6000},
    {"8 kHz mono", 500, 8000, {12000}, 12000},
    {"22.05 kHz, four channels", 1500, 22050, {8000, 8000, 8000, 8000}, 8000},
};

TEST(AudioResamplerTest, SoundKeepsItsPitchLevelAndLengthAtTheCardsRate)
{
    for (const ToneRow& row : kToneRows) {
        SCOPED_TRACE(row.what);
        const int channels = static_cast<int>(row.amplitude.size());
        std::vector<int16_t> out = ResampleInPieces(InterleavedTone(row.hz, row.rate, row.amplitude, 1000), row.rate, channels);
        // A second in, a second out.
        EXPECT_NEAR(static_cast<double>(out.size()), kSampleRate, 2);
        const std::vector<int16_t> settled = Settled(out);
        EXPECT_GT(vyntest::ToneShare(settled, kSampleRate, static_cast<int>(row.hz)), 0.95);
        EXPECT_NEAR(vyntest::ToneAmplitude(settled, kSampleRate, static_cast<int>(row.hz)), row.mono, row.mono * 0.05);
    }
}

TEST(AudioResamplerTest, FormatsItCannotTakeAreRefusedWithOneLine)
{
    std::vector<std::string> log;
    AudioResampler resampler([&log](const std::string& line) { log.push_back(line); });
    const std::vector<int16_t> pcm(64);
    std::vector<int16_t> out;
    struct Row {
        int rate, channels;
    } rows[] = {{0, 1}, {-44100, 2}, {999, 1}, {44100, 0}, {44100, 9}, {384001, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.rate) + " Hz, " + std::to_string(row.channels) + " channels");
        EXPECT_FALSE(resampler.Convert(pcm.data(), 8, row.rate, row.channels, &out));
    }
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(log.size(), 1u);
    // A format it takes works after them, and a later failure is told again.
    EXPECT_TRUE(resampler.Convert(pcm.data(), 32, 32000, 2, &out));
    EXPECT_FALSE(resampler.Convert(pcm.data(), 8, 0, 1, &out));
    EXPECT_EQ(log.size(), 2u);
}

// A WAV image of 16-bit PCM.
std::vector<uint8_t> WavImage(const std::vector<int16_t>& pcm, uint32_t rate, uint16_t channels)
{
    std::vector<uint8_t> image;
    auto put = [&](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        image.insert(image.end(), b, b + n);
    };
    const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    const uint32_t riff = 36 + bytes, fmtSize = 16, byteRate = rate * channels * 2;
    const uint16_t pcmTag = 1, align = static_cast<uint16_t>(channels * 2), bits = 16;
    put("RIFF", 4);
    put(&riff, 4);
    put("WAVEfmt ", 8);
    put(&fmtSize, 4);
    put(&pcmTag, 2);
    put(&channels, 2);
    put(&rate, 4);
    put(&byteRate, 4);
    put(&align, 2);
    put(&bits, 2);
    put("data", 4);
    put(&bytes, 4);
    put(pcm.data(), bytes);
    return image;
}

// A tone above what 16 kHz carries is filtered out, from a stream and from a file; a plain
// interpolation folds 12 kHz down to an audible 4 kHz.
TEST(AudioResamplerTest, NoToneAboveTheBandFoldsIntoIt)
{
    const std::vector<int16_t> high = InterleavedTone(12000, 44100, {12000, 12000}, 1000);
    EXPECT_LT(vyntest::ToneAmplitude(Settled(ResampleInPieces(high, 44100, 2)), kSampleRate, 4000), 12000 / 50.0);
    const std::vector<uint8_t> image = WavImage(high, 44100, 2);
    avdevice::WavSound sound;
    ASSERT_TRUE(avdevice::ReadWav(image.data(), image.size(), &sound));
    EXPECT_LT(vyntest::ToneAmplitude(Settled(avdevice::ToMono(sound)), kSampleRate, 4000), 12000 / 50.0);
}

// A 44.1 kHz stereo file becomes the card's sound of the same length and pitch; a 16 kHz mono
// one stays as it is.
TEST(AudioResamplerTest, WavSoundReachesTheCardsFormat)
{
    const std::vector<int16_t> stereo = InterleavedTone(1000, 44100, {10000, 10000}, 500);
    const std::vector<uint8_t> image = WavImage(stereo, 44100, 2);
    avdevice::WavSound sound;
    ASSERT_TRUE(avdevice::ReadWav(image.data(), image.size(), &sound));
    const std::vector<int16_t> mono = avdevice::ToMono(sound);
    EXPECT_NEAR(static_cast<double>(mono.size()), kSampleRate / 2, 2);
    EXPECT_GT(vyntest::ToneShare(Settled(mono), kSampleRate, 1000), 0.95);

    const std::vector<int16_t> card = InterleavedTone(700, 16000, {9000}, 300);
    const std::vector<uint8_t> cardImage = WavImage(card, 16000, 1);
    ASSERT_TRUE(avdevice::ReadWav(cardImage.data(), cardImage.size(), &sound));
    EXPECT_EQ(avdevice::ToMono(sound), card);
}

}  // namespace
