// The media processor's RTP link: the header of what the media server sends, then links of room
// users logged in through the connection component, through the local media server and the
// impairments it injects per receiver.
#include "MediaLink.h"
#include "MediaRoom.h"
#include "RtcpTestPackets.h"
#include "RtpStatistics.h"
#include "VideoCodec.h"
#include "VideoReceiveBuffer.h"
#include "TestServers.h"
#include "TestWait.h"
#include "XvpTransportLibrary.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <map>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using avmedia::kLinkAudio;
using avmedia::kLinkVideo;
using avmedia::kLinkScreen;

constexpr int kVideoPayload = 96;
constexpr int kVideoClock = 90000;
constexpr uint32_t kFrameStep = 3000;  // 30 frames a second at 90 kHz

std::vector<uint8_t> LinkRtp(uint8_t version = 2) {
    std::vector<uint8_t> rtp = {uint8_t(version << 6), kVideoPayload, 0, 1, 0, 0, 0, 9, 0, 0, 0, 5, 'p'};
    return rtp;
}

std::vector<uint8_t> LinkDatagramOf(uint32_t user, uint8_t flags, uint8_t id, std::vector<uint8_t> body) {
    std::vector<uint8_t> out = {uint8_t(user >> 24), uint8_t(user >> 16), uint8_t(user >> 8), uint8_t(user), flags, id};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// An RTCP packet of `words` 32-bit words after its header.
std::vector<uint8_t> LinkRtcp(uint8_t type, uint8_t fmt, uint16_t words) {
    std::vector<uint8_t> out = {uint8_t(0x80 | fmt), type, uint8_t(words >> 8), uint8_t(words)};
    out.resize(4 + size_t(words) * 4, 0x11);
    return out;
}

TEST(MediaLinkDatagram, HeaderIsReadOnlyForAStreamsRtpOrRtcp) {
    struct Row {
        const char* name;
        std::vector<uint8_t> datagram;
        bool ok;
        uint8_t type;
        bool rtcp, feedback;
        bool retransmission = false;
    } rows[] = {
        {"video RTP", LinkDatagramOf(7, kLinkVideo, 3, LinkRtp()), true, kLinkVideo, false, false},
        {"audio RTP", LinkDatagramOf(7, kLinkAudio, 0, LinkRtp()), true, kLinkAudio, false, false},
        {"a sender report", LinkDatagramOf(7, 0x82, 0, LinkRtcp(200, 0, 6)), true, kLinkVideo, true, false},
        {"feedback", LinkDatagramOf(7, 0xC2, 0, LinkRtcp(206, 1, 2)), true, kLinkVideo, true, true},
        {"no header", {1, 2, 3}, false, 0, false, false},
        {"a header alone", LinkDatagramOf(7, kLinkVideo, 0, {}), false, 0, false, false},
        {"a short RTP header", LinkDatagramOf(7, kLinkVideo, 0, std::vector<uint8_t>(11, 0x80)), false, 0, false,
         false},
        {"RTP version 0", LinkDatagramOf(7, kLinkVideo, 0, LinkRtp(0)), false, 0, false, false},
        {"media type 0", LinkDatagramOf(7, 0, 0, LinkRtp()), false, 0, false, false},
        {"a shared screen's RTP", LinkDatagramOf(7, kLinkScreen, 0, LinkRtp()), true, kLinkScreen, false, false},
        {"a key-frame request on a shared screen", LinkDatagramOf(7, 0xC3, 0, LinkRtcp(206, 1, 2)), true, kLinkScreen,
         true, true},
        {"media type 4", LinkDatagramOf(7, 4, 0, LinkRtp()), false, 0, false, false},
        {"a retransmission", LinkDatagramOf(7, 0x42, 0, LinkRtp()), true, kLinkVideo, false, false, true},
        {"a retransmission that is no RTP", LinkDatagramOf(7, 0x42, 0, LinkRtp(1)), false, 0, false, false},
        {"a retransmission of media type 0", LinkDatagramOf(7, 0x40, 0, LinkRtp()), false, 0, false, false},
        {"RTP marked as RTCP", LinkDatagramOf(7, 0x82, 0, LinkRtp()), false, 0, false, false},
        {"a short RTCP header", LinkDatagramOf(7, 0x82, 0, std::vector<uint8_t>{0x80, 200, 0, 1, 0, 0, 0}), false,
         0, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        avmedia::LinkDatagram d;
        ASSERT_EQ(avmedia::ParseLinkDatagram(row.datagram.data(), row.datagram.size(), &d), row.ok);
        if (!row.ok) continue;
        EXPECT_EQ(d.user, 7u);
        EXPECT_EQ(d.type, row.type);
        EXPECT_EQ(d.rtcp, row.rtcp);
        EXPECT_EQ(d.feedback, row.feedback);
        EXPECT_EQ(d.retransmission, row.retransmission);
        EXPECT_EQ(d.body, row.datagram.data() + 6);
        EXPECT_EQ(d.length, row.datagram.size() - 6);
    }
}

TEST(MediaLinkDatagram, KeyFrameRequestsAreFoundInWholePacketsOnly) {
    auto join = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    auto cut = [](std::vector<uint8_t> v) {
        v.pop_back();
        return v;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> rtcp;
        bool asks;
    } rows[] = {
        {"a picture loss indication", LinkRtcp(206, 1, 2), true},
        {"a full intra request", LinkRtcp(206, 4, 4), true},
        {"after a receiver report", join({LinkRtcp(201, 1, 7), LinkRtcp(206, 1, 2)}), true},
        {"a receiver report alone", LinkRtcp(201, 1, 7), false},
        {"another payload-specific message", LinkRtcp(206, 15, 3), false},
        {"generic feedback of format 1", LinkRtcp(205, 1, 3), false},
        {"a request cut short", cut(LinkRtcp(206, 1, 2)), false},
        {"behind a length past the end", join({{0x80, 201, 0, 200}, LinkRtcp(206, 1, 2)}), false},
        {"behind a packet of version 0", join({{0x00, 201, 0, 0}, LinkRtcp(206, 1, 2)}), false},
        {"nothing", {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(avmedia::RtcpAsksKeyFrame(row.rtcp.data(), row.rtcp.size()), row.asks);
    }
}

// Generic NACKs built and read back: each number asked for is read once, whatever the order, the
// repeats and the wrap of the numbers; only whole packets of the right type and format are read.
TEST(MediaLinkDatagram, GenericNacksRoundTrip) {
    struct Row {
        const char* name;
        std::vector<uint16_t> asked;
        size_t entries;  // of (first lost, mask of the 16 after it)
    } rows[] = {
        {"one", {7}, 1},
        {"the 16 after the first in one entry", {100, 101, 116}, 1},
        {"the 17th after it in the next", {100, 117}, 2},
        {"over the wrap", {65534, 65535, 0, 1, 14}, 1},
        {"backwards over the wrap", {3, 65530}, 2},
        {"repeats", {9, 9, 10, 9}, 1},
        {"scattered", {5, 500, 6, 5000, 501}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> nack =
            avmedia::BuildGenericNack(0xAABBCCDD, 0x01020304, row.asked.data(), row.asked.size());
        ASSERT_EQ(nack.size(), 12 + 4 * row.entries);
        EXPECT_EQ(nack[0], 0x81);
        EXPECT_EQ(nack[1], avmedia::kRtcpRtpfb);
        EXPECT_FALSE(avmedia::RtcpAsksKeyFrame(nack.data(), nack.size()));
        std::vector<uint16_t> seqs, wanted = row.asked;
        ASSERT_TRUE(avmedia::ReadGenericNacks(nack.data(), nack.size(), 0x01020304, &seqs));
        EXPECT_FALSE(avmedia::ReadGenericNacks(nack.data(), nack.size(), 0xAABBCCDD, nullptr)) << "another source";
        std::sort(seqs.begin(), seqs.end());
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        EXPECT_EQ(seqs, wanted);
    }
    // Past what one request holds, the numbers are left out.
    std::vector<uint16_t> many;
    for (uint16_t i = 0; i < 2000; i += 20) many.push_back(i);
    const std::vector<uint8_t> capped = avmedia::BuildGenericNack(1, 2, many.data(), many.size());
    EXPECT_EQ(capped.size(), 12 + 4 * avmedia::kMaxNackEntries);
    EXPECT_TRUE(avmedia::BuildGenericNack(1, 2, nullptr, 0).empty());

    const uint16_t one = 42;
    const std::vector<uint8_t> nack = avmedia::BuildGenericNack(1, 2, &one, 1);
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto cut = [](std::vector<uint8_t> v) {
        v.pop_back();
        return v;
    };
    std::vector<uint8_t> otherFormat = nack;
    otherFormat[0] = 0x83;
    std::vector<uint8_t> noEntry = nack;
    noEntry.resize(12);
    noEntry[3] = 2;
    struct Damaged {
        const char* name;
        std::vector<uint8_t> rtcp;
        std::vector<uint16_t> read;
    } damaged[] = {
        {"after a receiver report", join(LinkRtcp(201, 1, 7), nack), {42}},
        {"cut short", cut(nack), {}},
        {"of another format", otherFormat, {}},
        {"with no entry", noEntry, {}},
        {"of another source", avmedia::BuildGenericNack(1, 3, &one, 1), {}},
        {"a key-frame request", LinkRtcp(206, 1, 2), {}},
        {"behind a packet of version 0", join({0x00, 201, 0, 0}, nack), {}},
        {"two", join(nack, nack), {42, 42}},
    };
    for (const Damaged& row : damaged) {
        SCOPED_TRACE(row.name);
        std::vector<uint16_t> seqs;
        avmedia::ReadGenericNacks(row.rtcp.data(), row.rtcp.size(), 2, &seqs);
        EXPECT_EQ(seqs, row.read);
    }
}

// The reception figures of the receiver reports: loss before repair, reordering, repeats, the
// wrap of the numbers, and the jitter of arrival against the timestamps.
TEST(MediaLinkDatagram, ReceptionStatisticsFollowTheArrivals) {
    struct Arrival {
        uint16_t seq;
        uint32_t timestamp, arrival;
    };
    struct Row {
        const char* name;
        std::vector<Arrival> arrivals;
        int64_t lost;
        uint32_t highest;
        uint8_t fraction;
        uint32_t jitter;
    } rows[] = {
        {"in order", {{10, 0, 0}, {11, 90, 90}, {12, 180, 180}}, 0, 12, 0, 0},
        {"one of four lost", {{10, 0, 0}, {11, 90, 90}, {13, 270, 270}}, 1, 13, 64, 0},
        {"reordered", {{10, 0, 0}, {12, 180, 180}, {11, 90, 190}, {13, 270, 270}}, 0, 13, 0, 12},
        {"a repeat makes up for a loss", {{10, 0, 0}, {11, 90, 90}, {11, 90, 90}, {13, 270, 270}}, 0, 13, 0, 0},
        {"over the wrap", {{65534, 0, 0}, {65535, 90, 90}, {1, 270, 270}}, 1, 0x10001, 64, 0},
        // Each arrives 160 units later than its timestamp says: the jitter grows by 1/16 of it.
        {"a late packet", {{10, 0, 0}, {11, 90, 250}}, 0, 11, 0, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        avmedia::RtpReceiveStatistics statistics;
        for (const Arrival& a : row.arrivals) statistics.OnPacket(a.seq, a.timestamp, a.arrival);
        EXPECT_EQ(statistics.CumulativeLost(), row.lost);
        const avmedia::RtpReportBlock block = statistics.TakeBlock();
        EXPECT_EQ(block.cumulativeLost, row.lost);
        EXPECT_EQ(block.extendedHighest, row.highest);
        EXPECT_EQ(block.fractionLost, row.fraction);
        EXPECT_EQ(block.jitter, row.jitter);
        // The fraction is of the packets since the last report.
        EXPECT_EQ(statistics.TakeBlock().fractionLost, 0);
    }
    // A report built and read back carries the block.
    avmedia::RtpReportBlock block;
    block.source = 0x1234;
    block.fractionLost = 25;
    block.cumulativeLost = -3;
    block.extendedHighest = 0x20005;
    block.jitter = 77;
    block.lastSenderReport = 0x11223344;
    block.delaySinceSenderReport = 65536;
    const std::vector<uint8_t> report = avmedia::BuildReceiverReport(0x99, &block, "user2@medialink");
    EXPECT_EQ(report.size() % 4, 0u);
    std::vector<avmedia::RtcpReportBlock> read;
    ASSERT_TRUE(avmedia::ReadReportBlocks(report.data(), report.size(), 0x1234, &read));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_FALSE(avmedia::ReadReportBlocks(report.data(), report.size(), 0x1235, nullptr));
    EXPECT_FALSE(avmedia::RtcpAsksKeyFrame(report.data(), report.size()));
    EXPECT_EQ(read[0].fractionLost, 25);
    EXPECT_EQ(read[0].cumulativeLost, -3);
    EXPECT_EQ(read[0].highestSeq, 0x20005u);
    EXPECT_EQ(read[0].jitter, 77u);
    // The last sender report's time and the delay since, after the block's other fields.
    const uint8_t times[] = {0x11, 0x22, 0x33, 0x44, 0, 1, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(times), std::end(times), report.begin() + 24));
    std::vector<uint8_t> cut(report.begin(), report.begin() + 31);
    EXPECT_FALSE(avmedia::ReadReportBlocks(cut.data(), cut.size(), 0x1234, nullptr));
}

// A queue on the way shows in the packets' transit (arrival less timestamp) growing, at any pace:
// over 150 ms above the least of the last windows and still growing it is a queue, back under
// 50 ms it drained.
// A longer route, a stall and jitter are none, and a rise that stands becomes the least, so a queue
// after it is seen against the longer route. Both clocks start anywhere and wrap. Packets are sent
// every 40 ms; the path changes at 2 s.
TEST(MediaLinkDatagram, TheTransitWatchSeesAQueueBuildAndDrain) {
    using Arrival = int64_t (*)(int64_t sentMs);  // the arrival of a packet sent then
    struct Row {
        const char* name;
        Arrival arrival;
        int64_t queuedFrom, queuedBy;  // the first packet seen queued was sent within (-1: none)
        int64_t drainedBy;             // and it drained by then
    } rows[] = {
        {"a queue growing 200 ms a second for 2 s, then draining 400 ms a second",
         [](int64_t t) {
             const int64_t extra = t < 2000 ? 0 : t < 4000 ? (t - 2000) / 5 : std::max<int64_t>(0, 400 - (t - 4000) * 2 / 5);
             return t + 20 + extra;
         },
         2750, 3200, 4900},
        {"a queue growing 20 ms a second (a link 2% narrower), seen once 150 ms up",
         [](int64_t t) { return t + 20 + (t < 2000 ? 0 : (t - 2000) / 50); }, 9400, 9800, -1},
        {"400 ms longer for good", [](int64_t t) { return t + 20 + (t < 2000 ? 0 : 400); }, -1, -1, -1},
        {"300 ms longer for good, with up to 30 ms of a loaded machine's delays",
         [](int64_t t) { return t + 20 + (t < 2000 ? 0 : 300) + (t * 7919 % 1000) * 30 / 1000; }, -1, -1, -1},
        {"a 400-ms stall", [](int64_t t) { return t >= 2000 && t < 2400 ? 2420 : t + 20; }, -1, -1, -1},
        {"a 240-ms stall every 2 s",
         [](int64_t t) { return t % 2000 < 240 && t >= 2000 ? t - t % 2000 + 260 : t + 20; }, -1, -1, -1},
        {"jitter of up to 120 ms", [](int64_t t) { return t + 20 + (t * 7919 % 1000) * 120 / 1000; }, -1, -1, -1},
        {"200 ms longer, then after 4 s a queue growing 200 ms a second on top",
         [](int64_t t) { return t + 20 + (t < 2000 ? 0 : t < 6000 ? 200 : 200 + (t - 6000) / 5); }, 6750, 7200, -1},
    };
    const uint32_t sentBase = 0xFFFFF000u, arrivedBase = 0x7FFFFF00u;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        avmedia::TransitWatch watch;
        int64_t queuedAt = -1, drainedAt = -1;
        for (int64_t sent = 0; sent <= 12000; sent += 40) {
            const int64_t arrived = row.arrival(sent);
            const bool was = watch.Queued();
            const bool changed =
                watch.OnPacket(sentBase + uint32_t(sent * 90), arrivedBase + uint32_t(arrived * 90), kVideoClock, arrived);
            EXPECT_EQ(changed, watch.Queued() != was);
            if (watch.Queued() && queuedAt < 0) queuedAt = sent;
            if (!watch.Queued() && queuedAt >= 0 && drainedAt < 0) drainedAt = sent;
        }
        if (row.queuedFrom < 0) {
            EXPECT_EQ(queuedAt, -1);
            continue;
        }
        EXPECT_GE(queuedAt, row.queuedFrom);
        EXPECT_LE(queuedAt, row.queuedBy);
        if (row.drainedBy >= 0) {
            EXPECT_GE(drainedAt, 0);
            EXPECT_LE(drainedAt, row.drainedBy);
        }
    }
    avmedia::TransitWatch watch;
    for (int64_t t = 0; t < 1000; t += 40) watch.OnPacket(uint32_t(t * 90), uint32_t((t + 20 + t) * 90), kVideoClock, t + 20 + t);
    EXPECT_TRUE(watch.Queued());
    watch.Reset();
    EXPECT_FALSE(watch.OnPacket(0, 5000 * 90, kVideoClock, 5000));
    EXPECT_FALSE(watch.Queued());
}

// One received packet as the test keeps it.
struct Got {
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    bool marker = false;
    bool retransmitted = false;
    uint64_t source = 0;
    std::vector<uint8_t> payload;
};

// What a receiver's callback was handed, in order, kept for the test's thread.
class Collector {
public:
    avmedia::PacketFn Sink() {
        return [this](const avmedia::RtpPacketView& p) {
            Got g{p.seq, p.timestamp, p.marker, p.retransmitted, p.source, {p.payload, p.payload + p.size}};
            std::lock_guard<std::mutex> guard(m_lock);
            m_got.push_back(std::move(g));
        };
    }
    std::vector<Got> Packets() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_got;
    }
    size_t Size() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_got.size();
    }
    bool WaitFor(size_t count) const {
        return vyntest::WaitUntil([&] { return Size() >= count; });
    }

private:
    mutable std::mutex m_lock;
    std::vector<Got> m_got;
};

int FrameOf(const Got& p) { return p.payload.size() == 4 ? p.payload[0] | (p.payload[1] << 8) : -1; }

// A room user's media login through its own connection object, and its link.
struct LinkPeer {
    uint32_t user = 0;
    avcore::IXvpConnection* connection = nullptr;
    uint16_t room = 0;
    avcore::XvpMediaSession session{};
    avmedia::MediaLink link;

    ~LinkPeer() {
        link.Close();
        if (connection) {
            if (room) connection->CloseSession(room);
            connection->Release();
        }
    }
};

class MediaLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.loaded);
        ASSERT_TRUE(servers.Started());
    }
    void TearDown() override { peers.clear(); }

    LinkPeer* Join(uint32_t user) {
        auto peer = std::make_unique<LinkPeer>();
        peer->user = user;
        peer->connection = lib.Create();
        if (!peer->connection) return nullptr;
        peer->room = vyntest::JoinTestRoom(peer->connection, servers, user);
        avcore::XvpMediaServer server = vyntest::TestMediaServer(servers, user);
        avcore::IXvpConnection* c = peer->connection;
        // The server forwards only what its sender publishes: the streams these tests send.
        for (const auto& [type, id] : {std::pair<int, uint8_t>{AVMP_MEDIA_AUDIO, 0}, {AVMP_MEDIA_VIDEO, 0},
                                       {AVMP_MEDIA_VIDEO, 1}})
            if (peer->room && !vyntest::PublishTestMedia(c, peer->room, user, type, id)) return nullptr;
        if (!peer->room || c->SetMediaServer(&server) < 0 || c->LoginMediaTransport() < 0 ||
            c->StartMediaTransport() < 0 || c->GetMediaSession(&peer->session) < 0 ||
            !peer->link.Open(peer->session, [c](uint32_t u, uint8_t t, uint8_t i, bool on) {
                return c->SubscribeMedia(u, t, i, on ? 1 : 0) >= 0;
            }))
            return nullptr;
        peers.push_back(std::move(peer));
        return peers.back().get();
    }

    // The media server's counters of one user's session.
    int64_t ServerStat(uint32_t user, const char* name) { return vyntest::MediaServerStat(servers, user, name); }
    // The media server's view of a user's link address.
    sockaddr_in ServerAddressOf(uint32_t user) {
        sockaddr_in out{};
        rapidjson::Document state = servers.Control(R"({"op": "media", "action": "state"})");
        for (const auto& s : state["sessions"].GetArray()) {
            if (s["user"].GetInt64() != user || !s["address"].IsArray()) continue;
            out.sin_family = AF_INET;
            inet_pton(AF_INET, s["address"][0].GetString(), &out.sin_addr);
            out.sin_port = htons(uint16_t(s["address"][1].GetInt()));
        }
        return out;
    }
    bool Impair(uint32_t user, const std::string& fields) { return vyntest::ImpairMedia(servers, user, fields); }

    // Sends frames [first, first + count): payload = the frame number, one per RTP timestamp step.
    static void SendFrames(avmedia::RtpSender& sender, int first, int count) {
        for (int i = first; i < first + count; ++i) {
            const uint8_t payload[4] = {uint8_t(i), uint8_t(i >> 8), 0xAB, 0xCD};
            ASSERT_TRUE(sender.Send(payload, sizeof(payload), uint32_t(i) * kFrameStep, (i % 5) == 4));
        }
    }
    vyntest::XvpTransportLibrary lib;
    vyntest::TestServers servers{vyntest::kMediaRoomScript};
    std::vector<std::unique_ptr<LinkPeer>> peers;
};

