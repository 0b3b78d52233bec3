// The rate itself, moved by what the delay detector and the loss reader told of an interval's
// reports. A queue takes the rate under what got through by a margin and by the queue's share of
// it, so the queue drains within about a second; it takes it under the frame-rate floor only when
// it stands for seconds, and then under the rate's own floor too when the link is narrower still.
// A rise read once costs one cut of kFirstCut, given back once the round trip is back at its least
// (a stall), or by the climb. Loss that follows the rate takes it under what got through. Once an
// interval the rest is weighed: loss over a tenth that is the way's, or of a receiver whose path is
// not known, lowers the rate by half the loss; a report without a loss figure is neither clean nor
// lossy (unless none of the packets new since the receiver's previous report were lost): the climb
// waits for the figure, which then takes or drops the climbs it held. The rate climbs back when
// nothing of this shows, slowly near the rate a back-off found (one step a figure, whatever it
// held) until a report shows kFoundPassed of it got through, all that was sent (for a rate a queue
// found, also kCleanOverFound clean figures sent over it, the round trip calm); for a rate loss
// found, every report for kFoundHeldMs (a policer's deep bucket lets more through for seconds after
// a cut). Once a policer's loss followed the rate it creeps wherever it is, for kPolicedMs; a repair
// that the policer dropped too is answered at once, and the climb stops under it for
// kCeilingHeldMs, as it stops under what got through when the policer's loss comes again; a cut
// given back as the way's loss takes away the ceiling its loss may have set, not the creep. Reports
// telling a tenth more got through for kPolicerGoneMs let the policer go, as does loss with the
// round trip risen after a policer met by a dry bucket's answer alone (a buffer's overflow).
// Never above what the room asks.
// Single threaded; times are the caller's milliseconds.
#pragma once

#include <algorithm>
#include <cstdint>

#include "DelayDetector.h"
#include "LossReader.h"

