// The rate of a sending video stream, adapted to what its receivers report. A queue is a delay that
// grows, not one that is high: each receiver's round trips are read by a DelayTrend, and a round
// trip over kRiseMs above its path's least counts as a queue when it grows (a slope fitted over the
// last four seconds, whatever its pace, unless the last report's round trip fell by more than a
// wobble or did not rise while the link carried all that was sent: a step in the span is no growth;
// over kQueueMs up, a rise by kGrowMs in each of the last two reports is seen sooner), when the
// link carried less than was sent in two reports in a row with the round trip kQueueMs up, or when
// a tenth of what is sent is lost with it, or, once a queue stood kStandingIntervals, while the
// round trip stays kQueueMs up with less getting through than was sent (a full buffer, whose round
// trip no longer grows). One report alone cannot tell a queue from a stall or a longer route: a
// rise with less getting through than was sent costs one cut of 15%, once while the rise lasts,
// given back once the round trip is back at its least (a stall), or by the climb. A rise that
// stands (a longer route, a stall that passed) costs nothing more and becomes the path's new least
// once it stood kSettleMs; a level the sender's own queue made never does. A queue takes the rate
// under what got through by a margin and by the queue's share of it, so the queue drains within
// about a second; it takes it under the frame-rate floor only when it stands for seconds, and then
// under the rate's own floor too when the link is narrower still. Loss is weighed as the meter
// counts it, over enough packets to mean something; a report without a loss figure is neither clean
// nor lossy (unless none of the packets new since the receiver's previous report were lost): the
// climb waits for the figure, which then takes or drops the climbs it held. Loss that follows the
// rate (a policer, a shallow buffer the rate fills) is congestion; loss that does not (a lossy
// radio link) is repaired and costs no rate. A receiver's loss of kLowLoss or more, of packets sent
// since the last cut, takes the rate under what got through at once. None lost in the figures after
// it: the loss followed the rate. About as much at the lower rate (kFell of it, or kLowLoss over
// two figures): it is the way's, the cut is given back, and loss up to about that share on that
// path is repaired loss from then on, which does not hold the climb. Loss over a tenth that is the
// way's, or of a receiver whose path is not known, lowers the rate by half the loss, each figure;
// between kLowLoss and a tenth, with no path known, it holds it. The rate climbs back when nothing
// of this shows, slowly near the rate a back-off found (one step a figure, whatever it held) until
// a report shows kFoundPassed of it got through, all that was sent (the climb passed it, or the
// back-off read a link that something else held: a step's late packets). Never above what the room
// asks.
// Single threaded (the stream's sending thread); times are the caller's milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "DelayTrend.h"

