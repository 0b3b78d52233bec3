// The video receive buffer alone, on made-up frames and the test's own clock: packets lost,
// reordered, jittered and repeated on the way, and a sender that answers (or does not answer) what
// the buffer asks for again.
#include "RtpHistory.h"
#include "VideoReceiveBuffer.h"
#include "Vp8TestFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using avmedia::VideoReceiveBuffer;
using Clock = VideoReceiveBuffer::Clock;
using ms = std::chrono::milliseconds;

constexpr int kBufferFrames = 6;
constexpr int kBufferPerFrame = 3;
constexpr int kBufferFrameMs = 66;

// A frame of made-up VP8 data whose header marks it key or inter and whose bytes name it.
std::vector<uint8_t> BufferTestFrame(int index, bool key)
{
    return vp8test::MadeUpFrame(30, static_cast<uint8_t>(index), key);
}

struct BufferPacket {
    uint16_t seq;
    uint32_t timestamp;
    bool marker;
    std::vector<uint8_t> payload;
};

// `frames` frames of kBufferPerFrame packets each, the first a key frame, numbered from `firstSeq`.
std::vector<BufferPacket> BufferTestStream(uint16_t firstSeq, int frames = kBufferFrames)
{
    std::vector<BufferPacket> out;
    avmedia::Vp8Packetizer packetizer(14);
    avmedia::PayloadList payloads;
    for (int f = 0; f < frames; ++f) {
        const std::vector<uint8_t> frame = BufferTestFrame(f, f == 0);
        EXPECT_TRUE(packetizer.Packetize(frame.data(), frame.size(), &payloads));
        EXPECT_EQ(payloads.Count(), size_t(kBufferPerFrame));
        for (size_t i = 0; i < payloads.Count(); ++i)
            out.push_back({uint16_t(firstSeq + out.size()), uint32_t(f) * 6000, i + 1 == payloads.Count(),
                           {payloads.Data(i), payloads.Data(i) + payloads.Size(i)}});
    }
    return out;
}

// One arrival: packet `index` of the stream at `atMs` (its own send time plus the delay the row
// gives it).
struct BufferArrival {
    int index;
    int atMs;
    bool retransmitted;
};

struct BufferRow {
    const char* name;
    std::map<int, int> delayMs;      // packet index -> extra delay (default none)
    std::set<int> lost;              // never arrive on their own
    std::map<int, int> answers;      // packet index -> how many requests go unanswered before one is
    bool answer = true;              // the sender answers requests (after kBufferRepairMs)
    uint16_t firstSeq = 1000;
    std::vector<int> shown;          // frames handed out
    std::vector<int> requested;      // packet indices asked for, in order
    bool wantsKey = false;
    avmedia::VideoBufferTiming timing = {};
    int frames = kBufferFrames;
    std::map<int, int> repairMs = {};  // packet index -> how long its repairs take (default kBufferRepairMs)
    int roundTripMs = -1;            // what the link's reports tell of the path, with every packet
};

constexpr int kBufferRepairMs = 12;

struct BufferOutcome {
    std::vector<int> shown;
    std::vector<int> requested;
    bool wantsKey = false;
    avmedia::VideoBufferStats stats;
};

