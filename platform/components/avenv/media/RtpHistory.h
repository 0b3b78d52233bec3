// What a video sender keeps of its last packets, to send again those a receiver asks for. Single
// threaded: its owner locks around it. Times are the caller's milliseconds, so tests drive them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace avmedia {

struct RtpHistoryLimits {
    int64_t spanMs = 1000;          // a packet older than this is no help: its frame is long due
    size_t packets = 1024;
    size_t bytes = 1536 * 1024;     // a second of a fast screen share
    // One packet goes again to one receiver at most this often: a receiver asks a lost answer
    // again no sooner than this, and a request repeated faster than it is a flood.
    int64_t resendGapMs = 10;
    // A receiver gets again at most this share of the bytes held (about a second of the stream)
    // per span: a flood of requests cannot multiply the stream's rate.
    double receiverShare = 0.5;
    size_t receivers = 64;          // receivers whose resends are counted; the idle ones go first
};

class RtpHistory {
public:
    using SendFn = std::function<bool(const uint8_t* rtp, size_t size)>;

    explicit RtpHistory(RtpHistoryLimits limits = {}) : m_limits(limits) {}

    // Keeps a sent RTP packet (header included), dropping what falls out of the limits.
    void Add(const uint8_t* rtp, size_t size, int64_t nowMs);
    // Sends again, unchanged, the packets of `seqs` still held to `receiver` through `send`, each
    // at most once per resend gap (or per the receiver's round trip when longer: a request sooner
    // than that crossed the answer on its way) and within the receiver's share; the count sent.
    // `failed`, when given, is set when the request tells of a repair that failed: a number sent
    // again to this receiver at least a gap before (that answer was lost too), told once per packet
    // and receiver. A number not held (aged out, or never sent) tells nothing: any receiver can
    // name one.
    size_t Resend(uint32_t receiver, const std::vector<uint16_t>& seqs, int64_t nowMs, const SendFn& send,
                  int64_t roundTripMs = 0, bool* failed = nullptr);

    size_t Packets() const { return m_packets.size(); }
    size_t Bytes() const { return m_bytes; }

private:
    // Numbers held span less than this: a packet numbered further on starts the history over.
    static constexpr uint16_t kMaxSpan = 0x8000;
    struct Resent {
        uint32_t receiver = 0;
        int64_t atMs = 0;         // sent again to it last
        bool toldFailed = false;  // a failed repair of it was told
    };
    struct Packet {
        uint16_t seq = 0;
        int64_t sentMs = 0;
        std::vector<uint8_t> rtp;
        std::vector<Resent> resent;
    };
    struct Receiver {
        std::deque<std::pair<int64_t, size_t>> sends;  // when, bytes: within the last span
        size_t bytes = 0;
        int64_t lastMs = 0;
    };
    void Expire(int64_t nowMs);
    Packet* Find(uint16_t seq);
    Receiver& ReceiverOf(uint32_t receiver, int64_t nowMs);

    RtpHistoryLimits m_limits;
    std::deque<Packet> m_packets;  // in sending order
    size_t m_bytes = 0;
    std::map<uint32_t, Receiver> m_receivers;
};

}  // namespace avmedia
