// The view over one user's video channels.
#include "av/VideoChannelUtil.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

using meetingcore::RoomUserInfo;
using meetingcore::VideoChannel;
using meetingcore::VideoChannelMap;
using meetingcore::VideoChannelUtil;

// Checks the view over one user's video channels, and the function that fits configured capture
// settings into a room's limits. UserWith fills the user's channel map by id, so a repeated id
// would overwrite the earlier one. A view works on the caller's own user, which is why a removal
// through a temporary view shows in user.Video afterwards; its first constructor argument makes it
// read-only. Both halves run tables of cases, and each capture case starts from fresh structs so
// that nothing carries over from the one before.
RoomUserInfo UserWith(std::initializer_list<std::pair<uint8_t, uint8_t>> channels)  // {id, state}
{
    RoomUserInfo user;
    for (const auto& c : channels) {
        VideoChannel channel;
        channel.ID = c.first;
        channel.State = c.second;
        user.Video[c.first] = channel;
    }
    return user;
}

TEST(VideoChannelUtilTest, UserVideoStateAndFirstChannel)
{
    // The state does not follow the highest number or the first channel: 1 wins over 2, and 2 over
    // 0, so states 2, 0 and 1 together give 1. The first channel is the lowest id, not the first
    // one added: ids 5 then 3 give 3. A user without channels gives 0 for both.
    const struct {
        std::initializer_list<std::pair<uint8_t, uint8_t>> channels;
        int state;
        uint8_t first;
    } cases[] = {
        {{{4, 2}, {7, 0}, {9, 1}}, 1, 4},
        {{{5, 2}, {3, 0}}, 2, 3},
        {{{6, 0}}, 0, 6},
        {{}, 0, 0},
    };
    for (const auto& c : cases) {
        RoomUserInfo user = UserWith(c.channels);
        VideoChannelUtil view(true, user);
        EXPECT_EQ(view.GetUserVideoState(), c.state);
        EXPECT_EQ(view.GetFirstVideoChannelID(), c.first);
    }
}

TEST(VideoChannelUtilTest, ReadsAndRemovals)
{
    RoomUserInfo user = UserWith({{1, 2}, {2, 1}, {3, 2}});
    VideoChannelMap published;
    // Id 9 is not one of the user's channels, so a call that cleared the map first would leave 2
    // entries instead of 3.
    published[9] = VideoChannel();
    VideoChannelUtil(true, user).GetVideoChannelsInState2(published);
    EXPECT_EQ(published.size(), 3u);  // added to what was there
    EXPECT_EQ(published.count(1) + published.count(3), 2u);

    VideoChannel out;
    EXPECT_EQ(VideoChannelUtil(true, user).GetVideoChannel(&out, 2), 1);
    EXPECT_EQ(out.State, 1);
    EXPECT_EQ(VideoChannelUtil(true, user).GetVideoChannel(&out, 8), 0);
    EXPECT_EQ(VideoChannelUtil(true, user).GetVideoChannel(nullptr, 2), 0);

    // A read-only view changes nothing.
    VideoChannelUtil(true, user).RemoveVideoChannel(2);
    EXPECT_EQ(user.Video.size(), 3u);
    VideoChannelUtil(false, user).RemoveVideoChannel(2);
    EXPECT_EQ(user.Video.count(2), 0u);
    // Removing an id the user does not have is harmless: channels 1 and 3 stay.
    VideoChannelUtil(false, user).RemoveVideoChannel(42);
    EXPECT_EQ(user.Video.size(), 2u);
}

} // namespace

namespace {

using meetingcore::MakeVideoCaptureParam;

// Rows are filled by position, so the field order here must match the tables below. The configured
// bitrate is in bit/s but maxKbps is in thousands: a limit of 1000 caps 2000000 at 1000000.
struct CaptureCase {
    const char* name;
    int32_t width, height, rate, bitrate, interval, mode, quality;  // configured
    int32_t maxWidth, maxHeight, maxRate, maxKbps;                  // limits
    int32_t outWidth, outHeight, outRate, outEncoderRate, outInterval, outBitrate, outMode, outQuality;
};

TEST(MakeVideoCaptureParamTest, LimitsModesAndQuality)
{
    // The key frame interval scales with the frame rate, keeping its length in time: 60 frames at
    // 30 a second become 60 * 15 / 30 = 30. In the last row 45 * 10 / 30 = 15, where dividing
    // first in integers would give 10. Encoder modes 0, 1 and 3 become 2, 1 and 0, while 2 and 5
    // both give 3. A configured quality of 1 stays; otherwise 512000 bit/s is the last rate that
    // gives 2, and above it the result is 1.
    const CaptureCase cases[] = {
        {"above the limits", 1920, 1080, 30, 2000000, 60, 0, 0, 1280, 720, 15, 1000,
         1280, 720, 15, 15, 30, 1000000, 2, 1},
        {"at 512000 bit/s", 640, 480, 15, 512000, 30, 1, 0, 1280, 720, 30, 4000, 640, 480, 15, 15, 30, 512000, 1, 2},
        {"at 512001 bit/s", 640, 480, 15, 512001, 30, 3, 0, 1280, 720, 30, 4000, 640, 480, 15, 15, 30, 512001, 0, 1},
        {"quality 1 is kept", 640, 480, 15, 100000, 30, 5, 1, 1280, 720, 30, 4000, 640, 480, 15, 15, 30, 100000, 3, 1},
        {"a third of the rate", 320, 240, 30, 300000, 45, 2, 3, 1280, 720, 10, 4000, 320, 240, 10, 10, 15, 300000, 3, 2},
    };
    for (const CaptureCase& c : cases) {
        meetingcore::VideoParam video;
        video.Width = c.width;
        video.Heigth = c.height;
        video.FrameRate = c.rate;
        video.Bitrate = c.bitrate;
        video.KeyFrameInterval = c.interval;
        video.EncoderMode = c.mode;
        video.VBRQuality = c.quality;
        video.VideoInput = 2;
        meetingcore::RoomConfig limits;
        limits.VideoWidth = c.maxWidth;
        limits.VideoHeight = c.maxHeight;
        limits.VideoFrameRate = c.maxRate;
        limits.VideoBitrate = c.maxKbps;
        VideoCaptureParam out;
        // Device 3 and input 2 differ, so swapping the two indexes would be noticed.
        MakeVideoCaptureParam(3, video, &out, limits);
        EXPECT_EQ(out.DevIndex, 3) << c.name;
        EXPECT_EQ(out.InputIndex, 2) << c.name;
        EXPECT_EQ(out.Width, c.outWidth) << c.name;
        EXPECT_EQ(out.Height, c.outHeight) << c.name;
        EXPECT_EQ(out.FrameRate, c.outRate) << c.name;
        EXPECT_EQ(out.EncoderFrameRate, c.outEncoderRate) << c.name;
        EXPECT_EQ(out.KeyFrameInterval, c.outInterval) << c.name;
        EXPECT_EQ(out.BitRate, c.outBitrate) << c.name;
        EXPECT_EQ(out.nEncoderMode, c.outMode) << c.name;
        EXPECT_EQ(out.EncoderQuality, c.outQuality) << c.name;
        // Words no step names keep their initial values.
        EXPECT_EQ(out.Profile, 1) << c.name;
        EXPECT_EQ(out.Word76, -1) << c.name;
        EXPECT_EQ(out.Words220[3], -1) << c.name;
    }
    EXPECT_EQ(MakeVideoCaptureParam(0, meetingcore::VideoParam(), nullptr, meetingcore::RoomConfig()), 0);
}

} // namespace
