#include "RtcpFeedback.h"

#include "MediaLink.h"

#include <algorithm>

namespace avmedia {

namespace {

constexpr uint8_t kRtcpSenderReport = 200;
constexpr uint8_t kRtcpReceiverReport = 201;
constexpr size_t kSenderInfo = 20;
constexpr size_t kReportBlockBytes = 24;

uint32_t FeedbackRead32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

bool ReadGenericNacks(const uint8_t* data, size_t length, uint32_t mediaSsrc, std::vector<uint16_t>* seqs) {
    bool found = false;
    // No more entries than one of our requests holds, however many a datagram carries: what each
    // number costs the sender is spent under the lock its sending takes.
    size_t entries = 0;
    ForEachRtcpPacket(data, length, [&](const uint8_t* p, size_t bytes) {
        // Header, the sender's SSRC, the media source's SSRC, then PID/BLP pairs.
        if (p[1] != kRtcpRtpfb || (p[0] & 0x1F) != kRtpfbNack || bytes < 12) return true;
        if (FeedbackRead32(p + 8) != mediaSsrc) return true;
        found = true;
        for (size_t at = 12; at + 4 <= bytes && entries < kMaxNackEntries; at += 4, ++entries) {
            const uint16_t pid = uint16_t(p[at] << 8 | p[at + 1]);
            const uint16_t blp = uint16_t(p[at + 2] << 8 | p[at + 3]);
            if (seqs) seqs->push_back(pid);
            for (int bit = 0; bit < 16; ++bit)
                if (seqs && (blp >> bit) & 1) seqs->push_back(uint16_t(pid + bit + 1));
        }
        return entries < kMaxNackEntries;
    });
    return found;
}

bool ReadReportBlocks(const uint8_t* data, size_t length, uint32_t ssrc, std::vector<RtcpReportBlock>* out) {
    bool found = false;
    ForEachRtcpPacket(data, length, [&](const uint8_t* p, size_t bytes) {
        size_t at = 8;  // header and the reporter's SSRC
        if (p[1] == kRtcpSenderReport)
            at += kSenderInfo;
        else if (p[1] != kRtcpReceiverReport)
            return true;
        const size_t count = p[0] & 0x1F;
        if (at + count * kReportBlockBytes > bytes) return true;  // claims more blocks than it holds
        for (size_t i = 0; i < count; ++i, at += kReportBlockBytes) {
            const uint8_t* b = p + at;
            if (FeedbackRead32(b) != ssrc) continue;
            RtcpReportBlock block;
            block.fractionLost = b[4];
            const uint32_t lost = uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
            block.cumulativeLost = (lost & 0x800000) ? int32_t(lost) - 0x1000000 : int32_t(lost);
            block.highestSeq = FeedbackRead32(b + 8);
            block.jitter = FeedbackRead32(b + 12);
            block.lastSenderReport = FeedbackRead32(b + 16);
            block.delaySinceSenderReport = FeedbackRead32(b + 20);
            found = true;
            if (out) out->push_back(block);
        }
        return true;
    });
    return found;
}

void ReportMeter::OnSent(uint16_t seq, size_t bytes, int64_t nowMs) {
    m_sent[seq % kSizes] = {seq, uint16_t(std::min<size_t>(bytes, UINT16_MAX)), nowMs};
}

void ReportMeter::OnSenderReport(uint32_t ntpMiddle, int64_t nowMs) {
    m_reports[m_nextReport] = {ntpMiddle, nowMs};
    m_nextReport = (m_nextReport + 1) % kSenderReports;
}

void ReportMeter::OnResent(uint32_t receiver, size_t bytes) {
    const auto it = m_receivers.find(receiver);
    if (it != m_receivers.end()) it->second.resent += bytes;
}

PathReport ReportMeter::OnBlock(uint32_t receiver, const RtcpReportBlock& block, int64_t nowMs) {
    PathReport path;
    int64_t probeAt = 0;  // when what the round trip is of was sent
    // 0 names no report: the receiver has heard none yet.
    if (block.lastSenderReport != 0) {
        for (const SentReport& sent : m_reports) {
            if (sent.atMs == 0 || sent.ntpMiddle != block.lastSenderReport) continue;
            const int64_t held = int64_t(block.delaySinceSenderReport) * 1000 / 65536;
            const int64_t rtt = nowMs - sent.atMs - held;
            // A delay since longer than the report's age is a receiver's error, not a round trip.
            if (rtt >= 0) {
                path.rttMs = int(std::min<int64_t>(rtt, INT32_MAX));
                probeAt = sent.atMs;
            }
            break;
        }
    }
    const SentPacket& highest = m_sent[block.highestSeq % kSizes];
    if (highest.atMs != 0 && highest.seq == uint16_t(block.highestSeq) && highest.atMs > probeAt &&
        nowMs - highest.atMs <= kMaxProbeAgeMs && nowMs >= highest.atMs)
        path.rttMs = int(nowMs - highest.atMs);
    auto it = m_receivers.find(receiver);
    if (it == m_receivers.end()) {
        if (m_receivers.size() >= kMaxReceivers) {
            auto oldest = std::min_element(m_receivers.begin(), m_receivers.end(),
                                           [](const auto& a, const auto& b) { return a.second.atMs < b.second.atMs; });
            m_receivers.erase(oldest);
        }
        m_receivers[receiver] = {block.highestSeq, block.cumulativeLost, nowMs, path.rttMs, block.highestSeq,
                                 block.cumulativeLost, nowMs, block.highestSeq, block.cumulativeLost};
        return path;
    }
    Receiver& last = it->second;
    if (path.rttMs >= 0) last.rttMs = path.rttMs;
    const uint32_t expected = block.highestSeq - last.highest;
    const int64_t span = nowMs - last.atMs;
    if (expected == 0 || expected >= kSizes) {
        // Nothing new, or a jump past the sizes known (a restart, a long pause): start over.
        if (expected != 0)
            last = {block.highestSeq, block.cumulativeLost, nowMs, last.rttMs, block.highestSeq, block.cumulativeLost, nowMs,
                    block.highestSeq, block.cumulativeLost};
        return path;
    }
    // Of the packets new since the previous block, those lost (-1: not known), and where the loss
    // fell among the blocks since it was last told.
    int64_t newlyLost = -1;
    if (uint32_t(block.highestSeq - last.blockHighest) - 1 < kSizes) {
        const uint32_t fresh = block.highestSeq - last.blockHighest;
        newlyLost = std::clamp<int64_t>(int64_t(block.cumulativeLost) - last.blockLost, 0, fresh);
        ++last.blocks;
        if (newlyLost > 0) ++last.lossyBlocks;
        if (newlyLost > 0 && newlyLost < kRunPackets) ++last.thinBlocks;
    }
    // The loss over at least kLossSpanMs (over a shorter span the packets still on their way at
    // its end weigh more, and would look like loss under jitter) and kLossPackets, or a tenth of
    // that lost (over fewer a single packet is a share that means nothing; so many is a full link).
    const uint32_t lossExpected = block.highestSeq - last.lossHighest;
    const int64_t lossLost = std::clamp<int64_t>(int64_t(block.cumulativeLost) - last.lossLost, 0, lossExpected);
    if (nowMs - last.lossAtMs >= kLossSpanMs && (lossExpected >= kLossPackets || lossLost >= kLossPackets / 10) &&
        lossExpected < kSizes) {
        path.lostOf256 = int(std::min<int64_t>(255, lossLost * 256 / lossExpected));
        const SentPacket& first = m_sent[(last.lossHighest + 1) % kSizes];
        if (first.seq == uint16_t(last.lossHighest + 1) && first.atMs != 0) path.lossSinceMs = first.atMs;
        path.lossInRuns = last.blocks >= kRunBlocks && last.lossyBlocks * 2 <= last.blocks &&
                          last.lossyBlocks > 0 && last.thinBlocks == 0;
        path.resentKbps = int(std::min<double>(double(last.resent - last.lossResent) * 8.0 / double(nowMs - last.lossAtMs),
                                               INT32_MAX));
        last.lossResent = last.resent;
        last.blocks = last.lossyBlocks = last.thinBlocks = 0;
        last.lossHighest = block.highestSeq;
        last.lossLost = block.cumulativeLost;
        last.lossAtMs = nowMs;
    } else if (newlyLost >= 0) {
        path.newlyLost = int(newlyLost);
    }
    last.blockHighest = block.highestSeq;
    last.blockLost = block.cumulativeLost;
    if (span < kMinSpanMs) return path;  // keep counting from the older block
    uint64_t bytes = 0;
    for (uint32_t seq = last.highest + 1; seq != block.highestSeq + 1; ++seq) {
        const SentPacket& sent = m_sent[seq % kSizes];
        if (sent.seq == uint16_t(seq)) bytes += sent.size;  // else never sent: claimed, not counted
    }
    const int64_t lost = std::clamp<int64_t>(int64_t(block.cumulativeLost) - last.lost, 0, expected);
    const double arrived = double(bytes) * double(int64_t(expected) - lost) / double(expected);
    path.receivedKbps = int(arrived * 8.0 / double(span));  // bits per ms are kbit/s
    const SentPacket& from = m_sent[last.highest % kSizes];
    if (from.seq == uint16_t(last.highest) && highest.seq == uint16_t(block.highestSeq) && highest.atMs > from.atMs)
        path.sentKbps = int(std::min<double>(double(bytes) * 8.0 / double(highest.atMs - from.atMs), INT32_MAX));
    last.highest = block.highestSeq;
    last.lost = block.cumulativeLost;
    last.atMs = nowMs;
    return path;
}

int ReportMeter::RoundTripMs(uint32_t receiver) const {
    const auto it = m_receivers.find(receiver);
    return it == m_receivers.end() ? -1 : it->second.rttMs;
}

}  // namespace avmedia
