// VP8 through the coders and the payload format: camera pictures with the strip drawn, coded,
// split, sent through a lossy link, joined, decoded and read back.
#include "VideoCodec.h"
#include "VideoDeviceTestControl.h"
#include "Vp8Payload.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using avmedia::I420Planes;
using avmedia::kMinKeyFrameGapMs;
using avmedia::VideoDecoder;
using avmedia::VideoEncoder;

constexpr int kVideoTestCamera = 7;

// A camera picture: moving texture under the strip, in planes wider than the picture so the
// coders must honour the strides.
struct StridedPicture {
    int width;
    int height;
    int pad = 24;
    std::vector<uint8_t> y, u, v;

    StridedPicture(int w, int h) : width(w), height(h)
    {
        y.resize(static_cast<size_t>(Stride()) * h);
        u.resize(static_cast<size_t>(ChromaStride()) * ((h + 1) / 2));
        v.resize(u.size());
    }
    int Stride() const { return width + pad; }
    int ChromaStride() const { return (width + 1) / 2 + pad; }

    void Draw(uint32_t number)
    {
        std::vector<uint8_t> luma(static_cast<size_t>(width) * height);
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x)
                luma[static_cast<size_t>(row) * width + x] = static_cast<uint8_t>(40 + ((x + row + 3 * number) % 160));
        DrawCameraStrip(luma.data(), width, kVideoTestCamera, number, number * 66);
        for (int row = 0; row < height; ++row)
            std::copy(luma.begin() + static_cast<ptrdiff_t>(row) * width, luma.begin() + static_cast<ptrdiff_t>(row + 1) * width,
                      y.begin() + static_cast<ptrdiff_t>(row) * Stride());
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = static_cast<uint8_t>(128 + (number % 20));
            v[i] = static_cast<uint8_t>(120 - (number % 10));
        }
    }
    // This picture as `big` (twice its size) shrunk: what a sender under a low rate sends.
    void HalveFrom(const StridedPicture& big)
    {
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = big.y.data() + static_cast<ptrdiff_t>(2 * row) * big.Stride() + 2 * x;
                y[static_cast<size_t>(row) * Stride() + x] =
                    static_cast<uint8_t>((p[0] + p[1] + p[big.Stride()] + p[big.Stride() + 1] + 2) / 4);
            }
        u = big.u;
        v = big.v;
        u.resize(static_cast<size_t>(ChromaStride()) * ((height + 1) / 2));
        v.resize(u.size());
    }
    I420Planes Planes() const
    {
        return {y.data(), u.data(), v.data(), Stride(), ChromaStride(), ChromaStride(), width, height};
    }
};

// Reads the strip of a decoded picture: the frame number, or -1 when the camera id is wrong.
// `sizeUnknown`: read as a receiver does that knows not whether the sender shrank the picture.
int StripFrameNumber(const I420Planes& picture, int drawnWidth = 0, bool sizeUnknown = false)
{
    int camera = -1, number = -1, ms = -1;
    const bool read = sizeUnknown
                          ? DecodeSentCameraStrip(picture.y, picture.width, picture.strideY, &camera, &number, &ms)
                          : DecodeCameraStrip(picture.y, picture.width, picture.strideY, &camera, &number, &ms,
                                              drawnWidth);
    if (!read) return -1;
    if (camera != kVideoTestCamera || ms != (number * 66 & 0xFFFFFF)) return -1;
    return number;
}

// Sender and receiver of one stream, with a hook that may drop a frame's payloads on the way.
class VideoLink {
public:
    explicit VideoLink(const avmedia::VideoEncoderSettings& settings, size_t maxPayload = avmedia::kDefaultVp8MaxPayload)
        : m_encoder(Log()), m_decoder(Log()), m_packetizer(maxPayload), m_assembler(avmedia::kDefaultVp8MaxFrame, Log())
    {
        EXPECT_TRUE(m_encoder.Configure(settings));
    }

