/*
 * Serves the host's audio calls by checking the SDK state and the arguments, then passing each
 * call to one of several inner objects. An operation first builds an SdkCall and gives up with
 * ERR_UNINIT_SDK, or an empty list, when that tests false; only Instance and setEventHandler do
 * without it. Device calls then go to LocalDevice(), while broadcast, remote audio and audio data
 * calls go to the AvShare() object through the Forward helpers. Audio parameters are read from the
 * meeting configuration but written through the device. The manager itself holds no data, so
 * results depend on what those objects report at the time of the call.
 */
#include "VynAudioManager.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"
#include "MeetingInside/MeetingAvDeviceManager.h"
#include "MeetingInside/MeetingAvShareImpl.h"
#include "MeetingInside/MeetingInsideDataContainer.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "MeetingInside/MeetingInsideMVP.h"
#include "SdkInsideObjects.h"
#include "SdkCall.h"
#include "SdkNotify.h"
#include "SdkRecordConvert.h"
#include "app/MeetingApplication.h"
#include "av/ILocalAVDevice.h"
#include "config/ConfigRecords.h"
#include "config/IAppConfig.h"
#include "protocol/MeetingRightsProtocol.h"
#include "room/MeetingAudioShare.h"

#include <string>
#include <type_traits>
#include <utility>

