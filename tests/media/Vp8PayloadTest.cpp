// The VP8 payload format alone, on made-up frames (a key frame is a frame whose header says so):
// what the packetizer writes, what the descriptor reader accepts, and which frames the assembler
// hands out when payloads are lost, repeated, reordered or damaged on the way.
#include "Vp8Payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using avmedia::PayloadList;
using avmedia::Vp8Depacketizer;
using avmedia::Vp8Packetizer;
using avmedia::Vp8RtpPacket;

// A frame of `size` bytes whose header marks it key or inter, with `index` in every data byte
// after the header so an assembled frame names itself.
std::vector<uint8_t> PayloadTestFrame(int index, size_t size, bool key)
{
    std::vector<uint8_t> frame(size, static_cast<uint8_t>(index));
    if (size < 10) return frame;  // too short for a header: only the packetizer sees these
    frame[0] = key ? 0x10 : 0x11;  // bit 0 clear: key frame
    frame[1] = 0x02;
    frame[2] = 0x00;
    if (key) {
        frame[3] = 0x9d;
        frame[4] = 0x01;
        frame[5] = 0x2a;
        frame[6] = 0x40;  // 320x240
        frame[7] = 0x01;
        frame[8] = 0xf0;
        frame[9] = 0x00;
    }
    return frame;
}

TEST(Vp8PacketizerTest, SplitsFramesIntoBoundedPayloadsThatRejoin)
{
    struct Row {
        size_t frame;
        size_t maxPayload;
        size_t payloads;
    };
    const Row rows[] = {
        {1, avmedia::kDefaultVp8MaxPayload, 1},
        {1184, avmedia::kDefaultVp8MaxPayload, 1},  // exactly one full payload
        {1185, avmedia::kDefaultVp8MaxPayload, 2},
        {5000, avmedia::kDefaultVp8MaxPayload, 5},
        {100, 5, 100},  // one data byte per payload
        {101, 14, 11},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.frame) + " bytes in payloads of " + std::to_string(row.maxPayload));
        Vp8Packetizer packetizer(row.maxPayload, 0x7ffe);
        PayloadList payloads;
        for (int f = 0; f < 3; ++f) {
            std::vector<uint8_t> frame = PayloadTestFrame(f, row.frame, f == 0);
            ASSERT_TRUE(packetizer.Packetize(frame.data(), frame.size(), &payloads));
            ASSERT_EQ(payloads.Count(), row.payloads);
            std::vector<uint8_t> joined;
            for (size_t i = 0; i < payloads.Count(); ++i) {
                ASSERT_LE(payloads.Size(i), row.maxPayload);
                avmedia::Vp8Descriptor d;
                ASSERT_TRUE(avmedia::ReadVp8Descriptor(payloads.Data(i), payloads.Size(i), &d));
                EXPECT_EQ(d.start, i == 0);
                EXPECT_EQ(d.partition, 0);
                ASSERT_TRUE(d.hasPictureId);
                // 15 bits, the same in every payload of a frame, one more each frame (wrapping).
                EXPECT_EQ(d.pictureId, (0x7ffe + f) & 0x7fff);
                joined.insert(joined.end(), payloads.Data(i) + d.size, payloads.Data(i) + payloads.Size(i));
            }
            EXPECT_EQ(joined, frame);
            // Even shares: no payload is more than one byte longer than another.
            size_t shortest = SIZE_MAX, longest = 0;
            for (size_t i = 0; i < payloads.Count(); ++i) {
                shortest = std::min(shortest, payloads.Size(i));
                longest = std::max(longest, payloads.Size(i));
            }
            EXPECT_LE(longest - shortest, 1u);
        }
    }
}

TEST(Vp8PacketizerTest, RefusesWhatCannotBeSent)
{
    std::vector<uint8_t> frame = PayloadTestFrame(0, 100, true);
    PayloadList payloads;
    EXPECT_FALSE(Vp8Packetizer(avmedia::kVp8DescriptorSize).Packetize(frame.data(), frame.size(), &payloads));
    EXPECT_FALSE(Vp8Packetizer().Packetize(frame.data(), 0, &payloads));
    EXPECT_FALSE(Vp8Packetizer().Packetize(nullptr, 10, &payloads));
    EXPECT_EQ(payloads.Count(), 0u);
}

