// What a video sender does with its receivers' feedback, without a network: the packets a generic
// NACK asks for and the report blocks read from RTCP, the history that answers the NACKs, and the
// paths the report blocks tell of (round trip, rate that got through), and the rate that follows
// them.
#include "BottleneckModel.h"
#include "KeyFrameAsks.h"
#include "MediaLink.h"
#include "Pacer.h"
#include "RateControl.h"
#include "RtcpFeedback.h"
#include "RtpHistory.h"
#include "RtpStatistics.h"
#include "RtcpTestPackets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using avmedia::RateController;
using avmedia::ReportMeter;
using avmedia::RtcpReportBlock;
using avmedia::RtpHistory;
using avmedia::RtpHistoryLimits;
using rtcptest::Block;
using rtcptest::Join;
using rtcptest::Nack;
using rtcptest::Report;

constexpr uint32_t kSource = 0x0A0B0C0D;

// A controller at the room's `maxKbps` and 15 frames/s, its first interval started at 0.
RateController StartedAt(int maxKbps) {
    RateController rate;
    rate.SetLimits(maxKbps, 15);
    rate.Update(0);
    return rate;
}

TEST(SenderFeedback, GenericNacksAreReadForTheSendersSourceFromWholePacketsOnly) {
    const std::vector<uint8_t> pli = {0x81, 206, 0, 2, 0, 0, 0, 1, 0x0A, 0x0B, 0x0C, 0x0D};
    std::vector<uint8_t> cut = Nack(kSource, {{500, 0}, {600, 0}});
    cut.resize(cut.size() - 2);
    std::vector<uint8_t> overclaim = Nack(kSource, {{500, 0}});
    overclaim[3] = 9;
    // More entries than one request of ours holds (every one a number apart from the others), in
    // one NACK or spread over several: the first kMaxNackEntries are read, no more.
    std::vector<std::pair<uint16_t, uint16_t>> entries;
    std::vector<uint16_t> firstEntries;
    for (uint16_t i = 0; i < 3 * avmedia::kMaxNackEntries; ++i) {
        entries.emplace_back(uint16_t(i * 20), 0);
        if (i < avmedia::kMaxNackEntries) firstEntries.push_back(uint16_t(i * 20));
    }
    using Entries = std::vector<std::pair<uint16_t, uint16_t>>;
    const auto half = entries.begin() + avmedia::kMaxNackEntries / 2;
    struct Row {
        const char* name;
        std::vector<uint8_t> rtcp;
        bool found;
        std::vector<uint16_t> seqs;
    } rows[] = {
        {"one packet", Nack(kSource, {{1000, 0}}), true, {1000}},
        {"the mask names the ones after it", Nack(kSource, {{1000, 0x8005}}), true, {1000, 1001, 1003, 1016}},
        {"two pairs", Nack(kSource, {{7, 1}, {40, 0}}), true, {7, 8, 40}},
        {"the mask wraps past 65535", Nack(kSource, {{0xFFFE, 0x8003}}), true, {0xFFFE, 0xFFFF, 0, 14}},
        {"a PID at 65535", Nack(kSource, {{0xFFFF, 1}}), true, {0xFFFF, 0}},
        {"after a receiver report", Join({Report(201, {{kSource, 3, 4, 5, 6}}), Nack(kSource, {{9, 0}})}), true, {9}},
        {"a NACK about another source", Nack(0x99, {{1000, 0}}), false, {}},
        {"another transport feedback format", Nack(kSource, {{1000, 0}}, 15), false, {}},
        {"payload-specific feedback of format 1", Nack(kSource, {{1000, 0}}, 1, 206), false, {}},
        {"a picture loss indication", pli, false, {}},
        {"a NACK with no pair", Nack(kSource, {}), true, {}},
        {"the media source cut off", {0x81, 205, 0, 1, 0, 0, 0, 1}, false, {}},
        {"a length beyond the data", overclaim, false, {}},
        {"a whole NACK, then a cut one", Join({Nack(kSource, {{20, 0}}), cut}), true, {20}},
        {"version 1", [] { auto n = Nack(kSource, {{20, 0}}); n[0] = 0x41; return n; }(), false, {}},
        {"nothing", {}, false, {}},
        {"more entries than a request holds", Nack(kSource, entries), true, firstEntries},
        {"as many in several NACKs",
         Join({Nack(kSource, Entries(entries.begin(), half)), Nack(0x99, {{1, 0}}),
               Nack(kSource, Entries(half, entries.end())), Nack(kSource, {{7, 0}})}),
         true, firstEntries},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint16_t> seqs;
        EXPECT_EQ(avmedia::ReadGenericNacks(row.rtcp.data(), row.rtcp.size(), kSource, &seqs), row.found);
        EXPECT_EQ(seqs, row.seqs);
    }
}

TEST(SenderFeedback, ReportBlocksAboutTheSourceAreReadFromReceiverAndSenderReports) {
    std::vector<uint8_t> cut = Report(201, {{kSource, 1, 1, 1, 1}});
    cut.resize(cut.size() - 4);
    struct Row {
        const char* name;
        std::vector<uint8_t> rtcp;
        std::vector<RtcpReportBlock> blocks;  // fractionLost, cumulativeLost, highestSeq, jitter
    } rows[] = {
        {"a receiver report", Report(201, {{kSource, 51, 1234, 0x10020, 90}}), {{51, 1234, 0x10020, 90}}},
        {"a sender report's block", Report(200, {{kSource, 26, 7, 100, 3}}), {{26, 7, 100, 3}}},
        {"blocks of other sources are left", Report(201, {{0x1, 200, 9, 9, 9}, {kSource, 0, 0, 55, 0}}),
         {{0, 0, 55, 0}}},
        {"a negative cumulative loss (duplicates)", Report(201, {{kSource, 0, 0xFFFFFE, 8, 0}}), {{0, -2, 8, 0}}},
        {"a report with no block", Report(201, {}), {}},
        {"more blocks claimed than held", Report(201, {{kSource, 5, 5, 5, 5}}, 2), {}},
        {"cut short", cut, {}},
        {"a NACK is no report", Nack(kSource, {{1, 0}}), {}},
        {"two reports in one compound", Join({Report(200, {{kSource, 1, 2, 3, 4}}), Report(201, {{kSource, 5, 6, 7, 8}})}),
         {{1, 2, 3, 4}, {5, 6, 7, 8}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<RtcpReportBlock> got;
        EXPECT_EQ(avmedia::ReadReportBlocks(row.rtcp.data(), row.rtcp.size(), kSource, &got), !row.blocks.empty());
        ASSERT_EQ(got.size(), row.blocks.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].fractionLost, row.blocks[i].fractionLost);
            EXPECT_EQ(got[i].cumulativeLost, row.blocks[i].cumulativeLost);
            EXPECT_EQ(got[i].highestSeq, row.blocks[i].highestSeq);
            EXPECT_EQ(got[i].jitter, row.blocks[i].jitter);
        }
    }
}

// An RTP packet of `size` bytes numbered `seq`, its payload marked with it.
std::vector<uint8_t> Packet(uint16_t seq, size_t size = 100) {
    std::vector<uint8_t> rtp(size, uint8_t(seq * 7));
    rtp[0] = 0x80;
    rtp[1] = 96;
    rtp[2] = uint8_t(seq >> 8);
    rtp[3] = uint8_t(seq);
    return rtp;
}

struct Resent {
    std::vector<std::vector<uint8_t>> packets;
    RtpHistory::SendFn Fn() {
        return [this](const uint8_t* rtp, size_t size) {
            packets.emplace_back(rtp, rtp + size);
            return true;
        };
    }
    std::vector<int> Seqs() const {
        std::vector<int> out;
        for (const auto& p : packets) out.push_back(p[2] << 8 | p[3]);
        return out;
    }
};

TEST(SenderFeedback, TheHistoryResendsHeldPacketsUnchangedOncePerGapAndReceiver) {
    RtpHistory history;
    for (uint16_t i = 0; i < 10; ++i) history.Add(Packet(uint16_t(65530 + i)).data(), 100, i * 10);
    Resent toA, toB;
    // 65533 and 2 are held (numbers wrapped on the way); 100 never was.
    EXPECT_EQ(history.Resend(1, {65533, 100, 2}, 100, toA.Fn()), 2u);
    EXPECT_EQ(toA.Seqs(), (std::vector<int>{65533, 2}));
    EXPECT_EQ(toA.packets[0], Packet(65533));
    EXPECT_EQ(toA.packets[1], Packet(2));
    // The same receiver again within the gap: nothing; another receiver is served at once.
    const int64_t withinGap = 100 + RtpHistoryLimits{}.resendGapMs / 2;
    EXPECT_EQ(history.Resend(1, {65533, 2, 65533}, withinGap, toA.Fn()), 0u);
    EXPECT_EQ(history.Resend(2, {2, 2}, withinGap, toB.Fn()), 1u);
    EXPECT_EQ(toB.Seqs(), (std::vector<int>{2}));
    // Past the gap the first receiver gets it again.
    EXPECT_EQ(history.Resend(1, {2}, 100 + RtpHistoryLimits{}.resendGapMs, toA.Fn()), 1u);
    EXPECT_EQ(toA.Seqs(), (std::vector<int>{65533, 2, 2}));
    // A receiver 300 ms away asks again before its first answer could have come: it gets it again
    // only once its round trip passed.
    EXPECT_EQ(history.Resend(4, {1}, 150, toB.Fn(), 300), 1u);
    EXPECT_EQ(history.Resend(4, {1}, 150 + 100, toB.Fn(), 300), 0u);
    EXPECT_EQ(history.Resend(4, {1}, 150 + 299, toB.Fn(), 300), 0u);
    EXPECT_EQ(history.Resend(4, {1}, 150 + 300, toB.Fn(), 300), 1u);
    // A send that fails stops the answer.
    Resent none;
    EXPECT_EQ(history.Resend(3, {0, 1}, 200, [](const uint8_t*, size_t) { return false; }), 0u);
}

