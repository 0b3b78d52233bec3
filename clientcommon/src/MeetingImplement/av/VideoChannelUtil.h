// A short-lived view over one user's video-channel map. It owns nothing and takes no lock: the
// caller holds whatever protects the record.
#pragma once

#include <cstdint>

#include "protocol/UserRecords.h"

namespace meetingcore {

class VideoChannelUtil {
public:
    VideoChannelUtil(bool readOnly, RoomUserInfo& user) : m_readOnly(readOnly), m_user(user) {}

    // Inserts the channel under its id, or copies it over the stored entry keeping the stored
    // LocalText2 (the entry's third text).
    void UpdateVideoChannel(const VideoChannel& channel);
    // 1 when the channel exists and the view may write; else 0.
    int SetVideoChannelState(uint8_t channelId, uint8_t state);
    int SetVideoChannelFlag(uint8_t channelId, uint8_t value);

private:
    bool m_readOnly;
    RoomUserInfo& m_user;
};

} // namespace meetingcore
