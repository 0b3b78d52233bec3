// A sweep of the sender's rate through the modelled bottleneck (BottleneckModel.h) over broad
// classes of paths, each draw picking the path's parameters and its seed: runs, outages, runs that
// come with delay, buffers, policers and caps that come and go, stalls followed by spread loss,
// heavy loss that ends, slow and fast coders, large key frames. The draws are seeded by the class
// and the draw's number alone, so two trees (two controllers) meet the same draws.
// Prints a table per class and per draw; --tsv writes both as tab-separated lines.
//
//   media_rate_sweep [--draws N] [--class NAME] [--label TEXT] [--tsv FILE] [--quiet] [--no-fit]
#include "BottleneckModel.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using mediamodel::Bottleneck;

constexpr int64_t kChangeMs = 10000;  // a clean start, then the drawn path
constexpr int64_t kForMs = 90000;     // the figures are of this time after the change
// Classes draw link rates as shares of this rate or as plain kbit/s, and Camera sets it as the
// coder's rate, so a change to it in the model changes the draws and calls for a new
// kSweepVersion.
constexpr int kRoom = Bottleneck::kRoomKbps;
// Raised whenever the model or the draws change: tables of two versions are not of the same draws.
constexpr int kSweepVersion = 2;

// One drawn case: coder and path go into the model, while `what` is only printed and has no effect
// on the run.
struct Draw {
    Bottleneck::Coder coder;
    Bottleneck::Path path;
    std::string what;        // the parameters drawn, for the per-draw lines
    // Set by each class that gives the path a liftAtMs, a clearAtMs or a backFromMs. Where it
    // stays false, liftedBackMs is shown as "-" and left out of the summary instead of being
    // counted as a failure to come back.
    bool recovers = false;   // the class has a time the limit goes (liftedBackMs is of it)
};

using Rng = std::mt19937;

// Both ends are included, and lo must not be above hi. Every call moves the generator on, so the
// order of the calls inside a class is part of its draws: one call added, dropped or moved changes
// the values after it and the model's seed. The standard leaves the distributions' algorithm to
// the library, so equal draws need the same standard library.
int Int(Rng& r, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(r); }
// Unlike Int, the upper end is left out.
double Real(Rng& r, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(r); }
bool Coin(Rng& r) { return Int(r, 0, 1) == 1; }
// Spread evenly over the orders of magnitude (a policer's bucket of 5 ms to 2 s).
int64_t LogInt(Rng& r, double lo, double hi) { return int64_t(std::lround(std::exp(Real(r, std::log(lo), std::log(hi))))); }

// Declared apart from the definition because GCC takes no such attribute after the declarator of a
// definition. The numbers say that the format is argument 1 and its values start at argument 2, so
// the compiler checks each call's values against its format.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    // Text over 255 characters is cut, not overflowed: vsnprintf gets the array's size and ends
    // the text with a zero within it.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The camera's coder of most classes: the room's rate at most, a key frame of a plain picture at
// each new size and at a receiver's request, and the sender's CoderFit.
Bottleneck::Coder Camera(Rng& r) {
    Bottleneck::Coder coder;
    coder.kbps = kRoom;
    // The first number every class takes from its generator. Classes that set their own key frame
    // size afterwards have still used this one up.
    coder.keyFrameBytes = size_t(Int(r, 6, 15)) * 1000;
    coder.fit = true;
    return coder;
}

// Key frames are drawn in whole thousands of bytes, so the division loses nothing.
std::string CoderText(const Bottleneck::Coder& c) {
    return Fmt("coder %d kbit/s, least %d, key %zu KB", c.kbps, c.fullLeastKbps, c.keyFrameBytes / 1000);
}

// The name is both the table's label and what --class searches, so it should stay distinct. The
// function must take all its randomness from the generator it is handed, or a draw could not be
// repeated.
struct Class {
    const char* name;
    std::function<Draw(Rng&)> draw;
};

