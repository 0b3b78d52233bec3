// Speaker and microphone devices and the meeting's audio. Device operations go to the local AV
// device the AV device manager holds (they work before a meeting); meeting operations go to the
// meeting-inside AV share object and give 71 outside a meeting.
#pragma once

#include "CommonUtil/ExitProof.h"
#include "SdkInterface.h"

namespace XV_SDK {

class VynAudioManager : public IAudioManager {
public:
    static VynAudioManager* Instance();

    void setEventHandler(IEventHandler* handler) override;
    SdkArray<AudioDeviceInfo> getSpeakerDeviceList() override;
    SdkArray<AudioDeviceInfo> getMicrophoneDeviceList() override;
    int getSpeakerDevice() override;
    int getMicrophoneDevice() override;
    int setSpeakerDevice(int index) override;
    int setMicrophoneDevice(int index) override;
    int setEnableSpeakerDevice(bool enable) override;
    int setEnableMicrophone(bool enable) override;
    int getMicrophoneVolume(int* volume, uintptr_t reserved1, uintptr_t reserved2) override;
    int getSpeakerVolume(int* volume, uintptr_t reserved1, uintptr_t reserved2) override;
    int setSpeakerVolume(int volume) override;
    int setMicrophoneVolume(int volume) override;
    int getAudioParam(int key, int* value) override;
    int setAudioParam(int key, int value) override;
    int applyBroadcastAudio(bool open) override;
    int broadcastAudio(int userId, bool open) override;
    int answerApplyAudio(const AvApplyInfo* info) override;
    int startRemoteAudio(int userId) override;
    int stopRemoteAudio(int userId) override;
    int getUserAudioLevel(int userId, int* level) override;
    int setLocalAudioDataObserver(bool on) override;

private:
    friend class commonutil::ExitProof<VynAudioManager>;
    VynAudioManager() = default;
};

} // namespace XV_SDK
