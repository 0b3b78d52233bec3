/*
 * Converts sound to mono 16-bit samples at kSampleRate through one libswresample context, which is
 * rebuilt when the input format changes. Convert checks its input, has Open set up the context if
 * needed, and appends the result to the caller's vector. Flush then drains what the context still
 * holds, so it belongs after the last Convert of a sound. Failures go through Fail, which stays
 * quiet until a conversion succeeds.
 */
#include "AudioResampler.h"

#include "AudioCore.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <climits>
#include <cstdio>

namespace avdevice {

AudioResampler::AudioResampler(std::function<void(const std::string&)> log) : m_log(std::move(log)) {}

AudioResampler::~AudioResampler() { swr_free(&m_context); }

void AudioResampler::Fail(const std::string& line)
{
    if (m_failing) return;  // one line for a run of failures
    m_failing = true;
    if (m_log)
        m_log(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

bool AudioResampler::Open(int rate, int channels)
{
    // The old context goes first, and the zeroed format makes the next Convert try again if this
    // opening fails.
    swr_free(&m_context);
    m_rate = m_channels = 0;
    AVChannelLayout in{};
    AVChannelLayout out{};
    av_channel_layout_default(&in, channels);
    av_channel_layout_default(&out, 1);
    const int made = swr_alloc_set_opts2(&m_context, &out, AV_SAMPLE_FMT_S16, static_cast<int>(kSampleRate), &in,
                                         AV_SAMPLE_FMT_S16, rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (made < 0 || !m_context || swr_init(m_context) < 0) {
        swr_free(&m_context);
        return false;
    }
    m_rate = rate;
    m_channels = channels;
    return true;
}

bool AudioResampler::Convert(const int16_t* samples, size_t frames, int rate, int channels, std::vector<int16_t>* out)
{
    const std::string format = std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels";
    if (!out || (!samples && frames > 0) || rate < kMinRate || rate > kMaxRate || channels <= 0 ||
        channels > kMaxChannels || frames > static_cast<size_t>(INT_MAX / 2)) {
        Fail("audio resampler: sound of " + format + " is not taken");
        return false;
    }
    if ((rate != m_rate || channels != m_channels) && !Open(rate, channels)) {
        Fail("audio resampler: cannot convert from " + format);
        return false;
    }
    if (frames == 0) return true;
    // This is an upper bound that counts samples still held from earlier calls, so the vector is
    // grown to it and trimmed afterwards.
    const int room = swr_get_out_samples(m_context, static_cast<int>(frames));
    if (room < 0) {
        Fail("audio resampler: no room for sound of " + format);
        return false;
    }
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(room));
    auto* target = reinterpret_cast<uint8_t*>(out->data() + at);
    const auto* source = reinterpret_cast<const uint8_t*>(samples);
    const int made = swr_convert(m_context, &target, room, &source, static_cast<int>(frames));
    // Cuts the vector back to what was written; after an error it has its old length again.
    out->resize(at + static_cast<size_t>(made > 0 ? made : 0));
    if (made < 0) {
        Fail("audio resampler: converting sound of " + format + " failed");
        return false;
    }
    m_failing = false;
    return true;
}

void AudioResampler::Flush(std::vector<int16_t>* out)
{
    if (!m_context || !out) return;
    const int room = swr_get_out_samples(m_context, 0);
    if (room <= 0) return;
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(room));
    auto* target = reinterpret_cast<uint8_t*>(out->data() + at);
    // A null source with zero frames tells swr_convert to drain its buffered samples.
    const int made = swr_convert(m_context, &target, room, nullptr, 0);
    out->resize(at + static_cast<size_t>(made > 0 ? made : 0));
}

}  // namespace avdevice