namespace avmedia {

class RateController {
public:
    static constexpr int64_t kIntervalMs = 1000;  // reports are weighed once a second
    static constexpr int kMinKbps = 30;
    static constexpr int kNarrowestKbps = 8;  // under a queue that stands on a link narrower than the floor
    static constexpr double kHighLoss = 0.10;  // above, with no queue: the rate goes down by half the loss
    static constexpr double kLowLoss = 0.02;   // below: clean; over it, not known as loss on the way:
                                               // congestion
    static constexpr double kClimb = 1.08;     // per interval
    static constexpr double kNearClimb = 1.02;  // per interval, near the rate the last back-off found
    static constexpr int kQueueMs = 150;        // a round trip this far above the least may be a queue
    static constexpr int kRiseMs = 30;          // a rise this far above the least that grows is a queue
    static constexpr int64_t kTrendMs = 4000;   // the round trips whose slope tells growth
    static constexpr int kGrowMs = 25;  // a rise of this in each of the last two reports: it grows fast
    static constexpr double kShortfall = 0.9;   // less than this share of what was sent got through: full
    static constexpr double kFirstCut = 0.85;   // a rise seen once, with a shortfall
    static constexpr int kFlatMs = 50;          // a round trip within this band stands
    static constexpr int64_t kSettleMs = 3000;  // and after this long, with no loss or shortfall, is the path
    static constexpr double kBackOff = 0.85;    // of the rate that got through, when a queue builds
    static constexpr int kDrainMs = 1000;       // and less the queue's share of it over this
    static constexpr double kDeepestDrain = 0.5;
    static constexpr int kStandingIntervals = 3;  // a queue through this many: the link is narrow
    static constexpr int64_t kLeastWindowMs = 20000;  // the least round trip is of the last 10-20 s
                                                      // (or of a rise that settled since)
    static constexpr int64_t kPathIdleMs = 60000;     // a receiver not heard this long is forgotten
    static constexpr size_t kMaxPaths = 256;
    static constexpr size_t kMaxPending = 256;  // reports held between two weighings
    static constexpr double kLossBackOff = 0.95; // of the rate that got through, for loss that follows it
    static constexpr double kFell = 0.75;        // the loss after a cut under this share of it fell with the rate
    static constexpr double kRose = 1.5;         // and over this share and kLowLoss more, the path got worse
    static constexpr double kWayMargin = 0.75;   // loss up to the way's own and this share of it more is the way's
    static constexpr int64_t kWayLossMs = 30000;  // the way's loss is forgotten when no figure told of it this long
    static constexpr int kMaxHeldClimbs = 4;     // intervals without a figure whose climbs the next one may take
    static constexpr double kFoundPassed = 1.1;  // a back-off's rate passed this far by what got through is
                                                 // forgotten
    static constexpr int64_t kNearCreepMs = 5000;  // near it, with no loss figure this long, the climb creeps
                                                   // every other interval while nothing is lost

    // The room's rate and frame rate for the stream: the most it may send. The first call starts
    // the stream there; later ones keep the adapted rate within the new bound.
    void SetLimits(int maxKbps, int maxFrameRate);
    // A receiver's report: the fraction of packets lost over about the last second, of 256, the
    // round trip to it, the rate that reached it and the rate those same packets were sent at (-1:
    // not known; the rate asked of the encoder stands in for the last).
    // `lossSinceMs`: when the first packet the loss figure counts was sent (-1: not known; a figure
    // that comes an interval after a cut is then taken as of packets sent after it).
    // `newlyLost`, with no loss figure: the packets lost of those new since the receiver's previous
    // report (-1: not known); none lost is as good as a clean figure for the climb.
    void OnReport(uint32_t receiver, int fractionLost, int rttMs = -1, int receivedKbps = -1, int sentKbps = -1,
                  int64_t lossSinceMs = -1, int newlyLost = -1);
    // Backs off at once when a report shows a queue; weighs the loss of the interval's reports
    // once the interval passed (no report: the rate holds). True when the rate, the frame rate or
    // the scale changed.
    bool Update(int64_t nowMs);

