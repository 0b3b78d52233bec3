// What a receiver counts of one RTP source for its receiver reports: the extended highest sequence
// number, the packets expected and received (so the loss, cumulative and since the last report)
// and the interarrival jitter, as RFC 3550 (appendix A.1, A.3, A.8) computes them. Packets that came
// only as retransmissions are not counted: the reports tell the loss on the way, before repair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace avmedia {

// One report block's figures about a source.
struct RtpReportBlock {
    uint32_t source = 0;
    uint8_t fractionLost = 0;      // since the last report, in 1/256
    int32_t cumulativeLost = 0;    // 24 bits signed on the wire
    uint32_t extendedHighest = 0;  // cycles << 16 | highest sequence number
    uint32_t jitter = 0;           // in the source's clock units
    uint32_t lastSenderReport = 0;  // the middle 32 bits of the last sender report's NTP time
    uint32_t delaySinceSenderReport = 0;  // in 1/65536 s
};

class RtpReceiveStatistics {
public:
    // Forgets the source (a new sender, or one that started over).
    void Reset();
    // One packet that arrived on its own; `arrival` is the receiver's clock in the source's units.
    void OnPacket(uint16_t seq, uint32_t timestamp, uint32_t arrival);
    bool Started() const { return m_started; }
    uint64_t Received() const { return m_received; }
    int64_t CumulativeLost() const;
    uint32_t ExtendedHighest() const { return m_cycles | m_maxSeq; }
    uint32_t Jitter() const { return m_jitter >> 4; }
    // The block of a report sent now: the fraction lost is of the packets expected since the last
    // call.
    RtpReportBlock TakeBlock();

private:
    bool m_started = false;
    uint16_t m_maxSeq = 0;
    uint32_t m_cycles = 0;
    uint32_t m_baseSeq = 0;
    uint64_t m_received = 0;
    uint64_t m_expectedPrior = 0;
    uint64_t m_receivedPrior = 0;
    bool m_haveTransit = false;
    int32_t m_transit = 0;
    uint32_t m_jitter = 0;  // times 16, as A.8 keeps it
};

// Watches a source's packets for a queue building up on the way: each packet's transit (arrival
// less RTP timestamp) against the least of the last 10-20 s. A receiver reports early when a
// queue starts or drains and more often while it stands (RFC 4585 early feedback), so that its
// sender sees the queue, and sees it gone, well within a report interval.
class TransitWatch {
public:
    static constexpr int kQueueMs = 150;    // this far above the least: a queue, as its sender takes it
    static constexpr int kDrainedMs = 50;   // back under this: drained
    static constexpr int64_t kWindowMs = 10000;

    void Reset() { *this = TransitWatch(); }
    // `arrival` and `timestamp` in the source's clock, `clockRate` a second of it; `nowMs` the
    // caller's milliseconds. True when the packet starts or ends a queue.
    bool OnPacket(uint32_t timestamp, uint32_t arrival, int clockRate, int64_t nowMs);
    bool Queued() const { return m_queued; }

private:
    bool m_started = false;
    uint32_t m_least = 0;  // of this window, and of the one before (when there was one)
    uint32_t m_previousLeast = 0;
    bool m_havePrevious = false;
    int64_t m_windowStartMs = 0;
    bool m_queued = false;
};

// A receiver report with one block (none before the source is known) and a source description
// with the canonical name, as one compound packet. ReadReportBlocks (RtcpFeedback.h) reads it.
std::vector<uint8_t> BuildReceiverReport(uint32_t ownSsrc, const RtpReportBlock* block, const std::string& cname);
// The middle 32 bits of the NTP time of the first sender report of a compound packet, with its
// sender's SSRC; false when it holds none.
bool ReadSenderReportTime(const uint8_t* data, size_t length, uint32_t* sender, uint32_t* ntpMiddle);

}  // namespace avmedia
