// The TCP transport against the local test servers: session packets, ordering, framing on both
// sides, lost and broken streams.
#include "SilentListener.h"
#include "TcpTransport.h"
#include "TestServers.h"
#include "XvpConnectionTestControl.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace avcore;
using xvptransport::TcpTransport;
using vyntest::TestServers;

namespace {

struct Got {
    uint32_t type;
    uint16_t session;
    std::string body;
};

// Plays the part of the session owner: counts notifications and drains on request.
class Owner {
public:
    explicit Owner(TcpTransport& t) : m_t(t) {}

    TcpTransport::NotifyFn Notify() {
        return [this](uint16_t session) {
            std::lock_guard<std::mutex> lk(m_mu);
            m_signals.push_back(session);
            m_cv.notify_all();
            return m_accept ? 1 : 0;
        };
    }

    // Drains until `n` packets of the session were received or the wait timed out.
    std::vector<Got> Collect(uint16_t session, size_t n) {
        std::vector<Got> out;
        auto deadline = std::chrono::steady_clock::now() + vyntest::kWaitTimeout;
        while (out.size() < n) {
            while (const SessionPacket* p = m_t.Receive(session)) {
                out.push_back({p->type, p->session, std::string(reinterpret_cast<const char*>(p->data), p->length)});
            }
            if (out.size() >= n) break;
            std::unique_lock<std::mutex> lk(m_mu);
            if (!m_cv.wait_until(lk, deadline, [&] { return m_signals.size() > m_seen; })) break;
            m_seen = m_signals.size();
        }
        return out;
    }

    size_t Signals() {
        std::lock_guard<std::mutex> lk(m_mu);
        return m_signals.size();
    }
    void SetAccept(bool accept) { m_accept = accept; }

private:
    TcpTransport& m_t;
    std::mutex m_mu;
    std::condition_variable m_cv;
    std::vector<uint16_t> m_signals;
    size_t m_seen = 0;
    std::atomic<bool> m_accept{true};
};

std::string Plain(const std::string& text) { return std::string(1, '\0') + text; }

std::string Compressed(const std::string& text) {
    uLongf len = compressBound(text.size());
    std::string out(len + 1, '\0');
    out[0] = 1;
    compress(reinterpret_cast<Bytef*>(&out[1]), &len, reinterpret_cast<const Bytef*>(text.data()), text.size());
    out.resize(len + 1);
    return out;
}

std::string Cmd(int id, const std::string& fields = "") {
    if (fields.empty()) return "<cmd id=\"" + std::to_string(id) + "\" />";
    return "<cmd id=\"" + std::to_string(id) + "\">" + fields + "</cmd>";
}

// A port on which nobody listens: bound, never listening, so connects are refused.
class RefusedPort {
public:
    RefusedPort() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~RefusedPort() { close(m_fd); }
    std::string Link() const { return "tcp:127.0.0.1:" + std::to_string(m_port) + ";"; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

class TransportE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(servers.Started()); }
    // No notify may reach the owner once it is gone, whichever way the test ended.
    void TearDown() override { transport.Shutdown(); }

    uint16_t Open(const std::string& server) {
        uint16_t s = transport.CreateSession(servers.Link(server), owner.Notify());
        EXPECT_NE(s, 0);
        auto created = owner.Collect(s, 1);
        EXPECT_EQ(created.size(), 1u);
        if (!created.empty()) {
            EXPECT_EQ(created[0].type, XVP_PACKET_CREATED);
        }
        EXPECT_TRUE(servers.Wait(server, "connect"));
        return s;
    }

