// The rate of a sending video stream, adapted to what its receivers report. Three parts, each with
// its own rules: a DelayDetector per receiver reads its round trips (a queue, a rise read once, a
// stall that passed, a longer route), a LossReader per receiver reads its loss figures (congestion,
// the way's own loss, stale figures), and one RateAdjuster moves the rate by what they told (the
// back-offs, the climb, the rate a back-off found, the floors). This class only hands each report
// to its receiver's readers and their answers to the adjuster.
// Single threaded (the stream's sending thread); times are the caller's milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "DelayDetector.h"
#include "LossReader.h"
#include "RateAdjuster.h"
#include "RtcpFeedback.h"

namespace avmedia {

class RateController {
public:
    static constexpr int64_t kIntervalMs = RateAdjuster::kIntervalMs;
    static constexpr int kQueueMs = DelayDetector::kQueueMs;
    static constexpr int kFlatMs = DelayDetector::kFlatMs;
    static constexpr int64_t kSettleMs = DelayDetector::kSettleMs;
    static constexpr int64_t kLeastWindowMs = DelayDetector::kLeastWindowMs;
    static constexpr int64_t kPathIdleMs = 60000;  // a receiver not heard this long is forgotten
    static constexpr size_t kMaxPaths = 256;
    static constexpr size_t kMaxPending = 256;  // reports held between two weighings
    static constexpr int64_t kDryMs = 600;
    // A repair lost again is a dry bucket's unless the receiver's loss goes on: told within
    // kLossGoesOnMs, with no gap as long since it began more than that ago. A policer's bucket runs
    // dry as the climb passes it, after seconds at the ceiling without loss; the path's own loss of
    // a few per cent loses a repair now and then (once a minute at 2% and a fast coder's 30 packets
    // a second), and each such one read as a dry bucket cost a cut and a ceiling held for
    // RateAdjuster::kCeilingHeldMs. A second repair lost within kFailedAgainMs is a dry bucket's
    // whatever went before: it drops a key frame's repairs one after another.
    static constexpr int64_t kLossGoesOnMs = 3000;
    static constexpr int64_t kFailedAgainMs = 2000;
    static constexpr int64_t kLossToldMs = 5000;

    // The room's rate and frame rate for the stream: the most it may send. The first call starts
    // the stream there; later ones keep the adapted rate within the new bound.
    void SetLimits(int maxKbps, int maxFrameRate) { m_adjust.SetLimits(maxKbps, maxFrameRate); }
    // A receiver's report: the fraction of packets lost over about the last second, of 256, the
    // round trip to it, the rate that reached it and the rate those same packets were sent at (-1:
    // not known; the rate asked of the encoder stands in for the last).
    // `lossSinceMs`: when the first packet the loss figure counts was sent (-1: not known; a figure
    // that comes an interval after a cut is then taken as of packets sent after it).
    // `newlyLost`, with no loss figure: the packets lost of those new since the receiver's previous
    // report (-1: not known); none lost is as good as a clean figure for the climb.
    // `lossInRuns`, with a loss figure: its loss came in runs, not spread (PathReport::lossInRuns);
    // `resentKbps`, the rate sent again to it over the figure's span (-1: not known).
    void OnReport(uint32_t receiver, int fractionLost, int rttMs = -1, int receivedKbps = -1, int sentKbps = -1,
                  int64_t lossSinceMs = -1, int newlyLost = -1, bool lossInRuns = false, int resentKbps = -1);
    // All that the meter read of a receiver's report block.
    void OnReport(uint32_t receiver, const PathReport& path) {
        OnReport(receiver, path.lostOf256, path.rttMs, path.receivedKbps, path.sentKbps, path.lossSinceMs,
                 path.newlyLost, path.lossInRuns, path.resentKbps);
    }
    // A repair sent again to the receiver was lost again (RtpHistory::Resend). On a path whose
    // loss followed the rate before, with the rate back where that was and the round trip calm, a
    // policer's bucket ran dry (kLossGoesOnMs): its loss figure would take a second or more to come,
    // while every picture after the lost packet waits for a repair the empty bucket drops too.
    void OnRepairFailed(uint32_t receiver);
    // Backs off at once when a report shows a queue; weighs the loss of the interval's reports
    // once the interval passed (no report: the rate holds). True when the rate, the frame rate or
    // the scale changed.
    bool Update(int64_t nowMs);

    int BitrateKbps() const { return m_adjust.BitrateKbps(); }
    int FrameRate() const { return m_adjust.FrameRate(); }
    int MaxKbps() const { return m_adjust.MaxKbps(); }
    // The lowest rate, and the rate under which the frame rate is halved: too few bits a frame.
    // A queue that stands for seconds on a link narrower than the floor takes the rate under it,
    // down to RateAdjuster::kNarrowestKbps, until the climb passes it again.
    int FloorKbps() const { return m_adjust.FloorKbps(); }
    int LeastKbps() const { return m_adjust.LeastKbps(); }
    int FrameFloorKbps() const { return m_adjust.FrameFloorKbps(); }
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
    // A receiver whose repair failed where its policer's loss was (OnRepairFailed), for kDryMs of
    // the dip that answered it: a key frame sent before the bucket filled again would be lost there
    // as to a queue's overflow. Once the coder's pictures shrank to the dip's rate the bucket gains
    // a key frame's worth (some 0.3 s of the rate) in about that long. And the receivers so,
    // appended.
    bool Dry(uint32_t receiver) const;
    void AddDryReceivers(std::vector<uint32_t>* out) const;
    // A receiver's reports told of packets it lost (first sendings, as its counts are of those)
    // within kLossToldMs: only then can a repair to it have been lost too. A member that asks
    // twice for a packet it got tells no loss, unless it lies of its loss as well.
    bool LossTold(uint32_t receiver, int64_t nowMs) const;
    // A camera's width and height are divided by this: under a quarter of the room's rate a
    // picture of the room's size costs more than the rate gives (a key frame alone would take a
    // second of it), so half the size is sent, and the full size again once the rate held over a
    // third for RateAdjuster::kGrowHeldMs, not creeping near a rate under a third that a back-off
    // found. A new size costs a key frame, hence the gap between the two, and a policer the climb
    // runs into would drop the larger one.
    int Scale() const { return m_adjust.Scale(); }
    // A receiver's key frames do not reach it (KeyFrameAsks::KeyFramesLost): half the size.
    void OnKeyFramesLost(int64_t nowMs) { m_adjust.KeyFramesLost(nowMs); }

private:
    struct Report {
        uint32_t receiver;
        int fractionLost;
        int rttMs;
        int receivedKbps;
        int sentKbps;
        int64_t lossSinceMs;
        int newlyLost;
        bool lossInRuns;
        int resentKbps;
    };
    struct Path {
        DelayDetector delay;
        LossReader loss;
        int64_t seenMs = 0;
        int64_t dryUntilMs = -1;  // its policer's bucket ran dry (Dry) until (-1: not so)
        int64_t lossToldMs = -1;  // its last report of a packet lost (-1: none)
        int64_t lossSinceMs = -1;  // the first of those after kLossGoesOnMs without (-1: none)
        int64_t repairFailedMs = -1;  // a repair to it was last lost again (-1: never)
    };
    // Hands one report to its receiver's readers and their answers on.
    void Read(const Report& report, int64_t nowMs, RateAdjuster::Answers* answers);

    RateAdjuster m_adjust;
    std::vector<Report> m_pending;
    std::vector<uint32_t> m_failedRepairs;  // receivers, between two weighings
    std::map<uint32_t, Path> m_paths;
};

}  // namespace avmedia
