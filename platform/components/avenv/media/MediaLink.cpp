#include "MediaLink.h"

#include "MediaLog.h"
#include "RtpHistory.h"
#include "RtpStatistics.h"

#include <ortp/ortp.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// Exported by the library but left out of its headers: the session's own RTP and RTCP transports
// (freed by the session through t_destroy).
extern "C" void rtp_session_set_transports(RtpSession* session, RtpTransport* rtp, RtpTransport* rtcp);

namespace avmedia {

namespace {

constexpr size_t kLinkHeader = 6;
constexpr size_t kRtpHeader = 12;
constexpr size_t kRtcpHeader = 8;  // the common header and the sender's SSRC
constexpr size_t kMaxQueued = 256;  // datagrams a sent stream holds for its RTP session to take
constexpr size_t kMaxDatagram = 65536;
constexpr uint8_t kRtcpPsfb = 206;
constexpr uint8_t kPsfbPli = 1;
constexpr uint8_t kPsfbFir = 4;
// A receiver reports twice a second while packets arrive: its sender's rate answers a queue on
// the way no sooner than a report shows it. (Its sender weighs loss over a second, though: the
// fraction of each report counts the packets still on their way as lost, and being never negative
// the next report does not give them back, so that jitter would look like loss.)
constexpr std::chrono::milliseconds kReportInterval{500};
constexpr std::chrono::milliseconds kSenderReportInterval{1000};
constexpr std::chrono::milliseconds kEarlyReportGap{200};  // a sender weighs no shorter span

using LinkClock = std::chrono::steady_clock;

uint32_t LinkRead32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void LinkWrite32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint64_t ReceiverKey(uint32_t user, uint8_t type, uint8_t id) {
    return (uint64_t(user) << 16) | (uint64_t(type) << 8) | id;
}

bool IsLinkMediaType(uint8_t type) { return type == kLinkAudio || type == kLinkVideo || type == kLinkScreen; }

uint16_t SenderKey(uint8_t type, uint8_t id) { return uint16_t((type << 8) | id); }

int64_t LinkNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// oRTP logs some lines once per packet (a late one is "discarding too old packet", at error
// level): each kind of line, told apart by its format, is limited like the link's own floods.
constexpr size_t kRtpLogKinds = 64;

void RtpLibraryLog(const char* /*domain*/, BctbxLogLevel level, const char* format, va_list args) {
    static std::mutex lock;
    static std::map<const char*, LogLimiter> kinds;  // nodes stay put: the limiters are used unlocked
    static LogLimiter others;  // kinds past the table's bound share one limiter
    LogLimiter* limiter = &others;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = kinds.find(format);
        if (it == kinds.end() && kinds.size() < kRtpLogKinds) it = kinds.emplace(format, LogLimiter()).first;
        if (it != kinds.end()) limiter = &it->second;
    }
    char line[512];
    std::vsnprintf(line, sizeof(line), format ? format : "", args);
    WriteLimited([](const std::string& text) { std::fprintf(stderr, "ortp: %s\n", text.c_str()); }, *limiter,
                 std::string(level >= ORTP_ERROR ? "error: " : "") + line);
}

// oRTP keeps process-wide state (its allocator, log handler, profiles); set up once and kept.
void InitRtpLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        ortp_init();
        ortp_set_log_level_mask(nullptr, ORTP_ERROR | ORTP_FATAL);
        ortp_set_log_handler(RtpLibraryLog);
    });
}

}  // namespace

bool ParseLinkDatagram(const uint8_t* data, size_t size, LinkDatagram* out) {
    if (!data || size < kLinkHeader) return false;
    const uint8_t flags = data[4];
    LinkDatagram d;
    d.user = LinkRead32(data);
    d.type = flags & kLinkTypeMask;
    d.id = data[5];
    d.rtcp = (flags & kLinkRtcpFlag) != 0;
    d.feedback = d.rtcp && (flags & kLinkFeedbackFlag) != 0;
    d.retransmission = !d.rtcp && (flags & kLinkRetransmitFlag) != 0;
    d.body = data + kLinkHeader;
    d.length = size - kLinkHeader;
    if (!IsLinkMediaType(d.type)) return false;
    if (d.rtcp) {
        if (d.length < kRtcpHeader || (d.body[0] >> 6) != 2 || d.body[1] < 200 || d.body[1] > 206) return false;
    } else if (d.length < kRtpHeader || (d.body[0] >> 6) != 2) {
        return false;
    }
    *out = d;
    return true;
}

void ForEachRtcpPacket(const uint8_t* data, size_t length,
                       const std::function<bool(const uint8_t* packet, size_t bytes)>& packet) {
    size_t at = 0;
    while (data && length - at >= 4 && at < length) {
        const uint8_t* p = data + at;
        const size_t bytes = (size_t(p[2]) << 8 | p[3]) * 4 + 4;
        if ((p[0] >> 6) != 2 || bytes > length - at) return;
        if (!packet(p, bytes)) return;
        at += bytes;
    }
}

bool RtcpAsksKeyFrame(const uint8_t* data, size_t length) {
    bool asks = false;
    ForEachRtcpPacket(data, length, [&](const uint8_t* p, size_t bytes) {
        const uint8_t fmt = p[0] & 0x1F;
        asks = p[1] == kRtcpPsfb && (fmt == kPsfbPli || fmt == kPsfbFir) && bytes >= 12;
        return !asks;
    });
    return asks;
}