namespace avmedia {

class RateAdjuster {
public:
    static constexpr int64_t kIntervalMs = 1000;  // loss and the climb are weighed once a second
    static constexpr int kMinKbps = 30;
    static constexpr int kNarrowestKbps = 8;  // under a queue that stands on a link narrower than the floor
    static constexpr double kHighLoss = LossReader::kHighLoss;  // above, with no queue: the rate goes down by half the loss
    static constexpr double kLossShareCut = 0.5;  // of that loss
    static constexpr double kLowLoss = LossReader::kLowLoss;  // an interval's loss under this may climb
    static constexpr double kClimb = 1.08;     // per interval
    static constexpr double kNearClimb = 1.02;  // per interval, near the rate the last back-off found
    static constexpr double kNearFrom = 0.9;   // near it: from this share of it
    static constexpr double kNearTo = 1.5;     // to this
    static constexpr double kFirstCut = 0.85;   // a rise seen once, with a shortfall
    static constexpr double kBackOff = 0.85;    // of the rate that got through, when a queue builds
    static constexpr int kDrainMs = 1000;       // and less the queue's share of it over this
    static constexpr double kDeepestDrain = 0.5;
    static constexpr int kStandingIntervals = 3;  // a queue through this many: the link is narrow
    static constexpr int kMaxHeldClimbs = 4;     // intervals without a figure whose climbs the next one may take
    static constexpr double kFoundPassed = 1.1;  // a back-off's rate passed this far by what got through is
                                                 // forgotten, at once when a queue found it
                                                 // (or once carried calmly for kCalmHeldMs),
    static constexpr int64_t kCalmHeldMs = 5000;
    // or once this many clean figures came sent over it with the round trip at its least (a
    // loss's rate not so: a policer's deep bucket passes the creep for a while)
    static constexpr int kCleanOverFound = 3;
    static constexpr int64_t kFoundHeldMs = 4000;  // and when loss did, once every report told so this long
                                                   // (a deep bucket lets that much through for seconds)
    // Once loss with the round trip calm (a policer: a buffer tells by its queue) followed the rate,
    // the climb creeps for this long wherever the rate is, past the found rate's forget too: a
    // policer's deep bucket shows its loss only seconds after the climb passed it, and the cuts of
    // that overload may have found as little as half of it (its key frames and repairs into an
    // empty bucket).
    // The loss readers read loss near where it followed the rate as the policer's for as long
    // (LossReader::Rate::policed).
    static constexpr int64_t kPolicedMs = 60000;
    // A policer's bucket run dry (Answers::policerDry) is answered at once, at most once a
    // kDryCutMs: the rate under where the climb passed it, and for kDipMs at a quarter of that,
    // so that the bucket fills again (the coder's pictures shrink only over a few frames) and the
    // repairs and the key frame the receiver waits for get through it. For kPolicedMs the climb
    // then stops at the least rate so cut to.
    static constexpr double kDryCut = 0.85;
    static constexpr double kDip = 0.25;
    static constexpr int64_t kDipMs = 1000;
    static constexpr int64_t kDryCutMs = 3000;
    // The ceiling holds the climb this long after a policer's loss last set it; then the climb
    // creeps past it, and once every report for kPolicerGoneMs told a tenth more than it got
    // through, the policer is gone: its memory is let go. Held shorter, the 150-kbit/s policers
    // with a 100-ms bucket lose over 2%: each pass costs a few packets.
    static constexpr int64_t kCeilingHeldMs = 20000;
    // A tenth over the ceiling, for longer than a deep bucket lets that through: the policer is gone.
    static constexpr double kGoneOver = 1.1;
    static constexpr int64_t kPolicerGoneMs = 4000;
    static constexpr double kShortfall = DelayDetector::kShortfall;  // with at least this share of what was sent getting through
    static constexpr int64_t kNearCreepMs = 5000;  // near it, with no loss figure this long, the climb creeps
                                                   // every other interval while nothing is lost
    static constexpr int kQuarter = 4;  // under a quarter of the room's rate: half the size
    static constexpr int kThird = 3;    // over a third: the full size again
    static constexpr int64_t kGrowHeldMs = 6000;  // once the rate stayed there this long (a policer's
                                                  // loss takes seconds to tell at half size's rate)
    // A receiver's key frames did not reach it, asked again after each (KeyFrameAsks::KeyFramesLost):
    // half the size, whose key frame is about a quarter as large, for this long since it was last
    // told. A policer's bucket smaller than the full size's key frame drops every one at any rate
    // (a 150-kbit/s policer with a 500-ms bucket holds 9.4 KB; a plain 640x480 key frame at the
    // coarsest quantizer is 13-15 KB), and its receiver got no picture for a minute. As long as a
    // policer's memory: the full size's first key frame after it costs that receiver 6 s again.
    static constexpr int64_t kKeyLostMs = 60000;
    static constexpr int kFrameFloorShare = 10;  // under a tenth of the room's rate: half the frame rate
    static constexpr int kFloorShare = 20;       // the rate's floor: a twentieth of it, kMinKbps at least

    // What the reports read since the last update told, beside what the per-report calls told.
    struct Answers {
        bool queued = false;      // a queue stands on some path
        int queuedReceived = -1;  // the least rate that reached a receiver behind a queue (-1: none known)
        double backOff = -1;      // and the least rate that drains the queues
        bool firstCut = false;    // a rise read once
        bool stallPassed = false;  // a rise that cost a first cut is gone
        bool foundPassed = false;  // the link carried a tenth more than the last back-off found
        bool foundShort = false;   // and a report sent past it told less
        bool foundCalm = false;    // the link carried all of the rate a queue found, the round trip at the least
        bool foundBusy = false;    // and a report sent at it told otherwise
        double lossCut = -1;      // the least rate that loss following the rate asks
        double lossFound = -1;    // and what got through there
        double lossCarried = -1;  // and with the repairs that got through
        bool lossCalm = false;    // and the round trip at its least with that loss: a policer, not a buffer
        bool policerDry = false;  // a repair failed back where a policer's loss followed the rate
        bool ceilingPassed = false;  // a tenth more than a policer's ceiling got through, all that was sent
        bool ceilingShort = false;   // and a report sent past it told less
    };

