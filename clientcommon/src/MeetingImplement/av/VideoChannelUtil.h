// A short-lived view over one user's video-channel map. It owns nothing and takes no lock: the
// caller holds whatever protects the record.
#pragma once

#include <cstdint>

#include "config/ConfigRecords.h"
#include "config/RoomRecords.h"
#include "protocol/UserRecords.h"
#include "VideoDevice.h"

namespace meetingcore {

class VideoChannelUtil {
public:
    VideoChannelUtil(bool readOnly, RoomUserInfo& user) : m_readOnly(readOnly), m_user(user) {}
    virtual ~VideoChannelUtil() = default;
    VideoChannelUtil(const VideoChannelUtil&) = delete;
    VideoChannelUtil& operator=(const VideoChannelUtil&) = delete;

    // Inserts the channel under its id, or copies it over the stored entry keeping the stored
    // LocalText2 (the entry's third text).
    void UpdateVideoChannel(const VideoChannel& channel);
    void RemoveVideoChannel(uint8_t channelId);
    // Copies the stored channel into `out`; 0 for an absent id or a null `out`.
    int GetVideoChannel(VideoChannel* out, uint8_t channelId) const;
    // The lowest channel id; 0 for an empty map.
    uint8_t GetFirstVideoChannelID() const;
    // Adds a copy of every channel in state 2 to `out` and returns it.
    VideoChannelMap& GetVideoChannelsInState2(VideoChannelMap& out) const;
    // 1 when any channel is in state 1, else 2 when any is in state 2, else 0.
    int GetUserVideoState() const;
    // 1 when the channel exists and the view may write; else 0.
    int SetVideoChannelState(uint8_t channelId, uint8_t state);
    int SetVideoChannelFlag(uint8_t channelId, uint8_t value);

private:
    bool m_readOnly;
    RoomUserInfo& m_user;
};

// Fills `out` from a camera's configured parameters within the room's limits (maximum width,
// height, bit rate in kbit/s and frame rate); the encoder mode is mapped to the camera's codes.
// Returns the last value written.
int32_t MakeVideoCaptureParam(int32_t devIndex, const VideoParam& video, VideoCaptureParam* out,
                              const RoomConfig& limits);

} // namespace meetingcore
