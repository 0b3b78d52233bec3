// The modelled bottleneck the sender's rate is judged through, in virtual time: shared by the
// sender feedback tests and the sweep of drawn paths (media_rate_sweep). Built with
// MEDIA_MODEL_OLD_TREES it also builds against older trees of the media stand-in (no pacer, no
// coder fit, no repair or resend hooks on the controller and the meter): where one is missing
// the sender does what it did without it.
#pragma once

#include "MediaLink.h"
#include "RateControl.h"
#include "RtcpFeedback.h"
#include "RtpHistory.h"
#include "RtpStatistics.h"

// MEDIA_MODEL_OLD_TREES (set only where the sweep is built against an older tree) fills in
// what such a tree lacks. Without it the pacer, the coder fit and the hooks are used directly, so
// that one renamed or moved fails to build here instead of leaving the tests without it.
#ifdef MEDIA_MODEL_OLD_TREES
#if __has_include("Pacer.h")
#include "Pacer.h"
#define MEDIA_MODEL_HAS_PACER 1
#endif
#if __has_include("CoderFit.h")
#include "CoderFit.h"
#define MEDIA_MODEL_HAS_CODER_FIT 1
#endif
#else
#include "CoderFit.h"
#include "Pacer.h"
#define MEDIA_MODEL_HAS_PACER 1
#define MEDIA_MODEL_HAS_CODER_FIT 1
#endif

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace mediamodel {

using avmedia::RateController;
using avmedia::ReportMeter;
using avmedia::RtcpReportBlock;
using avmedia::RtpHistoryLimits;

#ifdef MEDIA_MODEL_HAS_PACER
using Pacer = avmedia::FramePacer;
#else
// A sender without a pacer: a picture's packets leave together.
struct Pacer {
    void Start(size_t, int, int) {}
    int64_t NextUs(size_t) { return 0; }
};
#endif

#ifndef MEDIA_MODEL_OLD_TREES
using Fit = avmedia::CoderFit;
inline int FitScale(Fit& fit, int askedKbps, int width, int height) { return fit.Scale(askedKbps, width, height); }
inline void FitPicture(Fit& fit, size_t bytes, int askedKbps, int scale, int64_t nowMs, bool key) {
    fit.OnPicture(bytes, askedKbps, scale, nowMs, key);
}
inline void ReportTo(RateController& rate, const avmedia::PathReport& p) { rate.OnReport(1, p); }
// A repair lost again.
inline void RepairFailedTo(RateController& rate) { rate.OnRepairFailed(1); }
// A repair's bytes.
inline void ResentTo(ReportMeter& meter, size_t bytes) { meter.OnResent(1, bytes); }
#else
#ifdef MEDIA_MODEL_HAS_CODER_FIT
using Fit = avmedia::CoderFit;
inline int FitScale(Fit& fit, int askedKbps, int width, int height) { return fit.Scale(askedKbps, width, height); }
// A key frame told to the fit where it takes the word.
template <class F>
auto FitPictureOf(F& fit, size_t bytes, int askedKbps, int scale, int64_t nowMs, bool key, int)
    -> decltype(fit.OnPicture(bytes, askedKbps, scale, nowMs, key), void()) {
    fit.OnPicture(bytes, askedKbps, scale, nowMs, key);
}
template <class F>
void FitPictureOf(F& fit, size_t bytes, int askedKbps, int scale, int64_t nowMs, bool, long) {
    fit.OnPicture(bytes, askedKbps, scale, nowMs);
}
inline void FitPicture(Fit& fit, size_t bytes, int askedKbps, int scale, int64_t nowMs, bool key) {
    FitPictureOf(fit, bytes, askedKbps, scale, nowMs, key, 0);
}
#else
// A sender whose size follows the rate alone.
struct Fit {};
inline int FitScale(Fit&, int, int, int) { return 1; }
inline void FitPicture(Fit&, size_t, int, int, int64_t, bool) {}
#endif

// A report handed to the controller whole where it takes one, else field by field.
template <class Rate>
auto ReportToOf(Rate& rate, const avmedia::PathReport& p, int) -> decltype(rate.OnReport(1u, p), void()) {
    rate.OnReport(1, p);
}
template <class Rate>
void ReportToOf(Rate& rate, const avmedia::PathReport& p, long) {
    rate.OnReport(1, p.lostOf256, p.rttMs, p.receivedKbps, p.sentKbps, p.lossSinceMs, p.newlyLost);
}
inline void ReportTo(RateController& rate, const avmedia::PathReport& p) { ReportToOf(rate, p, 0); }
// A repair lost again, where the controller listens for it.
template <class Rate>
auto RepairFailedToOf(Rate& rate, int) -> decltype(rate.OnRepairFailed(1u), void()) {
    rate.OnRepairFailed(1);
}
template <class Rate>
void RepairFailedToOf(Rate&, long) {}
inline void RepairFailedTo(RateController& rate) { RepairFailedToOf(rate, 0); }
// A repair's bytes, where the meter counts them.
template <class Meter>
auto ResentToOf(Meter& meter, size_t bytes, int) -> decltype(meter.OnResent(1u, bytes), void()) {
    meter.OnResent(1, bytes);
}
template <class Meter>
void ResentToOf(Meter&, size_t, long) {}
inline void ResentTo(ReportMeter& meter, size_t bytes) { ResentToOf(meter, bytes, 0); }
#endif

// A camera's stream through a modelled bottleneck to one receiver, in virtual time, with this
// system's own pieces at both ends: the sender's RateController and ReportMeter, the receiver's
// RtpReceiveStatistics and TransitWatch, which reports as the link does (every 500 ms on a
// packet's arrival, 200 ms after the last when a queue starts or drains, every 250 ms while it
// stands). The path: a FIFO at the link's rate with a buffer of a given time of it that drops what
// overflows it, then random loss, then a one-way delay of 20 ms each way (the route may get longer)
// and stalls that hold everything arriving until they end. The buffer is a time of the link, or a
// count of packets; others' traffic may fill a time of it at the change, ahead of ours. A policer
// (a token bucket that drops what finds it empty, delaying nothing) may stand before it.
// Sender reports may go the way our packets go, so that a round trip longer than the meter takes
// from the packets' own times (a deep buffer, full) is still told. The coder makes what the rate
// asks, up to its own output (a still picture takes less than the room gives); a Coder may also
// give it a least rate at the full size, key frames, and the sender's CoderFit.
class Bottleneck {
public:
    struct Path {
        int linkKbps = 0;  // 0: no bottleneck
        int64_t bufferMs = 1000;
        double loss = 0;
        int extraMs = 0;  // the route this much longer from the change on
        std::vector<std::pair<int64_t, int64_t>> stalls;  // from, for how long (ms)
        // from, for how long (ms): the link carries nothing, its buffer fills and overflows
        std::vector<std::pair<int64_t, int64_t>> linkStops{};
        size_t bufferPackets = 0;  // when set, the buffer holds this many packets instead
        int policerKbps = 0;       // 0: none; its bucket holds kPolicerBurstMs of its rate
        int skipReportEvery = 0;   // when set, every this many reports none comes for 1.5 s (a loaded
                                   // receiver), so that some seconds tell nothing
        int64_t longerFromMs = 0;  // the route gets `extraMs` longer this long after the change
        int64_t burstMs = 0;       // others' bytes put in the buffer at the change, this time of the link
        int64_t senderReportMs = 0;  // when set, a sender report goes this often from the change on,
                                     // the way our packets go, and the receiver's blocks name the last
        int64_t bucketMs = kPolicerBurstMs;  // the policer's bucket, this time of its rate (a link's frame at least)
        double burstLoss = 0;   // the share lost in runs of 5-20 packets (a radio's fades), after the buffer
        double outageShare = 0;  // the share of the time lost whole in outages of 100-400 ms
        bool lossFirst = false;  // `loss` comes before the buffer (a radio link in front of it)
        int64_t liftAtMs = 0;    // when set, the link is no bottleneck from this long after the change on
        bool repaired = false;   // what is lost is asked again and sent again (kAskAfterMs)
        int runMin = 5, runMax = 20;  // the runs' lengths, in packets
        int64_t outageMinMs = 100, outageMaxMs = 400;
        // A radio retrying: from a run's or an outage's start, for lossDelaySpanMs, what gets
        // through takes this much longer.
        int lossDelayMs = 0;
        int64_t lossDelaySpanMs = 300;
        int64_t clearAtMs = 0;   // when set, the path is clean from this long after the change on
                                 // (stalls stay where they are)
        int64_t backFromMs = 0;  // when set, the time back at 90% is counted from this long after
                                 // the change (else from the lift, or the clearing)
    };
    // The coder: its output at most `kbps` (a still picture takes less than the room gives); at
    // the full size never under `fullLeastKbps` (a quarter of it at half size), whatever it is
    // asked; a key frame of `keyFrameBytes` at the full size (a quarter at half size) at each new
    // size and at a receiver's request, one per 2 s at most, its excess over the picture's share
    // paid back by the pictures after it as a constant-rate coder does (0: no key frames); `fit`: the
    // sender's CoderFit chooses half size too, where the build has one.
    struct Coder {
        int kbps = kRoomKbps;
        int fullLeastKbps = 0;
        size_t keyFrameBytes = 0;
        bool fit = false;
    };
    static constexpr int64_t kPolicerBurstMs = 100;
    struct Figures {
        double meanWaitMs = 0;  // in the bottleneck's queue, of the packets that went through it
        int64_t mostWaitMs = 0;
        double settledWaitMs = 0;  // the mean, of those that left it from `settleMs` after the change on
        double lostShare = 0;  // of the packets sent, tail-dropped or lost on the way
        int cuts = 0;          // the rate went down, and the deepest share one took
        double deepestCut = 0;
        int64_t backAfterMs = -1;  // the rate back where it was at the change, after the last cut
        int64_t answeredAfterMs = -1;  // the rate at or under the link's, and the most it had since
        int mostAnsweredKbps = 0;
        int leastKbps = 0, endKbps = 0;
        double meanKbps = 0;  // the rate asked, over the time after the change
        bool halfSize = false;  // the camera went to half its size at some time
        int64_t mostFrameGapMs = 0;  // between two whole pictures arriving, from `settleMs` after the change on
        int64_t mostOverMs = 0;      // the rate over the link's, at a stretch, from then on
        double halfShare = 0;        // of the time from then on, at half size
        int64_t liftedBackMs = -1;   // after the link lifted (the path cleared, or `backFromMs`), the
                                     // rate back at 90% of the room's
        double secondMeanKbps = 0;   // the second sender's, from then on
        double secondLostShare = 0;
    };

    static constexpr int kRoomKbps = 460;
    static constexpr int kWidth = 640, kHeight = 480;
    static constexpr int64_t kKeyFrameGapMs = 2000;
    static constexpr int64_t kBackGraceMs = 5000;
    static constexpr int kFrameRate = 15;
    static constexpr int64_t kOneWayMs = 20;
    static constexpr size_t kPacketBytes = 1200;
    static constexpr size_t kMtuBytes = 1500;

    // `secondCoderKbps`: when set, a second sender of ours (a share beside the camera, another
    // person of the home) goes through the same bottleneck, its pictures half a frame later.
    Bottleneck(int coderKbps, uint32_t seed, int secondCoderKbps = 0) : m_random(seed) {
        Coder coder;
        coder.kbps = coderKbps;
        m_senders.emplace_back(coder, 0);
        if (secondCoderKbps > 0) {
            coder.kbps = secondCoderKbps;
            m_senders.emplace_back(coder, 1000 / kFrameRate / 2);
        }
    }
    Bottleneck(const Coder& coder, uint32_t seed) : m_random(seed) { m_senders.emplace_back(coder, 0); }

    // When set, called every `traceEveryMs` after the change with the first sender's rate asked,
    // the rate's own scale and the scale its pictures are coded at, and its packets sent and lost.
    std::function<void(int64_t sinceChangeMs, int kbps, int rateScale, int scale, int sent, int lost)> trace;
    int64_t traceEveryMs = 500;

    // `clean` of the path as it starts, then `path` from `changeMs` for `forMs`. The share lost and
    // the mean rate are of the time from `settleMs` after the change on; the figures are of the
    // first sender, and the second's share lost and mean rate beside them.
    Figures Run(int64_t changeMs, int64_t forMs, const Path& path, int64_t settleMs = 0) {
        Figures f;
        Sender& our = m_senders.front();
        int64_t waited = 0, through = 0, sent = 0, lost = 0, kbpsMs = 0, settledWaited = 0, settledThrough = 0;
        int64_t secondSent = 0, secondLost = 0, secondKbpsMs = 0;
        int last = 0, before = 0;
        int64_t overSinceMs = -1, halfMs = 0;
        bool fell = false;  // under 90% of the room's rate since `backFromMs`
        for (int64_t t = 0; t < changeMs + forMs; ++t) {
            const bool changed = t >= changeMs;
            if (t == changeMs) last = before = our.rate.BitrateKbps();
            const int sentBefore = our.sent, lostBefore = our.lost;
            const int secondSentBefore = m_senders.back().sent, secondLostBefore = m_senders.back().lost;
            Step(t, changed ? path : Path{}, changed ? changeMs : -1);
            if (!changed) continue;
            const bool settled = t - changeMs >= settleMs;
            if (settled) {
                sent += our.sent - sentBefore;
                lost += our.lost - lostBefore;
                secondSent += m_senders.back().sent - secondSentBefore;
                secondLost += m_senders.back().lost - secondLostBefore;
                secondKbpsMs += m_senders.back().rate.BitrateKbps();
            }
            for (int64_t wait : m_waits) {
                waited += wait;
                f.mostWaitMs = std::max(f.mostWaitMs, wait);
            }
            through += int64_t(m_waits.size());
            if (settled) {
                for (int64_t wait : m_waits) settledWaited += wait;
                settledThrough += int64_t(m_waits.size());
            }
            const int kbps = our.rate.BitrateKbps();
            if (kbps < last) {
                ++f.cuts;
                f.deepestCut = std::max(f.deepestCut, 1.0 - double(kbps) / last);
                f.backAfterMs = -1;
            }
            if (f.cuts > 0 && f.backAfterMs < 0 && kbps >= before) f.backAfterMs = t - changeMs;
            if (path.linkKbps > 0 && f.answeredAfterMs < 0 && kbps <= path.linkKbps) f.answeredAfterMs = t - changeMs;
            if (f.answeredAfterMs >= 0) f.mostAnsweredKbps = std::max(f.mostAnsweredKbps, kbps);
            f.leastKbps = t == changeMs ? kbps : std::min(f.leastKbps, kbps);
            f.halfSize |= our.Scale() > 1;
            if (settled) kbpsMs += kbps;
            if (settled && our.Scale() > 1) ++halfMs;
            const bool lifted = path.liftAtMs > 0 && t - changeMs >= path.liftAtMs;
            if (path.backFromMs > 0) {
                // A stall's cut comes after it ends, with the reports that tell of it: counted from
                // its end to the rate back at 90% after a fall under it within kBackGraceMs.
                const int64_t since = t - changeMs - path.backFromMs;
                if (since >= 0 && f.liftedBackMs < 0) {
                    if (kbps < kRoomKbps * 9 / 10) fell = true;
                    else if (fell) f.liftedBackMs = since;
                    else if (since >= kBackGraceMs) f.liftedBackMs = 0;
                }
            } else {
                const int64_t backFromMs = path.liftAtMs > 0 ? path.liftAtMs : path.clearAtMs;
                if (backFromMs > 0 && t - changeMs >= backFromMs && f.liftedBackMs < 0 && kbps >= kRoomKbps * 9 / 10)
                    f.liftedBackMs = t - changeMs - backFromMs;
            }
            if (!settled || kbps <= path.linkKbps || lifted) overSinceMs = -1;
            else if (overSinceMs < 0) overSinceMs = t;
            if (overSinceMs >= 0) f.mostOverMs = std::max(f.mostOverMs, t + 1 - overSinceMs);
            if (settled && our.wholeAtMs >= 0)
                f.mostFrameGapMs = std::max(f.mostFrameGapMs, t - std::max(our.wholeAtMs, changeMs + settleMs));
            last = kbps;
            if (trace && (t - changeMs) % traceEveryMs == 0)
                trace(t - changeMs, kbps, our.rate.Scale(), our.Scale(), our.sent, our.lost);
        }
        const double settledMs = double(forMs - settleMs);
        f.meanKbps = forMs > settleMs ? double(kbpsMs) / settledMs : 0;
        f.halfShare = forMs > settleMs ? double(halfMs) / settledMs : 0;
        f.meanWaitMs = through > 0 ? double(waited) / double(through) : 0;
        f.settledWaitMs = settledThrough > 0 ? double(settledWaited) / double(settledThrough) : 0;
        f.lostShare = sent > 0 ? double(lost) / double(sent) : 0;
        f.endKbps = our.rate.BitrateKbps();
        if (m_senders.size() > 1) {
            f.secondMeanKbps = forMs > settleMs ? double(secondKbpsMs) / settledMs : 0;
            f.secondLostShare = secondSent > 0 ? double(secondLost) / double(secondSent) : 0;
        }
        return f;
    }

private:
    struct Packet {
        uint16_t seq;
        uint32_t timestamp;
        size_t bytes;
        int64_t atMs;  // into the queue, then arriving
        uint32_t senderReport = 0;  // a sender report's time, not a packet of the picture (0: one of it)
        size_t sender = 0;
        bool resent = false;  // a repair of one lost on the way
    };
    // Where the path says so, a packet lost on the way is asked again as the receiver sees the
    // gap, and sent again a round trip after it was lost; a repair lost too is asked again a round
    // trip later, which the sender reads as a repair that failed (RtpHistory::Resend).
    static constexpr int64_t kAskAfterMs = 10;
    static constexpr size_t kSenderReportBytes = 52;
    struct Feedback {
        RtcpReportBlock block;
        int64_t atMs;
    };
    // One sender of ours and its receiver's side: the coder, the pacer, the meter and the rate at
    // one end, the reception statistics and the transit watch at the other.
    struct Sender {
        Sender(const Coder& c, int64_t firstFrameMs) : coder(c), coderKbps(c.kbps), nextFrameMs(firstFrameMs) {
            rate.SetLimits(kRoomKbps, kFrameRate);
        }
        // The size the pictures are coded at: the rate's, or half where the coder's fit says so.
        int Scale() const { return std::max(rate.Scale(), fitScale); }
        Coder coder;
        int coderKbps;
        RateController rate;
        ReportMeter meter;
        avmedia::RtpReceiveStatistics statistics;
        avmedia::TransitWatch watch;
        Pacer pacer;
        Fit fit;
        int fitScale = 1;
        int codedScale = 1;            // of the last picture
        bool keyDue = false;           // the next picture is a key frame
        int64_t keyAtMs = -kKeyFrameGapMs;  // the last key frame
        size_t owedBytes = 0;               // of the key frames' excess, not yet paid back
        std::deque<int64_t> keyAsksAtMs;    // receivers' key-frame requests, when they reach it
        std::deque<Packet> paced;  // coded, waiting for their time to leave
        int64_t nextFrameMs;
        uint16_t seq = 1000;
        std::deque<Feedback> feedback;
        int64_t nextReportMs = -1, lastReportMs = 0;
        int sent = 0, lost = 0;
        int reports = 0;
        int64_t busyUntilMs = 0;             // no report before (a loaded receiver)
        std::map<uint32_t, int> frameParts;  // of the pictures sent, the packets yet to arrive
        int64_t wholeAtMs = -1;              // the last whole picture arrived
        uint32_t senderReport = 0;           // the last that arrived, and when
        int64_t senderReportAtMs = 0;
        std::deque<Packet> repairs;       // to be sent again, at their time
        std::deque<int64_t> failedAtMs;   // repairs the sender learns failed, then
        // What its history holds (the bytes sent within its span) and what it sent again within
        // the span: a receiver gets again at most its share of the first (RtpHistoryLimits).
        std::deque<std::pair<int64_t, size_t>> held, resent;
        size_t heldBytes = 0, resentBytes = 0;
    };

    void Step(int64_t t, const Path& given, int64_t changeMs) {
        Path path = given;
        if (path.clearAtMs > 0 && changeMs >= 0 && t >= changeMs + path.clearAtMs) {
            path = Path{};
            path.stalls = given.stalls;
        }
        if (path.liftAtMs > 0 && changeMs >= 0 && t >= changeMs + path.liftAtMs) path.linkKbps = 0;
        m_waits.clear();
        if (path.outageShare > 0 && changeMs >= 0 && t >= m_outageFromMs + m_outagePeriodMs) {
            // One outage a period, at a random time in it, so that they take their share of the time.
            m_outageFromMs = std::max(t, m_outageFromMs + m_outagePeriodMs);
            const double meanMs = double(path.outageMinMs + path.outageMaxMs) / 2;
            m_outagePeriodMs = std::max(int64_t(meanMs / path.outageShare), path.outageMaxMs);
            const int64_t at = m_outageFromMs +
                               std::uniform_int_distribution<int64_t>(0, m_outagePeriodMs - path.outageMaxMs)(m_random);
            m_outageAtMs = at;
            m_outageUntilMs = at + std::uniform_int_distribution<int64_t>(path.outageMinMs, path.outageMaxMs)(m_random);
            m_delayFromMs = at;
        }
        m_skipReportEvery = path.skipReportEvery;
        for (Sender& sender : m_senders) {
            while (!sender.feedback.empty() && sender.feedback.front().atMs <= t) {
                ReportTo(sender.rate, sender.meter.OnBlock(1, sender.feedback.front().block, t));
                sender.feedback.pop_front();
            }
        }
        if (t == changeMs && path.policerKbps > 0) m_tokens = PolicerBucket(path);  // full at first
        if (t == changeMs && path.linkKbps > 0) {
            // Others' traffic: it takes its room of the buffer and leaves first; neither its waits
            // nor its losses are ours.
            m_others = size_t(path.linkKbps) * size_t(path.burstMs) / 8;
            m_queued += m_others;
        }
        for (size_t i = 0; i < m_senders.size(); ++i) {
            Sender& sender = m_senders[i];
            while (!sender.failedAtMs.empty() && sender.failedAtMs.front() <= t) {
                RepairFailedTo(sender.rate);
                sender.failedAtMs.pop_front();
            }
            while (!sender.repairs.empty() && sender.repairs.front().atMs <= t) {
                Enter(sender, sender.repairs.front(), t, path);
                sender.repairs.pop_front();
            }
            while (!sender.keyAsksAtMs.empty() && sender.keyAsksAtMs.front() <= t) {
                if (t - sender.keyAtMs >= kKeyFrameGapMs) sender.keyDue = true;
                sender.keyAsksAtMs.pop_front();
            }
            if (t >= sender.nextFrameMs) Code(sender, i, t);
            while (!sender.paced.empty() && sender.paced.front().atMs <= t) {
                Enter(sender, sender.paced.front(), t, path);
                sender.paced.pop_front();
            }
        }
        if (path.senderReportMs > 0 && t >= m_nextSenderReportMs) {
            m_nextSenderReportMs = t + path.senderReportMs;
            const uint32_t time = uint32_t(0x10000 + t);
            m_senders.front().meter.OnSenderReport(time, t);
            if (m_queued + kSenderReportBytes <= Limit(path) &&
                (path.bufferPackets == 0 || m_queue.size() < path.bufferPackets)) {
                m_queued += kSenderReportBytes;
                m_queue.push_back({0, 0, kSenderReportBytes, t, time});
            }
        }
        // The bottleneck's rate in bits a millisecond; a queue that emptied saves none of it.
        if (path.linkKbps <= 0) {
            while (!m_queue.empty()) Leave(t, path, changeMs);
        } else if (!Stopped(path, t, changeMs)) {
            m_credit += path.linkKbps;
            const size_t others = std::min(m_others, size_t(m_credit / 8));
            m_others -= others;
            m_queued -= others;
            m_credit -= int64_t(others * 8);
            while (m_others == 0 && !m_queue.empty() && m_credit >= int64_t(m_queue.front().bytes * 8)) {
                m_credit -= int64_t(m_queue.front().bytes * 8);
                Leave(t, path, changeMs);
            }
            if (m_queue.empty() && m_others == 0) m_credit = 0;
        }
        while (!m_way.empty() && m_way.front().atMs <= t) {
            Receive(m_senders[m_way.front().sender], m_way.front(), t);
            m_way.pop_front();
        }
    }

    static bool Stopped(const Path& path, int64_t t, int64_t changeMs) {
        for (const auto& [from, ms] : path.linkStops)
            if (changeMs >= 0 && t >= changeMs + from && t < changeMs + from + ms) return true;
        return false;
    }

    // The buffer's bytes.
    static size_t Limit(const Path& path) {
        return path.linkKbps > 0 && path.bufferPackets == 0 ? size_t(path.linkKbps) * size_t(path.bufferMs) / 8
                                                            : SIZE_MAX;
    }

    // The policer's bucket in bits: a full-size (1,500-byte) frame of the link at least, as any
    // policer must pass one.
    static int64_t PolicerBucket(const Path& path) {
        return std::max<int64_t>(int64_t(path.policerKbps) * path.bucketMs, int64_t(kMtuBytes * 8));
    }

    // The coder's picture, its packets spread as the sender's pacer spreads them.
    void Code(Sender& sender, size_t index, int64_t t) {
        sender.rate.Update(t);
        const int frameRate = sender.rate.FrameRate();
        sender.nextFrameMs = t + 1000 / frameRate;
        size_t bytes = size_t(std::min(sender.rate.BitrateKbps(), sender.coderKbps)) * 1000 / 8 / size_t(frameRate);
        if (sender.coder.fit) sender.fitScale = FitScale(sender.fit, sender.rate.BitrateKbps(), kWidth, kHeight);
        const int scale = sender.Scale();
        size_t leastBytes = 0;
        if (sender.coder.fullLeastKbps > 0) {
            const int least = scale > 1 ? sender.coder.fullLeastKbps / 4 : sender.coder.fullLeastKbps;
            leastBytes = size_t(least) * 1000 / 8 / size_t(frameRate);
            bytes = std::max(bytes, leastBytes);
        }
        bool key = false;
        if (sender.coder.keyFrameBytes > 0) {
            if (scale != sender.codedScale) sender.keyDue = true;  // a new size starts with a key frame
            if (sender.keyDue) {
                key = true;
                const size_t share = bytes;
                bytes = std::max(bytes, scale > 1 ? sender.coder.keyFrameBytes / 4 : sender.coder.keyFrameBytes);
                // A constant-rate coder pays the excess back over its buffer's second.
                const size_t second = size_t(sender.rate.BitrateKbps()) * 1000 / 8;
                sender.owedBytes = std::min(sender.owedBytes + bytes - share, second);
                sender.keyDue = false;
                sender.keyAtMs = t;
            } else if (sender.owedBytes > 0) {
                // The next pictures smaller, down to a quarter of their share or the coder's least.
                const size_t floor = std::max(leastBytes, bytes / 4);
                const size_t paid = std::min(sender.owedBytes, bytes > floor ? bytes - floor : 0);
                bytes -= paid;
                sender.owedBytes -= paid;
            }
        }
        sender.codedScale = scale;
        if (sender.coder.fit) FitPicture(sender.fit, bytes, sender.rate.BitrateKbps(), scale, t, key);
        const uint32_t timestamp = uint32_t(t * 90);
        sender.frameParts[timestamp] = int((bytes + kPacketBytes - 1) / kPacketBytes);
        if (sender.frameParts.size() > 64) sender.frameParts.erase(sender.frameParts.begin());
        sender.pacer.Start(bytes, sender.rate.BitrateKbps(), frameRate);
        while (bytes > 0) {
            const size_t size = std::min(bytes, kPacketBytes);
            bytes -= size;
            sender.paced.push_back({sender.seq++, timestamp, size, t + sender.pacer.NextUs(size) / 1000, 0, index});
        }
    }

    // A packet leaves its sender: the policer, the radio in front of the buffer, the buffer.
    void Enter(Sender& sender, Packet p, int64_t t, const Path& path) {
        const size_t size = p.bytes;
        const RtpHistoryLimits history;
        while (!sender.held.empty() && t - sender.held.front().first > history.spanMs) {
            sender.heldBytes -= sender.held.front().second;
            sender.held.pop_front();
        }
        while (!sender.resent.empty() && t - sender.resent.front().first >= history.spanMs) {
            sender.resentBytes -= sender.resent.front().second;
            sender.resent.pop_front();
        }
        if (!p.resent) {
            sender.meter.OnSent(p.seq, size, t);
            ++sender.sent;
            sender.held.emplace_back(t, size);
            sender.heldBytes += size;
        } else {
            if (double(sender.resentBytes + size) > double(sender.heldBytes) * history.receiverShare) return;
            sender.resent.emplace_back(t, size);
            sender.resentBytes += size;
            ResentTo(sender.meter, size);
        }
        if (path.policerKbps > 0)
            m_tokens = std::min(PolicerBucket(path), m_tokens + int64_t(path.policerKbps) * (t - m_tokensAtMs));
        m_tokensAtMs = t;
        if (path.policerKbps > 0) {
            if (m_tokens < int64_t(size * 8)) {
                Dropped(sender, p, t, path);  // out of tokens: dropped, never delayed
                return;
            }
            m_tokens -= int64_t(size * 8);
        }
        if (path.lossFirst && path.loss > 0 && std::bernoulli_distribution(path.loss)(m_random)) {
            Dropped(sender, p, t, path);
            return;
        }
        if (m_queued + size > Limit(path) || (path.bufferPackets > 0 && m_queue.size() >= path.bufferPackets)) {
            Dropped(sender, p, t, path);  // the buffer is full: its tail goes
            return;
        }
        m_queued += size;
        p.atMs = t;
        m_queue.push_back(p);
    }

    // One of ours lost on the way: asked again where the path repairs; a repair lost too is told
    // back as one that failed.
    void Dropped(Sender& sender, const Packet& p, int64_t t, const Path& path) {
        // Where the coder makes key frames, a picture that cannot be made whole is asked for one.
        const int64_t askAtMs = t + 2 * kOneWayMs + kAskAfterMs;
        const bool keyFrames = sender.coder.keyFrameBytes > 0;
        if (p.resent) {
            sender.failedAtMs.push_back(t + 4 * kOneWayMs);
            if (keyFrames) sender.keyAsksAtMs.push_back(t + 4 * kOneWayMs);
            return;
        }
        ++sender.lost;
        if (!path.repaired) {
            if (keyFrames) sender.keyAsksAtMs.push_back(askAtMs);
            return;
        }
        Packet repair = p;
        repair.resent = true;
        repair.atMs = askAtMs;
        sender.repairs.push_back(repair);
    }

    void Leave(int64_t t, const Path& path, int64_t changeMs) {
        Packet p = m_queue.front();
        m_queue.pop_front();
        m_queued -= p.bytes;
        const bool ours = p.senderReport == 0;
        if (ours && p.sender == 0) m_waits.push_back(t - p.atMs);
        if (!path.lossFirst && path.loss > 0 && std::bernoulli_distribution(path.loss)(m_random)) {
            if (ours) Dropped(m_senders[p.sender], p, t, path);
            return;
        }
        if (ours && ((t >= m_outageAtMs && t < m_outageUntilMs) || LostInABurst(path, t))) {
            Dropped(m_senders[p.sender], p, t, path);
            return;
        }
        p.atMs = t + kOneWayMs + (changeMs >= 0 && t >= changeMs + path.longerFromMs ? path.extraMs : 0);
        if (path.lossDelayMs > 0 && m_delayFromMs >= 0 && t >= m_delayFromMs && t < m_delayFromMs + path.lossDelaySpanMs)
            p.atMs += path.lossDelayMs;
        for (const auto& [from, ms] : path.stalls)
            if (p.atMs >= changeMs + from && p.atMs < changeMs + from + ms) p.atMs = changeMs + from + ms;
        m_way.push_back(p);
    }

    // Runs of runMin-runMax packets, started as often as the share lost asks.
    bool LostInABurst(const Path& path, int64_t t) {
        if (path.burstLoss <= 0) return false;
        if (m_burstLeft > 0) {
            --m_burstLeft;
            return true;
        }
        const double meanRun = double(path.runMin + path.runMax) / 2;
        if (!std::bernoulli_distribution(path.burstLoss / (meanRun * (1.0 - path.burstLoss)))(m_random)) return false;
        m_burstLeft = std::uniform_int_distribution<int>(path.runMin, path.runMax)(m_random) - 1;
        m_delayFromMs = t;
        return true;
    }

    void Receive(Sender& sender, const Packet& p, int64_t t) {
        if (p.senderReport != 0) {
            sender.senderReport = p.senderReport;
            sender.senderReportAtMs = t;
            return;
        }
        const uint32_t arrival = uint32_t(t * 90);
        const auto frame = sender.frameParts.find(p.timestamp);
        if (frame != sender.frameParts.end() && --frame->second == 0) {
            sender.wholeAtMs = t;
            sender.frameParts.erase(frame);
        }
        if (p.resent) return;  // a repair counts in no report
        sender.statistics.OnPacket(p.seq, p.timestamp, arrival);
        if (!sender.statistics.Started() || sender.nextReportMs < 0) sender.nextReportMs = t + 500;
        if (sender.watch.OnPacket(p.timestamp, arrival, 90000, t))
            sender.nextReportMs = std::min(sender.nextReportMs, sender.lastReportMs + 200);
        if (t < sender.nextReportMs || t < sender.busyUntilMs) return;
        sender.lastReportMs = t;
        sender.nextReportMs = t + (sender.watch.Queued() ? 250 : 500);
        if (m_skipReportEvery > 0 && ++sender.reports % m_skipReportEvery == 0) sender.busyUntilMs = t + 1500;
        const avmedia::RtpReportBlock taken = sender.statistics.TakeBlock();
        RtcpReportBlock block;
        block.fractionLost = taken.fractionLost;
        block.cumulativeLost = taken.cumulativeLost;
        block.highestSeq = taken.extendedHighest;
        if (sender.senderReport != 0) {
            block.lastSenderReport = sender.senderReport;
            block.delaySinceSenderReport = uint32_t((t - sender.senderReportAtMs) * 65536 / 1000);
        }
        sender.feedback.push_back({block, t + kOneWayMs});
    }

    std::mt19937 m_random;
    std::vector<Sender> m_senders;  // the first is the one the figures are of
    std::deque<Packet> m_queue, m_way;
    int m_burstLeft = 0;            // packets the radio's run has yet to lose
    int64_t m_delayFromMs = -1;     // the last run's or outage's start (lossDelayMs)
    int64_t m_outageFromMs = 0, m_outagePeriodMs = 0;  // the outages' period
    int64_t m_outageAtMs = -1, m_outageUntilMs = -1;   // and the outage in it
    size_t m_queued = 0;  // bytes in the buffer, ours and others'
    size_t m_others = 0;  // others' bytes, ahead of ours
    int64_t m_credit = 0;
    int64_t m_tokens = 0, m_tokensAtMs = 0;  // the policer's bucket, in bits
    std::vector<int64_t> m_waits;  // of the first sender's packets that left the queue in this step
    int m_skipReportEvery = 0;
    int64_t m_nextSenderReportMs = 0;
};

}  // namespace mediamodel
