// The media processor's RTP link: the header of what the media server sends, then links of room
// users logged in through the connection component, through the local media server and the
// impairments it injects per receiver.
#include "MediaLink.h"
#include "MediaRoom.h"
#include "RtcpTestPackets.h"
#include "TestServers.h"
#include "TestWait.h"
#include "XvpTransportLibrary.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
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
        {"feedback without RTCP", LinkDatagramOf(7, 0x42, 0, LinkRtp()), false, 0, false, false},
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
    bool Impair(uint32_t user, const std::string& fields) {
        rapidjson::Document reply = servers.Control(R"({"op": "media", "action": "impair", "user": )" +
                                                    std::to_string(user) + ", " + fields + "}");
        return reply.HasMember("ok") && reply["ok"].GetBool();
    }

    // Sends frames [first, first + count): payload = the frame number, one per RTP timestamp step.
    static void SendFrames(avmedia::RtpSender& sender, int first, int count) {
        for (int i = first; i < first + count; ++i) {
            const uint8_t payload[4] = {uint8_t(i), uint8_t(i >> 8), 0xAB, 0xCD};
            ASSERT_TRUE(sender.Send(payload, sizeof(payload), uint32_t(i) * kFrameStep, (i % 5) == 4));
        }
    }
    // Polls the receiver, its playout clock a frame step further each poll, until `done`.
    static bool Collect(avmedia::RtpReceiver& receiver, std::vector<avmedia::RtpPacket>* got,
                        const std::function<bool()>& done) {
        uint32_t clock = 0;
        return vyntest::WaitUntil([&] {
            avmedia::RtpPacket packet;
            receiver.Wait(5);
            while (receiver.Poll(clock, &packet)) got->push_back(packet);
            clock += kFrameStep;
            return done();
        });
    }
    static int FrameOf(const avmedia::RtpPacket& p) {
        return p.payload.size() == 4 ? p.payload[0] | (p.payload[1] << 8) : -1;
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
    auto wanted = b->link.AddReceiver(101, kLinkVideo, 0, kVideoPayload, kVideoClock, 40);
    auto other = c->link.AddReceiver(101, kLinkVideo, 1, kVideoPayload, kVideoClock, 40);  // a stream never sent
    ASSERT_TRUE(wanted && other);

    SendFrames(*sender, 0, 20);
    std::vector<avmedia::RtpPacket> got;
    ASSERT_TRUE(Collect(*wanted, &got, [&] { return got.size() >= 20; })) << got.size();
    ASSERT_EQ(got.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(FrameOf(got[i]), i);
        EXPECT_EQ(uint16_t(got[i].seq - got[0].seq), i);
        EXPECT_EQ(got[i].timestamp - got[0].timestamp, uint32_t(i) * kFrameStep);
        EXPECT_EQ(got[i].marker, i % 5 == 4);
    }
    EXPECT_EQ(ServerStat(103, "forwarded"), 0);
    EXPECT_EQ(ServerStat(101, "forwarded"), 0);
    EXPECT_EQ(other->Stats().received, 0u);

    // Unsubscribed: what is sent next reaches the server and goes no further.
    const int64_t forwarded = ServerStat(102, "forwarded");
    wanted.reset();
    const int64_t sent = ServerStat(101, "sent");
    SendFrames(*sender, 20, 5);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return ServerStat(101, "sent") >= sent + 5; }));
    EXPECT_EQ(ServerStat(102, "forwarded"), forwarded);
}