std::vector<uint8_t> BuildGenericNack(uint32_t senderSsrc, uint32_t mediaSsrc, const uint16_t* seqs, size_t count) {
    // Entries of (first lost, mask of the 16 after it), in the order their first numbers came.
    std::vector<std::pair<uint16_t, uint16_t>> entries;
    for (size_t i = 0; seqs && i < count; ++i) {
        bool held = false;
        for (auto& e : entries) {
            const uint16_t after = uint16_t(seqs[i] - e.first);
            if (after == 0) held = true;
            if (after >= 1 && after <= 16) {
                e.second = uint16_t(e.second | (1u << (after - 1)));
                held = true;
            }
            if (held) break;
        }
        if (!held && entries.size() < kMaxNackEntries) entries.emplace_back(seqs[i], 0);
    }
    if (entries.empty()) return {};
    const size_t words = 2 + entries.size();
    std::vector<uint8_t> out(4 + words * 4);
    out[0] = 0x80 | kRtpfbNack;
    out[1] = kRtcpRtpfb;
    out[2] = uint8_t(words >> 8);
    out[3] = uint8_t(words);
    LinkWrite32(&out[4], senderSsrc);
    LinkWrite32(&out[8], mediaSsrc);
    size_t at = 12;
    for (const auto& e : entries) {
        out[at++] = uint8_t(e.first >> 8);
        out[at++] = uint8_t(e.first);
        out[at++] = uint8_t(e.second >> 8);
        out[at++] = uint8_t(e.second);
    }
    return out;
}

namespace {

// Copies a message's blocks into `out` after the `size` bytes it holds; false when they do not fit.
bool AppendMessage(const mblk_t* msg, uint8_t* out, size_t capacity, size_t* size) {
    for (const mblk_t* m = msg; m; m = m->b_cont) {
        const size_t part = size_t(m->b_wptr - m->b_rptr);
        if (part > capacity - *size) return false;
        std::memcpy(out + *size, m->b_rptr, part);
        *size += part;
    }
    return true;
}

}  // namespace

struct LinkCore {
    mutable std::mutex lock;  // everything below but `dropped`
    int fd = -1;
    bool open = false;
    sockaddr_in server{};
    std::atomic<uint32_t> token{0};  // read by the streams' transports without the lock
    uint32_t user = 0;  // the room user the session speaks for
    MediaLink::SubscribeFn subscribe;
    std::map<uint64_t, std::shared_ptr<LinkStream>> receivers;  // (sender user, type, id)
    std::map<uint16_t, std::shared_ptr<LinkStream>> senders;    // (type, id) of this user
    LogLimiter dropped;
    LogLimiter restarts;
    std::atomic<int64_t> reportIntervalMs{kReportInterval.count()};

    // Writes the link header and the bytes as one datagram; false when closed or failed.
    bool SendBytes(const uint8_t* head, size_t headLength, const uint8_t* body, size_t length) {
        uint8_t datagram[kMaxDatagram];
        if (length > sizeof(datagram) - headLength) return false;
        std::memcpy(datagram, head, headLength);
        std::memcpy(datagram + headLength, body, length);
        std::lock_guard<std::mutex> guard(lock);
        if (!open) return false;
        return send(fd, datagram, headLength + length, MSG_DONTWAIT) == ssize_t(headLength + length);
    }
    // Writes the link header and the message's bytes as one datagram; false when closed or failed.
    bool Send(const uint8_t* head, size_t headLength, const mblk_t* msg) {
        uint8_t datagram[kMaxDatagram];
        size_t size = headLength;
        std::memcpy(datagram, head, headLength);
        if (!AppendMessage(msg, datagram, sizeof(datagram), &size)) return false;
        std::lock_guard<std::mutex> guard(lock);
        if (!open) return false;
        return send(fd, datagram, size, MSG_DONTWAIT) == ssize_t(size);  // connected to the server
    }

    bool IsOpen() const {
        std::lock_guard<std::mutex> guard(lock);
        return open;
    }

    void Drop(const char* what, size_t size) {
        uint64_t n = 0;
        if (dropped.Take(&n))
            std::fprintf(stderr, "medialink: dropped %s of %zu bytes (%llu dropped)\n", what, size,
                         static_cast<unsigned long long>(n));
    }
    void Restart(const LinkDatagram& d, const char* why) {
        uint64_t n = 0;
        if (restarts.Take(&n))
            std::fprintf(stderr, "medialink: stream (%u, %u, %u) %s: started afresh (%llu restarts)\n", d.user,
                         unsigned(d.type), unsigned(d.id), why, static_cast<unsigned long long>(n));
    }
};

struct LinkStream {
    std::shared_ptr<LinkCore> core;
    bool sending = false;
    uint32_t user = 0;  // a received stream's sender
    uint8_t type = 0;
    uint8_t id = 0;
    int payloadType = -1;
    // The sender's SSRC of a received stream, once its first packet came; a new one (the sender
    // opened its stream again) starts the stream afresh. Receive thread only.
    bool haveSource = false;
    uint32_t source = 0;
    std::atomic<uint32_t> mediaSsrc{0};  // `source` for the feedback, 0 before the first packet
    std::atomic<uint64_t> sourceChanges{0};
    // The highest sequence number that arrived of the source, and the packets that jumped beyond
    // the window (the first kMaxJumpHeld of them), held until those after them confirm the jump:
    // when the first came, and the last one's number. Receive thread only.
    bool haveArrived = false;
    uint16_t highestSeq = 0;
    std::vector<std::vector<uint8_t>> jumped;
    size_t jumpedCount = 0;
    LinkClock::time_point jumpedSince{};
    uint16_t jumpedLast = 0;
    // Added to a sent stream's timestamps, so that its numbering starts at a random value.
    uint32_t timestampOffset = 0;