// A request tells of a repair that failed when it asks again, past the gap, for a packet sent again
// to the same receiver (that answer was lost), once per packet; a number not held tells nothing.
TEST(SenderFeedback, TheHistoryTellsWhichRequestsFollowAFailedRepair) {
    RtpHistoryLimits limits;
    limits.spanMs = 500;
    RtpHistory history(limits);
    // 2000..2099 sent 10 ms apart: at 1000 ms the first 50 aged out.
    for (uint16_t i = 0; i < 100; ++i) history.Add(Packet(uint16_t(2000 + i)).data(), 100, i * 10);
    struct Row {
        const char* name;
        uint32_t receiver;
        std::vector<uint16_t> asked;
        int64_t atMs;
        bool failed;
    } rows[] = {
        {"a first request", 1, {2060}, 1000, false},
        {"asked again within the gap: it crossed the answer", 1, {2060}, 1005, false},
        {"asked again past the gap", 1, {2060}, 1000 + limits.resendGapMs, true},
        {"another receiver's first request for it", 2, {2060}, 1020, false},
        {"asked a third time: told once", 1, {2060}, 1000 + 2 * limits.resendGapMs, false},
        {"a packet aged out: any receiver can name one", 3, {2049}, 1000, false},
        {"a packet aged out after it was sent again", 2, {2060}, 1000 + limits.spanMs, false},
        {"one long before, no packet of this history", 3, {0}, 1000, false},
        {"one not sent yet", 3, {2100}, 1000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Resent got;
        bool failed = false;
        history.Resend(row.receiver, row.asked, row.atMs, got.Fn(), 0, &failed);
        EXPECT_EQ(failed, row.failed);
    }
}

// A full history answers each number from its place: held ones at their offset from the first
// (or before it, where packets were not kept), none outside the numbers held. Numbers wrap.
TEST(SenderFeedback, AFullHistoryFindsEveryNumberItHoldsAndNoOther) {
    // Full by its count; every receiver may have all of it again.
    RtpHistoryLimits limits;
    limits.receiverShare = 1.0;
    constexpr uint16_t kFirst = 65000;
    // Every number from kFirst on but those the sender did not keep.
    const std::vector<uint16_t> notKept = {uint16_t(kFirst + 300), uint16_t(kFirst + 301), uint16_t(kFirst + 900)};
    RtpHistory history(limits);
    std::vector<uint16_t> held;
    for (uint16_t seq = kFirst; held.size() < limits.packets; ++seq) {
        if (std::find(notKept.begin(), notKept.end(), seq) != notKept.end()) continue;
        history.Add(Packet(seq, 200).data(), 200, 0);
        held.push_back(seq);
    }
    ASSERT_EQ(history.Packets(), limits.packets);
    const uint16_t last = held.back();
    struct Row {
        const char* name;
        std::vector<uint16_t> asked;
        std::vector<int> sent;
    } rows[] = {
        {"the first and the last", {kFirst, last}, {kFirst, last}},
        {"over the wrap", {65535, 0, 1}, {65535, 0, 1}},
        {"around the first not kept", {uint16_t(kFirst + 299), uint16_t(kFirst + 300), uint16_t(kFirst + 302)},
         {kFirst + 299, uint16_t(kFirst + 302)}},
        {"after all gaps", {uint16_t(kFirst + 901), uint16_t(last - 1)}, {uint16_t(kFirst + 901), uint16_t(last - 1)}},
        {"just outside", {uint16_t(kFirst - 1), uint16_t(last + 1)}, {}},
        {"far from it", {uint16_t(kFirst - 20000), uint16_t(last + 20000), uint16_t(kFirst + 32768)}, {}},
        {"in any order", {uint16_t(last - 2), 5, uint16_t(kFirst + 900), kFirst}, {uint16_t(last - 2), 5, kFirst}},
    };
    uint32_t receiver = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Resent got;
        EXPECT_EQ(history.Resend(receiver++, row.asked, 0, got.Fn()), row.sent.size());
        EXPECT_EQ(got.Seqs(), row.sent);
        for (const auto& packet : got.packets) EXPECT_EQ(packet, Packet(uint16_t(packet[2] << 8 | packet[3]), 200));
    }
    // Every number there is: each held one is sent, once.
    std::vector<uint16_t> every;
    for (uint32_t seq = 0; seq < 65536; ++seq) every.push_back(uint16_t(seq));
    Resent all;
    EXPECT_EQ(history.Resend(receiver++, every, 0, all.Fn()), held.size());
    std::vector<int> inOrderAsked(held.begin(), held.end());
    std::sort(inOrderAsked.begin(), inOrderAsked.end());
    EXPECT_EQ(all.Seqs(), inOrderAsked);

    // A sender that numbers afresh: the history holds its new packets only.
    history.Add(Packet(100, 200).data(), 200, 0);
    EXPECT_EQ(history.Packets(), 1u);
    Resent again;
    EXPECT_EQ(history.Resend(receiver++, {kFirst, 100}, 0, again.Fn()), 1u);
    EXPECT_EQ(again.Seqs(), (std::vector<int>{100}));
}

