#include "DelayTrend.h"

#include <algorithm>
#include <cmath>

namespace avmedia {

namespace {

// A slope this far over the threshold is no wobble (a drain, a stall): it does not move it.
constexpr double kWobbleSlope = 30;
// A queue grows alike in both halves of the span; a step (a longer route) with some jitter beside
// it shows a steep half and a half of noise.
constexpr double kHalvesRatio = 4;

}  // namespace

int64_t DelayTrend::LeastMs() const { return m_havePrevious ? std::min(m_least, m_previousLeast) : m_least; }

void DelayTrend::Add(int64_t nowMs, int64_t delayMs, bool clean) {
    if (!m_started) {
        m_started = true;
        m_least = delayMs;
        m_windowStartMs = m_judgedMs = nowMs;
    } else if (nowMs - m_windowStartMs >= m_tuning.leastWindowMs / 2) {
        // Two windows, so that a least taken just before a window ends is still remembered; a
        // window whose level a queue made passes its least before on.
        m_previousLeast = m_troubled ? LeastMs() : m_least;
        m_havePrevious = true;
        m_least = delayMs;
        m_windowStartMs = nowMs;
        m_troubled = false;
    } else {
        m_least = std::min(m_least, delayMs);
    }
    m_samples.push_back({nowMs, delayMs});
    while (m_samples.size() > kMaxSamples || nowMs - m_samples.front().atMs > m_tuning.trendMs)
        m_samples.pop_front();
    Judge(nowMs);
    if (!clean || m_growing) m_troubled = true;
    Stand(nowMs, delayMs, clean);
}

bool DelayTrend::Slope(size_t first, size_t last, double* slope) const {
    if (last < first + 2) return false;
    const double n = double(last - first);
    const int64_t origin = m_samples[first].atMs;
    double sumX = 0, sumY = 0;
    for (size_t i = first; i < last; ++i) {
        sumX += double(m_samples[i].atMs - origin) / 1000.0;
        sumY += double(m_samples[i].delayMs);
    }
    const double meanX = sumX / n, meanY = sumY / n;
    double xy = 0, xx = 0;
    for (size_t i = first; i < last; ++i) {
        const double x = double(m_samples[i].atMs - origin) / 1000.0 - meanX;
        xy += x * (double(m_samples[i].delayMs) - meanY);
        xx += x * x;
    }
    if (xx <= 0) return false;
    *slope = xy / xx;
    return true;
}

void DelayTrend::Judge(int64_t nowMs) {
    m_growing = false;
    const size_t n = m_samples.size();
    const int64_t from = m_samples.front().atMs, to = m_samples.back().atMs;
    if (n < 3 || to - from < m_tuning.trendMs / 2) return;
    const int64_t middle = from + (to - from) / 2;
    size_t olderEnd = 0, newerStart = n;
    for (size_t i = 0; i < n; ++i) {
        if (m_samples[i].atMs <= middle) olderEnd = i + 1;
        if (m_samples[i].atMs >= middle && newerStart == n) newerStart = i;
    }
    double whole = 0, older = 0, newer = 0;
    if (!Slope(0, n, &whole)) return;
    m_growing = whole > m_threshold && Slope(0, olderEnd, &older) && older > m_threshold &&
                Slope(newerStart, n, &newer) && newer > m_threshold &&
                std::min(older, newer) * kHalvesRatio >= std::max(older, newer);
    const double wobble = std::fabs(whole);
    const int64_t elapsed = std::min<int64_t>(nowMs - m_judgedMs, m_tuning.trendMs);
    m_judgedMs = nowMs;
    if (m_growing || wobble > m_threshold + kWobbleSlope) return;
    const double pace = double(elapsed) / double(wobble > m_threshold ? kRiseAfterMs : kFallAfterMs);
    m_threshold = std::clamp(m_threshold + (wobble - m_threshold) * std::min(pace, 1.0), kMinSlope, kMaxSlope);
}

void DelayTrend::Stand(int64_t nowMs, int64_t delayMs, bool clean) {
    if (!clean || m_growing) {
        m_standing = false;
        return;
    }
    const int64_t low = m_standing ? std::min(m_standingLow, delayMs) : delayMs;
    const int64_t high = m_standing ? std::max(m_standingHigh, delayMs) : delayMs;
    if (!m_standing || high - low > m_tuning.flatMs) {
        m_standing = true;
        m_standingSinceMs = nowMs;
        m_standingLow = m_standingHigh = delayMs;
        return;
    }
    m_standingLow = low;
    m_standingHigh = high;
    if (nowMs - m_standingSinceMs >= m_tuning.settleMs && m_standingLow > LeastMs()) {
        // A rise that stood this long without growing: the route got longer.
        m_least = m_standingLow;
        m_havePrevious = false;
        m_windowStartMs = nowMs;
        m_troubled = false;
    }
}

}  // namespace avmedia