    // A received stream's own source in its feedback, its report's name, and its clock.
    uint32_t ownSsrc = 0;
    std::string cname;
    int clockRate = 0;
    LinkClock::time_point start = LinkClock::now();
    LinkClock::time_point nextReport{};  // receive thread only
    LinkClock::time_point lastReport{};
    mutable std::mutex statsLock;  // the reception figures below
    RtpReceiveStatistics statistics;
    TransitWatch transit;  // video and screen: their senders adapt to the reports
    uint64_t received = 0, resentReceived = 0, reports = 0, receiverReports = 0;
    bool haveSenderReport = false;  // the last sender report of the source: its time, when it came
    uint32_t senderReportTime = 0;
    LinkClock::time_point senderReportArrival{};
    int roundTripMs = -1;  // to a received video's sender (RtpPacketView); receive thread only

    std::mutex sessionLock;  // a sent stream's RTP session and its profile
    RtpSession* session = nullptr;
    RtpProfile* profile = nullptr;

    std::mutex queueLock;  // the RTCP a sent stream's session takes
    std::deque<std::vector<uint8_t>> rtp, rtcp;
    bool closed = false;

    std::mutex callbackLock;  // held while a callback runs, and to take it away
    MediaLink::KeyFrameFn onKeyFrame;
    PacketFn onPacket;
    std::atomic<uint64_t> keyFrameRequests{0};

    // A sent stream's SSRC, set once before the stream is shared; its video packets lately sent,
    // and the receivers' reports not yet taken.
    uint32_t ownSource = 0;
    std::mutex historyLock;  // taken before core->lock, never after
    std::unique_ptr<RtpHistory> history;
    ReportMeter meter;  // beside the history
    std::deque<ReceiverReport> pendingReports;
    std::vector<uint32_t> failedRepairs;  // receivers, not yet taken
    std::atomic<uint64_t> resent{0};  // packets sent again on request

    // `sentAtMs`: when it was handed to the link (LinkNowMs).
    void Keep(const mblk_t* msg, int64_t sentAtMs) {
        if (!history) return;
        uint8_t packet[kMaxDatagram];
        size_t size = 0;
        if (!AppendMessage(msg, packet, sizeof(packet), &size)) return;
        std::lock_guard<std::mutex> guard(historyLock);
        history->Add(packet, size, sentAtMs);
        if (size >= kRtpHeader) meter.OnSent(uint16_t(packet[2] << 8 | packet[3]), size, sentAtMs);
    }
    // A sender report this stream sends: its receivers' blocks name it, for the round trip.
    void NoteSenderReport(const mblk_t* msg, int64_t sentAtMs) {
        if (!history) return;
        uint8_t rtcp[kMaxDatagram];
        size_t size = 0;
        if (!AppendMessage(msg, rtcp, sizeof(rtcp), &size)) return;
        uint32_t time = 0;
        if (!ReadSenderReportTime(rtcp, size, nullptr, &time)) return;
        std::lock_guard<std::mutex> guard(historyLock);
        meter.OnSenderReport(time, sentAtMs);
    }
    // What a receiver sent back on this sent stream: packets it asks again, its reports.
    void OnFeedback(uint32_t receiver, const uint8_t* body, size_t length);

    void Push(bool isRtcp, const uint8_t* body, size_t length) {
        std::lock_guard<std::mutex> guard(queueLock);
        auto& queue = isRtcp ? rtcp : rtp;
        if (queue.size() >= kMaxQueued) queue.pop_front();  // the session fell behind
        queue.emplace_back(body, body + length);
    }
    void CloseQueue() {
        std::lock_guard<std::mutex> guard(queueLock);
        closed = true;
        rtp.clear();
        rtcp.clear();
    }
    // The link header of what this stream sends.
    size_t Header(bool isRtcp, uint8_t* head) const {
        LinkWrite32(head, core->token);
        head[4] = uint8_t(type | (isRtcp ? kLinkRtcpFlag : 0) | (isRtcp && !sending ? kLinkFeedbackFlag : 0));
        head[5] = id;
        if (!isRtcp || sending) return kLinkHeader;
        LinkWrite32(head + kLinkHeader, user);
        return kLinkHeader + 4;
    }
    // RTCP of a received stream to its sender; false when the link is closed or the send failed.
    bool SendFeedback(const uint8_t* rtcp, size_t length) const {
        uint8_t head[kLinkHeader + 4];
        const size_t headLength = Header(true, head);
        mblk_t* msg = allocb(length, 0);
        std::memcpy(msg->b_wptr, rtcp, length);
        msg->b_wptr += length;
        const bool sent = core->Send(head, headLength, msg);
        freemsg(msg);
        return sent;
    }
    std::chrono::milliseconds ReportInterval() const { return std::chrono::milliseconds(core->reportIntervalMs.load()); }
    // Reports come this soon after the last when a queue starts or drains, and this often while it
    // stands: the sender's rate follows them, and a half-second queue fills in a fraction of that.
    std::chrono::milliseconds EarlyReportGap() const { return std::min(ReportInterval(), kEarlyReportGap); }
    std::chrono::milliseconds QueuedReportInterval() const {
        return std::min(ReportInterval(), std::max(ReportInterval() / 2, kEarlyReportGap));
    }
    void ForgetJump() {
        jumped.clear();
        jumpedCount = 0;
    }
    // The receiver's clock in the stream's units, for the jitter.
    uint32_t Arrival(LinkClock::time_point now) const {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - start).count();
        return uint32_t(uint64_t(us) * uint64_t(clockRate) / 1000000u);
    }
    // A new sender of the stream: nothing of the old one's numbers and times is mixed with its.
    void RestartSource() {
        haveArrived = false;
        ForgetJump();
        {
            std::lock_guard<std::mutex> guard(statsLock);
            statistics.Reset();
            transit.Reset();
            haveSenderReport = false;
        }
        ++sourceChanges;
    }
    void DestroySession() {
        std::lock_guard<std::mutex> guard(sessionLock);
        if (session) rtp_session_destroy(session);
        if (profile) rtp_profile_destroy(profile);
        session = nullptr;
        profile = nullptr;
    }
};