// Plays the row: the stream's packets arrive when the row says; whenever the buffer asks for a
// packet again, a fake sender answers after kBufferRepairMs unless the row says otherwise.
BufferOutcome PlayBuffer(const BufferRow& row)
{
    const std::vector<BufferPacket> stream = BufferTestStream(row.firstSeq, row.frames);
    std::multimap<int, BufferArrival> pending;  // by time
    for (int i = 0; i < int(stream.size()); ++i) {
        if (row.lost.count(i)) continue;
        const int at = (i / kBufferPerFrame) * kBufferFrameMs + i % kBufferPerFrame + (row.delayMs.count(i) ? row.delayMs.at(i) : 0);
        pending.emplace(at, BufferArrival{i, at, false});
    }
    std::map<int, int> unanswered = row.answers;
    // The fake sender answers from a real sender's history, so the receiver's requests must fit
    // what the history sends again (how soon it resends a packet to the same receiver).
    avmedia::RtpHistoryLimits limits;
    limits.spanMs = row.frames * kBufferFrameMs + 2000;  // the whole stream is held
    avmedia::RtpHistory history(limits);
    for (int i = 0; i < int(stream.size()); ++i) {
        std::vector<uint8_t> rtp(12, 0);
        rtp[0] = 0x80;
        rtp[2] = uint8_t(stream[size_t(i)].seq >> 8);
        rtp[3] = uint8_t(stream[size_t(i)].seq);
        rtp.insert(rtp.end(), stream[size_t(i)].payload.begin(), stream[size_t(i)].payload.end());
        history.Add(rtp.data(), rtp.size(), (i / kBufferPerFrame) * kBufferFrameMs);
    }
    VideoReceiveBuffer buffer(90000, row.timing);
    const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);
    BufferOutcome out;
    std::vector<uint16_t> requests;
    auto handle = [&](int nowMs) {
        for (uint16_t seq : requests) {
            const int index = uint16_t(seq - row.firstSeq);
            out.requested.push_back(index);
            if (!row.answer) continue;
            if (history.Resend(1, {seq}, nowMs, [](const uint8_t*, size_t) { return true; }) == 0) continue;
            if (unanswered[index] > 0) {
                --unanswered[index];
                continue;
            }
            const int repairMs = row.repairMs.count(index) ? row.repairMs.at(index) : kBufferRepairMs;
            pending.emplace(nowMs + repairMs, BufferArrival{index, nowMs + repairMs, true});
        }
        requests.clear();
        VideoReceiveBuffer::Frame frame;
        while (buffer.TakeFrame(&frame)) out.shown.push_back(frame.data.empty() ? -1 : frame.data.back());
    };
    int nowMs = 0;
    const int endMs = row.frames * kBufferFrameMs + 2000;
    while (nowMs < endMs) {
        const Clock::time_point deadline = buffer.NextDeadline();
        const int deadlineMs = deadline == Clock::time_point::max()
                                   ? endMs
                                   : int(std::chrono::ceil<ms>(deadline - t0).count());
        const int arrivalMs = pending.empty() ? endMs : pending.begin()->first;
        nowMs = std::max(nowMs, std::min(deadlineMs, arrivalMs));
        if (nowMs >= endMs) break;
        if (!pending.empty() && pending.begin()->first <= nowMs) {
            const BufferArrival a = pending.begin()->second;
            pending.erase(pending.begin());
            const BufferPacket& p = stream[size_t(a.index)];
            avmedia::RtpPacketView view;
            view.seq = p.seq;
            view.timestamp = p.timestamp;
            view.marker = p.marker;
            view.payload = p.payload.data();
            view.size = p.payload.size();
            view.retransmitted = a.retransmitted;
            view.roundTripMs = row.roundTripMs;
            buffer.Insert(view, t0 + ms(nowMs));
        }
        buffer.Process(t0 + ms(nowMs), &requests);
        handle(nowMs);
    }
    out.wantsKey = buffer.WantsKeyFrame();
    out.stats = buffer.Stats();
    return out;
}

TEST(VideoReceiveBufferTest, GapsAreAskedForAndFilledOrGivenUpInTime)
{
    avmedia::VideoBufferTiming smallOutage;
    smallOutage.maxAskedGap = 4;
    const std::vector<int> all = {0, 1, 2, 3, 4, 5};
    const BufferRow rows[] = {
        {"clean", {}, {}, {}, true, 1000, all, {}, false},
        {"reordered within the allowance", {{4, 3}}, {}, {}, true, 1000, all, {}, false},
        {"a lost packet sent again", {}, {4}, {}, true, 1000, all, {4}, false},
        {"a frame's last packet lost over the wrap", {}, {2}, {}, true, 65534, all, {2}, false},
        {"the first retransmission lost too", {}, {7}, {{7, 1}}, true, 1000, all, {7, 7}, false},
        {"a key frame's packet sent again", {}, {1}, {}, true, 1000, all, {1}, false},
        {"never sent again: the frame goes, the rest waits for a key frame", {}, {10}, {}, false, 1000,
         {0, 1, 2}, {10, 10, 10}, true},
        {"an outage too long to ask for", {}, {3, 4, 5, 6, 7, 8, 9}, {}, true, 1000, {0}, {}, true, smallOutage},
        {"a packet held back past a frame", {{5, 80}}, {}, {}, true, 1000, all, {5}, false},
    };
    for (const BufferRow& row : rows) {
        SCOPED_TRACE(row.name);
        const BufferOutcome out = PlayBuffer(row);
        EXPECT_EQ(out.shown, row.shown);
        EXPECT_EQ(out.requested, row.requested);
        EXPECT_EQ(out.wantsKey, row.wantsKey);
        if (!row.wantsKey) {
            EXPECT_EQ(out.stats.givenUp, 0u);
        }
    }
}

