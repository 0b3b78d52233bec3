// The media processor's RTP link to the media server: one UDP socket for every stream of one
// media session, and a receive thread that hands each datagram to its stream. A sent stream has an
// RTP session that numbers and times its packets and sends its reports; a received stream hands
// every packet to its consumer as it arrives (reordering and waiting are the consumer's), keeps
// the reception statistics and sends the receiver reports, key-frame and retransmission requests.
//
// Datagrams to the server:   token (4) | type+flags (1) | id (1) [| target user (4)] | RTP or RTCP
// Datagrams from the server: user (4)  | type+flags (1) | id (1) | RTP or RTCP
// The flags: 0x80 RTCP, 0x40 with 0x80 feedback to the sender of the stream (type, id) of the
// target user, 0x40 alone a retransmitted RTP packet for the target user only (one it asked for).
// From the server, a feedback datagram names the receiver that sent it, a retransmission the
// stream's sender. The media types: 1 audio, 2 video, 3 a shared screen (the processor's media
// type 0; 0 on the wire is the address registration).
#pragma once

#include "RtcpFeedback.h"
#include "XvpConnection.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace avmedia {

constexpr uint8_t kLinkRtcpFlag = 0x80;
constexpr uint8_t kLinkFeedbackFlag = 0x40;
constexpr uint8_t kLinkRetransmitFlag = 0x40;  // without kLinkRtcpFlag
constexpr uint8_t kLinkTypeMask = 0x3F;
constexpr uint8_t kLinkAudio = 1;
constexpr uint8_t kLinkVideo = 2;
constexpr uint8_t kLinkScreen = 3;
// What the media processors put on the wire: the payload types and clocks of their streams.
constexpr int kVideoPayloadType = 96;
constexpr int kVideoClockRate = 90000;
constexpr int kAudioPayloadType = 111;

// One datagram from the media server, as the demultiplexer reads its header.
struct LinkDatagram {
    uint32_t user = 0;  // the stream's sender, or for feedback the receiver that sent it
    uint8_t type = 0;   // kLinkAudio, kLinkVideo or kLinkScreen
    uint8_t id = 0;
    bool rtcp = false;
    bool feedback = false;
    bool retransmission = false;  // an RTP packet sent again to this receiver alone
    const uint8_t* body = nullptr;  // the RTP or RTCP packet, inside the datagram
    size_t length = 0;
};

// A received sequence number more than this far ahead of the highest one, or more than
// kRtpMaxMisorder behind it, is no loss or reordering of the stream: a sender that starts over,
// or packets a delay spike held back. The link takes it as a new start once more than
// kJumpConfirmPackets packets carry on from it over kJumpConfirmSpan (longer than a spike lasts)
// while the source's own numbers do not go on. A packet behind by less than kRtpMaxDropout is a
// late one of the source, however many come: it neither starts nor confirms a new start.
constexpr uint16_t kRtpMaxDropout = 3000;
constexpr uint16_t kRtpMaxMisorder = 100;
constexpr size_t kJumpConfirmPackets = 2;
constexpr std::chrono::milliseconds kJumpConfirmSpan{400};
constexpr size_t kMaxJumpHeld = 256;  // packets held while a jump waits, the first ones
inline bool RtpSequenceJumped(uint16_t highest, uint16_t next) {
    const uint16_t ahead = uint16_t(next - highest);
    return ahead >= kRtpMaxDropout && ahead <= uint16_t(0x10000 - kRtpMaxMisorder);
}

// Reads a datagram's header; false for one too short, of an unknown media type or flags, or
// whose body is no RTP (or RTCP) version 2 packet.
bool ParseLinkDatagram(const uint8_t* data, size_t size, LinkDatagram* out);
// Calls `packet` with each packet of an RTCP compound packet in order (its first byte and its
// length in bytes), up to the first that is cut short or of another version than 2, or until
// `packet` returns false.
void ForEachRtcpPacket(const uint8_t* data, size_t length,
                       const std::function<bool(const uint8_t* packet, size_t bytes)>& packet);
// True when an RTCP compound packet holds a picture loss indication or a full intra request.
// Reads only whole packets inside `length`.
bool RtcpAsksKeyFrame(const uint8_t* data, size_t length);

// Generic negative acknowledgements (transport-layer feedback, format 1): each entry names a lost
// packet and a mask of the 16 after it.
constexpr uint8_t kRtcpRtpfb = 205;
constexpr uint8_t kRtpfbNack = 1;
constexpr size_t kMaxNackEntries = 64;  // what one request asks at most: 1,088 packets
// One request for the sequence numbers `seqs` (any order, repeats allowed) of the source
// `mediaSsrc`; empty when there are none. Numbers past what kMaxNackEntries entries hold are left
// out. ReadGenericNacks (RtcpFeedback.h) reads it back.
std::vector<uint8_t> BuildGenericNack(uint32_t senderSsrc, uint32_t mediaSsrc, const uint16_t* seqs, size_t count);

struct LinkCore;
struct LinkStream;

// A report block about a sent stream, the receiver that sent it, and what it tells of the
// receiver's path (video and screen streams only).
struct ReceiverReport {
    uint32_t receiver = 0;
    RtcpReportBlock block;
    PathReport path;
};

