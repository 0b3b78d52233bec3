// What one receiver's loss figures tell, as the meter counts them (over enough packets to mean
// something). Loss that follows the rate (a policer, a shallow buffer the rate fills) is
// congestion; loss that does not (a radio link, in single packets or in runs) is the way's,
// repaired, and costs no rate. A figure of kLowLoss or more, of packets sent since the last cut, is
// taken as congestion only on evidence that it follows the rate: the round trip risen with it (a
// shallow buffer filling), or a rate the path did not carry lately (fewer than kCarriedFigures
// clean figures at it or more in the last kCarriedMs). Loss at a rate the path carried is a run of
// the way's loss (a fade, a scan, a busy channel): it holds the climb and costs nothing, unless
// every figure is lossy for kLastingMs, kLastingFigures of them at least (the path changed; a slow
// coder's figures span seconds, and a few in a row may each hold a run), or kHeavyFigures in a row
// lost over kHeavyLoss on the mean (a limit came under the rate), or a policer's loss followed the
// rate near it while the adjuster remembers a policer (Rate::policed). Such loss sent under
// kUnderFound of the rate a back-off found, under kHighLoss with the round trip calm, is the path's
// own, learned as after a cut given back; so is loss under kOwnLossMost at any rate where most
// clean figures lost some (OwnLoss). A figure whose loss came
// in runs (Figure::inRuns) is the way's at any rate the path did not lose at (a policer or a full
// buffer loses paced packets one at a time, spread over the figure), unless the round trip rose
// with it and stayed up (Figure::calmWithin: a radio retrying adds its delay to a run for a
// moment); where loss followed the rate before (kNearLost of the rate its last cut was from) a run
// is the rate's too: a policer's empty bucket drops a key frame's burst in a run, and its receiver
// asks for key frames as its pictures stop. After a cut that answered such a run, loss as high is
// the rate's still (the bucket empty): further down, never given back. Loss under what got
// through when a cut's loss followed the rate tells that it did not. Congestion takes the rate
// under what got through at once (after a cut, the repairs sent over the figure counted). None
// lost in the figures after it (at a low rate, in the reports for as long): the loss followed the
// rate.
// A fraction of it, but some: still over what the path carries, further down; not in runs, though
// (the way's runs fall in some figures at any rate). About as much at
// the lower rate: it is the way's, the cut is given back, and loss up to about that share on that
// path is the way's from then on, unless the round trip rose with it (a buffer full, maybe with
// another sender's packets) or it is over kMostWayLoss (no path's own loss that repairs cover):
// then further down. More at the lower rate: it does not follow the rate, and the last cut is
// given back, unless it is over kMostWayLoss (a policer's bucket run dry after the cut). A give-back
// goes no further back than a cut after which an overload's loss fell to a fraction. After a
// stall's overflow (an overload's loss with the round trip up, m_triedOverflow) both go back to the
// rate before it: the path carried that rate, and a stream held to a later cut's rate crept up from
// the floor under the path's own 5-10% for 30-75 s. A figure that counts packets sent before the
// last cut is stale: it tells of the rate before. At the least rate
// (kAtLeast of it) no cut can tell: loss up to kMostWayLoss is the way's at once, and a climb that
// makes it grow shows that it follows the rate; loss fading as the climb leaves it is a run
// (kFading). An overload's loss with the round trip up is a
// buffer's overflow (a stall): its cut finds no rate for the climb to creep near. After a cut
// that answered a few per cent lasting (under kHighLoss on the mean), kAfterLastingFigures clean figures
// tell it followed the rate, not kFollowedFigures (short runs of a radio's). Loss the cuts
// left as it was while what got through fell with them (kCarriedFell) is the way's at any share:
// the last cut is given back, and for kWayLossMs no cut finds a rate nor tells of a policer.
// Single threaded; times are the caller's milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace avmedia {

