// What one receiver's round trips tell of a queue on its path. A queue is a delay that grows, not
// one that is high: the round trips are read by a DelayTrend, and a round trip over kRiseMs above
// the path's least counts as a queue when it grows (a slope fitted over the last kTrendMs, whatever
// its pace, unless the last report's round trip fell by more than a wobble or did not rise while
// the link carried all that was sent: a step in the span is no growth; over kQueueMs up, a rise by
// kGrowMs in each of the last two reports is seen sooner), when the link carried less than was sent
// in two reports in a row with the round trip kQueueMs up, or when a tenth of what is sent is lost
// with it, or, once a queue stood for seconds, while the round trip stays kQueueMs up with less
// getting through than was sent (a full buffer, whose round trip no longer grows). One report
// alone cannot tell a queue from a stall or a longer route: a rise with less getting through than
// was sent is a first cut's occasion, once while the rise lasts, and it has passed once the round
// trip is back at its least (a stall). A rise that stands (a longer route, a stall that passed)
// becomes the path's new least once it stood kSettleMs; a level the sender's own queue made never
// does.
// Single threaded; times are the caller's milliseconds.
#pragma once

#include <cstdint>

#include "DelayTrend.h"
#include "LossReader.h"

namespace avmedia {

class DelayDetector {
public:
    static constexpr int kQueueMs = 150;        // a round trip this far above the least may be a queue
    static constexpr int kRiseMs = 30;          // a rise this far above the least that grows is a queue
    static constexpr int64_t kTrendMs = 4000;   // the round trips whose slope tells growth
    static constexpr int kGrowMs = 25;          // a rise of this in each of the last two reports: it grows fast
    static constexpr double kShortfall = 0.9;   // less than this share of what was sent got through: full
    static constexpr double kHighLoss = LossReader::kHighLoss;  // a tenth lost with a high round trip: the buffer overflows
    static constexpr int kFlatMs = 50;          // a round trip within this band stands
    static constexpr int64_t kSettleMs = 3000;  // and after this long, with no loss or shortfall, is the path
    static constexpr int64_t kLeastWindowMs = 20000;  // the least round trip is of the last 10-20 s
                                                      // (or of a rise that settled since)

    // One report of the receiver, as the detector reads it.
    struct Report {
        int rttMs = -1;
        int receivedKbps = -1;  // -1: not known
        int sentKbps = 0;       // the rate those packets were sent at (the rate asked, when not told)
        int fractionLost = -1;  // of 256 (-1: no figure)
        bool lossy = false;     // the figure is loss the path's way does not explain
        bool standing = false;  // a queue stood for seconds already (the rate's own reading)
    };
    struct Reading {
        bool queued = false;    // a queue: the rate goes under what got through
        bool firstCut = false;  // a rise seen once, with a shortfall: one small cut
        bool passed = false;    // the rise that cost it is gone, the round trip back at the least
        int queueMs = -1;       // how far the round trip stands above the least (QueueMs)
    };

    Reading Read(const Report& report, int64_t nowMs);
    // How far the last round trip stood above the least (-1: none yet), and whether it was a queue.
    int QueueMs() const { return m_queueMs; }
    bool Queued() const { return m_queued; }
    int RoundTripMs() const { return m_rttMs; }
    // The last report whose round trip was at the least, or about (-1: none).
    int64_t CalmAtMs() const { return m_calmAtMs; }

private:
    DelayTrend m_trend{{kLeastWindowMs, kTrendMs, kFlatMs, kSettleMs}};
    int m_queueMs = -1;
    bool m_queued = false;
    bool m_risen = false;  // the last report showed a rise over kQueueMs that grew or fell short
    bool m_cut = false;    // the rise cost its first cut already
    int m_rttMs = -1;
    int m_rttBefore = -1;  // the report's before the last
    int64_t m_calmAtMs = -1;
};

}  // namespace avmedia
