#include "RateAdjuster.h"

#include <algorithm>

#include "DelayDetector.h"

namespace avmedia {

namespace {

constexpr int kQueueMs = DelayDetector::kQueueMs;
constexpr int kRiseMs = DelayDetector::kRiseMs;

}  // namespace

void RateAdjuster::SetLimits(int maxKbps, int maxFrameRate) {
    if (maxKbps <= 0 || maxFrameRate <= 0) return;
    const bool first = m_maxKbps == 0;
    m_maxKbps = maxKbps;
    m_maxFrameRate = maxFrameRate;
    m_kbps = first ? maxKbps : std::clamp(m_kbps, double(LeastKbps()), double(maxKbps));
}

int RateAdjuster::FloorKbps() const { return std::min(m_maxKbps, std::max(kMinKbps, m_maxKbps / kFloorShare)); }

int RateAdjuster::LeastKbps() const { return m_narrow ? std::min(m_maxKbps, kNarrowestKbps) : FloorKbps(); }

int RateAdjuster::FrameRate() const {
    if (m_kbps >= FrameFloorKbps()) return m_maxFrameRate;
    return std::max(1, m_maxFrameRate / 2);
}

void RateAdjuster::NoneLost(int64_t nowMs) {
    // Clean, but near the rate a back-off found the climb waits for the whole figure, or, where none
    // came for kNearCreepMs (a low rate), creeps every other interval.
    m_interval.figure = m_interval.figure || !NearFound() ||
                        (nowMs - m_figureMs >= kNearCreepMs && nowMs - m_climbedMs >= 2 * kIntervalMs);
}

void RateAdjuster::Figure(int64_t nowMs) {
    m_interval.figure = true;
    m_figureMs = nowMs;
}

void RateAdjuster::HeavyLoss(int fractionLost) {
    m_interval.loss = std::max(m_interval.loss, std::min(fractionLost, 255));
}

void RateAdjuster::Queue(int queueMs, bool queued) {
    m_interval.queue = std::max(m_interval.queue, queueMs);
    m_interval.queued |= queued;
}

void RateAdjuster::GiveBack(double kbps, double foundKbps) {
    m_kbps = std::max(m_kbps, kbps);
    m_foundKbps = foundKbps;
    // The loss a policer's ceiling was set by may have been this, the way's: no ceiling is known.
    m_policedKbps = 0;
    m_ceilingMs = -1;
    m_calmCut = false;
    m_passedSinceMs = m_calmSinceMs = -1;
}

void RateAdjuster::SetFound(double kbps, bool byLoss) {
    m_foundKbps = kbps;
    m_cleanOverFound = 0;
    m_foundByLoss = byLoss;
    m_passedSinceMs = m_calmSinceMs = -1;
}

void RateAdjuster::LossFollowed(int64_t nowMs, bool calm) {
    // With no rate found (forgotten since the cut, a tenth more having got through, or none: the
    // loss was left as it was) there is no ceiling to hold the climb under nor to see passed: no
    // policer is remembered, or it would hold the climb to a creep for kPolicedMs. Nor where the
    // reader's trial began with the round trip risen: a buffer's, whose later cuts came calm.
    if (m_calmCut && calm && m_foundKbps > 0) {
        m_policedByDry = false;
        m_policedMs = nowMs;
        m_policedAtKbps = m_foundKbps;
    }
    m_calmCut = false;
}

void RateAdjuster::Told(const LossReader::Answer& answer, int fractionLost, bool calm, int64_t nowMs, Answers* a) {
    using Verdict = LossReader::Verdict;
    Figure(nowMs);
    if (answer.followed) LossFollowed(nowMs, answer.followedCalm);
    switch (answer.verdict) {
    case Verdict::kClean: break;
    case Verdict::kOverflow:
    case Verdict::kStale:
    case Verdict::kRun: Lossy(); break;
    case Verdict::kNotTheRate:
        Lossy();
        ForgetFound();
        break;
    case Verdict::kGivenBack:
        GiveBack(answer.kbps, answer.foundKbps);
        [[fallthrough]];
    case Verdict::kOnTheWay:
        // Over a tenth it is answered as any such loss: down by half of it.
        WayLoss();
        if (fractionLost > kHighLoss * 256) HeavyLoss(fractionLost);
        break;
    case Verdict::kCongested:
        Lossy();
        // The deepest cut says whether it was a policer's (the round trip calm).
        if (a->lossCut < 0 || answer.kbps < a->lossCut) a->lossCalm = calm;
        a->lossCut = a->lossCut < 0 ? answer.kbps : std::min(a->lossCut, answer.kbps);
        a->lossFound = a->lossFound < 0 ? answer.foundKbps : std::min(a->lossFound, answer.foundKbps);
        a->lossCarried = a->lossCarried < 0 ? answer.carriedKbps : std::min(a->lossCarried, answer.carriedKbps);
        break;
    }
}

void RateAdjuster::Told(const DelayDetector::Reading& reading, int receivedKbps, int sentKbps, int64_t nowMs,
                        Answers* a) {
    a->stallPassed |= reading.passed;
    a->firstCut |= reading.firstCut;
    const bool queued = reading.queued;
    // A report sent under a rate tells nothing of whether the link carries it.
    const bool risen = reading.queueMs > DelayDetector::kRiseMs;
    if (!queued && PassesFound(receivedKbps, sentKbps)) a->foundPassed = true;
    else if (receivedKbps >= 0 && (queued || SentPastFound(sentKbps))) a->foundShort = true;
    if (!queued && PassesCeiling(receivedKbps, sentKbps, nowMs)) a->ceilingPassed = true;
    else if (receivedKbps >= 0 && (queued || SentPastCeiling(sentKbps))) a->ceilingShort = true;
    if (!queued && CarriesFound(receivedKbps, sentKbps, reading.queueMs)) a->foundCalm = true;
    else if (receivedKbps >= 0 && (queued || risen || SentAtFound(sentKbps))) a->foundBusy = true;
    Queue(reading.queueMs, queued);
    if (!queued) return;
    a->queued = true;
    if (receivedKbps < 0) return;
    a->queuedReceived = a->queuedReceived < 0 ? receivedKbps : std::min(a->queuedReceived, receivedKbps);
    const double rate = Drain(receivedKbps, reading.queueMs);
    a->backOff = a->backOff < 0 ? rate : std::min(a->backOff, rate);
}

void RateAdjuster::Police(double kbps, int64_t nowMs) {
    m_policedKbps = Policed(nowMs) && m_policedKbps > 0 ? std::min(m_policedKbps, kbps) : kbps;
    m_ceilingMs = nowMs;
    m_ceilingPassedSinceMs = -1;
}

void RateAdjuster::ForgetPolicer() {
    m_policedMs = m_ceilingMs = m_ceilingPassedSinceMs = -1;
    m_policedKbps = m_policedAtKbps = 0;
    m_policedByDry = false;
}

void RateAdjuster::ForgetFound() {
    m_foundKbps = 0;
    m_cleanOverFound = 0;
    m_passedSinceMs = m_calmSinceMs = -1;
}

bool RateAdjuster::CarriesFound(int receivedKbps, int sentKbps, int queueMs) const {
    return m_foundKbps > 0 && receivedKbps >= m_foundKbps && receivedKbps >= kShortfall * sentKbps &&
           queueMs <= DelayDetector::kRiseMs;
}

bool RateAdjuster::PassesCeiling(int receivedKbps, int sentKbps, int64_t nowMs) const {
    const double ceiling = Ceiling();
    return Policed(nowMs) && ceiling > 0 && receivedKbps > kGoneOver * ceiling &&
           receivedKbps >= kShortfall * sentKbps;
}

bool RateAdjuster::PassesFound(int receivedKbps, int sentKbps) const {
    // A tenth more got through than a back-off found, all that was sent: that rate tells nothing
    // more of the link (the climb passed it, or it was what the link carried while something else
    // held it: a step's gap in arrivals, a burst of others' traffic).
    return m_foundKbps > 0 && receivedKbps > kFoundPassed * m_foundKbps && receivedKbps >= kShortfall * sentKbps;
}

double RateAdjuster::Drain(int receivedKbps, int queueMs) const {
    // Under what got through by the queue's share of it, so that it drains within about kDrainMs.
    const double drains = std::clamp(1.0 - double(queueMs) / kDrainMs, kDeepestDrain, 1.0);
    return QueueBackOff(kBackOff * receivedKbps * drains);
}

bool RateAdjuster::NearFound() const {
    return m_cutFromKbps == 0 && m_foundKbps > 0 && m_kbps >= kNearFrom * m_foundKbps &&
           m_kbps <= kNearTo * m_foundKbps;
}

void RateAdjuster::Climb(bool creep) {
    // Near what got through at the last back-off the link may be full again soon: the rate creeps,
    // so the queue builds slowly and is seen before it overflows. What a stall's first cut took
    // is given back at the full pace.
    if (m_cutFromKbps > 0 && m_kbps >= m_cutFromKbps) m_cutFromKbps = 0;
    m_kbps = creep || NearFound() ? m_kbps * kNearClimb + 1 : m_kbps * kClimb + 1;
    if (m_cutFromKbps > 0) m_kbps = std::min(m_kbps, m_cutFromKbps);
}

double RateAdjuster::QueueBackOff(double rate) const {
    // What got through is a noisy figure while a queue overflows (the repairs and the other
    // streams take their share), and halving the frame rate costs every receiver half its
    // pictures: only a queue that stood so long that the link must be narrower than the floor
    // takes the rate under it, and under the rate's own floor when the link is narrower still
    // (pictures keep coming at the halved frame rate under any cap, instead of overflowing it).
    if (Standing()) return std::max(rate, double(std::min(m_maxKbps, kNarrowestKbps)));
    return std::max(rate, std::min(double(FrameFloorKbps()), m_kbps));
}

void RateAdjuster::Apply(const Answers& a, int64_t nowMs) {
    if (!m_started) {
        m_started = true;
        m_intervalStart = nowMs;
    }
    if (a.foundShort || !a.foundPassed) {
        if (a.foundShort) m_passedSinceMs = -1;
    } else if (m_passedSinceMs < 0) {
        m_passedSinceMs = nowMs;
    }
    if (a.foundBusy || !a.foundCalm) {
        if (a.foundBusy) m_calmSinceMs = -1;
    } else if (m_calmSinceMs < 0) {
        m_calmSinceMs = nowMs;
    }
    const bool calm = !m_foundByLoss && a.foundCalm && !a.foundBusy && nowMs - m_calmSinceMs >= kCalmHeldMs;
    if ((a.foundPassed && !a.foundShort && (!m_foundByLoss || nowMs - m_passedSinceMs >= kFoundHeldMs)) || calm)
        ForgetFound();
    if (a.ceilingShort || !a.ceilingPassed) {
        if (a.ceilingShort) m_ceilingPassedSinceMs = -1;
    } else if (m_ceilingPassedSinceMs < 0) {
        m_ceilingPassedSinceMs = nowMs;
    }
    if (m_ceilingPassedSinceMs >= 0 && nowMs - m_ceilingPassedSinceMs >= kPolicerGoneMs) {
        // The policer is gone: the climb is its own again.
        ForgetPolicer();
    }
    if (a.lossCut >= 0) {
        // Loss that follows the rate: under what got through, as a full link is answered. The
        // figure after it tells whether it followed.
        m_kbps = std::min(m_kbps, a.lossCut);
        // A policer's loss again: the climb stops under what got through, as after its bucket
        // ran dry (the repairs counted: they got through too).
        if (a.lossCalm && Policed(nowMs)) Police(a.lossCarried, nowMs);
        // A policer met only by a dry bucket's answer, and the loss after it comes with the round
        // trip risen: a buffer overflowed (its queue rose as it filled), no policer.
        if (!a.lossCalm && m_policedByDry) ForgetPolicer();
        SetFound(a.lossFound, true);
        m_calmCut = a.lossCalm;
        m_cutFromKbps = 0;
        m_cutMs = nowMs;
        m_interval.backedOff = true;
    }
    if (m_dipping && nowMs - m_dryCutMs >= kDipMs) m_dipping = false;
    if (a.policerDry && a.lossCut < 0 && !a.queued && (m_dryCutMs < 0 || nowMs - m_dryCutMs >= kDryCutMs)) {
        // The loss figure that tells of it counts packets sent before this cut: it is of the rate
        // before, and the figure after tells whether the cut was deep enough.
        m_kbps *= kDryCut;
        m_cutFromKbps = 0;
        m_cutMs = m_dryCutMs = nowMs;
        m_dipping = true;
        m_policedByDry = !Policed(nowMs);
        Police(m_kbps, nowMs);
        m_policedMs = nowMs;
        m_interval.backedOff = true;
    }
    if (a.stallPassed && !a.queued && a.lossCut < 0 && m_cutFromKbps > 0) {
        // A stall, not a queue: what its first cut took is given back as the round trip is back.
        m_kbps = std::max(m_kbps, m_cutFromKbps);
        m_cutFromKbps = 0;
    }
    if (a.firstCut && !a.queued) {
        m_cutFromKbps = std::max(m_cutFromKbps, m_kbps);
        m_kbps *= kFirstCut;
        m_interval.backedOff = true;
    }
    if (a.queued && a.queuedReceived >= 0) {
        // While the link stays full what gets through stays the same, so a back-off repeated on
        // the next reports does not compound.
        m_kbps = std::min(m_kbps, a.backOff);
        SetFound(a.queuedReceived, false);
        m_cutFromKbps = 0;
        m_cutMs = nowMs;
        m_interval.backedOff = true;
    } else if (a.queued && !m_interval.backedOff) {
        // No rate known: down from the rate sent, once an interval.
        SetFound(m_kbps, false);
        m_cutFromKbps = 0;
        m_kbps = QueueBackOff(m_kbps * kBackOff);
        m_cutMs = nowMs;
        m_interval.backedOff = true;
    }
    if (nowMs - m_intervalStart >= kIntervalMs) Weigh(nowMs);
    // Under the floor only while a narrow link keeps it there; climbed back over it, the floor holds.
    if (m_kbps < FloorKbps()) m_narrow = m_narrow || (a.queued && Standing());
    else m_narrow = false;
    m_kbps = std::clamp(m_kbps, double(LeastKbps()), double(m_maxKbps));
    // Not the full size while the climb creeps near a rate under a third that a back-off found, nor
    // before the rate held over a third for kGrowHeldMs: the full size's key frame would overflow a
    // policer the climb runs into, and the loss take the size back at once.
    const double third = double(m_maxKbps) / kThird;
    const bool keyLost = m_keyLostMs >= 0 && nowMs - m_keyLostMs < kKeyLostMs;
    const bool over = m_kbps > third && !(NearFound() && m_foundKbps <= third) && !keyLost;
    if (!over) m_overThirdSinceMs = -1;
    else if (m_overThirdSinceMs < 0) m_overThirdSinceMs = nowMs;
    if (m_kbps < double(m_maxKbps) / kQuarter || keyLost)
        m_scale = 2;
    else if (over && nowMs - m_overThirdSinceMs >= kGrowHeldMs)
        m_scale = 1;
}

void RateAdjuster::Weigh(int64_t nowMs) {
    const int64_t intervalStart = m_intervalStart;
    m_intervalStart = nowMs;
    const Interval& in = m_interval;
    const double loss = std::max(in.loss, 0) / 256.0;
    // No report holds the rate; a back-off in the interval had the last word. Loss told in the
    // interval after a queue is mostly what the queue's overflow dropped, which its back-off
    // answered already. Reports without a loss figure hold the climb until one comes: a clean
    // one takes the climbs held, a lossy one drops them. Loss on the way, with the round trip
    // at the path's least, is repaired: it does not hold the climb.
    const bool weighed = in.reported && !in.backedOff && in.queue <= kQueueMs;
    if (weighed && loss > kHighLoss && m_standingIntervals == 0) {
        m_kbps *= 1.0 - kLossShareCut * loss;
        m_heldClimbs = 0;
    } else if (weighed && !in.figure) {
        if (in.queue <= kQueueMs / 2) m_heldClimbs = std::min(m_heldClimbs + 1, kMaxHeldClimbs);
    } else if (weighed && !in.lossy && loss < kLowLoss &&
               (in.wayLoss ? in.queue >= 0 && in.queue <= kRiseMs : in.queue <= kQueueMs / 2)) {
        // Near the rate a back-off found, one creep a figure: the link may be full again soon,
        // even when that creep passes it (the climbs held there were creeps too).
        const bool policed = Policed(nowMs), near = NearFound() || policed;
        const double before = m_kbps;
        // Clean figures sent over the rate a queue found, the round trip at its least: the link
        // carries more than it (a cap lifted). What got through passes it by a tenth only once the
        // creep took the rate there, a step a figure, and the path's own loss cut the creep first.
        if (m_foundKbps > 0 && !m_foundByLoss && !in.wayLoss && m_figureMs > intervalStart && before > m_foundKbps &&
            in.queue >= 0 && in.queue <= kRiseMs && ++m_cleanOverFound >= kCleanOverFound)
            ForgetFound();
        for (int i = 0; i <= m_heldClimbs && (i == 0 || (!near && !NearFound())); ++i) Climb(policed);
        // Under a policer the climb stops where its loss was: its bucket hides a climb past it for
        // seconds, and then drops the repairs of the pictures too.
        if (policed && m_policedKbps > 0 && nowMs - m_ceilingMs < kCeilingHeldMs)
            m_kbps = std::max(before, std::min(m_kbps, m_policedKbps));
        m_climbedMs = nowMs;
        m_heldClimbs = 0;
    } else if (in.reported) {
        m_heldClimbs = 0;
    }
    // A queue stands from the interval that first showed it until a report shows the round
    // trip back near its least: a second without a report (a loaded receiver), or whose
    // reports read the full link as not quite full (a shortfall or loss about the threshold),
    // does not end it.
    if (in.queued && m_standingSinceMs < 0) m_standingSinceMs = intervalStart;
    else if (!in.queued && in.reported && in.queue <= kQueueMs) m_standingSinceMs = -1;
    m_standingIntervals = m_standingSinceMs < 0 ? 0 : int((nowMs - m_standingSinceMs) / kIntervalMs);
    m_interval = Interval();
}

}  // namespace avmedia
