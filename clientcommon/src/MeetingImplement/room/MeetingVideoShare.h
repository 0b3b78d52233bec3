// The room's feature object for video in the room.
#pragma once

#include "av/AVShareNotify.h"
#include "room/MeetingRoom.h"
#include "WBaseNotify.h"
#include "room/RoomFeature.h"

#include <cstdint>
#include <vector>

namespace meetingcore {

struct ApplyAVRightInfo;
struct VideoViewParam;

// Users' video channels as the room reports them. The room's video feature raises them.
class IMeetingVideoShareNotify : public INotify {
public:
    virtual void OnRemoteVideoStarted(uint32_t /*userId*/, uint8_t /*channel*/) {}
    virtual void OnRemoteVideoStopped(uint32_t /*userId*/, uint8_t /*channel*/) {}
    virtual void OnVideoChannelFlagCleared(uint32_t /*userId*/, uint8_t /*channel*/) {}
    virtual void OnRemoteVideoApplying(uint32_t /*userId*/, uint8_t /*channel*/) {}
    virtual void OnVideoDeviceChange(const std::vector<VideoDeviceRecord>& /*added*/,
                                     const std::vector<VideoDeviceRecord>& /*removed*/)
    {
    }
};

// Views and broadcasting of users' video. Until the room's video feature carries them out, an
// operation does nothing and a view is not opened.
class IMeetingVideoShareAction : public IRoomAction {
public:
    virtual bool OpenVideoView(VideoViewParam* /*view*/, const WBASE_NOTIFY* /*notify*/) { return false; }
    virtual void CloseVideoView(VideoViewParam* /*view*/) {}
    virtual void SetVideoDisplayMode(VideoViewParam* /*view*/) {}
    virtual void BroadUserVideo(uint32_t /*userId*/, uint8_t /*channel*/, bool /*broadcast*/) {}
    virtual void StopBroadUserVideo(uint32_t /*userId*/, uint8_t /*channel*/) {}
    virtual void ApplyBroadOtherVideo(const ApplyAVRightInfo& /*info*/) {}
};

// The room hands its receivers below to the meeting's audio-video component.
class MeetingRoom::MeetingVideoShare
    : public RoomFeature<IMeetingVideoShareAction, IMeetingVideoShareNotify>,
      public IVideoDeviceChangeNotify,
      public IDefaultVideoDeviceChangeNotify {
public:
    using RoomFeature::RoomFeature;

    // Called by the room's handlers; the video feature fills them in.
    virtual void OnUserVideoStateChanged(uint32_t /*userId*/, const VideoChannelMap& /*channels*/) {}
    virtual void StopVideoDeviceChannel(const RoomUserInfo& /*user*/, uint8_t /*channelId*/) {}
    virtual void OnOperateBroadcastVideoPollingData(int32_t /*result*/, const OperateRightsData& /*data*/) {}
    virtual void OnVideoPollingListData(const std::shared_ptr<SessionMsg>& /*message*/) {}
    // Forgets a user who left (its list and map entries).
    virtual void RemoveUser(uint32_t /*userId*/) {}
};

} // namespace meetingcore