// Built once, at the first call, and unchanged after, so main may keep pointers to its elements. A
// class's place in the list goes into the seeds of its draws: a new class at the end leaves the
// others' draws alone, while one put in the middle, or a new order, changes the draws of every
// class that moves.
const std::vector<Class>& Classes() {
    static const std::vector<Class> classes = {
        {"runs 1-30 pk, 1-10%",
         [](Rng& r) {
             Draw d;
             d.coder = Camera(r);
             d.path.runMin = Int(r, 1, 30);
             // The longest run is at most 10 packets over the shortest and never over 30: from 12
             // it is drawn in 12-22, from 25 in 25-30, and from 30 it can only be 30. The shortest
             // run is drawn first because it is the lower bound here.
             d.path.runMax = Int(r, d.path.runMin, std::min(30, d.path.runMin + 10));
             d.path.burstLoss = Real(r, 0.01, 0.10);
             d.path.repaired = Coin(r);
             d.what = Fmt("runs %d-%d, %.1f%%%s", d.path.runMin, d.path.runMax, 100 * d.path.burstLoss,
                          d.path.repaired ? ", repaired" : "");
             return d;
         }},
        {"short runs 1-6 pk, 1-6%",
         [](Rng& r) {
             Draw d;
             d.coder = Camera(r);
             d.path.runMin = Int(r, 1, 4);
             d.path.runMax = Int(r, d.path.runMin, 6);
             d.path.burstLoss = Real(r, 0.01, 0.06);
             d.path.repaired = Coin(r);
             d.what = Fmt("runs %d-%d, %.1f%%%s", d.path.runMin, d.path.runMax, 100 * d.path.burstLoss,
                          d.path.repaired ? ", repaired" : "");
             return d;
         }},
        {"outages 50-500 ms, 1-10%",
         [](Rng& r) {
             Draw d;
             d.coder = Camera(r);
             d.path.outageMinMs = Int(r, 50, 250);
             // The shortest outage is at most 250 ms, so this range is never empty. The cast is
             // there because the field is 64 bits wide and Int takes int.
             d.path.outageMaxMs = Int(r, int(d.path.outageMinMs), 500);
             d.path.outageShare = Real(r, 0.01, 0.10);
             d.path.repaired = Coin(r);
             d.what = Fmt("outages %" PRId64 "-%" PRId64 " ms, %.1f%%%s", d.path.outageMinMs, d.path.outageMaxMs,
                          100 * d.path.outageShare, d.path.repaired ? ", repaired" : "");
             return d;
         }},
        {"runs/outages + delay 0-150",
         [](Rng& r) {
             Draw d;
             d.coder = Camera(r);
             // The coin picks the kind of loss, and the fields of the other kind keep their
             // defaults. The added delay and the repairs are drawn after the branch and apply to
             // both kinds.
             if (Coin(r)) {
                 d.path.runMin = Int(r, 1, 30);
                 d.path.runMax = Int(r, d.path.runMin, std::min(30, d.path.runMin + 10));
                 d.path.burstLoss = Real(r, 0.01, 0.10);
                 d.what = Fmt("runs %d-%d, %.1f%%", d.path.runMin, d.path.runMax, 100 * d.path.burstLoss);
             } else {
                 d.path.outageMinMs = Int(r, 50, 250);
                 d.path.outageMaxMs = Int(r, int(d.path.outageMinMs), 500);
                 d.path.outageShare = Real(r, 0.01, 0.10);
                 d.what = Fmt("outages %" PRId64 "-%" PRId64 " ms, %.1f%%", d.path.outageMinMs, d.path.outageMaxMs,
                              100 * d.path.outageShare);
             }
             // 0 can be drawn too, which leaves some cases of this class with no added delay.
             d.path.lossDelayMs = Int(r, 0, 150);
             d.path.lossDelaySpanMs = Int(r, 100, 500);
             d.path.repaired = Coin(r);
             d.what += Fmt(", +%d ms for %" PRId64 " ms%s", d.path.lossDelayMs, d.path.lossDelaySpanMs,
                           d.path.repaired ? ", repaired" : "");
             return d;
         }},
        {"buffers 20-500 ms",
         [](Rng& r) {
             Draw d;
             d.coder = Camera(r);
             // Always narrower than the room's rate, by 3% to 60%; the cast drops the fraction.
             d.path.linkKbps = int(kRoom * Real(r, 0.4, 0.97));
             d.path.bufferMs = Int(r, 20, 500);
             // The coin is tossed first, and the share is drawn only when it comes up, so about
             // half the draws have no random loss. lossFirst is drawn either way, and the text
             // names "before" or "after" even at 0.0%.
             d.path.loss = Coin(r) ? Real(r, 0, 0.02) : 0;
             d.path.lossFirst = Coin(r);
             d.path.repaired = Coin(r);
             d.what = Fmt("link %d kbit/s, buffer %" PRId64 " ms, %.1f%% lost %s%s", d.path.linkKbps, d.path.bufferMs,
                          100 * d.path.loss, d.path.lossFirst ? "before" : "after", d.path.repaired ? ", repaired" : "");
             return d;
         }},
        {"policer comes and goes",
         [](Rng& r) {
             Draw d;
             d.coder = Camera(r);
             d.path.policerKbps = Int(r, 150, 440);
             // Even over the logarithm, half the buckets come out under 100 ms, the geometric
             // middle of 5 and 2000. A plain uniform draw would put only about one in twenty there
             // and hardly try the shallow ones.
             d.path.bucketMs = LogInt(r, 5, 2000);
             d.path.repaired = Coin(r);
             // Whole seconds, so the text's division by 1000 is exact. At 40 s at the latest, it
             // leaves 50 s of the 90 measured for the rate to come back.
             d.path.clearAtMs = Int(r, 20, 40) * 1000;
             d.recovers = true;
             d.what = Fmt("policer %d kbit/s, bucket %" PRId64 " ms, gone at %" PRId64 " s%s", d.path.policerKbps,
                          d.path.bucketMs, d.path.clearAtMs / 1000, d.path.repaired ? ", repaired" : "");
             return d;
         }},
        {"cap comes and lifts",
         [](Rng& r) {
             Draw d;
             d.coder = Camera(r);
             d.path.linkKbps = Int(r, 100, 400);
             d.path.bufferMs = Int(r, 20, 500);
             d.path.liftAtMs = Int(r, 20, 40) * 1000;
             d.path.repaired = Coin(r);
             d.recovers = true;
             d.what = Fmt("cap %d kbit/s, buffer %" PRId64 " ms, lifted at %" PRId64 " s%s", d.path.linkKbps,
                          d.path.bufferMs, d.path.liftAtMs / 1000, d.path.repaired ? ", repaired" : "");
             return d;
         }},
        {"stall 1-10 s, then 3-10%",
         [](Rng& r) {
             Draw d;
             d.coder = Camera(r);
             // The link stops (its buffer fills and overflows), then carries twice the room's rate
             // again, with spread loss from then on.
             const int64_t at = Int(r, 0, 2000), forMs = Int(r, 1000, 10000);
             d.path.linkKbps = 2 * kRoom;
             d.path.bufferMs = Int(r, 50, 500);
             // A list of pairs, each the start of a stop and its length, here with a single entry.
             d.path.linkStops = {{at, forMs}};
             d.path.loss = Real(r, 0.03, 0.10);
             d.path.repaired = Coin(r);
             // The link's return is not a lift or a clearing, so its time is given to the model
             // here: a stall at 1500 ms lasting 7000 ms ends at 8500.
             d.path.backFromMs = at + forMs;
             d.recovers = true;
             d.what = Fmt("stall %.1f s at %.1f s, buffer %" PRId64 " ms, %.1f%% lost%s", double(forMs) / 1000,
                          double(at) / 1000, d.path.bufferMs, 100 * d.path.loss, d.path.repaired ? ", repaired" : "");
             return d;
         }},
        {"heavy loss 30% that ends",
         [](Rng& r) {
             Draw d;
             d.coder = Camera(r);
             // The share is fixed; only the key frame's size, the time the loss ends and the
             // repairs differ from draw to draw.
             d.path.loss = 0.30;
             d.path.clearAtMs = Int(r, 10, 30) * 1000;
             d.path.repaired = Coin(r);
             d.recovers = true;
             d.what = Fmt("30%% lost for %" PRId64 " s%s", d.path.clearAtMs / 1000, d.path.repaired ? ", repaired" : "");
             return d;
         }},
        {"slow coder, loss 0-10%",
         [](Rng& r) {
             Draw d;
             d.coder = Camera(r);
             // Replaces the room's rate that Camera set; the key frame is replaced below as well,
             // with a smaller one.
             d.coder.kbps = Int(r, 100, 300);
             d.coder.keyFrameBytes = size_t(Int(r, 3, 8)) * 1000;
             if (Coin(r)) {
                 d.path.loss = Real(r, 0, 0.10);
                 d.what = Fmt("%.1f%% lost", 100 * d.path.loss);
             } else {
                 d.path.runMin = Int(r, 1, 20);
                 // The shortest run is at most 20 here, so the limit of 30 never cuts the range:
                 // 20 gives 20-30.
                 d.path.runMax = Int(r, d.path.runMin, std::min(30, d.path.runMin + 10));
                 d.path.burstLoss = Real(r, 0.01, 0.10);
                 d.what = Fmt("runs %d-%d, %.1f%%", d.path.runMin, d.path.runMax, 100 * d.path.burstLoss);
             }
             d.path.repaired = Coin(r);
             d.what += d.path.repaired ? ", repaired" : "";
             return d;
         }},
        {"fast coder, a dip that lifts",
         [](Rng& r) {
             Draw d;
             d.coder = Camera(r);
             // Drawn apart from the link's rate below, so it may lie on either side of it: 240
             // with a link of 160, or 100 with a link of 350.
             d.coder.fullLeastKbps = Int(r, 100, 250);
             d.path.linkKbps = Int(r, 150, 350);
             d.path.bufferMs = Int(r, 50, 300);
             d.path.liftAtMs = Int(r, 5, 20) * 1000;
             d.path.loss = Coin(r) ? Real(r, 0, 0.03) : 0;
             d.path.repaired = Coin(r);
             d.recovers = true;
             d.what = Fmt("cap %d kbit/s, buffer %" PRId64 " ms, lifted at %" PRId64 " s, %.1f%% lost%s", d.path.linkKbps,
                          d.path.bufferMs, d.path.liftAtMs / 1000, 100 * d.path.loss, d.path.repaired ? ", repaired" : "");
             return d;
         }},
        {"key frames 25-40 KB, a dip",
         [](Rng& r) {
             Draw d;
             d.coder = Camera(r);
             d.coder.keyFrameBytes = size_t(Int(r, 25, 40)) * 1000;
             // Drawn before the coin, so that caps and policers have the same range of rates.
             const int kbps = Int(r, 230, 300);
             if (Coin(r)) {
                 d.path.linkKbps = kbps;
                 d.path.bufferMs = Int(r, 50, 300);
                 d.path.liftAtMs = Int(r, 5, 20) * 1000;
                 d.what = Fmt("cap %d kbit/s, buffer %" PRId64 " ms, lifted at %" PRId64 " s", kbps, d.path.bufferMs,
                              d.path.liftAtMs / 1000);
             } else {
                 d.path.policerKbps = kbps;
                 // Over these ranges a bucket is often smaller than one key frame: 500 ms at 250
                 // kbit/s is 125000 bits, about 15.6 KB, against frames of 25 KB and more.
                 d.path.bucketMs = LogInt(r, 100, 1000);
                 d.path.clearAtMs = Int(r, 5, 20) * 1000;
                 d.what = Fmt("policer %d kbit/s, bucket %" PRId64 " ms, gone at %" PRId64 " s", kbps, d.path.bucketMs,
                              d.path.clearAtMs / 1000);
             }
             d.path.loss = Coin(r) ? Real(r, 0, 0.02) : 0;
             d.path.repaired = Coin(r);
             // True for both branches, as the cap lifts and the policer goes.
             d.recovers = true;
             d.what += Fmt(", %.1f%% lost%s", 100 * d.path.loss, d.path.repaired ? ", repaired" : "");
             return d;
         }},
    };
    return classes;
}