    TestServers servers;
    TcpTransport transport;
    Owner owner{transport};
};

TEST_F(TransportE2E, RefusedPortGivesExactlyOneCreateFail) {
    RefusedPort a, b;
    uint16_t s = transport.CreateSession(a.Link() + b.Link(), owner.Notify());
    ASSERT_NE(s, 0);
    auto got = owner.Collect(s, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, XVP_PACKET_CREATE_FAIL);
    EXPECT_EQ(got[0].session, s);
    EXPECT_EQ(got[0].body, "");
    EXPECT_EQ(transport.Receive(s), nullptr);
    EXPECT_TRUE(vyntest::WaitUntil([&] { return owner.Signals() >= 1; }));  // queued before signalled
    EXPECT_EQ(owner.Signals(), 1u);
    EXPECT_LT(transport.Send(s, "\0x", 2), 0);
    XvpSessionAddress addr{};
    EXPECT_LT(transport.GetSessionAddress(s, &addr), 0);
}

TEST_F(TransportE2E, EntriesAreTriedInOrder) {
    RefusedPort refused;
    uint16_t s = transport.CreateSession(refused.Link() + servers.Link("front"), owner.Notify());
    auto got = owner.Collect(s, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, XVP_PACKET_CREATED);
    XvpSessionAddress addr{};
    EXPECT_EQ(transport.GetSessionAddress(s, &addr), 1);
    EXPECT_EQ(addr.ipv4[0], 127);
    EXPECT_EQ(addr.ipv4[3], 1);
    EXPECT_EQ(addr.port, servers.Port("front"));
}

TEST_F(TransportE2E, UnusableLinkFailsAtOnce) {
    EXPECT_EQ(transport.CreateSession("", owner.Notify()), 0);
    EXPECT_EQ(transport.CreateSession("udp:127.0.0.1:80;", owner.Notify()), 0);
    EXPECT_EQ(owner.Signals(), 0u);
}

TEST_F(TransportE2E, ThreePacketsAtOnceArriveInOrder) {
    uint16_t s = Open("meeting");
    ASSERT_TRUE(servers.Push("meeting", R"([{"burst": [{"id": 6605, "fields": [["UserID", 1]]},
        {"id": 6605, "fields": [["UserID", 2]]}, {"id": 6605, "fields": [["UserID", 3]]}]}])"));
    auto got = owner.Collect(s, 3);
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].type, XVP_PACKET_DATA);
        EXPECT_EQ(got[i].body, Plain(Cmd(6605, "<UserID val=\"" + std::to_string(i + 1) + "\" />")));
    }
}

TEST_F(TransportE2E, ServerDecodesWhatTheClientSends) {
    uint16_t s = Open("front");
    std::string big = Cmd(30000, "<UserName val=\"" + std::string(400, 'u') + "\" />");
    std::string bodies[] = {Plain(Cmd(30002)), Compressed(big), Plain(Cmd(30004))};
    for (const auto& b : bodies) ASSERT_EQ(transport.Send(s, b.data(), uint32_t(b.size())), S_OK);
    rapidjson::Document rec;
    ASSERT_TRUE(servers.Wait("front", "recv", 3, -1, vyntest::kWaitSeconds, &rec));
    const auto& r = rec["records"];
    EXPECT_EQ(r[0]["id"].GetInt(), 30002);
    EXPECT_EQ(r[1]["id"].GetInt(), 30000);
    EXPECT_EQ(r[1]["flag"].GetInt(), 1);
    EXPECT_EQ(std::string(r[1]["xml"].GetString()), big);
    EXPECT_EQ(r[2]["id"].GetInt(), 30004);
    EXPECT_EQ(servers.Count("front", "bad"), 0);
}

TEST_F(TransportE2E, LargePacketsBothWays) {
    ASSERT_TRUE(servers.SetScript("meeting", R"({"echo": true})"));
    uint16_t s = Open("meeting");
    std::string text = Cmd(6612, "<Text val=\"" + std::string(60000, 'x') + "\" />");
    std::string body = Plain(text);
    ASSERT_EQ(transport.Send(s, body.data(), uint32_t(body.size())), S_OK);
    auto got = owner.Collect(s, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, body);
}

TEST_F(TransportE2E, ServerCloseGivesClosed) {
    uint16_t s = Open("entrance");
    ASSERT_TRUE(servers.Push("entrance", R"([{"send": {"id": 1100}}, {"close": true}])"));
    auto got = owner.Collect(s, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, XVP_PACKET_DATA);
    EXPECT_EQ(got[1].type, XVP_PACKET_CLOSED);
    EXPECT_EQ(got[1].body, "");
    EXPECT_LT(transport.Send(s, "\0x", 2), 0);
}

