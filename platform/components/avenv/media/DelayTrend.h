// A path's delay read from samples (a sender's round trips, a receiver's transits): the path's
// least, and whether the delay grows. A queue is a delay that grows, at whatever pace, not one that
// is high: a slope is fitted to the samples of the last trend span, and the delay grows when the
// slope over the span and over each of its halves is above a threshold. A step (a longer route)
// lies in one half only, and a stall (one sample up, then down) rises in one half and falls in the
// other, so neither reads as growth. The threshold adapts to how much the slope wobbles while
// nothing grows (jitter), never under kMinSlope.
// The least is of the last half to whole least window. A rise that stands within flatMs for
// settleMs, every sample clean (nothing lost or short) and none growing, is the path's new least:
// a route that got longer. A level a queue made (a window with samples that were not clean, or
// grew) never becomes the least by the window moving on: the least before it is kept.
// Single threaded; times are the caller's milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace avmedia {

class DelayTrend {
public:
    static constexpr double kMinSlope = 8;       // ms a second: a 1-s buffer fills in two minutes
    static constexpr double kMaxSlope = 200;
    static constexpr int64_t kRiseAfterMs = 10000;  // the threshold follows a wobble this fast
    static constexpr int64_t kFallAfterMs = 20000;  // and comes down this slowly
    static constexpr size_t kMaxSamples = 64;      // in the trend span, the newest kept

    struct Tuning {
        int64_t leastWindowMs;  // the least is of the last half to whole of this
        int64_t trendMs;        // the slope is of the samples of this span, at least half of it
        int flatMs;             // samples within this band stand
        int64_t settleMs;       // and standing this long is the path's own length
    };

    explicit DelayTrend(const Tuning& tuning) : m_tuning(tuning) {}
    void Reset() { *this = DelayTrend(m_tuning); }
    // A delay at `nowMs`; `clean`: nothing told with it of a full link (loss, less got through).
    void Add(int64_t nowMs, int64_t delayMs, bool clean);
    bool Started() const { return m_started; }
    int64_t LeastMs() const;
    bool Growing() const { return m_growing; }
    double ThresholdMsPerS() const { return m_threshold; }

private:
    struct Sample {
        int64_t atMs;
        int64_t delayMs;
    };
    // The slope, ms a second, of the samples [first, last); false when fewer than two or at one time.
    bool Slope(size_t first, size_t last, double* slope) const;
    void Judge(int64_t nowMs);
    void Stand(int64_t nowMs, int64_t delayMs, bool clean);

    Tuning m_tuning;
    bool m_started = false;
    int64_t m_least = 0;  // of this window and of the one before (when there was one)
    int64_t m_previousLeast = 0;
    bool m_havePrevious = false;
    bool m_troubled = false;  // this window had a sample that was not clean, or grew
    int64_t m_windowStartMs = 0;
    std::deque<Sample> m_samples;
    bool m_growing = false;
    double m_threshold = kMinSlope;
    int64_t m_judgedMs = 0;
    // The samples since m_standingSinceMs lie within flatMs, all clean and none growing.
    bool m_standing = false;
    int64_t m_standingSinceMs = 0;
    int64_t m_standingLow = 0;
    int64_t m_standingHigh = 0;
};

}  // namespace avmedia