namespace {

struct LinkTransportData {
    LinkStream* stream;  // outlives the RTP session, which frees this
    bool rtcp;
};

LinkTransportData* TransportData(RtpTransport* t) { return static_cast<LinkTransportData*>(t->data); }

int LinkTransportSend(RtpTransport* t, mblk_t* msg, int /*flags*/, const sockaddr* /*to*/, socklen_t /*toLength*/) {
    LinkTransportData* data = TransportData(t);
    uint8_t head[kLinkHeader + 4];
    const size_t headLength = data->stream->Header(data->rtcp, head);
    // Its time is taken before the link has it: taken after, a wait for the history's lock (the
    // reports being read) or for the processor would read the round trips it names short.
    const int64_t sentAtMs = LinkNowMs();
    if (!data->stream->core->Send(head, headLength, msg)) {
        errno = EPIPE;
        return -1;
    }
    if (data->stream->sending) {
        if (data->rtcp)
            data->stream->NoteSenderReport(msg, sentAtMs);
        else
            data->stream->Keep(msg, sentAtMs);
    }
    return int(msgdsize(msg));
}

int LinkTransportReceive(RtpTransport* t, mblk_t* msg, int /*flags*/, sockaddr* from, socklen_t* fromLength) {
    LinkTransportData* data = TransportData(t);
    LinkStream* stream = data->stream;
    std::vector<uint8_t> datagram;
    {
        std::lock_guard<std::mutex> guard(stream->queueLock);
        auto& queue = data->rtcp ? stream->rtcp : stream->rtp;
        const size_t room = size_t(dblk_lim(msg->b_datap) - msg->b_wptr);
        while (!queue.empty() && queue.front().size() > room) queue.pop_front();
        if (queue.empty()) {
            errno = EWOULDBLOCK;
            return -1;
        }
        datagram.swap(queue.front());
        queue.pop_front();
    }
    std::memcpy(msg->b_wptr, datagram.data(), datagram.size());
    if (from && fromLength && *fromLength >= socklen_t(sizeof(sockaddr_in))) {
        std::memcpy(from, &stream->core->server, sizeof(sockaddr_in));
        *fromLength = sizeof(sockaddr_in);
    }
    return int(datagram.size());
}

ortp_socket_t LinkTransportSocket(RtpTransport* /*t*/) { return -1; }

void LinkTransportDestroy(RtpTransport* t) {
    delete TransportData(t);
    delete t;
}

RtpTransport* NewLinkTransport(LinkStream* stream, bool rtcp) {
    auto* t = new RtpTransport{};
    t->data = new LinkTransportData{stream, rtcp};
    t->t_getsocket = LinkTransportSocket;
    t->t_sendto = LinkTransportSend;
    t->t_recvfrom = LinkTransportReceive;
    t->t_destroy = LinkTransportDestroy;
    return t;
}

// oRTP for a sent stream's RTP session: it numbers and times the packets and sends the sender
// reports, without threads of its own (the caller's thread drives it) and clean under both
// sanitizers as tried. Its transports are ours, so every stream shares one socket.
bool OpenRtpSession(LinkStream* stream, int payloadType, int clockRate) {
    if (payloadType < 0 || payloadType > 127 || clockRate <= 0) return false;
    InitRtpLibraryOnce();
    stream->payloadType = payloadType;
    RtpProfile* profile = rtp_profile_new("medialink");
    PayloadType* pt = payload_type_new();
    pt->type = stream->type == kLinkAudio ? PAYLOAD_AUDIO_PACKETIZED : PAYLOAD_VIDEO;
    pt->clock_rate = clockRate;
    pt->mime_type = ortp_strdup(stream->type == kLinkAudio ? "audio" : "video");  // freed with the profile
    rtp_profile_set_payload(profile, payloadType, pt);
    RtpSession* session = rtp_session_new(RTP_SESSION_SENDONLY);
    rtp_session_set_scheduling_mode(session, 0);
    rtp_session_set_blocking_mode(session, 0);
    rtp_session_set_profile(session, profile);
    rtp_session_set_payload_type(session, payloadType);
    // The video rate follows the round trip its receivers' reports tell, which is as fresh as the
    // last sender report they name: about one a second rather than oRTP's one in five.
    if (stream->type != kLinkAudio) rtp_session_set_rtcp_report_interval(session, int(kSenderReportInterval.count()));
    // The reports carry a source description, and oRTP builds them with none set.
    uint32_t user = 0;
    {
        std::lock_guard<std::mutex> guard(stream->core->lock);
        user = stream->core->user;
    }
    const std::string cname = "user" + std::to_string(user) + "@medialink";
    rtp_session_set_source_description(session, cname.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The session comes with transports of its own; replacing them does not free them.
    RtpTransport* ownRtp = nullptr;
    RtpTransport* ownRtcp = nullptr;
    rtp_session_get_transports(session, &ownRtp, &ownRtcp);
    rtp_session_set_transports(session, NewLinkTransport(stream, false), NewLinkTransport(stream, true));
    if (ownRtp) ownRtp->t_destroy(ownRtp);
    if (ownRtcp) ownRtcp->t_destroy(ownRtcp);
    std::lock_guard<std::mutex> guard(stream->sessionLock);
    stream->session = session;
    stream->profile = profile;
    return true;
}

}  // namespace

namespace {

// The round trip to `user` that the reports on this link's sent video measure (the user receives
// it): the longest they tell, -1 when none does.
int ReportedRoundTripMs(LinkCore& core, uint32_t user) {
    std::vector<std::shared_ptr<LinkStream>> senders;
    {
        std::lock_guard<std::mutex> guard(core.lock);  // a history's lock is never taken after it
        for (const auto& sender : core.senders) senders.push_back(sender.second);
    }
    int rtt = -1;
    for (const auto& sender : senders) {
        std::lock_guard<std::mutex> guard(sender->historyLock);
        if (sender->history) rtt = std::max(rtt, sender->meter.RoundTripMs(user));
    }
    return rtt;
}

void SendReceiverReport(LinkStream& stream, LinkClock::time_point now) {
    RtpReportBlock block;
    {
        std::lock_guard<std::mutex> guard(stream.statsLock);
        stream.lastReport = now;
        stream.nextReport = now + (stream.transit.Queued() ? stream.QueuedReportInterval() : stream.ReportInterval());
        block = stream.statistics.TakeBlock();
        block.source = stream.source;
        if (stream.haveSenderReport) {
            block.lastSenderReport = stream.senderReportTime;
            const auto since = std::chrono::duration_cast<std::chrono::microseconds>(now - stream.senderReportArrival);
            block.delaySinceSenderReport = uint32_t(uint64_t(since.count()) * 65536u / 1000000u);
        }
    }
    const std::vector<uint8_t> report = BuildReceiverReport(stream.ownSsrc, &block, stream.cname);
    const bool sent = stream.SendFeedback(report.data(), report.size());
    if (sent) {
        std::lock_guard<std::mutex> guard(stream.statsLock);
        ++stream.receiverReports;
    }
}

void Hand(LinkStream& stream, const uint8_t* rtp, size_t length, bool retransmitted) {
    // The payload lies after the CSRCs and a header extension, before any padding.
    size_t at = kRtpHeader + size_t(rtp[0] & 0x0F) * 4;
    size_t end = length;
    bool fits = at <= length;
    if (fits && (rtp[0] & 0x10)) {
        fits = length - at >= 4;
        if (fits) at += 4 + (size_t(rtp[at + 2]) << 8 | rtp[at + 3]) * 4;
    }
    if (fits && (rtp[0] & 0x20)) {
        const size_t padding = rtp[length - 1];
        fits = padding > 0 && padding <= length;
        if (fits) end = length - padding;
    }
    if (!fits || at > end) {
        stream.core->Drop("an RTP packet whose header does not fit it", length + kLinkHeader);
        return;
    }
    RtpPacketView view;
    view.seq = uint16_t(rtp[2] << 8 | rtp[3]);
    view.timestamp = LinkRead32(rtp + 4);
    view.marker = (rtp[1] & 0x80) != 0;
    view.payload = rtp + at;
    view.size = end - at;
    view.retransmitted = retransmitted;
    view.source = stream.sourceChanges.load();
    const LinkClock::time_point now = LinkClock::now();
    bool report = false, first = false;
    {
        std::lock_guard<std::mutex> guard(stream.statsLock);
        ++stream.received;
        if (retransmitted) {
            ++stream.resentReceived;
        } else {
            first = !stream.statistics.Started();
            if (first) stream.nextReport = now + stream.ReportInterval();
            const uint32_t arrival = stream.Arrival(now);
            stream.statistics.OnPacket(view.seq, view.timestamp, arrival);
            if (stream.type != kLinkAudio &&
                stream.transit.OnPacket(view.timestamp, arrival, stream.clockRate, LinkNowMs()))
                stream.nextReport = std::min(stream.nextReport, stream.lastReport + stream.EarlyReportGap());
            report = now >= stream.nextReport;
        }
    }
    // Looked up again with each report: a receiver's wait for its repairs starts from it.
    if (stream.type != kLinkAudio && (first || report))
        stream.roundTripMs = ReportedRoundTripMs(*stream.core, stream.user);
    view.roundTripMs = stream.roundTripMs;
    {
        std::lock_guard<std::mutex> guard(stream.callbackLock);
        if (stream.onPacket) stream.onPacket(view);
    }
    if (report) SendReceiverReport(stream, now);
}

void ReceiveReport(LinkStream& stream, const LinkDatagram& d) {
    uint32_t sender = 0, time = 0;
    const bool timed = ReadSenderReportTime(d.body, d.length, &sender, &time);
    std::lock_guard<std::mutex> guard(stream.statsLock);
    ++stream.reports;
    if (timed && stream.haveSource && sender == stream.source) {
        stream.haveSenderReport = true;
        stream.senderReportTime = time;
        stream.senderReportArrival = LinkClock::now();
    }
}

// A packet that jumped beyond the window and is no late one of the source either (behind by a
// dropout or more, or that far ahead).
bool FarOff(uint16_t highest, uint16_t seq) {
    return RtpSequenceJumped(highest, seq) && uint16_t(highest - seq) >= kRtpMaxDropout;
}

void ReceiveRtp(LinkStream& stream, const LinkDatagram& d) {
    if ((d.body[1] & 0x7F) != stream.payloadType) {
        stream.core->Drop("an RTP packet of another payload type", d.length + kLinkHeader);
        return;
    }
    const uint32_t source = LinkRead32(d.body + 8);
    const uint16_t seq = uint16_t(d.body[2] << 8 | d.body[3]);
    if (d.retransmission) {
        // Sent again on a request of this receiver: a packet of the source as it stands, or stale.
        if (!stream.haveSource || source != stream.source || (stream.haveArrived && FarOff(stream.highestSeq, seq))) {
            stream.core->Drop("a retransmission of no current source", d.length + kLinkHeader);
            return;
        }
        Hand(stream, d.body, d.length, true);
        return;
    }
    if (stream.haveSource && source != stream.source) {
        stream.core->Restart(d, "has a new source");
        stream.RestartSource();
    }
    stream.haveSource = true;
    stream.source = source;
    stream.mediaSsrc = source;
    if (stream.haveArrived && FarOff(stream.highestSeq, seq)) {
        // Beyond the window: a sender that starts over keeps on from here, while packets that a
        // delay spike held back come in a burst and the source's own numbers go on meanwhile.
        // Packets after it must confirm the jump, more than two, over longer than a spike. Packets
        // behind the highest by less than a dropout are late ones, however many and however long
        // they come: they never start or confirm a jump.
        const LinkClock::time_point now = LinkClock::now();
        const uint16_t step = uint16_t(seq - stream.jumpedLast);
        if (stream.jumpedCount == 0 || step == 0 || step > kRtpMaxMisorder) {
            stream.ForgetJump();
            stream.jumpedSince = now;
        }
        ++stream.jumpedCount;
        stream.jumpedLast = seq;
        if (stream.jumped.size() < kMaxJumpHeld) stream.jumped.emplace_back(d.body, d.body + d.length);
        if (stream.jumpedCount <= kJumpConfirmPackets || now - stream.jumpedSince < kJumpConfirmSpan) return;
        const bool heldThis = stream.jumpedCount <= kMaxJumpHeld;
        std::vector<std::vector<uint8_t>> held;
        held.swap(stream.jumped);
        stream.core->Restart(d, "jumped in its sequence numbers");
        stream.RestartSource();
        stream.haveArrived = true;
        stream.highestSeq = uint16_t(held.front()[2] << 8 | held.front()[3]);
        for (const std::vector<uint8_t>& packet : held) {
            const uint16_t number = uint16_t(packet[2] << 8 | packet[3]);
            if (uint16_t(number - stream.highestSeq) < kRtpMaxDropout) stream.highestSeq = number;
            Hand(stream, packet.data(), packet.size(), false);
        }
        if (heldThis) return;
    } else if (uint16_t(seq - stream.highestSeq) < kRtpMaxDropout) {
        // The source's own numbers go on: what jumped was no new start.
        stream.ForgetJump();
    }
    if (!stream.haveArrived || uint16_t(seq - stream.highestSeq) < kRtpMaxDropout) stream.highestSeq = seq;
    stream.haveArrived = true;
    Hand(stream, d.body, d.length, false);
}

}  // namespace

// -- RtpSender ------------------------------------------------------------------------------------

RtpSender::~RtpSender() {
    LinkStream& s = *m_stream;
    {
        std::lock_guard<std::mutex> guard(s.core->lock);
        auto it = s.core->senders.find(SenderKey(s.type, s.id));
        if (it != s.core->senders.end() && it->second == m_stream) s.core->senders.erase(it);
    }
    {
        // A request being reported ends before the callback goes.
        std::lock_guard<std::mutex> guard(s.callbackLock);
        s.onKeyFrame = nullptr;
    }
    s.CloseQueue();
    s.DestroySession();
}

bool RtpSender::Send(const uint8_t* payload, size_t length, uint32_t rtpTimestamp, bool marker) {
    LinkStream& s = *m_stream;
    std::lock_guard<std::mutex> guard(s.sessionLock);
    // Not handed to oRTP once closed: it would log every failed send.
    if (!s.session || (!payload && length) || !s.core->IsOpen()) return false;
    mblk_t* packet = rtp_session_create_packet(s.session, RTP_FIXED_HEADER_SIZE, payload, length);
    rtp_set_markbit(packet, marker ? 1 : 0);
    return rtp_session_sendm_with_ts(s.session, packet, rtpTimestamp + s.timestampOffset) > 0;
}

uint64_t RtpSender::KeyFrameRequests() const { return m_stream->keyFrameRequests.load(); }

uint64_t RtpSender::Retransmitted() const { return m_stream->resent.load(); }

void RtpSender::TakeReports(std::vector<ReceiverReport>* out) {
    if (!out) return;
    LinkStream& s = *m_stream;
    std::lock_guard<std::mutex> guard(s.historyLock);
    out->assign(s.pendingReports.begin(), s.pendingReports.end());
    s.pendingReports.clear();
}

void RtpSender::TakeFailedRepairs(std::vector<uint32_t>* out) {
    if (!out) return;
    LinkStream& s = *m_stream;
    std::lock_guard<std::mutex> guard(s.historyLock);
    out->swap(s.failedRepairs);
    s.failedRepairs.clear();
}

void LinkStream::OnFeedback(uint32_t receiver, const uint8_t* body, size_t length) {
    std::vector<uint16_t> asked;
    std::vector<RtcpReportBlock> blocks;
    const bool nack = history && ReadGenericNacks(body, length, ownSource, &asked);
    ReadReportBlocks(body, length, ownSource, &blocks);
    const int64_t now = LinkNowMs();
    std::lock_guard<std::mutex> guard(historyLock);
    for (const RtcpReportBlock& block : blocks) {
        if (pendingReports.size() >= RtpSender::kMaxPendingReports) pendingReports.pop_front();
        pendingReports.push_back({receiver, block, history ? meter.OnBlock(receiver, block, now) : PathReport{}});
    }
    if (!nack) return;
    // Each packet again as it went, to the asking receiver alone.
    uint8_t head[kLinkHeader + 4];
    LinkWrite32(head, core->token);
    head[4] = uint8_t(type | kLinkRetransmitFlag);
    head[5] = id;
    LinkWrite32(head + kLinkHeader, receiver);
    bool failed = false;
    size_t bytes = 0;
    resent += history->Resend(
        receiver, asked, now,
        [&](const uint8_t* rtp, size_t size) {
            const bool sent = core->SendBytes(head, sizeof(head), rtp, size);
            if (sent) bytes += size;
            return sent;
        },
        meter.RoundTripMs(receiver), &failed);
    meter.OnResent(receiver, bytes);
    if (failed && failedRepairs.size() < RtpSender::kMaxPendingReports &&
        std::find(failedRepairs.begin(), failedRepairs.end(), receiver) == failedRepairs.end())
        failedRepairs.push_back(receiver);
}

// -- RtpReceiver ----------------------------------------------------------------------------------

RtpReceiver::~RtpReceiver() {
    LinkStream& s = *m_stream;
    MediaLink::SubscribeFn subscribe;
    {
        std::lock_guard<std::mutex> guard(s.core->lock);
        auto it = s.core->receivers.find(ReceiverKey(s.user, s.type, s.id));
        if (it != s.core->receivers.end() && it->second == m_stream) {
            s.core->receivers.erase(it);
            if (s.core->open) subscribe = s.core->subscribe;
        }
    }
    if (subscribe) subscribe(s.user, s.type, s.id, false);
    // A packet being handed over ends before the consumer goes.
    std::lock_guard<std::mutex> guard(s.callbackLock);
    s.onPacket = nullptr;
}

bool RtpReceiver::RequestKeyFrame() {
    LinkStream& s = *m_stream;
    const uint32_t media = s.mediaSsrc.load();
    if (media == 0) return false;
    // Picture loss indication: payload-specific feedback, format 1, two words after the header.
    uint8_t pli[12] = {0x80 | kPsfbPli, kRtcpPsfb, 0, 2};
    LinkWrite32(pli + 4, s.ownSsrc);
    LinkWrite32(pli + 8, media);
    return s.SendFeedback(pli, sizeof(pli));
}

bool RtpReceiver::RequestRetransmission(const uint16_t* seqs, size_t count) {
    LinkStream& s = *m_stream;
    const uint32_t media = s.mediaSsrc.load();
    if (media == 0) return false;
    {
        // While a queue stands on the way, a missing packet was most likely dropped where it
        // overflowed: a repair would wait in the same queue and add to what overflows it. The
        // frame is given up in time and a key frame asked, which the sender holds until the queue
        // drained.
        std::lock_guard<std::mutex> guard(s.statsLock);
        if (s.transit.Queued()) return false;
    }
    const std::vector<uint8_t> nack = BuildGenericNack(s.ownSsrc, media, seqs, count);
    return !nack.empty() && s.SendFeedback(nack.data(), nack.size());
}

uint64_t RtpReceiver::SourceChanges() const { return m_stream->sourceChanges.load(); }

RtpReceiverStats RtpReceiver::Stats() const {
    LinkStream& s = *m_stream;
    RtpReceiverStats out;
    std::lock_guard<std::mutex> guard(s.statsLock);
    out.received = s.received;
    out.retransmitted = s.resentReceived;
    out.lost = s.statistics.CumulativeLost();
    out.jitter = s.statistics.Jitter();
    out.reports = s.reports;
    out.receiverReports = s.receiverReports;
    return out;
}

// -- MediaLink ------------------------------------------------------------------------------------

MediaLink::MediaLink() : m_core(std::make_shared<LinkCore>()) {}

MediaLink::~MediaLink() { Close(); }

bool MediaLink::Open(const avcore::XvpMediaSession& session, SubscribeFn subscribe) {
    if (m_thread.joinable()) return false;
    if (!std::memchr(session.host, 0, sizeof(session.host)) || session.udpPort == 0) {
        std::fprintf(stderr, "medialink: a media session with no server address\n");
        return false;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(session.udpPort);
    if (inet_pton(AF_INET, session.host, &server.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* list = nullptr;
        if (getaddrinfo(session.host, nullptr, &hints, &list) != 0 || !list) {
            std::fprintf(stderr, "medialink: cannot resolve the media server %s\n", session.host);
            return false;
        }
        server.sin_addr = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
        freeaddrinfo(list);
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "medialink: no socket: %s\n", std::strerror(errno));
        return false;
    }
    // Connected: the system picks the local address that reaches the server, wherever it is, and
    // hands this socket datagrams of the server's address and port alone.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) != 0) {
        std::fprintf(stderr, "medialink: cannot reach the media server %s: %s\n", session.host, std::strerror(errno));
        close(fd);
        return false;
    }
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(fd);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_core->lock);
        m_core->fd = fd;
        m_core->open = true;
        m_core->server = server;
        m_core->token = session.token;
        m_core->user = session.roomUserId;
        m_core->subscribe = std::move(subscribe);
    }
    m_wake[0] = wake[0];
    m_wake[1] = wake[1];
    // The server learns the link's address from its first datagram.
    uint8_t hello[kLinkHeader] = {};
    LinkWrite32(hello, session.token);
    send(fd, hello, sizeof(hello), 0);
    m_thread = std::thread([this] { ReceiveLoop(); });
    return true;
}

