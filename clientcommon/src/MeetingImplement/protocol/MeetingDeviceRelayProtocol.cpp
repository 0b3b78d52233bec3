/*
 * Turns device-control and media-parameter relay messages into XML and back. A writer has
 * WriteRelayEnvelope set up the command and return the body element, adds its own keys there, and
 * returns false when no body comes back. A reader works from that body alone and builds a
 * SessionMsg, or returns null when the body or a key it insists on is missing. Camera, audio and
 * video records pass through shared key helpers, so messages that carry the same record use the
 * same keys. No state is kept between calls, and a key name must be changed in writer and reader
 * together.
 */
#include "protocol/MeetingDeviceRelayProtocol.h"

#include <tinyxml.h>

#include "CommonUtil/XmlUtil.h"
#include "protocol/CommandIds.h"
#include "protocol/MeetingRelayProtocol.h"
#include "protocol/ProtocolXmlUtil.h"

namespace meetingcore {
namespace {

using protocolxml::AddGroup;
using protocolxml::AddInt;
using protocolxml::GetI32;
using protocolxml::GetU32;
using protocolxml::GetU8;
using protocolxml::IntOr;
using relayutil::Multi;
using relayutil::Single;

// Only the pointer is passed on, so the text ends at the first null character inside value.
void AddWide(TiXmlElement* element, const char* key, const std::u16string& value)
{
    XmlAddValChildW(element, key, value.c_str());
}

// Appends the non-empty "val" of every child named `name`, in document order.
void ReadWideList(const TiXmlElement* parent, const char* name, std::list<std::u16string>& out)
{
    for (const TiXmlElement* e = parent->FirstChildElement(name); e; e = e->NextSiblingElement(name)) {
        // Declared inside the loop so that each element starts from an empty string. With the
        // values "Mic A", "" and "Mic B" the list gets two entries, so a position in the list can
        // differ from the position in the XML.
        std::u16string value;
        if (XmlGetAttrWString(e, "val", value) && !value.empty()) out.push_back(std::move(value));
    }
}

// Used once per ParamItem for a camera list and on the body itself for a single camera. A key
// added here also has to be added to ReadCameraKeys, or the receiver ignores it.
void WriteCameraKeys(TiXmlElement* element, const RemotePTZCameraParam& camera)
{
    AddWide(element, "Name", camera.Name);
    AddInt(element, "MediaID", camera.MediaID);
    AddInt(element, "DevIndex", camera.DevIndex);
    AddInt(element, "Type", camera.Type);
    AddInt(element, "Port", camera.Port);
    AddInt(element, "BaudRate", camera.BaudRate);
    AddInt(element, "AddrCode", camera.AddrCode);
}

// Finds keys by name, so their order does not matter, and rejects nothing: missing numbers become
// 0. The callers make sure that element is not null.
RemotePTZCameraParam ReadCameraKeys(const TiXmlElement* element)
{
    RemotePTZCameraParam camera;
    XmlGetChildValWString(element, "Name", camera.Name);
    GetU32(element, "MediaID", &camera.MediaID, 0);
    camera.DevIndex = IntOr(element, "DevIndex", 0);
    camera.Type = IntOr(element, "Type", 0);
    camera.Port = IntOr(element, "Port", 0);
    camera.BaudRate = IntOr(element, "BaudRate", 0);
    camera.AddrCode = IntOr(element, "AddrCode", 0);
    return camera;
}

} // namespace

// ---- key codecs ----

void WriteAudioParamKeys(TiXmlElement* element, const AudioParam& a)
{
    // A null element is skipped silently; the caller gets no sign that nothing was written.
    if (!element) return;
    AddInt(element, "CapDevId", a.CapDevId);
    AddInt(element, "PlayDevId", a.PlayDevId);
    AddInt(element, "CapInput", a.CapInput);
    AddInt(element, "CapVolume", a.CapVolume);
    AddInt(element, "PlayVolume", a.PlayVolume);
    AddInt(element, "CapVolumeAutoAdjust", a.CapVolumeAutoAdjust);
    AddInt(element, "EncoderID", a.EncoderID);
    AddInt(element, "AEC", a.AEC);
    AddInt(element, "ANS", a.ANS);
    AddInt(element, "FEC", a.FEC);
    AddInt(element, "AGC", a.AGC);
    AddInt(element, "VAD", a.VAD);
    AddInt(element, "MusicMode", a.MusicMode);
    AddInt(element, "HeadsetEnhance", a.HeadsetEnhance);
    AddInt(element, "AutoAdjust", a.AutoAdjust);
    AddInt(element, "AudioEngine", a.AudioEngine);
}

// Each field named here is overwritten, whether or not its key was sent, so old values in the
// record do not survive. There is no null test as in the writer; the readers below check the body
// before they call.
void ReadAudioParamKeys(const TiXmlElement* element, AudioParam& a)
{
    a.AutoAdjust = IntOr(element, "AutoAdjust", 0);
    a.CapVolumeAutoAdjust = IntOr(element, "CapVolumeAutoAdjust", 0);
    a.CapDevId = IntOr(element, "CapDevId", 0);
    a.PlayDevId = IntOr(element, "PlayDevId", 0);
    a.CapInput = IntOr(element, "CapInput", 0);
    a.CapVolume = IntOr(element, "CapVolume", 0);
    a.PlayVolume = IntOr(element, "PlayVolume", 0);
    a.EncoderID = IntOr(element, "EncoderID", 0);
    a.AEC = IntOr(element, "AEC", 0);
    a.ANS = IntOr(element, "ANS", 0);
    a.FEC = IntOr(element, "FEC", 0);
    a.AGC = IntOr(element, "AGC", 0);
    a.VAD = IntOr(element, "VAD", 0);
    a.MusicMode = IntOr(element, "MusicMode", 0);
    a.HeadsetEnhance = IntOr(element, "HeadsetEnhance", 0);
    // The one audio key that does not fall back to 0: a body without it reads as 1.
    a.AudioEngine = IntOr(element, "AudioEngine", 1);
}

void WriteVideoParamKeys(TiXmlElement* element, const VideoParam& v)
{
    if (!element) return;
    AddInt(element, "EncoderID", v.EncoderID);
    AddInt(element, "EncoderMode", v.EncoderMode);
    AddInt(element, "FrameRate", v.FrameRate);
    AddInt(element, "VBRQuality", v.VBRQuality);
    AddInt(element, "Bitrate", v.Bitrate);
    AddInt(element, "KeyFrameInterval", v.KeyFrameInterval);
    AddInt(element, "CapDevId", v.CapDevId);
    AddInt(element, "Width", v.Width);
    AddInt(element, "Heigth", v.Heigth);
    AddInt(element, "VideoInput", v.VideoInput);
    AddInt(element, "VideoStandand", v.VideoStandand);
    AddInt(element, "Denoise", v.Denoise);
    AddInt(element, "VSlip", v.VSlip);
    AddInt(element, "HSlip", v.HSlip);
    AddInt(element, "ShowSysTime", v.ShowSysTime);
    AddInt(element, "ShowUserName", v.ShowUserName);
    AddInt(element, "DefCamera", v.DefCamera);
    AddInt(element, "VideoModal", v.VideoModal);
    // Derived from VideoModal, not copied from a field: 3 sends 0, while 0, 1, 2 or another value
    // sends 1. ReadVideoParamKeys does not read this key; it takes VideoModal itself.
    AddInt(element, "AutoAdjust", v.VideoModal != 3 ? 1 : 0);
}

// As with audio, old values of the fields named here are lost. Missing keys become 0 except for
// HSlip, VideoModal and BeautyLevel, which have defaults of their own.
void ReadVideoParamKeys(const TiXmlElement* element, VideoParam& v)
{
    v.EncoderID = IntOr(element, "EncoderID", 0);
    v.EncoderMode = IntOr(element, "EncoderMode", 0);
    v.FrameRate = IntOr(element, "FrameRate", 0);
    v.VBRQuality = IntOr(element, "VBRQuality", 0);
    v.Bitrate = IntOr(element, "Bitrate", 0);
    v.KeyFrameInterval = IntOr(element, "KeyFrameInterval", 0);
    v.CapDevId = IntOr(element, "CapDevId", 0);
    v.Width = IntOr(element, "Width", 0);
    v.Heigth = IntOr(element, "Heigth", 0);
    v.VideoInput = IntOr(element, "VideoInput", 0);
    v.VideoStandand = IntOr(element, "VideoStandand", 0);
    v.Denoise = IntOr(element, "Denoise", 0);
    v.VSlip = IntOr(element, "VSlip", 0);
    // The default -1 keeps a missing HSlip apart from a sent 0; VSlip makes no such difference.
    v.HSlip = IntOr(element, "HSlip", -1);
    v.ShowSysTime = IntOr(element, "ShowSysTime", 0);
    v.ShowUserName = IntOr(element, "ShowUserName", 0);
    v.DefCamera = IntOr(element, "DefCamera", 0);
    v.WndAuto = 1;
    // The default 3 is the one value for which the writer sends AutoAdjust as 0, so a body without
    // VideoModal is read as that case.
    v.VideoModal = IntOr(element, "VideoModal", 3);
    // Here too -1 tells a level that was not sent from a sent 0.
    v.BeautyLevel = IntOr(element, "BeautyLevel", -1);
}

// ---- writers ----

bool WriteVncControlMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, uint8_t state)
{
    // The envelope has to come first, because it yields the element that the keys belong in. Null
    // ends the writer before a key is added, and the false result tells the caller not to count on
    // the command. The other writers below follow the same pattern.
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, kRelayVncControl);
    if (!msg) return false;
    AddInt(msg, "state", state);
    return true;
}

