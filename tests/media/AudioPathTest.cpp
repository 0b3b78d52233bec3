// Opus through the coders: a tone keeps its pitch, a lost packet is filled with sound of the
// right length (concealed, or rebuilt from the next packet's redundancy), and packets Opus
// cannot read are refused with a log line while the stream goes on.
#include "AudioCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using avmedia::AudioDecoder;
using avmedia::AudioEncoder;
using avmedia::kAudioFrameSamples;
using avmedia::kAudioSampleRate;

// One 20 ms frame of a sine tone, continuing from frame `index`.
std::vector<int16_t> ToneFrame(double hz, int index)
{
    std::vector<int16_t> pcm(kAudioFrameSamples);
    const double pi = std::acos(-1.0);
    for (size_t i = 0; i < pcm.size(); ++i) {
        double t = static_cast<double>(index * kAudioFrameSamples + i) / kAudioSampleRate;
        pcm[i] = static_cast<int16_t>(12000 * std::sin(2 * pi * hz * t));
    }
    return pcm;
}

// The pitch of a stretch of sound from its rising zero crossings (a tone has one per period).
double TonePitch(const std::vector<int16_t>& pcm)
{
    int rising = 0;
    size_t first = 0, last = 0;
    for (size_t i = 1; i < pcm.size(); ++i) {
        if (pcm[i - 1] < 0 && pcm[i] >= 0) {
            if (rising == 0) first = i;
            last = i;
            ++rising;
        }
    }
    if (rising < 2) return 0;
    return static_cast<double>(rising - 1) * kAudioSampleRate / static_cast<double>(last - first);
}

double ToneLevel(const std::vector<int16_t>& pcm)
{
    double sum = 0;
    for (int16_t s : pcm) sum += static_cast<double>(s) * s;
    return pcm.empty() ? 0 : std::sqrt(sum / static_cast<double>(pcm.size()));
}

std::vector<std::vector<uint8_t>> CodeTone(AudioEncoder& encoder, double hz, int frames)
{
    std::vector<std::vector<uint8_t>> packets(frames);
    for (int f = 0; f < frames; ++f) {
        std::vector<int16_t> pcm = ToneFrame(hz, f);
        EXPECT_TRUE(encoder.Encode(pcm.data(), pcm.size(), &packets[f]));
        EXPECT_FALSE(packets[f].empty());
        EXPECT_EQ(avmedia::OpusPayloadSamples(packets[f].data(), packets[f].size()), static_cast<int>(kAudioFrameSamples));
    }
    return packets;
}

TEST(AudioPathTest, AToneKeepsItsPitch)
{
    for (double hz : {300.0, 1000.0, 2500.0}) {
        SCOPED_TRACE(std::to_string(hz) + " Hz");
        AudioEncoder encoder;
        AudioDecoder decoder;
        ASSERT_TRUE(encoder.Ready());
        ASSERT_TRUE(decoder.Ready());
        std::vector<int16_t> heard;
        for (const auto& packet : CodeTone(encoder, hz, 50)) {
            std::vector<int16_t> pcm;
            ASSERT_TRUE(decoder.Decode(packet.data(), packet.size(), &pcm));
            ASSERT_EQ(pcm.size(), kAudioFrameSamples);
            heard.insert(heard.end(), pcm.begin(), pcm.end());
        }
        // The coder's start-up is left out.
        std::vector<int16_t> settled(heard.begin() + kAudioSampleRate / 5, heard.end());
        EXPECT_NEAR(TonePitch(settled), hz, hz * 0.02);
        EXPECT_GT(ToneLevel(settled), 12000 / std::sqrt(2.0) / 2);
    }
}

TEST(AudioPathTest, ALostPacketIsFilledWithSoundOfItsLength)
{
    AudioEncoder encoder;
    ASSERT_TRUE(encoder.SetBitrate(16000));
    ASSERT_TRUE(encoder.SetInbandFec(true));
    ASSERT_TRUE(encoder.SetPacketLossPercent(20));
    std::vector<std::vector<uint8_t>> packets = CodeTone(encoder, 440, 30);

    struct Row {
        const char* name;
        bool fec;
    };
    for (const Row row : {Row{"concealed", false}, Row{"rebuilt from the next packet", true}}) {
        SCOPED_TRACE(row.name);
        AudioDecoder decoder;
        std::vector<int16_t> pcm, heard;
        for (int f = 0; f < 30; ++f) {
            if (f == 20) {
                // Packet 20 lost.
                if (row.fec)
                    ASSERT_TRUE(decoder.DecodeFec(packets[21].data(), packets[21].size(), &pcm));
                else
                    ASSERT_TRUE(decoder.DecodeMissing(&pcm));
                EXPECT_EQ(pcm.size(), kAudioFrameSamples);
                EXPECT_GT(ToneLevel(pcm), 1000.0);
            } else {
                ASSERT_TRUE(decoder.Decode(packets[f].data(), packets[f].size(), &pcm));
            }
            heard.insert(heard.end(), pcm.begin(), pcm.end());
        }
        // The stretch around the gap still sounds like the tone.
        std::vector<int16_t> around(heard.begin() + 18 * kAudioFrameSamples, heard.begin() + 24 * kAudioFrameSamples);
        EXPECT_NEAR(TonePitch(around), 440, 440 * 0.05);
    }
}