// A sender that jumps thousands of numbers ahead with every packet while an earlier gap waits for
// its repair: what the buffer keeps stays bounded, the jumps are given up, and the stream shows
// again from its next key frame.
TEST(VideoReceiveBufferTest, JumpsAheadDoNotGrowTheBuffer)
{
    VideoReceiveBuffer buffer(90000);
    const std::vector<BufferPacket> stream = BufferTestStream(1000);
    Clock::time_point now{};
    auto put = [&](const BufferPacket& p, uint16_t seq) {
        avmedia::RtpPacketView view;
        view.seq = seq;
        view.timestamp = p.timestamp;
        view.marker = p.marker;
        view.payload = p.payload.data();
        view.size = p.payload.size();
        buffer.Insert(view, now);
        std::vector<uint16_t> requests;
        buffer.Process(now, &requests);
        now += ms(1);
    };
    // The key frame, then a gap that waits for its repair.
    for (size_t i = 0; i < 3; ++i) put(stream[i], stream[i].seq);
    put(stream[4], stream[4].seq);
    uint16_t seq = stream[4].seq;
    for (int i = 0; i < 200; ++i) {
        seq = uint16_t(seq + 2900);
        put(stream[5], seq);
        ASSERT_LE(buffer.PacketsWaiting(), 1024u) << i;
    }
    EXPECT_GT(buffer.Stats().givenUp, 200u * 2000u);
    // A key frame after the jumps is shown.
    VideoReceiveBuffer::Frame frame;
    while (buffer.TakeFrame(&frame)) {
    }
    for (size_t i = 0; i < 3; ++i) put(stream[i], uint16_t(seq + 1 + i));
    bool key = false;
    while (buffer.TakeFrame(&frame)) key = key || frame.key;
    EXPECT_TRUE(key);
}

// Every packet late by its own amount up to 60 ms, none lost: the frames come out whole and in
// order, without a key frame wanted, whatever was asked for meanwhile.
TEST(VideoReceiveBufferTest, AJitteredStreamNeedsNoKeyFrame)
{
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "the sender answers" : "the sender does not answer");
        BufferRow row{"jitter", {}, {}, {}, answer, 1000, {0, 1, 2, 3, 4, 5}, {}, false};
        for (int i = 0; i < kBufferFrames * kBufferPerFrame; ++i) row.delayMs[i] = (i * 37) % 61;
        const BufferOutcome out = PlayBuffer(row);
        EXPECT_EQ(out.shown, row.shown);
        EXPECT_FALSE(out.wantsKey);
        EXPECT_EQ(out.stats.givenUp, 0u);
    }
}

// The bound follows the measured jitter and repair time, within its limits.
TEST(VideoReceiveBufferTest, TheWaitFollowsJitterWithinItsBounds)
{
    avmedia::VideoBufferTiming timing;
    VideoReceiveBuffer buffer(90000, timing);
    EXPECT_GE(buffer.WaitBound(), Clock::duration(timing.minWait));
    const Clock::duration calm = buffer.WaitBound();
    const std::vector<BufferPacket> stream = BufferTestStream(0);
    const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);
    uint16_t seq = 0;
    // One packet a frame step apart, alternately 0 and 400 ms late.
    for (int i = 0; i < 200; ++i) {
        const BufferPacket& p = stream[0];
        avmedia::RtpPacketView view;
        view.seq = seq++;
        view.timestamp = uint32_t(i) * 6000;
        view.payload = p.payload.data();
        view.size = p.payload.size();
        buffer.Insert(view, t0 + ms(i * kBufferFrameMs + (i % 2) * 400));
    }
    EXPECT_GT(buffer.WaitBound(), calm);
    EXPECT_EQ(buffer.WaitBound(), Clock::duration(timing.maxWait));
    EXPECT_EQ(buffer.ReorderAllowance(), Clock::duration(timing.maxReorder));
}

