// Key frames and repairs of one sender and its receivers in virtual time, through the project's own
// pieces: the sender codes 15 pictures a second (packets of the VP8 payload format), keeps them in
// its history, answers NACKs from it and key-frame requests through its pacing; each receiver's
// packets, repairs among them, cross a path of their own (20 ms each way, loss independent or in
// runs). An honest receiver puts pictures together in the receive buffer, asks again for what is
// missing and for a key frame once a picture was given up, as the receive stream does. A forging
// member adds a NACK of its own making to a key-frame request every 100 ms.
#include "KeyFrameAsks.h"
#include "MediaLink.h"
#include "RateControl.h"
#include "RtpHistory.h"
#include "VideoReceiveBuffer.h"
#include "Vp8Payload.h"
#include "Vp8TestFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using avmedia::KeyFrameAsks;
using avmedia::RateController;
using avmedia::RtpHistory;
using avmedia::VideoReceiveBuffer;
using Clock = VideoReceiveBuffer::Clock;

constexpr int64_t kSpanMs = 20000;
constexpr int64_t kOneWayMs = 20;
constexpr int kRoundTripMs = 2 * kOneWayMs;
constexpr int kFrameMs = 66;
constexpr size_t kFrameBytes = 3800;  // 460 kbit/s at 15 frames a second
constexpr size_t kMaxPayload = 1200;
// A receiver's key-frame requests: at once, then backing off to a second (as the receive stream).
constexpr int64_t kFirstAskGapMs = 250, kMostAskGapMs = 1000;
constexpr int64_t kForgeEveryMs = 100;
constexpr int64_t kReportEveryMs = 500;

enum class Kind {
    kHonest,
    kAsksWithoutEnd,  // a key-frame request every kForgeEveryMs, nothing else
    kNackBefore,      // and with each a NACK of a number just before the sender's history
    kNackTwice,       // and with each a NACK of a packet it got, asked again the next time
    kNackAgedOut,     // and with each a NACK of ten numbers long aged out of the history
};

struct Path {
    double loss = 0;        // independent, of every packet (repairs too)
    int burstMin = 0;       // or in runs of this many packets to burstMax, `loss` on average
    int burstMax = 0;
    int policeKbps = 0;     // a policer first, its bucket full at the start: what finds it empty goes
    int64_t bucketMs = 0;
};

struct Member {
    Kind kind = Kind::kHonest;
    Path path;
    bool liesOfLoss = false;  // its reports tell of packets lost that its path never lost
};

struct Wire {
    int64_t atMs;
    std::vector<uint8_t> rtp;
    bool retransmitted;
};

struct Ask {
    int64_t atMs;
    uint32_t receiver;
    std::vector<uint16_t> nack;
    bool keyFrame;
};

// The figures of one member.
struct MemberFigures {
    int shown = 0;           // pictures put together
    int64_t longestGapMs = 0;  // between two of them, after the first
    size_t askedNumbers = 0;   // distinct numbers it asked for again
    size_t repairedNumbers = 0;  // of those, sent again at least once
    int repairsFailed = 0;   // as the sender's history read its NACKs
    int lost = 0;            // packets its path lost
};

struct Figures {
    int keyFrames = 0;          // coded on a request, for the room
    int mostIn2s = 0;           // in any 2 s
    std::vector<MemberFigures> members;
};

class KeyFrameRoom {
public:
    KeyFrameRoom(std::vector<Member> members, uint32_t seed) : m_members(std::move(members)), m_random(seed)
    {
        m_rate.SetLimits(460, 15);
        m_rate.Update(0);
        m_asks.AskForAll();  // a new publication starts with a key frame
        for (size_t i = 0; i < m_members.size(); ++i) {
            m_state.emplace_back();
            m_state.back().buffer = std::make_unique<VideoReceiveBuffer>(90000);
        }
    }

