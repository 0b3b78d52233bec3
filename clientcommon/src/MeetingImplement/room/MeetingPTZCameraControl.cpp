/*
 * Carries camera control between two users as relays and hands the received ones to listeners.
 * Controlling and setting are one-way orders, while a query is answered by a separate relay: the
 * queried side's listener has to call SendCameraParam, and the list then reaches the asker through
 * OnCameraParamListData. No camera state is kept here, so nothing links an answer to its query
 * except the sender id.
 */
#include "room/MeetingPTZCameraControl.h"

#include "protocol/CommandPayloads.h"
#include "protocol/MeetingDeviceRelayProtocol.h"
#include "room/RoomFeatureUtil.h"

namespace meetingcore {

// The command and camera id are passed on as given, with no range check, so their meaning is a
// matter between the calling code and the receiving listener.
void MeetingRoom::MeetingPTZCameraControl::ControlCamera(uint32_t sender, uint32_t destination, uint8_t command,
                                                         uint8_t cameraId)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingPTZCameraControl::ControlCamera");
    SendWhileStarted(GetRoom(), WriteControlCameraMsg, sender, destination, command, cameraId);
}

// Returns nothing, because the answer comes later as a relay of its own. If user 5 asks user 9,
// this is called with (5, 9), and user 9 replies through SendCameraParam with (9, 5).
void MeetingRoom::MeetingPTZCameraControl::QueryCameraParam(uint32_t sender, uint32_t destination)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingPTZCameraControl::QueryCameraParam");
    SendWhileStarted(GetRoom(), WriteQueryCameraParamMsg, sender, destination);
}

void MeetingRoom::MeetingPTZCameraControl::SendCameraParam(uint32_t sender, uint32_t destination,
                                                           const std::list<RemotePTZCameraParam>& cameras)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingPTZCameraControl::SendCameraParam");
    // The whole list goes out in one message. An empty list is not filtered out here.
    SendWhileStarted(GetRoom(), WriteSendCameraParamMsg, sender, destination, cameras);
}

void MeetingRoom::MeetingPTZCameraControl::SetCameraParam(uint32_t sender, uint32_t destination,
                                                          const RemotePTZCameraParam& camera)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingPTZCameraControl::SetCameraParam");
    SendWhileStarted(GetRoom(), WriteSetCameraParamMsg, sender, destination, camera);
}

// The sender is not checked here. A new caller must apply the room's filter first, or the
// listeners would be told of orders from users who may not steer these cameras.
void MeetingRoom::MeetingPTZCameraControl::OnControlCameraData(uint32_t sender, const std::shared_ptr<SessionMsg>& message)
{
    LogIfUndelivered(DispatchRelay<kRelayControlCamera>(message,
                                                        [&](uint8_t& command, uint8_t& cameraId) {
                                                            NotifyAll([&](IMeetingPTZCameraControlNotify* listener) {
                                                                listener->OnControlCamera(sender, command, cameraId);
                                                            });
                                                        }),
                     "MeetingPTZCameraControl::OnControlCameraData");
}

// A query has no content beyond its sender, so there is no message to decode and no failure to
// log.
void MeetingRoom::MeetingPTZCameraControl::OnQueryCameraParamData(uint32_t sender)
{
    NotifyAll([sender](IMeetingPTZCameraControlNotify* listener) { listener->OnQueryCameraParam(sender); });
}

void MeetingRoom::MeetingPTZCameraControl::OnCameraParamListData(uint32_t sender,
                                                                 const std::shared_ptr<SessionMsg>& message)
{
    // The sender is passed along with the list so that listeners who have queried several users
    // can tell whose cameras these are.
    LogIfUndelivered(DispatchRelay<kRelaySendCameraParam>(message,
                                                          [&](std::list<RemotePTZCameraParam>& cameras) {
                                                              NotifyAll([&](IMeetingPTZCameraControlNotify* listener) {
                                                                  listener->OnCameraParamList(sender, cameras);
                                                              });
                                                          }),
                     "MeetingPTZCameraControl::OnCameraParamListData");
}

void MeetingRoom::MeetingPTZCameraControl::OnSetCameraParamData(uint32_t sender,
                                                                const std::shared_ptr<SessionMsg>& message)
{
    // Carries one camera in the same record type that the list uses, so an entry taken from a
    // received list can be changed and sent back through SetCameraParam.
    LogIfUndelivered(DispatchRelay<kRelaySetCameraParam>(message,
                                                         [&](RemotePTZCameraParam& camera) {
                                                             NotifyAll([&](IMeetingPTZCameraControlNotify* listener) {
                                                                 listener->OnSetCameraParam(sender, camera);
                                                             });
                                                         }),
                     "MeetingPTZCameraControl::OnSetCameraParamData");
}

} // namespace meetingcore
