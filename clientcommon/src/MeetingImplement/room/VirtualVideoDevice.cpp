/*
 * Sends a virtual device choice to one user and reports such a choice to the listeners when it
 * comes in. The listener gets the relay's sender as passed in by the caller, since the payload
 * yields only the device.
 */
#include "room/VirtualVideoDevice.h"

#include "protocol/CommandPayloads.h"
#include "protocol/MeetingDeviceRelayProtocol.h"
#include "room/RoomFeatureUtil.h"

namespace meetingcore {

void MeetingRoom::VirtualVideoDevice::SetVirtualVideoDev(uint32_t sender, uint32_t destination, uint32_t device)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::VirtualVideoDevice::SetVirtualVideoDev");
    // The device is sent signed and reaches listeners as int32_t, so a value above 2147483647
    // turns negative on the usual platforms: 4294967295 becomes -1.
    SendWhileStarted(GetRoom(), WriteSetVirtualVideoDevMsg, sender, destination, static_cast<int32_t>(device));
}

void MeetingRoom::VirtualVideoDevice::OnSetVirtualVideoDevData(uint32_t sender, const std::shared_ptr<SessionMsg>& message)
{
    LogIfUndelivered(DispatchRelay<kRelaySetVirtualVideoDev>(message,
                                                             [&](int32_t& device) {
                                                                 NotifyAll([&](IVirtualVideoDeviceNotify* listener) {
                                                                     listener->OnSetVirtualVideoDev(sender, device);
                                                                 });
                                                             }),
                     "VirtualVideoDevice::OnSetVirtualVideoDevData");
}

} // namespace meetingcore