namespace XV_SDK {

namespace {
// These states are narrowed to uint8_t in ForwardBroadcastAudio, so a new one must fit in a byte.
constexpr int kAudioOpen = 2;
constexpr int kAudioClosed = 0;
// Counted in char16_t units with the terminator included; DeviceList writes at index
// kDeviceNameLimit - 1, so AudioDeviceInfo::name must hold at least this many.
constexpr int32_t kDeviceNameLimit = 256;

// The keyed field of the meeting's audio parameters; null for a key outside 0-6.
int32_t* AudioParamField(meetingcore::AudioParam& param, int key)
{
    // The result points into the caller's own record, so getAudioParam and setAudioParam use the
    // same lookup to check a key, read a field and change it. The pointer is valid only as long as
    // that record.
    switch (key) {
    case 0: return &param.AEC;
    case 1: return &param.ANS;
    case 2: return &param.VAD;
    case 3: return &param.AGC;
    case 4: return &param.EncoderID;
    case 5: return &param.CapVolumeAutoAdjust;
    case 6: return &param.SoundTouch;
    default: return nullptr;
    }
}

// Volumes run from 0 to 100 (the devices refuse others); nothing is clamped.
constexpr int kMinVolume = 0;
constexpr int kMaxVolume = 100;

// Both ends are accepted: 0 and 100 pass, -1 and 101 are logged and refused before the device is
// touched.
bool VolumeValid(int volume)
{
    if (volume >= kMinVolume && volume <= kMaxVolume) return true;
    QZLOG("SDK VynAudioManager: volume %d is outside %d to %d: refused.\n", volume, kMinVolume, kMaxVolume);
    return false;
}

// With a count of 2, indexes 0 and 1 pass and 2 is refused; with a count of 0 no index passes.
bool DeviceIndexValid(int index, int32_t count)
{
    if (index >= 0 && index < count) return true;
    QZLOG("SDK VynAudioManager: device %d of %d does not exist: refused.\n", index, static_cast<int>(count));
    return false;
}

// Null when no meeting application is bound to the device manager, which makes both audio
// parameter operations fail.
meetingcore::IAppConfig* AppConfig()
{
    meetingcore::IMeetingApplication* meeting = MeetingAvDeviceManager::Instance()->GetMeetingApplication();
    return meeting ? meeting->GetAppConfig() : nullptr;
}

// A copy of the meeting configuration's audio parameters; false without a bound configuration.
bool CopyAudioParam(meetingcore::AudioParam& out)
{
    meetingcore::IAppConfig* config = AppConfig();
    meetingcore::AudioParam* stored = nullptr;
    // The tests run in this order because each needs the one before it; the last also catches a
    // call that reports success but leaves the pointer null.
    if (!config || !config->GetAudioParamCopy(&stored) || !stored) return false;
    // The values must be copied out before the next line hands the record back to the
    // configuration, after which `stored` may no longer be read.
    out = *stored;
    config->FreeAudioParam(stored, false);
    return true;
}

// With a started room the state is broadcast directly. Without one, opening fails with
// ERR_ROOM_NOT_START, while closing is first offered to StopAudioWhileLost, whose answer is final
// unless it is kNotLost. In that case the room is looked at a second time, and the stop is
// broadcast if it has started meanwhile.
int ForwardBroadcastAudio(MeetingAvShareImpl& share, int userId, int state)
{
    // Before the start the room sends nothing: a broadcast then would be reported done for nothing.
    // A stop of the own microphone while the session is lost is kept for the reconnection.
    if (!RoomStarted()) {
        if (state != kAudioClosed) return ERR_ROOM_NOT_START;
        const int lost = share.StopAudioWhileLost(static_cast<uint32_t>(userId));
        if (lost != MeetingAvShareImpl::kNotLost) return lost;
        // No loss noted: the room never started, or started again since the look above.
        if (!RoomStarted()) return ERR_ROOM_NOT_START;
    }
    return share.BroadcastAudio(static_cast<uint32_t>(userId), static_cast<uint8_t>(state));
}

// User ids are signed at the SDK boundary and unsigned inside, so -1 from the host becomes
// 4294967295 here; ConvertRoomUserInfo makes the opposite cast.
int ForwardRemoteAudio(MeetingAvShareImpl& share, int userId, bool start)
{
    return start ? share.StartRemoteAudio(static_cast<uint32_t>(userId))
                 : share.StopRemoteAudio(static_cast<uint32_t>(userId));
}

int ForwardAudioDataSkin(MeetingAvShareImpl& share, bool on) { return share.SetAudioDataSkin(on); }

// Builds either list by asking the device for its count and then for each name. The result is a
// plain list without an error code, so no device, no entries and a failed first allocation look
// the same to the host.
SdkArray<AudioDeviceInfo> DeviceList(bool playback)
{
    const char* operation = playback ? "getSpeakerDeviceList" : "getMicrophoneDeviceList";
    meetingcore::ILocalAVDevice* device = LocalDevice();
    // A missing device counts as 0 entries, which also keeps the loop below from using the null
    // pointer.
    const int32_t count = device ? (playback ? device->GetPlayDeviceCount() : device->GetCapDeviceCount()) : 0;
    QZLOG("SDK VynAudioManager::%s count:%d\n", operation, count);
    SdkArray<AudioDeviceInfo> list{0, 0, nullptr};
    for (int32_t index = 0; index < count; ++index) {
        AudioDeviceInfo* entry = AppendSdkArrayElement(list);
        // When memory runs out the entries made so far are still returned, so the list can be
        // shorter than the logged count.
        if (!entry) break;
        entry->index = index;
        if (playback) {
            device->GetPlayDeviceInfo(index, entry->name, kDeviceNameLimit);
        } else {
            device->GetCapDeviceInfo(index, entry->name, kDeviceNameLimit);
        }
        // Ends the name at unit 255 whatever the device wrote, because ToUtf8 below and the host
        // both read up to a terminator.
        entry->name[kDeviceNameLimit - 1] = 0;
        QZLOG("SDK VynAudioManager::%s index:%d, name:%s\n", operation, index,
              commonutil::ToUtf8(entry->name).c_str());
    }
    return list;
}
} // namespace

VynAudioManager* VynAudioManager::Instance()
{
    // Left to the end of the process: a host thread may still call it while the exit handlers run.
    static commonutil::ExitProof<VynAudioManager> manager;
    return &*manager;
}

void VynAudioManager::setEventHandler(IEventHandler* handler)
{
    // The cast gives null for a handler that does not implement IAudioEventHandler, just as for a
    // null one, and that null is what SdkNotify receives.
    SdkNotify::Instance()->SetAudioEventHandler(dynamic_cast<IAudioEventHandler*>(handler));
}

SdkArray<AudioDeviceInfo> VynAudioManager::getSpeakerDeviceList()
{
    SdkCall call;
    if (!call) return {};
    return DeviceList(true);
}

SdkArray<AudioDeviceInfo> VynAudioManager::getMicrophoneDeviceList()
{
    SdkCall call;
    if (!call) return {};
    return DeviceList(false);
}

int VynAudioManager::getSpeakerDevice()
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynAudioManager::getSpeakerDevice\n");
    meetingcore::ILocalAVDevice* device = LocalDevice();
    // Without a local device the result is 0 and not an error code.
    return device ? device->GetCurrentPlayDevice() : 0;
}

