// The sound card's playout mix against a plain model of it: each source a queue that drops its
// oldest samples when full, mixed one source after another in creation order with a clamp per
// sample, and each source's level the peak of what it gave.
#include "AudioCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

namespace {

using avdevice::PlayoutMixer;

struct ModelSource {
    int32_t id = 0;
    std::deque<int16_t> queued;
    int32_t level = 0;
};

void ModelWrite(ModelSource& source, const std::vector<int16_t>& samples)
{
    source.queued.insert(source.queued.end(), samples.begin(), samples.end());
    while (source.queued.size() > PlayoutMixer::kSourceCapacity) source.queued.pop_front();
}

std::vector<int16_t> ModelMix(std::vector<ModelSource>& sources, size_t count)
{
    std::vector<int16_t> out(count, 0);
    for (ModelSource& source : sources) {
        std::vector<int16_t> taken(count, 0);
        size_t take = std::min(count, source.queued.size());
        std::copy_n(source.queued.begin(), take, taken.begin());
        source.queued.erase(source.queued.begin(), source.queued.begin() + static_cast<std::ptrdiff_t>(take));
        for (size_t i = 0; i < count; ++i)
            out[i] = static_cast<int16_t>(std::min(32767, std::max(-32768, out[i] + taken[i])));
        source.level = avdevice::PeakLevel(taken.data(), count);
    }
    return out;
}

// Loud enough that most sums clip, with the extremes themselves among the samples.
std::vector<int16_t> LoudSamples(std::mt19937& random, size_t count)
{
    std::uniform_int_distribution<int32_t> value(-32768, 32767);
    std::vector<int16_t> samples(count);
    for (int16_t& sample : samples) sample = static_cast<int16_t>(value(random));
    if (count > 2) {
        samples[count / 3] = -32768;
        samples[count / 2] = 32767;
    }
    return samples;
}

struct MixCase {
    const char* name;
    size_t sources;
    size_t mixCount;      // samples per mix
    size_t writeCount;    // samples written to each source before a mix, 0..writeCount at random
    int rounds;
};

TEST(PlayoutMixerTest, PlaysWhatASampleBySampleClampedMixPlays)
{
    const MixCase cases[] = {
        {"sixteen full frames", 16, avdevice::kFrameSamples, avdevice::kFrameSamples * 2, 60},
        {"a count that is no multiple of eight", 5, 157, 300, 60},
        {"fewer samples than one step of the mix", 3, 5, 9, 60},
        // Writing more than is mixed fills the sources, so their oldest samples are dropped and
        // their rings wrap at every place.
        {"full sources that wrap", 4, avdevice::kFrameSamples, 7001, 40},
        {"silent and short sources", 6, avdevice::kFrameSamples, 60, 60},
    };
    for (const MixCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        PlayoutMixer mixer;
        std::vector<ModelSource> model(c.sources);
        for (ModelSource& source : model) source.id = mixer.CreateSource();
        std::uniform_int_distribution<size_t> writeCount(0, c.writeCount);
        for (int round = 0; round < c.rounds; ++round) {
            for (ModelSource& source : model) {
                std::vector<int16_t> samples = LoudSamples(random, writeCount(random));
                ASSERT_TRUE(mixer.Write(source.id, samples.data(), samples.size()));
                ModelWrite(source, samples);
            }
            std::vector<int16_t> played(c.mixCount, 1);
            mixer.Mix(played.data(), played.size());
            ASSERT_EQ(played, ModelMix(model, c.mixCount)) << "round " << round;
            for (const ModelSource& source : model) {
                int32_t level = -1;
                ASSERT_TRUE(mixer.StreamLevel(source.id, &level));
                ASSERT_EQ(level, source.level) << "round " << round << ", source " << source.id;
            }
        }
    }
}

TEST(PlayoutMixerTest, AnEmptyWriteWithoutSamplesIsAcceptedAndAddsNothing)
{
    PlayoutMixer mixer;
    int32_t id = mixer.CreateSource();
    const int16_t one[] = {100, -200, 300};
    ASSERT_TRUE(mixer.Write(id, one, 3));
    EXPECT_TRUE(mixer.Write(id, nullptr, 0));
    EXPECT_FALSE(mixer.Write(id, nullptr, 3));
    EXPECT_FALSE(mixer.Write(id + 1, one, 3));
    std::vector<int16_t> played(5, 1);
    mixer.Mix(played.data(), played.size());
    EXPECT_EQ(played, (std::vector<int16_t>{100, -200, 300, 0, 0}));
}

TEST(PlayoutMixerTest, MixSaturatingClampsEachSampleAtBothEnds)
{
    struct Sum {
        int16_t out, add, expected;
    };
    const Sum sums[] = {{32767, 1, 32767},     {-32768, -1, -32768}, {30000, 30000, 32767},
                        {-30000, -30000, -32768}, {-32768, 32767, -1}, {1200, -200, 1000},
                        {0, -32768, -32768},      {32767, -32768, -1}, {-5, 5, 0}};
    // Every position of a longer run, so the wide steps and the rest both see each sum.
    constexpr size_t kRun = 37;
    for (size_t at = 0; at < kRun; ++at) {
        for (const Sum& sum : sums) {
            std::vector<int16_t> out(kRun, 0), add(kRun, 0);
            out[at] = sum.out;
            add[at] = sum.add;
            avdevice::MixSaturating(out.data(), add.data(), kRun);
            ASSERT_EQ(out[at], sum.expected) << sum.out << " + " << sum.add << " at " << at;
            for (size_t i = 0; i < kRun; ++i)
                if (i != at) {
                    ASSERT_EQ(out[i], 0) << "at " << i;
                }
        }
    }
}

// A remote voice written 20 ms at a time while the card mixes 10 ms at a time: whatever its
// writer's clock does, the source's delay settles near the target instead of keeping what a burst
// of concealment added or growing with a faster sender, and it does not run dry.
TEST(PlayoutMixerTest, HoldsARemoteVoiceNearItsTargetDelay)
{
    struct Case {
        const char* name;
        size_t writePer20Ms;  // the writer's samples per two mixes: 320 at the card's own pace
        size_t burst;         // written once more at the start: added concealment
        size_t quietEvery;    // every n-th 10 ms block written is silent (0: none)
    };
    const Case cases[] = {
        {"the card's pace after 100 ms of concealment", 320, 1600, 0},
        {"the card's pace after 500 ms of concealment", 320, 8000, 0},
        {"a sender clock 3% fast", 330, 0, 0},
        {"a sender clock 3% slow", 310, 0, 0},
        {"a fast clock and pauses in the speech", 330, 800, 5},
    };
    constexpr int16_t kLoud = 8000;
    const size_t target = avdevice::kPlayoutTargetSamples;
    const size_t frame = avdevice::kFrameSamples;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayoutMixer mixer(target);
        const int32_t id = mixer.CreateSource();
        uint64_t written = 0, writtenLoud = 0, playedLoud = 0;
        std::vector<int16_t> played(frame);
        auto write = [&](size_t count) {
            std::vector<int16_t> samples(count);
            for (int16_t& sample : samples) {
                const bool quiet = c.quietEvery && (written / frame) % c.quietEvery == 0;
                sample = quiet ? 0 : kLoud;
                writtenLoud += !quiet;
                ++written;
            }
            mixer.Write(id, samples.data(), samples.size());
        };
        auto mix = [&] {
            mixer.Mix(played.data(), played.size());
            playedLoud += static_cast<uint64_t>(std::count(played.begin(), played.end(), kLoud));
        };
        write(c.burst);
        size_t worst = 0, dry = 0;
        const int mixes = 6000;  // a minute
        for (int m = 0; m < mixes; ++m) {
            if (m % 2 == 0) write(c.writePer20Ms);
            mix();
            if (m < mixes - 1000) continue;
            // The last ten seconds.
            worst = std::max(worst, mixer.Buffered(id));
            if (!c.quietEvery && played.back() == 0) ++dry;
        }
        // Counted after the mix took its block: the writer's 20 ms and the target at most.
        EXPECT_LE(worst, target + 3 * frame);
        EXPECT_LE(dry, 1000u * 4 / 100) << "mixes that ran dry";
        if (c.quietEvery) {
            // Only silent blocks went: every sounding sample written is played in the end (the
            // silence after it lets the last partial block out).
            const std::vector<int16_t> silence(2 * frame, 0);
            mixer.Write(id, silence.data(), silence.size());
            for (int m = 0; m < 200 && mixer.Buffered(id) >= frame; ++m) mix();
            EXPECT_EQ(playedLoud, writtenLoud);
            EXPECT_GT(mixer.ShedSamples(id), 0u);
        }
    }
}

} // namespace