bool WriteControlCameraMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, uint8_t command, uint8_t id)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, kRelayControlCamera);
    if (!msg) return false;
    // The reader drops a message without cmd but reads a missing ID as 0.
    AddInt(msg, "cmd", command);
    AddInt(msg, "ID", id);
    return true;
}

bool WriteSetVideoParamMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, const VideoParam& video, int32_t enableQos)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, kRelaySetVideoParam);
    if (!msg) return false;
    // EnableQos shares one element with all the video keys, so no key in WriteVideoParamKeys may
    // take the same name.
    AddInt(msg, "EnableQos", enableQos);
    WriteVideoParamKeys(msg, video);
    return true;
}

bool WriteFileStatusMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, const GUID& file, uint8_t state)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, kRelayFileStatus);
    if (!msg) return false;
    XmlAddValChildGuid(msg, "Guid", file);
    AddInt(msg, "RecvState", state);
    return true;
}

bool WriteSetVirtualVideoDevMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, int32_t device)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, kRelaySetVirtualVideoDev);
    if (!msg) return false;
    AddInt(msg, "VVDev", device);
    return true;
}

bool WriteQueryCameraParamMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst)
{
    // The query has no keys of its own, so getting a body element back is the whole success test.
    return WriteRelayEnvelope(cmd, src, dst, kRelayQueryCameraParam) != nullptr;
}