TEST_F(TransportE2E, BrokenBodiesArePassedOnAndTheSessionGoesOn) {
    // The transport does not look into bodies: every framed packet arrives as it was sent, and
    // judging it is the receiver's matter.
    uint16_t s = Open("meeting");
    ASSERT_TRUE(servers.Push("meeting", R"([{"truncated": {"id": 6612, "fields": [["T", "tttttttttttttttttttttttttt"]]}},
        {"wrong_flag": {"id": 6612}}, {"oversize": true}, {"short": true}, {"garbage": 40, "seed": 9},
        {"send": {"id": 6605, "fields": [["UserID", 7]]}}])"));
    auto got = owner.Collect(s, 6);
    ASSERT_EQ(got.size(), 6u);
    for (const auto& g : got) EXPECT_EQ(g.type, XVP_PACKET_DATA);
    EXPECT_EQ(got[1].body[0], 2);
    EXPECT_EQ(got[3].body, std::string(1, '\0'));
    EXPECT_EQ(got[4].body.size(), 40u);
    EXPECT_EQ(got[5].body, Plain(Cmd(6605, "<UserID val=\"7\" />")));
}

TEST_F(TransportE2E, BrokenStreamsEndTheSessionWithClosed) {
    struct Case {
        const char* name;
        const char* actions;
    } cases[] = {
        {"cut inside a packet", R"([{"send": {"id": 1}}, {"cut": 100}])"},
        {"garbage length prefix", R"([{"send": {"id": 1}}, {"raw": "ffffffff0102030405"}])"},
    };
    int connections = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t s = transport.CreateSession(servers.Link("meeting"), owner.Notify());
        auto created = owner.Collect(s, 1);
        ASSERT_EQ(created.size(), 1u);
        ASSERT_EQ(created[0].type, XVP_PACKET_CREATED);
        ASSERT_TRUE(servers.Wait("meeting", "connect", ++connections));
        ASSERT_TRUE(servers.Push("meeting", c.actions));
        auto got = owner.Collect(s, 2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].type, XVP_PACKET_DATA);
        EXPECT_EQ(got[1].type, XVP_PACKET_CLOSED);
        EXPECT_EQ(transport.Receive(s), nullptr);
        transport.CloseSession(s);
    }
    EXPECT_EQ(transport.GetSessionCount(), 0u);
}

TEST_F(TransportE2E, DroppedSessionGivesClosed) {
    uint16_t s = Open("front");
    EXPECT_EQ(transport.DropSession(s), S_OK);
    auto got = owner.Collect(s, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, XVP_PACKET_CLOSED);
    EXPECT_TRUE(servers.Wait("front", "close"));
    EXPECT_EQ(transport.DropSession(s), E_INVALIDARG);
}

TEST_F(TransportE2E, SendResults) {
    uint16_t s = Open("front");
    EXPECT_LT(transport.Send(uint16_t(s + 100), "\0x", 2), 0);
    EXPECT_EQ(transport.Send(s, nullptr, 4), E_INVALIDARG);
    transport.FailNextSends(1);
    std::string b = Plain(Cmd(30010));
    EXPECT_EQ(transport.Send(s, b.data(), uint32_t(b.size())), E_FAIL);
    EXPECT_EQ(transport.Send(s, b.data(), uint32_t(b.size())), S_OK);
    EXPECT_TRUE(servers.Wait("front", "recv", 1, 30010));
    EXPECT_EQ(servers.Count("front", "recv"), 1);
}

TEST_F(TransportE2E, PacketStaysValidUntilNextReceiveEvenAfterClose) {
    uint16_t s = Open("meeting");
    ASSERT_TRUE(servers.Push("meeting", R"([{"send": {"id": 6605}}])"));
    const SessionPacket* first = nullptr;
    ASSERT_TRUE(vyntest::WaitUntil([&] { return (first = transport.Receive(s)) != nullptr; }));
    const std::string expected = Plain(Cmd(6605));
    ASSERT_TRUE(servers.Push("meeting", R"([{"send": {"id": 6606}}])"));
    EXPECT_TRUE(servers.Wait("meeting", "sent", 2));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->data), first->length), expected);
    transport.CloseSession(s);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->data), first->length), expected);
    EXPECT_EQ(transport.GetSessionCount(), 1u);
    EXPECT_EQ(transport.Receive(s), nullptr);
    EXPECT_EQ(transport.GetSessionCount(), 0u);
    EXPECT_TRUE(servers.Wait("meeting", "close"));
}

