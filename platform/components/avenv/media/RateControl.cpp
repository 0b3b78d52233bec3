#include "RateControl.h"

#include <algorithm>

namespace avmedia {

void RateController::SetLimits(int maxKbps, int maxFrameRate) {
    if (maxKbps <= 0 || maxFrameRate <= 0) return;
    const bool first = m_maxKbps == 0;
    m_maxKbps = maxKbps;
    m_maxFrameRate = maxFrameRate;
    m_kbps = first ? maxKbps : std::clamp(m_kbps, double(FloorKbps()), double(maxKbps));
}

int RateController::FloorKbps() const { return std::min(m_maxKbps, std::max(kMinKbps, m_maxKbps / 20)); }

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

void RateController::OnReport(uint32_t receiver, int fractionLost, int rttMs, int receivedKbps, int sentKbps) {
    if (m_pending.size() >= kMaxPending) m_pending.erase(m_pending.begin());
    m_pending.push_back({receiver, fractionLost, rttMs, receivedKbps, sentKbps});
}

bool RateController::ReadPath(const Report& report, int64_t nowMs, Path** read, bool* firstCut) {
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
    const bool lossy = report.fractionLost >= kLowLoss * 256;
    // Only a rise with everything sent getting through may stand as the path's own length.
    path.trend.Add(nowMs, rttMs, !shortfall && !lossy);
    // Fast growth shows sooner than the trend: up by kGrowMs in each of the last two reports, so
    // that neither a step nor a stall (one report up, then level or down again) reads as one.
    const bool fast = path.rttMs >= 0 && path.rttBefore >= 0 && rttMs - path.rttMs >= kGrowMs &&
                      path.rttMs - path.rttBefore >= kGrowMs;
    path.rttBefore = path.rttMs;
    path.rttMs = rttMs;
    path.seenMs = nowMs;
    path.queueMs = int(std::min<int64_t>(rttMs - path.trend.LeastMs(), INT32_MAX));
    const bool above = path.queueMs > kRiseMs;
    const bool growing = (above && path.trend.Growing()) || (path.queueMs > kQueueMs && fast);
    path.grew = above && (path.grew || growing);
    const bool risen = path.queueMs > kQueueMs && (growing || shortfall);
    path.queued = growing || (above && lossy && path.grew) ||
                  (path.queueMs > kQueueMs && (overflow || (shortfall && path.risen)));
    *firstCut = risen && !path.queued && !path.cut;
    path.cut = path.queueMs > kQueueMs && (path.cut || *firstCut || path.queued);
    path.risen = risen;
    *read = &path;
    return true;
}

void RateController::Climb() {
    // Near what got through at the last back-off the link may be full again soon: the rate creeps,
    // so the queue builds slowly and is seen before it overflows. What a stall's first cut took
    // is given back at the full pace.
    if (m_cutFromKbps > 0 && m_kbps >= m_cutFromKbps) m_cutFromKbps = 0;
    const bool near = m_cutFromKbps == 0 && m_foundKbps > 0 && m_kbps >= 0.9 * m_foundKbps &&
                      m_kbps <= 1.5 * m_foundKbps;
    m_kbps = near ? m_kbps * kNearClimb + 1 : m_kbps * kClimb + 1;
    if (m_cutFromKbps > 0) m_kbps = std::min(m_kbps, m_cutFromKbps);
}

double RateController::QueueBackOff(double rate) const {
    // What got through is a noisy figure while a queue overflows (the repairs and the other
    // streams take their share), and halving the frame rate costs every receiver half its
    // pictures: only a queue that stood so long that the link must be narrower than the floor
    // takes the rate under it.
    const double floor = m_standingIntervals < kStandingIntervals ? FrameFloorKbps() : 0.0;
    return std::max(rate, std::min(floor, m_kbps));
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
    for (const Report& report : m_pending) {
        m_intervalReported = true;
        m_intervalLoss = std::max(m_intervalLoss, std::min(report.fractionLost, 255));
        Path* path = nullptr;
        bool cut = false;
        if (report.rttMs < 0 || !ReadPath(report, nowMs, &path, &cut)) continue;
        firstCut |= cut;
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
        m_intervalBackedOff = true;
    } else if (queued && !m_intervalBackedOff) {
        // No rate known: down from the rate sent, once an interval.
        m_foundKbps = m_kbps;
        m_cutFromKbps = 0;
        m_kbps = QueueBackOff(m_kbps * kBackOff);
        m_intervalBackedOff = true;
    }
    if (nowMs - m_intervalStart >= kIntervalMs) {
        for (auto it = m_paths.begin(); it != m_paths.end();)
            it = nowMs - it->second.seenMs > kPathIdleMs ? m_paths.erase(it) : std::next(it);
        m_intervalStart = nowMs;
        const double loss = std::max(m_intervalLoss, 0) / 256.0;
        // No report holds the rate; a back-off in the interval had the last word. Loss told in the
        // interval after a queue is mostly what the queue's overflow dropped, which its back-off
        // answered already. Loss under a tenth with the round trip at the path's least is loss on
        // the way, which the repairs cover: it does not hold the climb.
        if (m_intervalReported && !m_intervalBackedOff && m_intervalQueue <= kQueueMs) {
            if (loss > kHighLoss && m_standingIntervals == 0)
                m_kbps *= 1.0 - 0.5 * loss;
            else if (loss < kLowLoss ? m_intervalQueue <= kQueueMs / 2
                                     : loss <= kHighLoss && m_intervalQueue >= 0 && m_intervalQueue <= kRiseMs)
                Climb();
        }
        m_standingIntervals = m_intervalQueued ? m_standingIntervals + 1 : 0;
        m_intervalReported = false;
        m_intervalLoss = -1;
        m_intervalQueue = -1;
        m_intervalQueued = false;
        m_intervalBackedOff = false;
    }
    m_kbps = std::clamp(m_kbps, double(FloorKbps()), double(m_maxKbps));
    if (m_kbps < m_maxKbps / 4.0)
        m_scale = 2;
    else if (m_kbps > m_maxKbps / 3.0)
        m_scale = 1;
    return BitrateKbps() != kbps || FrameRate() != frameRate || m_scale != scale;
}

}  // namespace avmedia