// The draw stays beside its figures because Summarize needs its `recovers` to know whether
// liftedBackMs means anything.
struct Result {
    Draw draw;
    Bottleneck::Figures f;
};

// The figures of one class. mean, half, lost and back hold sums while Summarize goes over the
// draws and become means at its end; the others are extremes or counts. worstMean and least start
// far above any rate, so the first draw replaces them.
struct Summary {
    double mean = 0, worstMean = 1e9;
    int least = 1 << 30;
    double half = 0, mostHalf = 0;
    double lost = 0, mostLost = 0;
    // Times in milliseconds. mostBack stays -1 when no draw came back, and is written so to the
    // TSV.
    double back = 0, mostBack = -1;
    int backCount = 0, notBack = 0;
    bool recovers = false;
};

// Needs at least one result, as it divides by their number; main sees to that by refusing --draws
// under 1. Means of rate, size and loss are over all draws, while the time to come back is over
// those that did. With 4000 ms, 8000 ms and one that never came back, back is 6000, mostBack 8000
// and notBack 1.
Summary Summarize(const std::vector<Result>& results) {
    Summary s;
    for (const Result& r : results) {
        s.mean += r.f.meanKbps;
        s.worstMean = std::min(s.worstMean, r.f.meanKbps);
        s.least = std::min(s.least, r.f.leastKbps);
        s.half += r.f.halfShare;
        s.mostHalf = std::max(s.mostHalf, r.f.halfShare);
        s.lost += r.f.lostShare;
        s.mostLost = std::max(s.mostLost, r.f.lostShare);
        if (r.draw.recovers) {
            s.recovers = true;
            // A negative time means the rate did not come back within the run. It is counted
            // apart, since adding it would make the mean look shorter.
            if (r.f.liftedBackMs >= 0) {
                s.back += double(r.f.liftedBackMs);
                s.mostBack = std::max(s.mostBack, double(r.f.liftedBackMs));
                ++s.backCount;
            } else {
                ++s.notBack;
            }
        }
    }
    const double n = double(results.size());
    s.mean /= n;
    s.half /= n;
    s.lost /= n;
    if (s.backCount > 0) s.back /= s.backCount;
    return s;
}