TEST_F(MediaLinkTest, AStreamReachesItsSubscriberOnlyUntilUnsubscribed) {
    LinkPeer* a = Join(101);
    LinkPeer* b = Join(102);
    LinkPeer* c = Join(103);
    ASSERT_TRUE(a && b && c);
    auto sender = a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    ASSERT_TRUE(sender);
    EXPECT_FALSE(a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr)) << "the stream is taken";
    Collector wantedGot, otherGot;
    auto wanted = b->link.AddReceiver(101, kLinkVideo, 0, kVideoPayload, kVideoClock, wantedGot.Sink());
    // A stream never sent.
    auto other = c->link.AddReceiver(101, kLinkVideo, 1, kVideoPayload, kVideoClock, otherGot.Sink());
    ASSERT_TRUE(wanted && other);

    SendFrames(*sender, 0, 20);
    ASSERT_TRUE(wantedGot.WaitFor(20)) << wantedGot.Size();
    const std::vector<Got> got = wantedGot.Packets();
    ASSERT_EQ(got.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(FrameOf(got[i]), i);
        EXPECT_EQ(uint16_t(got[i].seq - got[0].seq), i);
        EXPECT_EQ(got[i].timestamp - got[0].timestamp, uint32_t(i) * kFrameStep);
        EXPECT_EQ(got[i].marker, i % 5 == 4);
        EXPECT_FALSE(got[i].retransmitted);
    }
    EXPECT_EQ(ServerStat(103, "forwarded"), 0);
    EXPECT_EQ(ServerStat(101, "forwarded"), 0);
    EXPECT_EQ(other->Stats().received, 0u);
    EXPECT_EQ(otherGot.Size(), 0u);

    // Unsubscribed: what is sent next reaches the server and goes no further.
    const int64_t forwarded = ServerStat(102, "forwarded");
    wanted.reset();
    const int64_t sent = ServerStat(101, "sent");
    SendFrames(*sender, 20, 5);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return ServerStat(101, "sent") >= sent + 5; }));
    EXPECT_EQ(ServerStat(102, "forwarded"), forwarded);
    EXPECT_EQ(wantedGot.Size(), 20u);
}