bool WriteSendCameraParamMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst,
                             const std::list<RemotePTZCameraParam>& cameras)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, kRelaySendCameraParam);
    if (!msg) return false;
    // Each camera needs its own ParamItem; side by side in the body, the equal keys of two cameras
    // could not be told apart. An empty list still produces a message, which the reader turns into
    // an empty list.
    for (const RemotePTZCameraParam& camera : cameras) WriteCameraKeys(AddGroup(msg, "ParamItem"), camera);
    return true;
}

bool WriteSetCameraParamMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, const RemotePTZCameraParam& camera)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, kRelaySetCameraParam);
    if (!msg) return false;
    // The keys go straight into the body with no ParamItem around them, which is where
    // ReadSetCameraParamMsg looks.
    WriteCameraKeys(msg, camera);
    return true;
}

bool WriteQueryUserAudioParamMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst)
{
    return WriteRelayEnvelope(cmd, src, dst, kRelayQueryUserAudioParam) != nullptr;
}

bool WriteSendAudioParamMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, const RemoteAudioParam& audio)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, kRelaySendAudioParam);
    if (!msg) return false;
    // Names travel as repeated elements with the same key, so element order carries the list
    // order. An empty name does not reach the receiver's list, because ReadWideList skips it.
    for (const std::u16string& name : audio.PlayDevice) AddWide(msg, "PlayDevice", name);
    for (const std::u16string& name : audio.CapDevice) AddWide(msg, "CapDevice", name);
    WriteAudioParamKeys(msg, audio.Audio);
    return true;
}

