#include "RtpStatistics.h"

#include "MediaLink.h"

#include <algorithm>

namespace avmedia {

namespace {

constexpr uint8_t kRtcpSr = 200;
constexpr uint8_t kRtcpRr = 201;
constexpr uint8_t kRtcpSdes = 202;
constexpr uint8_t kSdesCname = 1;
constexpr size_t kSenderInfoEnd = 28;  // header, SSRC, NTP time, RTP time, counts
constexpr int32_t kMaxLost = 0x7FFFFF;
constexpr int32_t kMinLost = -0x800000;

uint32_t Read32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void Put32(std::vector<uint8_t>* out, uint32_t v)
{
    out->push_back(uint8_t(v >> 24));
    out->push_back(uint8_t(v >> 16));
    out->push_back(uint8_t(v >> 8));
    out->push_back(uint8_t(v));
}

}  // namespace

void RtpReceiveStatistics::Reset() { *this = RtpReceiveStatistics(); }

void RtpReceiveStatistics::OnPacket(uint16_t seq, uint32_t timestamp, uint32_t arrival)
{
    const auto transit = static_cast<int32_t>(arrival - timestamp);
    if (!m_started) {
        m_started = true;
        m_maxSeq = seq;
        m_baseSeq = seq;
        m_received = 1;
        m_haveTransit = true;
        m_transit = transit;
        return;
    }
    const uint16_t ahead = uint16_t(seq - m_maxSeq);
    if (ahead != 0 && ahead < kRtpMaxDropout) {
        if (seq < m_maxSeq) m_cycles += 0x10000;
        m_maxSeq = seq;
    } else if (ahead >= kRtpMaxDropout && ahead <= uint16_t(0x10000 - kRtpMaxMisorder)) {
        return;  // far off: the link starts the stream afresh or drops it, never counts it here
    }
    ++m_received;
    if (m_haveTransit) {
        int64_t d = int64_t(transit) - m_transit;
        if (d < 0) d = -d;
        m_jitter += uint32_t(std::min<int64_t>(d, INT32_MAX)) - ((m_jitter + 8) >> 4);
    }
    m_haveTransit = true;
    m_transit = transit;
}

namespace {

// Transits are compared by their difference: the two clocks start anywhere and wrap.
bool TransitBelow(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

int64_t TransitMs(uint32_t from, uint32_t to, int clockRate)
{
    return int64_t(static_cast<int32_t>(to - from)) * 1000 / clockRate;
}

}  // namespace

void TransitWatch::CloseSegment(int clockRate, int64_t nowMs)
{
    const uint32_t closed = m_segmentLeast;
    m_growing = m_segmentCount >= 2 && TransitMs(m_segments[0], closed, clockRate) >= kGrowMs &&
                TransitMs(m_segments[1], m_segments[0], clockRate) >= kGrowMs;
    m_segments[1] = m_segments[0];
    m_segments[0] = closed;
    m_segmentCount = std::min(m_segmentCount + 1, 2);
    const uint32_t low = m_standing && TransitBelow(m_standingLow, closed) ? m_standingLow : closed;
    const uint32_t high = m_standing && TransitBelow(closed, m_standingHigh) ? m_standingHigh : closed;
    if (!m_standing || TransitMs(low, high, clockRate) > kFlatMs) {
        m_standing = true;
        m_standingSinceMs = nowMs;
        m_standingLow = m_standingHigh = closed;
        return;
    }
    m_standingLow = low;
    m_standingHigh = high;
    const uint32_t least = m_havePrevious && TransitBelow(m_previousLeast, m_least) ? m_previousLeast : m_least;
    if (nowMs - m_standingSinceMs >= kSettleMs && TransitBelow(least, m_standingLow)) {
        // A rise that stood this long without growing: the route got longer.
        m_least = m_standingLow;
        m_havePrevious = false;
        m_windowStartMs = nowMs;
    }
}

bool TransitWatch::OnPacket(uint32_t timestamp, uint32_t arrival, int clockRate, int64_t nowMs)
{
    if (clockRate <= 0) return false;
    const uint32_t transit = arrival - timestamp;
    if (!m_started || nowMs - m_windowStartMs >= kWindowMs / 2) {
        m_havePrevious = m_started;
        m_previousLeast = m_least;
        m_least = transit;
        m_windowStartMs = nowMs;
    } else if (TransitBelow(transit, m_least)) {
        m_least = transit;
    }
    bool closed = false;
    if (!m_started) {
        m_segmentStartMs = nowMs;
        m_segmentLeast = transit;
        m_started = true;
    } else if (nowMs - m_segmentStartMs >= kSegmentMs) {
        // After a pause the segments before tell nothing of the growth.
        if (nowMs - m_segmentStartMs >= 2 * kSegmentMs) m_segmentCount = 0;
        CloseSegment(clockRate, nowMs);
        closed = true;
        m_segmentStartMs = nowMs;
        m_segmentLeast = transit;
    } else if (TransitBelow(transit, m_segmentLeast)) {
        m_segmentLeast = transit;
    }
    const uint32_t least = m_havePrevious && TransitBelow(m_previousLeast, m_least) ? m_previousLeast : m_least;
    const int64_t aboveMs = TransitMs(least, transit, clockRate);
    const int64_t segmentAboveMs = m_segmentCount > 0 ? TransitMs(least, m_segments[0], clockRate) : 0;
    const bool queued = m_queued ? aboveMs >= kDrainedMs : closed && m_growing && segmentAboveMs > kQueueMs;
    const bool changed = queued != m_queued;
    m_queued = queued;
    return changed;
}

int64_t RtpReceiveStatistics::CumulativeLost() const
{
    if (!m_started) return 0;
    const uint64_t expected = (m_cycles + m_maxSeq) - m_baseSeq + 1;
    return int64_t(expected) - int64_t(m_received);
}

RtpReportBlock RtpReceiveStatistics::TakeBlock()
{
    RtpReportBlock block;
    if (!m_started) return block;
    const uint64_t expected = (m_cycles + m_maxSeq) - m_baseSeq + 1;
    const int64_t expectedInterval = int64_t(expected - m_expectedPrior);
    const int64_t receivedInterval = int64_t(m_received - m_receivedPrior);
    m_expectedPrior = expected;
    m_receivedPrior = m_received;
    const int64_t lostInterval = expectedInterval - receivedInterval;
    if (expectedInterval > 0 && lostInterval > 0)
        block.fractionLost = uint8_t(std::min<int64_t>(255, (lostInterval << 8) / expectedInterval));
    block.cumulativeLost = int32_t(std::clamp<int64_t>(CumulativeLost(), kMinLost, kMaxLost));
    block.extendedHighest = ExtendedHighest();
    block.jitter = Jitter();
    return block;
}

std::vector<uint8_t> BuildReceiverReport(uint32_t ownSsrc, const RtpReportBlock* block, const std::string& cname)
{
    std::vector<uint8_t> out;
    const uint8_t blocks = block ? 1 : 0;
    out.push_back(uint8_t(0x80 | blocks));
    out.push_back(kRtcpRr);
    out.push_back(0);
    out.push_back(uint8_t(1 + 6 * blocks));
    Put32(&out, ownSsrc);
    if (block) {
        Put32(&out, block->source);
        Put32(&out, (uint32_t(block->fractionLost) << 24) | (uint32_t(block->cumulativeLost) & 0xFFFFFF));
        Put32(&out, block->extendedHighest);
        Put32(&out, block->jitter);
        Put32(&out, block->lastSenderReport);
        Put32(&out, block->delaySinceSenderReport);
    }
    // The description: one chunk of the own source with its name, ended by a zero item and padded
    // to a word.
    const size_t sdes = out.size();
    const size_t nameLength = std::min<size_t>(cname.size(), 255);
    out.insert(out.end(), {0x81, kRtcpSdes, 0, 0});
    Put32(&out, ownSsrc);
    out.push_back(kSdesCname);
    out.push_back(uint8_t(nameLength));
    out.insert(out.end(), cname.begin(), cname.begin() + std::ptrdiff_t(nameLength));
    do {
        out.push_back(0);
    } while ((out.size() - sdes) % 4 != 0);
    const size_t words = (out.size() - sdes) / 4 - 1;
    out[sdes + 2] = uint8_t(words >> 8);
    out[sdes + 3] = uint8_t(words);
    return out;
}

bool ReadSenderReportTime(const uint8_t* data, size_t length, uint32_t* sender, uint32_t* ntpMiddle)
{
    bool found = false;
    ForEachRtcpPacket(data, length, [&](const uint8_t* p, size_t bytes) {
        if (p[1] != kRtcpSr || bytes < kSenderInfoEnd) return true;
        if (sender) *sender = Read32(p + 4);
        if (ntpMiddle) *ntpMiddle = (Read32(p + 8) << 16) | (Read32(p + 12) >> 16);
        found = true;
        return false;
    });
    return found;
}

}  // namespace avmedia