TEST(AudioPathTest, PacketsOpusCannotReadAreRefusedAndTheStreamGoesOn)
{
    AudioEncoder encoder;
    std::vector<std::vector<uint8_t>> good = CodeTone(encoder, 600, 4);
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Row rows[] = {
        {"empty", {}},
        {"two equal frames of odd length", {0x01, 0xaa, 0xbb, 0xcc}},
        {"code 2 length beyond the packet", {0x02, 0xfc, 0xff}},  // first frame longer than what follows
        {"code 3 without its count", {0x03}},
        {"code 3 with zero frames", {0x03, 0x00}},
        {"code 3 beyond 120 ms", {0x0b, 0x3f}},                   // 63 frames of 20 ms
        {"only a TOC byte of many", std::vector<uint8_t>(1300, 0xff)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> log;
        AudioDecoder decoder([&log](const std::string& line) { log.push_back(line); });
        std::vector<int16_t> pcm;
        ASSERT_TRUE(decoder.Decode(good[0].data(), good[0].size(), &pcm));
        EXPECT_FALSE(decoder.Decode(row.bytes.data(), row.bytes.size(), &pcm));
        EXPECT_TRUE(pcm.empty());
        EXPECT_EQ(log.size(), 1u);
        EXPECT_FALSE(decoder.DecodeFec(row.bytes.data(), row.bytes.size(), &pcm));
        ASSERT_TRUE(decoder.Decode(good[1].data(), good[1].size(), &pcm));
        EXPECT_EQ(pcm.size(), kAudioFrameSamples);
    }
}

// A flood of packets Opus cannot read, between good ones, costs the log a few lines.
TEST(AudioPathTest, AFloodOfUnreadablePacketsIsLoggedSparingly)
{
    AudioEncoder encoder;
    std::vector<std::vector<uint8_t>> good = CodeTone(encoder, 600, 2);
    std::vector<std::string> log;
    AudioDecoder decoder([&log](const std::string& line) { log.push_back(line); });
    std::vector<int16_t> pcm;
    const uint8_t bad[] = {0x03};
    for (int i = 0; i < 1500; ++i) {
        EXPECT_FALSE(decoder.Decode(bad, sizeof(bad), &pcm));
        ASSERT_TRUE(decoder.Decode(good[i % 2].data(), good[i % 2].size(), &pcm));
    }
    // The first ten, then the thousandth with its count.
    ASSERT_EQ(log.size(), 11u);
    EXPECT_NE(log.back().find("(1000 times)"), std::string::npos) << log.back();
}

TEST(AudioPathTest, TheEncoderTakesExactlyOneFrame)
{
    std::vector<std::string> log;
    AudioEncoder encoder([&log](const std::string& line) { log.push_back(line); });
    std::vector<int16_t> pcm(kAudioFrameSamples / 2);
    std::vector<uint8_t> packet{1};
    EXPECT_FALSE(encoder.Encode(pcm.data(), pcm.size(), &packet));
    EXPECT_TRUE(packet.empty());
    EXPECT_FALSE(encoder.SetPacketLossPercent(101));
    EXPECT_EQ(log.size(), 2u);
    // Opus counts time in a 48 kHz clock on the wire.
    EXPECT_EQ(avmedia::OpusRtpTicks(kAudioFrameSamples), 960u);
}

// The sender's frames carry the capture time of their first sample, whatever was lost before
// coding: each step adds captured sound (a positive count) or loses it (a negative count), and
// every frame's RTP time must be three times its first sample's place in the captured sound.
TEST(AudioPathTest, FramesAreTimedByTheCaptureClock)
{
    struct Case {
        const char* name;
        std::vector<int> steps;
    };
    const Case cases[] = {
        {"10 ms pieces, none lost", {160, 160, 160, 160, 160, 160}},
        {"a 10 ms piece lost after a whole frame", {160, 160, -160, 160, 160}},
        {"a piece lost while half a frame waits", {160, 160, 160, -160, 160, 160, 160}},
        {"a 30 ms burst lost", {160, -480, 160, 160, 160, 160}},
        {"uneven pieces and losses", {100, 250, -37, 333, 500, -1, 1000, -2000, 640}},
        {"a loss before anything", {-960, 320, 320}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        avmedia::AudioFramer framer;
        uint64_t captured = 0;                  // samples at the microphone so far
        std::vector<std::pair<uint64_t, uint32_t>> frames;  // first sample's place, RTP time
        std::vector<uint64_t> places;           // place of each sample waiting in the framer
        for (int step : c.steps) {
            if (step < 0) {
                framer.Skip(static_cast<uint64_t>(-step));
                places.clear();
                captured += static_cast<uint64_t>(-step);
                continue;
            }
            std::vector<int16_t> pcm(static_cast<size_t>(step));
            for (int i = 0; i < step; ++i) places.push_back(captured + static_cast<uint64_t>(i));
            captured += static_cast<uint64_t>(step);
            framer.Add(pcm.data(), pcm.size());
            const int16_t* frame = nullptr;
            uint32_t timestamp = 0;
            while (framer.Next(&frame, &timestamp)) {
                ASSERT_GE(places.size(), kAudioFrameSamples);
                frames.emplace_back(places.front(), timestamp);
                places.erase(places.begin(), places.begin() + kAudioFrameSamples);
            }
            EXPECT_EQ(places.size() < kAudioFrameSamples, true);
        }
        ASSERT_FALSE(frames.empty());
        for (const auto& frame : frames)
            EXPECT_EQ(frame.second, static_cast<uint32_t>(frame.first * 3)) << "frame at sample " << frame.first;
    }
}

}  // namespace
