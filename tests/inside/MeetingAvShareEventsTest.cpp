// Observed frames and local audio reach the host without the frame header; cut frames, other
// media types and other audio kinds raise nothing.
#include "AudioDevice.h"
#include "MeetingInside/MeetingAvShareEvents.h"
#include "SdkManager/SdkNotify.h"
#include "SdkTestHandlers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct VideoEvents : sdktest::VideoHandler {
    void onVideoFrameData(int user, int channel, const void* data, int length) override
    {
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
    void TearDown() override
    {
        XV_SDK::SdkNotify::Instance()->SetVideoEventHandler(nullptr);
        XV_SDK::SdkNotify::Instance()->SetAudioEventHandler(nullptr);
    }
    VideoEvents m_video;
    AudioEvents m_audio;
};

TEST_F(AvShareEventsTest, FramesWithoutTheirHeader)
{
    std::vector<uint8_t> frame(108, 7);
    struct Row {
        const char* what;
        int32_t type;
        int32_t length;
        bool raised;
    } rows[] = {
        {"a video frame", 2, 108, true},
        {"only the header", 2, 8, true},
        {"7 bytes", 2, 7, false},
        {"a negative length", 2, -1, false},
        {"audio", 1, 108, false},
        {"remote desktop", 3, 108, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m_video.frames.clear();
        EXPECT_EQ(meetinginside::RaiseVideoFrame(200, 1, row.type, frame.data(), row.length), row.raised);
        ASSERT_EQ(m_video.frames.size(), row.raised ? 1u : 0u);
        if (!row.raised) continue;
        EXPECT_EQ(m_video.frames[0].user, 200);
        EXPECT_EQ(m_video.frames[0].channel, 1);
        EXPECT_EQ(m_video.frames[0].data, frame.data() + 8);
        EXPECT_EQ(m_video.frames[0].length, row.length - 8);
    }
    EXPECT_FALSE(meetinginside::RaiseVideoFrame(200, 1, 2, nullptr, 100));
}

TEST_F(AvShareEventsTest, LocalAudioOnlyOfTheLocalCapture)
{
    std::vector<uint8_t> pcm(320, 1);
    EXPECT_TRUE(meetinginside::RaiseLocalAudio(pcm.data(), 320, AUDIO_SINK_LOCAL_CAPTURE));
    EXPECT_FALSE(meetinginside::RaiseLocalAudio(pcm.data(), 320, AUDIO_SINK_PLAY_MIX));
    EXPECT_FALSE(meetinginside::RaiseLocalAudio(pcm.data(), 320, AUDIO_SINK_CAPTURE));
    EXPECT_EQ(m_audio.lengths, std::vector<int>{320});
    EXPECT_EQ(m_audio.last, pcm.data());

    meetinginside::RaiseRemotePubAudio(5, 2);
    meetinginside::RaiseRemotePubVideo(5, 3, 1);
    EXPECT_EQ(m_audio.pubs, (std::vector<std::vector<int>>{{5, 2}}));
    EXPECT_EQ(m_video.pubs, (std::vector<std::vector<int>>{{5, 3, 1}}));
}

} // namespace