// The body holds the general keys first, then one paramitem per device. Inside it the device name
// and video keys sit directly, while the input names get a group of their own. Two devices with
// three inputs each give two paramitem elements, each with three Input elements in its
// VideoInputList.
bool WriteSendVideoParamMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, const RemoteVideoParam& video)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, kRelaySendVideoParam);
    if (!msg) return false;
    AddInt(msg, "MaxVideoWidth", video.MaxVideoWidth);
    AddInt(msg, "MaxVideoHeight", video.MaxVideoHeight);
    AddInt(msg, "MaxQulity", video.MaxQulity);
    AddInt(msg, "MaxBitRate", video.MaxBitRate);
    AddInt(msg, "MaxFrameRate", video.MaxFrameRate);
    AddInt(msg, "IndexCur", video.IndexCur);
    AddInt(msg, "EnableQos", video.EnableQos);
    AddInt(msg, "EnableSVC", video.EnableSVC);
    for (const RemoteVideoParamItem& device : video.Devices) {
        // TinyXML compares names by case, so this is a different name from the ParamItem of the
        // camera list. ReadSendVideoParamMsg looks for the lower-case form.
        TiXmlElement* item = AddGroup(msg, "paramitem");
        AddWide(item, "CapDevice", device.CapDevice);
        TiXmlElement* inputs = AddGroup(item, "VideoInputList");
        for (const std::u16string& input : device.VideoInputList) AddWide(inputs, "Input", input);
        WriteVideoParamKeys(item, device.Video);
    }
    return true;
}

bool WriteSetAudioParamMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, const AudioParam& audio)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, kRelaySetAudioParam);
    if (!msg) return false;
    WriteAudioParamKeys(msg, audio);
    return true;
}

bool WriteQueryVideoParamMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, kRelayQueryVideoParam);
    if (!msg) return false;
    // The reader reports true for this nonzero value; without the group or the key it would report
    // false.
    AddInt(AddGroup(msg, "SupportSettings"), "SVC", 1);
    return true;
}

bool WriteQueryWaterMarkAbilityMsg(TiXmlElement* cmd, uint32_t src)
{
    // The destination is fixed at 0, so the caller has no way to pick a receiver. The
    // acknowledgement below, in contrast, goes to a given id.
    return WriteRelayEnvelope(cmd, src, 0u, kRelayQueryWaterMarkAbility) != nullptr;
}

bool WriteWaterMarkAbilityAckMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, kRelayWaterMarkAbilityAck);
    if (!msg) return false;
    // Repeats the envelope's source in the body, so the answering user can be known from the body
    // alone.
    AddInt(msg, "UserID", src);
    return true;
}