    // Sends picture `number`; true when the receiver decoded a picture, left in `received`.
    bool Send(const StridedPicture& picture, size_t dropPayload = SIZE_MAX)
    {
        std::vector<uint8_t> frame;
        bool key = false;
        EXPECT_TRUE(m_encoder.Encode(picture.Planes(), &frame, &key));
        lastKey = key;
        if (frame.empty()) return false;
        EXPECT_TRUE(m_packetizer.Packetize(frame.data(), frame.size(), &m_payloads));
        payloads = m_payloads.Count();
        bool assembled = false;
        for (size_t i = 0; i < m_payloads.Count(); ++i, ++m_sequence) {
            if (i == dropPayload) continue;
            if (m_assembler.Push({m_sequence, m_timestamp, i + 1 == m_payloads.Count(), m_payloads.Data(i),
                                  m_payloads.Size(i)}))
                assembled = true;
        }
        m_timestamp += 6000;
        if (m_assembler.WantsKeyFrame()) m_encoder.RequestKeyFrame();
        if (!assembled) return false;
        return m_decoder.Decode(m_assembler.Frame().data(), m_assembler.Frame().size(), &received);
    }

    VideoEncoder& Encoder() { return m_encoder; }
    const avmedia::Vp8Depacketizer& Assembler() const { return m_assembler; }

    I420Planes received;
    bool lastKey = false;
    size_t payloads = 0;
    std::vector<std::string> log;

private:
    avmedia::LogSink Log()
    {
        return [this](const std::string& line) { log.push_back(line); };
    }

    VideoEncoder m_encoder;
    VideoDecoder m_decoder;
    avmedia::Vp8Packetizer m_packetizer;
    avmedia::Vp8Depacketizer m_assembler;
    avmedia::PayloadList m_payloads;
    uint16_t m_sequence = 65000;
    uint32_t m_timestamp = 0;
};

TEST(VideoPathTest, TheCameraStripSurvivesCodingAtEverySize)
{
    struct Row {
        int width;
        int height;
        int kbps;
        int drawnWidth;  // 0, or the picture was drawn twice as large and shrunk, at a low rate
    };
    const Row rows[] = {{320, 240, 300, 0}, {640, 360, 800, 0}, {320, 240, 100, 640}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + " drawn at " +
                     std::to_string(row.drawnWidth));
        VideoLink link({row.width, row.height, row.kbps, 15});
        StridedPicture picture(row.width, row.height);
        StridedPicture big(row.width * 2, row.height * 2);
        for (uint32_t n = 0; n < 30; ++n) {
            if (row.drawnWidth) {
                big.Draw(n);
                picture.HalveFrom(big);
            } else {
                picture.Draw(n);
            }
            ASSERT_TRUE(link.Send(picture)) << "frame " << n;
            EXPECT_EQ(link.lastKey, n == 0) << "frame " << n;
            EXPECT_EQ(link.received.width, row.width);
            EXPECT_EQ(link.received.height, row.height);
            EXPECT_EQ(StripFrameNumber(link.received, row.drawnWidth), static_cast<int>(n));
            EXPECT_EQ(StripFrameNumber(link.received, 0, true), static_cast<int>(n));
        }
        EXPECT_TRUE(link.log.empty()) << link.log.front();
    }
}

TEST(VideoPathTest, ALostPayloadStopsThePictureUntilTheKeyFrameItAsksFor)
{
    // Small payloads, so that even the inter frames of this plain picture take several.
    VideoLink link({640, 360, 800, 15}, 120);
    StridedPicture picture(640, 360);
    std::vector<int> shown;
    std::set<uint32_t> keys;
    for (uint32_t n = 0; n < 14; ++n) {
        picture.Draw(n);
        // Frame 9's second payload is lost (past the encoder's least gap between key frames).
        bool decoded = link.Send(picture, n == 9 ? 1 : SIZE_MAX);
        if (n == 9) {
            ASSERT_GT(link.payloads, 1u);
        }
        if (link.lastKey) keys.insert(n);
        if (decoded) shown.push_back(StripFrameNumber(link.received));
    }
    // The loss is noticed at frame 9; the key frame it asked for is frame 10; nothing in between.
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13}));
    EXPECT_EQ(keys, (std::set<uint32_t>{0, 10}));
    EXPECT_EQ(link.Assembler().Stats().losses, 1u);
    EXPECT_EQ(link.log.size(), 1u);
}

