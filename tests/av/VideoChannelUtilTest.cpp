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
    VideoChannelUtil(false, user).RemoveVideoChannel(42);
    EXPECT_EQ(user.Video.size(), 2u);
}

} // namespace
