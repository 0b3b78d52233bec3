// The rate controller's three parts, each alone: what the delay detector reads of a receiver's
// round trips, what the loss reader tells of its loss figures, and how the rate adjuster moves the
// rate for what they told. The whole controller goes through the modelled bottleneck in
// SenderFeedbackTest.
#include "CoderFit.h"
#include "DelayDetector.h"
#include "LossReader.h"
#include "Pacer.h"
#include "RateAdjuster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using avmedia::DelayDetector;
using avmedia::LossReader;
using avmedia::RateAdjuster;

// Clean figures every 500 ms from `fromMs` to `toMs`, the round trip at its least.
void CleanFigures(RateAdjuster& rate, int64_t fromMs, int64_t toMs) {
    for (int64_t t = fromMs; t <= toMs; t += 500) {
        rate.Reported();
        rate.Figure(t);
        rate.Queue(0, false);
        rate.Apply({}, t);
    }
}

// Reports every 500 ms: the round trip, and the share of what was sent that got through; the row's
// reading is checked at the last one.
TEST(RateControlParts, TheDelayDetectorTellsAQueueAFirstCutAndAStallThatPassed) {
    struct Report {
        int rttMs;
        double through = 1.0;
        bool standing = false;
        int fractionLost = 0;
    };
    struct Row {
        const char* name;
        std::vector<Report> reports;
        bool queued, firstCut, passed;
        int queueMs;
    };
    auto flat = [](int count, Report report) { return std::vector<Report>(size_t(count), report); };
    auto join = [](std::vector<Report> a, const std::vector<Report>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<Report> growing = flat(10, {40});
    for (int i = 1; i <= 8; ++i) growing.push_back({40 + 30 * i});
    const Row rows[] = {
        {"a path at its least", flat(10, {40}), false, false, false, 0},
        {"a round trip that grows for seconds is a queue", growing, true, false, false, 240},
        {"a rise seen once with less getting through is a first cut", join(flat(10, {40}), {{400, 0.5}}), false, true,
         false, 360},
        {"and once only while it lasts", join(flat(10, {40}), {{400, 0.5}, {400, 1.0}}), false, false, false, 360},
        {"a rise gone, the round trip back at the least: the stall passed",
         join(flat(10, {40}), {{400, 0.5}, {40, 1.0}}), false, false, true, 0},
        {"two reports short of what was sent with the round trip up: a queue",
         join(flat(10, {40}), {{400, 0.5}, {400, 0.5}}), true, false, false, 360},
        {"a tenth lost with the round trip up: the buffer overflows", join(flat(10, {40}), {{400, 1.0, false, 26}}),
         true, false, false, 360},
        {"a full buffer that stood, its round trip flat, less getting through: still a queue",
         join(flat(10, {40}), {{400, 0.95, true}}), true, false, false, 360},
        {"a longer route, standing clean for seconds, becomes the least", join(flat(10, {40}), flat(10, {240})), false,
         false, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DelayDetector detector;
        DelayDetector::Reading reading;
        int64_t now = 0;
        for (const Report& r : row.reports) {
            DelayDetector::Report report;
            report.rttMs = r.rttMs;
            report.sentKbps = 400;
            report.receivedKbps = int(400 * r.through);
            report.fractionLost = r.fractionLost;
            report.standing = r.standing;
            now += 500;
            reading = detector.Read(report, now);
        }
        EXPECT_EQ(reading.queued, row.queued);
        EXPECT_EQ(reading.firstCut, row.firstCut);
        EXPECT_EQ(reading.passed, row.passed);
        EXPECT_EQ(detector.QueueMs(), row.queueMs);
    }
}

// Loss figures a second apart, each row's verdict checked at its last figure. The rate they are read
// against follows the verdicts as the adjuster would: a congestion cut goes under what got through
// and is the last cut; a cut given back has the rate before it again.
TEST(RateControlParts, TheLossReaderTakesLossAsCongestionOnlyOnEvidence) {
    using V = LossReader::Verdict;
    struct Figure {
        int lost;  // of 256
        int sentKbps = 460;
        bool risen = false;
        bool queued = false;
        int64_t afterMs = 1000;  // after the figure before
        bool inRuns = false;
        int climbedTo = 0;  // the rate the climb took it back to before the figure (0: as the verdicts left it)
        int resentKbps = -1;  // sent again over the figure
        bool none = false;    // a report without a figure, `lost` of its new packets lost
        bool momentary = false;  // risen, but a report within the figure's span was calm
        bool gone = false;       // the adjuster let the policer go before it (a tenth over its ceiling got through)
    };
    struct Row {
        const char* name;
        std::vector<Figure> figures;
        V verdict;
        double kbps = -1;  // the answer's rate (-1: not looked at)
        bool followed = false;  // the last figure tells the cut's loss followed the rate
        double startKbps = 460;  // the rate asked at first
        double leastKbps = 0;    // the least the rate may go to
        double foundKbps = -1;   // the answer's found rate (-1: not looked at)
        double startFoundKbps = 0;  // the rate a back-off found before the figures (a queue's)
    };
    const std::vector<Figure> carried(3, Figure{0});  // three clean figures at 460
    auto then = [&](std::vector<Figure> more) {
        std::vector<Figure> all = carried;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Row rows[] = {
        {"a clean figure", then({{0}}), V::kClean},
        {"a run at a rate the path carried holds the climb only", then({{26}}), V::kRun},
        {"loss at a rate the path never carried is congestion, under what got through", {{26}}, V::kCongested,
         0.95 * 460 * (1 - 26 / 256.0)},
        {"only two clean figures there: not yet carried", {{0}, {0}, {26}}, V::kCongested},
        {"clean figures at a lower rate do not carry a higher one", {{0, 300}, {0, 300}, {0, 300}, {26}},
         V::kCongested},
        // A path that loses 1-2% of its own: at a low rate two packets of a figure read over 2%.
        {"a few per cent at a new rate where most clean figures lost some: the path's own",
         {{2, 300}, {4, 300}, {0, 300}, {2, 300}, {9}}, V::kOnTheWay},
        {"where they lost nothing: congestion", {{0, 300}, {0, 300}, {0, 300}, {0, 300}, {9}}, V::kCongested},
        {"where two of them lost some: not yet told", {{2, 300}, {0, 300}, {4, 300}, {0, 300}, {0, 300}, {9}},
         V::kCongested},
        {"with the round trip risen: a buffer's", {{2, 300}, {4, 300}, {2, 300}, {9, 460, true}}, V::kCongested},
        {"4% or more: congestion still", {{2, 300}, {4, 300}, {2, 300}, {11}}, V::kCongested},
        {"loss every figure for 4 s at a carried rate: the path changed", then({{26}, {26}, {26}, {26}, {26}}),
         V::kCongested},
        {"and two clean figures after its cut: the loss followed the rate",
         then({{26}, {26}, {26}, {26}, {26}, {0}, {0}}), V::kClean, -1, true},
        // A policer that comes under the rate drops most of it, spread: held as runs for 4 s it
        // cost as much as it took to answer.
        {"a third lost three figures on end at a carried rate: a limit came", then({{80}, {90}, {80}}),
         V::kCongested, 0.95 * 460 * (1 - 80 / 256.0)},
        {"two such figures: runs still", then({{80}, {90}}), V::kRun},
        {"under a third on the mean: runs still", then({{80}, {60}, {80}}), V::kRun},
        {"a third in runs: an outage's, runs still",
         then({{80, 460, false, false, 1000, true}, {90, 460, false, false, 1000, true},
               {80, 460, false, false, 1000, true}}),
         V::kRun},
        // A few per cent every figure: short runs of a radio's may fall in every figure for
        // seconds, and two figures without one at the lower rate are chance. Read as a policer's,
        // the loss there was congestion again for a minute.
        {"a few per cent every figure for 4 s, two clean figures after its cut: maybe gaps between runs",
         then({{13}, {13}, {13}, {13}, {13}, {0}, {0}}), V::kClean, -1, false},
        {"four: the loss followed the rate", then({{13}, {13}, {13}, {13}, {13}, {0}, {0}, {0}, {0}}), V::kClean, -1,
         true},
        // A cap behind a buffer found 420; it lifted, and the path loses 1-2.5% of its own.
        {"spread loss under the rate a back-off found, at a carried rate: the path's own",
         then({{13, 380}}), V::kOnTheWay, -1, false, 400, 0, -1, 420},
        {"and learned: as much over that rate is repaired too", then({{13, 380}, {0}, {13, 410}}), V::kOnTheWay, -1,
         false, 400, 0, -1, 420},
        {"at about that rate, unlearned: runs still", then({{13, 410}}), V::kRun, -1, false, 400, 0, -1, 420},
        {"with the round trip risen: a buffer's", then({{13, 380, true}}), V::kCongested, -1, false, 400, 0, -1, 420},
        {"a tenth or more: runs still", then({{26, 380}}), V::kRun, -1, false, 400, 0, -1, 420},
        {"two lossy figures 4 s apart (a slow coder's) at a carried rate: runs still",
         then({{26}, {26, 460, false, false, 4000}}), V::kRun},
        {"loss in runs every figure for 4 s at a carried rate: still runs",
         then({{26, 460, false, false, 1000, true}, {26, 460, false, false, 1000, true},
               {26, 460, false, false, 1000, true}, {26, 460, false, false, 1000, true},
               {26, 460, false, false, 1000, true}}),
         V::kRun},
        {"loss in runs at a rate the path never carried: runs", {{26, 460, false, false, 1000, true}}, V::kRun},
        // A policer's empty bucket drops a key frame's burst in a run too.
        {"loss in runs back where this path's loss followed the rate: congestion",
         {{26}, {0}, {0}, {26, 460, false, false, 1000, true, 460}}, V::kCongested},
        {"loss in runs under where it was lost: runs", {{26}, {0}, {0}, {26, 405, false, false, 1000, true, 405}},
         V::kRun},
        {"where it was lost is the rate its last cut was from",
         {{26}, {26}, {10}, {0}, {0}, {26, 370, false, false, 1000, true, 370}}, V::kCongested},
        // A policer's bucket stays empty after a cut that was not deep enough.
        {"after the cut it cost, as much lost: further down, not given back",
         {{26}, {0}, {0}, {26, 460, false, false, 1000, true, 460}, {26}, {26}}, V::kCongested},
        {"a round trip risen with the loss: a buffer filling, at once", then({{26, 460, true}}), V::kCongested},
        {"even with the loss in runs", {{26, 460, true, false, 1000, true}}, V::kCongested},
        // A radio retrying adds its delay to the run it loses, for a moment.
        {"but runs with the round trip risen for a moment: runs",
         {{26, 460, true, false, 1000, true, 0, -1, false, true}}, V::kRun},
        {"not spread loss", {{26, 460, true, false, 1000, false, 0, -1, false, true}}, V::kCongested},
        {"behind a queue: its overflow, which the queue's back-off answers", then({{26, 460, false, true}}),
         V::kOverflow},
        {"the figure after a cut counts packets sent before it", {{26}, {26}}, V::kStale},
        {"as much lost at the lower rate: the way's, the cut given back", {{26}, {26}, {26}}, V::kGivenBack, 460},
        {"more lost at the lower rate: no loss of the rate, the cut given back", {{13}, {13}, {48}}, V::kGivenBack,
         460},
        // A policer met at full rate: its repairs keep the loss up after the first cut.
        {"as much lost after an overload's loss fell to a fraction: given back only to that cut",
         {{156}, {156}, {48}, {40}, {40}}, V::kGivenBack, 0.95 * 460 * (1 - 156 / 256.0)},
        // A stall overflows a buffer with the round trip up; the path's own spread loss after it
        // is left as it was by the cuts.
        {"about as much after a stall's overflow and a cut: given back to the rate before the stall",
         {{218, 460, true},
          {31, 460, false, false, 2000},
          {18, 460, false, false, 2000},
          {42, 460, false, false, 2000}},
         V::kGivenBack, 460},
        {"a fraction of it after a stall's overflow, then more lower: given back to the rate before the stall",
         {{218, 460, true}, {21, 460, false, false, 2000}, {40, 460, false, false, 2000}}, V::kGivenBack, 460},
        {"more lost at the lower rate, over a fifth: a policer's bucket run dry, further down", {{26}, {26}, {80}},
         V::kCongested},
        {"as much lost at the lower rate, over a fifth: no path's own loss, further down", {{80}, {80}, {80}},
         V::kCongested},
        {"as much lost at the lower rate with the round trip risen: a full buffer, further down",
         {{26}, {26}, {26, 460, true}}, V::kCongested},
        {"a fraction of it but some: still over, further down", {{80}, {80}, {13}}, V::kCongested},
        // The way's runs fall in some figures at any rate: read as the rate's, each took it
        // further down after a cut, to the floor.
        {"a fraction of it in runs: no word yet", {{80}, {80}, {13, 460, false, false, 1000, true}}, V::kStale},
        {"and again: the way's, the cut given back",
         {{80}, {80}, {13, 460, false, false, 1000, true}, {13, 460, false, false, 1000, true}}, V::kGivenBack, 460},
        {"the loss learned as the way's is repaired", {{26}, {26}, {26}, {30}}, V::kOnTheWay},
        {"but not with the round trip risen", {{26}, {26}, {26}, {30, 460, true}}, V::kCongested},
        {"two clean figures after a cut, then loss well under what got through: not the rate",
         {{26}, {0}, {0}, {26, 300}}, V::kNotTheRate},
        // The first sendings' rate strays some 4% from the rate asked.
        {"loss sent 4% under what got through at the cut: that rate still",
         {{26}, {0}, {0}, {26, 397, false, false, 1000, false, 397}}, V::kCongested},
        {"two clean figures after a cut: its loss followed the rate", {{26}, {0}, {0}}, V::kClean, -1, true},
        // After a cut the first overload's repairs take much of a policer: they got through too.
        {"after a cut, the repairs sent over a figure count in what got through",
         {{80}, {80}, {80, 460, false, false, 1000, false, 0, 60}}, V::kCongested,
         0.95 * (0.95 * 460 * (1 - 80 / 256.0) + 60) * (1 - 80 / 256.0)},
        {"but not at the first cut", {{26, 460, false, false, 1000, false, 0, 200}}, V::kCongested,
         0.95 * 460 * (1 - 26 / 256.0)},
        {"nor after a buffer's cut: its queue tells",
         {{80, 460, true}, {80, 460, true}, {80, 460, true, false, 1000, false, 0, 60}}, V::kCongested,
         0.95 * (0.95 * 460 * (1 - 80 / 256.0)) * (1 - 80 / 256.0)},
        // At a low rate a figure takes seconds to gather.
        {"reports without a figure, none lost for 2 s after a policer's cut: its loss followed",
         {{26}, {0, 460, false, false, 1000, false, 0, -1, true}, {0, 460, false, false, 1000, false, 0, -1, true},
          {0, 460, false, false, 1000, false, 0, -1, true}},
         V::kClean, -1, true},
        {"one lost among them counts afresh",
         {{26}, {0, 460, false, false, 1000, false, 0, -1, true}, {0, 460, false, false, 1000, false, 0, -1, true},
          {1, 460, false, false, 1000, false, 0, -1, true}, {0, 460, false, false, 1000, false, 0, -1, true},
          {0, 460, false, false, 1000, false, 0, -1, true}},
         V::kClean, -1, false},
        {"not after a buffer's cut: its queue tells",
         {{26, 460, true}, {0, 460, false, false, 1000, false, 0, -1, true},
          {0, 460, false, false, 1000, false, 0, -1, true}, {0, 460, false, false, 1000, false, 0, -1, true}},
         V::kClean, -1, false},
        // A policer's deep bucket carries a rate over it for seconds, then drops as a run would.
        {"loss at a carried rate near where a policer's loss followed, within a minute: congestion",
         {{26}, {0}, {0}, {0, 460, false, false, 1000, false, 460}, {0, 460, false, false, 1000, false, 460},
          {0, 460, false, false, 1000, false, 460}, {26, 460, false, false, 1000, false, 460}},
         V::kCongested},
        {"a minute after: a run again",
         {{26}, {0}, {0}, {0, 460, false, false, 60000, false, 460}, {0, 460, false, false, 1000, false, 460},
          {0, 460, false, false, 1000, false, 460}, {26, 460, false, false, 1000, false, 460}},
         V::kRun},
        {"one is a gap between runs", {{26}, {0}}, V::kClean, -1, false},
        // The adjuster owns the policer's end (a tenth over its ceiling got through for
        // kPolicerGoneMs) and tells the readers: then the policer's memory goes, a run again.
        {"told the policer gone: its memory goes, a run again",
         {{26}, {0}, {0}, {0, 460, false, false, 1000, false, 460}, {0, 460, false, false, 1000, false, 460},
          {0, 460, false, false, 1000, false, 460}, {0, 460, false, false, 1000, false, 460},
          {0, 460, false, false, 1000, false, 460},
          {26, 460, false, false, 1000, false, 460, -1, false, false, true}},
         V::kRun},
        {"clean figures alone, even a tenth over where its loss came, do not let it go",
         {{26}, {0}, {0}, {0, 520, false, false, 1000, false, 520}, {0, 520, false, false, 1000, false, 520},
          {0, 520, false, false, 1000, false, 520}, {0, 520, false, false, 1000, false, 520},
          {0, 520, false, false, 1000, false, 520}, {26, 520, false, false, 1000, false, 520}},
         V::kCongested},
        // At the least rate a cut cannot go lower to tell whether the loss follows the rate: a
        // stall that cut the rate there, then spread loss, kept it there for minutes.
        {"at the least rate spread loss is the way's at once", {{15, 30}}, V::kOnTheWay, -1, false, 30, 30},
        {"and so it stays there", {{15, 30}, {20, 30}}, V::kOnTheWay, -1, false, 30, 30},
        {"over a fifth there it holds the climb only", {{80, 30}}, V::kRun, -1, false, 30, 30},
        {"a climb that makes it grow shows it follows the rate",
         {{15, 30}, {40, 60, false, false, 1000, false, 60}}, V::kCongested, -1, false, 30, 30},
        {"over the least rate it is weighed as anywhere", {{15, 60}}, V::kCongested, -1, false, 60, 30},
        // Heavy loss that ended while the rate sat at the least: the first figure after the climb
        // left it still counts some of that loss, seconds of it at a low rate.
        {"fallen under half as the climb left the least rate: fading, a run",
         {{80, 30}, {20, 60, false, false, 1000, false, 60}}, V::kRun, -1, false, 30, 30},
        {"once: the next lossy figure there is weighed as anywhere",
         {{80, 30}, {20, 60, false, false, 1000, false, 60}, {20, 60}}, V::kCongested, -1, false, 30, 30},
        {"not after a clean figure", {{80, 30}, {0, 60, false, false, 1000, false, 60}, {20, 60}}, V::kCongested,
         -1, false, 30, 30},
        // A stall overflows a buffer: most of what was sent is lost with the round trip up.
        {"an overload's loss with the round trip up finds no rate to creep near", {{200, 460, true}},
         V::kCongested, 0.95 * 460 * (1 - 200 / 256.0), false, 460, 0, 0},
        {"with the round trip calm it is a policer's: what got through is found", {{200}}, V::kCongested,
         0.95 * 460 * (1 - 200 / 256.0), false, 460, 0, 460 * (1 - 200 / 256.0)},
        // 30% lost on a radio link whatever the rate: the cuts leave it as it was, and what got
        // through falls with them. After such loss ended the climb crept for a minute near the
        // rate its cuts went to, and the clean figures read as a policer's.
        {"as much lost while what got through halved: the way's, the last cut given back, no rate found",
         {{77}, {77, 460, false, false, 2000}, {77, 460, false, false, 2000}}, V::kGivenBack,
         0.95 * 460 * (1 - 77 / 256.0), false, 460, 0, 0},
        {"a cut soon after finds no rate to creep near",
         {{77}, {77, 460, false, false, 2000}, {77, 460, false, false, 2000}, {150, 460, false, false, 2000}},
         V::kCongested, -1, false, 460, 0, 0},
        {"and its end is no policer's",
         {{77}, {77, 460, false, false, 2000}, {77, 460, false, false, 2000}, {150, 460, false, false, 2000},
          {0}, {0}},
         V::kClean, -1, false},
        // Sent at 305 after the first cut, the repairs counted.
        {"a policer's repairs keep its loss as it was, what got through stays: found",
         {{77}, {77, 460, false, false, 2000, false, 0, 150}, {77, 460, false, false, 2000, false, 0, 100}},
         V::kCongested, -1, false, 460, 0, (int(0.95 * 305) + 100) * (1 - 77 / 256.0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LossReader reader;
        LossReader::Rate rate{row.startKbps, row.startFoundKbps, -1, row.leastKbps};
        LossReader::Answer answer;
        int64_t now = 0;
        // The adjuster's policer: met where a calm cut's loss followed the rate, with a rate found.
        int64_t policedAt = -1;
        bool cutCalm = false;
        for (const Figure& f : row.figures) {
            now += f.afterMs;
            if (f.gone) policedAt = -1;
            rate.policed = policedAt >= 0 && now - policedAt < RateAdjuster::kPolicedMs;
            if (f.climbedTo > 0) rate.kbps = f.climbedTo;
            if (f.none) {
                answer = LossReader::Answer();
                answer.followed = reader.WithoutFigure(f.lost, rate.cutMs, now);
                if (answer.followed && cutCalm && rate.foundKbps > 0) policedAt = now;
                continue;
            }
            LossReader::Figure figure;
            figure.fractionLost = f.lost;
            figure.rttMs = 40;
            figure.sentKbps = f.sentKbps;
            figure.risen = f.risen;
            figure.calm = !f.risen && !f.queued;
            figure.calmWithin = !f.risen || f.momentary;
            figure.queued = f.queued;
            figure.inRuns = f.inRuns;
            figure.resentKbps = f.resentKbps;
            answer = reader.Weigh(figure, rate, now);
            if (answer.followed && answer.followedCalm && cutCalm && rate.foundKbps > 0) policedAt = now;
            if (answer.verdict == V::kCongested) {
                cutCalm = figure.calm;
                rate.kbps = answer.kbps;
                rate.foundKbps = answer.foundKbps;
                rate.cutMs = now;
            } else if (answer.verdict == V::kGivenBack) {
                rate.kbps = answer.kbps;
            }
        }
        EXPECT_EQ(int(answer.verdict), int(row.verdict));
        EXPECT_EQ(answer.followed, row.followed);
        if (row.kbps >= 0) {
            EXPECT_NEAR(answer.kbps, row.kbps, 0.5);
        }
        if (row.foundKbps >= 0) {
            EXPECT_NEAR(answer.foundKbps, row.foundKbps, 0.5);
        }
    }
}

// What the readers told in the first interval, then the rate the adjuster answers with, from 800
// kbit/s at 15 frames/s.
TEST(RateControlParts, TheRateAdjusterBacksOffClimbsAndForgetsAsTold) {
    struct Row {
        const char* name;
        int64_t forMs;  // the same answers and reports every 500 ms this long, after the first interval
        RateAdjuster::Answers first;  // the first interval's answers
        int receivedKbps;  // of every report after it, with a clean figure (-1: none)
        int kbps;  // at the end
        bool followed = false;  // the loss reader tells, with the first report after it, that the loss followed
        int64_t followedAtMs = 1500;  // or with the report at this time
        bool followedCalm = true;     // and the reader's trial began with the round trip calm
    };
    RateAdjuster::Answers lossCut;
    lossCut.lossCut = 380;
    lossCut.lossFound = 400;
    RateAdjuster::Answers policed = lossCut;  // the round trip calm with the loss
    policed.lossCalm = true;
    RateAdjuster::Answers queue;
    queue.queued = true;
    queue.queuedReceived = 400;
    queue.backOff = 300;
    RateAdjuster::Answers firstCut;
    firstCut.firstCut = true;
    const Row rows[] = {
        {"a loss cut goes under what got through", 0, lossCut, -1, 380},
        // 2% an interval: 388, 397, 406 (8% would be 411, 445, 481).
        {"and the climb creeps near it, a step a figure", 3000, lossCut, 400, 406},
        {"a queue backs off under what got through", 0, queue, -1, 300},
        // Forgotten at the first report: 8% an interval, 325, 352, 381, 412.
        {"a tenth more getting through forgets a queue's rate at once", 4000, queue, 460, 412},
        // A deep bucket lets a tenth more through for seconds after a cut: still creeping (388, 397).
        {"a tenth more getting through for 2 s does not forget a loss cut's rate", 2000, lossCut, 460, 397},
        // Creeping to 415 by then, then 8% an interval: 450, 486, 526, 569 (creeping on: 453).
        {"for 4 s it does: the climb at its full pace", 8000, lossCut, 460, 569},
        {"a policer's loss that followed the rate: the climb creeps on, past the forget", 8000, policed, 460, 453,
         true},
        {"a policer's loss not told to have followed the rate: the full pace", 8000, policed, 460, 569},
        // Its rate forgotten at 5 s: no ceiling to stop under nor to see passed.
        {"told to have followed only once its rate was forgotten: no policer, the full pace", 8000, policed, 460, 569,
         true, 6000},
        // Behind a buffer a trial's later cuts come with the round trip calm again.
        {"told to have followed in a trial a buffer began: no policer, the full pace", 8000, policed, 460, 569, true,
         1500, false},
        {"a buffer's loss (the round trip up) that followed the rate: the full pace", 8000, lossCut, 460, 569, true},
        {"a rise read once costs 15%", 0, firstCut, -1, 680},
        // A cap lifted: the coder makes what it is asked, so what got through passes a queue's
        // rate by a tenth only once the creep, a step a figure, took the rate there.
        {"calm clean figures sent over a queue's rate forget it: the full pace", 16000, queue, 420, 799},
        {"not a loss cut's: a policer's deep bucket passes the creep for a while", 16000, lossCut, 420, 540},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RateAdjuster rate;
        rate.SetLimits(800, 15);
        rate.Apply({}, 0);
        rate.Reported();
        rate.Figure(1000);
        rate.Apply(row.first, 1000);
        for (int64_t t = 1500; t <= 1000 + row.forMs; t += 500) {
            rate.Reported();
            rate.Figure(t);
            RateAdjuster::Answers answers;
            if (row.receivedKbps >= 0) {
                answers.foundPassed = rate.PassesFound(row.receivedKbps, rate.BitrateKbps());
                answers.foundShort = !answers.foundPassed;
            }
            if (row.followed && t == row.followedAtMs) rate.LossFollowed(t, row.followedCalm);
            rate.Queue(0, false);
            rate.Apply(answers, t);
        }
        EXPECT_EQ(rate.BitrateKbps(), row.kbps);
    }
}

// A policer's bucket run dry (a repair it dropped too) is answered at once: 15% under the rate,
// and a second at a quarter of that so that the bucket fills; once in kDryCutMs. For
// kCeilingHeldMs the climb then stops where it was cut, and creeps past it after that.
TEST(RateControlParts, ABucketRunDryIsAnsweredAtOnceAndTheClimbStopsUnderIt) {
    RateAdjuster rate;
    rate.SetLimits(800, 15);
    rate.Apply({}, 0);
    RateAdjuster::Answers dry;
    dry.policerDry = true;
    rate.Apply(dry, 500);
    EXPECT_EQ(rate.BitrateKbps(), 170);  // 800 * 0.85, a quarter of it
    EXPECT_EQ(int(rate.Kbps()), 680);
    EXPECT_TRUE(rate.Dipping());
    rate.Apply(dry, 1000);  // told again within kDryCutMs: the same cut
    EXPECT_EQ(int(rate.Kbps()), 680);
    rate.Apply({}, 1500);
    EXPECT_FALSE(rate.Dipping());
    EXPECT_EQ(rate.BitrateKbps(), 680);
    // Clean figures: held at the cut for kCeilingHeldMs, then the climb passes it.
    CleanFigures(rate, 2000, 20000);
    EXPECT_EQ(rate.BitrateKbps(), 680);
    CleanFigures(rate, 20500, 64000);
    EXPECT_GT(rate.BitrateKbps(), 680);
    // Within that minute a policer's loss again stops the climb under what got through there, the
    // repairs counted.
    RateAdjuster again;
    again.SetLimits(800, 15);
    again.Apply({}, 0);
    again.Apply(dry, 500);
    RateAdjuster::Answers loss;
    loss.lossCut = 500;
    loss.lossFound = 450;
    loss.lossCarried = 520;
    loss.lossCalm = true;
    again.Apply(loss, 2000);
    EXPECT_EQ(again.BitrateKbps(), 500);
    // Clean figures; `receivedKbps` got through of all that was sent.
    auto cleanAgain = [&](int64_t from, int64_t to, int receivedKbps) {
        for (int64_t t = from; t <= to; t += 500) {
            again.Reported();
            again.Figure(t);
            again.Queue(0, false);
            RateAdjuster::Answers answers;
            answers.ceilingPassed = again.PassesCeiling(receivedKbps, again.BitrateKbps(), t);
            answers.ceilingShort = !answers.ceilingPassed;
            answers.foundPassed = again.PassesFound(receivedKbps, again.BitrateKbps());
            answers.foundShort = !answers.foundPassed;
            again.Apply(answers, t);
        }
    };
    cleanAgain(2500, 21500, 520);
    EXPECT_EQ(again.BitrateKbps(), 520);
    // Once it held kCeilingHeldMs the climb creeps past it, to learn whether the policer is still
    // there; and a tenth more than it getting through, every report for kFoundHeldMs, tells that
    // it is gone: the climb is at its own pace again.
    cleanAgain(22000, 26000, 520);
    const int crept = again.BitrateKbps();
    EXPECT_GT(crept, 520);
    EXPECT_LT(crept, 520 * 1.03 * 1.03 * 1.03 * 1.03 * 1.03);
    cleanAgain(26500, 30000, 600);
    EXPECT_LT(again.BitrateKbps(), crept * 1.03 * 1.03 * 1.03 * 1.03);
    cleanAgain(30500, 32000, 600);
    const int gone = again.BitrateKbps();
    cleanAgain(32500, 33000, 700);
    EXPECT_GE(again.BitrateKbps(), int(gone * 1.08));
    // Without it the climb past the ceiling keeps creeping for the minute:
    RateAdjuster held;
    held.SetLimits(800, 15);
    held.Apply({}, 0);
    held.Apply(dry, 500);
    held.Apply(loss, 2000);
    CleanFigures(held, 2500, 40000);
    // creeping, not at the room's rate, which 8% a second would have reached
    EXPECT_GT(held.BitrateKbps(), 520);
    EXPECT_LT(held.BitrateKbps(), 800);
    // A loss cut given back (its loss the way's: 1-3% on a path that a cap had left) tells no
    // ceiling: the climb creeps on from where it was given back to. Held under it, a fast coder
    // kept 240 kbit/s for a minute after a cap lifted.
    RateAdjuster back;
    back.SetLimits(800, 15);
    back.Apply({}, 0);
    back.Apply(dry, 500);
    back.Apply(loss, 2000);
    back.GiveBack(680, 0);
    CleanFigures(back, 2500, 10000);
    EXPECT_GT(back.BitrateKbps(), 680);
    // A dry bucket's answer alone told of a policer, and the loss after it came with the round
    // trip risen: a buffer overflowed (a cap the climb ran into), no policer. No ceiling holds the
    // climb (nor, once it passed the rate that loss found, a creep for the minute). Calm, the loss
    // is the policer's: the climb stops under what got through there.
    for (bool calm : {false, true}) {
        SCOPED_TRACE(calm ? "the loss after the dry bucket calm" : "the loss after the dry bucket risen");
        RateAdjuster overflowed;
        overflowed.SetLimits(800, 15);
        overflowed.Apply({}, 0);
        overflowed.Apply(dry, 500);
        RateAdjuster::Answers risen = loss;
        risen.lossCalm = calm;
        overflowed.Apply(risen, 2000);
        EXPECT_EQ(overflowed.Policed(2000), calm);
        // Until 20 s after the dry answer, while its own ceiling (680) would still hold the climb.
        CleanFigures(overflowed, 2500, 20000);
        if (calm) {
            EXPECT_EQ(overflowed.BitrateKbps(), 520);
        } else {
            EXPECT_GT(overflowed.BitrateKbps(), 680);
        }
    }
    // A queue told with it is answered as a queue.
    RateAdjuster queued;
    queued.SetLimits(800, 15);
    queued.Apply({}, 0);
    RateAdjuster::Answers both = dry;
    both.queued = true;
    both.queuedReceived = 400;
    both.backOff = 300;
    queued.Apply(both, 500);
    EXPECT_FALSE(queued.Dipping());
    EXPECT_EQ(queued.BitrateKbps(), 300);
}

// When a picture's packets leave: spread evenly over a frame's time (70 ms at most), no slower than
// the rate, so that a bucket of a packet at the rate passes them; a picture larger than the rate
// gives (a key frame) goes faster and is out before the next one.
TEST(RateControlParts, APicturesPacketsLeaveSpreadOverAFramesTime) {
    struct Row {
        const char* name;
        std::vector<size_t> packets;  // bytes
        int kbps, frameRate;
        std::vector<int64_t> atUs;  // each packet's time after the first's
    };
    const Row rows[] = {
        // 3,833 bytes at 460 kbit/s and 15 frames/s: 66,666 us for 30,664 bits.
        {"a picture the rate gives, over a frame's time", {1200, 1200, 1200, 233}, 460, 15, {0, 20869, 41739, 62608}},
        // 25 kbit/s is under what the picture needs over a frame: still a frame's time.
        {"a rate under the picture's own", {1200, 1200}, 25, 15, {0, 33333}},
        {"a key frame five times as large: faster, within the frame",
         {1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200}, 460, 15,
         {0, 4166, 8333, 12500, 16666, 20833, 25000, 29166, 33333, 37500, 41666, 45833, 50000, 54166, 58333, 62500}},
        {"at 5 frames/s, 70 ms at most", {1200, 1200}, 100, 5, {0, 35000}},
        {"a single packet leaves at once", {900}, 460, 15, {0}},
        {"no rate known: spread over the frame alone", {1200, 1200}, 0, 15, {0, 33333}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        avmedia::FramePacer pacer;
        size_t bytes = 0;
        for (size_t size : row.packets) bytes += size;
        pacer.Start(bytes, row.kbps, row.frameRate);
        ASSERT_EQ(row.packets.size(), row.atUs.size());
        for (size_t i = 0; i < row.packets.size(); ++i) {
            EXPECT_NEAR(double(pacer.NextUs(row.packets[i])), double(row.atUs[i]), 1.0) << "packet " << i;
        }
    }
}

// Pictures 15 a second, each of the bytes its row's rate gives at the rate asked; the size the coder
// fit asks for at the end. A coder that cannot make a cut's rate at the full size sends about twice
// it, all of which a policer at that rate drops.
TEST(RateControlParts, TheCoderFitHalvesTheSizeTheCoderCannotMake) {
    struct Phase {
        int64_t forMs;
        int askedKbps;
        int codedKbps;  // what the coder makes
        int scale = 1;
        int keyEvery = 0;  // a key frame five times as large every this many pictures (0: none)
        int width = 640;   // the full size, 4:3
    };
    struct Row {
        const char* name;
        std::vector<Phase> phases;
        int askAtEnd;
        int scale;
    };
    const Row rows[] = {
        {"the coder makes the rate: the full size", {{3000, 460, 460}}, 460, 1},
        {"twice the rate asked after a cut: half the size", {{2000, 460, 460}, {2000, 150, 300}}, 150, 2},
        {"a bit over it (a coder's own swing): the full size", {{2000, 460, 460}, {2000, 150, 200}}, 150, 1},
        {"a key frame in the window: the full size", {{3000, 150, 150, 1, 15}}, 150, 1},
        {"a cut the coder follows a few pictures late: the full size",
         {{2000, 460, 460}, {200, 150, 460}, {2000, 150, 150}}, 150, 1},
        {"half kept while the rate asked is under what the full size made", {{2000, 150, 300}, {5000, 290, 290, 2}},
         290, 2},
        {"and the full size once the rate asked held at it for a few seconds", {{2000, 150, 300}, {3500, 300, 300, 2}},
         300, 1},
        {"at half the size the coder's output tells nothing of the full size", {{3000, 150, 300, 2}}, 150, 1},
        // The camera's parameters ask another size: its own least rate is not known yet.
        {"a new full size forgets what the old one missed", {{2000, 150, 300}, {200, 150, 150, 1, 0, 320}}, 150, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        avmedia::CoderFit fit;
        int64_t t = 0;
        int picture = 0;
        for (const Phase& phase : row.phases) {
            for (const int64_t end = t + phase.forMs; t < end; t += 66, ++picture) {
                size_t bytes = size_t(phase.codedKbps * 66 / 8);
                if (phase.keyEvery > 0 && picture % phase.keyEvery == 0) bytes *= 5;
                // The sender asks the size before it codes each picture.
                fit.Scale(phase.askedKbps, phase.width, phase.width * 3 / 4);
                fit.OnPicture(bytes, phase.askedKbps, phase.scale, t);
            }
        }
        EXPECT_EQ(fit.Scale(row.askAtEnd, row.phases.back().width, row.phases.back().width * 3 / 4), row.scale);
    }
}

}  // namespace