TEST(SenderFeedback, TheHistoryHoldsAboutASecondBoundedInPacketsAndBytes) {
    struct Row {
        const char* name;
        RtpHistoryLimits limits;
        int count;
        size_t size;
        int64_t stepMs;
        int64_t askAtMs;  // after the last packet
        int firstHeld;
    } rows[] = {
        {"all within the span", {}, 50, 100, 10, 0, 0},
        {"older than the span", {}, 200, 100, 10, 0, 99},  // the last at 1990: 990 and later stay
        {"the span passes while nothing is sent", {}, 50, 100, 10, 600, 9},
        {"the count", {1000, 16, 1 << 20}, 50, 100, 1, 0, 34},
        {"the bytes", {1000, 1024, 1000}, 50, 100, 1, 0, 40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RtpHistory history(row.limits);
        for (int i = 0; i < row.count; ++i) history.Add(Packet(uint16_t(i), row.size).data(), row.size, i * row.stepMs);
        std::vector<uint16_t> all;
        for (int i = 0; i < row.count; ++i) all.push_back(uint16_t(i));
        Resent got;
        history.Resend(7, all, (row.count - 1) * row.stepMs + row.askAtMs, got.Fn());
        ASSERT_FALSE(got.packets.empty());
        EXPECT_EQ(got.Seqs().front(), row.firstHeld);
        EXPECT_LE(history.Bytes(), row.limits.bytes);
        EXPECT_LE(history.Packets(), row.limits.packets);
    }
}

// A receiver that asks for everything every 10 ms gets again no more than half the stream's
// rate, and other receivers keep their own share.
TEST(SenderFeedback, AFloodOfNacksDoesNotMultiplyTheRate) {
    RtpHistory history;
    constexpr size_t kSize = 1000;
    constexpr int kPerMs = 10;  // a packet every 10 ms: 100 kB/s
    Resent flood, fair;
    uint16_t seq = 0;
    for (int64_t now = 0; now < 3000; now += kPerMs) {
        history.Add(Packet(seq, kSize).data(), kSize, now);
        ++seq;
        std::vector<uint16_t> everything;
        for (uint16_t s = uint16_t(seq - 100); s != seq; ++s) everything.push_back(s);
        history.Resend(1, everything, now, flood.Fn());
        if (now > 0 && now % 500 == 0) history.Resend(2, {uint16_t(seq - 1)}, now, fair.Fn());
    }
    const size_t streamBytes = size_t(seq) * kSize;
    EXPECT_LE(flood.packets.size() * kSize, streamBytes / 2 + kSize) << flood.packets.size();
    EXPECT_GT(flood.packets.size(), 0u);
    EXPECT_EQ(fair.packets.size(), 5u);
}

// Loss sequences, one worst report per second, and the rate and frame rate after each second.
TEST(SenderFeedback, TheRateFollowsTheWorstReportOfEachSecond) {
    struct Step {
        std::vector<uint8_t> reports;  // fractions lost (of 256) in the second
        int kbps;
        int frameRate;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        {"no loss stays at the room's rate", {{{0}, 500, 15}, {{0, 0}, 500, 15}}},
        {"light loss holds, over a tenth lowers by half the loss",
         {{{13}, 500, 15}, {{26}, 474, 15}, {{51}, 427, 15}, {{20}, 427, 15}}},
        {"the worst of several receivers counts", {{{0, 77, 3}, 424, 15}}},
        {"no report holds", {{{128}, 375, 15}, {{}, 375, 15}, {{}, 375, 15}}},
        {"heavy loss goes down to the floor, the frame rate halved under a tenth",
         {{{128}, 375, 15},
          {{128}, 281, 15},
          {{128}, 210, 15},
          {{128}, 158, 15},
          {{128}, 118, 15},
          {{128}, 88, 15},
          {{128}, 66, 15},
          {{128}, 50, 15},
          {{128}, 37, 7},
          {{255}, 30, 7},
          {{255}, 30, 7}}},
        {"no loss climbs back slowly, the frame rate with it",
         {{{200}, 304, 15},
          {{200}, 185, 15},
          {{200}, 113, 15},
          {{200}, 68, 15},
          {{200}, 42, 7},
          {{0}, 46, 7},
          {{0}, 51, 15},
          {{0}, 56, 15}}},
        {"back at the room's rate, never above",
         {{{128}, 375, 15}, {{0}, 406, 15}, {{0}, 439, 15}, {{0}, 475, 15}, {{0}, 500, 15}, {{0}, 500, 15}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RateController rate;
        rate.SetLimits(500, 15);
        EXPECT_EQ(rate.BitrateKbps(), 500);
        EXPECT_FALSE(rate.Update(5000));
        int64_t now = 5000;
        for (size_t i = 0; i < row.steps.size(); ++i) {
            SCOPED_TRACE("second " + std::to_string(i + 1));
            const Step& step = row.steps[i];
            uint32_t receiver = 0;
            for (uint8_t loss : step.reports) rate.OnReport(++receiver, loss);
            // Nothing is weighed before the second is over.
            EXPECT_FALSE(rate.Update(now + RateController::kIntervalMs - 1));
            now += RateController::kIntervalMs;
            rate.Update(now);
            EXPECT_EQ(rate.BitrateKbps(), step.kbps);
            EXPECT_EQ(rate.FrameRate(), step.frameRate);
        }
    }
}

TEST(SenderFeedback, TheRoomsRateBoundsTheAdaptedRate) {
    RateController rate;
    EXPECT_FALSE(rate.Update(0)) << "no limits: nothing to adapt";
    rate.SetLimits(800, 30);
    rate.Update(0);
    rate.OnReport(1, 128);
    EXPECT_TRUE(rate.Update(1000));
    EXPECT_EQ(rate.BitrateKbps(), 600);
    // The room asks less than the adapted rate: the rate comes down at once.
    rate.SetLimits(400, 15);
    EXPECT_EQ(rate.BitrateKbps(), 400);
    EXPECT_EQ(rate.FrameRate(), 15);
    // It asks more again: the rate does not jump, it climbs.
    rate.SetLimits(1000, 30);
    EXPECT_EQ(rate.BitrateKbps(), 400);
    rate.OnReport(1, 0);
    rate.Update(2000);
    EXPECT_EQ(rate.BitrateKbps(), 433);
    // A room rate under the floor is the floor.
    rate.SetLimits(20, 5);
    EXPECT_EQ(rate.BitrateKbps(), 20);
    EXPECT_EQ(rate.FloorKbps(), 20);
}

// Report sequences with round trips, each report told twice a second: a queue on the way (the
// round trip well above the least its path had, with less getting through than was sent twice in
// a row, or overflowing) backs the rate off to under what got through; a path that is merely long,
// or loss with no queue, does not.
TEST(SenderFeedback, AQueueOnTheWayBacksTheRateOffUnderWhatGotThrough) {
    struct Sample {
        uint32_t receiver;
        uint8_t loss;
        int rttMs;
        int receivedKbps;
        int sentKbps = -1;
    };
    struct Step {
        std::vector<Sample> reports;
        int kbps;
        int queueMs;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        // 0.85 of what got through, less the queue's share of a second: 120 * 0.85 * 0.6.
        {"a queue backs off under what got through and its share of it, which a full link keeps, then the rate "
         "climbs back",
         {{{{1, 0, 20, 400}}, 500, 0},
          {{{1, 13, 420, 120}}, 61, 400},
          // What arrives now was sent before the back-off, still at 500.
          {{{1, 13, 420, 120, 500}}, 61, 400},
          {{{1, 0, 400, 110, 500}}, 57, 380},
          {{{1, 0, 25, 100}}, 63, 5},
          {{{1, 0, 25, 100}}, 69, 5},
          {{{1, 0, 25, 110}}, 76, 5},
          {{{1, 0, 100, 110}}, 76, 80}}},
        // 40 * 0.85 * 0.5 is under the floor of 50 (a tenth of the room's rate), which holds until
        // the queue stood three seconds; then the rate goes under it, and under its own floor of 30
        // as the link is narrower still, until a climb passes that floor again.
        {"a queue holds the rate at the frame-rate floor until it stood for seconds",
         {{{{1, 0, 20, 400}}, 500, 0},
          {{{1, 0, 520, 40}}, 50, 500},
          {{{1, 0, 520, 40}}, 50, 500},
          {{{1, 0, 520, 40}}, 50, 500},
          {{{1, 0, 520, 40}}, 17, 500},
          {{{1, 0, 25, 20}}, 19, 5},
          {{{1, 0, 25, 20}}, 21, 5}}},
        // The loss a second after a queue is its overflow, answered by the back-off already; loss
        // that goes on is taken under what got through.
        {"loss told as a queue drains is not cut again",
         {{{{1, 0, 20, 400}}, 500, 0},
          {{{1, 0, 520, 100}}, 50, 500},
          {{{1, 100, 25, -1}}, 50, 5},
          {{{1, 100, 25, -1}}, 30, 5}}},
        // 0.95 of the 80% that got through; as much lost at that rate: the way's, and the rate back
        // at the room's less half of it.
        {"loss with no queue is taken under what got through, and given back when it does not fall",
         {{{{1, 0, 20, -1}}, 500, 0}, {{{1, 51, 30, 300}}, 380, 10}, {{{1, 51, 30, 300}}, 450, 10}}},
        {"loss with no queue that falls with the rate followed it: the cut stays, the climb creeps near it",
         {{{{1, 0, 20, -1}}, 500, 0}, {{{1, 51, 30, 300}}, 380, 10}, {{{1, 0, 30, 300}}, 388, 10}}},
        // 5% lost at any rate: the first figure cuts, the next gives the cut back as the way's own
        // loss, and from then on that loss does not hold the climb back from a queue's back-off.
        {"loss on the way, once learned, does not hold the climb",
         {{{{1, 0, 20, 400}}, 500, 0},
          {{{1, 0, 320, 300}}, 178, 300},
          {{{1, 0, 20, 200}}, 193, 0},
          {{{1, 13, 20, -1}}, 174, 0},
          {{{1, 13, 20, -1}}, 193, 0},
          {{{1, 13, 20, -1}}, 210, 0},
          {{{1, 13, 20, -1}}, 228, 0},
          {{{1, 13, 20, -1}}, 247, 0}}},
        {"a queue with no rate known backs off from the rate sent",
         {{{{1, 0, 20, -1}}, 500, 0}, {{{1, 128, 600, -1}}, 425, 580}}},
        {"a long path is no queue; its round trip rising is",
         {{{{1, 0, 20, 400}, {2, 0, 400, 400}}, 500, 0},
          {{{1, 0, 20, 400}, {2, 0, 410, 400}}, 500, 10},
          {{{1, 0, 20, 400}, {2, 0, 700, 300}}, 178, 300}}},
        {"the worst queue counts, and the least rate that drains a queue",
         {{{{1, 0, 20, 400}, {2, 0, 20, 400}, {3, 0, 20, 400}}, 500, 0},
          {{{1, 0, 320, 200}, {2, 0, 220, 150}, {3, 0, 20, 50}}, 102, 300}}},
        {"no round trip known: loss alone", {{{{1, 0, -1, 100}}, 500, -1}, {{{1, 128, -1, 100}}, 375, -1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RateController rate = StartedAt(500);
        int64_t now = 0;
        for (size_t i = 0; i < row.steps.size(); ++i) {
            SCOPED_TRACE("second " + std::to_string(i + 1));
            for (int half = 0; half < 2; ++half) {
                for (const Sample& r : row.steps[i].reports)
                    rate.OnReport(r.receiver, r.loss, r.rttMs, r.receivedKbps, r.sentKbps);
                now += RateController::kIntervalMs / 2;
                rate.Update(now);
            }
            EXPECT_EQ(rate.BitrateKbps(), row.steps[i].kbps);
            EXPECT_EQ(rate.QueueMs(), row.steps[i].queueMs);
        }
    }
}

// Under a quarter of the room's rate a camera sends half its size, and its full size again only
// over a third, so that the rate wobbling near one bound does not cost a key frame each time.
TEST(SenderFeedback, ACameraShrinksUnderAQuarterOfTheRoomsRateAndGrowsOverAThird) {
    RateController rate = StartedAt(480);
    int64_t now = 0;
    auto second = [&](int rttMs, int receivedKbps) {
        bool changed = false;
        for (int half = 0; half < 2; ++half) {
            rate.OnReport(1, 0, rttMs, receivedKbps);
            now += RateController::kIntervalMs / 2;
            changed |= rate.Update(now);
        }
        return changed;
    };
    second(20, 400);
    EXPECT_EQ(rate.Scale(), 1);
    EXPECT_TRUE(second(500, 140));  // 119 kbit/s
    EXPECT_EQ(rate.Scale(), 2);
    for (int seconds = 0; seconds < 60 && rate.BitrateKbps() < 160; ++seconds) {
        second(20, 400);
        if (rate.BitrateKbps() < 160) {
            EXPECT_EQ(rate.Scale(), 2) << rate.BitrateKbps();
        }
    }
    // Over a third, the full size once the rate held there for a few seconds.
    second(20, 400);
    EXPECT_GT(rate.BitrateKbps(), 160);
    int waitedS = 1;
    for (; rate.Scale() != 1 && waitedS < 20; ++waitedS) second(20, 400);
    EXPECT_EQ(rate.Scale(), 1);
    EXPECT_GE(waitedS * 1000, avmedia::RateAdjuster::kGrowHeldMs);
    EXPECT_LE(waitedS * 1000, avmedia::RateAdjuster::kGrowHeldMs + 2000);
}

// A rise that stands, with everything sent getting through, becomes the path's least within
// seconds, and the rate climbs again; a rise that wobbles too much to stand still goes once the
// older least is out of the windows.
// Near the rate a back-off found (a policer, a cap), the climb passes a third of the room's rate
// only to be cut again: the full size's key frame would overflow it, so the camera stays at half
// size until the rate passes what was found by far or that rate is forgotten.
TEST(SenderFeedback, ACameraStaysAtHalfSizeWhileItsRateCreepsNearWhatABackOffFound) {
    RateController rate = StartedAt(480);
    int64_t now = 0;
    auto second = [&](int rttMs, int receivedKbps) {
        for (int half = 0; half < 2; ++half) {
            rate.OnReport(1, 0, rttMs, receivedKbps);
            now += RateController::kIntervalMs / 2;
            rate.Update(now);
        }
    };
    second(20, 400);
    second(500, 140);  // a queue finds 140 kbit/s
    ASSERT_EQ(rate.Scale(), 2);
    // What gets through stays under it; the climb creeps past a third of the room's rate, not yet
    // past half again what was found.
    for (int seconds = 0; seconds < 60 && rate.BitrateKbps() <= 190; ++seconds) {
        second(20, 135);
        EXPECT_EQ(rate.Scale(), 2) << rate.BitrateKbps();
    }
    EXPECT_GT(rate.BitrateKbps(), 190);
    for (int seconds = 0; seconds < 10; ++seconds) second(20, 400);
    EXPECT_EQ(rate.Scale(), 1) << "the found rate passed by far: the full size again";
}

TEST(SenderFeedback, ARiseThatStandsBecomesThePathsLeast) {
    struct Row {
        const char* name;
        int wobbleMs;  // added to every other report's round trip
        int64_t settledWithinMs;
    } rows[] = {
        {"a standing rise", 0, RateController::kSettleMs + RateController::kIntervalMs},
        {"a rise that wobbles", RateController::kFlatMs + 10, RateController::kLeastWindowMs},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RateController rate = StartedAt(500);
        int64_t now = 0;
        int reports = 0;
        auto second = [&](int rttMs) {
            for (int half = 0; half < 2; ++half) {
                rate.OnReport(1, 0, rttMs + (++reports % 2 ? row.wobbleMs : 0), 90);
                now += RateController::kIntervalMs / 2;
                rate.Update(now);
            }
        };
        second(20);
        second(300);
        EXPECT_EQ(rate.BitrateKbps(), 55);
        const int64_t risen = now;
        while (rate.QueueMs() > row.wobbleMs && now - risen < 60000) second(300);
        EXPECT_LE(now - risen, row.settledWithinMs);
        const int before = rate.BitrateKbps();
        second(300);
        EXPECT_GT(rate.BitrateKbps(), before);
    }
}

// What a receiver's path does, from the moment it changes: how much longer its round trip is and
// what share of what was sent gets through.
struct PathChange {
    int extraMs = 0;
    double through = 1.0;
};

// The rate at the room's 460 kbit/s, with reports twice a second on a 40-ms path with nothing lost,
// the rate that got through the rate sent unless the row says otherwise. After 10 s the path
// changes as the row says. A longer route or a stall is not a queue: at most one cut, of 15%, and
// the rate back where it was soon after.
TEST(SenderFeedback, AStepOrAStallOfTheRoundTripCostsAtMostOneSmallCut) {
    using Fn = PathChange (*)(int64_t);
    struct Row {
        const char* name;
        Fn path;  // of the time since the change
        int maxCuts;
        int64_t backWithinMs;  // the rate is back where it was this long after the change
    } rows[] = {
        {"200 ms longer for good", [](int64_t) { return PathChange{200, 1.0}; }, 0, 0},
        {"200 ms longer, the report of the step short of what was sent",
         [](int64_t t) { return PathChange{200, t == 0 ? 0.7 : 1.0}; }, 1, 10000},
        {"one report of a 240-ms stall", [](int64_t t) { return PathChange{t == 0 ? 240 : 0, 1.0}; }, 0, 0},
        {"one report of a 400-ms stall", [](int64_t t) { return PathChange{t == 0 ? 400 : 0, 1.0}; }, 0, 0},
        {"a 400-ms stall, its report short of what was sent, then the backlog",
         [](int64_t t) { return PathChange{t == 0 ? 400 : 0, t == 0 ? 0.2 : t == 500 ? 1.8 : 1.0}; }, 1, 10000},
        {"a 240-ms stall, its report short of what was sent: the cut given back once the round trip is back",
         [](int64_t t) { return PathChange{t == 0 ? 240 : 0, t == 0 ? 0.3 : 1.0}; }, 1, 500},
        {"a 240-ms stall, then a 400-ms one 3 s later",
         [](int64_t t) { return PathChange{t == 0 ? 240 : t == 3000 ? 400 : 0, t == 0 || t == 3000 ? 0.3 : 1.0}; }, 2,
         10000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RateController rate = StartedAt(460);
        int64_t now = 0;
        auto report = [&](PathChange change) {
            rate.OnReport(1, 0, 40 + change.extraMs, int(rate.BitrateKbps() * change.through), rate.BitrateKbps());
            now += 500;
            rate.Update(now);
        };
        while (now < 10000) report({});
        const int before = rate.BitrateKbps();
        ASSERT_EQ(before, 460);
        int cuts = 0, last = before, at5s = -1;
        int64_t backAt = -1;
        for (int64_t t = 0; t <= 20000; t += 500) {
            report(row.path(t));
            const int kbps = rate.BitrateKbps();
            if (kbps < last) {
                ++cuts;
                EXPECT_GE(kbps, last * 85 / 100) << "a cut deeper than 15% at " << t << " ms";
            }
            if (t == 5000) at5s = kbps;
            if (kbps >= before && backAt < 0 && cuts > 0) backAt = t;
            if (kbps < before) backAt = -1;
            last = kbps;
        }
        EXPECT_LE(cuts, row.maxCuts);
        EXPECT_GE(at5s, before * 80 / 100);
        EXPECT_EQ(last, before);
        if (cuts > 0) {
            EXPECT_GE(backAt, 0);
            EXPECT_LE(backAt, row.backWithinMs);
        }
    }
}

// Near the rate the last back-off found the climb creeps, as the link may be full again there;
// elsewhere it climbs at its full pace. Reports twice a second, each phase's alike: the share lost
// (of 256), the round trip, and the share of what was sent that got through. From the row's phase
// on, the rate goes under where it was then (or under the room's rate) and is back within the
// row's time.
TEST(SenderFeedback, TheClimbCreepsOnlyNearTheRateABackOffFound) {
    struct Phase {
        int64_t forMs;
        int lost;
        int rttMs;
        double through;
    };
    struct Row {
        const char* name;
        std::vector<Phase> phases;
        size_t fromPhase;  // counted from its start
        int backToKbps;    // -1: the rate then
        int64_t withinMs;
    } rows[] = {
        // A fifth lost, then none at the lower rate: the loss followed it, and the rate creeps up
        // past what got through (400). Then the route gets 100 ms longer, its first report later
        // still and short of what was sent: one cut, to near that rate again. The round trip never
        // comes back to the old least, so the climb gives the cut back once the new least settled,
        // at its full pace: creeping, it would take seconds longer.
        {"a first cut near the rate a loss cut found, on a route that got longer",
         {{2000, 0, 20, 1}, {1000, 51, 20, 1}, {6000, 0, 20, 1}, {500, 0, 320, 0.5}, {20000, 0, 120, 1}}, 3, -1,
         9000},
        // A queue at a cap (60% of the rate got through), then the cap lifted: the climb creeps
        // near what got through, passes it by a tenth and forgets it, and climbs on at its full
        // pace; creeping on to half as much again, it would be back seconds later.
        {"a cap lifted after a queue at it", {{2000, 0, 20, 1}, {1000, 0, 320, 0.6}, {60000, 0, 20, 1}}, 2, 500,
         24000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RateController rate = StartedAt(500);
        int64_t now = 0, from = 0;
        int before = -1;
        bool under = false;
        int64_t backAt = -1;
        for (size_t i = 0; i < row.phases.size(); ++i) {
            const Phase& phase = row.phases[i];
            if (i == row.fromPhase) {
                from = now;
                before = row.backToKbps >= 0 ? row.backToKbps : rate.BitrateKbps();
            }
            for (int64_t t = 0; t < phase.forMs; t += RateController::kIntervalMs / 2) {
                const int sent = rate.BitrateKbps();
                rate.OnReport(1, phase.lost, phase.rttMs, int(sent * phase.through), sent);
                now += RateController::kIntervalMs / 2;
                rate.Update(now);
                if (i < row.fromPhase) continue;
                under |= rate.BitrateKbps() < before;
                if (under && backAt < 0 && rate.BitrateKbps() >= before) backAt = now - from;
            }
        }
        std::printf("%-46s back at %d kbit/s after %lld ms\n", row.name, before, static_cast<long long>(backAt));
        EXPECT_TRUE(under);
        EXPECT_GE(backAt, 0);
        EXPECT_LE(backAt, row.withinMs);
    }
}

// A coder that sends over the rate asked in bursts and under it between them (a fast one at a
// low rate, where a loss figure takes seconds to gather): once a policer's loss took the rate
// down and the limit went, the reports sent under the rate found tell nothing of it, and the
// bursts that passed it by a tenth for 4 s let it go, with the policer met there.
TEST(SenderFeedback, ALossCutsRateIsLetGoOnceBurstsPassItWhateverIsSentBetween) {
    RateController rate = StartedAt(500);
    int64_t now = 0;
    auto report = [&](int lost, double sentShare, bool figure) {
        const int sent = int(rate.BitrateKbps() * sentShare);
        if (figure) rate.OnReport(1, lost, 20, sent, sent);
        else rate.OnReport(1, -1, 20, sent, sent, -1, 0);
        now += RateController::kIntervalMs / 2;
        rate.Update(now);
    };
    for (int i = 0; i < 2; ++i) report(51, 1, true);  // a fifth lost, the round trip calm
    for (int i = 0; i < 12; ++i) report(0, 1, i % 4 == 3);
    ASSERT_LT(rate.BitrateKbps(), 450);
    const int64_t from = now;
    int64_t backAt = -1;
    for (int i = 0; i < 240 && backAt < 0; ++i) {
        report(0, i % 2 ? 1.6 : 0.9, i % 8 == 7);
        if (rate.BitrateKbps() >= 450) backAt = now - from;
    }
    std::printf("back at 450 kbit/s after %lld ms\n", static_cast<long long>(backAt));
    EXPECT_GE(backAt, 0);
    EXPECT_LE(backAt, 10000);
}

// A queue that grows while everything still gets through (a link shared with others that grows
// busy), told report by report: it is answered within a second, or a little more when it grows
// slower, and drains. A link narrower than what is sent is driven through the modelled
// bottleneck below.
TEST(SenderFeedback, AGrowingQueueIsAnsweredWithinASecondAndDrains) {
    struct Row {
        const char* name;
        int growMsPerReport;
        int64_t answerWithinMs;
    } rows[] = {
        {"a queue growing 100 ms a report", 100, 1000},
        {"a queue growing 40 ms a report", 40, 1500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RateController rate = StartedAt(460);
        int64_t now = 0;
        int extraMs = 0;
        int64_t answeredAt = -1, drainedAt = -1;
        for (int64_t t = -5000; t <= 15000; t += 500) {
            const int sent = rate.BitrateKbps();
            if (t >= 0 && answeredAt < 0)
                extraMs += row.growMsPerReport;
            else if (t >= 0)
                extraMs = std::max(0, extraMs - 200);  // the back-off drains it
            rate.OnReport(1, 0, 40 + extraMs, sent, sent);
            now += 500;
            rate.Update(now);
            if (t < 0) continue;
            if (answeredAt < 0 && rate.Queued() && rate.BitrateKbps() < sent * 85 / 100) answeredAt = t;
            if (answeredAt >= 0 && drainedAt < 0 && extraMs < RateController::kQueueMs / 2) drainedAt = t;
        }
        // Reports come every 500 ms, the first at the queue's start.
        EXPECT_GE(answeredAt, 0);
        EXPECT_LE(answeredAt, row.answerWithinMs);
        EXPECT_GE(drainedAt, 0);
        EXPECT_LE(drainedAt, 4000);
    }
}

using mediamodel::Bottleneck;

// One line of a modelled row's figures, so that a run shows the whole table.
void PrintFigures(const char* name, const Bottleneck::Figures& f) {
    std::printf("%-46s wait %6.1f ms (most %5lld), lost %5.2f%%, %2d cuts (deepest %4.1f%%), back after %6lld ms, "
                "answered after %5lld ms, least %3d, mean %5.1f, end %3d kbit/s, pictures %5lld ms apart, "
                "over the link %5lld ms, settled wait %6.1f ms, half size %4.1f%% of the time%s",
                name, f.meanWaitMs, static_cast<long long>(f.mostWaitMs), f.lostShare * 100, f.cuts,
                f.deepestCut * 100, static_cast<long long>(f.backAfterMs), static_cast<long long>(f.answeredAfterMs),
                f.leastKbps, f.meanKbps, f.endKbps, static_cast<long long>(f.mostFrameGapMs),
                static_cast<long long>(f.mostOverMs), f.settledWaitMs, f.halfShare * 100,
                f.halfSize ? ", half size" : "");
    if (f.liftedBackMs >= 0) std::printf(", back at 90%% %lld ms after the lift", static_cast<long long>(f.liftedBackMs));
    if (f.secondMeanKbps > 0)
        std::printf(", second sender lost %5.2f%% mean %5.1f kbit/s", f.secondLostShare * 100, f.secondMeanKbps);
    std::printf("\n");
}

// The modelled paths' random seed: one fixed seed keeps the table the same run to run; MODEL_SEED
// runs it with another, to see how much a row owes to the draw.
uint32_t ModelSeed() {
    const char* seed = std::getenv("MODEL_SEED");
    return seed ? uint32_t(std::strtoul(seed, nullptr, 10)) : 88;
}

// Regimes common on home networks, 60 s each after 10 s on a clean path: a link a few per cent
// narrower than the rate (the queue is seen while it grows slowly, and stays short); a longer
// route and single stalls (one small cut at most, the rate back soon); random loss, alone and
// with stalls (the repairs cover it: the rate stays at the coder's output and the picture at its
// size); and caps (answered within a second).
TEST(SenderFeedback, TheRateFollowsAModelledBottleneckEndToEnd) {
    struct Row {
        const char* name;
        int coderKbps;
        Bottleneck::Path path;
        double meanWaitMs;   // at most (-1: not looked at), and the share lost at most
        double lostShare;
        int maxCuts;         // -1: not looked at
        int64_t backWithinMs;  // after the change, once cut (-1: not looked at)
        double leastOfCoder;  // the rate never under this share of the coder's output
        double endOfCoder;    // and at the end not under this share
        int64_t answerWithinMs = -1;  // a cap: the rate under it within
        double meanOfLink = -1;  // the mean rate at least this share of the link or policer (-1: not looked at)
        int64_t settleMs = 0;    // the share lost and the mean rate are of the minute after this
        int64_t frameGapMs = -1;  // whole pictures arrive at least this often after it (-1: not looked at)
        int64_t overLinkMs = -1;  // and the rate is over the link at most this long at a stretch
        double settledWaitMs = -1;  // the mean wait over the minute after `settleMs` at most (-1: not looked at)
        int64_t reachedWaitMs = -1;  // the most wait at least this: the deep buffer was reached
    };
    const int room = Bottleneck::kRoomKbps;
    auto narrower = [&](double share, int64_t bufferMs) {
        Bottleneck::Path path;
        path.linkKbps = int(room * (1.0 - share));
        path.bufferMs = bufferMs;
        return path;
    };
    auto longerLater = [&](double share, int extraMs, int64_t fromMs) {
        Bottleneck::Path path = narrower(share, 1000);
        path.extraMs = extraMs;
        path.longerFromMs = fromMs;
        return path;
    };
    auto policer = [](int kbps) {
        Bottleneck::Path path;
        path.policerKbps = kbps;
        return path;
    };
    // A deep buffer that others' traffic left this full at the change: our packets wait over a
    // second at first, however soon the rate is answered (bufferbloat).
    auto bloated = [&](double share, int64_t bufferMs, int64_t burstMs) {
        Bottleneck::Path path = narrower(share, bufferMs);
        path.burstMs = burstMs;
        return path;
    };
    auto packets = [&](double share, size_t count) {
        Bottleneck::Path path = narrower(share, 0);
        path.bufferPackets = count;
        return path;
    };
    auto capped = [](int kbps, int lateEvery = 3) {
        Bottleneck::Path path;
        path.linkKbps = kbps;
        path.bufferMs = 500;
        path.skipReportEvery = lateEvery;
        return path;
    };
    // Under the floor, its 1-s buffer left full by others' traffic, the reports now and then late,
    // the round trip told by sender reports too.
    auto fullUnderTheFloor = [](int skipReportEvery) {
        Bottleneck::Path path;
        path.linkKbps = 20;
        path.burstMs = 1000;
        path.skipReportEvery = skipReportEvery;
        path.senderReportMs = 1000;
        return path;
    };
    auto lossy = [](double loss) {
        Bottleneck::Path path;
        path.loss = loss;
        return path;
    };
    auto stalls = [](int64_t ms, int64_t everyMs, int64_t forMs) {
        std::vector<std::pair<int64_t, int64_t>> out;
        for (int64_t at = 0; at < forMs; at += everyMs > 0 ? everyMs : forMs) out.emplace_back(at, ms);
        return out;
    };
    const int64_t kMinute = 60000;
    const int64_t kSettle = 10000;  // loss that follows the rate: weighed once the rate settled
    const Row rows[] = {
        // Narrow links: the queue short, and the rate at most a quarter under the link. A deep buffer
        // half full of others' traffic: our packets wait 1.5 s at first; the queue is answered and
        // drains, nothing overflows, and over the minute after it the wait is as short as behind a
        // 1-s buffer.
        {"a link 2% narrower, a 1-s buffer", room, narrower(0.02, 1000), 125, 0.01, -1, -1, 0, 0, -1, 0.75},
        {"a link 2% narrower, a 3-s buffer half full", room, bloated(0.02, 3000, 1500), 250, 0, -1, -1, 0, 0, -1, 0.75,
         kSettle, -1, -1, 125, 1000},
        {"a link 5% narrower, a 1-s buffer", room, narrower(0.05, 1000), 125, 0.01, -1, -1, 0, 0, -1, 0.75},
        {"a link 5% narrower, a 3-s buffer half full", room, bloated(0.05, 3000, 1500), 250, 0, -1, -1, 0, 0, -1, 0.75,
         kSettle, -1, -1, 125, 1000},
        {"a link 10% narrower, a 1-s buffer", room, narrower(0.10, 1000), 125, 0.01, -1, -1, 0, 0, -1, 0.75},
        {"a link 10% narrower, a 3-s buffer half full", room, bloated(0.10, 3000, 1500), 250, 0, -1, -1, 0, 0, -1, 0.75,
         kSettle, -1, -1, 125, 1000},
        {"a route 200 ms longer", room, {0, 0, 0, 200, {}}, -1, 0, 1, 10000, 0.85, 1},
        // A longer route that also loses: the loss is no full buffer's, though the round trip stands high.
        {"a route 200 ms longer, 3% random loss", room, {0, 0, 0.03, 200, {}}, -1, 0.05, -1, -1, 0.7, 0.85},
        {"a 240-ms stall", room, {0, 0, 0, 0, stalls(240, 0, kMinute)}, -1, 0, 1, 10000, 0.85, 1},
        {"a 400-ms stall", room, {0, 0, 0, 0, stalls(400, 0, kMinute)}, -1, 0, 1, 10000, 0.85, 1},
        {"1% random loss", room, {0, 0, 0.01, 0, {}}, -1, 0.02, -1, -1, 0, 0.9},
        {"3% random loss", room, {0, 0, 0.03, 0, {}}, -1, 0.05, -1, -1, 0, 0.9},
        {"5% random loss", room, {0, 0, 0.05, 0, {}}, -1, 0.07, -1, -1, 0, 0.9},
        {"5% random loss and a 250-ms stall every 4 s", 200, {0, 0, 0.05, 0, stalls(250, 4000, kMinute)}, -1, 0.07,
         -1, -1, 0.75, 0.9},
        {"a cap of 150 kbit/s", room, {150, 1000, 0, 0, {}}, -1, 1, -1, -1, 0, 0, 1000},
        {"a cap of 300 kbit/s", room, {300, 1000, 0, 0, {}}, -1, 1, -1, -1, 0, 0, 1000},
        // Narrower than the rate's floor: under it, at the halved frame rate, so that the queue drains.
        {"a cap of 20 kbit/s, under the floor", room, {20, 1000, 0, 0, {}}, 250, 0.10, -1, -1, 0, 0, -1, -1, kSettle},
        // The same with its buffer left full by others' traffic, the reports late: the round trip
        // of a queue that stood, overflowing, is never taken for the path's own, or the queue would
        // stay, a third of what is sent lost in it.
        {"a cap of 20 kbit/s, its buffer full, reports late", room, fullUnderTheFloor(3), -1, 0.05, -1, -1, 0, 0, 8000,
         0.6, kSettle, 500, 10000, 300},
        {"a cap of 20 kbit/s, its buffer full, reports at times late", room, fullUnderTheFloor(5), -1, 0.05, -1, -1, 0,
         0, 8000, 0.6, kSettle, 500, 10000, 300},
        // Just under the frame-rate floor, behind a media server that drops what would wait over 0.5 s,
        // its reports now and then a second late (a loaded receiver): under the cap within seconds,
        // and pictures keep coming at the halved frame rate.
        {"a cap of 35 kbit/s, reports late", room, capped(35), 300, 0.02, -1, -1, 0, 0, 8000, -1, kSettle, 500, 10000},
        {"a cap of 45 kbit/s, reports late", room, capped(45), 300, 0.02, -1, -1, 0, 0, 8000, -1, kSettle, 500, 10000},
        // Late in other patterns: a full buffer whose round trip no longer grows, the link carrying
        // a little less than is sent, is still the queue that stood.
        {"a cap of 30 kbit/s, every 3rd report late", room, capped(30), 300, 0.02, -1, -1, 0, 0, 8000, -1, kSettle, 500,
         10000},
        {"a cap of 35 kbit/s, every 2nd report late", room, capped(35, 2), 300, 0.02, -1, -1, 0, 0, 8000, -1, kSettle,
         500, 10000},
        {"a cap of 35 kbit/s, every 4th report late", room, capped(35, 4), 300, 0.02, -1, -1, 0, 0, 8000, -1, kSettle,
         500, 10000},
        // Near the rate a back-off found, the climbs held for a figure are one creep, not a jump.
        {"a cap of 35 kbit/s, every 5th report late", room, capped(35, 5), 300, 0.02, -1, -1, 0, 0, 8000, -1, kSettle,
         500, 10000},
        {"a cap of 40 kbit/s, every 4th report late", room, capped(40, 4), 300, 0.02, -1, -1, 0, 0, 8000, -1, kSettle,
         500, 10000},
        {"a cap of 40 kbit/s, every 5th report late", room, capped(40, 5), 300, 0.02, -1, -1, 0, 0, 8000, -1, kSettle,
         500, 10000},
        // A route that gets longer while a slow queue grows: the step lands on the queue's rise and
        // looks like a queue growing fast, once; it is not taken as the queue's depth for long, nor
        // what got through while its packets were late as the link's width. The picture keeps its
        // size and the rate comes back to the link.
        {"a link 2% narrower, 300 ms longer 2 s on", room, longerLater(0.02, 300, 2000), -1, 0.01, -1, -1,
         0.25, 0, -1, 0.7},
        {"a link 5% narrower, 300 ms longer 3 s on", room, longerLater(0.05, 300, 3000), -1, 0.01, -1, -1,
         0.25, 0, -1, 0.7},
        // Loss that follows the rate: a policer, a shallow buffer that the rate fills.
        {"a policer of 300 kbit/s", room, policer(300), -1, 0.02, -1, -1, 0, 0, -1, 0.85, kSettle},
        {"a policer of 440 kbit/s", room, policer(440), -1, 0.02, -1, -1, 0, 0, -1, 0.85, kSettle},
        {"a link 4% narrower, an 80-ms buffer", room, narrower(0.04, 80), -1, 0.02, -1, -1, 0, 0, -1, 0.85, kSettle},
        {"a link 5% narrower, an 80-ms buffer", room, narrower(0.05, 80), -1, 0.02, -1, -1, 0, 0, -1, 0.85, kSettle},
        {"a link 10% narrower, an 80-ms buffer", room, narrower(0.10, 80), -1, 0.02, -1, -1, 0, 0, -1, 0.85, kSettle},
        {"a link 4% narrower, a 100-ms buffer", room, narrower(0.04, 100), -1, 0.02, -1, -1, 0, 0, -1, 0.85, kSettle},
        {"a link 5% narrower, a 100-ms buffer", room, narrower(0.05, 100), -1, 0.02, -1, -1, 0, 0, -1, 0.85, kSettle},
        {"a link 10% narrower, a 100-ms buffer", room, narrower(0.10, 100), -1, 0.02, -1, -1, 0, 0, -1, 0.85, kSettle},
        {"a link 4% narrower, a 150-ms buffer", room, narrower(0.04, 150), -1, 0.02, -1, -1, 0, 0, -1, 0.85, kSettle},
        {"a link 5% narrower, a 150-ms buffer", room, narrower(0.05, 150), -1, 0.02, -1, -1, 0, 0, -1, 0.85, kSettle},
        {"a link 10% narrower, a 150-ms buffer", room, narrower(0.10, 150), -1, 0.02, -1, -1, 0, 0, -1, 0.85, kSettle},
        {"a link 4% narrower, a 200-ms buffer", room, narrower(0.04, 200), -1, 0.02, -1, -1, 0, 0, -1, 0.85, kSettle},
        {"a link 5% narrower, a 200-ms buffer", room, narrower(0.05, 200), -1, 0.02, -1, -1, 0, 0, -1, 0.85, kSettle},
        {"a link 10% narrower, a 200-ms buffer", room, narrower(0.10, 200), -1, 0.02, -1, -1, 0, 0, -1, 0.85, kSettle},
        {"a link 5% narrower, a 1-packet buffer", room, packets(0.05, 1), -1, 1, -1, -1, 0, 0},
        {"a link 5% narrower, a 2-packet buffer", room, packets(0.05, 2), -1, 1, -1, -1, 0, 0},
        {"a link 5% narrower, a 3-packet buffer", room, packets(0.05, 3), -1, 1, -1, -1, 0, 0},
        // Loss that does not: the repairs cover it.
        {"8% random loss", room, lossy(0.08), -1, 0.10, -1, -1, 0, 0.9},
        {"12% random loss", room, lossy(0.12), -1, 1, -1, -1, 0, 0},
        {"20% random loss", room, lossy(0.20), -1, 1, -1, -1, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bottleneck model(row.coderKbps, ModelSeed());
        const Bottleneck::Figures f = model.Run(10000, kMinute + row.settleMs, row.path, row.settleMs);
        PrintFigures(row.name, f);
        if (row.meanWaitMs >= 0) {
            EXPECT_LE(f.meanWaitMs, row.meanWaitMs);
        }
        EXPECT_LE(f.lostShare, row.lostShare);
        if (row.maxCuts >= 0) {
            EXPECT_LE(f.cuts, row.maxCuts);
            if (f.cuts > 0) {
                EXPECT_LE(f.deepestCut, 0.16);
            }
        }
        if (row.backWithinMs >= 0 && f.cuts > 0) {
            EXPECT_GE(f.backAfterMs, 0);
            EXPECT_LE(f.backAfterMs, row.backWithinMs);
        }
        EXPECT_GE(f.leastKbps, row.leastOfCoder * row.coderKbps);
        EXPECT_GE(f.endKbps, row.endOfCoder * row.coderKbps);
        if (row.leastOfCoder > 0 || row.endOfCoder >= 0.9) {
            EXPECT_FALSE(f.halfSize);
        }
        if (row.meanOfLink >= 0) {
            const int link = row.path.policerKbps > 0 ? row.path.policerKbps : row.path.linkKbps;
            EXPECT_GE(f.meanKbps, row.meanOfLink * link);
        }
        if (row.answerWithinMs >= 0) {
            // and then stays about the link (a climb finds it again), never under the frame-rate floor
            EXPECT_GE(f.answeredAfterMs, 0);
            EXPECT_LE(f.answeredAfterMs, row.answerWithinMs);
            if (row.path.linkKbps >= Bottleneck::kRoomKbps / 10) {
                EXPECT_LE(f.mostAnsweredKbps, row.path.linkKbps * 11 / 10);
                EXPECT_GE(f.leastKbps, Bottleneck::kRoomKbps / 10);
            }
        }
        if (row.frameGapMs >= 0) {
            EXPECT_LE(f.mostFrameGapMs, row.frameGapMs);
        }
        if (row.overLinkMs >= 0) {
            EXPECT_LE(f.mostOverMs, row.overLinkMs);
        }
        if (row.settledWaitMs >= 0) {
            EXPECT_LE(f.settledWaitMs, row.settledWaitMs);
        }
        EXPECT_GE(f.mostWaitMs, row.reachedWaitMs);
    }
}

// A radio that loses in runs (a fade, a scan, a busy channel: 5-20 packets at a time) or goes
// silent for 100-400 ms: the loss does not follow the rate, so it costs none. Over the minute the
// rate stays at 90% of the room's or more, the picture at its size, with a camera's coder and with
// a screen share's slower one.
TEST(SenderFeedback, LossInRunsOrOutagesCostsNoRate) {
    struct Row {
        const char* name;
        int coderKbps;
        double burstLoss;
        double outageShare;
        double meanOfRoom = 0.9;  // the mean rate at least this share of the room's
    } rows[] = {
        {"runs of 5-20 packets, 3% lost", 460, 0.03, 0},
        {"runs of 5-20 packets, 6% lost", 460, 0.06, 0},
        {"runs of 5-20 packets, 3% lost, a 200-kbit/s coder", 200, 0.03, 0},
        // A slow coder's loss figures take 3-4 s, so at 6% nearly every one holds a run: only where
        // the loss fell in them tells runs from a policer that came.
        {"runs of 5-20 packets, 6% lost, a 200-kbit/s coder", 200, 0.06, 0},
        {"outages of 100-400 ms, 3% of the time", 460, 0, 0.03},
        {"outages of 100-400 ms, 6% of the time", 460, 0, 0.06},
        {"outages of 100-400 ms, 3%, a 200-kbit/s coder", 200, 0, 0.03},
        {"outages of 100-400 ms, 6%, a 200-kbit/s coder", 200, 0, 0.06},
    };
    // Repaired too: a repair lost in the same run fails, which must not read as a policer's bucket
    // run dry.
    for (bool repaired : {false, true}) {
        for (const Row& row : rows) {
            const std::string name = std::string(repaired ? "repaired, " : "") + row.name;
            SCOPED_TRACE(name);
            Bottleneck::Path path;
            path.burstLoss = row.burstLoss;
            path.outageShare = row.outageShare;
            path.repaired = repaired;
            Bottleneck model(row.coderKbps, ModelSeed());
            const Bottleneck::Figures f = model.Run(10000, 60000, path);
            PrintFigures(name.c_str(), f);
            // Repaired, the runs take some of the repairs instead of the packets first sent.
            if (!repaired) {
                EXPECT_GE(f.lostShare, 0.5 * (row.burstLoss + row.outageShare)) << "the path lost what the row says";
            }
            EXPECT_GE(f.meanKbps, row.meanOfRoom * Bottleneck::kRoomKbps);
            EXPECT_FALSE(f.halfSize);
        }
    }
}

// A policer of `kbps` with a bucket of `bucketMs` of its rate after 10 s on a clean path, its
// drops repaired or not; the figures of the minute after 20 s.
Bottleneck::Figures RunPolicer(int kbps, int64_t bucketMs, bool repaired) {
    const std::string name = std::string(repaired ? "repaired, " : "") + "a policer of " + std::to_string(kbps) +
                             " kbit/s, a " + std::to_string(bucketMs) + "-ms bucket";
    Bottleneck::Path path;
    path.policerKbps = kbps;
    path.bucketMs = bucketMs;
    path.repaired = repaired;
    Bottleneck model(Bottleneck::kRoomKbps, ModelSeed());
    const int64_t settleMs = 20000;
    const Bottleneck::Figures f = model.Run(10000, 60000 + settleMs, path, settleMs);
    PrintFigures(name.c_str(), f);
    return f;
}

// Policers of 150-440 kbit/s whose buckets hold from a packet (5 ms of the rate) to 2 s of it: a
// deep bucket lets more through for seconds after a cut, which tells nothing of the policer's
// rate. Over the minute after 20 s each loses under 2% at 85% of the policer or more, and whole
// pictures keep coming, never a second apart.
TEST(SenderFeedback, APolicerSettlesUnderItsRateWhateverItsBucket) {
    for (int kbps : {150, 200, 300, 400, 440}) {
        for (int64_t bucketMs : {5, 100, 500, 1000, 2000}) {
            SCOPED_TRACE(std::to_string(kbps) + " kbit/s, " + std::to_string(bucketMs) + " ms");
            const Bottleneck::Figures f = RunPolicer(kbps, bucketMs, false);
            EXPECT_LT(f.lostShare, 0.02);
            EXPECT_GE(f.meanKbps, 0.85 * kbps);
            EXPECT_LE(f.mostFrameGapMs, 1000);
        }
    }
}

// The same policers with their drops repaired, as a receiver asks them again and as the sender's
// history allows: the repairs take their share of the bucket (counted in what got through after a
// cut, where the first overload's take much of it), and one the policer drops too tells the sender
// its bucket ran dry where the climb passed it, before any loss figure can. Over the minute after
// 20 s each loses under 2% at 85% of the policer or more, and whole pictures keep coming.
TEST(SenderFeedback, APolicersBucketRunDryIsAnsweredAtItsFirstFailedRepair) {
    for (int kbps : {150, 200, 300, 400, 440}) {
        for (int64_t bucketMs : {100, 500, 1000, 2000}) {
            SCOPED_TRACE(std::to_string(kbps) + " kbit/s, " + std::to_string(bucketMs) + " ms, repaired");
            const Bottleneck::Figures f = RunPolicer(kbps, bucketMs, true);
            EXPECT_LT(f.lostShare, 0.02);
            EXPECT_GE(f.meanKbps, 0.85 * kbps);
            EXPECT_LE(f.mostFrameGapMs, 1000);
        }
    }
}

// A stall of seconds: the link stops, its buffer fills and overflows, then it carries twice the
// room's rate again with spread loss of its own from then on. The overflow's cut finds no rate
// (the link carried the rate before it); the loss after it does not follow the rate, so the rate
// is back at 90% of the room's within 30 s of the stall's end. Rows from stalls of 7 s behind buffers of 250-350 ms, where a cut of the
// loss after the overflow was once held for close to a minute.
TEST(SenderFeedback, AStallsCutIsGivenBackThroughThePathsOwnLossAfterIt) {
    struct Row {
        const char* name;
        int64_t atMs, forMs, bufferMs;
        double loss;
        bool repaired;
    };
    const Row rows[] = {
        {"a 7.4-s stall, a 313-ms buffer, then 9.8% lost", 1100, 7400, 313, 0.098, false},
        {"a 7.0-s stall, a 266-ms buffer, then 8.3% lost, repaired", 1000, 7000, 266, 0.083, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bottleneck::Coder camera;
        camera.keyFrameBytes = 7000;
        camera.fit = true;
        Bottleneck::Path path;
        path.linkKbps = 2 * Bottleneck::kRoomKbps;
        path.bufferMs = row.bufferMs;
        path.linkStops = {{row.atMs, row.forMs}};
        path.loss = row.loss;
        path.repaired = row.repaired;
        path.backFromMs = row.atMs + row.forMs;
        Bottleneck model(camera, ModelSeed());
        const Bottleneck::Figures f = model.Run(10000, 60000, path);
        PrintFigures(row.name, f);
        EXPECT_GE(f.liftedBackMs, 0);
        EXPECT_LE(f.liftedBackMs, 30000);
    }
}

// Smaller cases through the modelled bottleneck: a cap that lifts; loss on a radio in front of a
// shallow buffer, which must not hide the buffer's overflow; two of our senders behind one buffer
// (a camera and a share from one laptop); and buffers or buckets that hold a picture's packets
// only when they come spread (the pacer).
TEST(SenderFeedback, SmallerCasesOfTheModelledBottleneck) {
    struct Row {
        const char* name;
        Bottleneck::Path path;
        int secondCoderKbps = 0;
        double lostShare = 0.02;     // at most, of each sender
        double meanOfLink = -1;      // the mean rate at least this share of the link (-1: not looked at)
        int64_t liftedWithinMs = -1;  // after the lift, the rate back at 90% of the room's within (-1: not looked at)
        bool fullSize = false;        // the picture never at half size
        double mostHalfShare = 1;     // of the time at half size, at most
    };
    const int room = Bottleneck::kRoomKbps;
    auto lossBefore = [&](double share, int64_t bufferMs) {
        Bottleneck::Path path;
        path.linkKbps = int(room * (1.0 - share));
        path.bufferMs = bufferMs;
        path.loss = 0.01;
        path.lossFirst = true;
        return path;
    };
    auto lifted = [](int kbps, int64_t afterMs) {
        Bottleneck::Path path;
        path.linkKbps = kbps;
        path.liftAtMs = afterMs;
        return path;
    };
    auto shared = [](int kbps, int64_t bufferMs) {
        Bottleneck::Path path;
        path.linkKbps = kbps;
        path.bufferMs = bufferMs;
        return path;
    };
    auto policed = [](int kbps, int64_t bucketMs) {
        Bottleneck::Path path;
        path.policerKbps = kbps;
        path.bucketMs = bucketMs;
        return path;
    };
    auto heavy = [](double loss, int64_t forMs, bool repaired) {
        Bottleneck::Path path;
        path.loss = loss;
        path.clearAtMs = forMs;
        path.repaired = repaired;
        return path;
    };
    const Row rows[] = {
        // 200 kbit/s is over a third of the room's rate: the full size under the cap too, once the
        // rate came back over a third.
        {"a cap of 200 kbit/s lifted after 30 s", lifted(200, 30000), 0, 1, -1, 20000, false, 0.4},
        {"1% lost before an 80-ms buffer 4% narrower", lossBefore(0.04, 80), 0, 0.02, 0.85},
        {"1% lost before an 80-ms buffer 5% narrower", lossBefore(0.05, 80), 0, 0.02, 0.85},
        {"1% lost before an 80-ms buffer 10% narrower", lossBefore(0.10, 80), 0, 0.02, 0.85},
        {"1% lost before a 100-ms buffer 4% narrower", lossBefore(0.04, 100), 0, 0.02, 0.85},
        {"1% lost before a 100-ms buffer 5% narrower", lossBefore(0.05, 100), 0, 0.02, 0.85},
        {"1% lost before a 100-ms buffer 10% narrower", lossBefore(0.10, 100), 0, 0.02, 0.85},
        {"1% lost before a 150-ms buffer 4% narrower", lossBefore(0.04, 150), 0, 0.02, 0.85},
        {"1% lost before a 150-ms buffer 5% narrower", lossBefore(0.05, 150), 0, 0.02, 0.85},
        {"1% lost before a 150-ms buffer 10% narrower", lossBefore(0.10, 150), 0, 0.02, 0.85},
        // Each sender at least a quarter of the link, so neither is starved.
        {"two senders through one 100-ms buffer of 600 kbit/s", shared(600, 100), room, 0.02, 0.25},
        // A share whose coder makes less than it is asked, beside the camera: its few packets a
        // report read short while the camera's queue stands, so its back-offs go deeper and it
        // keeps a fifth of the link, not a quarter.
        {"two senders through one 100-ms buffer of 460 kbit/s", shared(460, 100), 200, 0.02, 0.2},
        // The link half again the rate, its buffer shorter than a picture; a policer's bucket of a
        // packet or two.
        {"a 20-ms buffer, the link half again the rate", shared(room * 3 / 2, 20), 0, 0.02, -1, -1, true},
        {"a 40-ms buffer, the link half again the rate", shared(room * 3 / 2, 40), 0, 0.02, -1, -1, true},
        {"a 60-ms buffer, the link half again the rate", shared(room * 3 / 2, 60), 0, 0.02, -1, -1, true},
        {"a policer at twice the rate, a bucket of a packet", policed(2 * room, 5), 0, 0.02, -1, -1, true},
        {"a policer a third over the rate, a bucket of two packets", policed(room * 4 / 3, 32), 0, 0.02, -1, -1, true},
        // Loss the cuts leave as it is, then none: the climb back is not held near the rates the
        // cuts went to, nor by a policer's memory (its cuts found none). A quarter of the minute
        // loses 30%: under a tenth of it all.
        {"30% lost for 15 s, then none", heavy(0.3, 15000, false), 0, 0.1, -1, 25000},
        {"30% lost for 15 s, repaired, then none", heavy(0.3, 15000, true), 0, 0.1, -1, 25000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bottleneck model(room, ModelSeed(), row.secondCoderKbps);
        const int64_t settleMs = row.liftedWithinMs >= 0 ? 0 : 10000;
        const Bottleneck::Figures f = model.Run(10000, 60000 + settleMs, row.path, settleMs);
        PrintFigures(row.name, f);
        EXPECT_LE(f.lostShare, row.lostShare);
        if (row.secondCoderKbps > 0) {
            EXPECT_LE(f.secondLostShare, row.lostShare);
        }
        if (row.meanOfLink >= 0) {
            EXPECT_GE(f.meanKbps, row.meanOfLink * row.path.linkKbps);
            if (row.secondCoderKbps > 0) {
                EXPECT_GE(f.secondMeanKbps, row.meanOfLink * row.path.linkKbps);
            }
        }
        if (row.liftedWithinMs >= 0) {
            EXPECT_GE(f.liftedBackMs, 0);
            EXPECT_LE(f.liftedBackMs, row.liftedWithinMs);
        }
        EXPECT_LE(f.halfShare, row.mostHalfShare);
        if (row.fullSize) {
            EXPECT_FALSE(f.halfSize);
            EXPECT_GE(f.meanKbps, 0.9 * room);
        }
    }
}

// Key-frame requests of two receivers of one sender: receiver 1 on a clean 40-ms path, receiver 2
// behind a queue with a round trip of 600 ms. One receiver's queue holds no request of the other,
// and a request is taken for one that crossed the last key frame only within its own receiver's
// round trip. A receiver once answered is answered again two seconds later, unless a repair of it
// failed since where its reports tell of loss; another receiver is not held by its pace.
TEST(SenderFeedback, AKeyFrameRequestWaitsOnlyForItsOwnReceiversQueueAndRoundTripAndPace) {
    enum Kind { kAsk, kAskForAll, kKeyFrame, kDue, kNotDue, kRepairFailed, kReport, kLossTold };
    struct Event {
        int64_t atMs;
        Kind kind;
        uint32_t receiver = 0;  // kAsk, kRepairFailed, kReport and kLossTold
    };
    // Receiver 1 asks every 100 ms for 4 s: a key frame at 0, 2 and 4 s, each sent at once.
    std::vector<Event> flood;
    for (int64_t at = 0; at <= 4000; at += 100) {
        flood.push_back({at, kAsk, 1});
        const bool paced = at % avmedia::KeyFrameAsks::kReceiverPaceMs == 0;
        flood.push_back({at, paced ? kDue : kNotDue});
        if (paced) flood.push_back({at, kKeyFrame});
    }
    struct Row {
        const char* name;
        std::vector<Event> events;
    } rows[] = {
        {"nothing asked, nothing due", {{0, kNotDue}}},
        {"a clean receiver is answered at once, whatever another's path shows", {{0, kAsk, 1}, {0, kDue}, {1, kNotDue}}},
        {"a receiver behind a queue waits for it, 3 s at most",
         {{0, kAsk, 2}, {0, kNotDue}, {2999, kNotDue}, {3000, kDue}, {3001, kNotDue}}},
        {"a clean receiver asking meanwhile is answered at once", {{0, kAsk, 2}, {0, kNotDue}, {100, kAsk, 1}, {100, kDue}}},
        {"a request within its receiver's round trip after the last key frame crossed it",
         {{0, kKeyFrame}, {100 + 39, kAsk, 1}, {200, kNotDue}, {300, kNotDue}}},
        {"after its own round trip it is answered, though another's is longer",
         {{0, kKeyFrame}, {100 + 40, kAsk, 1}, {200, kDue}}},
        {"one request of several after its round trip is enough",
         {{0, kKeyFrame}, {50, kAsk, 1}, {150, kAsk, 3}, {200, kDue}}},
        {"a receiver behind a queue when the key frame went may have lost it",
         {{0, kKeyFrame}, {10, kAsk, 2}, {10, kNotDue}, {3010, kDue}}},
        {"a new publication is answered at once", {{0, kKeyFrame}, {1, kAskForAll}, {1, kDue}}},
        {"a receiver answered asks again: two seconds after its answer",
         {{0, kAsk, 1}, {0, kDue}, {0, kKeyFrame}, {500, kAsk, 1}, {500, kNotDue}, {1999, kNotDue}, {2000, kDue}}},
        {"a receiver asking without end: one key frame per two seconds", flood},
        {"a repair failed since its answer lets its next request through, once, paid by the pace after",
         {{0, kAsk, 1}, {0, kDue}, {0, kKeyFrame}, {250, kLossTold, 1}, {300, kRepairFailed, 1}, {400, kAsk, 1},
          {400, kDue}, {400, kKeyFrame}, {600, kAsk, 1}, {600, kNotDue}, {2400, kNotDue}, {3999, kNotDue},
          {4000, kDue}}},
        {"a failed repair to a receiver that tells no loss is a second ask of a packet it got",
         {{0, kAsk, 1}, {0, kDue}, {0, kKeyFrame}, {300, kRepairFailed, 1}, {400, kAsk, 1}, {400, kNotDue},
          {1999, kNotDue}, {2000, kDue}}},
        {"its loss told after the failed repair lets the waiting request through",
         {{0, kAsk, 1}, {0, kDue}, {0, kKeyFrame}, {300, kRepairFailed, 1}, {400, kAsk, 1}, {400, kNotDue},
          {700, kLossTold, 1}, {700, kDue}}},
        {"loss told too long before does not",
         {{0, kLossTold, 1}, {5100, kAsk, 1}, {5100, kDue}, {5100, kKeyFrame}, {5300, kRepairFailed, 1},
          {5400, kAsk, 1}, {5400, kNotDue}, {7100, kDue}}},
        {"repairs failing without end: one key frame ahead of the pace, never two",
         {{-100, kLossTold, 1}, {0, kAsk, 1}, {0, kDue}, {0, kKeyFrame}, {300, kRepairFailed, 1}, {400, kAsk, 1}, {400, kDue},
          {400, kKeyFrame}, {500, kRepairFailed, 1}, {600, kAsk, 1}, {600, kNotDue}, {1999, kNotDue}, {2000, kDue},
          {2000, kKeyFrame}, {2100, kRepairFailed, 1}, {2200, kAsk, 1}, {2200, kNotDue}, {3999, kNotDue},
          {4000, kDue}}},
        {"a receiver behind a queue when its key frame went may have lost it: asked again, it is not paced",
         {{0, kAsk, 2}, {0, kNotDue}, {3000, kDue}, {3000, kKeyFrame}, {3500, kAsk, 2}, {3500, kNotDue},
          {6499, kNotDue}, {6500, kDue}}},
        {"a receiver that sent no report for a while comes back one ahead of its pace",
         {{0, kAsk, 1}, {0, kDue}, {0, kKeyFrame}, {100, kReport, 1}, {1600, kReport, 1}, {1700, kAsk, 1},
          {1700, kDue}, {1700, kKeyFrame}, {1800, kReport, 1}, {1900, kAsk, 1}, {1900, kNotDue}, {3999, kNotDue},
          {4000, kDue}}},
        {"one that reports as ever does not",
         {{0, kAsk, 1}, {0, kDue}, {0, kKeyFrame}, {100, kReport, 1}, {600, kReport, 1}, {1100, kReport, 1},
          {1200, kAsk, 1}, {1200, kNotDue}, {2000, kDue}}},
        {"another receiver's failed repair does not",
         {{0, kAsk, 1}, {0, kDue}, {0, kKeyFrame}, {300, kRepairFailed, 3}, {400, kAsk, 1}, {400, kNotDue}}},
        {"another receiver is new and answered at once; its key frame answers the waiting one too",
         {{0, kAsk, 1}, {0, kDue}, {0, kKeyFrame}, {300, kAsk, 1}, {300, kNotDue}, {400, kAsk, 3}, {400, kDue},
          {400, kKeyFrame}, {2000, kNotDue}, {2300, kAsk, 1}, {2300, kNotDue}, {2400, kDue}}},
        {"a new publication is answered within a receiver's pace",
         {{0, kAsk, 1}, {0, kDue}, {0, kKeyFrame}, {300, kAskForAll}, {300, kDue}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RateController rate = StartedAt(500);
        const int64_t start = 10000;
        const int rtt2[] = {20, 20, 300, 600};  // receiver 2's queue grows, short of what was sent
        for (int i = 0; i < 4; ++i) {
            rate.OnReport(1, 0, 40, rate.BitrateKbps(), rate.BitrateKbps());
            rate.OnReport(2, 0, rtt2[i], i < 2 ? rate.BitrateKbps() : 100, rate.BitrateKbps());
            rate.Update(start - 2000 + i * 500);
        }
        ASSERT_TRUE(rate.Queued(2));
        ASSERT_FALSE(rate.Queued(1));
        ASSERT_EQ(rate.RoundTripMs(1), 40);
        avmedia::KeyFrameAsks asks;
        for (const Event& e : row.events) {
            SCOPED_TRACE(e.atMs);
            const int64_t at = start + e.atMs;
            switch (e.kind) {
            case kAsk: asks.Ask(e.receiver, at); break;
            case kAskForAll: asks.AskForAll(); break;
            case kKeyFrame: asks.OnKeyFrame(at, 100, rate); break;
            case kDue: EXPECT_TRUE(asks.Due(at, rate)); break;
            case kNotDue: EXPECT_FALSE(asks.Due(at, rate)); break;
            case kRepairFailed: asks.OnRepairFailed(e.receiver); break;
            case kReport: asks.OnReport(e.receiver, at); break;
            case kLossTold:
                // Two first sendings lost since its last report.
                rate.OnReport(e.receiver, -1, 40, rate.BitrateKbps(), rate.BitrateKbps(), -1, 2);
                rate.Update(at);
                break;
            }
        }
    }
}

// A repair that failed to a receiver whose policer's loss followed the rate before, with the rate
// back there and its round trip calm: its bucket ran dry. The rate dips at once, and for
// RateController::kDryMs that receiver's key frame waits, answered then even where it asked
// before the last key frame could have reached it (it lost that one to the empty bucket). A
// repair that failed to a receiver whose loss never followed the rate costs nothing.
TEST(SenderFeedback, ARepairThatFailedWhereAPolicersLossWasDipsTheRateAndHoldsTheKeyFrame) {
    RateController rate = StartedAt(500);
    int64_t t = 0;
    auto second = [&](int lost1) {
        for (int half = 0; half < 2; ++half) {
            t += 500;
            const int kbps = rate.BitrateKbps();
            rate.OnReport(1, half ? lost1 : -1, 20, kbps, kbps, t - 1000, half ? -1 : 0);
            rate.OnReport(2, half ? 0 : -1, 20, kbps, kbps, t - 1000, half ? -1 : 0);
            rate.Update(t);
        }
    };
    second(0);
    second(0);
    second(26);  // receiver 1's loss: under what got through
    const int cut = rate.BitrateKbps();
    ASSERT_LT(cut, 500);
    second(0);
    second(0);  // none lost after the cut, twice: it followed the rate
    second(0);
    ASSERT_GE(rate.BitrateKbps(), cut);
    const int kbps = rate.BitrateKbps();

    rate.OnRepairFailed(2);  // never lost where the rate did
    t += 100;
    rate.Update(t);
    EXPECT_EQ(rate.BitrateKbps(), kbps);
    EXPECT_FALSE(rate.Dry(2));

    avmedia::KeyFrameAsks asks;
    asks.OnKeyFrame(t, 100, rate);
    rate.OnRepairFailed(1);
    t += 50;
    rate.Update(t);
    EXPECT_EQ(rate.BitrateKbps(), int(kbps * avmedia::RateAdjuster::kDryCut * avmedia::RateAdjuster::kDip));
    EXPECT_TRUE(rate.Dry(1));
    asks.Ask(1, t);
    EXPECT_FALSE(asks.Due(t, rate));
    t += RateController::kDryMs;
    rate.Update(t);
    EXPECT_FALSE(rate.Dry(1));
    EXPECT_TRUE(asks.Due(t, rate));
}

// The same receiver, its policer's loss having followed the rate, whose path then loses a packet
// now and then of its own: a repair lost again while that loss goes on (told for over
// RateController::kLossGoesOnMs) is the path's, and costs nothing, unless another is lost within
// kFailedAgainMs (a dry bucket drops a key frame's repairs one after another). Loss that began
// just now after a quiet spell is a dry bucket's at its first lost repair, as the climb passing
// the policer empties it.
TEST(SenderFeedback, ARepairLostWhileThePathsOwnLossGoesOnIsNoDryBucketUnlessAnotherFollows) {
    struct Row {
        const char* name;
        int64_t lossForMs;     // the receiver told a packet lost in each report this long before
        int64_t againAfterMs;  // a second repair lost this long after the first (-1: none)
        bool dryAtFirst, dryAtSecond;
    } rows[] = {
        {"own loss going on, one repair lost", 4000, -1, false, false},
        {"own loss going on, two repairs lost a second apart", 4000, 1000, false, true},
        {"own loss going on, two repairs lost further apart", 4000, RateController::kFailedAgainMs + 500, false, false},
        {"loss just begun after a quiet spell", 1000, -1, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RateController rate = StartedAt(500);
        int64_t t = 0;
        auto report = [&](int fractionLost, int newlyLost) {
            t += 500;
            const int kbps = rate.BitrateKbps();
            rate.OnReport(1, fractionLost, 20, kbps, kbps, t - 1000, newlyLost);
            rate.Update(t);
        };
        for (int i = 0; i < 5; ++i) report(i == 4 ? 26 : -1, i == 4 ? -1 : 0);  // loss under what got through
        ASSERT_LT(rate.BitrateKbps(), 500);
        for (int i = 0; i < 6; ++i) report(i % 2 ? 0 : -1, i % 2 ? -1 : 0);  // none lost after the cut
        for (int64_t ms = 0; ms < row.lossForMs; ms += 500) report(-1, 1);
        // A repair lost again: whether it was read as a dry bucket, the rate dipping.
        auto repairLost = [&](bool dry) {
            const int kbps = rate.BitrateKbps();
            rate.OnRepairFailed(1);
            t += 50;
            rate.Update(t);
            EXPECT_EQ(rate.Dry(1), dry);
            EXPECT_EQ(rate.BitrateKbps() < kbps, dry);
        };
        repairLost(row.dryAtFirst);
        if (row.againAfterMs < 0) continue;
        t += row.againAfterMs;
        rate.Update(t);
        repairLost(row.dryAtSecond);
    }
}

// One sender, 20 s at 15 frames a second of 4 packets, and a receiver that asks for a key frame
// every 100 ms without end: one on a clean path whose reports may tell of any loss (they are not
// read for key frames), and one that loses 5% of what comes to it, the retransmissions too, and
// asks again for each packet it misses (40 ms round trip, three times at most). Its repairs come
// from the sender's history; what the history tells of repairs that failed lets its next request
// through. Every receiver gets each key frame the one encoder codes.
TEST(SenderFeedback, AReceiverThatLosesOrAsksWithoutEndCostsEveryoneAKeyFramePerTwoSeconds) {
    struct Row {
        const char* name;
        double loss;
    } rows[] = {
        {"a receiver asking without end", 0},
        {"a receiver losing 5% and asking without end", 0.05},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RateController rate = StartedAt(460);
        avmedia::KeyFrameAsks asks;
        RtpHistory history;
        std::mt19937 random(93);
        std::bernoulli_distribution lost(row.loss);
        struct Ask {
            int64_t atMs;
            uint16_t seq;
            int times;
        };
        std::deque<Ask> nacks;  // arriving at the sender
        constexpr int64_t kRoundTripMs = 40, kSpanMs = 20000;
        uint16_t seq = 0;
        int keyFrames = 0, failed = 0, lostPackets = 0;
        Resent resent;
        for (int64_t t = 0; t < kSpanMs; ++t) {
            if (t % 100 == 0) asks.Ask(1, t);
            while (!nacks.empty() && nacks.front().atMs <= t) {
                const Ask ask = nacks.front();
                nacks.pop_front();
                bool repairFailed = false;
                const size_t before = resent.packets.size();
                history.Resend(1, {ask.seq}, t, resent.Fn(), kRoundTripMs, &repairFailed);
                if (repairFailed) {
                    ++failed;
                    asks.OnRepairFailed(1);
                }
                // Lost again: asked again a round trip later, three times at most.
                if (resent.packets.size() > before && lost(random) && ask.times < 3)
                    nacks.push_back({t + kRoundTripMs, ask.seq, ask.times + 1});
            }
            if (t % 66 != 0) continue;
            const bool key = asks.Due(t, rate);
            if (key) {
                ++keyFrames;
                asks.OnKeyFrame(t, 20, rate);
            }
            for (int i = 0; i < 4; ++i, ++seq) {
                history.Add(Packet(seq, 1000).data(), 1000, t);
                if (!lost(random)) continue;
                ++lostPackets;
                nacks.push_back({t + kRoundTripMs, seq, 1});
            }
        }
        std::printf("%-46s %d key frames in 20 s, %d packets lost, %d repairs failed\n", row.name, keyFrames,
                    lostPackets, failed);
        // Its first answer, then one per 2 s, and one per repair that failed.
        EXPECT_LE(keyFrames, 1 + kSpanMs / avmedia::KeyFrameAsks::kReceiverPaceMs + failed);
        EXPECT_LE(failed, lostPackets / 10);
    }
}

// A receiver behind a policer whose bucket is smaller than a key frame at the full size loses
// every one and asks again at its pace: after three in a row, each answered within half a second
// of its pace after the one before, with its reports telling of loss, the sender codes at half the size (a key frame a
// quarter as large) for a minute since. A receiver telling no loss asks for what it got (a member
// forging requests on a clean path), and one asking seconds apart lost no key frame in a row.
TEST(SenderFeedback, AReceiverWhoseKeyFramesNeverReachItGetsThemAtHalfSize) {
    using avmedia::KeyFrameAsks;
    using avmedia::RateAdjuster;
    struct Row {
        const char* name;
        int lostOf256;     // its reports' loss figure
        int64_t everyMs;   // it asks this often, each answered with a key frame
        bool lost;         // the key frames are told lost after three
    } rows[] = {
        {"asks at its pace, telling loss", 60, KeyFrameAsks::kReceiverPaceMs, true},
        {"asks at its pace, telling none", 0, KeyFrameAsks::kReceiverPaceMs, false},
        // A stall every 4 s: the key frame of each arrives, and the next stall asks again.
        {"asks at each stall 4 s apart, telling loss", 60, 4000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RateController rate = StartedAt(460);
        KeyFrameAsks asks;
        int64_t t = 0;
        int keyFrames = 0;
        for (int i = 0; i < KeyFrameAsks::kLostKeyFrames; ++i) {
            EXPECT_FALSE(asks.KeyFramesLost(t));
            t += row.everyMs;
            rate.OnReport(1, row.lostOf256, 40, 400, 460, -1, row.lostOf256 > 0 ? 3 : 0);
            rate.Update(t);
            asks.Ask(1, t);
            if (asks.Due(t, rate)) {
                ++keyFrames;
                asks.OnKeyFrame(t, 100, rate);
            }
        }
        ASSERT_EQ(keyFrames, KeyFrameAsks::kLostKeyFrames);
        EXPECT_EQ(asks.KeyFramesLost(t), row.lost);
        EXPECT_FALSE(asks.KeyFramesLost(t + KeyFrameAsks::kLostWithinMs + 1));
        if (!row.lost) continue;
        // The size halves at once, whatever the rate, and the full size comes back only once it was
        // told no more for a minute, and the rate held over a third since as after any half size.
        const int64_t toldMs = t;
        rate.OnKeyFramesLost(toldMs);
        rate.Update(t += 100);
        EXPECT_EQ(rate.Scale(), 2);
        while (t < toldMs + RateAdjuster::kKeyLostMs - 100) {
            rate.OnReport(1, 0, 40, 460, 460, -1, 0);
            rate.Update(t += 500);
            ASSERT_EQ(rate.Scale(), 2) << t;
        }
        int64_t fullAtMs = -1;
        for (; t < toldMs + RateAdjuster::kKeyLostMs + 2 * RateAdjuster::kGrowHeldMs && fullAtMs < 0; t += 500) {
            rate.OnReport(1, 0, 40, 460, 460, -1, 0);
            rate.Update(t);
            if (rate.Scale() == 1) fullAtMs = t;
        }
        EXPECT_GE(fullAtMs, toldMs + RateAdjuster::kKeyLostMs + RateAdjuster::kGrowHeldMs);
    }
}

// A receiver's report block: the highest packet it got, the packets it lost, and the sender
// report it names with the delay since (1/65536 s).
RtcpReportBlock BlockOf(uint32_t highest, int32_t lost, uint32_t lsr = 0, uint32_t dlsr = 0) {
    RtcpReportBlock b;
    b.highestSeq = highest;
    b.cumulativeLost = lost;
    b.lastSenderReport = lsr;
    b.delaySinceSenderReport = dlsr;
    return b;
}

// The round trip from the sender reports a block names, or from the highest packet it says
// arrived; the rate that got through from the packets a receiver says arrived since its previous
// block, at the sizes they were sent with, and the rate they were sent at; and the loss over a
// second and kLossPackets packets at least, from the cumulative counts.
TEST(SenderFeedback, TheMeterTellsEachReceiversRoundTripAndRateThatGotThrough) {
    ReportMeter meter;
    for (uint16_t seq = 65530; seq != 40; ++seq) meter.OnSent(seq, 1000, 500);
    meter.OnSent(41, 1000, 5000);
    for (uint16_t seq = 42; seq != 142; ++seq) meter.OnSent(seq, 1000, 5500);
    meter.OnSenderReport(0xABCD0000, 1000);
    meter.OnSenderReport(0xABCE0000, 2000);
    struct Row {
        const char* name;
        uint32_t receiver;
        RtcpReportBlock block;
        int64_t nowMs;
        int rttMs, kbps, lost;
        int sentKbps = -1;  // of the packets counted for kbps; -1 when they were all sent at once
    } rows[] = {
        {"a receiver's first block tells no rate yet", 1, BlockOf(65535, 0, 0xABCD0000, 65536), 2250, 250, -1, -1},
        // 10 packets of 1000 bytes over the wrap, 2 of them lost, in 500 ms.
        {"packets that arrived at their sizes", 1, BlockOf(0x10009, 2, 0xABCE0000, 32768), 2750, 250, 128, -1},
        {"another receiver counts apart", 2, BlockOf(0x10000, 5), 2750, -1, -1, -1},
        {"a block sooner than 450 ms tells no rate", 1, BlockOf(0x1000B, 2), 2850, -1, -1, -1},
        // Counted from the block at 2750: 4 packets, none lost, in 500 ms; a second after the
        // first block, but 14 packets are too few to tell a loss.
        {"and the next counts from the older one", 1, BlockOf(0x1000D, 2), 3250, -1, 64, -1},
        {"a sender report not sent names no round trip", 1, BlockOf(0x1000E, 2, 0x12345678, 0), 3300, -1, -1, -1},
        {"a delay since longer than its age is no round trip", 1, BlockOf(0x1000F, 2, 0xABCE0000, 3 * 65536), 3600, -1, -1, -1},
        // 6 packets in 650 ms.
        {"duplicates do not make more than was sent", 1, BlockOf(0x10013, -10), 3900, -1, 73, -1},
        {"a jump past the sizes known starts over", 1, BlockOf(0x20013, 0), 4200, -1, -1, -1},
        {"nothing new tells nothing", 1, BlockOf(0x20013, 0), 4500, -1, -1, -1},
        // 20..39 and 41 sent, 40 never: 21 packets from 500 ms (19, the last counted) to 5000.
        {"the highest packet, sent after the report named, is the fresher probe", 1,
         BlockOf(0x20029, 0, 0xABCE0000, 65536), 5300, 300, 152, -1, 37},
        // 42..141 sent in 500 ms, 5 of them lost; 122 packets since the start over: 5 lost of them.
        {"the loss is told once kLossPackets were counted", 1, BlockOf(0x2008D, 5), 6500, 1000, 633, 10, 1600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const avmedia::PathReport path = meter.OnBlock(row.receiver, row.block, row.nowMs);
        EXPECT_EQ(path.rttMs, row.rttMs);
        EXPECT_EQ(path.receivedKbps, row.kbps);
        EXPECT_EQ(path.lostOf256, row.lost);
        EXPECT_EQ(path.sentKbps, row.sentKbps);
    }
    // The last round trip told, for the pace of the receiver's retransmissions.
    EXPECT_EQ(meter.RoundTripMs(1), 1000);
    EXPECT_EQ(meter.RoundTripMs(2), -1);
    EXPECT_EQ(meter.RoundTripMs(9), -1);
}

// Between loss figures each block tells the packets lost of those new since the previous block;
// a figure waits a second from the receiver's first block, however many were lost meanwhile.
TEST(SenderFeedback, TheMeterTellsWhatWasNewlyLostBetweenLossFigures) {
    ReportMeter meter;
    for (uint16_t seq = 1; seq <= 300; ++seq) meter.OnSent(seq, 1000, 500);
    struct Row {
        const char* name;
        RtcpReportBlock block;
        int64_t nowMs;
        int newlyLost, lost;
        size_t resentBefore = 0;  // bytes sent again to the receiver before the block
        int resentKbps = -1;
    } rows[] = {
        {"a first block tells nothing (and what was sent again before it counts nowhere)", BlockOf(100, 0), 1000,
         -1, -1, 1000},
        {"3 of 10 new lost", BlockOf(110, 3), 1500, 3, -1, 3000},
        {"20 of 120 new lost, sooner than a second after the first block", BlockOf(230, 23), 1700, 20, -1},
        {"nothing new tells nothing", BlockOf(230, 23), 1800, -1, -1},
        // 140 packets since the first block, 23 lost of them; 5000 bytes sent again over the second.
        {"a second after the first block the loss is told, and what was sent again over it",
         BlockOf(240, 23), 2000, -1, 23 * 256 / 140, 2000, 40},
        {"and counted afresh after it", BlockOf(250, 23), 2500, 0, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.resentBefore > 0) meter.OnResent(1, row.resentBefore);
        const avmedia::PathReport path = meter.OnBlock(1, row.block, row.nowMs);
        EXPECT_EQ(path.newlyLost, row.newlyLost);
        EXPECT_EQ(path.lostOf256, row.lost);
        EXPECT_EQ(path.resentKbps, row.resentKbps);
    }
}

// A loss figure tells whether its loss came in runs: in at most half of its blocks, two packets or
// more in each lossy block. Paced packets through a policer or a full buffer are lost one at a
// time, in most blocks.
TEST(SenderFeedback, TheMeterTellsWhetherAFiguresLossCameInRuns) {
    struct Row {
        const char* name;
        std::vector<int> lost;  // in each block of 25 packets, after a first block
        bool inRuns;
    } rows[] = {
        {"one run in one block of four", {0, 12, 0, 0}, true},
        {"an outage over two blocks of four", {0, 6, 5, 0}, true},
        {"a figure the run ends at once", {0, 11}, true},
        {"one a block, in every block", {1, 1, 1, 1}, false},
        {"one every other block", {1, 0, 1, 0}, false},
        {"in every block, many", {6, 6, 6, 6}, false},
        {"in three blocks of four", {4, 4, 4, 0}, false},
        // A key frame's burst into a policer, beside the one-at-a-time loss of the rate over it.
        {"a run and a single loss", {0, 12, 1, 0}, false},
        {"one block alone tells not where", {11}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReportMeter meter;
        for (uint16_t seq = 1; seq <= 400; ++seq) meter.OnSent(seq, 1000, 500);
        meter.OnBlock(1, BlockOf(25, 0), 1000);
        int lost = 0;
        avmedia::PathReport path;
        for (size_t i = 0; i < row.lost.size(); ++i) {
            lost += row.lost[i];
            // The figure is told at the last block: 100 packets, or 10 lost.
            const bool last = i + 1 == row.lost.size();
            path = meter.OnBlock(1, BlockOf(uint32_t(25 * (i + 2)), lost), last ? 2000 : 1100 + int64_t(i));
            if (!last) {
                EXPECT_EQ(path.lostOf256, -1) << "a figure before the last block";
            }
        }
        ASSERT_GE(path.lostOf256, 0);
        EXPECT_EQ(path.lossInRuns, row.inRuns);
    }
}

}  // namespace