class LossReader {
public:
    static constexpr double kLowLoss = 0.02;    // below: clean
    static constexpr double kHighLoss = 0.10;   // the way's loss over this still lowers the rate
    static constexpr double kLossBackOff = 0.95; // of the rate that got through, for loss that follows it
    static constexpr double kFell = 0.75;        // the loss after a cut under this share of it fell with the rate
    static constexpr double kFellFar = 0.5;      // and under this share, still there: the rate is still over
    static constexpr double kRose = 1.5;         // and over this share and kLowLoss more, the path got worse
    static constexpr double kWayMargin = 0.75;   // loss up to the way's own and this share of it more is the way's
    static constexpr double kMostWayLoss = 0.2;  // the most a cut given back may learn as the way's
    static constexpr double kOverload = 0.4;     // a cut's loss over this, fallen under kFellFar of it after:
                                                 // the rates before were far over, never given back
    static constexpr int64_t kWayLossMs = 30000;  // the way's loss is forgotten when no figure told of it this long
    static constexpr int64_t kFigureMs = 1000;    // a figure's span, about
    // A report this recent had the round trip calm (Figure::calmWithin): the rise is a moment's, as
    // a radio retrying makes it, not a buffer kept full (two reports apart, it stands).
    static constexpr int64_t kCalmWithinMs = 750;
    static constexpr int64_t kCutSlackMs = 100;   // a packet sent this soon before a cut counts as after it
    static constexpr int64_t kCarriedMs = 30000;  // clean figures this recent tell what the path carries
    static constexpr int kCarriedFigures = 3;     // this many at a rate or more: the path carries it
    static constexpr size_t kCleanFigures = 64;   // the clean figures kept for that, the newest
    static constexpr int64_t kLastingMs = 4000;   // lossy figures in a row this long at a carried rate: the
                                                  // path changed
    static constexpr int kLastingFigures = 4;     // and at least this many of them
    // Spread loss this high on the mean, this many figures in a row from the first, at a carried
    // rate: a policer or a cap that came under the rate, not the way's. No fade, scan or busy channel
    // drops that share of paced packets, spread over three figures; a policer at half the rate drops
    // half of what is sent for as long as the climb waits for kLastingMs.
    static constexpr double kHeavyLoss = 0.3;
    static constexpr int kHeavyFigures = 3;
    static constexpr int kFollowedFigures = 2;    // clean figures after a cut: its loss followed the rate
    // And after a cut that answered a few per cent lasting: a radio's short runs fall in most
    // figures, and in fewer at the lower rate, so two clean ones may be its gaps.
    static constexpr int kAfterLastingFigures = 4;
    // What got through, the repairs counted, fallen under this share of the first cut's with the
    // loss as it was: the loss is a share of the rate, no limit (a cap's or a policer's stays
    // about the same however far the cuts go).
    static constexpr double kCarriedFell = 0.5;
    // Loss sent under this share of what got through at a cut whose loss followed the rate: that
    // rate was no capacity. The rate a figure's first sendings went at strays some 4% from the rate
    // asked (the coder's frames), so nearer than that is the same rate.
    static constexpr double kUnderFound = 0.95;
    // A rate within this share over the least it may go to cannot be cut to tell whether loss
    // follows it: only a climb can, and the loss is the way's until it grows with the climb.
    static constexpr double kAtLeast = 1.25;
    // The first lossy figure after the climb left the least rate, sent faster and lost under this
    // share of what the least rate's last figure lost (within kWayLossMs, no clean figure between),
    // is a run: the loss is fading, not following the rate. At a low rate a figure spans seconds,
    // and the first after heavy loss ended still counts some of it: cut as congestion it found a
    // rate near the floor, and the clean figures after read as a policer's, the climb held to a
    // creep for a minute. Once only: a limit the climb meets after shows on the next figure.
    static constexpr double kFading = 0.5;
    // A figure lost under kOwnLossMost, the round trip calm, where most clean figures of the last
    // kCarriedMs lost some too (kOwnLossFigures of them at least: OwnLoss), is the path's own loss
    // at any rate, learned as the way's. At a low rate a figure counts some fifty packets, and two
    // of them lost read over kLowLoss where the path loses 1-2% of its own: cut as congestion,
    // each such figure found a rate and held the climb to a creep near it, past a lifted cap for
    // the rest of the call. Not near a policer remembered (Policed): the creep past its rate loses
    // a little in clean figures too.
    static constexpr double kOwnLossMost = 0.04;
    static constexpr int kOwnLossFigures = 3;
    static constexpr double kNearLost = 0.9;      // loss sent at this share of the rate the last cut was from,
                                                  // of cuts whose loss followed, comes back where it was lost:
                                                  // the rate's, even in runs