TEST(VideoPathTest, ASizeChangeReopensTheEncoderWithAKeyFrame)
{
    VideoLink link({320, 240, 300, 15});
    StridedPicture small(320, 240), large(640, 360);
    for (uint32_t n = 0; n < 6; ++n) {
        StridedPicture& picture = n < 3 ? small : large;
        picture.Draw(n);
        ASSERT_TRUE(link.Send(picture)) << "frame " << n;
        EXPECT_EQ(link.lastKey, n == 0 || n == 3) << "frame " << n;
        EXPECT_EQ(link.received.width, picture.width);
        EXPECT_EQ(StripFrameNumber(link.received), static_cast<int>(n));
    }
    EXPECT_EQ(link.Encoder().Settings().width, 640);
    EXPECT_EQ(link.Encoder().Settings().bitrateKbps, 300);
}

TEST(VideoPathTest, ALowerRateWhileRunningMakesSmallerFrames)
{
    VideoEncoder encoder;
    ASSERT_TRUE(encoder.Configure({640, 360, 2000, 15}));
    StridedPicture picture(640, 360);
    std::vector<uint8_t> frame;
    bool key = false;
    auto bytesOf = [&](uint32_t from, uint32_t count) {
        size_t total = 0;
        for (uint32_t n = from; n < from + count; ++n) {
            picture.Draw(n);
            EXPECT_TRUE(encoder.Encode(picture.Planes(), &frame, &key));
            EXPECT_FALSE(key) << "frame " << n;
            total += frame.size();
        }
        return total;
    };
    picture.Draw(0);
    ASSERT_TRUE(encoder.Encode(picture.Planes(), &frame, &key));
    size_t high = bytesOf(1, 30);
    ASSERT_TRUE(encoder.SetRates(150, 15));
    bytesOf(31, 15);  // the rate control settles
    size_t low = bytesOf(46, 30);
    EXPECT_LT(low * 3, high) << "high " << high << " low " << low;
    EXPECT_FALSE(encoder.SetRates(0, 15));
    EXPECT_FALSE(encoder.SetRates(300, 0));
}

// The rates change while the encoder runs, without a key frame for the change (a lower frame rate
// must not bring the periodic one forward): the bytes it makes per second of stream time follow
// the bit rate, whatever the frame rate.
TEST(VideoPathTest, TheBytesPerSecondFollowTheRatesSetWhileRunning)
{
    struct Row {
        int kbps;
        int frameRate;
    } rows[] = {{600, 15}, {150, 15}, {300, 15}, {300, 7}, {100, 7}, {400, 15}};
    VideoEncoder encoder;
    ASSERT_TRUE(encoder.Configure({640, 360, 600, 15}));
    StridedPicture picture(640, 360);
    std::vector<uint8_t> frame;
    bool key = false;
    uint32_t number = 0;
    picture.Draw(number++);
    ASSERT_TRUE(encoder.Encode(picture.Planes(), &frame, &key));
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.kbps) + " kbit/s at " + std::to_string(row.frameRate) + "/s");
        ASSERT_TRUE(encoder.SetRates(row.kbps, row.frameRate));
        size_t bytes = 0;
        int frames = 0;
        // A second to settle, then two measured.
        for (int i = 0; i < 3 * row.frameRate; ++i) {
            picture.Draw(number++);
            ASSERT_TRUE(encoder.Encode(picture.Planes(), &frame, &key));
            if (i == 0) {
                EXPECT_FALSE(key) << "the change itself makes no key frame";
            }
            if (i < row.frameRate) continue;
            bytes += frame.size();
            ++frames;
        }
        const double kbps = bytes * 8.0 / 1000.0 / (double(frames) / row.frameRate);
        EXPECT_GT(kbps, row.kbps * 0.75);
        EXPECT_LT(kbps, row.kbps * 1.25);
    }
}