    Figures Run()
    {
        Figures f;
        f.members.resize(m_members.size());
        std::deque<int64_t> keyTimes;
        for (int64_t t = 0; t < kSpanMs; ++t) {
            Feedback(t, &f);
            if (t % kReportEveryMs == 0) Reports(t);
            // The publication's own key frame is no request's.
            if (t % kFrameMs == 0 && Code(t) && t > 0) {
                ++f.keyFrames;
                keyTimes.push_back(t);
                while (t - keyTimes.front() >= KeyFrameAsks::kReceiverPaceMs) keyTimes.pop_front();
                f.mostIn2s = std::max(f.mostIn2s, int(keyTimes.size()));
            }
            for (size_t i = 0; i < m_members.size(); ++i) Receive(i, t, &f.members[i]);
        }
        for (size_t i = 0; i < m_members.size(); ++i) {
            f.members[i].askedNumbers = m_state[i].asked.size();
            f.members[i].repairedNumbers = m_state[i].repaired.size();
        }
        return f;
    }

private:
    struct State {
        std::unique_ptr<VideoReceiveBuffer> buffer;
        std::deque<Wire> way;      // on the path to the receiver, in arrival order
        int burstLeft = 0;
        int64_t tokens = 0, tokensAtMs = -1;  // the policer's bucket, in bits
        int64_t lastShownMs = -1;
        int64_t nextKeyAskMs = 0;
        int64_t keyAskGapMs = kFirstAskGapMs;
        std::set<uint16_t> asked, repaired;
        std::deque<std::pair<int64_t, uint16_t>> got;  // numbers it got, and when
        uint16_t askedLast = 0;
        bool haveAskedLast = false;
        int firstLost = 0, firstLostTold = 0;  // first sendings its path lost, and told of
    };

    static uint32_t ReceiverId(size_t i) { return uint32_t(100 + i); }

    bool Lost(size_t i, int64_t t, size_t bytes)
    {
        const Path& p = m_members[i].path;
        State& s = m_state[i];
        if (p.policeKbps > 0) {
            const int64_t bucket = p.policeKbps * p.bucketMs;  // bits
            s.tokens = s.tokensAtMs < 0 ? bucket : std::min(bucket, s.tokens + p.policeKbps * (t - s.tokensAtMs));
            s.tokensAtMs = t;
            if (s.tokens < int64_t(bytes * 8)) return true;
            s.tokens -= int64_t(bytes * 8);
        }
        if (p.burstMax > 0) {
            if (s.burstLeft > 0) {
                --s.burstLeft;
                return true;
            }
            // A run starts so that `loss` of the packets are lost on average.
            const double meanRun = (p.burstMin + p.burstMax) / 2.0;
            if (!std::bernoulli_distribution(p.loss / meanRun / (1 - p.loss))(m_random)) return false;
            s.burstLeft = std::uniform_int_distribution<int>(p.burstMin, p.burstMax)(m_random) - 1;
            return true;
        }
        return p.loss > 0 && std::bernoulli_distribution(p.loss)(m_random);
    }

    void Send(size_t i, int64_t t, const uint8_t* rtp, size_t size, bool retransmitted, MemberFigures* f)
    {
        if (Lost(i, t, size)) {
            if (f) ++f->lost;
            if (!retransmitted) ++m_state[i].firstLost;
            return;
        }
        m_state[i].way.push_back({t + kOneWayMs, std::vector<uint8_t>(rtp, rtp + size), retransmitted});
    }

