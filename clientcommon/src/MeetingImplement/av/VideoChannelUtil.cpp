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