int VynAudioManager::getMicrophoneDevice()
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynAudioManager::getMicrophoneDevice\n");
    meetingcore::ILocalAVDevice* device = LocalDevice();
    return device ? device->GetCurrentCapDevice() : 0;
}

int VynAudioManager::setSpeakerDevice(int index)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynAudioManager::setSpeakerDevice index:%d\n", index);
    meetingcore::ILocalAVDevice* device = LocalDevice();
    if (!device) return ERR_FAIL;
    // The count is asked anew on each call, so an index from an earlier list is judged against the
    // devices present now.
    if (!DeviceIndexValid(index, device->GetPlayDeviceCount())) return ERR_INVALID_PARAM;
    device->SelectPlayDevice(index, true);
    return ERR_SUCCESS;
}

int VynAudioManager::setMicrophoneDevice(int index)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynAudioManager::setMicrophoneDevice index:%d\n", index);
    meetingcore::ILocalAVDevice* device = LocalDevice();
    if (!device) return ERR_FAIL;
    // Checked against the capture devices; an index from the speaker list has no meaning here.
    if (!DeviceIndexValid(index, device->GetCapDeviceCount())) return ERR_INVALID_PARAM;
    device->SelectCapDevice(index, true);
    return ERR_SUCCESS;
}

int VynAudioManager::setEnableSpeakerDevice(bool enable)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynAudioManager::setEnableSpeakerDevice enable:%d.\n", enable ? 1 : 0);
    // A missing device is not an error here: the call reports success and the setting is not
    // stored for later. setEnableMicrophone and the two volume setters behave the same way.
    if (meetingcore::ILocalAVDevice* device = LocalDevice()) device->SetEnablePlayDevice(enable);
    return ERR_SUCCESS;
}

int VynAudioManager::setEnableMicrophone(bool enable)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynAudioManager::setEnableMicrophone enable:%d\n", enable ? 1 : 0);
    if (meetingcore::ILocalAVDevice* device = LocalDevice()) device->SetEnableCapDevice(enable);
    return ERR_SUCCESS;
}

int VynAudioManager::getMicrophoneVolume(int* volume, uintptr_t reserved1, uintptr_t reserved2)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynAudioManager::getMicrophoneVolume\n");
    meetingcore::ILocalAVDevice* device = LocalDevice();
    // A null `volume` gives ERR_FAIL like a missing device, not ERR_INVALID_PARAM. The reserved
    // values are handed to the device unchanged.
    if (!device || !volume) return ERR_FAIL;
    return device->GetCapVolume(volume, reserved1, reserved2) ? ERR_SUCCESS : ERR_FAIL;
}

int VynAudioManager::getSpeakerVolume(int* volume, uintptr_t reserved1, uintptr_t reserved2)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynAudioManager::getSpeakerVolume\n");
    meetingcore::ILocalAVDevice* device = LocalDevice();
    if (!device || !volume) return ERR_FAIL;
    return device->GetPlayVolume(volume, reserved1, reserved2) ? ERR_SUCCESS : ERR_FAIL;
}

int VynAudioManager::setSpeakerVolume(int volume)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynAudioManager::setSpeakerVolume Volum:%d\n", volume);
    // The range is checked before the device is looked up, so 101 gives ERR_INVALID_PARAM even
    // when there is no device.
    if (!VolumeValid(volume)) return ERR_INVALID_PARAM;
    if (meetingcore::ILocalAVDevice* device = LocalDevice()) device->SetPlayVolume(volume);
    return ERR_SUCCESS;
}

int VynAudioManager::setMicrophoneVolume(int volume)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynAudioManager::setMicrophoneVolume Volum:%d\n", volume);
    if (!VolumeValid(volume)) return ERR_INVALID_PARAM;
    if (meetingcore::ILocalAVDevice* device = LocalDevice()) device->SetCapVolume(volume);
    return ERR_SUCCESS;
}

int VynAudioManager::getAudioParam(int key, int* value)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    // Logs what the caller's variable held on entry, not the result, so that variable should be
    // initialised before the call.
    QZLOG("SDK VynAudioManager::getAudioParam key:%d,value:%d\n", key, value ? *value : 0);
    meetingcore::AudioParam param;
    // Only the key is tested here, before the record is filled. A key of 7 gives ERR_INVALID_PARAM
    // even with a null `value` or no configuration.
    if (!AudioParamField(param, key)) return ERR_INVALID_PARAM;
    if (!value || !CopyAudioParam(param)) return ERR_FAIL;
    *value = *AudioParamField(param, key);
    return ERR_SUCCESS;
}