    enum class Verdict {
        kClean,
        kOverflow,   // of a queue: its back-off answers it
        kOnTheWay,   // the way's own loss, repaired
        kRun,        // a run of the way's loss at a rate the path carried: holds the climb only
        kNotTheRate,  // loss under the rate a cut found the loss to follow: that rate was no capacity
        kGivenBack,  // the way's: the cut it cost is given back (see Answer)
        kCongested,  // the rate goes under what got through (see Answer)
        kStale,      // of the rate before the last cut, or waiting for the figure that tells
    };
    struct Figure {
        int fractionLost = 0;      // of 256
        int rttMs = -1;
        int sentKbps = -1;         // the rate its packets were sent at (-1: not known)
        int64_t lossSinceMs = -1;  // when the first packet it counts was sent (-1: not known)
        bool queued = false;       // the round trips tell of a queue
        bool risen = false;        // the round trip risen over the least, not as far as a queue
        bool calm = true;          // the round trip at the least, or about
        bool inRuns = false;       // the loss came in runs, not spread over the figure's packets
        bool calmWithin = true;    // a report within the figure's span had the round trip calm
        int resentKbps = -1;       // the rate sent again to the receiver over its span (-1: not known)
    };
    // The rate's state the figure is read against.
    struct Rate {
        double kbps = 0;       // asked now
        double foundKbps = 0;  // the last back-off's
        int64_t cutMs = -1;    // the last cut (-1: none)
        double leastKbps = 0;  // the least loss takes it to: the floor (only a queue that stands goes under)
        // The adjuster remembers a policer met (RateAdjuster::Policed): near where this path's loss
        // followed the rate, loss at a rate it carried is the policer's again (its deep bucket
        // carried that rate for a while), not a run of the way's.
        bool policed = false;
    };
    struct Answer {
        Verdict verdict = Verdict::kClean;
        double kbps = 0;       // kCongested: the rate to go under; kGivenBack: the rate to have again
        double foundKbps = 0;  // and what got through (kCongested), or the found rate to have again
        bool followed = false;  // the last cut's loss followed the rate: it was congestion
        // and the round trip was calm with the loss that began its trial: a policer's, not a
        // buffer's (a buffer's cuts within it may come with the round trip calm again)
        bool followedCalm = false;
        double carriedKbps = 0;  // kCongested: what got through, the repairs counted (under what was sent)
    };