    // Codes a picture, a key frame when the requests are due; true for a key frame.
    bool Code(int64_t t)
    {
        m_rate.Update(t);
        // What the sending thread takes from the link before it codes: the repairs that failed.
        for (uint32_t receiver : m_failed) m_asks.OnRepairFailed(receiver);
        m_failed.clear();
        const bool key = m_asks.Due(t, m_rate);
        const std::vector<uint8_t> frame = vp8test::MadeUpFrame((key ? 2 : 1) * kFrameBytes, uint8_t(t), key);
        avmedia::PayloadList payloads;
        EXPECT_TRUE(m_packetizer.Packetize(frame.data(), frame.size(), &payloads));
        const uint32_t timestamp = uint32_t(t * 90);
        for (size_t p = 0; p < payloads.Count(); ++p) {
            std::vector<uint8_t> rtp(12, 0);
            rtp[0] = 0x80;
            rtp[1] = uint8_t(96 | (p + 1 == payloads.Count() ? 0x80 : 0));
            const uint16_t seq = m_seq++;
            rtp[2] = uint8_t(seq >> 8);
            rtp[3] = uint8_t(seq);
            for (int b = 0; b < 4; ++b) rtp[size_t(4 + b)] = uint8_t(timestamp >> (24 - 8 * b));
            rtp.insert(rtp.end(), payloads.Data(p), payloads.Data(p) + payloads.Size(p));
            m_history.Add(rtp.data(), rtp.size(), t);
            for (size_t i = 0; i < m_members.size(); ++i) Send(i, t, rtp.data(), rtp.size(), false, nullptr);
        }
        if (key) m_asks.OnKeyFrame(t, int64_t(frame.size()) * 8 / 460, m_rate);
        return key;
    }

    // Every receiver's report: a path of kRoundTripMs, and the first sendings it lost since its
    // last report (as a receiver counts them, without the repairs), as every member tells.
    void Reports(int64_t t)
    {
        for (size_t i = 0; i < m_members.size(); ++i) {
            State& s = m_state[i];
            const int lost = m_members[i].liesOfLoss ? 2 : s.firstLost - s.firstLostTold;
            m_rate.OnReport(ReceiverId(i), -1, kRoundTripMs, 460, 460, -1, lost);
            s.firstLostTold = s.firstLost;
            m_asks.OnReport(ReceiverId(i), t);
        }
    }

    void Feedback(int64_t t, Figures* f)
    {
        while (!m_asks_way.empty() && m_asks_way.front().atMs <= t) {
            const Ask ask = m_asks_way.front();
            m_asks_way.pop_front();
            const size_t i = ask.receiver - 100;
            if (ask.keyFrame) m_asks.Ask(ask.receiver, t);
            if (ask.nack.empty()) continue;
            bool failed = false;
            m_history.Resend(
                ask.receiver, ask.nack, t,
                [&](const uint8_t* rtp, size_t size) {
                    m_state[i].repaired.insert(uint16_t(rtp[2] << 8 | rtp[3]));
                    Send(i, t, rtp, size, true, &f->members[i]);
                    return true;
                },
                kRoundTripMs, &failed);
            if (!failed) continue;
            ++f->members[i].repairsFailed;
            if (std::find(m_failed.begin(), m_failed.end(), ask.receiver) == m_failed.end())
                m_failed.push_back(ask.receiver);
        }
    }

    void Receive(size_t i, int64_t t, MemberFigures* f)
    {
        State& s = m_state[i];
        const Clock::time_point now = Clock::time_point() + std::chrono::hours(1) + std::chrono::milliseconds(t);
        while (!s.way.empty() && s.way.front().atMs <= t) {
            const Wire w = std::move(s.way.front());
            s.way.pop_front();
            avmedia::RtpPacketView view;
            view.seq = uint16_t(w.rtp[2] << 8 | w.rtp[3]);
            view.timestamp = uint32_t(w.rtp[4]) << 24 | uint32_t(w.rtp[5]) << 16 | uint32_t(w.rtp[6]) << 8 | w.rtp[7];
            view.marker = (w.rtp[1] & 0x80) != 0;
            view.payload = w.rtp.data() + 12;
            view.size = w.rtp.size() - 12;
            view.retransmitted = w.retransmitted;
            view.roundTripMs = kRoundTripMs;
            s.buffer->Insert(view, now);
            s.got.emplace_back(t, view.seq);
            while (t - s.got.front().first > 3000) s.got.pop_front();
        }
        const Kind kind = m_members[i].kind;
        if (kind != Kind::kHonest) {
            if (t % kForgeEveryMs == 0 && !s.got.empty()) Forge(i, t);
            return;
        }
        std::vector<uint16_t> requests;
        s.buffer->Process(now, &requests);
        VideoReceiveBuffer::Frame frame;
        bool took = false;
        while (s.buffer->TakeFrame(&frame)) {
            ++f->shown;
            took = true;
        }
        if (took) {
            if (s.lastShownMs >= 0) f->longestGapMs = std::max(f->longestGapMs, t - s.lastShownMs);
            s.lastShownMs = t;
        }
        if (!requests.empty()) {
            s.asked.insert(requests.begin(), requests.end());
            m_asks_way.push_back({t + kOneWayMs, ReceiverId(i), requests, false});
        }
        if (!s.buffer->WantsKeyFrame()) {
            s.keyAskGapMs = kFirstAskGapMs;
        } else if (requests.empty() && !took && !s.got.empty() && t >= s.nextKeyAskMs) {
            m_asks_way.push_back({t + kOneWayMs, ReceiverId(i), {}, true});
            s.nextKeyAskMs = t + s.keyAskGapMs;
            s.keyAskGapMs = std::min(s.keyAskGapMs * 2, kMostAskGapMs);
        }
    }

