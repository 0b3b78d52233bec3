// What a receiver counts of one RTP source for its receiver reports: the extended highest sequence
// number, the packets expected and received (so the loss, cumulative and since the last report)
// and the interarrival jitter, as RFC 3550 (appendix A.1, A.3, A.8) computes them. Packets that came
// only as retransmissions are not counted: the reports tell the loss on the way, before repair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DelayTrend.h"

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

// Watches a source's packets for a queue building up on the way. A queue is a transit (arrival
// less RTP timestamp) that grows, not one that is high: the least transit of each 200 ms is read
// into a DelayTrend, and a queue starts when it grows (by its slope over the last second, at any
// pace) and stands kQueueMs over the path's least. A longer route (a step) or a stall (whose
// packets come all at once, each with less transit than the one before) starts none, and a rise
// that stood for a few seconds within a narrow band is the path's new least. A receiver reports
// early when a queue starts or drains and more often while it stands (RFC 4585 early feedback), so
// that its sender sees the queue, and sees it gone, well within a report interval; it asks no
// repairs behind a queue.
class TransitWatch {
public:
    static constexpr int kQueueMs = 150;    // this far above the least, and growing: a queue
    static constexpr int kDrainedMs = 50;   // back under this: drained
    static constexpr int64_t kWindowMs = 10000;  // two halves: the least is of the last 5-10 s
    static constexpr int64_t kSegmentMs = 200;   // transits are read as the least of each
    static constexpr int64_t kTrendMs = 1000;    // the segments whose slope tells growth
    static constexpr int kFlatMs = 50;           // segments within this band stand
    static constexpr int64_t kSettleMs = 3000;   // and this long: the path's new least

    void Reset() { *this = TransitWatch(); }
    // `arrival` and `timestamp` in the source's clock, `clockRate` a second of it; `nowMs` the
    // caller's milliseconds. True when the packet starts or ends a queue.
    bool OnPacket(uint32_t timestamp, uint32_t arrival, int clockRate, int64_t nowMs);
    bool Queued() const { return m_queued; }

private:
    bool m_started = false;
    uint32_t m_base = 0;  // the first transit: the others are read in ms from it (clocks wrap)
    DelayTrend m_trend{{kWindowMs, kTrendMs, kFlatMs, kSettleMs}};
    bool m_queued = false;
    int64_t m_segmentStartMs = 0;
    int64_t m_segmentLeast = 0;
    int64_t m_lastSegment = 0;  // the least of the segment that ended last
};

// A receiver report with one block (none before the source is known) and a source description
// with the canonical name, as one compound packet. ReadReportBlocks (RtcpFeedback.h) reads it.
std::vector<uint8_t> BuildReceiverReport(uint32_t ownSsrc, const RtpReportBlock* block, const std::string& cname);
// The middle 32 bits of the NTP time of the first sender report of a compound packet, with its
// sender's SSRC; false when it holds none.
bool ReadSenderReportTime(const uint8_t* data, size_t length, uint32_t* sender, uint32_t* ntpMiddle);

}  // namespace avmedia
