/*
 * Counts one RTP source's packets into a report block, notices a queue building up on the way, and
 * writes the block out as a receiver report. OnPacket takes each arrival; TakeBlock reads the
 * counts and starts the next interval, so it must be called once per report. It leaves the source
 * and the two sender report fields at zero for the caller to fill in, the first of those two from
 * ReadSenderReportTime. TransitWatch keeps its own state and shares none with the counts.
 */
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
    // The distance is modulo 65536, so a wrap reads as a small step: after 65534, number 2 is 4
    // ahead yet smaller, which adds a cycle and makes the extended highest 65538.
    const uint16_t ahead = uint16_t(seq - m_maxSeq);
    if (ahead != 0 && ahead < kRtpMaxDropout) {
        if (seq < m_maxSeq) m_cycles += 0x10000;
        m_maxSeq = seq;
    } else if (ahead >= kRtpMaxDropout && ahead <= uint16_t(0x10000 - kRtpMaxMisorder)) {
        return;  // far off: the link starts the stream afresh or drops it, never counts it here
    }
    // Duplicates and late packets are counted here too without moving the highest number, so the
    // loss can go negative.
    ++m_received;
    if (m_haveTransit) {
        int64_t d = int64_t(transit) - m_transit;
        if (d < 0) d = -d;
        // The sum is kept times 16: from 0, a transit change of 160 makes it 160, and Jitter()
        // tells 10.
        m_jitter += uint32_t(std::min<int64_t>(d, INT32_MAX)) - ((m_jitter + 8) >> 4);
    }
    m_haveTransit = true;
    m_transit = transit;
}

bool TransitWatch::OnPacket(uint32_t timestamp, uint32_t arrival, int clockRate, int64_t nowMs)
{
    if (clockRate <= 0) return false;
    const uint32_t transit = arrival - timestamp;
    if (!m_started) {
        m_started = true;
        m_base = transit;
        m_segmentStartMs = nowMs;
        m_segmentLeast = 0;
    }
    // Transits are compared by their difference: the two clocks start anywhere and wrap.
    const int64_t delayMs = int64_t(static_cast<int32_t>(transit - m_base)) * 1000 / clockRate;
    bool closed = false;
    // A segment closes on the first packet at or past its 200 ms, and that packet opens the next
    // one. A queue can start on such a packet alone, but can end on any.
    if (nowMs - m_segmentStartMs >= kSegmentMs) {
        m_trend.Add(nowMs, m_segmentLeast, true);
        m_lastSegment = m_segmentLeast;
        closed = true;
        m_segmentStartMs = nowMs;
        m_segmentLeast = delayMs;
    } else {
        m_segmentLeast = std::min(m_segmentLeast, delayMs);
    }
    const int64_t least = m_trend.Started() ? std::min(m_trend.LeastMs(), m_segmentLeast) : m_segmentLeast;
    // Starting takes more than kQueueMs above the least and ending less than kDrainedMs, so a
    // delay hovering at one mark does not flip the state.
    const bool queued = m_queued ? delayMs - least >= kDrainedMs
                                 : closed && m_trend.Growing() && m_lastSegment - least > kQueueMs;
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
    // 10 expected and 1 lost since the last call give 256 / 10 = 25; duplicates that outweigh the
    // losses leave 0.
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
    // RTCP lengths are in words less one: 7 with a block (32 bytes), 1 without.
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
    // At least one zero must end the items: with a name of 6 bytes the packet already stands at 16
    // bytes, so four zeros follow and the length reads 4.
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
        // The low half of the seconds joins the high half of the fraction: 0x12345678 and
        // 0x9ABCDEF0 give 0x56789ABC.
        if (ntpMiddle) *ntpMiddle = (Read32(p + 8) << 16) | (Read32(p + 12) >> 16);
        found = true;
        return false;
    });
    return found;
}

}  // namespace avmedia
