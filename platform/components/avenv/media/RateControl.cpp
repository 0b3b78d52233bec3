/*
 * Turns receivers' reports and failed repairs into changes of the sending rate. Both are only
 * queued as they come in; nothing moves until Update drains the two queues, reports first, since a
 * failed repair is judged by the loss and delay those reports left in the receiver's path. Each
 * report passes through the path's delay reader and then its loss reader, and what they find
 * collects in one set of answers that the adjuster applies once per update. The const queries read
 * the state the last update left.
 */
#include "RateControl.h"

#include <algorithm>

namespace avmedia {

int RateController::QueueMs() const {
    int worst = -1;
    for (const auto& [receiver, path] : m_paths) worst = std::max(worst, path.delay.QueueMs());
    return worst;
}

bool RateController::Queued() const {
    for (const auto& [receiver, path] : m_paths)
        if (path.delay.Queued()) return true;
    return false;
}

bool RateController::Queued(uint32_t receiver) const {
    const auto it = m_paths.find(receiver);
    return it != m_paths.end() && it->second.delay.Queued();
}

void RateController::QueuedReceivers(std::vector<uint32_t>* out) const {
    // Clears the list, while AddDryReceivers only appends: to gather both kinds in one vector,
    // call this one first.
    out->clear();
    for (const auto& [receiver, path] : m_paths)
        if (path.delay.Queued()) out->push_back(receiver);
}

bool RateController::Dry(uint32_t receiver) const {
    const auto it = m_paths.find(receiver);
    // No clock is compared here: the mark stands until the first Update at or after its end resets
    // it to -1.
    return it != m_paths.end() && it->second.dryUntilMs >= 0;
}

void RateController::AddDryReceivers(std::vector<uint32_t>* out) const {
    for (const auto& [receiver, path] : m_paths)
        if (path.dryUntilMs >= 0) out->push_back(receiver);
}

bool RateController::LossTold(uint32_t receiver, int64_t nowMs) const {
    const auto it = m_paths.find(receiver);
    return it != m_paths.end() && it->second.lossToldMs >= 0 && nowMs - it->second.lossToldMs <= kLossToldMs;
}

int RateController::RoundTripMs(uint32_t receiver) const {
    const auto it = m_paths.find(receiver);
    return it == m_paths.end() ? -1 : it->second.delay.RoundTripMs();
}

int RateController::RoundTripMs() const {
    int worst = -1;
    for (const auto& [receiver, path] : m_paths) worst = std::max(worst, path.delay.RoundTripMs());
    return worst;
}

void RateController::OnReport(uint32_t receiver, int fractionLost, int rttMs, int receivedKbps, int sentKbps,
                              int64_t lossSinceMs, int newlyLost, bool lossInRuns, int resentKbps) {
    // At the cap the oldest report gives way, so the newest are kept. This also bounds the queue
    // while Update returns early for want of a limit.
    if (m_pending.size() >= kMaxPending) m_pending.erase(m_pending.begin());
    m_pending.push_back(
        {receiver, fractionLost, rttMs, receivedKbps, sentKbps, lossSinceMs, newlyLost, lossInRuns, resentKbps});
}

void RateController::OnRepairFailed(uint32_t receiver) {
    // Several failures for one receiver between two updates count as one, so a repeat within
    // kFailedAgainMs has to come from separate updates.
    if (m_failedRepairs.size() < kMaxPending &&
        std::find(m_failedRepairs.begin(), m_failedRepairs.end(), receiver) == m_failedRepairs.end())
        m_failedRepairs.push_back(receiver);
}

void RateController::Read(const Report& report, int64_t nowMs, RateAdjuster::Answers* a) {
    m_adjust.Reported();
    Path* path = nullptr;
    DelayDetector::Reading reading;
    // Without a round trip the path stays null even for a known receiver, and seenMs is not
    // renewed: one that sends only such reports is forgotten after kPathIdleMs.
    if (report.rttMs >= 0) {
        auto it = m_paths.find(report.receiver);
        if (it == m_paths.end() && m_paths.size() < kMaxPaths)  // idle ones go at an update
            it = m_paths.emplace(report.receiver, Path()).first;
        if (it != m_paths.end()) {
            path = &it->second;
            DelayDetector::Report delay;
            delay.rttMs = report.rttMs;
            delay.receivedKbps = report.receivedKbps;
            delay.sentKbps = report.sentKbps >= 0 ? report.sentKbps : BitrateKbps();
            delay.fractionLost = report.fractionLost;
            delay.lossy = report.fractionLost >= LossReader::kLowLoss * 256 &&
                          !path->loss.OnTheWay(report.fractionLost, nowMs);
            delay.standing = m_adjust.Standing();
            reading = path->delay.Read(delay, nowMs);
            path->seenMs = nowMs;
            if (report.fractionLost > 0 || report.newlyLost > 0) {
                // With a gap limit of 3000 ms, losses told at 1000, 3500 and 6000 keep the start
                // at 1000; the next at 9500 comes 3500 ms later and starts a new stretch.
                if (path->lossToldMs < 0 || nowMs - path->lossToldMs > kLossGoesOnMs) path->lossSinceMs = nowMs;
                path->lossToldMs = nowMs;
            }
        }
    }
    if (report.fractionLost < 0 && report.newlyLost >= 0 && path &&
        path->loss.WithoutFigure(report.newlyLost, m_adjust.CutMs(), nowMs))
        m_adjust.LossFollowed(nowMs, true);  // only a calm trial is told so
    if (report.fractionLost < 0 && report.newlyLost == 0) {
        m_adjust.NoneLost(nowMs);
    } else if (report.fractionLost >= 0) {
        if (!path) {
            m_adjust.Figure(nowMs);
            m_adjust.HeavyLoss(report.fractionLost);  // no path to read it against: the loss alone
        } else {
            LossReader::Figure figure;
            figure.fractionLost = report.fractionLost;
            figure.rttMs = report.rttMs;
            figure.sentKbps = report.sentKbps;
            figure.lossSinceMs = report.lossSinceMs;
            figure.inRuns = report.lossInRuns;
            figure.resentKbps = report.resentKbps;
            // The delay reader has already taken this report in, so the loss is weighed against
            // the queue as it is now, not as of the previous report.
            figure.queued = path->delay.Queued();
            figure.risen = path->delay.QueueMs() > DelayDetector::kRiseMs && path->delay.QueueMs() <= kQueueMs;
            figure.calm = path->delay.QueueMs() <= DelayDetector::kRiseMs;
            figure.calmWithin =
                path->delay.CalmAtMs() >= 0 && nowMs - path->delay.CalmAtMs() <= LossReader::kCalmWithinMs;
            const LossReader::Answer answer = path->loss.Weigh(
                figure,
                {m_adjust.Kbps(), m_adjust.FoundKbps(), m_adjust.CutMs(), double(FloorKbps()), m_adjust.Policed(nowMs)},
                nowMs);
            m_adjust.Told(answer, report.fractionLost, figure.calm, nowMs, a);
        }
    }
    if (!path) return;
    m_adjust.Told(reading, report.receivedKbps, report.sentKbps >= 0 ? report.sentKbps : BitrateKbps(), nowMs, a);
}

bool RateController::Update(int64_t nowMs) {
    if (MaxKbps() == 0) return false;
    const int kbps = BitrateKbps(), frameRate = FrameRate(), scale = Scale();
    // A queue is answered as soon as the reports show it: every second it stands costs the frames
    // its overflow drops. Loss and the climb are weighed once an interval.
    RateAdjuster::Answers answers;
    // Runs before the failed repairs are judged and before idle paths are erased, so a report in
    // this batch can still keep its path alive.
    for (const Report& report : m_pending) Read(report, nowMs, &answers);
    m_pending.clear();
    std::vector<uint32_t> dry;
    for (uint32_t receiver : m_failedRepairs) {
        const auto it = m_paths.find(receiver);
        if (it == m_paths.end()) continue;
        Path& path = it->second;
        // At 10000, loss last told at 8000 and begun at 6000 goes on (2000 and 4000 ms against
        // 3000); begun at 8000 it would be too recent to count.
        const bool goesOn = path.lossToldMs >= 0 && nowMs - path.lossToldMs <= kLossGoesOnMs &&
                            nowMs - path.lossSinceMs > kLossGoesOnMs;
        const bool again = path.repairFailedMs >= 0 && nowMs - path.repairFailedMs <= kFailedAgainMs;
        // Stamped only after `again` is read, which would otherwise be true each time, and stamped
        // even when this failure is discounted, so that the next one soon after counts.
        path.repairFailedMs = nowMs;
        if ((!goesOn || again) && path.delay.QueueMs() <= DelayDetector::kRiseMs &&
            path.loss.NearFollowed(int(m_adjust.Kbps())))
            dry.push_back(receiver);
    }
    m_failedRepairs.clear();
    answers.policerDry = !dry.empty();
    for (auto it = m_paths.begin(); it != m_paths.end();)
        it = nowMs - it->second.seenMs > kPathIdleMs ? m_paths.erase(it) : std::next(it);
    m_adjust.Apply(answers, nowMs);
    // The receivers of a dry bucket the dip answered, for as long as the bucket takes to hold a
    // key frame again.
    for (auto& [receiver, path] : m_paths)
        if (path.dryUntilMs >= 0 && nowMs >= path.dryUntilMs) path.dryUntilMs = -1;
    // Holds only when the adjuster's dry cut bears this update's time, so it must follow Apply. A
    // cut at 5000 marks the receivers until 5600.
    if (m_adjust.DryCutMs() == nowMs)
        for (uint32_t receiver : dry) {
            // Looked up again because the idle sweep above may have erased the path since the list
            // was made.
            const auto it = m_paths.find(receiver);
            if (it != m_paths.end()) it->second.dryUntilMs = nowMs + kDryMs;
        }
    return BitrateKbps() != kbps || FrameRate() != frameRate || Scale() != scale;
}

}  // namespace avmedia