void MediaLink::Close() {
    if (!m_thread.joinable()) return;
    const char stop = 1;
    while (write(m_wake[1], &stop, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
    std::map<uint64_t, std::shared_ptr<LinkStream>> receivers;
    std::map<uint16_t, std::shared_ptr<LinkStream>> senders;
    {
        std::lock_guard<std::mutex> guard(m_core->lock);
        close(m_core->fd);
        m_core->fd = -1;
        m_core->open = false;
        m_core->subscribe = nullptr;
        receivers.swap(m_core->receivers);
        senders.swap(m_core->senders);
    }
    for (auto& r : receivers) r.second->CloseQueue();
    for (auto& s : senders) s.second->CloseQueue();
    close(m_wake[0]);
    close(m_wake[1]);
    m_wake[0] = m_wake[1] = -1;
}

std::unique_ptr<RtpSender> MediaLink::AddSender(uint8_t type, uint8_t id, int payloadType, int clockRate,
                                                KeyFrameFn onKeyFrameRequest) {
    if (!IsLinkMediaType(type)) return nullptr;
    auto stream = std::make_shared<LinkStream>();
    stream->core = m_core;
    stream->sending = true;
    stream->type = type;
    stream->id = id;
    stream->onKeyFrame = std::move(onKeyFrameRequest);
    // Sound is not sent again: a packet asked for would come after its playout.
    if (type != kLinkAudio) stream->history = std::make_unique<RtpHistory>();
    if (!OpenRtpSession(stream.get(), payloadType, clockRate)) return nullptr;
    {
        // Numbers and times start at random values, so a sender that opens its stream again is
        // not taken for the old one's late packets, and the start says nothing of the stream.
        std::random_device random;
        stream->timestampOffset = random();
        std::lock_guard<std::mutex> guard(stream->sessionLock);
        rtp_session_set_seq_number(stream->session, uint16_t(random()));
        stream->ownSource = rtp_session_get_send_ssrc(stream->session);
    }
    {
        std::lock_guard<std::mutex> guard(m_core->lock);
        if (!m_core->open || !m_core->senders.emplace(SenderKey(type, id), stream).second) {
            stream->DestroySession();
            return nullptr;
        }
    }
    return std::unique_ptr<RtpSender>(new RtpSender(stream));
}

std::unique_ptr<RtpReceiver> MediaLink::AddReceiver(uint32_t user, uint8_t type, uint8_t id, int payloadType,
                                                    int clockRate, PacketFn onPacket) {
    if (!IsLinkMediaType(type) || payloadType < 0 || payloadType > 127 || clockRate <= 0) return nullptr;
    auto stream = std::make_shared<LinkStream>();
    stream->core = m_core;
    stream->user = user;
    stream->type = type;
    stream->id = id;
    stream->payloadType = payloadType;
    stream->clockRate = clockRate;
    stream->onPacket = std::move(onPacket);
    do {
        std::random_device random;
        stream->ownSsrc = random();
    } while (stream->ownSsrc == 0);
    SubscribeFn subscribe;
    {
        std::lock_guard<std::mutex> guard(m_core->lock);
        stream->cname = "user" + std::to_string(m_core->user) + "@medialink";
        if (!m_core->open || !m_core->receivers.emplace(ReceiverKey(user, type, id), stream).second) return nullptr;
        subscribe = m_core->subscribe;
    }
    std::unique_ptr<RtpReceiver> receiver(new RtpReceiver(stream));
    if (subscribe && !subscribe(user, type, id, true)) {
        std::fprintf(stderr, "medialink: the stream (%u, %u, %u) was not granted\n", user, unsigned(type),
                     unsigned(id));
        {
            std::lock_guard<std::mutex> guard(m_core->lock);
            m_core->receivers.erase(ReceiverKey(user, type, id));
        }
        std::lock_guard<std::mutex> guard(stream->callbackLock);
        stream->onPacket = nullptr;
        return nullptr;
    }
    return receiver;
}

uint64_t MediaLink::Dropped() const { return m_core->dropped.Count(); }

void MediaLink::SetReportInterval(std::chrono::milliseconds interval) { m_core->reportIntervalMs = interval.count(); }

void MediaLink::ReceiveLoop() {
    std::vector<uint8_t> buffer(kMaxDatagram);
    int fd;
    {
        std::lock_guard<std::mutex> guard(m_core->lock);
        fd = m_core->fd;
    }
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "medialink: poll failed: %s\n", std::strerror(errno));
            return;
        }
        if (p[1].revents) return;
        for (;;) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0) break;
            Deliver(buffer.data(), size_t(n));
        }
    }
}