    void SetLimits(int maxKbps, int maxFrameRate);
    int MaxKbps() const { return m_maxKbps; }
    double Kbps() const { return m_kbps; }
    int BitrateKbps() const { return int(Dipping() ? std::max(m_kbps * kDip, double(LeastKbps())) : m_kbps); }
    int FrameRate() const;
    int FloorKbps() const;
    int LeastKbps() const;
    int FrameFloorKbps() const { return m_maxKbps / kFrameFloorShare; }
    int Scale() const { return m_scale; }
    double FoundKbps() const { return m_foundKbps; }
    // The last answer to a policer's bucket run dry (-1: none), and whether its dip still lasts.
    int64_t DryCutMs() const { return m_dryCutMs; }
    bool Dipping() const { return m_dipping; }
    int64_t CutMs() const { return m_cutMs; }
    // A policer's loss followed the rate within kPolicedMs, and it is not gone since.
    bool Policed(int64_t nowMs) const { return m_policedMs >= 0 && nowMs - m_policedMs < kPolicedMs; }
    // A queue stood for kStandingIntervals: a full buffer's round trip no longer grows.
    bool Standing() const { return m_standingIntervals >= kStandingIntervals; }
    void KeyFramesLost(int64_t nowMs) { m_keyLostMs = nowMs; }

    // Per report, as read: one came;
    void Reported() { m_interval.reported = true; }
    // a report without a loss figure, none lost of the packets new since the receiver's last one;
    void NoneLost(int64_t nowMs);
    // a loss figure;
    void Figure(int64_t nowMs);
    // loss that lowers the rate by half of it, when over a tenth (of 256);
    void HeavyLoss(int fractionLost);
    // a receiver's rise over its least, and whether it was a queue;
    void Queue(int queueMs, bool queued);
    // the way's loss after all: the loss cut's rate, and the found rate before it, given back; a
    // policer's ceiling (maybe set by that loss) goes;
    void GiveBack(double kbps, double foundKbps);
    // the last loss cut's loss followed the rate, the round trip calm with the loss its reader's
    // trial began with or not;
    void LossFollowed(int64_t nowMs, bool calm);
    // a receiver's loss figure as its loss reader answered it, the round trip calm with it or not;
    void Told(const LossReader::Answer& answer, int fractionLost, bool calm, int64_t nowMs, Answers* answers);
    // a receiver's round trip as its delay detector read it, with the rate that got through to it
    // (-1: not known) and the rate those packets were sent at.
    void Told(const DelayDetector::Reading& reading, int receivedKbps, int sentKbps, int64_t nowMs,
              Answers* answers);
    // What got through of what was sent passes the rate the last back-off found by a tenth.
    bool PassesFound(int receivedKbps, int sentKbps) const;
    // That of a policer's ceiling, while one is remembered.
    bool PassesCeiling(int receivedKbps, int sentKbps, int64_t nowMs) const;