// The link hands over every packet the server forwarded, once, as it arrived: what came out of
// order stays so (putting it in order is the consumer's), and the loss counted is the server's.
TEST_F(MediaLinkTest, LossReorderAndJitterReachTheConsumerAsTheyArriveWithTheLossCounted) {
    LinkPeer* a = Join(201);
    LinkPeer* b = Join(202);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(Impair(202, R"("loss": 0.1, "jitter_ms": 20, "reorder": 0.2, "seed": 11)"));
    Collector collected;
    auto sender = a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    auto receiver = b->link.AddReceiver(201, kLinkVideo, 0, kVideoPayload, kVideoClock, collected.Sink());
    ASSERT_TRUE(sender && receiver);
    constexpr int kFrames = 100;
    SendFrames(*sender, 0, kFrames);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return ServerStat(201, "sent") >= kFrames; }));
    // The last frame is sent unimpaired once the others arrived or were lost, so the end is known.
    const int64_t lost = ServerStat(202, "lost");
    ASSERT_TRUE(vyntest::WaitUntil([&] { return int64_t(collected.Size()) + ServerStat(202, "lost") >= kFrames; }));
    ASSERT_TRUE(Impair(202, R"("loss": 0)"));
    SendFrames(*sender, kFrames, 1);
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        const auto got = collected.Packets();
        return std::any_of(got.begin(), got.end(), [](const Got& g) { return FrameOf(g) == kFrames; });
    }));

    const std::vector<Got> got = collected.Packets();
    EXPECT_GT(lost, 0);
    std::vector<int> frames;
    bool outOfOrder = false;
    for (size_t i = 0; i < got.size(); ++i) {
        frames.push_back(FrameOf(got[i]));
        EXPECT_EQ(uint16_t(got[i].seq - got[0].seq), uint16_t(frames[i] - frames[0])) << "frame " << frames[i];
        if (i > 0 && frames[i] < frames[i - 1]) outOfOrder = true;
    }
    EXPECT_TRUE(outOfOrder) << "a fifth of the packets was held back";
    std::vector<int> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a packet came twice";
    const avmedia::RtpReceiverStats stats = receiver->Stats();
    EXPECT_EQ(stats.received, got.size());
    EXPECT_EQ(stats.retransmitted, 0u);
    // Counted from the first that arrived: every frame from it to the last came or is counted
    // lost (one of before it that came late makes up for one lost).
    EXPECT_EQ(got.size() + uint64_t(stats.lost), uint64_t(kFrames + 1 - frames[0]));
    EXPECT_EQ(stats.lost, ServerStat(202, "lost") - frames[0]);
}

