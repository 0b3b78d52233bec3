// Relay messages by which two clients control each other's devices and exchange media parameters
// (remote control, PTZ cameras, audio and video settings, virtual video device, file receive
// state, water-mark ability, user transfer). Writers fill a whole 6700 command and are used through
// ServerMsgProcessor::SendCmd; readers take the relay's "msg" element.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "config/ConfigRecords.h"
#include "PlatformTypes.h"
#include "protocol/RelayRecords.h"
#include "session/SessionMsg.h"

class TiXmlElement;

namespace meetingcore {

// Key codecs of the two parameter records. The writers add the keys to `element` in wire order;
// the readers fill the travelling fields, each with its default when its key is missing.
void WriteAudioParamKeys(TiXmlElement* element, const AudioParam& audio);
void ReadAudioParamKeys(const TiXmlElement* element, AudioParam& audio);
void WriteVideoParamKeys(TiXmlElement* element, const VideoParam& video);
// Also sets WndAuto to 1.
void ReadVideoParamKeys(const TiXmlElement* element, VideoParam& video);

bool WriteVncControlMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, uint8_t state);                  // 6701
bool WriteControlCameraMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, uint8_t command, uint8_t id); // 6702
bool WriteSetVideoParamMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, const VideoParam& video,
                           int32_t enableQos);                                                         // 6705
bool WriteFileStatusMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, const GUID& file, uint8_t state); // 6706
bool WriteSetVirtualVideoDevMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, int32_t device);         // 6707
bool WriteQueryCameraParamMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst);                           // 6708
bool WriteSendCameraParamMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst,
                             const std::list<RemotePTZCameraParam>& cameras);                           // 6709
bool WriteSetCameraParamMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst,
                            const RemotePTZCameraParam& camera);                                        // 6710
bool WriteQueryUserAudioParamMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst);                        // 6718
bool WriteSendAudioParamMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, const RemoteAudioParam& audio); // 6719
bool WriteSendVideoParamMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, const RemoteVideoParam& video); // 6720
bool WriteSetAudioParamMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, const AudioParam& audio);     // 6735
bool WriteQueryVideoParamMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst);                            // 6737
bool WriteQueryWaterMarkAbilityMsg(TiXmlElement* cmd, uint32_t src);                                    // 6748
bool WriteWaterMarkAbilityAckMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst);                        // 6749
bool WriteTransferUserMsg(TiXmlElement* cmd, const TransferUserParam& transfer);                        // 6758
// The moved user's answer; the sender's id also travels as the inner UserID.
bool WriteTransferUserResultMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, uint32_t result);       // 6759

// SessionMsgSingleData<uint8>; `state` required.
std::shared_ptr<SessionMsg> ReadVncControlMsg(const TiXmlElement* msg);
// SessionMsgMultiData<uint8, uint8> (command, camera id); `cmd` required.
std::shared_ptr<SessionMsg> ReadControlCameraMsg(const TiXmlElement* msg);
// SessionMsgSingleData<RemoteConfigVideoParam>.
std::shared_ptr<SessionMsg> ReadSetVideoParamMsg(const TiXmlElement* msg);
// SessionMsgMultiData<GUID, uint8>.
std::shared_ptr<SessionMsg> ReadFileStatusMsg(const TiXmlElement* msg);
// SessionMsgSingleData<int32>; `VVDev` required.
std::shared_ptr<SessionMsg> ReadSetVirtualVideoDevMsg(const TiXmlElement* msg);
// SessionMsgSingleData<std::list<RemotePTZCameraParam>>.
std::shared_ptr<SessionMsg> ReadSendCameraParamMsg(const TiXmlElement* msg);
// SessionMsgSingleData<RemotePTZCameraParam>.
std::shared_ptr<SessionMsg> ReadSetCameraParamMsg(const TiXmlElement* msg);
// SessionMsgSingleData<RemoteAudioParam>.
std::shared_ptr<SessionMsg> ReadSendAudioParamMsg(const TiXmlElement* msg);
// SessionMsgSingleData<RemoteVideoParam>.
std::shared_ptr<SessionMsg> ReadSendVideoParamMsg(const TiXmlElement* msg);
// SessionMsgSingleData<AudioParam>.
std::shared_ptr<SessionMsg> ReadSetAudioParamMsg(const TiXmlElement* msg);
// SessionMsgSingleData<bool>.
std::shared_ptr<SessionMsg> ReadQueryVideoParamMsg(const TiXmlElement* msg);
// SessionMsgSingleData<TransferUserParam>.
std::shared_ptr<SessionMsg> ReadTransferUserMsg(const TiXmlElement* msg);
// SessionMsgMultiData<uint32, uint32> (user, result code); both required.
std::shared_ptr<SessionMsg> ReadTransferUserResultMsg(const TiXmlElement* msg);

} // namespace meetingcore
