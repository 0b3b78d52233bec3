/*
 * Reads and edits the video channels of one user, and turns a user's video settings into capture
 * parameters that stay within the room's limits. The editing methods change nothing when
 * m_readOnly is set, while the reading ones work either way. MakeVideoCaptureParam stands apart
 * and uses no state of the class.
 */
#include "av/VideoChannelUtil.h"

#include <algorithm>

namespace meetingcore {

void VideoChannelUtil::UpdateVideoChannel(const VideoChannel& channel)
{
    if (m_readOnly) return;
    auto it = m_user.Video.find(channel.ID);
    if (it == m_user.Video.end()) {
        m_user.Video.emplace(channel.ID, channel);
        return;
    }
    // LocalText2 belongs to the stored channel: it is moved out before the whole record is
    // overwritten and put back after, so an update never replaces it.
    std::u16string kept = std::move(it->second.LocalText2);
    it->second = channel;
    it->second.LocalText2 = std::move(kept);
}

void VideoChannelUtil::RemoveVideoChannel(uint8_t channelId)
{
    if (!m_readOnly) m_user.Video.erase(channelId);
}

int VideoChannelUtil::GetVideoChannel(VideoChannel* out, uint8_t channelId) const
{
    auto it = m_user.Video.find(channelId);
    if (!out || it == m_user.Video.end()) return 0;
    *out = it->second;
    return 1;
}

// 0 also stands for a user without channels.
uint8_t VideoChannelUtil::GetFirstVideoChannelID() const
{
    return m_user.Video.empty() ? 0 : static_cast<uint8_t>(m_user.Video.begin()->first);
}

// Adds to `out` without clearing it, so entries the caller already had there remain unless a
// channel has the same ID.
VideoChannelMap& VideoChannelUtil::GetVideoChannelsInState2(VideoChannelMap& out) const
{
    for (const auto& entry : m_user.Video)
        if (entry.second.State == 2) out[entry.first] = entry.second;
    return out;
}

// State 1 on one channel outweighs state 2 on others: states 2 and 1 give 1, states 0 and 2 give
// 2, and no channels give 0.
int VideoChannelUtil::GetUserVideoState() const
{
    bool any2 = false;
    for (const auto& entry : m_user.Video) {
        if (entry.second.State == 1) return 1;
        any2 = any2 || entry.second.State == 2;
    }
    return any2 ? 2 : 0;
}

// 0 means that nothing was set, either because the user is read-only or because the channel is
// unknown.
int VideoChannelUtil::SetVideoChannelState(uint8_t channelId, uint8_t state)
{
    if (m_readOnly) return 0;
    auto it = m_user.Video.find(channelId);
    if (it == m_user.Video.end()) return 0;
    it->second.State = state;
    return 1;
}

int VideoChannelUtil::SetVideoChannelFlag(uint8_t channelId, uint8_t value)
{
    if (m_readOnly) return 0;
    auto it = m_user.Video.find(channelId);
    if (it == m_user.Video.end()) return 0;
    it->second.Flag = value;
    return 1;
}

// Copies the settings first and then cuts them to `limits`. The result is the value written last,
// not a success code: the height when no later step applies, and 0 when `out` is null.
int32_t MakeVideoCaptureParam(int32_t devIndex, const VideoParam& video, VideoCaptureParam* out,
                              const RoomConfig& limits)
{
    if (!out) return 0;
    out->DevIndex = devIndex;
    out->Width = video.Width;
    out->Height = video.Heigth;
    out->FrameRate = video.FrameRate;
    out->EncoderFrameRate = video.FrameRate;
    out->BitRate = video.Bitrate;
    out->KeyFrameInterval = video.KeyFrameInterval;
    out->EncoderID = video.EncoderID;
    out->EncoderQuality = video.VBRQuality;
    out->InputIndex = video.VideoInput;
    out->VideoStandard = video.VideoStandand;
    out->Denoise = video.Denoise;
    out->VSlip = video.VSlip;
    out->HSlip = video.HSlip;
    switch (video.EncoderMode) {
    case 0: out->nEncoderMode = 2; break;
    case 1: out->nEncoderMode = 1; break;
    case 3: out->nEncoderMode = 0; break;
    default: out->nEncoderMode = 3; break;
    }
    int32_t last = out->nEncoderMode;
    out->Width = std::min(out->Width, limits.VideoWidth);
    out->Height = last = std::min(out->Height, limits.VideoHeight);
    // Multiplied in 64 bits, since the product may not fit in 32.
    int64_t maxBitRate = static_cast<int64_t>(limits.VideoBitrate) * 1000;
    if (out->BitRate > maxBitRate) out->BitRate = last = static_cast<int32_t>(maxBitRate);
    if (out->FrameRate > limits.VideoFrameRate) {
        // Both old rates are kept because the scaling below needs them after the fields are
        // overwritten. With a limit of 15, rates of 30 and a key frame interval of 60, the encoder
        // rate becomes 15 * 30 / 30 = 15 and the interval 60 * 15 / 30 = 30.
        int32_t oldRate = out->FrameRate;
        int32_t oldEncoderRate = out->EncoderFrameRate;
        out->FrameRate = limits.VideoFrameRate;
        out->EncoderFrameRate = static_cast<int32_t>(static_cast<int64_t>(limits.VideoFrameRate) * oldEncoderRate / oldRate);
        // Scaled by the whole ratio, not a truncated one (which is 0 for any slowing).
        if (oldEncoderRate != 0)
            out->KeyFrameInterval = static_cast<int32_t>(static_cast<int64_t>(out->KeyFrameInterval) *
                                                         out->EncoderFrameRate / oldEncoderRate);
        last = out->KeyFrameInterval;
    }
    // Decided on the bit rate after the cut: 512000 gives 2 and 512001 gives 1. A VBRQuality of 1
    // is kept as copied above.
    if (video.VBRQuality != 1) out->EncoderQuality = last = out->BitRate <= 512000 ? 2 : 1;
    return last;
}

} // namespace meetingcore