    // Answers the reports; once an interval passed, weighs it.
    void Apply(const Answers& answers, int64_t nowMs);

private:
    // What the readers' words do, as Told reads them:
    // loss that holds the climb: congestion, a queue's overflow, of the rate before a cut;
    void Lossy() { m_interval.lossy = true; }
    // the way's own loss, repaired;
    void WayLoss() { m_interval.wayLoss = true; }
    // the rate the last back-off found was no capacity;
    void ForgetFound();
    // It carries the rate a queue found, all that was sent, with the round trip at the least (no
    // queue forming there).
    bool CarriesFound(int receivedKbps, int sentKbps, int queueMs) const;
    // A report sent at `sentKbps` can tell of the found rate (of the ceiling): sent under the tenth
    // over it that passing asks (under it, for carrying it), it can neither pass it nor fall short
    // of it. A coder sends under the rate asked between its bursts, and the climb creeps near it.
    bool SentPastFound(int sentKbps) const { return sentKbps > kFoundPassed * m_foundKbps; }
    bool SentPastCeiling(int sentKbps) const { return sentKbps > kGoneOver * Ceiling(); }
    bool SentAtFound(int sentKbps) const { return sentKbps >= m_foundKbps; }
    // The rate under what got through behind a queue of `queueMs` that drains it.
    double Drain(int receivedKbps, int queueMs) const;
    struct Interval {
        bool reported = false;
        int loss = -1;         // the worst fraction lost that lowers the rate, of 256 (-1: none told)
        bool figure = false;   // a report told a loss figure
        bool lossy = false;    // one that held the climb
        bool wayLoss = false;  // one was loss on the way, repaired
        int queue = -1;        // the worst rise over a path's least
        bool queued = false;   // and whether one was a queue
        bool backedOff = false;
    };
    // Near the rate the last back-off found: the climb creeps there.
    bool NearFound() const;
    // The policer's ceiling: the least rate its loss came over since it was met, or else the rate
    // found where it was met (0: none).
    double Ceiling() const { return m_policedKbps > 0 ? m_policedKbps : m_policedAtKbps; }
    // A policer's loss came over `kbps`: the least such within kPolicedMs is the climb's ceiling.
    void Police(double kbps, int64_t nowMs);
    // No policer is remembered: the climb is its own again.
    void ForgetPolicer();
    void Climb(bool creep);
    void SetFound(double kbps, bool byLoss);
    double QueueBackOff(double rate) const;
    void Weigh(int64_t nowMs);

    int m_maxKbps = 0;
    int m_maxFrameRate = 0;
    double m_kbps = 0;
    bool m_started = false;  // the first update starts the first interval
    int64_t m_intervalStart = 0;
    Interval m_interval;
    int m_heldClimbs = 0;            // intervals that would have climbed but told no figure
    int64_t m_climbedMs = 0;         // the last climb
    int64_t m_figureMs = 0;          // the last loss figure
    int64_t m_cutMs = -1;            // the last cut: loss of packets sent before it is of the rate before
    int64_t m_standingSinceMs = -1;  // a queue stands since (-1: none)
    int m_standingIntervals = 0;     // and for this many intervals
    int m_scale = 1;
    int64_t m_overThirdSinceMs = -1;  // the rate over a third, not near a found rate, since (-1: not so)
    bool m_narrow = false;       // a narrow link took the rate under its floor
    double m_foundKbps = 0;      // the rate that got through at the last back-off (0: none)
    bool m_foundByLoss = false;  // and loss that followed the rate found it, not a queue
    int m_cleanOverFound = 0;    // clean figures sent over it since, calmly (kCleanOverFound)
    int64_t m_passedSinceMs = -1;  // every report since told a tenth more got through (-1: not so)
    int64_t m_calmSinceMs = -1;    // every report since told the link carried a queue's found rate calmly
    double m_cutFromKbps = 0;    // the rate before a rise's first cut, until the climb gave it back
    bool m_calmCut = false;      // the last loss cut came with the round trip calm, not yet told followed
    int64_t m_policedMs = -1;    // a policer's loss last followed the rate (-1: never)
    bool m_policedByDry = false;  // and a dry bucket's answer alone told of it, no calm loss that followed
    double m_policedKbps = 0;    // the least rate it was lost over within kPolicedMs: the climb's ceiling
    double m_policedAtKbps = 0;  // what got through when it followed (the ceiling's stand-in while none)
    int64_t m_ceilingMs = -1;    // the ceiling was last set (-1: never)
    int64_t m_ceilingPassedSinceMs = -1;  // every report since told a tenth more than it got through
    int64_t m_dryCutMs = -1;     // the last answer to a policer's bucket run dry (-1: none)
    bool m_dipping = false;      // and the rate sent at kDip of the rate, for kDipMs from it
    int64_t m_keyLostMs = -1;    // a receiver's key frames were last told lost (-1: never)
};

}  // namespace avmedia