void MediaLink::Deliver(const uint8_t* data, size_t size) {
    LinkDatagram d;
    if (!ParseLinkDatagram(data, size, &d)) {
        m_core->Drop("a datagram that is no stream's RTP or RTCP", size);
        return;
    }
    std::shared_ptr<LinkStream> stream;
    {
        std::lock_guard<std::mutex> guard(m_core->lock);
        if (d.feedback) {
            auto it = m_core->senders.find(SenderKey(d.type, d.id));
            if (it != m_core->senders.end()) stream = it->second;
        } else {
            auto it = m_core->receivers.find(ReceiverKey(d.user, d.type, d.id));
            if (it != m_core->receivers.end()) stream = it->second;
        }
    }
    if (!stream) {
        m_core->Drop("a datagram of no open stream", size);
        return;
    }
    if (!stream->sending) return d.rtcp ? ReceiveReport(*stream, d) : ReceiveRtp(*stream, d);
    if (RtcpAsksKeyFrame(d.body, d.length)) {
        ++stream->keyFrameRequests;
        std::lock_guard<std::mutex> guard(stream->callbackLock);
        if (stream->onKeyFrame) stream->onKeyFrame(d.user);
    }
    if (d.feedback && stream->sending) stream->OnFeedback(d.user, d.body, d.length);
    stream->Push(d.rtcp, d.body, d.length);
}

}  // namespace avmedia
