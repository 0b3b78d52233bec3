// How much of a sound is one tone, by the Goertzel filter: what the media tests use to tell one
// participant's microphone (its pitch) from another's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vyntest {

namespace tonedetail {
// The filter's state after `samples`; `energy` is their summed square.
inline double GoertzelPower(const std::vector<int16_t>& samples, int rate, int hz, double* energy)
{
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    *energy = 0;
    for (int16_t sample : samples) {
        const double s0 = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
        *energy += static_cast<double>(sample) * sample;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}
} // namespace tonedetail

// The share of the signal's energy at `hz`, 0 to 1.
inline double ToneShare(const std::vector<int16_t>& samples, int rate, int hz)
{
    if (samples.empty()) return 0;
    double energy = 0;
    const double power = tonedetail::GoertzelPower(samples, rate, hz, &energy);
    if (energy <= 0) return 0;
    return power * 2.0 / (static_cast<double>(samples.size()) * energy);
}

// The amplitude of the signal's tone at `hz`.
inline double ToneAmplitude(const std::vector<int16_t>& samples, int rate, int hz)
{
    if (samples.empty()) return 0;
    double energy = 0;
    const double power = tonedetail::GoertzelPower(samples, rate, hz, &energy);
    return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

} // namespace vyntest