bool WriteTransferUserMsg(TiXmlElement* cmd, const TransferUserParam& t)
{
    // Source and destination are taken from the record, so the envelope and the body cannot
    // disagree about the two users.
    TiXmlElement* msg = WriteRelayEnvelope(cmd, t.SrcUserID, t.UserID, kRelayTransferUser);
    if (!msg) return false;
    // Both ids are written again because ReadTransferUserMsg gets only the body and fills its
    // record from these keys.
    AddInt(msg, "SrcUserID", t.SrcUserID);
    AddInt(msg, "UserID", t.UserID);
    AddInt(msg, "RoomID", t.RoomID);
    AddInt(msg, "DstInviteCode", t.DstInviteCode);
    AddInt(msg, "Type", t.Type);
    return true;
}

bool WriteTransferUserResultMsg(TiXmlElement* cmd, uint32_t src, uint32_t dst, uint32_t result)
{
    TiXmlElement* msg = WriteRelayEnvelope(cmd, src, dst, kRelayTransferUserResult);
    if (!msg) return false;
    AddInt(msg, "UserID", src);
    AddInt(msg, "RetCode", result);
    return true;
}

// ---- readers ----

std::shared_ptr<SessionMsg> ReadVncControlMsg(const TiXmlElement* msg)
{
    uint8_t state = 0;
    // A missing state gives null and not a message with 0, which would look like a 0 that was
    // really sent.
    if (!msg || !GetU8(msg, "state", &state, 0)) return nullptr;
    return Single<uint8_t>(state);
}

std::shared_ptr<SessionMsg> ReadControlCameraMsg(const TiXmlElement* msg)
{
    uint8_t command = 0;
    uint8_t id = 0;
    if (!msg || !GetU8(msg, "cmd", &command, 0)) return nullptr;
    // The result is not checked: a missing ID is accepted and delivered as 0.
    GetU8(msg, "ID", &id, 0);
    return Multi<uint8_t, uint8_t>(command, id);
}

std::shared_ptr<SessionMsg> ReadSetVideoParamMsg(const TiXmlElement* msg)
{
    if (!msg) return nullptr;
    RemoteConfigVideoParam config;
    ReadVideoParamKeys(msg, config.Video);
    // A missing key counts as 1 here but as 0 in ReadSendVideoParamMsg, so the two reads cannot
    // simply be merged.
    config.EnableQos = IntOr(msg, "EnableQos", 1);
    return Single(std::move(config));
}

std::shared_ptr<SessionMsg> ReadFileStatusMsg(const TiXmlElement* msg)
{
    if (!msg) return nullptr;
    // Zeroed so that the value is never uninitialized. Neither key is required: a body without
    // them still gives a message, with RecvState 0.
    GUID file{};
    XmlGetChildValGuid(msg, "Guid", &file);
    uint8_t state = 0;
    GetU8(msg, "RecvState", &state, 0);
    return Multi<GUID, uint8_t>(file, state);
}

std::shared_ptr<SessionMsg> ReadSetVirtualVideoDevMsg(const TiXmlElement* msg)
{
    int32_t device = 0;
    if (!msg || !GetI32(msg, "VVDev", &device, 0)) return nullptr;
    return Single<int32_t>(device);
}

std::shared_ptr<SessionMsg> ReadSendCameraParamMsg(const TiXmlElement* msg)
{
    if (!msg) return nullptr;
    std::list<RemotePTZCameraParam> cameras;
    for (const TiXmlElement* item = msg->FirstChildElement("ParamItem"); item;
         item = item->NextSiblingElement("ParamItem"))
        cameras.push_back(ReadCameraKeys(item));
    // An empty list is delivered as a message; null means only that there was no body.
    return Single(std::move(cameras));
}

std::shared_ptr<SessionMsg> ReadSetCameraParamMsg(const TiXmlElement* msg)
{
    if (!msg) return nullptr;
    // No key is required, so even an empty body yields a camera and not null.
    return Single(ReadCameraKeys(msg));
}

