// The coder fit with a coder in the loop: the size it asks for is the size the next pictures are
// coded at, 15 a second. Whether half size is given back once the full size fits, and kept where
// the coder truly cannot make the rate.
#include "CoderFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using avmedia::CoderFit;

constexpr int64_t kPictureMs = 66;

// A stretch of the call: the rate asked, what the coder makes at the full size at least (its
// coarsest quantizer; a quarter of it at half size), and a key frame of `keyBytes` at the full size
// (a quarter at half size) `keyAtMs` into it (0 bytes: none besides those of a new size).
struct Phase {
    int64_t forMs;
    int askedKbps;
    int leastKbps = 0;
    size_t keyBytes = 0;
    int64_t keyAtMs = 0;
};

struct Outcome {
    int scaleAtEnd = 1;
    int changes = 0;               // of the size, over the whole run
    int64_t fullAgainAfterMs = -1;  // into the last phase, the full size (-1: not at the end)
    bool halfInLast = false;        // at half size at some time in the last phase
};

Outcome CodeThrough(const std::vector<Phase>& phases) {
    CoderFit fit;
    Outcome out;
    int64_t t = 0;
    int scale = 1;
    for (size_t p = 0; p < phases.size(); ++p) {
        const Phase& phase = phases[p];
        const bool last = p + 1 == phases.size();
        const int64_t start = t;
        bool keyDone = phase.keyBytes == 0;
        int64_t fullSinceMs = -1;
        for (; t < start + phase.forMs; t += kPictureMs) {
            const int now = fit.Scale(phase.askedKbps, 640, 480);
            bool key = now != scale;  // a new size starts with a key frame
            if (now != scale) ++out.changes;
            scale = now;
            const int least = scale > 1 ? phase.leastKbps / 4 : phase.leastKbps;
            size_t bytes = size_t(std::max(phase.askedKbps, least) * kPictureMs / 8);
            size_t keyBytes = bytes * 5;
            if (!keyDone && t - start >= phase.keyAtMs) {
                keyDone = key = true;
                keyBytes = std::max(keyBytes, scale > 1 ? phase.keyBytes / 4 : phase.keyBytes);
            }
            if (key) bytes = std::max(bytes, keyBytes);
            fit.OnPicture(bytes, phase.askedKbps, scale, t, key);
            if (last) {
                out.halfInLast |= scale > 1;
                if (scale == 1 && fullSinceMs < 0) fullSinceMs = t - start;
                if (scale > 1) fullSinceMs = -1;
            }
        }
        if (last) out.fullAgainAfterMs = fullSinceMs;
    }
    out.scaleAtEnd = scale;
    return out;
}

// One large key frame (a detailed 640x480 picture, asked for after a loss) during a dip to 230-300
// kbit/s, then the rate back at the room's 460: the full size within seconds, whatever the key
// frame weighed in the window. Before, the key frame read as the coder's rate latched half size
// until the rate asked was twice the dip's, which the room's rate never is.
TEST(CoderFit, ALargeKeyFrameInADipIsNotTheCodersRate) {
    struct Row {
        size_t keyBytes;
        int dipKbps;
    } rows[] = {{25000, 230}, {30000, 240}, {35000, 260}, {40000, 280}, {40000, 300}, {25000, 300}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.keyBytes / 1000) + " KB at " + std::to_string(row.dipKbps) + " kbit/s");
        const Outcome out = CodeThrough({{3000, 460}, {4000, row.dipKbps, 0, row.keyBytes, 1000}, {15000, 460}});
        EXPECT_EQ(out.scaleAtEnd, 1);
        EXPECT_GE(out.fullAgainAfterMs, 0);
        if (out.fullAgainAfterMs >= 0) {
            EXPECT_LE(out.fullAgainAfterMs, CoderFit::kHeldMs + 1000);
        }
    }
}

// A coder whose full size has a least rate: half size while the rate asked is far under it; back
// once the rate asked held over it for a few seconds; and one that truly cannot make the rate
// keeps half size, changing it seldom (a new size costs a key frame, and a path cut for the rate
// would lose the larger pictures).
TEST(CoderFit, TheFullSizeComesBackOnEvidenceItFitsAndASlowCoderDoesNotFlap) {
    struct Row {
        const char* name;
        std::vector<Phase> phases;
        int scaleAtEnd;
        int mostChanges;
        int64_t fullWithinMs = -1;  // into the last phase, the full size for good (-1: not looked at)
    };
    const Row rows[] = {
        {"the coder makes the rate: the full size throughout", {{3000, 460}, {60000, 150}}, 1, 0},
        {"a least of 350 at a cut to 200: half size, and kept", {{3000, 460, 350}, {120000, 200, 350}}, 2, 1},
        {"back once the rate asked held over 350", {{3000, 460, 350}, {10000, 200, 350}, {15000, 400, 350}}, 1, 2,
         CoderFit::kHeldMs + 1000},
        {"the rate asked passing over it for moments only: half size kept",
         {{3000, 460, 350}, {10000, 200, 350}, {2000, 400, 350}, {2000, 250, 350}, {2000, 400, 350}, {2000, 250, 350}},
         2, 1},
        // Over a third of it (the coder would make no more than kOver of the rate asked), a trial
        // once kTrialMs passed; where the coder then makes the rate, it stays.
        {"a need read high comes back by a trial", {{3000, 460, 500}, {3000, 150, 500}, {60000, 400, 0}}, 1, 2,
         CoderFit::kTrialMs + 1000},
        // A coder at 500 asked 300 misses by kOver: no trial, ever.
        {"a least of 500 at 300: half size for minutes", {{3000, 460, 500}, {300000, 300, 500}}, 2, 1},
        // The need was read with a simple picture; back at the full size the picture grew busier
        // and misses again: that need is kept, and the same rate asked does not try again.
        {"a return that misses again reads the higher need", {{3000, 460, 0}, {3000, 100, 200}, {300000, 320, 500}}, 2,
         3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome out = CodeThrough(row.phases);
        EXPECT_EQ(out.scaleAtEnd, row.scaleAtEnd);
        EXPECT_LE(out.changes, row.mostChanges);
        if (row.fullWithinMs >= 0) {
            EXPECT_GE(out.fullAgainAfterMs, 0);
            if (out.fullAgainAfterMs >= 0) {
                EXPECT_LE(out.fullAgainAfterMs, row.fullWithinMs);
            }
        }
    }
}

}  // namespace