// Gives "-" for a class with nothing to come back from, "6.0 / 8.0 s (1 never)" for a mixed one,
// and "- (24 never)" where none of 24 draws came back.
std::string BackText(const Summary& s) {
    if (!s.recovers) return "-";
    std::string text = s.backCount > 0 ? Fmt("%.1f / %.1f s", s.back / 1000, s.mostBack / 1000) : std::string("-");
    if (s.notBack > 0) text += Fmt(" (%d never)", s.notBack);
    return text;
}

void Usage() {
    std::fprintf(stderr,
                 "usage: media_rate_sweep [--draws N] [--class NAME] [--label TEXT] [--tsv FILE] [--quiet] [--no-fit]\n"
                 "  --draws N     draws per class (default 24)\n"
                 "  --class NAME  only the classes whose name holds NAME\n"
                 "  --label TEXT  the tree's name in the TSV (default: this build)\n"
                 "  --tsv FILE    also write the summary and every draw as tab-separated lines\n"
                 "  --quiet       the summary table alone\n"
                 "  --no-fit      the size follows the rate alone, as without CoderFit\n"
                 "  --trace N     the rate, scales and packets of draw N every 500 ms (with --class)\n");
}

}  // namespace

// Reads the options, then runs each chosen class draw by draw, printing and writing draws as they
// finish; the summary table follows once all classes are done. Returns 2 for bad arguments, 1 when
// the TSV cannot be opened and 0 otherwise. The figures themselves never make it fail.
int main(int argc, char** argv) {
    int draws = 24;
    std::string only, label = "this build", tsvPath;
    bool quiet = false, noFit = false;
    // -1 equals no draw's number, so nothing is traced unless asked.
    int traceDraw = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last matches no branch below and ends in the
        // usage text.
        const bool hasValue = i + 1 < argc;
        if (arg == "--draws" && hasValue) {
            draws = std::atoi(argv[++i]);
        } else if (arg == "--class" && hasValue) {
            only = argv[++i];
        } else if (arg == "--label" && hasValue) {
            label = argv[++i];
        } else if (arg == "--tsv" && hasValue) {
            tsvPath = argv[++i];
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--no-fit") {
            noFit = true;
        } else if (arg == "--trace" && hasValue) {
            traceDraw = std::atoi(argv[++i]);
        } else {
            Usage();
            return 2;
        }
    }
    // Also catches text that is not a number, for which atoi gives 0.
    if (draws < 1) {
        std::fprintf(stderr, "media_rate_sweep: --draws must be 1 or more\n");
        return 2;
    }
    FILE* tsv = nullptr;
    if (!tsvPath.empty()) {
        // Opened before the first run, so that a path that cannot be written fails at once and not
        // after the whole sweep. An existing file is emptied.
        tsv = std::fopen(tsvPath.c_str(), "w");
        if (!tsv) {
            std::fprintf(stderr, "media_rate_sweep: cannot write %s\n", tsvPath.c_str());
            return 1;
        }
        // One header for both kinds of row, told apart by the first column. The `draw` column
        // holds the draw's number in a draw row and the count of draws in a class row. Both row
        // formats below must keep these 16 columns in this order.
        std::fprintf(tsv, "kind\tlabel\tclass\tdraw\tmean_kbps\tworst_mean_kbps\tleast_kbps\thalf_share\tmost_half_share\t"
                          "lost_share\tmost_lost_share\tback90_ms\tmost_back90_ms\tnever_back\tparameters\tversion\n");
    }