std::shared_ptr<SessionMsg> ReadSendAudioParamMsg(const TiXmlElement* msg)
{
    if (!msg) return nullptr;
    RemoteAudioParam audio;
    // ReadWideList appends without clearing, so it needs a fresh record, as here.
    ReadWideList(msg, "PlayDevice", audio.PlayDevice);
    ReadWideList(msg, "CapDevice", audio.CapDevice);
    ReadAudioParamKeys(msg, audio.Audio);
    return Single(std::move(audio));
}

std::shared_ptr<SessionMsg> ReadSendVideoParamMsg(const TiXmlElement* msg)
{
    if (!msg) return nullptr;
    RemoteVideoParam video;
    video.MaxVideoWidth = IntOr(msg, "MaxVideoWidth", 0);
    video.MaxVideoHeight = IntOr(msg, "MaxVideoHeight", 0);
    video.MaxQulity = IntOr(msg, "MaxQulity", 0);
    video.MaxBitRate = IntOr(msg, "MaxBitRate", 0);
    video.MaxFrameRate = IntOr(msg, "MaxFrameRate", 0);
    video.IndexCur = IntOr(msg, "IndexCur", 0);
    video.EnableQos = IntOr(msg, "EnableQos", 0);
    video.EnableSVC = IntOr(msg, "EnableSVC", 0);
    for (const TiXmlElement* item = msg->FirstChildElement("paramitem"); item;
         item = item->NextSiblingElement("paramitem")) {
        RemoteVideoParamItem device;
        XmlGetChildValWString(item, "CapDevice", device.CapDevice);
        // A device without a name is dropped with its inputs and video keys. For the names "Cam
        // A", "" and "Cam B", Devices gets two records.
        if (device.CapDevice.empty()) continue;
        // The group is optional; without it the device is kept and no input names are added.
        if (const TiXmlElement* inputs = item->FirstChildElement("VideoInputList"))
            ReadWideList(inputs, "Input", device.VideoInputList);
        ReadVideoParamKeys(item, device.Video);
        video.Devices.push_back(std::move(device));
    }
    return Single(std::move(video));
}

std::shared_ptr<SessionMsg> ReadSetAudioParamMsg(const TiXmlElement* msg)
{
    if (!msg) return nullptr;
    AudioParam audio;
    ReadAudioParamKeys(msg, audio);
    return Single(std::move(audio));
}

std::shared_ptr<SessionMsg> ReadQueryVideoParamMsg(const TiXmlElement* msg)
{
    if (!msg) return nullptr;
    bool svc = false;
    if (const TiXmlElement* settings = msg->FirstChildElement("SupportSettings")) {
        int32_t value = 0;
        // Needs both the key and a nonzero value: SVC 1 gives true, while SVC 0, no SVC or no
        // SupportSettings gives false. False is still delivered as a message.
        svc = GetI32(settings, "SVC", &value, 0) && value != 0;
    }
    return Single<bool>(svc);
}

std::shared_ptr<SessionMsg> ReadTransferUserMsg(const TiXmlElement* msg)
{
    if (!msg) return nullptr;
    TransferUserParam t;
    // None of these keys is required, so a receiver can get a record whose ids are 0.
    GetU32(msg, "SrcUserID", &t.SrcUserID, 0);
    GetU32(msg, "UserID", &t.UserID, 0);
    GetU32(msg, "RoomID", &t.RoomID, 0);
    GetU32(msg, "DstInviteCode", &t.DstInviteCode, 0);
    GetU8(msg, "Type", &t.Type, 0);
    return Single(std::move(t));
}

std::shared_ptr<SessionMsg> ReadTransferUserResultMsg(const TiXmlElement* msg)
{
    int32_t user = 0;
    int32_t result = 0;
    if (!msg || !GetI32(msg, "UserID", &user, 0) || !GetI32(msg, "RetCode", &result, 0))
        return nullptr;
    // Read as signed but delivered as unsigned. The casts keep the bits, so a RetCode of -1
    // arrives as 4294967295.
    return Multi<uint32_t, uint32_t>(static_cast<uint32_t>(user), static_cast<uint32_t>(result));
}

} // namespace meetingcore