// A packet the server dropped on the way to one receiver is asked for by that receiver and comes
// again, marked, through the server to it alone: the other receiver gets each packet once.
TEST_F(MediaLinkTest, ADroppedPacketIsRepairedForItsReceiverAlone) {
    LinkPeer* a = Join(251);
    LinkPeer* b = Join(252);
    LinkPeer* c = Join(253);
    ASSERT_TRUE(a && b && c);
    auto sender = a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    Collector repairedGot, otherGot;
    auto repaired = b->link.AddReceiver(251, kLinkVideo, 0, kVideoPayload, kVideoClock, repairedGot.Sink());
    auto other = c->link.AddReceiver(251, kLinkVideo, 0, kVideoPayload, kVideoClock, otherGot.Sink());
    ASSERT_TRUE(sender && repaired && other);
    SendFrames(*sender, 0, 5);
    ASSERT_TRUE(repairedGot.WaitFor(5) && otherGot.WaitFor(5));
    // Frame 5 is lost on the way to 252 alone.
    ASSERT_TRUE(Impair(252, R"("loss": 1)"));
    SendFrames(*sender, 5, 1);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return ServerStat(252, "lost") == 1 && otherGot.Size() == 6; }));
    ASSERT_TRUE(Impair(252, R"("loss": 0)"));
    SendFrames(*sender, 6, 4);
    ASSERT_TRUE(repairedGot.WaitFor(9) && otherGot.WaitFor(10));
    std::vector<Got> got = repairedGot.Packets();
    const uint16_t missing = uint16_t(got[0].seq + 5);
    for (const Got& g : got) ASSERT_NE(g.seq, missing);

    ASSERT_TRUE(repaired->RequestRetransmission(&missing, 1));
    ASSERT_TRUE(repairedGot.WaitFor(10));
    got = repairedGot.Packets();
    EXPECT_EQ(got.back().seq, missing);
    EXPECT_EQ(FrameOf(got.back()), 5);
    EXPECT_TRUE(got.back().retransmitted);
    EXPECT_EQ(got.back().timestamp - got[0].timestamp, 5 * kFrameStep);
    EXPECT_EQ(ServerStat(252, "retransmitted"), 1);
    EXPECT_EQ(ServerStat(253, "retransmitted"), 0);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return sender->Retransmitted() >= 1; }));
    EXPECT_EQ(sender->Retransmitted(), 1u);
    EXPECT_EQ(sender->KeyFrameRequests(), 0u);
    // The other receiver got each packet once, none again.
    SendFrames(*sender, 10, 1);
    ASSERT_TRUE(otherGot.WaitFor(11) && repairedGot.WaitFor(11));
    const std::vector<Got> others = otherGot.Packets();
    EXPECT_EQ(others.size(), 11u);
    for (size_t i = 0; i < others.size(); ++i) {
        EXPECT_EQ(FrameOf(others[i]), int(i));
        EXPECT_FALSE(others[i].retransmitted);
    }
    EXPECT_EQ(repaired->Stats().retransmitted, 1u);
}

TEST_F(MediaLinkTest, AKeyFrameRequestReachesTheSendersCallbackWithItsReceiver) {
    LinkPeer* a = Join(301);
    LinkPeer* b = Join(302);
    ASSERT_TRUE(a && b);
    std::atomic<int> requests{0};
    std::atomic<uint32_t> asker{0};
    auto sender = a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, [&](uint32_t receiver) {
        asker = receiver;
        ++requests;
    });
    auto audio = a->link.AddSender(kLinkAudio, 0, 111, 48000, [&](uint32_t) { requests += 100; });
    Collector collected;
    auto receiver = b->link.AddReceiver(301, kLinkVideo, 0, kVideoPayload, kVideoClock, collected.Sink());
    ASSERT_TRUE(sender && audio && receiver);
    EXPECT_FALSE(receiver->RequestKeyFrame()) << "no packet yet: the sender's stream is not known";
    SendFrames(*sender, 0, 3);
    ASSERT_TRUE(collected.WaitFor(3));
    ASSERT_TRUE(receiver->RequestKeyFrame());
    ASSERT_TRUE(vyntest::WaitUntil([&] { return requests.load() >= 1; }));
    EXPECT_EQ(ServerStat(301, "feedback"), 1);
    EXPECT_EQ(sender->KeyFrameRequests(), 1u);
    EXPECT_EQ(audio->KeyFrameRequests(), 0u);
    EXPECT_EQ(requests.load(), 1);
    EXPECT_EQ(asker.load(), 302u);
}

// The sender's reports reach its receiver, the receiver's go back to the sender as feedback;
// neither is taken for a key-frame request.
TEST_F(MediaLinkTest, ReportsGoBothWays) {
    LinkPeer* a = Join(351);
    LinkPeer* b = Join(352);
    ASSERT_TRUE(a && b);
    b->link.SetReportInterval(std::chrono::milliseconds(50));
    auto sender = a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    auto receiver = b->link.AddReceiver(351, kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    ASSERT_TRUE(sender && receiver);
    int frame = 0;
    // Reports go at their intervals while the stream runs.
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        SendFrames(*sender, frame++, 1);
        return receiver->Stats().reports > 0 && ServerStat(351, "feedback") > 0;
    }));
    EXPECT_GT(receiver->Stats().receiverReports, 0u);
    EXPECT_EQ(sender->KeyFrameRequests(), 0u);
}

