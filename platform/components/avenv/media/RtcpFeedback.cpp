#include "RtcpFeedback.h"

#include "MediaLink.h"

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
    ForEachRtcpPacket(data, length, [&](const uint8_t* p, size_t bytes) {
        // Header, the sender's SSRC, the media source's SSRC, then PID/BLP pairs.
        if (p[1] != kRtcpRtpfb || (p[0] & 0x1F) != kRtpfbNack || bytes < 12) return true;
        if (FeedbackRead32(p + 8) != mediaSsrc) return true;
        found = true;
        for (size_t at = 12; at + 4 <= bytes; at += 4) {
            const uint16_t pid = uint16_t(p[at] << 8 | p[at + 1]);
            const uint16_t blp = uint16_t(p[at + 2] << 8 | p[at + 3]);
            if (seqs) seqs->push_back(pid);
            for (int bit = 0; bit < 16; ++bit)
                if (seqs && (blp >> bit) & 1) seqs->push_back(uint16_t(pid + bit + 1));
        }
        return true;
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
            found = true;
            if (out) out->push_back(block);
        }
        return true;
    });
    return found;
}

}  // namespace avmedia
