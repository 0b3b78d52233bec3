// What one receiver's loss figures tell, as the meter counts them (over enough packets to mean
// something). Loss that follows the rate (a policer, a shallow buffer the rate fills) is
// congestion; loss that does not (a lossy radio link) is the way's, repaired, and costs no rate.
// A figure of kLowLoss or more, of packets sent since the last cut, is first taken as congestion:
// the rate goes under what got through at once. None lost in the figures after it: the loss
// followed the rate. About as much at the lower rate (kFell of it, or kLowLoss over two figures):
// it is the way's, the cut is given back, and loss up to about that share on that path is the
// way's from then on. A figure that counts packets sent before the last cut is stale: it tells of
// the rate before.
// Single threaded; times are the caller's milliseconds.
#pragma once

#include <cstdint>

namespace avmedia {

class LossReader {
public:
    static constexpr double kLowLoss = 0.02;    // below: clean
    static constexpr double kHighLoss = 0.10;   // the way's loss over this still lowers the rate
    static constexpr double kLossBackOff = 0.95; // of the rate that got through, for loss that follows it
    static constexpr double kFell = 0.75;        // the loss after a cut under this share of it fell with the rate
    static constexpr double kRose = 1.5;         // and over this share and kLowLoss more, the path got worse
    static constexpr double kWayMargin = 0.75;   // loss up to the way's own and this share of it more is the way's
    static constexpr int64_t kWayLossMs = 30000;  // the way's loss is forgotten when no figure told of it this long
    static constexpr int64_t kFigureMs = 1000;    // a figure's span, about
    static constexpr int64_t kCutSlackMs = 100;   // a packet sent this soon before a cut counts as after it

    enum class Verdict {
        kClean,
        kOverflow,   // of a queue: its back-off answers it
        kOnTheWay,   // the way's own loss, repaired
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
    };
    // The rate's state the figure is read against.
    struct Rate {
        double kbps = 0;       // asked now
        double foundKbps = 0;  // the last back-off's
        int64_t cutMs = -1;    // the last cut (-1: none)
    };
    struct Answer {
        Verdict verdict = Verdict::kClean;
        double kbps = 0;       // kCongested: the rate to go under; kGivenBack: the rate to have again
        double foundKbps = 0;  // and what got through (kCongested), or the found rate to have again
    };

    Answer Weigh(const Figure& figure, const Rate& rate, int64_t nowMs);
    // A figure within the loss learned of the path's own way.
    bool OnTheWay(int fractionLost, int64_t nowMs) const;
    // A cut waits for the figure that tells whether the loss followed it.
    bool Trying() const { return m_trying; }

private:
    Answer Tried(const Figure& figure, int64_t nowMs);

    double m_wayLoss = -1;    // the loss on the way, learned (-1: none)
    int64_t m_wayLossMs = 0;  // when a figure last told of it
    bool m_trying = false;
    double m_triedLoss = 0;   // the loss the cut answered
    double m_afterSum = 0;    // and the figures since, summed
    int m_afterCount = 0;
    double m_triedFromKbps = 0, m_triedFoundKbps = 0;  // the rate before the cut, and the one found before
};

}  // namespace avmedia