// Sends one stream. Thread-safe; the key-frame callback runs on the link's receive thread. A
// video or screen stream keeps its last packets (RtpHistory) and sends again those a receiver
// asks for by a generic NACK, to that receiver alone.
class RtpSender {
public:
    ~RtpSender();
    RtpSender(const RtpSender&) = delete;
    RtpSender& operator=(const RtpSender&) = delete;
    // One RTP packet of `length` payload bytes; false when the link is closed or the send failed.
    bool Send(const uint8_t* payload, size_t length, uint32_t rtpTimestamp, bool marker);
    uint64_t KeyFrameRequests() const;
    // Packets sent again at a receiver's request.
    uint64_t Retransmitted() const;
    // Moves the receivers' reports on the stream that came since the last call into `out`
    // (replaced), oldest first; the newest kMaxPendingReports are kept meanwhile.
    static constexpr size_t kMaxPendingReports = 64;
    void TakeReports(std::vector<ReceiverReport>* out);
    // Moves the receivers whose NACK since the last call told of a repair that failed (see
    // RtpHistory::Resend) into `out` (replaced); kMaxPendingReports of them at most meanwhile.
    void TakeFailedRepairs(std::vector<uint32_t>* out);

private:
    friend class MediaLink;
    explicit RtpSender(std::shared_ptr<LinkStream> stream) : m_stream(std::move(stream)) {}
    std::shared_ptr<LinkStream> m_stream;
};

// One received RTP packet, as the link hands it to the stream's consumer; the payload lies in the
// link's buffer and is valid during the call only.
struct RtpPacketView {
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    bool marker = false;
    const uint8_t* payload = nullptr;
    size_t size = 0;
    bool retransmitted = false;  // sent again on a request of this receiver
    uint64_t source = 0;         // bumps when the stream starts afresh (a new sender or numbering)
    // The round trip to the stream's sender as the reports on this link's own sent video measure
    // it (the sender receives them); -1 when none tell it.
    int roundTripMs = -1;
};
using PacketFn = std::function<void(const RtpPacketView&)>;

struct RtpReceiverStats {
    uint64_t received = 0;       // packets handed to the consumer, retransmitted ones included
    uint64_t retransmitted = 0;  // of them, sent again on request
    int64_t lost = 0;            // cumulative lost as the receiver reports tell it: before repair
    uint32_t jitter = 0;         // interarrival jitter, in the stream's clock units
    uint64_t reports = 0;        // RTCP packets of the stream's sender that arrived
    uint64_t receiverReports = 0;  // receiver reports sent to the sender
};

// Receives one stream of one sender, subscribed while it lives. Thread-safe.
class RtpReceiver {
public:
    // Unsubscribes; once it returns the consumer's callback is never called again (a call under
    // way is waited for, so it must not be destroyed from inside its own callback).
    ~RtpReceiver();
    RtpReceiver(const RtpReceiver&) = delete;
    RtpReceiver& operator=(const RtpReceiver&) = delete;
    // Sends a picture loss indication to the stream's sender; false before any packet of the
    // stream arrived (its sender is not known yet) or when the link is closed. Never waits.
    bool RequestKeyFrame();
    // Asks the stream's sender to send these packets again (a generic NACK); false as above, for
    // no numbers, or while the arrivals show a queue on the way (nothing is asked then: see
    // TransitWatch). Never waits.
    bool RequestRetransmission(const uint16_t* seqs, size_t count);
    RtpReceiverStats Stats() const;
    // How often the stream's sender came with a new SSRC, or its sequence numbers jumped beyond
    // the window; each time the stream started afresh, and what a consumer put together of the
    // old source is stale. The packets' `source` is this count when they arrived.
    uint64_t SourceChanges() const;

private:
    friend class MediaLink;
    explicit RtpReceiver(std::shared_ptr<LinkStream> stream) : m_stream(std::move(stream)) {}
    std::shared_ptr<LinkStream> m_stream;
};

class MediaLink {
public:
    // Asks the media server for (on) or to stop a stream: the connection's SubscribeMedia.
    using SubscribeFn = std::function<bool(uint32_t user, uint8_t type, uint8_t id, bool on)>;
    // A receiver (its user) asked a sent stream for a key frame.
    using KeyFrameFn = std::function<void(uint32_t receiver)>;

    MediaLink();
    ~MediaLink();  // Close
    MediaLink(const MediaLink&) = delete;
    MediaLink& operator=(const MediaLink&) = delete;

    // Opens the socket connected to the server (it takes datagrams of the server alone), registers
    // its address with the server and starts the receive thread. False when already open or the
    // socket cannot be made.
    bool Open(const avcore::XvpMediaSession& session, SubscribeFn subscribe);
    // Stops and joins the receive thread and closes the socket. Streams still open stay safe to
    // use and destroy; they send and receive nothing more.
    void Close();

    // A stream (type, id) of this user; null when the link is not open or the stream is taken.
    std::unique_ptr<RtpSender> AddSender(uint8_t type, uint8_t id, int payloadType, int clockRate,
                                         KeyFrameFn onKeyFrameRequest);
    // The stream (type, id) of `user`, subscribed on the server; null when the link is not open,
    // the stream is already received or the subscription is refused. The receive thread calls
    // `onPacket` for every RTP packet of the stream, at once and in arrival order; it must be short
    // and never wait on the network (it may ask for key frames and retransmissions).
    std::unique_ptr<RtpReceiver> AddReceiver(uint32_t user, uint8_t type, uint8_t id, int payloadType,
                                             int clockRate, PacketFn onPacket);

    // Datagrams the demultiplexer dropped (short, garbage, of no open stream).
    uint64_t Dropped() const;
    // How often a received stream reports to its sender while packets arrive (a second; tests
    // shorten it).
    void SetReportInterval(std::chrono::milliseconds interval);

private:
    void ReceiveLoop();
    void Deliver(const uint8_t* data, size_t size);
    std::shared_ptr<LinkCore> m_core;
    std::thread m_thread;
    int m_wake[2] = {-1, -1};  // a byte written ends the receive thread
};

}  // namespace avmedia