#ifdef MEDIA_MODEL_HAS_CODER_FIT
    const char* fit = noFit ? "CoderFit left out (--no-fit)" : "with CoderFit";
#else
    const char* fit = "without CoderFit (none in this tree)";
#endif
    std::printf("media rate sweep version %d, %s: %d draws a class, %lld s after %lld s clean, room %d kbit/s, %s\n",
                kSweepVersion, label.c_str(), draws, static_cast<long long>(kForMs / 1000), static_cast<long long>(kChangeMs / 1000), kRoom, fit);
    std::vector<std::pair<const Class*, Summary>> table;
    // Counts over the full list, with classes left out by --class skipped and not renumbered, so a
    // class run alone meets the same draws as in a full sweep.
    for (size_t c = 0; c < Classes().size(); ++c) {
        const Class& cls = Classes()[c];
        if (!only.empty() && std::string(cls.name).find(only) == std::string::npos) continue;
        std::vector<Result> results;
        // Each draw gets a fresh generator, seeded with 1000003 * (c + 1) + 7919 * i: the first
        // class's draw 2 starts from 1015841. No draw depends on those before it, so --draws 48
        // repeats the 24 of a default sweep and adds 24 more.
        for (int i = 0; i < draws; ++i) {
            // The draw's parameters and the path's own randomness from the class and the draw alone.
            Rng r(uint32_t(1000003u * (c + 1) + 7919u * uint32_t(i)));
            Result result{cls.draw(r), {}};
            // Done after the draw, not inside it, so the numbers taken and the path stay the same
            // with and without the fit, and the two runs can be compared draw by draw.
            if (noFit) result.draw.coder.fit = false;
            // Taken from the same generator after the parameters, so the path's randomness is
            // fixed by the class and draw too.
            const uint32_t seed = uint32_t(r());
            Bottleneck model(result.draw.coder, seed);
            if (i == traceDraw) {
                // Must be set before Run. The references it captures, to the class and the draw's
                // number, outlive the model, which goes at the end of this pass of the loop.
                model.trace = [&](int64_t ms, int kbps, int rateScale, int scale, int sent, int lost) {
                    std::printf("    %-30s #%-2d %6.1f s %4d kbit/s scale %d (rate's %d) sent %6d lost %5d\n", cls.name, i,
                                double(ms) / 1000, kbps, scale, rateScale, sent, lost);
                };
            }
            result.f = model.Run(kChangeMs, kForMs, result.draw.path);
            if (!quiet) {
                // The text Fmt returns for the time is a temporary that lives until this printf
                // ends, so its c_str() may be used here but not kept in a variable for later.
                std::printf("  %-30s #%-2d mean %5.1f least %3d half %5.1f%% lost %5.2f%% back %s | %s; %s\n", cls.name, i,
                            result.f.meanKbps, result.f.leastKbps, 100 * result.f.halfShare, 100 * result.f.lostShare,
                            !result.draw.recovers       ? "-"
                            : result.f.liftedBackMs < 0 ? "never"
                                                        : Fmt("%.1f s", double(result.f.liftedBackMs) / 1000).c_str(),
                            result.draw.what.c_str(), CoderText(result.draw.coder).c_str());
            }
            if (tsv) {
                // A single draw is its own mean and its own worst, so those values are written
                // twice to fill the columns of the class rows. The time back is -1 both where the
                // class has none and where the rate never came back; never_back, 0 or 1, tells the
                // two apart.
                std::fprintf(tsv, "draw\t%s\t%s\t%d\t%.1f\t%.1f\t%d\t%.4f\t%.4f\t%.4f\t%.4f\t%lld\t%lld\t%d\t%s; %s\t%d\n",
                             label.c_str(), cls.name, i, result.f.meanKbps, result.f.meanKbps, result.f.leastKbps,
                             result.f.halfShare, result.f.halfShare, result.f.lostShare, result.f.lostShare,
                             static_cast<long long>(result.draw.recovers ? result.f.liftedBackMs : -1),
                             static_cast<long long>(result.draw.recovers ? result.f.liftedBackMs : -1),
                             result.draw.recovers && result.f.liftedBackMs < 0 ? 1 : 0, result.draw.what.c_str(),
                             CoderText(result.draw.coder).c_str(), kSweepVersion);
            }
            results.push_back(result);
        }
        // Only the summary and a pointer to the class are kept; the class's results go at the end
        // of this pass.
        table.emplace_back(&cls, Summarize(results));
    }
    std::printf("\n%-30s %7s %7s %6s %15s %15s %24s\n", "class", "mean", "worst", "least", "half size", "lost",
                "back at 90% mean/most");
    std::printf("%-30s %7s %7s %6s %15s %15s %24s\n", "", "kbit/s", "mean", "kbit/s", "mean / most", "mean / most", "");
    // When --class matched nothing, the table is empty and only the headings are printed.
    for (const auto& [cls, s] : table) {
        // The widths match the headings': "%6.1f%% /%5.1f%%" fills 6 + 1 + 2 + 5 + 1 = 15
        // characters, as does the pair for loss. Change both together.
        std::printf("%-30s %7.1f %7.1f %6d %6.1f%% /%5.1f%% %6.2f%% /%5.2f%% %24s\n", cls->name, s.mean, s.worstMean, s.least,
                    100 * s.half, 100 * s.mostHalf, 100 * s.lost, 100 * s.mostLost, BackText(s).c_str());
        if (tsv) {
            // The mean time back is written as -1 when no draw came back, because the field itself
            // is still 0 then and would read as an instant return. The parameters column is left
            // empty, hence the two tabs in a row.
            std::fprintf(tsv, "class\t%s\t%s\t%d\t%.1f\t%.1f\t%d\t%.4f\t%.4f\t%.4f\t%.4f\t%.0f\t%.0f\t%d\t\t%d\n", label.c_str(),
                         cls->name, draws, s.mean, s.worstMean, s.least, s.half, s.mostHalf, s.lost, s.mostLost,
                         s.recovers && s.backCount > 0 ? s.back : -1, s.recovers ? s.mostBack : -1, s.notBack, kSweepVersion);
        }
    }
    if (tsv) std::fclose(tsv);
    return 0;
}