// Repairs whose time swings (a loaded machine, a path that varies): every fourth frame loses a
// packet, and its repair takes as long as the row says. A bound that follows only the mean
// repair time gives up the late ones again and again; one that follows the spread (learnt from
// the late repairs too) gives up at most the first surprise, and stays short where the repairs
// are steady. Before any repair was timed, the round trip the link's reports measured is the
// start.
TEST(VideoReceiveBufferTest, TheWaitFollowsTheRepairTimesSpread)
{
    struct SpreadRow {
        const char* name;
        std::vector<int> repairMs;  // of the losses in turn, repeated over the stream
        int roundTripMs;
        uint64_t givenUp;  // packets given up at most, before the bound learnt the spread
    };
    const SpreadRow rows[] = {
        {"steady and fast", {10}, -1, 0},
        {"one in four slow", {10, 10, 10, 100}, -1, 1},
        {"swinging", {8, 60, 15, 90, 5, 40, 120, 20}, -1, 2},
        {"a long path the reports told, from the first loss", {250}, 250, 0},
    };
    constexpr int kLosses = 40;
    for (const SpreadRow& spread : rows) {
        SCOPED_TRACE(spread.name);
        BufferRow row{};
        row.name = spread.name;
        row.frames = kLosses * 4 + 2;
        row.roundTripMs = spread.roundTripMs;
        for (int n = 0; n < kLosses; ++n) {
            const int index = (n * 4 + 2) * kBufferPerFrame + 1;
            row.lost.insert(index);
            row.repairMs[index] = spread.repairMs[size_t(n) % spread.repairMs.size()];
        }
        const BufferOutcome out = PlayBuffer(row);
        EXPECT_LE(out.stats.givenUp, spread.givenUp);
        EXPECT_EQ(out.stats.repaired + out.stats.givenUp, uint64_t(kLosses));
    }
}

// On a short path (the reports tell a round trip of 2 ms) a repair that a loaded machine answers
// late is waited for as long as a key frame asked in its place would take at best: the repair time
// and a frame's time (66 ms here). A repair later than that gives its frame up, and the stream
// waits for a key frame.
TEST(VideoReceiveBufferTest, ALateRepairIsWaitedForAsLongAsAKeyFrameWouldTake)
{
    struct LateRow {
        int repairMs;
        bool repaired;
    } rows[] = {{20, true}, {45, true}, {60, true}, {150, false}};
    for (const LateRow& late : rows) {
        SCOPED_TRACE(std::to_string(late.repairMs) + " ms");
        BufferRow row{};
        row.name = "late";
        row.roundTripMs = 2;
        row.lost = {7};
        row.repairMs = {{7, late.repairMs}};
        const BufferOutcome out = PlayBuffer(row);
        EXPECT_EQ(out.wantsKey, !late.repaired);
        EXPECT_EQ(out.stats.givenUp, late.repaired ? 0u : 1u);
        if (late.repaired) {
            EXPECT_EQ(out.shown, (std::vector<int>{0, 1, 2, 3, 4, 5}));
        }
    }
}

// The bound before any repair was timed: from the reported round trip when there is one, else
// from the assumed repair time; and it follows a spread that grows and shrinks again.
TEST(VideoReceiveBufferTest, TheBoundStartsFromTheReportedRoundTrip)
{
    auto boundAfter = [](int roundTripMs) {
        VideoReceiveBuffer buffer(90000);
        const std::vector<BufferPacket> stream = BufferTestStream(0);
        avmedia::RtpPacketView view;
        view.seq = stream[0].seq;
        view.timestamp = stream[0].timestamp;
        view.payload = stream[0].payload.data();
        view.size = stream[0].payload.size();
        view.roundTripMs = roundTripMs;
        buffer.Insert(view, Clock::time_point() + std::chrono::hours(1));
        return std::chrono::duration_cast<ms>(buffer.WaitBound()).count();
    };
    const avmedia::VideoBufferTiming timing;
    const auto assumed = boundAfter(-1);
    EXPECT_GT(assumed, timing.minWait.count());
    EXPECT_LT(boundAfter(5), assumed);
    EXPECT_GT(boundAfter(150), assumed);
    EXPECT_EQ(boundAfter(600), timing.maxWait.count());
}

}  // namespace