// However many receivers ask, and however often, the encoder makes at most one key frame per
// least gap (15 frames a second: 500 ms is 7.5 frames), and answers a request past it at once.
TEST(VideoPathTest, KeyFrameRequestsMakeAtMostOneKeyFramePerGap)
{
    struct Row {
        const char* name;
        std::set<uint32_t> askedAt;   // three receivers ask before each of these frames
        std::set<uint32_t> keys;
    };
    std::set<uint32_t> always;
    for (uint32_t n = 1; n < 45; ++n) always.insert(n);
    const Row rows[] = {
        {"three receivers ask once, long after the first key frame", {20}, {0, 20}},
        {"three receivers ask soon after the first key frame", {3}, {0, 8}},
        {"three receivers ask before every frame", always, {0, 8, 16, 24, 32, 40}},
        {"asked again just after an answer", {10, 12}, {0, 10, 18}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VideoEncoder encoder;
        ASSERT_TRUE(encoder.Configure({320, 240, 300, 15}));
        StridedPicture picture(320, 240);
        std::vector<uint8_t> frame;
        std::set<uint32_t> keys;
        for (uint32_t n = 0; n < 45; ++n) {
            if (row.askedAt.count(n))
                for (int receiver = 0; receiver < 3; ++receiver) encoder.RequestKeyFrame();
            picture.Draw(n);
            bool key = false;
            ASSERT_TRUE(encoder.Encode(picture.Planes(), &frame, &key));
            if (key) keys.insert(n);
        }
        EXPECT_EQ(keys, row.keys);
    }
    // On a slow stream a key frame takes long on the link: the next one waits for that.
    VideoEncoder slow;
    constexpr int kSlowKbps = 10;
    ASSERT_TRUE(slow.Configure({320, 240, kSlowKbps, 15}));
    StridedPicture picture(320, 240);
    std::vector<uint8_t> frame;
    std::vector<std::pair<uint32_t, size_t>> keys;  // frame number, size
    for (uint32_t n = 0; n < 120; ++n) {
        slow.RequestKeyFrame();
        picture.Draw(n);
        bool key = false;
        ASSERT_TRUE(slow.Encode(picture.Planes(), &frame, &key));
        if (key) keys.emplace_back(n, frame.size());
    }
    ASSERT_GE(keys.size(), 2u);
    for (size_t i = 1; i < keys.size(); ++i) {
        const int64_t gapMs = std::max<int64_t>(
            kMinKeyFrameGapMs, avmedia::kKeyFrameLinkShare * int64_t(keys[i - 1].second) * 8 / kSlowKbps);
        ASSERT_GT(gapMs, kMinKeyFrameGapMs) << "the key frame is large for the rate";
        EXPECT_GE(int64_t(keys[i].first - keys[i - 1].first) * 1000 / 15, gapMs) << i;
        EXPECT_LT(int64_t(keys[i].first - keys[i - 1].first - 1) * 1000 / 15, gapMs) << i;
    }
}

// A key and an inter frame of a real stream, to damage.
struct CodedPair {
    std::vector<uint8_t> key, inter, nextKey;
};

CodedPair CodeVideoPair()
{
    VideoEncoder encoder;
    EXPECT_TRUE(encoder.Configure({320, 240, 300, 15}));
    StridedPicture picture(320, 240);
    CodedPair pair;
    bool key = false;
    picture.Draw(0);
    EXPECT_TRUE(encoder.Encode(picture.Planes(), &pair.key, &key));
    picture.Draw(1);
    EXPECT_TRUE(encoder.Encode(picture.Planes(), &pair.inter, &key));
    // Past the encoder's least gap between key frames, so that the request is answered at once.
    for (uint32_t n = 100; n < 107; ++n) {
        picture.Draw(n);
        EXPECT_TRUE(encoder.Encode(picture.Planes(), &pair.nextKey, &key));
    }
    encoder.RequestKeyFrame();
    picture.Draw(2);
    EXPECT_TRUE(encoder.Encode(picture.Planes(), &pair.nextKey, &key));
    EXPECT_TRUE(key);
    return pair;
}

TEST(VideoPathTest, TheDecoderRefusesDamagedFramesAndWaitsForAKeyFrame)
{
    const CodedPair coded = CodeVideoPair();
    using Damage = std::vector<uint8_t> (*)(const CodedPair&);
    struct Row {
        const char* name;
        Damage damage;
        bool logged;
        const char* logSays = "";
    };
    const Row rows[] = {
        {"garbage", [](const CodedPair&) { return std::vector<uint8_t>(500, 0x5a); }, true},
        {"key frame cut in half",
         [](const CodedPair& c) { return std::vector<uint8_t>(c.key.begin(), c.key.begin() + c.key.size() / 2); }, true},
        {"key frame header only",
         [](const CodedPair& c) { return std::vector<uint8_t>(c.key.begin(), c.key.begin() + 10); }, true},
        // Refused before libvpx allocates pictures of that size (1.4 GB) for a frame of a few bytes.
        {"key frame claiming 16383x16383",
         [](const CodedPair& c) {
             std::vector<uint8_t> f = c.key;
             f[6] = f[7] = f[8] = f[9] = 0xff;
             return f;
         },
         true, "16383x16383 refused"},
        {"key frame with a bad start code",
         [](const CodedPair& c) {
             std::vector<uint8_t> f = c.key;
             f[4] = 0x02;
             return f;
         },
         true},
        {"first partition longer than the frame",
         [](const CodedPair& c) {
             std::vector<uint8_t> f = c.key;
             f[0] |= 0xe0;
             f[1] = f[2] = 0xff;
             return f;
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> log;
        VideoDecoder decoder([&log](const std::string& line) { log.push_back(line); });
        I420Planes picture;
        ASSERT_TRUE(decoder.Decode(coded.key.data(), coded.key.size(), &picture));
        EXPECT_FALSE(decoder.WantsKeyFrame());
        std::vector<uint8_t> bad = row.damage(coded);
        // Twice: a burst of bad frames writes one line.
        EXPECT_FALSE(decoder.Decode(bad.data(), bad.size(), &picture));
        EXPECT_FALSE(decoder.Decode(bad.data(), bad.size(), &picture));
        EXPECT_EQ(picture.y, nullptr);
        EXPECT_TRUE(decoder.WantsKeyFrame());
        EXPECT_EQ(log.size(), row.logged ? 1u : 0u);
        if (!log.empty()) {
            EXPECT_NE(log.front().find(row.logSays), std::string::npos) << log.front();
        }
        // The inter frame that followed the good key frame is refused now: its reference is gone.
        EXPECT_FALSE(decoder.Decode(coded.inter.data(), coded.inter.size(), &picture));
        ASSERT_TRUE(decoder.Decode(coded.nextKey.data(), coded.nextKey.size(), &picture));
        EXPECT_FALSE(decoder.WantsKeyFrame());
        EXPECT_EQ(StripFrameNumber(picture), 2);
    }
}

TEST(VideoPathTest, AFreshDecoderWaitsForAKeyFrame)
{
    const CodedPair coded = CodeVideoPair();
    VideoDecoder decoder;
    I420Planes picture;
    EXPECT_TRUE(decoder.WantsKeyFrame());
    EXPECT_FALSE(decoder.Decode(coded.inter.data(), coded.inter.size(), &picture));
    EXPECT_FALSE(decoder.Decode(nullptr, 0, &picture));
    ASSERT_TRUE(decoder.Decode(coded.key.data(), coded.key.size(), &picture));
    EXPECT_EQ(StripFrameNumber(picture), 0);
    ASSERT_TRUE(decoder.Decode(coded.inter.data(), coded.inter.size(), &picture));
    EXPECT_EQ(StripFrameNumber(picture), 1);
}

TEST(VideoPathTest, TheEncoderRefusesUnusableInput)
{
    VideoEncoder encoder;
    EXPECT_FALSE(encoder.Configure({0, 240, 300, 15}));
    EXPECT_FALSE(encoder.Configure({320, 240, 0, 15}));
    EXPECT_FALSE(encoder.Configure({320, 240, 300, 0}));
    ASSERT_TRUE(encoder.Configure({320, 240, 300, 15}));
    StridedPicture picture(320, 240);
    I420Planes planes = picture.Planes();
    planes.strideY = 100;  // narrower than the picture
    std::vector<uint8_t> frame{1, 2, 3};
    bool key = true;
    EXPECT_FALSE(encoder.Encode(planes, &frame, &key));
    EXPECT_TRUE(frame.empty());
    EXPECT_FALSE(key);
}

}  // namespace
