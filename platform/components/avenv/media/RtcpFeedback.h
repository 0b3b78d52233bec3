// What a stream's sender reads in the RTCP its receivers send back: the packets they ask again
// (generic NACK) and their reception reports (receiver and sender report blocks), and what it
// works out of those about each receiver's path.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace avmedia {

// Appends to `seqs` the sequence numbers that the generic NACKs of an RTCP compound packet ask of
// the source `mediaSsrc` (each PID, and PID + i + 1 for every bit i set in its BLP), from the
// first kMaxNackEntries entries about it (MediaLink.h) and no more. Reads only whole packets
// inside `length` and stops at the first that is not; true when a NACK about the source was read.
bool ReadGenericNacks(const uint8_t* data, size_t length, uint32_t mediaSsrc, std::vector<uint16_t>* seqs);

// One report block about a source.
struct RtcpReportBlock {
    uint8_t fractionLost = 0;    // of 256, since the receiver's previous report
    int32_t cumulativeLost = 0;  // 24 bits, signed
    uint32_t highestSeq = 0;     // extended
    uint32_t jitter = 0;         // in the stream's clock units
    uint32_t lastSenderReport = 0;        // middle 32 bits of the NTP time of the last sender report
    uint32_t delaySinceSenderReport = 0;  // since it came, in 1/65536 s
};

// Appends the report blocks of the receiver and sender reports of an RTCP compound packet that
// are about the source `ssrc`. Whole packets only, as above; true when one was read.
bool ReadReportBlocks(const uint8_t* data, size_t length, uint32_t ssrc, std::vector<RtcpReportBlock>* out);

// What a report block tells of its receiver's path; -1 where it cannot tell.
struct PathReport {
    // The round trip: from when the freshest of two probes was sent, the last sender report the
    // block names (RFC 3550 6.4.1) or the highest packet it says arrived (which a receiver that
    // reports on a packet's arrival answers at once); a sender report behind a full queue may be
    // lost, and the one the block names then tells of seconds ago.
    int rttMs = -1;
    int receivedKbps = -1;  // the rate that got through since the receiver's previous report
    // and the rate those same packets were sent at: what got through falls short of it while a
    // queue on the way grows
    int sentKbps = -1;
    int lostOf256 = -1;     // of the packets expected since the last loss told (kLossPackets or more), lost
    // when the first of those packets was sent (-1: not known), so that the loss is read against
    // the rate it was sent at
    int64_t lossSinceMs = -1;
    // With no loss figure: the packets lost of those new since the receiver's previous block (-1:
    // none new)
    int newlyLost = -1;
    // With a loss figure: its loss came in runs (a fade, an outage), not spread as a full link or a
    // policer spreads it over paced packets (ReportMeter::kRunBlocks)
    bool lossInRuns = false;
    // and the rate sent again to the receiver since the loss was last told (-1: not known): the
    // repairs pass the same policer or buffer, and take their share of what gets through
    int resentKbps = -1;
};

// Works out the paths of a sent stream's receivers from their report blocks: the round trip from
// when what they name was sent, and the rate that got through from the packets a
// receiver says arrived since its previous block, at the sizes they were sent with, beside the
// rate they were sent at. A queue that builds up on the way shows in the first before any packet
// is lost, a bottleneck's capacity in the second and the third. Single threaded: its owner locks around it; times are the caller's milliseconds.
class ReportMeter {
public:
    static constexpr size_t kSizes = 4096;          // the last packets' sizes and times, by sequence number
    static constexpr int64_t kMaxProbeAgeMs = 2000;  // an older packet answered tells of a pause, not a path
    static constexpr size_t kSenderReports = 8;     // the last sender reports' times
    static constexpr size_t kMaxReceivers = 256;    // the least lately heard go first
    static constexpr int64_t kMinSpanMs = 450;      // shorter spans between blocks tell no rate
    static constexpr int64_t kLossSpanMs = 900;     // nor a loss, shorter than this (about a second)
    // or over fewer packets, unless a tenth of that many were lost: at a camera's 20-30 packets a
    // second one lost packet in a second would read as 3-5%
    static constexpr uint32_t kLossPackets = 100;
    // A figure's loss came in runs when it fell in at most half its blocks, kRunBlocks of them at
    // least, kRunPackets or more in each lossy block: paced packets through a policer or a full
    // buffer are lost one here and one there, in most blocks, whatever the rate, and one such
    // loss beside a key frame's burst keeps the figure from reading as runs.
    static constexpr int kRunBlocks = 2;
    static constexpr int kRunPackets = 2;

    void OnSent(uint16_t seq, size_t bytes, int64_t nowMs);
    // Bytes sent again to a receiver at its asking.
    void OnResent(uint32_t receiver, size_t bytes);
    // A sender report sent now, by the middle 32 bits of its NTP time.
    void OnSenderReport(uint32_t ntpMiddle, int64_t nowMs);
    PathReport OnBlock(uint32_t receiver, const RtcpReportBlock& block, int64_t nowMs);
    // The last round trip a block of the receiver told; -1 when none did.
    int RoundTripMs(uint32_t receiver) const;

private:
    struct SentReport {
        uint32_t ntpMiddle = 0;
        int64_t atMs = 0;
    };
    struct Receiver {
        uint32_t highest = 0;  // extended
        int32_t lost = 0;
        int64_t atMs = 0;
        int rttMs = -1;
        uint32_t lossHighest = 0;  // where the loss is counted from
        int32_t lossLost = 0;
        int64_t lossAtMs = 0;
        uint32_t blockHighest = 0;  // of the previous block, whatever its span
        int32_t blockLost = 0;
        // Since the loss was last told: the blocks, those that told of loss, and those that told
        // of fewer than kRunPackets lost
        int blocks = 0, lossyBlocks = 0, thinBlocks = 0;
        uint64_t resent = 0;      // bytes sent again to it
        uint64_t lossResent = 0;  // of those, when the loss was last told
    };
    struct SentPacket {
        uint16_t seq = 0;
        uint16_t size = 0;
        int64_t atMs = 0;
    };
    std::array<SentPacket, kSizes> m_sent{};
    std::array<SentReport, kSenderReports> m_reports{};
    size_t m_nextReport = 0;
    std::map<uint32_t, Receiver> m_receivers;
};

}  // namespace avmedia