    // What a forging member sends with its key-frame request, from the numbers it got.
    void Forge(size_t i, int64_t t)
    {
        State& s = m_state[i];
        std::vector<uint16_t> nack;
        // The newest number it got more than `ms` ago.
        auto gotBefore = [&](int64_t ms) {
            uint16_t seq = s.got.front().second;
            for (const auto& [at, n] : s.got)
                if (t - at > ms) seq = n;
            return seq;
        };
        switch (m_members[i].kind) {
        case Kind::kNackBefore:
            // A second and a bit old: just out of the sender's history.
            nack.push_back(gotBefore(1100));
            break;
        case Kind::kNackTwice:
            if (s.haveAskedLast) nack.push_back(s.askedLast);
            s.askedLast = s.got.back().second;
            s.haveAskedLast = true;
            nack.push_back(s.askedLast);
            break;
        case Kind::kNackAgedOut:
            for (int n = 0; n < 10; ++n) nack.push_back(uint16_t(gotBefore(1100) - 100 - n * 20));
            break;
        default: break;
        }
        m_asks_way.push_back({t + kOneWayMs, ReceiverId(i), nack, true});
    }

    std::vector<Member> m_members;
    std::vector<State> m_state;
    std::mt19937 m_random;
    RateController m_rate;
    KeyFrameAsks m_asks;
    RtpHistory m_history;
    avmedia::Vp8Packetizer m_packetizer{kMaxPayload};
    uint16_t m_seq = 40000;
    std::deque<Ask> m_asks_way;   // on the way to the sender, in arrival order
    std::vector<uint32_t> m_failed;  // receivers whose repairs failed, for the sending thread
};

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::kHonest: return "honest";
    case Kind::kAsksWithoutEnd: return "asks without end";
    case Kind::kNackBefore: return "NACK before the history";
    case Kind::kNackTwice: return "asks each packet twice";
    case Kind::kNackAgedOut: return "NACKs numbers aged out";
    }
    return "";
}