// Packets that come later and later (a queue building on the way: a link narrower than the
// stream) make the receiver report at once, not at its interval, and ask for no repair while the
// queue stands: a repair would wait in the same queue. Once they come on time again it reports at
// once too, and asks again. (That a path merely longer is no queue is the transit watch's, in
// virtual time above: the server's own delays on a loaded machine grow like a queue.)
TEST_F(MediaLinkTest, AReceiverReportsAtOnceWhenAQueueBuildsOrDrainsAndAsksNoRepairMeanwhile) {
    LinkPeer* a = Join(371);
    LinkPeer* b = Join(372);
    ASSERT_TRUE(a && b);
    b->link.SetReportInterval(std::chrono::seconds(30));
    auto sender = a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    auto receiver = b->link.AddReceiver(371, kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    ASSERT_TRUE(sender && receiver);
    // A packet every 10 ms, its timestamp the time it is sent, until `done` or 3 s.
    const auto start = std::chrono::steady_clock::now();
    auto sendUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 300; ++i) {
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
            const uint8_t payload[4] = {0x10, 0, 0xAB, 0xCD};
            if (!sender->Send(payload, sizeof(payload), uint32_t(us * 9 / 100), true)) return false;
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    const uint16_t someSeq = 7;
    ASSERT_TRUE(sendUntil([&] { return receiver->Stats().received >= 20; }));
    EXPECT_EQ(receiver->Stats().receiverReports, 0u) << "nothing due within the 30-s interval";
    EXPECT_TRUE(receiver->RequestRetransmission(&someSeq, 1));

    // About 20 kbit/s through a link of 8.
    ASSERT_TRUE(Impair(372, R"("rate_kbps": 8)"));
    EXPECT_TRUE(sendUntil([&] { return receiver->Stats().receiverReports >= 1; })) << "a report when the queue built";
    EXPECT_FALSE(receiver->RequestRetransmission(&someSeq, 1)) << "no repair asked behind a queue";

    ASSERT_TRUE(Impair(372, ""));
    EXPECT_TRUE(sendUntil([&] { return receiver->Stats().receiverReports >= 2; })) << "a report when it drained";
    // Once the packets still queued are in.
    EXPECT_TRUE(sendUntil([&] { return receiver->RequestRetransmission(&someSeq, 1); }));
}

// A video sender learns from each receiver's reports its path: the round trip (a receiver 200 ms
// away shows it) and the rate that reached it.
TEST_F(MediaLinkTest, TheSenderLearnsEachReceiversRoundTripAndRateFromItsReports) {
    LinkPeer* a = Join(361);
    LinkPeer* near = Join(362);
    LinkPeer* far = Join(363);
    ASSERT_TRUE(a && near && far);
    ASSERT_TRUE(Impair(363, R"("delay_ms": 200)"));
    auto sender = a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    auto toNear = near->link.AddReceiver(361, kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    auto toFar = far->link.AddReceiver(361, kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    ASSERT_TRUE(sender && toNear && toFar);
    std::map<uint32_t, avmedia::PathReport> known;  // receiver -> its latest round trip and rate known
    int frame = 0;
    auto sawBoth = [&] {
        SendFrames(*sender, frame++, 1);
        std::vector<avmedia::ReceiverReport> reports;
        sender->TakeReports(&reports);
        for (const avmedia::ReceiverReport& r : reports) {
            if (r.path.rttMs >= 0) known[r.receiver].rttMs = r.path.rttMs;
            if (r.path.receivedKbps >= 0) known[r.receiver].receivedKbps = r.path.receivedKbps;
        }
        for (uint32_t user : {362u, 363u})
            if (known[user].rttMs < 0 || known[user].receivedKbps < 0) return false;
        return true;
    };
    ASSERT_TRUE(vyntest::WaitUntil(sawBoth)) << "reports with a round trip and a rate from both receivers";
    EXPECT_LT(known[362].rttMs, 150);
    EXPECT_GE(known[363].rttMs, 200);
    EXPECT_LT(known[363].rttMs, 1000);
    // Some 20-byte packets every few ms: a few tens of kbit/s at most.
    EXPECT_GT(known[362].receivedKbps, 0);
    EXPECT_LT(known[362].receivedKbps, 1000);
}

// A received video's packets carry the round trip that the reports on this link's own video to
// the same user measure (that user receives it): a receiver's wait for its repairs starts there.
// Nothing is told before those reports came.
TEST_F(MediaLinkTest, AReceivedVideoCarriesTheRoundTripItsOwnVideosReportsMeasure) {
    LinkPeer* a = Join(391);
    LinkPeer* b = Join(392);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(Impair(391, R"("delay_ms": 200)"));  // all that reaches a: both ways of the round trip
    a->link.SetReportInterval(std::chrono::milliseconds(100));
    auto fromA = a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    auto fromB = b->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    std::mutex lock;
    std::vector<int> told;  // each packet's round trip as b's receiver of a's video hands it
    auto bGetsA = b->link.AddReceiver(391, kLinkVideo, 0, kVideoPayload, kVideoClock,
                                      [&](const avmedia::RtpPacketView& p) {
                                          std::lock_guard<std::mutex> guard(lock);
                                          told.push_back(p.roundTripMs);
                                      });
    auto aGetsB = a->link.AddReceiver(392, kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    ASSERT_TRUE(fromA && fromB && bGetsA && aGetsB);
    int frame = 0;
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        SendFrames(*fromA, frame, 1);
        SendFrames(*fromB, frame++, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard<std::mutex> guard(lock);
        return !told.empty() && told.back() >= 0;
    })) << "b's reports from a never reached the receiver's packets";
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(told.front(), -1) << "a round trip told before a reported on b's video";
    for (int rtt : told)
        if (rtt >= 0) {
            EXPECT_GE(rtt, 200);
            EXPECT_LT(rtt, 1000);
        }
}

// The link's socket takes datagrams of its media server alone: whatever another socket sends to
// it, a frame forged as the sender's included, never reaches a stream, nor even the demultiplexer.
TEST_F(MediaLinkTest, DatagramsOfAnotherSocketNeverReachAStream) {
    LinkPeer* a = Join(401);
    LinkPeer* b = Join(402);
    ASSERT_TRUE(a && b);
    Collector collected;
    auto sender = a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    auto receiver = b->link.AddReceiver(401, kLinkVideo, 0, kVideoPayload, kVideoClock, collected.Sink());
    ASSERT_TRUE(sender && receiver);
    SendFrames(*sender, 0, 2);
    ASSERT_TRUE(collected.WaitFor(2));
    const uint16_t last = collected.Packets().back().seq;

    // Straight to the link's socket, past the server's own checks.
    const sockaddr_in to = ServerAddressOf(402);
    ASSERT_EQ(to.sin_family, AF_INET);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // A frame of the stream as the server would forward it: the next sequence number, a timestamp
    // due now, another source; and the same as a retransmission.
    std::vector<uint8_t> forged = LinkRtp();
    forged[3] = uint8_t(last + 1);
    forged[2] = uint8_t((last + 1) >> 8);
    const std::vector<std::vector<uint8_t>> hostile = {
        LinkDatagramOf(401, kLinkVideo, 0, forged),           // a forged frame of the sender's stream
        LinkDatagramOf(401, 0x40 | kLinkVideo, 0, forged),    // forged as sent again
        {0x01, 0x02, 0x03},                                   // short
        LinkDatagramOf(999, kLinkVideo, 0, LinkRtp()),        // no such sender
        LinkDatagramOf(401, kLinkVideo, 0, LinkRtp(1)),       // garbage RTP
        std::vector<uint8_t>(2000, 0xFF),                     // garbage
    };
    for (const auto& d : hostile)
        ASSERT_EQ(sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
                  ssize_t(d.size()));
    close(fd);

    // On the loopback what was sent first has arrived first: once the real frames are in, none of
    // the others came.
    SendFrames(*sender, 2, 3);
    ASSERT_TRUE(collected.WaitFor(5));
    std::vector<int> frames;
    for (const auto& p : collected.Packets()) frames.push_back(FrameOf(p));
    EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(b->link.Dropped(), 0u);
    EXPECT_EQ(receiver->SourceChanges(), 0u);
}

// A stream's packets of another payload type are dropped and counted; a sender that opens its
// stream again (a new SSRC, new numbers and times) starts it afresh at the receiver, whose
// packets keep coming, marked as of a new source.
TEST_F(MediaLinkTest, AnotherPayloadTypeIsDroppedAndANewSourceRestartsTheStream) {
    LinkPeer* a = Join(451);
    LinkPeer* b = Join(452);
    ASSERT_TRUE(a && b);
    Collector collected;
    auto receiver = b->link.AddReceiver(451, kLinkVideo, 0, kVideoPayload, kVideoClock, collected.Sink());
    ASSERT_TRUE(receiver);
    {
        auto wrong = a->link.AddSender(kLinkVideo, 0, kVideoPayload + 1, kVideoClock, nullptr);
        ASSERT_TRUE(wrong);
        SendFrames(*wrong, 0, 3);
        ASSERT_TRUE(vyntest::WaitUntil([&] { return b->link.Dropped() >= 3; }));
    }
    EXPECT_EQ(b->link.Dropped(), 3u);
    {
        auto first = a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
        ASSERT_TRUE(first);
        SendFrames(*first, 10, 5);
        ASSERT_TRUE(collected.WaitFor(5));
    }
    EXPECT_EQ(receiver->SourceChanges(), 0u);
    auto second = a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    ASSERT_TRUE(second);
    SendFrames(*second, 100, 5);
    ASSERT_TRUE(collected.WaitFor(10)) << collected.Size();
    std::vector<int> frames;
    std::vector<uint64_t> sources;
    for (const auto& p : collected.Packets()) {
        frames.push_back(FrameOf(p));
        sources.push_back(p.source);
    }
    EXPECT_EQ(frames, (std::vector<int>{10, 11, 12, 13, 14, 100, 101, 102, 103, 104}));
    EXPECT_EQ(sources, (std::vector<uint64_t>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1}));
    EXPECT_EQ(receiver->SourceChanges(), 1u);
    EXPECT_EQ(b->link.Dropped(), 3u);
}

// A packet lost on the way to one receiver, asked for by it, comes again through the media server
// from the sender's history, to that receiver alone, marked as sent again; the reports still count
// it lost.
TEST_F(MediaLinkTest, APacketLostOnTheWayIsSentAgainToTheReceiverThatAsks) {
    LinkPeer* a = Join(551);
    LinkPeer* b = Join(552);
    LinkPeer* c = Join(553);
    ASSERT_TRUE(a && b && c);
    Collector asking, other;
    auto sender = a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    auto receiver = b->link.AddReceiver(551, kLinkVideo, 0, kVideoPayload, kVideoClock, asking.Sink());
    auto bystander = c->link.AddReceiver(551, kLinkVideo, 0, kVideoPayload, kVideoClock, other.Sink());
    ASSERT_TRUE(sender && receiver && bystander);
    SendFrames(*sender, 0, 5);
    ASSERT_TRUE(asking.WaitFor(5) && other.WaitFor(5));
    // Frame 5 is lost to the asking receiver alone.
    ASSERT_TRUE(Impair(552, R"("loss": 1)"));
    SendFrames(*sender, 5, 1);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return ServerStat(552, "lost") >= 1; }));
    ASSERT_TRUE(Impair(552, R"("loss": 0)"));
    SendFrames(*sender, 6, 3);
    ASSERT_TRUE(asking.WaitFor(8) && other.WaitFor(9));
    const uint16_t lost = uint16_t(asking.Packets()[0].seq + 5);
    ASSERT_TRUE(receiver->RequestRetransmission(&lost, 1));
    ASSERT_TRUE(asking.WaitFor(9));
    const Got again = asking.Packets()[8];
    EXPECT_EQ(FrameOf(again), 5);
    EXPECT_EQ(again.seq, lost);
    EXPECT_TRUE(again.retransmitted);
    EXPECT_EQ(again.timestamp - asking.Packets()[0].timestamp, 5 * kFrameStep);
    EXPECT_EQ(ServerStat(552, "retransmitted"), 1);
    EXPECT_EQ(ServerStat(553, "retransmitted"), 0);
    EXPECT_EQ(sender->Retransmitted(), 1u);
    const avmedia::RtpReceiverStats stats = receiver->Stats();
    EXPECT_EQ(stats.retransmitted, 1u);
    EXPECT_EQ(stats.lost, 1);
    EXPECT_EQ(other.Size(), 9u) << "the other receiver got nothing again";
}

// Closing with streams open, and a receiver going while packets arrive: nothing is used after it
// is gone (the sanitizers watch), no callback comes after a receiver went, and a closed link sends
// nothing.
TEST_F(MediaLinkTest, ClosingWhileStreamsSendAndReceive) {
    LinkPeer* a = Join(501);
    LinkPeer* b = Join(502);
    ASSERT_TRUE(a && b);
    auto sender = a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    auto gone = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> afterGone{0}, arrived{0};
    auto receiver = b->link.AddReceiver(501, kLinkVideo, 0, kVideoPayload, kVideoClock,
                                        [&, gone](const avmedia::RtpPacketView&) {
                                            if (*gone) ++afterGone;
                                            ++arrived;
                                        });
    ASSERT_TRUE(sender && receiver);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread sending([&] {
        const uint8_t payload[64] = {};
        for (uint32_t i = 0; !stop; ++i) {
            if (sender->Send(payload, sizeof(payload), i * kFrameStep, false)) ++sent;
        }
    });
    ASSERT_TRUE(vyntest::WaitUntil([&] { return arrived.load() > 0; }));
    receiver.reset();  // while packets arrive
    *gone = true;
    Collector again;
    auto second = b->link.AddReceiver(501, kLinkVideo, 0, kVideoPayload, kVideoClock, again.Sink());
    ASSERT_TRUE(second);
    ASSERT_TRUE(again.WaitFor(1));
    b->link.Close();  // with a stream open
    a->link.Close();  // while sending
    stop = true;
    sending.join();
    EXPECT_GT(sent.load(), 0);
    EXPECT_EQ(afterGone.load(), 0);
    EXPECT_FALSE(sender->Send(reinterpret_cast<const uint8_t*>("x"), 1, 0, false));
    EXPECT_FALSE(second->RequestKeyFrame());
    const uint16_t seq = 1;
    EXPECT_FALSE(second->RequestRetransmission(&seq, 1));
    EXPECT_FALSE(b->link.AddReceiver(501, kLinkVideo, 1, kVideoPayload, kVideoClock, nullptr));
    EXPECT_FALSE(a->link.AddSender(kLinkVideo, 1, kVideoPayload, kVideoClock, nullptr));
    second.reset();
    sender.reset();
}