    Answer Weigh(const Figure& figure, const Rate& rate, int64_t nowMs);
    // A report without a loss figure: `newlyLost` of the packets new since the receiver's previous
    // one. At a low rate a figure takes seconds to gather: after a policer's cut (the round trip
    // calm), none lost in such reports for as long as kFollowedFigures figures span tells as they
    // would that its loss followed the rate (true, as Answer::followed).
    bool WithoutFigure(int newlyLost, int64_t cutMs, int64_t nowMs);
    // A figure within the loss learned of the path's own way.
    bool OnTheWay(int fractionLost, int64_t nowMs) const;
    // Loss sent at `kbps` comes back where loss followed the rate before (kNearLost).
    bool BackWhereLost(int kbps) const { return m_lostFromKbps > 0 && kbps >= kNearLost * m_lostFromKbps; }
    // `kbps` is back near what got through when loss last followed the rate on this path (kNearLost
    // of it or more): a policer's rate, where one polices the path.
    bool NearFollowed(int kbps) const { return m_followedAtKbps > 0 && kbps >= kNearLost * m_followedAtKbps; }

private:
    Answer Tried(const Figure& figure, int64_t nowMs);
    // The cut's figures told the loss followed the rate.
    void Followed(Answer* answer, int64_t nowMs);
    // A policer is remembered, and `kbps` is near where this path's loss followed the rate.
    bool Policed(int kbps, const Rate& rate) const { return rate.policed && NearFollowed(kbps); }
    // The path carried `kbps` lately: kCarriedFigures clean figures of the last kCarriedMs at it or more.
    bool Lasting(int64_t nowMs) const;
    // The lossy figures in a row lost kHeavyLoss or more on the mean, kHeavyFigures of them at least.
    bool Heavy() const;
    bool Carried(int kbps, int64_t nowMs) const;
    // Most clean figures of the last kCarriedMs lost some, kOwnLossFigures at least: the path
    // loses a little of its own at any rate.
    bool OwnLoss(int64_t nowMs) const;

    double m_wayLoss = -1;    // the loss on the way, learned (-1: none)
    int64_t m_wayLossMs = 0;  // when a figure last told of it
    bool m_trying = false;
    double m_triedLoss = 0;   // the loss the cut answered
    double m_afterSum = 0;    // and the figures since, summed
    int m_cleanAfter = 0;     // and the clean ones among them
    int64_t m_noneLostSinceMs = -1;  // reports without a figure told none lost since (-1: not so)
    bool m_triedCalm = false;        // the round trip was calm with the loss the cut answered
    bool m_triedOverflow = false;    // and that loss was a stall's overflow: over kOverload, the round trip up
    bool m_triedLasting = false;     // and that loss lasted (Lasting), under kHighLoss a figure on the mean
    bool m_triedRisen = false;  // the round trip rose with the loss the cut answered
    int m_afterCount = 0;
    double m_triedFromKbps = 0, m_triedFoundKbps = 0;  // the rate before the cut, and the one found before
    // The lossy figures since the last clean one (Lasting).
    struct LossyRun {
        int64_t sinceMs = -1;  // the first of them (-1: none)
        int figures = 0;
        double sum = 0;        // their loss, summed
        void Add(double loss, int64_t nowMs) {
            if (sinceMs < 0) sinceMs = nowMs;
            ++figures;
            sum += loss;
        }
        // Counted afresh from one figure: whether the loss lasts is told from it.
        static LossyRun From(double loss, int64_t nowMs) { return {nowMs, 1, loss}; }
    };
    LossyRun m_lossy;
    double m_cutFoundKbps = 0;  // what got through when the last cut was asked
    double m_followedKbps = 0;  // and when its loss followed the rate (0: none since)
    double m_lastCutFromKbps = 0;  // the rate the last cut of the one tried was from
    double m_lostFromKbps = 0;  // and that of a cut whose loss followed: where the loss was (0: none)
    double m_followedAtKbps = 0;  // what got through at the last cut whose loss followed (0: none)
    bool m_triedBack = false;   // the cut tried answered a run back there
    double m_firstCarriedKbps = 0;  // what got through at the first cut of the one tried
    int64_t m_unmovedMs = -1;   // the cuts last left their loss as it was (-1: never)
    // The last figure weighed at the least rate (kFading; loss 0: none, or used).
    struct Least {
        double loss = 0;
        int sentKbps = 0;
        int64_t atMs = 0;
    };
    Least m_least;
    // Clean figures: when, the rate they were sent at, and what they lost under kLowLoss.
    struct Clean {
        int64_t atMs;
        int sentKbps;
        int fractionLost;
    };
    std::deque<Clean> m_clean;
};

}  // namespace avmedia