TEST(Vp8DescriptorTest, ReadsEveryFormAndRefusesCutOnes)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        bool start;
        int partition;
        bool hasPictureId;
        uint16_t pictureId;
        size_t size;
    };
    const Row rows[] = {
        {"bare", {0x10, 0xaa}, true, true, 0, false, 0, 1},
        {"partition 3, no start", {0x03, 0xaa}, true, false, 3, false, 0, 1},
        {"7-bit picture id", {0x90, 0x80, 0x35, 0xaa}, true, true, 0, true, 0x35, 3},
        {"15-bit picture id", {0x90, 0x80, 0xab, 0xcd, 0xaa}, true, true, 0, true, 0x2bcd, 4},
        {"all extensions", {0x90, 0xf0, 0x81, 0x02, 0x07, 0x40, 0xaa}, true, true, 0, true, 0x0102, 6},
        {"empty", {}, false, false, 0, false, 0, 0},
        {"descriptor only", {0x10}, false, false, 0, false, 0, 0},
        {"extension byte missing", {0x90}, false, false, 0, false, 0, 0},
        {"picture id missing", {0x90, 0x80}, false, false, 0, false, 0, 0},
        {"long picture id cut", {0x90, 0x80, 0x81}, false, false, 0, false, 0, 0},
        {"TL0PICIDX, then nothing", {0x90, 0x40, 0x01}, false, false, 0, false, 0, 0},
        {"TID/KEYIDX byte missing", {0x90, 0x30}, false, false, 0, false, 0, 0},
        {"every extension, no data", {0x90, 0xf0, 0x81, 0x02, 0x07, 0x40}, false, false, 0, false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        avmedia::Vp8Descriptor d;
        ASSERT_EQ(avmedia::ReadVp8Descriptor(row.bytes.data(), row.bytes.size(), &d), row.ok);
        if (!row.ok) continue;
        EXPECT_EQ(d.start, row.start);
        EXPECT_EQ(d.partition, row.partition);
        EXPECT_EQ(d.hasPictureId, row.hasPictureId);
        EXPECT_EQ(d.pictureId, row.pictureId);
        EXPECT_EQ(d.size, row.size);
    }
}

// One payload as the network delivers it.
struct WirePayload {
    uint16_t sequence;
    uint32_t timestamp;
    bool marker;
    std::vector<uint8_t> bytes;
};

// Five frames, key, inter, inter, key, inter, three payloads each, sequence numbers wrapping
// through zero on the way. Frame 2 is the largest, so a cap can drop it alone.
std::vector<WirePayload> PayloadTestStream()
{
    const size_t sizes[] = {400, 420, 500, 410, 415};
    const bool keys[] = {true, false, false, true, false};
    std::vector<WirePayload> wire;
    Vp8Packetizer packetizer(avmedia::kVp8DescriptorSize + 170);
    PayloadList payloads;
    uint16_t sequence = 65530;
    for (int f = 0; f < 5; ++f) {
        std::vector<uint8_t> frame = PayloadTestFrame(f, sizes[f], keys[f]);
        EXPECT_TRUE(packetizer.Packetize(frame.data(), frame.size(), &payloads));
        EXPECT_EQ(payloads.Count(), 3u);
        for (size_t i = 0; i < payloads.Count(); ++i)
            wire.push_back({sequence++, 1000u + 6000u * static_cast<uint32_t>(f), i + 1 == payloads.Count(),
                            std::vector<uint8_t>(payloads.Data(i), payloads.Data(i) + payloads.Size(i))});
    }
    return wire;
}