TEST_F(MediaLinkTest, LossReorderAndJitterComeOutInOrderWithTheGapsCounted) {
    LinkPeer* a = Join(201);
    LinkPeer* b = Join(202);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(Impair(202, R"("loss": 0.1, "jitter_ms": 20, "reorder": 0.2, "seed": 11)"));
    auto sender = a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    auto receiver = b->link.AddReceiver(201, kLinkVideo, 0, kVideoPayload, kVideoClock, 200);
    ASSERT_TRUE(sender && receiver);
    constexpr int kFrames = 100;
    SendFrames(*sender, 0, kFrames);
    // The last frame is sent unimpaired, so the end of the stream is known.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return ServerStat(201, "sent") >= kFrames; }));
    ASSERT_TRUE(Impair(202, R"("loss": 0)"));
    SendFrames(*sender, kFrames, 1);
    std::vector<avmedia::RtpPacket> got;
    ASSERT_TRUE(Collect(*receiver, &got, [&] { return !got.empty() && FrameOf(got.back()) == kFrames; }));

    const int64_t lost = ServerStat(202, "lost");
    EXPECT_GT(lost, 0);
    const avmedia::RtpReceiverStats stats = receiver->Stats();
    std::vector<int> frames;
    int gaps = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        frames.push_back(FrameOf(got[i]));
        EXPECT_EQ(uint16_t(got[i].seq - got[0].seq), uint16_t(frames[i] - frames[0])) << "frame " << frames[i];
        if (i > 0) {
            EXPECT_GT(frames[i], frames[i - 1]) << "out of order at " << i;
            gaps += frames[i] - frames[i - 1] - 1;
        }
    }
    // Every frame after the first handed out is handed out or counted lost; what the server lost
    // is among the gaps.
    EXPECT_EQ(uint64_t(gaps), stats.lost);
    EXPECT_EQ(got.size() + stats.lost, uint64_t(kFrames + 1 - frames[0]));
    EXPECT_GE(int64_t(stats.lost), lost - frames[0]);
    EXPECT_GE(stats.received, got.size());
}

TEST_F(MediaLinkTest, AKeyFrameRequestReachesTheSendersCallback) {
    LinkPeer* a = Join(301);
    LinkPeer* b = Join(302);
    ASSERT_TRUE(a && b);
    std::atomic<int> requests{0};
    auto sender = a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, [&] { ++requests; });
    auto audio = a->link.AddSender(kLinkAudio, 0, 111, 48000, [&] { requests += 100; });
    auto receiver = b->link.AddReceiver(301, kLinkVideo, 0, kVideoPayload, kVideoClock, 40);
    ASSERT_TRUE(sender && audio && receiver);
    EXPECT_FALSE(receiver->RequestKeyFrame()) << "no packet yet: the sender's stream is not known";
    SendFrames(*sender, 0, 3);
    std::vector<avmedia::RtpPacket> got;
    ASSERT_TRUE(Collect(*receiver, &got, [&] { return got.size() >= 3; }));
    ASSERT_TRUE(receiver->RequestKeyFrame());
    ASSERT_TRUE(vyntest::WaitUntil([&] { return requests.load() >= 1; }));
    EXPECT_EQ(ServerStat(301, "feedback"), 1);
    EXPECT_EQ(sender->KeyFrameRequests(), 1u);
    EXPECT_EQ(audio->KeyFrameRequests(), 0u);
    EXPECT_EQ(requests.load(), 1);
}

// The RTP sessions' own reports cross the link: the sender's reach its receiver, the receiver's
// go back to the sender as feedback; neither is taken for a key-frame request.
TEST_F(MediaLinkTest, ReportsGoBothWays) {
    LinkPeer* a = Join(351);
    LinkPeer* b = Join(352);
    ASSERT_TRUE(a && b);
    auto sender = a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    auto receiver = b->link.AddReceiver(351, kLinkVideo, 0, kVideoPayload, kVideoClock, 40);
    ASSERT_TRUE(sender && receiver);
    int frame = 0;
    uint32_t clock = 0;
    // Reports go at the sessions' report interval while the stream runs.
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        SendFrames(*sender, frame++, 1);
        avmedia::RtpPacket packet;
        while (receiver->Poll(clock, &packet)) {
        }
        clock += kFrameStep;
        return receiver->Stats().reports > 0 && ServerStat(351, "feedback") > 0;
    }));
    EXPECT_EQ(sender->KeyFrameRequests(), 0u);
}

