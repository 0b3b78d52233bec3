// What the room tells its listeners (the meeting-inside layer). Every callback has an empty body;
// the records passed are the caller's and valid only during the call.
#pragma once

#include "CommonUtil/NotifyList.h"
#include "config/RoomRecords.h"
#include "protocol/LayoutRecords.h"
#include "protocol/MeetingRightsProtocol.h"
#include "protocol/UserRecords.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace meetingcore {

class IMeetingStateNotify : public INotify {
public:
    virtual void OnStartMeeting(int /*value*/) {}
    virtual void OnRoomInfoChanged(uint32_t /*srcUserId*/, uint32_t /*mask*/, const RoomInfo* /*room*/) {}
    virtual void OnRoomLayout(const MeetingLayoutInfo* /*layout*/) {}
    virtual void OnUserEnter(const std::list<RoomUserInfo>* /*users*/) {}
    virtual void OnUserLeave(uint32_t /*userId*/) {}
    virtual void OnRoomUserStateChanged(uint32_t /*mask*/, const RoomUserInfo* /*user*/) {}
    virtual void OnApplyAVRight(uint32_t /*mask*/, const ApplyAVRightInfo* /*info*/) {}
    virtual void OnAnswerApplyAVRight(uint32_t /*mask*/, const ApplyAVRightInfo* /*info*/) {}
    virtual void OnRoomUserChannelChanged(uint32_t /*mask*/, const RoomUserInfo* /*user*/, uint32_t /*videoChannelId*/) {}
    virtual void OnOperateRights(int /*result*/, const OperateRightsData* /*data*/) {}
    virtual void OnMultiSharer(int /*result*/, bool /*enableMultiDataSharer*/, bool /*force*/, uint32_t /*srcUserId*/) {}
    virtual void OnMeetingClosed() {}
    virtual void OnSessionClosed() {}
    virtual void OnWebQueryLayout(uint32_t /*srcUserId*/) {}
    virtual void OnWebLayout(const MeetingLayoutInfo* /*layout*/) {}
    virtual void OnExtensionScreenOnOff(bool /*on*/) {}
    virtual void OnFollowLayoutOnOff(bool /*on*/) {}
    virtual void OnWebQueryVideoPolling(uint32_t /*srcUserId*/) {}
    virtual void OnWebVideoPollingInfo(const std::map<uint8_t, VideoPollingParam>* /*pollings*/) {}
    virtual void OnWebQueryRecvVideoList(uint32_t /*srcUserId*/) {}
    virtual void OnWebRecvVideoList(const std::list<RecvVideo>* /*list*/) {}
    virtual void OnLayoutAbilityRenegotiate() {}
    virtual void OnUserSupportFeatures(uint32_t /*userId*/, std::u16string /*supportFeatures*/) {}
    virtual void OnSupportAbilityUserList(std::u16string /*feature*/, std::u16string /*users*/) {}
};

} // namespace meetingcore