// A link whose server is a socket of the test, so that the packets' numbers, sources and times
// are the test's own.
class MediaLinkOwnServer : public ::testing::Test {
protected:
    void SetUp() override {
        server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(server, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t atLength = sizeof(at);
        ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
        ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&at), &atLength), 0);
        avcore::XvpMediaSession session{};
        std::snprintf(session.host, sizeof(session.host), "127.0.0.1");
        session.udpPort = ntohs(at.sin_port);
        session.token = 77;
        session.roomUserId = 2;
        ASSERT_TRUE(link.Open(session, nullptr));
        receiver = link.AddReceiver(1, kLinkVideo, 0, kVideoPayload, kVideoClock, collected.Sink());
        ASSERT_TRUE(receiver);
        // The link's hello names its address.
        uint8_t hello[64];
        ASSERT_EQ(recvfrom(server, hello, sizeof(hello), 0, reinterpret_cast<sockaddr*>(&linkAddress), &linkLength), 6);
    }
    void TearDown() override {
        receiver.reset();
        link.Close();
        if (server >= 0) close(server);
    }
    void SendDatagram(const std::vector<uint8_t>& d) {
        ASSERT_EQ(sendto(server, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&linkAddress), linkLength),
                  ssize_t(d.size()));
    }
    void Send(uint16_t seq, uint32_t timestamp, uint32_t source = 0x1234, uint8_t flags = kLinkVideo) {
        std::vector<uint8_t> rtp = {0x80, kVideoPayload, uint8_t(seq >> 8), uint8_t(seq), uint8_t(timestamp >> 24),
                                    uint8_t(timestamp >> 16), uint8_t(timestamp >> 8), uint8_t(timestamp),
                                    uint8_t(source >> 24), uint8_t(source >> 16), uint8_t(source >> 8), uint8_t(source),
                                    uint8_t(seq), uint8_t(seq >> 8)};
        SendDatagram(LinkDatagramOf(1, flags, 0, rtp));
    }
    // The next feedback datagram the link sent to the server: its RTCP, after the link header and
    // the target user.
    bool NextFeedback(std::vector<uint8_t>* rtcp) {
        uint8_t buffer[2048];
        for (;;) {
            pollfd p = {server, POLLIN, 0};
            if (poll(&p, 1, vyntest::kWaitSeconds * 1000) != 1) return false;
            const ssize_t n = recv(server, buffer, sizeof(buffer), 0);
            if (n < 10) continue;
            EXPECT_EQ(buffer[4], 0xC0 | kLinkVideo);
            EXPECT_EQ(buffer[3], 77) << "the session's token";
            EXPECT_EQ(buffer[9], 1) << "the stream's sender";
            rtcp->assign(buffer + 10, buffer + n);
            return true;
        }
    }
    // What a receiver sends back on this user's stream, as the server forwards it.
    void Feedback(uint32_t receiver, uint8_t type, uint8_t id, const std::vector<uint8_t>& rtcp) {
        const std::vector<uint8_t> d = LinkDatagramOf(receiver, uint8_t(type | 0xC0), id, rtcp);
        ASSERT_EQ(sendto(server, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&linkAddress), linkLength),
                  ssize_t(d.size()));
    }
    // The next datagram the link sent that is no RTCP; empty when none came in time.
    std::vector<uint8_t> Next() {
        for (;;) {
            pollfd p = {server, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) return {};
            std::vector<uint8_t> d(2048);
            const ssize_t n = recv(server, d.data(), d.size(), 0);
            if (n < 6) return {};
            d.resize(size_t(n));
            if (!(d[4] & avmedia::kLinkRtcpFlag)) return d;
        }
    }
    std::vector<int> Sequences() const {
        std::vector<int> out;
        for (const auto& p : collected.Packets()) out.push_back(p.seq);
        return out;
    }

    int server = -1;
    sockaddr_in linkAddress{};
    socklen_t linkLength = sizeof(linkAddress);
    avmedia::MediaLink link;
    Collector collected;
    std::unique_ptr<avmedia::RtpReceiver> receiver;
};

// A NACK is answered with the packets still held, unchanged, to the asking receiver alone and
// at most once per gap however often it asks; sound keeps no packets to send again. The
// receivers' report blocks about the stream reach the sender.
TEST_F(MediaLinkOwnServer, ANackGetsTheHeldPacketsAgainToTheAskerAlone) {
    auto video = link.AddSender(kLinkVideo, 1, kVideoPayload, kVideoClock, nullptr);
    auto audio = link.AddSender(kLinkAudio, 0, 111, 48000, nullptr);
    ASSERT_TRUE(video && audio);
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 6; ++i) {
        const uint8_t payload[3] = {uint8_t(i), 0x5A, 0xA5};
        ASSERT_TRUE(video->Send(payload, sizeof(payload), uint32_t(i) * kFrameStep, i == 5));
        sent.push_back(Next());
        ASSERT_EQ(sent.back().size(), 6u + 12 + 3);
    }
    ASSERT_TRUE(audio->Send(reinterpret_cast<const uint8_t*>("opus"), 4, 0, false));
    const std::vector<uint8_t> sound = Next();
    ASSERT_EQ(sound.size(), 6u + 12 + 4);
    auto seqOf = [](const std::vector<uint8_t>& d) { return uint16_t(d[8] << 8 | d[9]); };
    auto sourceOf = [](const std::vector<uint8_t>& d) {
        return uint32_t(d[14]) << 24 | uint32_t(d[15]) << 16 | uint32_t(d[16]) << 8 | d[17];
    };
    const uint32_t source = sourceOf(sent[0]);
    const uint16_t first = seqOf(sent[0]);

    // Receiver 5 asks for the second and the fourth packet and for one never sent (before the first).
    Feedback(5, kLinkVideo, 1, rtcptest::Nack(source, {{uint16_t(first + 1), 0x0002}, {uint16_t(first - 1), 0}}));
    for (int i : {1, 3}) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t> again = Next();
        ASSERT_EQ(again.size(), sent[i].size() + 4);
        EXPECT_EQ(again[4], kLinkVideo | avmedia::kLinkRetransmitFlag);
        EXPECT_EQ(again[5], 1);
        EXPECT_EQ(std::vector<uint8_t>(again.begin() + 6, again.begin() + 10), (std::vector<uint8_t>{0, 0, 0, 5}));
        EXPECT_EQ(std::vector<uint8_t>(again.begin() + 10, again.end()),
                  std::vector<uint8_t>(sent[i].begin() + 6, sent[i].end()))
            << "the packet goes again as it went";
    }
    // A storm of the same NACKs, and NACKs of the audio stream and of another source: receiver 5
    // gets again at most its share of what the history holds (here one more of its two packets,
    // however long the storm lasts), until another receiver asks (the link answers in the order
    // it was asked).
    for (int n = 0; n < 50; ++n) {
        Feedback(5, kLinkVideo, 1, rtcptest::Nack(source, {{uint16_t(first + 1), 0x0002}}));
        Feedback(5, kLinkAudio, 0, rtcptest::Nack(sourceOf(sound), {{seqOf(sound), 0}}));
        Feedback(5, kLinkVideo, 1, rtcptest::Nack(source + 1, {{uint16_t(first + 2), 0}}));
    }
    Feedback(6, kLinkVideo, 1, rtcptest::Nack(source, {{uint16_t(first + 5), 0}}));
    std::vector<uint8_t> toSix = Next();
    unsigned moreToFive = 0;
    while (toSix.size() > 9 && toSix[9] == 5 && moreToFive < 10) {
        ++moreToFive;
        toSix = Next();
    }
    EXPECT_LE(moreToFive, 1u) << "a storm of requests is held to the receiver's share";
    ASSERT_EQ(toSix.size(), sent[5].size() + 4);
    EXPECT_EQ(toSix[9], 6);
    EXPECT_EQ(seqOf(std::vector<uint8_t>(toSix.begin() + 4, toSix.end())), uint16_t(first + 5));
    // Counted once sent: the count may trail the datagram a moment.
    EXPECT_TRUE(vyntest::WaitUntil([&] { return video->Retransmitted() >= 3 + moreToFive; }));
    EXPECT_EQ(video->Retransmitted(), 3u + moreToFive);
    EXPECT_EQ(audio->Retransmitted(), 0u);

    // Reports: the block about the stream is kept with its receiver, another source's is not.
    Feedback(5, kLinkVideo, 1, rtcptest::Report(201, {{source, 51, 3, 1000, 90}, {0x4444, 200, 1, 1, 1}}));
    Feedback(6, kLinkVideo, 1, rtcptest::Report(201, {{source, 0, 0, 1000, 10}}));
    std::vector<avmedia::ReceiverReport> reports;
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        std::vector<avmedia::ReceiverReport> more;
        video->TakeReports(&more);
        reports.insert(reports.end(), more.begin(), more.end());
        return reports.size() >= 2;
    }));
    EXPECT_EQ(reports[0].receiver, 5u);
    EXPECT_EQ(reports[0].block.fractionLost, 51);
    EXPECT_EQ(reports[0].block.cumulativeLost, 3);
    EXPECT_EQ(reports[1].receiver, 6u);
    EXPECT_EQ(reports[1].block.jitter, 10u);
    video->TakeReports(&reports);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(link.Dropped(), 0u);
}

