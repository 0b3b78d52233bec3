// The media processor's RTP link to the media server: one UDP socket for every stream of one
// media session, a receive thread that hands each datagram to its stream, and per stream an RTP
// session that numbers, times and reorders the packets and exchanges the RTCP reports.
//
// Datagrams to the server:   token (4) | type+flags (1) | id (1) [| target user (4)] | RTP or RTCP
// Datagrams from the server: user (4)  | type+flags (1) | id (1) | RTP or RTCP
// The flags: 0x80 RTCP, 0x40 (with 0x80) feedback to the sender of the stream (type, id) of the
// target user; 0x40 alone a sent packet again, to the target user only (a retransmission it asked
// for). From the server, a feedback datagram names the receiver that sent it. The media
// types: 1 audio, 2 video, 3 a shared screen (the processor's media type 0; 0 on the wire is the
// address registration).
#pragma once

#include "RtcpFeedback.h"
#include "XvpConnection.h"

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

// One datagram from the media server, as the demultiplexer reads its header.
struct LinkDatagram {
    uint32_t user = 0;  // the stream's sender, or for feedback the receiver that sent it
    uint8_t type = 0;   // kLinkAudio, kLinkVideo or kLinkScreen
    uint8_t id = 0;
    bool rtcp = false;
    bool feedback = false;
    const uint8_t* body = nullptr;  // the RTP or RTCP packet, inside the datagram
    size_t length = 0;
};

// A received sequence number more than this far ahead of the highest one, or more than
// kRtpMaxMisorder behind it, is no loss or reordering of the stream but a sender that starts over.
constexpr uint16_t kRtpMaxDropout = 3000;
constexpr uint16_t kRtpMaxMisorder = 100;
inline bool RtpSequenceJumped(uint16_t highest, uint16_t next) {
    const uint16_t ahead = uint16_t(next - highest);
    return ahead >= kRtpMaxDropout && ahead <= uint16_t(0x10000 - kRtpMaxMisorder);
}

// Reads a datagram's header; false for one too short, of an unknown media type or flags, or
// whose body is no RTP (or RTCP) version 2 packet.
bool ParseLinkDatagram(const uint8_t* data, size_t size, LinkDatagram* out);
// True when an RTCP compound packet holds a picture loss indication or a full intra request.
// Reads only whole packets inside `length`.
bool RtcpAsksKeyFrame(const uint8_t* data, size_t length);

struct LinkCore;
struct LinkStream;

// A report block about a sent stream, and the receiver that sent it.
struct ReceiverReport {
    uint32_t receiver = 0;
    RtcpReportBlock block;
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

private:
    friend class MediaLink;
    explicit RtpSender(std::shared_ptr<LinkStream> stream) : m_stream(std::move(stream)) {}
    std::shared_ptr<LinkStream> m_stream;
};

// One received packet, in order of its sequence numbers.
struct RtpPacket {
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    bool marker = false;
    std::vector<uint8_t> payload;
};

struct RtpReceiverStats {
    uint64_t received = 0;  // packets taken into the jitter buffer
    uint64_t lost = 0;      // sequence numbers skipped in what Poll handed out: lost on the way, or
                            // passed over by the buffer because a newer packet was already due
    uint64_t late = 0;      // arrived after their playout time, dropped
    uint64_t reports = 0;   // RTCP packets of the stream's sender that arrived
};

// Receives one stream of one sender, subscribed while it lives. Thread-safe; meant to be polled
// by one consumer thread.
class RtpReceiver {
public:
    ~RtpReceiver();  // unsubscribes
    RtpReceiver(const RtpReceiver&) = delete;
    RtpReceiver& operator=(const RtpReceiver&) = delete;
    // The next packet due at `playoutTimestamp` (the consumer's clock in the stream's units);
    // false when none is due.
    bool Poll(uint32_t playoutTimestamp, RtpPacket* out);
    // Waits until datagrams of the stream arrived since the last Poll, or the time-out passed or
    // the link closed; true when some arrived.
    bool Wait(uint32_t timeoutMs);
    // Sends a picture loss indication to the stream's sender; false before any packet of the
    // stream arrived (its sender is not known yet) or when the link is closed.
    bool RequestKeyFrame();
    RtpReceiverStats Stats() const;
    // How often the stream's sender came with a new SSRC, or its sequence numbers jumped beyond
    // the window; each time the stream started afresh (its jitter buffer emptied), and what a
    // consumer put together of the old source is stale.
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
    using KeyFrameFn = std::function<void()>;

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
    // the stream is already received or the subscription is refused. The jitter buffer holds
    // packets `jitterMs` before it hands them out.
    std::unique_ptr<RtpReceiver> AddReceiver(uint32_t user, uint8_t type, uint8_t id, int payloadType,
                                             int clockRate, int jitterMs);

    // Datagrams the demultiplexer dropped (short, garbage, of no open stream).
    uint64_t Dropped() const;

private:
    void ReceiveLoop();
    void Deliver(const uint8_t* data, size_t size);
    std::shared_ptr<LinkCore> m_core;
    std::thread m_thread;
    int m_wake[2] = {-1, -1};  // a byte written ends the receive thread
};

}  // namespace avmedia