// The link's socket takes datagrams of its media server alone: whatever another socket sends to
// it, a frame forged as the sender's included, never reaches a stream, nor even the demultiplexer.
TEST_F(MediaLinkTest, DatagramsOfAnotherSocketNeverReachAStream) {
    LinkPeer* a = Join(401);
    LinkPeer* b = Join(402);
    ASSERT_TRUE(a && b);
    auto sender = a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    auto receiver = b->link.AddReceiver(401, kLinkVideo, 0, kVideoPayload, kVideoClock, 40);
    ASSERT_TRUE(sender && receiver);
    SendFrames(*sender, 0, 2);
    std::vector<avmedia::RtpPacket> got;
    ASSERT_TRUE(Collect(*receiver, &got, [&] { return got.size() >= 2; }));

    // Straight to the link's socket, past the server's own checks.
    const sockaddr_in to = ServerAddressOf(402);
    ASSERT_EQ(to.sin_family, AF_INET);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // A frame of the stream as the server would forward it: the next sequence number, a timestamp
    // due now, another source.
    std::vector<uint8_t> forged = LinkRtp();
    forged[3] = uint8_t(got.back().seq + 1);
    forged[2] = uint8_t((got.back().seq + 1) >> 8);
    const std::vector<std::vector<uint8_t>> hostile = {
        LinkDatagramOf(401, kLinkVideo, 0, forged),           // a forged frame of the sender's stream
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
    ASSERT_TRUE(Collect(*receiver, &got, [&] { return got.size() >= 5; }));
    std::vector<int> frames;
    for (const auto& p : got) frames.push_back(FrameOf(p));
    EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(b->link.Dropped(), 0u);
    EXPECT_EQ(receiver->SourceChanges(), 0u);
}

// A stream's packets of another payload type are dropped and counted; a sender that opens its
// stream again (a new SSRC, new numbers and times) starts it afresh at the receiver, whose
// packets keep coming instead of waiting behind the old source's.
TEST_F(MediaLinkTest, AnotherPayloadTypeIsDroppedAndANewSourceRestartsTheStream) {
    LinkPeer* a = Join(451);
    LinkPeer* b = Join(452);
    ASSERT_TRUE(a && b);
    auto receiver = b->link.AddReceiver(451, kLinkVideo, 0, kVideoPayload, kVideoClock, 40);
    ASSERT_TRUE(receiver);
    std::vector<avmedia::RtpPacket> got;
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
        ASSERT_TRUE(Collect(*receiver, &got, [&] { return got.size() >= 5; }));
    }
    EXPECT_EQ(receiver->SourceChanges(), 0u);
    auto second = a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    ASSERT_TRUE(second);
    SendFrames(*second, 100, 5);
    ASSERT_TRUE(Collect(*receiver, &got, [&] { return got.size() >= 10; })) << got.size();
    std::vector<int> frames;
    for (const auto& p : got) frames.push_back(FrameOf(p));
    EXPECT_EQ(frames, (std::vector<int>{10, 11, 12, 13, 14, 100, 101, 102, 103, 104}));
    EXPECT_EQ(receiver->SourceChanges(), 1u);
    EXPECT_EQ(b->link.Dropped(), 3u);
}