// A stream's sender that keeps its SSRC but numbers its packets from elsewhere (it started over)
// starts the stream afresh at the receiver once the packets after the jump confirm it: more than
// two of them, over longer than a delay spike, while the old numbers do not go on. Packets far
// off that the old numbers go on after are dropped.
TEST_F(MediaLinkOwnServer, ASequenceJumpStartsTheStreamAfreshOnlyWhenConfirmed) {
    for (uint16_t i = 0; i < 5; ++i) Send(uint16_t(15080 + i), 1000u + i * kFrameStep);
    ASSERT_TRUE(collected.WaitFor(5)) << collected.Size();
    // A stray pair far behind, then the stream goes on: nothing restarts.
    Send(7, 5);
    Send(8, 5);
    for (uint16_t i = 5; i < 8; ++i) Send(uint16_t(15080 + i), 1000u + i * kFrameStep);
    ASSERT_TRUE(collected.WaitFor(8)) << collected.Size();
    EXPECT_EQ(receiver->SourceChanges(), 0u);
    // The sender starts over at 0, its times too, a packet every 20 ms: once confirmed, all of its
    // packets come out, after the old ones.
    uint16_t next = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(vyntest::kWaitSeconds);
    while (receiver->SourceChanges() == 0 && std::chrono::steady_clock::now() < deadline) {
        Send(next, next * kFrameStep);
        ++next;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(receiver->SourceChanges(), 1u);
    EXPECT_GT(next, avmedia::kJumpConfirmPackets);
    EXPECT_GE(std::chrono::steady_clock::now() - started, avmedia::kJumpConfirmSpan);
    Send(next, next * kFrameStep);
    ++next;
    ASSERT_TRUE(collected.WaitFor(8u + next)) << collected.Size();
    std::vector<int> wanted = {15080, 15081, 15082, 15083, 15084, 15085, 15086, 15087};
    for (uint16_t i = 0; i < next; ++i) wanted.push_back(i);
    EXPECT_EQ(Sequences(), wanted);
    EXPECT_EQ(collected.Packets().back().source, 1u);
    EXPECT_EQ(link.Dropped(), 0u);
}

// A screen share sends hundreds of packets a second: a delay spike of 300 ms on two of them
// brings them 150 numbers behind the highest. They are late packets of the stream, handed on as
// such (and so are their repairs), and the stream goes on without starting afresh.
TEST_F(MediaLinkOwnServer, ADelaySpikeOnTwoPacketsOfAScreenShareIsNoNewStart) {
    Collector screen;
    auto share = link.AddReceiver(1, kLinkScreen, 0, kVideoPayload, kVideoClock, screen.Sink());
    ASSERT_TRUE(share);
    constexpr int kPacketMs = 2;  // 500 packets a second: several Mbit/s of full packets
    constexpr int kSpikeMs = 300;
    constexpr int kCount = 600;
    constexpr int kHeld = 100;  // it and the next come kSpikeMs late
    constexpr uint16_t kFirst = 65300;  // the numbers wrap on the way
    constexpr uint32_t kStep = kVideoClock / 1000 * kPacketMs;
    std::vector<int> order;
    auto send = [&](int i) {
        Send(uint16_t(kFirst + i), uint32_t(i) * kStep, 0x1234, kLinkScreen);
        order.push_back(uint16_t(kFirst + i));
    };
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCount; ++i) {
        if (i != kHeld && i != kHeld + 1) send(i);
        if (i == kHeld + 1 + kSpikeMs / kPacketMs) {
            send(kHeld);
            send(kHeld + 1);
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(kPacketMs * (i + 1)));
    }
    ASSERT_TRUE(screen.WaitFor(kCount)) << screen.Size();
    EXPECT_EQ(share->SourceChanges(), 0u);
    std::vector<int> got;
    for (const Got& p : screen.Packets()) {
        got.push_back(p.seq);
        EXPECT_EQ(p.source, 0u) << p.seq;
    }
    EXPECT_EQ(got, order) << "every packet, the late ones where they came";
    // One of them sent again on request, now hundreds behind: a repair of the stream's.
    Send(uint16_t(kFirst + kHeld), uint32_t(kHeld) * kStep, 0x1234, avmedia::kLinkRetransmitFlag | kLinkScreen);
    ASSERT_TRUE(screen.WaitFor(kCount + 1)) << screen.Size();
    EXPECT_TRUE(screen.Packets().back().retransmitted);
    EXPECT_EQ(screen.Packets().back().seq, uint16_t(kFirst + kHeld));
    EXPECT_EQ(link.Dropped(), 0u);
}

// A delay on the way may hold back hundreds of packets of a screen share and hand them over
// later: 300 of them, 100 to 400 numbers behind the highest, over 600 ms with nothing newer
// between. They are late packets of the stream, each handed on once where it came, and the stream
// goes on without starting afresh: a new start needs numbers beyond the window ahead, or a new
// source.
TEST_F(MediaLinkOwnServer, ALongRunOfLatePacketsIsNoNewStart) {
    Collector screen;
    auto share = link.AddReceiver(1, kLinkScreen, 0, kVideoPayload, kVideoClock, screen.Sink());
    ASSERT_TRUE(share);
    constexpr uint16_t kFirst = 65400;  // the numbers wrap on the way
    constexpr int kHeldFrom = 100, kHeldTo = 400, kLast = 510;
    constexpr int kPacketMs = 2;
    constexpr uint32_t kStep = kVideoClock / 1000 * kPacketMs;
    std::vector<int> order;
    auto send = [&](int i) {
        Send(uint16_t(kFirst + i), uint32_t(i) * kStep, 0x1234, kLinkScreen);
        order.push_back(uint16_t(kFirst + i));
    };
    for (int i = 0; i < kHeldFrom; ++i) send(i);
    for (int i = kHeldTo; i < kHeldTo + 100; ++i) send(i);
    ASSERT_TRUE(screen.WaitFor(order.size())) << screen.Size();
    const auto start = std::chrono::steady_clock::now();
    for (int i = kHeldFrom; i < kHeldTo; ++i) {
        send(i);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(kPacketMs * (i - kHeldFrom + 1)));
    }
    ASSERT_GE(std::chrono::steady_clock::now() - start, avmedia::kJumpConfirmSpan);
    for (int i = kHeldTo + 100; i < kLast; ++i) send(i);
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        const std::vector<Got> got = screen.Packets();
        return !got.empty() && got.back().seq == uint16_t(kFirst + kLast - 1);
    })) << screen.Size();
    EXPECT_EQ(share->SourceChanges(), 0u);
    std::vector<int> got;
    for (const Got& p : screen.Packets()) {
        got.push_back(p.seq);
        EXPECT_EQ(p.source, 0u) << p.seq;
    }
    EXPECT_EQ(got, order) << "every packet once, the late ones where they came";
    EXPECT_EQ(link.Dropped(), 0u);
}

