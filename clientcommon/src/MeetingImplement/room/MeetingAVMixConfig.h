// The room's feature object for the audio and video mix of the room (commands 6520 and 6521).
// The server's answer 6620 is dropped by the protocol layer, so OnAVMixParamData stands ready
// but is never reached.
#pragma once

#include "protocol/MeetingCallProtocol.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

#include <cstdint>

namespace meetingcore {

class IMeetingAVMixConfigNotify : public INotify {
public:
    virtual void OnAVMixParam(const AudioMixParam& /*audio*/, const VideoMixParam& /*video*/) {}
};

class IMeetingAVMixConfigAction : public IRoomAction {
public:
    virtual void QueryAVMixParam() = 0;
    virtual void SetAVMixParam(int32_t enableDefault, const AudioMixParam& audio, const VideoMixParam& video) = 0;
};

struct SessionData;

class MeetingRoom::MeetingAVMixConfig : public RoomFeature<IMeetingAVMixConfigAction, IMeetingAVMixConfigNotify> {
public:
    using RoomFeature::RoomFeature;

    void QueryAVMixParam() override;
    void SetAVMixParam(int32_t enableDefault, const AudioMixParam& audio, const VideoMixParam& video) override;

    // Command 6620 (pump thread).
    void OnAVMixParamData(SessionData* data);
};

} // namespace meetingcore
