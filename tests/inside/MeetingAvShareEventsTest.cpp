// Observed frames and local audio reach the host without the frame header; cut frames, other
// media types and other audio kinds raise nothing. The frame relay hands on only what the meeting
// served observes.
#include "AudioDevice.h"
#include "MeetingInside/FrameSinkRelay.h"
#include "MeetingInside/MeetingAvShareEvents.h"
#include "PictureGeometry.h"
#include "SdkManager/SdkNotify.h"
#include "SdkTestHandlers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Has no lock: the tests read the vectors straight after the raising call and count on the
// callback having run by then.
struct VideoEvents : sdktest::VideoHandler {
    void onVideoFrameData(int user, int channel, const void* data, int length) override
    {
        // Keeps the pointer and copies no bytes, so the address can be compared with the sender's
        // buffer. It is valid just as long as that buffer.
        frames.push_back({user, channel, static_cast<const uint8_t*>(data), length});
    }
    void onRemotePubVideo(int user, int channel, int state) override { pubs.push_back({user, channel, state}); }
    struct Frame {
        int user, channel;
        const uint8_t* data;
        int length;
    };
    std::vector<Frame> frames;
    std::vector<std::vector<int>> pubs;
};
struct AudioEvents : sdktest::AudioHandler {
    void onLocalAudioData(const void* data, int length) override
    {
        last = data;
        lengths.push_back(length);
    }
    void onRemotePubAudio(int user, int state) override { pubs.push_back({user, state}); }
    const void* last = nullptr;
    std::vector<int> lengths;
    std::vector<std::vector<int>> pubs;
};

class AvShareEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        XV_SDK::SdkNotify::Instance()->SetVideoEventHandler(&m_video);
        XV_SDK::SdkNotify::Instance()->SetAudioEventHandler(&m_audio);
    }
    // The handlers are members of the fixture and die with it, so the notifier must drop both
    // pointers first or a later event would reach a destroyed object.
    void TearDown() override
    {
        XV_SDK::SdkNotify::Instance()->SetVideoEventHandler(nullptr);
        XV_SDK::SdkNotify::Instance()->SetAudioEventHandler(nullptr);
    }
    VideoEvents m_video;
    AudioEvents m_audio;
};

// A frame: the media layer's header (width, height), then `bytes` of picture.
std::vector<uint8_t> Frame(int32_t width, int32_t height, size_t bytes)
{
    // Eight header bytes come first, width at 0 and height at 4 in native byte order; the picture
    // bytes are all 7. Frame(16, 10, 240) is 248 bytes long.
    std::vector<uint8_t> frame(8 + bytes, 7);
    std::memcpy(frame.data(), &width, 4);
    std::memcpy(frame.data() + 4, &height, 4);
    return frame;
}