// Late packets and a flood of new sources each cost the log a few lines, not one per packet.
TEST_F(MediaLinkOwnServer, LatePacketsAndNewSourcesAreLoggedSparingly) {
    for (uint16_t i = 0; i < 60; ++i) Send(uint16_t(1000 + i), i * kFrameStep);
    ASSERT_TRUE(collected.WaitFor(60)) << collected.Size();
    testing::internal::CaptureStderr();
    // Behind what arrived: handed over as they come, the consumer drops them.
    for (uint16_t i = 0; i < 50; ++i) Send(uint16_t(1000 + i), i * kFrameStep);
    Send(1060, 60 * kFrameStep);
    const bool late = collected.WaitFor(111);
    // Each from a source of its own.
    for (uint16_t i = 0; i < 100; ++i) Send(uint16_t(2000 + i), i * kFrameStep, 0x5000 + i);
    const bool fresh = vyntest::WaitUntil([&] { return receiver->SourceChanges() >= 100; });
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(late);
    ASSERT_TRUE(fresh) << receiver->SourceChanges();
    auto count = [&log](const std::string& what) {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_LE(count("\n"), 25u) << log;
    EXPECT_LE(count("started afresh"), 10u) << log;
}

// A retransmission of the stream's source reaches the consumer marked as one and does not count
// as received in the reports (the loss they tell is before repair); one of another source, or far
// off the stream's numbers, is stale and dropped. Asking for packets again sends one generic NACK
// to the stream's sender.
TEST_F(MediaLinkOwnServer, RetransmissionsAreMarkedAndTheReportsTellTheLossBeforeRepair) {
    link.SetReportInterval(std::chrono::milliseconds(1));
    for (uint16_t seq : {100, 101, 103, 104}) Send(seq, seq * kFrameStep);
    ASSERT_TRUE(collected.WaitFor(4));
    const uint16_t wanted[] = {102, 105};
    ASSERT_TRUE(receiver->RequestRetransmission(wanted, 2));
    std::vector<uint8_t> rtcp;
    std::vector<uint16_t> nacked;
    // The first feedback may be a receiver report.
    while (nacked.empty()) {
        ASSERT_TRUE(NextFeedback(&rtcp));
        avmedia::ReadGenericNacks(rtcp.data(), rtcp.size(), 0x1234, &nacked);
    }
    EXPECT_EQ(nacked, (std::vector<uint16_t>{102, 105}));

    Send(102, 102 * kFrameStep, 0x1234, 0x40 | kLinkVideo);
    Send(102, 102 * kFrameStep, 0x9999, 0x40 | kLinkVideo);  // another source
    Send(40000, 102 * kFrameStep, 0x1234, 0x40 | kLinkVideo);  // far off
    Send(106, 106 * kFrameStep);
    ASSERT_TRUE(collected.WaitFor(6));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return link.Dropped() >= 2; }));
    const std::vector<Got> got = collected.Packets();
    ASSERT_EQ(Sequences(), (std::vector<int>{100, 101, 103, 104, 102, 106}));
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].retransmitted, i == 4) << i;
    EXPECT_EQ(got[4].payload, (std::vector<uint8_t>{102, 0}));
    EXPECT_EQ(link.Dropped(), 2u);
    const avmedia::RtpReceiverStats stats = receiver->Stats();
    EXPECT_EQ(stats.received, 6u);
    EXPECT_EQ(stats.retransmitted, 1u);
    EXPECT_EQ(stats.lost, 2) << "102 came only sent again; 105 never";

    // The report after the next packet tells the same. Reports go out with packets, at most one
    // per interval: 107 comes after a whole interval has passed since 106's report.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<avmedia::RtcpReportBlock> blocks;
    Send(107, 107 * kFrameStep);
    while (blocks.empty() || blocks.back().highestSeq != 107) {
        ASSERT_TRUE(NextFeedback(&rtcp));
        avmedia::ReadReportBlocks(rtcp.data(), rtcp.size(), 0x1234, &blocks);
    }
    EXPECT_EQ(blocks.back().cumulativeLost, 2);
}

// A real VP8 stream through the link from a fake sender and server (the test's socket), one of its
// packets dropped on the way: the receive buffer asks for it by generic NACK, and when the sender
// answers with the retransmission every frame decodes without a key frame; when it does not, the
// frame is given up after the buffer's bound and a key frame is wanted.
TEST_F(MediaLinkOwnServer, ADroppedVideoPacketIsRepairedByRetransmissionWithoutAKeyFrame) {
    for (const bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "the sender answers" : "the sender does not answer");
        std::mutex lock;
        avmedia::VideoReceiveBuffer buffer(kVideoClock);
        avmedia::VideoDecoder decoder;
        std::vector<uint16_t> requests;
        int decoded = 0;
        // The buffer's bounds run on a clock of the test's, 10 ms a turn: a test thread that a
        // loaded machine holds back past the bound would otherwise give the frame up unasked.
        avmedia::VideoReceiveBuffer::Clock::time_point now = avmedia::VideoReceiveBuffer::Clock::now();
        // What the media processor's stream does on the link's thread (the packet into the buffer)
        // and on its own (requests, frames).
        auto process = [&] {
            now += std::chrono::milliseconds(10);
            buffer.Process(now, &requests);
            if (!requests.empty()) receiver->RequestRetransmission(requests.data(), requests.size());
            requests.clear();
            avmedia::VideoReceiveBuffer::Frame frame;
            avmedia::I420Planes picture;
            while (buffer.TakeFrame(&frame))
                if (decoder.Decode(frame.data.data(), frame.data.size(), &picture)) ++decoded;
        };
        receiver.reset();
        receiver = link.AddReceiver(1, kLinkVideo, 0, kVideoPayload, kVideoClock, [&](const avmedia::RtpPacketView& p) {
            std::lock_guard<std::mutex> guard(lock);
            buffer.Insert(p, now);
        });
        ASSERT_TRUE(receiver);

        // Ten frames of a moving picture in payloads of 300 bytes; the second packet of frame 5 is
        // dropped.
        avmedia::VideoEncoder encoder;
        ASSERT_TRUE(encoder.Configure({320, 240, 400, 15}));
        avmedia::Vp8Packetizer packetizer(300);
        avmedia::PayloadList payloads;
        std::vector<uint8_t> luma(320 * 240), chroma(160 * 120, 128);
        std::map<uint16_t, std::vector<uint8_t>> sent;  // by sequence number, as sent
        // Coded first and sent after as one burst: a coder slower than the frame rate (a loaded
        // machine) would otherwise make the arrivals fall behind the timestamps like a growing
        // queue, and the receiver rightly asks no repair while one stands.
        std::vector<std::vector<uint8_t>> burst;
        uint16_t seq = answer ? 500 : 900;
        uint16_t dropped = 0;
        for (int f = 0; f < 10; ++f) {
            for (size_t i = 0; i < luma.size(); ++i) luma[i] = uint8_t((i % 320 + i / 320 * 3 + f * 9) & 0xFF);
            std::vector<uint8_t> coded;
            bool key = false;
            ASSERT_TRUE(encoder.Encode({luma.data(), chroma.data(), chroma.data(), 320, 160, 160, 320, 240}, &coded, &key));
            ASSERT_EQ(key, f == 0);
            ASSERT_TRUE(packetizer.Packetize(coded.data(), coded.size(), &payloads));
            ASSERT_GT(payloads.Count(), 1u);
            for (size_t i = 0; i < payloads.Count(); ++i, ++seq) {
                const uint32_t ts = uint32_t(f) * 6000;
                std::vector<uint8_t> rtp = {0x80, uint8_t(kVideoPayload | (i + 1 == payloads.Count() ? 0x80 : 0)),
                                            uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24), uint8_t(ts >> 16),
                                            uint8_t(ts >> 8), uint8_t(ts), 0, 0, 0x12, 0x34};
                rtp.insert(rtp.end(), payloads.Data(i), payloads.Data(i) + payloads.Size(i));
                sent[seq] = rtp;
                if (f == 5 && i == 1) {
                    dropped = seq;
                    continue;
                }
                burst.push_back(LinkDatagramOf(1, kLinkVideo, 0, rtp));
            }
        }
        for (const std::vector<uint8_t>& datagram : burst) SendDatagram(datagram);
        // The fake server passes on what the receiver asks: a retransmission of each NACKed packet,
        // or nothing; a key-frame request is counted.
        int keyRequests = 0;
        std::vector<uint16_t> nacked;
        auto serve = [&] {
            uint8_t datagram[2048];
            for (;;) {
                pollfd p = {server, POLLIN, 0};
                if (poll(&p, 1, 0) != 1) return;
                const ssize_t n = recv(server, datagram, sizeof(datagram), 0);
                if (n < 10 || datagram[4] != (0xC0 | kLinkVideo)) continue;
                if (avmedia::RtcpAsksKeyFrame(datagram + 10, size_t(n) - 10)) ++keyRequests;
                std::vector<uint16_t> asked;
                avmedia::ReadGenericNacks(datagram + 10, size_t(n) - 10, 0x1234, &asked);
                for (const uint16_t a : asked) {
                    nacked.push_back(a);
                    if (answer && sent.count(a)) SendDatagram(LinkDatagramOf(1, 0x40 | kLinkVideo, 0, sent[a]));
                }
            }
        };
        const bool done = vyntest::WaitUntil([&] {
            serve();
            std::lock_guard<std::mutex> guard(lock);
            process();
            return answer ? decoded == 10 : buffer.Stats().givenUp > 0 && buffer.FramesWaiting() == 0;
        });
        const avmedia::RtpReceiverStats stats = receiver->Stats();
        receiver.reset();
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_TRUE(done) << decoded << " decoded";
        ASSERT_FALSE(nacked.empty());
        EXPECT_EQ(nacked.front(), dropped);
        EXPECT_EQ(keyRequests, 0);
        if (answer) {
            EXPECT_EQ(decoded, 10);
            EXPECT_FALSE(buffer.WantsKeyFrame());
            EXPECT_FALSE(decoder.WantsKeyFrame());
            EXPECT_EQ(buffer.Stats().repaired, 1u);
            // Asked again when the first answer was slow, it may come twice; the second is a repeat.
            EXPECT_GE(stats.retransmitted, 1u);
        } else {
            EXPECT_EQ(decoded, 5) << "the frames before the loss";
            EXPECT_TRUE(buffer.WantsKeyFrame());
            EXPECT_LE(nacked.size(), 3u);
        }
        EXPECT_GE(stats.lost, 1);
    }
}

}  // namespace