TEST_F(TransportE2E, NoSignalAfterCloseSessionAndCloseFromInsideTheNotify) {
    uint16_t s = Open("meeting");
    size_t before = owner.Signals();
    transport.CloseSession(s);
    servers.Push("meeting", R"([{"send": {"id": 6605}}])");
    EXPECT_TRUE(servers.Wait("meeting", "close"));
    EXPECT_EQ(owner.Signals(), before);
    EXPECT_EQ(transport.Receive(s), nullptr);

    // A notify that closes its own session (as an owner may on the worker's thread). What it
    // sets is its own, so a late call after a failed wait touches nothing that is gone.
    struct Closing {
        std::mutex mu;
        std::condition_variable cv;
        bool closed = false;
    };
    auto closing = std::make_shared<Closing>();
    uint16_t s2 = transport.CreateSession(servers.Link("front"), [this, closing](uint16_t id) {
        transport.CloseSession(id);
        std::lock_guard<std::mutex> lk(closing->mu);
        closing->closed = true;
        closing->cv.notify_all();
        return 1;
    });
    ASSERT_NE(s2, 0);
    std::unique_lock<std::mutex> lk(closing->mu);
    EXPECT_TRUE(closing->cv.wait_for(lk, vyntest::kWaitTimeout, [&] { return closing->closed; }));
    EXPECT_EQ(transport.GetSessionCount(), 0u);
}

TEST_F(TransportE2E, RefusedSignalIsRepeatedWithTheNextPacket) {
    uint16_t s = Open("meeting");
    size_t afterOpen = owner.Signals();
    owner.SetAccept(false);
    servers.Push("meeting", R"([{"send": {"id": 1}}])");
    // the first packet's signal is refused by the owner and nothing is taken out
    ASSERT_TRUE(vyntest::WaitUntil([&] { return owner.Signals() != afterOpen; }));
    ASSERT_EQ(owner.Signals(), afterOpen + 1);
    owner.SetAccept(true);
    servers.Push("meeting", R"([{"send": {"id": 2}}])");
    auto got = owner.Collect(s, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].body, Plain(Cmd(1)));
    EXPECT_EQ(got[1].body, Plain(Cmd(2)));
    // The packet is queued before its signal is made, so the drain may see it first.
    EXPECT_TRUE(vyntest::WaitUntil([&] { return owner.Signals() >= afterOpen + 2; }));
    EXPECT_EQ(owner.Signals(), afterOpen + 2);
}

