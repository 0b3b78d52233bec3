// The room's feature object for remote control of pan-tilt-zoom cameras: relays addressed to one
// user. It applies nothing itself; the receiving side acts on the notifications.
#pragma once

#include "protocol/RelayRecords.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

#include <cstdint>
#include <list>
#include <memory>

namespace meetingcore {

class IMeetingPTZCameraControlNotify : public INotify {
public:
    virtual void OnControlCamera(uint32_t /*sender*/, uint8_t /*command*/, uint8_t /*cameraId*/) {}
    virtual void OnQueryCameraParam(uint32_t /*sender*/) {}
    virtual void OnCameraParamList(uint32_t /*sender*/, const std::list<RemotePTZCameraParam>& /*cameras*/) {}
    virtual void OnSetCameraParam(uint32_t /*sender*/, const RemotePTZCameraParam& /*camera*/) {}
};

class IMeetingPTZCameraControlAction : public IRoomAction {
public:
    virtual void ControlCamera(uint32_t sender, uint32_t destination, uint8_t command, uint8_t cameraId) = 0;
    virtual void QueryCameraParam(uint32_t sender, uint32_t destination) = 0;
    virtual void SendCameraParam(uint32_t sender, uint32_t destination,
                                 const std::list<RemotePTZCameraParam>& cameras) = 0;
    virtual void SetCameraParam(uint32_t sender, uint32_t destination, const RemotePTZCameraParam& camera) = 0;
};

struct SessionMsg;

class MeetingRoom::MeetingPTZCameraControl
    : public RoomFeature<IMeetingPTZCameraControlAction, IMeetingPTZCameraControlNotify> {
public:
    using RoomFeature::RoomFeature;

    void ControlCamera(uint32_t sender, uint32_t destination, uint8_t command, uint8_t cameraId) override;
    void QueryCameraParam(uint32_t sender, uint32_t destination) override;
    void SendCameraParam(uint32_t sender, uint32_t destination, const std::list<RemotePTZCameraParam>& cameras) override;
    void SetCameraParam(uint32_t sender, uint32_t destination, const RemotePTZCameraParam& camera) override;

    // Relays 6702, 6708, 6709 and 6710 (pump thread). The room lets 6702 and 6710 through only
    // from a sender allowed to steer this user's cameras.
    void OnControlCameraData(uint32_t sender, const std::shared_ptr<SessionMsg>& message);
    void OnQueryCameraParamData(uint32_t sender);
    void OnCameraParamListData(uint32_t sender, const std::shared_ptr<SessionMsg>& message);
    void OnSetCameraParamData(uint32_t sender, const std::shared_ptr<SessionMsg>& message);
};

} // namespace meetingcore