// Closing with streams open, and a receiver going while packets arrive: nothing is used after it
// is gone (the sanitizers watch), and a closed link sends nothing.
TEST_F(MediaLinkTest, ClosingWhileStreamsSendAndReceive) {
    LinkPeer* a = Join(501);
    LinkPeer* b = Join(502);
    ASSERT_TRUE(a && b);
    auto sender = a->link.AddSender(kLinkVideo, 0, kVideoPayload, kVideoClock, nullptr);
    auto receiver = b->link.AddReceiver(501, kLinkVideo, 0, kVideoPayload, kVideoClock, 40);
    ASSERT_TRUE(sender && receiver);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread sending([&] {
        const uint8_t payload[64] = {};
        for (uint32_t i = 0; !stop; ++i) {
            if (sender->Send(payload, sizeof(payload), i * kFrameStep, false)) ++sent;
        }
    });
    ASSERT_TRUE(vyntest::WaitUntil([&] { return receiver->Stats().received > 0 || receiver->Wait(5); }));
    receiver.reset();  // while packets arrive
    auto again = b->link.AddReceiver(501, kLinkVideo, 0, kVideoPayload, kVideoClock, 40);
    ASSERT_TRUE(again);
    ASSERT_TRUE(vyntest::WaitUntil([&] { return again->Wait(5); }));
    b->link.Close();  // with a stream open
    a->link.Close();  // while sending
    stop = true;
    sending.join();
    EXPECT_GT(sent.load(), 0);
    EXPECT_FALSE(sender->Send(reinterpret_cast<const uint8_t*>("x"), 1, 0, false));
    EXPECT_FALSE(again->RequestKeyFrame());
    EXPECT_FALSE(b->link.AddReceiver(501, kLinkVideo, 1, kVideoPayload, kVideoClock, 40));
    EXPECT_FALSE(a->link.AddSender(kLinkVideo, 1, kVideoPayload, kVideoClock, nullptr));
    again.reset();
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
        receiver = link.AddReceiver(1, kLinkVideo, 0, kVideoPayload, kVideoClock, 0);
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
    void Send(uint16_t seq, uint32_t timestamp, uint32_t source = 0x1234) {
        std::vector<uint8_t> rtp = {0x80, kVideoPayload, uint8_t(seq >> 8), uint8_t(seq), uint8_t(timestamp >> 24),
                                    uint8_t(timestamp >> 16), uint8_t(timestamp >> 8), uint8_t(timestamp),
                                    uint8_t(source >> 24), uint8_t(source >> 16), uint8_t(source >> 8), uint8_t(source),
                                    uint8_t(seq), uint8_t(seq >> 8)};
        const std::vector<uint8_t> d = LinkDatagramOf(1, kLinkVideo, 0, rtp);
        ASSERT_EQ(sendto(server, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&linkAddress), linkLength),
                  ssize_t(d.size()));
    }
    // Polls, the playout clock a frame step further each poll, until `count` packets came out.
    bool Collect(size_t count) {
        return vyntest::WaitUntil([&] {
            avmedia::RtpPacket packet;
            receiver->Wait(5);
            while (receiver->Poll(clock, &packet)) got.push_back(packet);
            clock += kFrameStep;
            return got.size() >= count;
        });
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
        for (const auto& p : got) out.push_back(p.seq);
        return out;
    }

    int server = -1;
    sockaddr_in linkAddress{};
    socklen_t linkLength = sizeof(linkAddress);
    avmedia::MediaLink link;
    std::unique_ptr<avmedia::RtpReceiver> receiver;
    std::vector<avmedia::RtpPacket> got;
    uint32_t clock = 0;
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
    // A storm of the same NACKs, and NACKs of the audio stream and of another source: nothing
    // more, until another receiver asks (the link answers in the order it was asked).
    for (int n = 0; n < 50; ++n) {
        Feedback(5, kLinkVideo, 1, rtcptest::Nack(source, {{uint16_t(first + 1), 0x0002}}));
        Feedback(5, kLinkAudio, 0, rtcptest::Nack(sourceOf(sound), {{seqOf(sound), 0}}));
        Feedback(5, kLinkVideo, 1, rtcptest::Nack(source + 1, {{uint16_t(first + 2), 0}}));
    }
    Feedback(6, kLinkVideo, 1, rtcptest::Nack(source, {{uint16_t(first + 5), 0}}));
    const std::vector<uint8_t> toSix = Next();
    ASSERT_EQ(toSix.size(), sent[5].size() + 4);
    EXPECT_EQ(toSix[9], 6);
    EXPECT_EQ(seqOf(std::vector<uint8_t>(toSix.begin() + 4, toSix.end())), uint16_t(first + 5));
    EXPECT_EQ(video->Retransmitted(), 3u);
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
// starts the stream afresh at the receiver once a second packet confirms the jump; a single stray
// packet far off is dropped.
TEST_F(MediaLinkOwnServer, ASequenceJumpStartsTheStreamAfreshOnlyWhenConfirmed) {
    for (uint16_t i = 0; i < 5; ++i) Send(uint16_t(15080 + i), 1000u + i * kFrameStep);
    ASSERT_TRUE(Collect(5)) << got.size();
    // A stray packet far behind, then the stream goes on: nothing restarts.
    Send(7, 5);
    for (uint16_t i = 5; i < 8; ++i) Send(uint16_t(15080 + i), 1000u + i * kFrameStep);
    ASSERT_TRUE(Collect(8)) << got.size();
    EXPECT_EQ(receiver->SourceChanges(), 0u);
    // The sender starts over at 0, its times too: both first packets come out, after the old ones.
    for (uint16_t i = 0; i < 5; ++i) Send(i, i * kFrameStep);
    ASSERT_TRUE(Collect(13)) << got.size();
    EXPECT_EQ(receiver->SourceChanges(), 1u);
    EXPECT_EQ(Sequences(), (std::vector<int>{15080, 15081, 15082, 15083, 15084, 15085, 15086, 15087, 0, 1, 2, 3, 4}));
    EXPECT_EQ(link.Dropped(), 0u);
}

// Late packets and a flood of new sources each cost the log a few lines, not one per packet.
TEST_F(MediaLinkOwnServer, LatePacketsAndNewSourcesAreLoggedSparingly) {
    for (uint16_t i = 0; i < 60; ++i) Send(uint16_t(1000 + i), i * kFrameStep);
    ASSERT_TRUE(Collect(60)) << got.size();
    testing::internal::CaptureStderr();
    // Behind what was handed out: the RTP library drops each as too old.
    for (uint16_t i = 0; i < 50; ++i) Send(uint16_t(1000 + i), i * kFrameStep);
    Send(1060, 60 * kFrameStep);
    const bool late = Collect(61);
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

}  // namespace
