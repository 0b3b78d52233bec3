#include "VynAudioManager.h"

#include "CommonUtil/QzCLogUtil.h"
#include "SdkNotify.h"

namespace XV_SDK {

namespace {
// Keys of getAudioParam and setAudioParam: AEC, ANS, VAD, AGC, EncoderID, CapVolumeAutoAdjust,
// sound_touch.
bool IsAudioParamKey(int key)
{
    return key >= 0 && key <= 6;
}
} // namespace

VynAudioManager* VynAudioManager::Instance()
{
    static VynAudioManager manager;
    return &manager;
}

void VynAudioManager::setEventHandler(IEventHandler* handler)
{
    SdkNotify::Instance()->SetAudioEventHandler(dynamic_cast<IAudioEventHandler*>(handler));
}

SdkArray<AudioDeviceInfo> VynAudioManager::getSpeakerDeviceList()
{
    QZLOG("SDK VynAudioManager::getSpeakerDeviceList count:%d\n", 0);
    return {0, 0, nullptr};
}

SdkArray<AudioDeviceInfo> VynAudioManager::getMicrophoneDeviceList()
{
    QZLOG("SDK VynAudioManager::getMicrophoneDeviceList count:%d\n", 0);
    return {0, 0, nullptr};
}

int VynAudioManager::getSpeakerDevice()
{
    QZLOG("SDK VynAudioManager::getSpeakerDevice\n");
    return 0;
}

int VynAudioManager::getMicrophoneDevice()
{
    QZLOG("SDK VynAudioManager::getMicrophoneDevice\n");
    return 0;
}

int VynAudioManager::setSpeakerDevice(int index)
{
    QZLOG("SDK VynAudioManager::setSpeakerDevice index:%d\n", index);
    return ERR_FAIL;
}

int VynAudioManager::setMicrophoneDevice(int index)
{
    QZLOG("SDK VynAudioManager::setMicrophoneDevice index:%d\n", index);
    return ERR_FAIL;
}

int VynAudioManager::setEnableSpeakerDevice(bool enable)
{
    QZLOG("SDK VynAudioManager::setEnableSpeakerDevice enable:%d.\n", enable ? 1 : 0);
    return ERR_SUCCESS;
}

int VynAudioManager::setEnableMicrophone(bool enable)
{
    QZLOG("SDK VynAudioManager::setEnableMicrophone enable:%d\n", enable ? 1 : 0);
    return ERR_SUCCESS;
}

int VynAudioManager::getMicrophoneVolume(int*, uintptr_t, uintptr_t)
{
    QZLOG("SDK VynAudioManager::getMicrophoneVolume\n");
    return ERR_FAIL;
}

int VynAudioManager::getSpeakerVolume(int*, uintptr_t, uintptr_t)
{
    QZLOG("SDK VynAudioManager::getSpeakerVolume\n");
    return ERR_FAIL;
}

int VynAudioManager::setSpeakerVolume(int volume)
{
    QZLOG("SDK VynAudioManager::setSpeakerVolume Volum:%d\n", volume);
    return ERR_SUCCESS;
}

int VynAudioManager::setMicrophoneVolume(int volume)
{
    QZLOG("SDK VynAudioManager::setMicrophoneVolume Volum:%d\n", volume);
    return ERR_SUCCESS;
}

int VynAudioManager::getAudioParam(int key, int* value)
{
    if (!IsAudioParamKey(key)) return ERR_INVALID_PARAM;
    QZLOG("SDK VynAudioManager::getAudioParam key:%d,value:%d\n", key, value ? *value : 0);
    return ERR_FAIL; // no meeting configuration bound: value unchanged
}

int VynAudioManager::setAudioParam(int key, int value)
{
    QZLOG("SDK VynAudioManager::setAudioParam key:%d,value:%d\n", key, value);
    if (!IsAudioParamKey(key)) return ERR_INVALID_PARAM;
    return ERR_FAIL;
}

int VynAudioManager::applyBroadcastAudio(bool open)
{
    QZLOG("SDK VynAudioManager::applyBroadcastAudio bstate:%d.\n", open ? 1 : 0);
    return ERR_FAIL;
}

int VynAudioManager::broadcastAudio(int userId, bool open)
{
    QZLOG("SDK VynAudioManager::broadcastAudio user:%d,state%d\n", userId, open ? 1 : 0);
    return ERR_FAIL;
}

int VynAudioManager::answerApplyAudio(const AvApplyInfo*)
{
    return ERR_FAIL;
}

int VynAudioManager::startRemoteAudio(int userId)
{
    QZLOG("SDK VynAudioManager::startRemoteAudio user:%d\n", userId);
    return ERR_FAIL;
}

int VynAudioManager::stopRemoteAudio(int userId)
{
    QZLOG("SDK VynAudioManager::stopRemoteAudio user:%d\n", userId);
    return ERR_FAIL;
}

int VynAudioManager::getUserAudioLevel(int, int*)
{
    return ERR_FAIL;
}

int VynAudioManager::setLocalAudioDataObserver(bool on)
{
    QZLOG("SDK VynAudioManager::setLocalAudioDataObserver state:%d.\n", on ? 1 : 0);
    return ERR_FAIL;
}

} // namespace XV_SDK