TEST(Vp8DepacketizerTest, HostilePayloadsCostFramesUntilTheNextKeyFrame)
{
    using Edit = std::function<void(std::vector<WirePayload>&)>;
    struct Row {
        const char* name;
        Edit edit;
        std::vector<int> frames;   // handed out, in order
        bool wantsKeyBeforeFrame3;  // after frames 0 to 2 went by
        size_t cap;
        int logLines;
        uint64_t duplicates;
    };
    const size_t noCap = avmedia::kDefaultVp8MaxFrame;
    const Row rows[] = {
        {"untouched", [](auto&) {}, {0, 1, 2, 3, 4}, false, noCap, 0, 0},
        {"middle payload lost", [](auto& w) { w.erase(w.begin() + 4); }, {0, 3, 4}, true, noCap, 1, 0},
        {"first payload lost", [](auto& w) { w.erase(w.begin() + 3); }, {0, 3, 4}, true, noCap, 1, 0},
        {"marker payload lost", [](auto& w) { w.erase(w.begin() + 5); }, {0, 3, 4}, true, noCap, 1, 0},
        {"stream begins without its first payload", [](auto& w) { w.erase(w.begin()); }, {3, 4}, true, noCap, 1, 0},
        {"key frame lost", [](auto& w) { w.erase(w.begin() + 10); }, {0, 1, 2}, false, noCap, 1, 0},
        {"payload repeated", [](auto& w) { w.insert(w.begin() + 5, w[4]); }, {0, 1, 2, 3, 4}, false, noCap, 0, 1},
        {"whole frame repeated", [](auto& w) { w.insert(w.begin() + 6, w.begin() + 3, w.begin() + 6); },
         {0, 1, 2, 3, 4}, false, noCap, 0, 3},
        {"two payloads swapped", [](auto& w) { std::swap(w[4], w[5]); }, {0, 3, 4}, true, noCap, 1, 1},
        {"payload cut inside its descriptor", [](auto& w) { w[7].bytes.resize(2); }, {0, 1, 3, 4}, true, noCap, 1, 0},
        {"payload cut to its descriptor", [](auto& w) { w[7].bytes.resize(4); }, {0, 1, 3, 4}, true, noCap, 1, 0},
        {"payload emptied", [](auto& w) { w[7].bytes.clear(); }, {0, 1, 3, 4}, true, noCap, 1, 0},
        {"frame begins without its start bit", [](auto& w) { w[6].bytes[0] &= ~0x10; }, {0, 1, 3, 4}, true, noCap, 1, 0},
        {"start bit inside a frame", [](auto& w) { w[7].bytes[0] |= 0x10; }, {0, 1, 3, 4}, true, noCap, 1, 0},
        {"payload under another timestamp", [](auto& w) { w[7].timestamp += 1; }, {0, 1, 3, 4}, true, noCap, 1, 0},
        {"payload under another picture id", [](auto& w) { w[8].bytes[3] ^= 0x01; }, {0, 1, 3, 4}, true, noCap, 1, 0},
        {"marker missing", [](auto& w) { w[5].marker = false; }, {0, 3, 4}, true, noCap, 1, 0},
        {"frame above the cap", [](auto&) {}, {0, 1, 3, 4}, true, 450, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<WirePayload> wire = PayloadTestStream();
        uint16_t frame3First = wire[9].sequence;
        row.edit(wire);
        std::vector<std::string> log;
        Vp8Depacketizer assembler(row.cap, [&log](const std::string& line) { log.push_back(line); });
        EXPECT_TRUE(assembler.WantsKeyFrame());
        std::vector<int> frames;
        bool checkedBeforeFrame3 = false;
        for (const WirePayload& p : wire) {
            if (!checkedBeforeFrame3 && p.sequence == frame3First) {
                EXPECT_EQ(assembler.WantsKeyFrame(), row.wantsKeyBeforeFrame3);
                checkedBeforeFrame3 = true;
            }
            if (!assembler.Push({p.sequence, p.timestamp, p.marker, p.bytes.data(), p.bytes.size()})) continue;
            const std::vector<uint8_t>& frame = assembler.Frame();
            ASSERT_GT(frame.size(), 10u);
            int index = frame.back();
            EXPECT_EQ(frame, PayloadTestFrame(index, frame.size(), assembler.FrameIsKey()));
            frames.push_back(index);
        }
        EXPECT_EQ(frames, row.frames);
        EXPECT_EQ(static_cast<int>(log.size()), row.logLines) << (log.empty() ? "" : log.front());
        EXPECT_EQ(assembler.Stats().duplicates, row.duplicates);
        EXPECT_EQ(assembler.Stats().frames, row.frames.size());
        EXPECT_EQ(assembler.WantsKeyFrame(), row.frames.empty() || row.frames.back() != 4);
    }
}

TEST(Vp8DepacketizerTest, InterFramesWaitForAKeyFrameAfterAReset)
{
    std::vector<WirePayload> wire = PayloadTestStream();
    Vp8Depacketizer assembler;
    for (size_t i = 0; i < 6; ++i)
        assembler.Push({wire[i].sequence, wire[i].timestamp, wire[i].marker, wire[i].bytes.data(), wire[i].bytes.size()});
    EXPECT_FALSE(assembler.WantsKeyFrame());
    assembler.Reset();
    EXPECT_TRUE(assembler.WantsKeyFrame());
    // The same sender's next frames, an inter frame first: withheld, not counted as a loss.
    int handed = 0;
    for (size_t i = 6; i < wire.size(); ++i)
        if (assembler.Push({wire[i].sequence, wire[i].timestamp, wire[i].marker, wire[i].bytes.data(), wire[i].bytes.size()}))
            handed = assembler.Frame().back();
    EXPECT_EQ(handed, 4);
    EXPECT_EQ(assembler.Stats().awaitingKey, 1u);
    EXPECT_EQ(assembler.Stats().losses, 0u);
}

// A sender that starts over (a new sender object numbers from anywhere, 0 included) is seen again
// from its first key frame: its packets are not dropped as late ones of the old stream, nor taken
// for a loss.
TEST(Vp8DepacketizerTest, ASenderStartingOverIsSeenAgainFromItsKeyFrame)
{
    struct Row {
        const char* name;
        uint16_t oldFirst;   // frames 0 to 2 of the old stream from here
        uint16_t newFirst;   // the new stream's first payload
        size_t newFrom;      // the new stream starts with this frame (3 is a key frame)
        uint64_t awaitingKey;
    };
    const Row rows[] = {
        {"again at 0, a key frame first", 15082, 0, 3, 0},
        {"again at 0, inter frames first", 15082, 0, 1, 2},
        {"far ahead", 100, 30000, 3, 0},
        {"across the wrap", 65000, 40000, 3, 0},
    };
    const std::vector<WirePayload> stream = PayloadTestStream();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<WirePayload> wire(stream.begin(), stream.begin() + 9);
        for (size_t i = 0; i < wire.size(); ++i) wire[i].sequence = static_cast<uint16_t>(row.oldFirst + i);
        for (size_t i = row.newFrom * 3; i < stream.size(); ++i) {
            WirePayload p = stream[i];
            p.sequence = static_cast<uint16_t>(row.newFirst + (i - row.newFrom * 3));
            wire.push_back(p);
        }
        std::vector<std::string> log;
        Vp8Depacketizer assembler(avmedia::kDefaultVp8MaxFrame, [&log](const std::string& line) { log.push_back(line); });
        std::vector<int> frames;
        for (const WirePayload& p : wire)
            if (assembler.Push({p.sequence, p.timestamp, p.marker, p.bytes.data(), p.bytes.size()}))
                frames.push_back(assembler.Frame().back());
        EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3, 4}));
        EXPECT_EQ(assembler.Stats().awaitingKey, row.awaitingKey);
        EXPECT_EQ(assembler.Stats().losses, 0u);
        EXPECT_EQ(assembler.Stats().duplicates, 0u);
        EXPECT_TRUE(log.empty()) << log.front();
        EXPECT_FALSE(assembler.WantsKeyFrame());
    }
}

}  // namespace