int VynAudioManager::setAudioParam(int key, int value)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynAudioManager::setAudioParam key:%d,value:%d\n", key, value);
    meetingcore::AudioParam param;
    if (!AudioParamField(param, key)) return ERR_INVALID_PARAM;
    meetingcore::ILocalAVDevice* device = LocalDevice();
    // The device takes the whole parameter set, so the stored values are loaded first and one
    // field is replaced. Without this copy the other six keys would be applied with whatever a new
    // record holds.
    if (!device || !CopyAudioParam(param)) return ERR_FAIL;
    *AudioParamField(param, key) = value;
    return device->ApplyAudioParam(param) ? ERR_SUCCESS : ERR_FAIL;
}

int VynAudioManager::applyBroadcastAudio(bool open)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynAudioManager::applyBroadcastAudio bstate:%d.\n", open ? 1 : 0);
    // The shared pointer keeps the share object alive until the call returns, even if the meeting
    // lets go of it on another thread.
    std::shared_ptr<MeetingAvShareImpl> share = AvShare();
    if (!share) return ERR_FAIL;
    const auto localId = MeetingInsideFrame::Instance()->GetObjects().dataContainer->GetLocalUserId();
    return ForwardBroadcastAudio(*share, static_cast<int>(localId), open ? kAudioOpen : kAudioClosed);
}

int VynAudioManager::broadcastAudio(int userId, bool open)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynAudioManager::broadcastAudio user:%d,state%d\n", userId, open ? 1 : 0);
    std::shared_ptr<MeetingAvShareImpl> share = AvShare();
    // A room already left gives ERR_FAIL here, before ForwardBroadcastAudio can answer
    // ERR_ROOM_NOT_START or try the lost-session stop.
    if (!share || RoomLeft()) return ERR_FAIL;
    return ForwardBroadcastAudio(*share, userId, open ? kAudioOpen : kAudioClosed);
}

int VynAudioManager::answerApplyAudio(const AvApplyInfo* info)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    if (!info) return ERR_FAIL;
    std::shared_ptr<MeetingAvShareImpl> share = AvShare();
    // Each lookup passes a null on to the next, so a missing share, application or audio action
    // all end in the single ERR_FAIL below.
    meetingcore::IMeetingApplication* meeting = share ? share->GetMeetingApplication() : nullptr;
    auto* action = meeting ? dynamic_cast<meetingcore::IMeetingAudioShareAction*>(
                                 meeting->GetAction(meetingcore::MAT_AUDIO_SHARE))
                           : nullptr;
    if (!action) return ERR_FAIL;
    meetingcore::ApplyAVRightInfo answer;
    BuildApplyAnswer(*info, answer);
    action->AnswerApplyAudioRight(answer);
    // Success means the answer was handed to the action; no outcome is read back from it.
    return ERR_SUCCESS;
}

int VynAudioManager::startRemoteAudio(int userId)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynAudioManager::startRemoteAudio user:%d\n", userId);
    std::shared_ptr<MeetingAvShareImpl> share = AvShare();
    return share ? ForwardRemoteAudio(*share, userId, true) : ERR_FAIL;
}

int VynAudioManager::stopRemoteAudio(int userId)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynAudioManager::stopRemoteAudio user:%d\n", userId);
    std::shared_ptr<MeetingAvShareImpl> share = AvShare();
    return share ? ForwardRemoteAudio(*share, userId, false) : ERR_FAIL;
}

int VynAudioManager::getUserAudioLevel(int userId, int* level)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    // Goes through the device manager and not the share object, so no AvShare() check comes first.
    return MeetingAvDeviceManager::Instance()->GetUserAudioLevel(userId, level) ? ERR_SUCCESS : ERR_FAIL;
}

int VynAudioManager::setLocalAudioDataObserver(bool on)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynAudioManager::setLocalAudioDataObserver state:%d.\n", on ? 1 : 0);
    std::shared_ptr<MeetingAvShareImpl> share = AvShare();
    return share ? ForwardAudioDataSkin(*share, on) : ERR_FAIL;
}

} // namespace XV_SDK
