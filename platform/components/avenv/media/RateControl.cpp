#include "RateControl.h"

#include <algorithm>

namespace avmedia {

void RateController::SetLimits(int maxKbps, int maxFrameRate) {
    if (maxKbps <= 0 || maxFrameRate <= 0) return;
    const bool first = m_maxKbps == 0;
    m_maxKbps = maxKbps;
    m_maxFrameRate = maxFrameRate;
    m_kbps = first ? maxKbps : std::clamp(m_kbps, double(LeastKbps()), double(maxKbps));
}

int RateController::FloorKbps() const { return std::min(m_maxKbps, std::max(kMinKbps, m_maxKbps / 20)); }

int RateController::LeastKbps() const { return m_narrow ? std::min(m_maxKbps, kNarrowestKbps) : FloorKbps(); }

int RateController::QueueMs() const {
    int worst = -1;
    for (const auto& [receiver, path] : m_paths) worst = std::max(worst, path.queueMs);
    return worst;
}

bool RateController::Queued() const {
    for (const auto& [receiver, path] : m_paths)
        if (path.queued) return true;
    return false;
}

bool RateController::Queued(uint32_t receiver) const {
    const auto it = m_paths.find(receiver);
    return it != m_paths.end() && it->second.queued;
}

void RateController::QueuedReceivers(std::vector<uint32_t>* out) const {
    out->clear();
    for (const auto& [receiver, path] : m_paths)
        if (path.queued) out->push_back(receiver);
}

int RateController::RoundTripMs(uint32_t receiver) const {
    const auto it = m_paths.find(receiver);
    return it == m_paths.end() ? -1 : it->second.rttMs;
}

int RateController::RoundTripMs() const {
    int worst = -1;
    for (const auto& [receiver, path] : m_paths) worst = std::max(worst, path.rttMs);
    return worst;
}

int RateController::FrameRate() const {
    if (m_kbps >= FrameFloorKbps()) return m_maxFrameRate;
    return std::max(1, m_maxFrameRate / 2);
}

void RateController::OnReport(uint32_t receiver, int fractionLost, int rttMs, int receivedKbps, int sentKbps,
                              int64_t lossSinceMs, int newlyLost) {
    if (m_pending.size() >= kMaxPending) m_pending.erase(m_pending.begin());
    m_pending.push_back({receiver, fractionLost, rttMs, receivedKbps, sentKbps, lossSinceMs, newlyLost});
}

namespace {

// The loss a path's own way may show: what was learned of it, and a margin for a figure's spread.
double WayBound(double wayLoss) {
    return std::max(wayLoss * (1.0 + RateController::kWayMargin), wayLoss + RateController::kLowLoss);
}

}  // namespace

bool RateController::OnTheWay(const Path& path, int fractionLost, int64_t nowMs) const {
    return path.wayLoss >= 0 && nowMs - path.wayLossMs <= kWayLossMs && fractionLost / 256.0 <= WayBound(path.wayLoss);
}

RateController::Loss RateController::WeighLoss(Path& path, const Report& report, int64_t nowMs) {
    const double loss = report.fractionLost / 256.0;
    if (path.trying && report.fractionLost == 0) {
        // None lost since the cut (or even before it): the loss followed the rate.
        path.trying = false;
        return Loss::kClean;
    }
    // A figure that counts packets sent before the last cut tells nothing of the rate since.
    // The figure after the one that was answered counts from the packet after that one's last, sent
    // about a round trip before the answer.
    const bool since = m_cutMs < 0 || (report.lossSinceMs >= 0
                                           ? report.lossSinceMs + std::max(report.rttMs, 0) + kIntervalMs / 10 >= m_cutMs
                                           : nowMs - m_cutMs > kIntervalMs);
    if (!since) return Loss::kStale;
    if (path.trying) {
        // Worse than before it (the figure it answered may have counted the path before it
        // changed), or fallen but still heavy: further down. About as much at the lower rate, or
        // some each time over two figures: the way's, and the cut is given back. Less, but not
        // none: a lossy way wobbles as much; the next figure tells.
        if (loss > kRose * path.triedLoss + kLowLoss || (loss < kFell * path.triedLoss && loss > kHighLoss))
            return Loss::kCongested;
        path.afterSum += loss;
        ++path.afterCount;
        const double mean = path.afterSum / path.afterCount;
        if (loss < kFell * path.triedLoss && !OnTheWay(path, report.fractionLost, nowMs) &&
            (path.afterCount < 2 || mean < kLowLoss))
            return Loss::kStale;
        path.trying = false;
        path.wayLoss = std::max(mean, kLowLoss);
        path.wayLossMs = nowMs;
        m_kbps = std::max(m_kbps, path.triedFromKbps);
        m_foundKbps = path.triedFoundKbps;
        return Loss::kOnTheWay;
    }
    if (OnTheWay(path, report.fractionLost, nowMs)) {
        path.wayLoss = 0.75 * path.wayLoss + 0.25 * loss;
        path.wayLossMs = nowMs;
        return Loss::kOnTheWay;
    }
    return Loss::kCongested;
}

bool RateController::ReadPath(const Report& report, int64_t nowMs, Path** read, bool* firstCut, bool* passed) {
    const int rttMs = report.rttMs;
    auto it = m_paths.find(report.receiver);
    if (it == m_paths.end()) {
        if (m_paths.size() >= kMaxPaths) return false;  // idle ones go at the next weighing
        it = m_paths.emplace(report.receiver, Path()).first;
    }
    Path& path = it->second;
    const int sent = report.sentKbps >= 0 ? report.sentKbps : BitrateKbps();
    const bool shortfall = report.receivedKbps >= 0 && report.receivedKbps < kShortfall * sent;
    const bool overflow = report.fractionLost >= kHighLoss * 256;
    const bool lossy = report.fractionLost >= kLowLoss * 256 && !OnTheWay(path, report.fractionLost, nowMs);
    // Only a rise with everything sent getting through may stand as the path's own length.
    path.trend.Add(nowMs, rttMs, !shortfall && !lossy);
    // Fast growth shows sooner than the trend: up by kGrowMs in each of the last two reports, so
    // that neither a step nor a stall (one report up, then level or down again) reads as one.
    const int previousRtt = path.rttMs;
    const bool fast = path.rttMs >= 0 && path.rttBefore >= 0 && rttMs - path.rttMs >= kGrowMs &&
                      path.rttMs - path.rttBefore >= kGrowMs;
    path.rttBefore = path.rttMs;
    path.rttMs = rttMs;
    path.seenMs = nowMs;
    path.queueMs = int(std::min<int64_t>(rttMs - path.trend.LeastMs(), INT32_MAX));
    const bool above = path.queueMs > kRiseMs;
    // The slope of the span may hold a step (a longer route): a round trip that fell by more than a
    // wobble since the last report, or that did not rise while the link carried all that was sent,
    // is no queue growing now.
    const bool carried = report.receivedKbps < 0 || report.receivedKbps >= sent;
    const bool still = previousRtt >= 0 && (previousRtt - rttMs > kFlatMs || (rttMs <= previousRtt && carried));
    const bool growing = (above && path.trend.Growing() && !still) || (path.queueMs > kQueueMs && fast);
    const bool risen = path.queueMs > kQueueMs && (growing || shortfall);
    // A queue that stood for seconds and still stands, with less getting through than was sent, is
    // a full buffer that drops what overflows it: its round trip no longer grows.
    const bool full =
        m_standingIntervals >= kStandingIntervals && report.receivedKbps >= 0 && report.receivedKbps < sent;
    path.queued = growing || (path.queueMs > kQueueMs && (overflow || (shortfall && path.risen) || full));
    *firstCut = risen && !path.queued && !path.cut;
    const bool wasCut = path.cut;
    path.cut = path.queueMs > kQueueMs && (path.cut || *firstCut || path.queued);
    *passed = wasCut && !path.cut && path.queueMs <= kRiseMs && !shortfall;
    path.risen = risen;
    *read = &path;
    return true;
}

bool RateController::NearFound() const {
    return m_cutFromKbps == 0 && m_foundKbps > 0 && m_kbps >= 0.9 * m_foundKbps && m_kbps <= 1.5 * m_foundKbps;
}

void RateController::Climb() {
    // Near what got through at the last back-off the link may be full again soon: the rate creeps,
    // so the queue builds slowly and is seen before it overflows. What a stall's first cut took
    // is given back at the full pace.
    if (m_cutFromKbps > 0 && m_kbps >= m_cutFromKbps) m_cutFromKbps = 0;
    const bool near = NearFound();
    m_kbps = near ? m_kbps * kNearClimb + 1 : m_kbps * kClimb + 1;
    if (m_cutFromKbps > 0) m_kbps = std::min(m_kbps, m_cutFromKbps);
}

double RateController::QueueBackOff(double rate) const {
    // What got through is a noisy figure while a queue overflows (the repairs and the other
    // streams take their share), and halving the frame rate costs every receiver half its
    // pictures: only a queue that stood so long that the link must be narrower than the floor
    // takes the rate under it, and under the rate's own floor when the link is narrower still
    // (pictures keep coming at the halved frame rate under any cap, instead of overflowing it).
    if (m_standingIntervals >= kStandingIntervals) return std::max(rate, double(std::min(m_maxKbps, kNarrowestKbps)));
    return std::max(rate, std::min(double(FrameFloorKbps()), m_kbps));
}

bool RateController::Update(int64_t nowMs) {
    if (m_maxKbps == 0) return false;
    if (!m_started) {
        m_started = true;
        m_intervalStart = nowMs;
    }
    const int kbps = BitrateKbps(), frameRate = FrameRate(), scale = m_scale;
    // A queue is answered as soon as the reports show it: every second it stands costs the frames
    // its overflow drops. Loss and the climb are weighed once an interval.
    bool queued = false;
    int queuedReceived = -1;  // the least rate that reached a receiver behind a queue
    double backOff = -1;      // and the least rate that drains the queues
    bool firstCut = false;
    double lossCut = -1;  // the least rate that loss following the rate asks
    double lossFound = -1;
    bool stallPassed = false;  // a rise that cost a first cut is gone
    bool foundPassed = false;  // a report showed the link carrying more than the last back-off found
    for (const Report& report : m_pending) {
        m_intervalReported = true;
        Path* path = nullptr;
        bool cut = false, passed = false;
        const bool known = report.rttMs >= 0 && ReadPath(report, nowMs, &path, &cut, &passed);
        stallPassed |= passed;
        if (report.fractionLost < 0 && report.newlyLost == 0) {
            // None lost since the receiver's previous report: clean, but near the rate a back-off
            // found the climb waits for the whole figure, or, where none came for kNearCreepMs (a
            // low rate), creeps every other interval.
            m_intervalFigure = m_intervalFigure || !NearFound() ||
                               (nowMs - m_figureMs >= kNearCreepMs && nowMs - m_climbedMs >= 2 * kIntervalMs);
        } else if (report.fractionLost >= 0) {
            m_intervalFigure = true;
            m_figureMs = nowMs;
            if (!known) {
                // No path to read it against: the loss alone.
                m_intervalLoss = std::max(m_intervalLoss, std::min(report.fractionLost, 255));
            } else if (report.fractionLost < kLowLoss * 256 && !path->trying) {
                // Clean.
            } else if (path->queued) {
                m_intervalLossy = true;  // a queue's overflow: its back-off answers it
            } else {
                switch (WeighLoss(*path, report, nowMs)) {
                case Loss::kClean: break;
                case Loss::kOnTheWay:
                    // Over a tenth it is answered as any such loss: down by half of it.
                    m_intervalWayLoss = true;
                    if (report.fractionLost > kHighLoss * 256)
                        m_intervalLoss = std::max(m_intervalLoss, std::min(report.fractionLost, 255));
                    break;
                case Loss::kStale: m_intervalLossy = true; break;
                case Loss::kCongested: {
                    m_intervalLossy = true;
                    // What got through of what was sent, by the figure: the rate that got through
                    // over the last report alone is noisy (a stall, the coder's own pace).
                    const int sent = report.sentKbps >= 0 ? std::min(report.sentKbps, BitrateKbps()) : BitrateKbps();
                    const double received = sent * (1.0 - report.fractionLost / 256.0);
                    const double rate = kLossBackOff * received;
                    if (!path->trying) {
                        path->trying = true;
                        path->triedFromKbps = m_kbps;
                        path->triedFoundKbps = m_foundKbps;
                    }
                    path->triedLoss = report.fractionLost / 256.0;
                    path->afterSum = 0;
                    path->afterCount = 0;
                    lossCut = lossCut < 0 ? rate : std::min(lossCut, rate);
                    lossFound = lossFound < 0 ? received : std::min(lossFound, received);
                    break;
                }
                }
            }
        }
        if (!known) continue;
        firstCut |= cut;
        // A tenth more got through than a back-off found, all that was sent: that rate tells
        // nothing more of the link (the climb passed it, or it was what the link carried while
        // something else held it: a step's gap in arrivals, a burst of others' traffic).
        const int sentKbps = report.sentKbps >= 0 ? report.sentKbps : BitrateKbps();
        if (!path->queued && m_foundKbps > 0 && report.receivedKbps > kFoundPassed * m_foundKbps &&
            report.receivedKbps >= kShortfall * sentKbps)
            foundPassed = true;
        const int queue = path->queueMs;
        m_intervalQueue = std::max(m_intervalQueue, queue);
        if (!path->queued) continue;
        queued = true;
        m_intervalQueued = true;
        if (report.receivedKbps < 0) continue;
        queuedReceived = queuedReceived < 0 ? report.receivedKbps : std::min(queuedReceived, report.receivedKbps);
        // Under what got through by the queue's share of it, so that it drains within about
        // kDrainMs.
        const double drains = std::clamp(1.0 - double(queue) / kDrainMs, kDeepestDrain, 1.0);
        const double rate = QueueBackOff(kBackOff * report.receivedKbps * drains);
        backOff = backOff < 0 ? rate : std::min(backOff, rate);
    }
    m_pending.clear();
    if (foundPassed) m_foundKbps = 0;
    if (lossCut >= 0) {
        // Loss that follows the rate: under what got through, as a full link is answered. The
        // figure after it tells whether it followed.
        m_kbps = std::min(m_kbps, lossCut);
        m_foundKbps = lossFound;
        m_cutFromKbps = 0;
        m_cutMs = nowMs;
        m_intervalBackedOff = true;
    }
    if (stallPassed && !queued && lossCut < 0 && m_cutFromKbps > 0) {
        // A stall, not a queue: what its first cut took is given back as the round trip is back.
        m_kbps = std::max(m_kbps, m_cutFromKbps);
        m_cutFromKbps = 0;
    }
    if (firstCut && !queued) {
        m_cutFromKbps = std::max(m_cutFromKbps, m_kbps);
        m_kbps *= kFirstCut;
        m_intervalBackedOff = true;
    }
    if (queued && queuedReceived >= 0) {
        // While the link stays full what gets through stays the same, so a back-off repeated on
        // the next reports does not compound.
        m_kbps = std::min(m_kbps, backOff);
        m_foundKbps = queuedReceived;
        m_cutFromKbps = 0;
        m_cutMs = nowMs;
        m_intervalBackedOff = true;
    } else if (queued && !m_intervalBackedOff) {
        // No rate known: down from the rate sent, once an interval.
        m_foundKbps = m_kbps;
        m_cutFromKbps = 0;
        m_kbps = QueueBackOff(m_kbps * kBackOff);
        m_cutMs = nowMs;
        m_intervalBackedOff = true;
    }
    if (nowMs - m_intervalStart >= kIntervalMs) {
        for (auto it = m_paths.begin(); it != m_paths.end();)
            it = nowMs - it->second.seenMs > kPathIdleMs ? m_paths.erase(it) : std::next(it);
        const int64_t intervalStart = m_intervalStart;
        m_intervalStart = nowMs;
        const double loss = std::max(m_intervalLoss, 0) / 256.0;
        // No report holds the rate; a back-off in the interval had the last word. Loss told in the
        // interval after a queue is mostly what the queue's overflow dropped, which its back-off
        // answered already. Reports without a loss figure hold the climb until one comes: a clean
        // one takes the climbs held, a lossy one drops them. Loss on the way, with the round trip
        // at the path's least, is repaired: it does not hold the climb.
        const bool weighed = m_intervalReported && !m_intervalBackedOff && m_intervalQueue <= kQueueMs;
        if (weighed && loss > kHighLoss && m_standingIntervals == 0) {
            m_kbps *= 1.0 - 0.5 * loss;
            m_heldClimbs = 0;
        } else if (weighed && !m_intervalFigure) {
            if (m_intervalQueue <= kQueueMs / 2) m_heldClimbs = std::min(m_heldClimbs + 1, kMaxHeldClimbs);
        } else if (weighed && !m_intervalLossy && loss < kLowLoss &&
                   (m_intervalWayLoss ? m_intervalQueue >= 0 && m_intervalQueue <= kRiseMs
                                      : m_intervalQueue <= kQueueMs / 2)) {
            // Near the rate a back-off found, one creep a figure: the link may be full again soon,
            // even when that creep passes it (the climbs held there were creeps too).
            const bool near = NearFound();
            for (int i = 0; i <= m_heldClimbs && (i == 0 || (!near && !NearFound())); ++i) Climb();
            m_climbedMs = nowMs;
            m_heldClimbs = 0;
        } else if (m_intervalReported) {
            m_heldClimbs = 0;
        }
        // A queue stands from the interval that first showed it until a report shows the round
        // trip back near its least: a second without a report (a loaded receiver), or whose
        // reports read the full link as not quite full (a shortfall or loss about the threshold),
        // does not end it.
        if (m_intervalQueued && m_standingSinceMs < 0) m_standingSinceMs = intervalStart;
        else if (!m_intervalQueued && m_intervalReported && m_intervalQueue <= kQueueMs) m_standingSinceMs = -1;
        m_standingIntervals = m_standingSinceMs < 0 ? 0 : int((nowMs - m_standingSinceMs) / kIntervalMs);
        m_intervalReported = false;
        m_intervalFigure = m_intervalLossy = m_intervalWayLoss = false;
        m_intervalLoss = -1;
        m_intervalQueue = -1;
        m_intervalQueued = false;
        m_intervalBackedOff = false;
    }
    // Under the floor only while a narrow link keeps it there; climbed back over it, the floor holds.
    if (m_kbps < FloorKbps()) m_narrow = m_narrow || (queued && m_standingIntervals >= kStandingIntervals);
    else m_narrow = false;
    m_kbps = std::clamp(m_kbps, double(LeastKbps()), double(m_maxKbps));
    if (m_kbps < m_maxKbps / 4.0)
        m_scale = 2;
    else if (m_kbps > m_maxKbps / 3.0)
        m_scale = 1;
    return BitrateKbps() != kbps || FrameRate() != frameRate || m_scale != scale;
}

}  // namespace avmedia
