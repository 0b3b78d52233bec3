#include "DelayDetector.h"

#include <algorithm>
#include <climits>

namespace avmedia {

DelayDetector::Reading DelayDetector::Read(const Report& report, int64_t nowMs) {
    const int rttMs = report.rttMs;
    const int sent = report.sentKbps;
    const bool shortfall = report.receivedKbps >= 0 && report.receivedKbps < kShortfall * sent;
    const bool overflow = report.fractionLost >= kHighLoss * 256;
    // Only a rise with everything sent getting through may stand as the path's own length.
    m_trend.Add(nowMs, rttMs, !shortfall && !report.lossy);
    // Fast growth shows sooner than the trend: up by kGrowMs in each of the last two reports, so
    // that neither a step nor a stall (one report up, then level or down again) reads as one.
    const int previousRtt = m_rttMs;
    const bool fast =
        m_rttMs >= 0 && m_rttBefore >= 0 && rttMs - m_rttMs >= kGrowMs && m_rttMs - m_rttBefore >= kGrowMs;
    m_rttBefore = m_rttMs;
    m_rttMs = rttMs;
    m_queueMs = int(std::min<int64_t>(rttMs - m_trend.LeastMs(), INT32_MAX));
    const bool above = m_queueMs > kRiseMs;
    if (!above) m_calmAtMs = nowMs;
    // The slope of the span may hold a step (a longer route): a round trip that fell by more than a
    // wobble since the last report, or that did not rise while the link carried all that was sent,
    // is no queue growing now.
    const bool carried = report.receivedKbps < 0 || report.receivedKbps >= sent;
    const bool still = previousRtt >= 0 && (previousRtt - rttMs > kFlatMs || (rttMs <= previousRtt && carried));
    const bool growing = (above && m_trend.Growing() && !still) || (m_queueMs > kQueueMs && fast);
    const bool risen = m_queueMs > kQueueMs && (growing || shortfall);
    // A queue that stood for seconds and still stands, with less getting through than was sent, is
    // a full buffer that drops what overflows it: its round trip no longer grows.
    const bool full = report.standing && report.receivedKbps >= 0 && report.receivedKbps < sent;
    m_queued = growing || (m_queueMs > kQueueMs && (overflow || (shortfall && m_risen) || full));
    Reading reading;
    reading.queued = m_queued;
    reading.queueMs = m_queueMs;
    reading.firstCut = risen && !m_queued && !m_cut;
    const bool wasCut = m_cut;
    m_cut = m_queueMs > kQueueMs && (m_cut || reading.firstCut || m_queued);
    reading.passed = wasCut && !m_cut && m_queueMs <= kRiseMs && !shortfall;
    m_risen = risen;
    return reading;
}

}  // namespace avmedia
