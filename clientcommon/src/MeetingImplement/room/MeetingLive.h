// The room's feature object for live streaming: every operation forwards to the meeting's
// audio-video component. It has no notifications of its own.
#pragma once

#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

namespace meetingcore {

class IMeetingLiveNotify : public INotify {};

class IMeetingLiveAction : public IRoomAction {
public:
    virtual void StartPushLive() = 0;
    virtual void StopPushLive() = 0;
    virtual void StopLivePush2() = 0;
    virtual int GetLiveState() = 0;
};

class AVShareComponent;

class MeetingRoom::MeetingLive : public RoomFeature<IMeetingLiveAction, IMeetingLiveNotify> {
public:
    using RoomFeature::RoomFeature;

    void StartPushLive() override;
    void StopPushLive() override;
    void StopLivePush2() override;
    int GetLiveState() override;

private:
    AVShareComponent* Component() const;
};

} // namespace meetingcore