TEST_F(AvShareEventsTest, FramesWithoutTheirHeaderAndWithTheirSize)
{
    // The expected picture is w * h bytes plus two chroma planes with each side halved and rounded
    // up. 16x10 gives 160 + 2 * 8 * 5 = 240; 65x33 gives 2145 + 2 * 33 * 17 = 3267, where rounding
    // down gives 3169 and w * h * 3 / 2 gives 3217. The 8193x2 row has a matching length, so the
    // size limit alone refuses it. For -16x-10 the product is 160 again, so the signs need their
    // own check.
    struct Row {
        const char* what;
        int32_t type;
        std::vector<uint8_t> frame;
        int32_t length; // -1: the frame's own
        bool raised;
    } rows[] = {
        {"a 16x10 picture", 2, Frame(16, 10, 240), -1, true},
        {"a 720x404 picture", 2, Frame(720, 404, 436320), -1, true},
        {"a 1x1 picture, its chroma rounded up", 2, Frame(1, 1, 3), -1, true},
        {"a 65x33 picture, its chroma rounded up", 2, Frame(65, 33, 65 * 33 + 2 * 33 * 17), -1, true},
        {"a 65x33 picture with its chroma rounded down", 2, Frame(65, 33, 65 * 33 + 2 * 32 * 16), -1, false},
        {"a 65x33 picture of w * h * 3 / 2 bytes", 2, Frame(65, 33, 65 * 33 * 3 / 2), -1, false},
        {"a size past the largest", 2, Frame(8193, 2, 8193 * 2 + 2 * 4097), -1, false},
        {"only the header, of nothing", 2, Frame(0, 0, 0), -1, true},
        {"7 bytes", 2, Frame(16, 10, 240), 7, false},
        {"a negative length", 2, Frame(16, 10, 240), -1 - 1000, false},
        {"a header that says more than came", 2, Frame(16, 12, 240), -1, false},
        {"a header that says less than came", 2, Frame(16, 8, 240), -1, false},
        {"a negative size", 2, Frame(-16, -10, 240), -1, false},
        {"a size whose product overflows", 2, Frame(0x40000000, 0x40000000, 240), -1, false},
        {"audio", 1, Frame(16, 10, 240), -1, false},
        {"remote desktop", 3, Frame(16, 10, 240), -1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m_video.frames.clear();
        // As -1 stands for the frame's own size, the row with a negative length uses -1001
        // instead.
        const int32_t length = row.length == -1 ? static_cast<int32_t>(row.frame.size()) : row.length;
        EXPECT_EQ(meetinginside::RaiseVideoFrame(200, 1, row.type, row.frame.data(), length), row.raised);
        // Must be an ASSERT, since the checks below read frames[0]; a failure here ends the whole
        // table, not just the row.
        ASSERT_EQ(m_video.frames.size(), row.raised ? 1u : 0u);
        if (!row.raised) continue;
        EXPECT_EQ(m_video.frames[0].user, 200);
        EXPECT_EQ(m_video.frames[0].channel, 1);
        // The picture is handed on in place, 8 bytes into the sender's buffer. That leaves the
        // header readable just before the pointer, which videoFrameSizeOf depends on.
        EXPECT_EQ(m_video.frames[0].data, row.frame.data() + 8);
        EXPECT_EQ(m_video.frames[0].length, length - 8);
        // The host reads the picture's size in front of it.
        const XV_SDK::VideoFrameSize size = XV_SDK::videoFrameSizeOf(m_video.frames[0].data);
        EXPECT_EQ(picture::I420Bytes(size.width, size.height), static_cast<size_t>(length - 8));
    }
    // A null buffer is refused even with a plausible length, and the size of a null picture reads
    // as width 0.
    EXPECT_FALSE(meetinginside::RaiseVideoFrame(200, 1, 2, nullptr, 100));
    EXPECT_EQ(XV_SDK::videoFrameSizeOf(nullptr).width, 0);
}

// An observation carries its meeting: its frames stop with the leave, before the object that made
// it takes it back, and what that object does late (observe, forget) never touches the next
// meeting's observation of the same stream.
TEST_F(AvShareEventsTest, TheRelayHandsOnFramesOnlyForTheMeetingServed)
{
    using meetinginside::MeetingToken;
    FrameSinkRelay* relay = FrameSinkRelay::Instance();
    const FrameSinkRelay::Key key{200, 1};
    const std::vector<uint8_t> frame = Frame(16, 10, 240);
    // Sends one valid picture for the observed key and returns how many reached the host, 0 or 1,
    // counted afresh each time.
    auto deliver = [&] {
        m_video.frames.clear();
        relay->OnMediaData(200, 1, 2, frame.data(), static_cast<int32_t>(frame.size()));
        return m_video.frames.size();
    };
    const MeetingToken first = MeetingToken::Begin();
    ASSERT_TRUE(relay->Observe(key, first));
    EXPECT_EQ(deliver(), 1u);
    // The meeting ends with no Forget before it, so the ended token alone has to stop the frames.
    MeetingToken::EndCurrent();
    EXPECT_EQ(deliver(), 0u) << "a frame of a meeting left reached the host";

    const MeetingToken next = MeetingToken::Begin();
    // A late Observe with the ended token fails although another meeting is now current, and it
    // leaves no observation behind.
    EXPECT_FALSE(relay->Observe(key, first));
    EXPECT_EQ(deliver(), 0u);
    ASSERT_TRUE(relay->Observe(key, next));
    // Same key but the old token: both calls must leave the observation made under the new token
    // in place.
    relay->Forget(key, first);
    relay->ForgetAll(first);
    EXPECT_EQ(deliver(), 1u) << "the left meeting's object took the next meeting's observation";
    // Also clears the shared relay, so no observation is left for a later test.
    relay->ForgetAll(next);
    EXPECT_EQ(deliver(), 0u);
}

TEST_F(AvShareEventsTest, LocalAudioOnlyOfTheLocalCapture)
{
    std::vector<uint8_t> pcm(320, 1);
    EXPECT_TRUE(meetinginside::RaiseLocalAudio(pcm.data(), 320, AUDIO_SINK_LOCAL_CAPTURE));
    EXPECT_FALSE(meetinginside::RaiseLocalAudio(pcm.data(), 320, AUDIO_SINK_PLAY_MIX));
    EXPECT_FALSE(meetinginside::RaiseLocalAudio(pcm.data(), 320, AUDIO_SINK_CAPTURE));
    // One entry after three calls shows that the play mix and the other capture kind raised
    // nothing.
    EXPECT_EQ(m_audio.lengths, std::vector<int>{320});
    EXPECT_EQ(m_audio.last, pcm.data());

    // The arguments must arrive unchanged and in order; the differing values 5, 3 and 1 would show
    // a swap.
    meetinginside::RaiseRemotePubAudio(5, 2);
    meetinginside::RaiseRemotePubVideo(5, 3, 1);
    EXPECT_EQ(m_audio.pubs, (std::vector<std::vector<int>>{{5, 2}}));
    EXPECT_EQ(m_video.pubs, (std::vector<std::vector<int>>{{5, 3, 1}}));
}

} // namespace