    int BitrateKbps() const { return int(m_kbps); }
    int FrameRate() const;
    int MaxKbps() const { return m_maxKbps; }
    // The lowest rate, and the rate under which the frame rate is halved: too few bits a frame.
    // A queue that stands for seconds on a link narrower than the floor takes the rate under it,
    // down to kNarrowestKbps, until the climb passes it again.
    int FloorKbps() const;
    int LeastKbps() const;
    int FrameFloorKbps() const { return m_maxKbps / 10; }
    // How far the last round trip each receiver told stood above its path's least, at worst
    // (-1: none yet).
    int QueueMs() const;
    // The longest round trip the receivers' last reports told (-1: none yet).
    int RoundTripMs() const;
    // The round trip a receiver's last report told (-1: none yet).
    int RoundTripMs(uint32_t receiver) const;
    // A receiver's last report told of a queue: its round trip above its least and growing, or its
    // link full or overflowing.
    bool Queued() const;
    // That of one receiver, and the receivers whose last report told of one.
    bool Queued(uint32_t receiver) const;
    void QueuedReceivers(std::vector<uint32_t>* out) const;
    // A camera's width and height are divided by this: under a quarter of the room's rate a
    // picture of the room's size costs more than the rate gives (a key frame alone would take a
    // second of it), so half the size is sent, and the full size again once the rate is back over
    // a third. A new size costs a key frame, hence the gap between the two.
    int Scale() const { return m_scale; }

private:
    struct Report {
        uint32_t receiver;
        int fractionLost;
        int rttMs;
        int receivedKbps;
        int sentKbps;
        int64_t lossSinceMs;
        int newlyLost;
    };
    // What a loss figure of a receiver with a known path tells.
    enum class Loss { kClean, kOnTheWay, kCongested, kStale };
    struct Path {
        DelayTrend trend{{kLeastWindowMs, kTrendMs, kFlatMs, kSettleMs}};
        int64_t seenMs = 0;
        int queueMs = -1;  // the last report's rise over the least
        bool queued = false;  // and whether it was a queue
        bool risen = false;  // the last report showed a rise over kQueueMs that grew or fell short
        bool cut = false;    // the rise cost its first cut already
        int rttMs = -1;
        double wayLoss = -1;    // the loss on the way, learned (-1: none)
        int64_t wayLossMs = 0;  // when a figure last told of it
        bool trying = false;    // a loss cut waits for the figure that tells whether the loss followed it
        double triedLoss = 0;   // the loss it answered
        double afterSum = 0;    // and the figures since, summed
        int afterCount = 0;
        double triedFromKbps = 0, triedFoundKbps = 0;  // the rate before the cut, and the one found before
        int rttBefore = -1;  // the report's before the last
    };
    // Reads a report's round trip into its receiver's path; false when the path is not kept.
    // `firstCut`: the rise is seen once only and costs its first cut.
    // `passed`: the rise that cost it is gone, the round trip back at the least.
    bool ReadPath(const Report& report, int64_t nowMs, Path** read, bool* firstCut, bool* passed);
    double QueueBackOff(double rate) const;
    // Reads a loss figure of a receiver whose path is known, at or over kLowLoss.
    Loss WeighLoss(Path& path, const Report& report, int64_t nowMs);
    // A lossy figure that fits the loss learned of the path's own way.
    bool OnTheWay(const Path& path, int fractionLost, int64_t nowMs) const;
    // Near the rate the last back-off found: the climb creeps there.
    bool NearFound() const;
    void Climb();

    int m_maxKbps = 0;
    int m_maxFrameRate = 0;
    double m_kbps = 0;
    bool m_started = false;  // the first Update starts the first interval
    int64_t m_intervalStart = 0;
    std::vector<Report> m_pending;
    std::map<uint32_t, Path> m_paths;
    bool m_intervalReported = false;
    int m_intervalLoss = -1;   // the worst fraction lost the interval's reports told, of 256 (-1: none told)
    bool m_intervalFigure = false;  // a report told a loss figure
    bool m_intervalLossy = false;   // one that held the climb: congestion, or of the rate before a cut
    bool m_intervalWayLoss = false;  // one was loss on the way, repaired
    int m_heldClimbs = 0;            // intervals that would have climbed but told no figure
    int64_t m_climbedMs = 0;         // the last climb
    int64_t m_figureMs = 0;          // the last loss figure
    int64_t m_cutMs = -1;            // the last cut: loss of packets sent before it is of the rate before
    int m_intervalQueue = -1;  // and the worst rise over a path's least
    bool m_intervalQueued = false;  // and whether one was a queue
    bool m_intervalBackedOff = false;
    int64_t m_standingSinceMs = -1;  // a queue stands since (-1: none)
    int m_standingIntervals = 0;     // and for this many intervals
    int m_scale = 1;
    bool m_narrow = false;  // a narrow link took the rate under its floor
    double m_foundKbps = 0;     // the rate that got through at the last back-off (0: none)
    double m_cutFromKbps = 0;   // the rate before a rise's first cut, until the climb gave it back
};

}  // namespace avmedia