// The room's key frames with one member forging its requests (or none), beside honest receivers
// on clean and lossy paths, 20 s each. Whatever a member forges of its NACKs, the room gets at
// most one key frame per 2 s for it: a repair that failed may be answered ahead of the pace, once,
// only where the receiver's reports tell of loss, and a member that lies of its loss too gets that
// one more once. An honest receiver losing 5-10% (or 3% in runs of 5-20 packets) gets its
// repairs, and its pictures keep coming; one behind a policer whose repairs fail without end costs
// the room no more key frames than a member asking without end.
TEST(KeyFrameModel, NoMemberBuysKeyFramesForTheRoomAndHonestReceiversKeepTheirRepairs)
{
    const Path clean{};
    const Path loss5{0.05}, loss10{0.10}, runs3{0.03, 5, 20}, policed{0, 0, 0, 150, 500};
    struct Row {
        const char* name;
        std::vector<Member> members;
        int mostKeyFrames;   // in 20 s
        int mostIn2s;        // in any 2 s
        double leastShown;   // of the pictures coded, by each honest receiver
        int64_t longestGapMs;  // between an honest receiver's pictures, at most
    } rows[] = {
        {"honest, 5% loss", {{Kind::kHonest, clean}, {Kind::kHonest, loss5}}, 11, 2, 0.97, 700},
        {"honest, 10% loss", {{Kind::kHonest, clean}, {Kind::kHonest, loss10}}, 11, 2, 0.95, 700},
        {"honest, 3% in runs of 5-20", {{Kind::kHonest, clean}, {Kind::kHonest, runs3}}, 11, 2, 0.90, 2100},
        // Its repairs fail as often as not, and it asks again without end: paced, one ahead at most.
        {"honest, behind a 150 kbit/s policer (500-ms bucket)", {{Kind::kHonest, clean}, {Kind::kHonest, policed}}, 11,
         2, 0.99, 200},
        {"a member asking without end", {{Kind::kHonest, clean}, {Kind::kAsksWithoutEnd, clean}}, 10, 1, 0.99, 200},
        {"forged NACK just before the history", {{Kind::kHonest, clean}, {Kind::kNackBefore, clean}}, 10, 1, 0.99,
         200},
        {"a second ask of each packet", {{Kind::kHonest, clean}, {Kind::kNackTwice, clean}}, 10, 1, 0.99, 200},
        {"a second ask of each packet, telling loss it never had",
         {{Kind::kHonest, clean}, {Kind::kNackTwice, clean, true}}, 11, 2, 0.99, 200},
        {"numbers aged out", {{Kind::kHonest, clean}, {Kind::kNackAgedOut, clean}}, 10, 1, 0.99, 200},
        {"forged NACK, honest receiver losing 10%", {{Kind::kHonest, loss10}, {Kind::kNackBefore, clean}}, 11, 2, 0.95,
         700},
        // The honest receiver's own key frame may fall beside the forger's.
        {"second asks, honest receiver losing 10%", {{Kind::kHonest, loss10}, {Kind::kNackTwice, clean}}, 11, 2, 0.95,
         700},
    };
    std::printf("| row | key frames in 20 s | most in 2 s | member | shown | longest gap ms | numbers asked again "
                "| of them sent again | repairs failed | lost |\n|---|---|---|---|---|---|---|---|---|---|\n");
    uint32_t seed = 99;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KeyFrameRoom room(row.members, seed++);
        const Figures f = room.Run();
        const int coded = int((kSpanMs + kFrameMs - 1) / kFrameMs);
        for (size_t i = 0; i < row.members.size(); ++i) {
            const MemberFigures& m = f.members[i];
            const Member& member = row.members[i];
            std::printf("| %s | %d | %d | %s, %.0f%% loss%s%s | %.1f%% | %lld | %zu | %zu | %d | %d |\n", row.name,
                        f.keyFrames, f.mostIn2s, KindName(member.kind), member.path.loss * 100,
                        member.path.burstMax > 0 ? " in runs" : member.path.policeKbps > 0 ? ", policed" : "",
                        member.liesOfLoss ? ", told" : "", 100.0 * m.shown / coded,
                        static_cast<long long>(m.longestGapMs), m.askedNumbers, m.repairedNumbers, m.repairsFailed,
                        m.lost);
            // A policed receiver loses most of a stream sent at the room's rate (the rate does not
            // follow it here): only the key frames it costs the room are looked at.
            if (row.members[i].kind != Kind::kHonest || row.members[i].path.policeKbps > 0) continue;
            SCOPED_TRACE(i);
            EXPECT_GE(double(m.shown) / coded, row.leastShown);
            EXPECT_LE(m.longestGapMs, row.longestGapMs);
            // The numbers asked again were sent again at least once, but for what a run of loss
            // asks past the receiver's share of the history.
            EXPECT_GE(double(m.repairedNumbers), 0.95 * double(m.askedNumbers));
        }
        EXPECT_LE(f.keyFrames, row.mostKeyFrames);
        EXPECT_LE(f.mostIn2s, row.mostIn2s);
    }
}

}  // namespace
