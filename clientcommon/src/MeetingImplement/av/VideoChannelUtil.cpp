#include "av/VideoChannelUtil.h"

namespace meetingcore {

void VideoChannelUtil::UpdateVideoChannel(const VideoChannel& channel)
{
    if (m_readOnly) return;
    auto it = m_user.Video.find(channel.ID);
    if (it == m_user.Video.end()) {
        m_user.Video.emplace(channel.ID, channel);
        return;
    }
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

uint8_t VideoChannelUtil::GetFirstVideoChannelID() const
{
    return m_user.Video.empty() ? 0 : static_cast<uint8_t>(m_user.Video.begin()->first);
}

VideoChannelMap& VideoChannelUtil::GetVideoChannelsInState2(VideoChannelMap& out) const
{
    for (const auto& entry : m_user.Video)
        if (entry.second.State == 2) out[entry.first] = entry.second;
    return out;
}

int VideoChannelUtil::GetUserVideoState() const
{
    bool any2 = false;
    for (const auto& entry : m_user.Video) {
        if (entry.second.State == 1) return 1;
        any2 = any2 || entry.second.State == 2;
    }
    return any2 ? 2 : 0;
}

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

} // namespace meetingcore
