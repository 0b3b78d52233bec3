// The room's feature object for video in the room.
#pragma once

#include "av/AVShareNotify.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IMeetingVideoShareNotify : public INotify {};

class IMeetingVideoShareAction : public IRoomAction {};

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