// A session's last packet followed at once by its close, for a peer that reads late and speaks
// meanwhile (a server pushing to the user as the user leaves): the peer's pushes after the close
// are taken, it reads the packet whole and then an orderly end, never a reset (which a peer may
// answer by dropping what it had not read yet), and a push after reading still goes through.
// A peer that never ends its side does not hold the close.
TEST_F(TransportE2E, ALastPacketAndTheCloseReachAPeerThatReadsLate) {
    struct Row {
        const char* name;
        bool shutdown;     // the component's Shutdown closes it, else CloseSession
        bool peerEnds;     // the peer closes once it has read the end
    } rows[] = {
        {"CloseSession", false, true},
        {"Shutdown", true, true},
        {"CloseSession, the peer never ends", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TcpTransport client;
        Owner clientOwner(client);
        vyntest::SilentListener listener;
        ASSERT_NE(listener.Port(), 0);
        uint16_t s = client.CreateSession("tcp:127.0.0.1:" + std::to_string(listener.Port()) + ";", clientOwner.Notify());
        ASSERT_NE(s, 0);
        ASSERT_EQ(clientOwner.Collect(s, 1).size(), 1u);
        ASSERT_TRUE(listener.WaitForClient(vyntest::kWaitSeconds * 1000));
        const int peer = listener.TakeClient();
        ASSERT_GE(peer, 0);
        timeval bound{vyntest::kWaitSeconds, 0};
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));

        const std::string leave = Plain(Cmd(6505));
        ASSERT_EQ(client.Send(s, leave.data(), uint32_t(leave.size())), S_OK);
        // The close may wait for the peer, which is this thread: on a thread of its own.
        std::future<void> closed = std::async(std::launch::async, [&] {
            if (row.shutdown)
                client.Shutdown();
            else
                client.CloseSession(s);
        });
        // The peer learns of the end (the client's side is shut) before it has read anything,
        // and pushes to the client only now.
        ASSERT_TRUE(vyntest::WaitUntil([&] {
            tcp_info info{};
            socklen_t length = sizeof(info);
            return getsockopt(peer, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state != TCP_ESTABLISHED;
        }));
        const std::string push(4 + 200, 'p');
        EXPECT_EQ(send(peer, push.data(), push.size(), MSG_NOSIGNAL), ssize_t(push.size())) << strerror(errno);
        std::string got;
        ssize_t n = 0;
        char buffer[4096];
        while ((n = recv(peer, buffer, sizeof(buffer), 0)) > 0) got.append(buffer, size_t(n));
        EXPECT_EQ(n, 0) << "not an orderly end: " << strerror(errno);
        const uint32_t length = uint32_t(leave.size());
        const std::string frame = std::string{char(length >> 24), char(length >> 16), char(length >> 8), char(length)} + leave;
        EXPECT_EQ(got, frame);
        if (row.peerEnds) {
            // The end was not a reset: the client still takes what the peer says last.
            EXPECT_EQ(send(peer, push.data(), push.size(), MSG_NOSIGNAL), ssize_t(push.size())) << strerror(errno);
            int error = 0;
            socklen_t size = sizeof(error);
            EXPECT_EQ(getsockopt(peer, SOL_SOCKET, SO_ERROR, &error, &size), 0);
            EXPECT_EQ(error, 0) << strerror(error);
            close(peer);
        }
        EXPECT_EQ(closed.wait_for(vyntest::kWaitTimeout), std::future_status::ready);
        if (!row.peerEnds) close(peer);
        EXPECT_EQ(clientOwner.Signals(), 1u) << "nothing after the close reaches the owner";
    }
}

// Closes of sessions whose peers never end their side (a server that keeps its connection):
// each reads out its peer on a thread of its own until its bound, so the closes return at once,
// one after another, rather than one bound each; every peer still sees an orderly end.
TEST_F(TransportE2E, ClosesOfPeersThatNeverEndReadOutTogether) {
    TcpTransport client;
    Owner clientOwner(client);
    constexpr int kSessions = 3;
    vyntest::SilentListener listeners[kSessions];
    uint16_t sessions[kSessions] = {};
    int peers[kSessions] = {};
    for (int i = 0; i < kSessions; ++i) {
        ASSERT_NE(listeners[i].Port(), 0);
        sessions[i] = client.CreateSession("tcp:127.0.0.1:" + std::to_string(listeners[i].Port()) + ";",
                                           clientOwner.Notify());
        ASSERT_NE(sessions[i], 0);
        ASSERT_EQ(clientOwner.Collect(sessions[i], 1).size(), 1u);
        ASSERT_TRUE(listeners[i].WaitForClient(vyntest::kWaitSeconds * 1000));
        peers[i] = listeners[i].TakeClient();
        ASSERT_GE(peers[i], 0);
        timeval bound{vyntest::kWaitSeconds, 0};
        setsockopt(peers[i], SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    }
    const auto before = std::chrono::steady_clock::now();
    for (uint16_t s : sessions) client.CloseSession(s);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
    // Each one's reading out is bounded at 250 ms.
    EXPECT_LT(took, 200) << "the closes waited for their peers one after another";
    for (int peer : peers) {
        char buffer[64];
        EXPECT_EQ(recv(peer, buffer, sizeof(buffer), 0), 0) << "not an orderly end: " << strerror(errno);
        close(peer);
    }
    EXPECT_EQ(client.GetSessionCount(), 0u);
    EXPECT_EQ(clientOwner.Signals(), size_t(kSessions)) << "nothing after the closes reaches the owner";
}

TEST_F(TransportE2E, ShutdownEndsEverything) {
    uint16_t s = Open("front");
    transport.Shutdown();
    EXPECT_TRUE(servers.Wait("front", "close"));
    EXPECT_EQ(transport.Receive(s), nullptr);
    EXPECT_EQ(transport.CreateSession(servers.Link("front"), owner.Notify()), 0);
}

}  // namespace
