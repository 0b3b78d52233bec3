// The audio-video side of one meeting as the room's feature objects and the SDK's meeting objects
// call it, and how it reports its media-processor session.
#pragma once

#include "AudioDevice.h"
#include "MediaGrabber.h"
#include "PlatformTypes.h"

#include <cstdint>

namespace meetingcore {

struct RoomUserInfo;
struct AudioParam;
struct MediaShareParam;

// Hears the media-processor session of a meeting, on the meeting pump's thread.
class IAVShareComponentNotify {
public:
    virtual ~IAVShareComponentNotify() = default;
    // 0 logged in, 0x1001 refused.
    virtual void OnMultiAVMPLogined(int32_t result) = 0;
    virtual void OnMultiAVMPSessionClosed() = 0;
};

// The login result of a refused media-processor login.
constexpr int32_t AVMP_LOGIN_REFUSED = 0x1001;

class IAVShareComponent {
public:
    virtual ~IAVShareComponent() = default;
    // True when the login went out; the result comes through the notify.
    virtual bool LoginMultiAVMP(IUnknown* connection, IAVShareComponentNotify* notify) = 0;
    virtual void LogoutMultiAVMP() = 0;
    // The meeting's audio device, no new reference; null before the take-over.
    virtual IAudioDevice* GetAudioDevice() = 0;
    // Operation 2 starts receiving that user's audio channel, any other stops it; the playout
    // source id, 0 when nothing was started or stopped.
    virtual int32_t RecvAudio(uint32_t userId, const RoomUserInfo* info, uint8_t operation, uint8_t channel,
                              bool updateState) = 0;
    virtual void PauseAudio(uint32_t userId, uint8_t channel, bool pause) = 0;
    virtual bool SetAudioDeviceParam(const AudioParam* param) = 0;
    // Forwarded to the application's local AV device; nothing without one.
    virtual void SetEnableCapDevice(bool enable) = 0;
    virtual void SetCapVolume(int32_t volume) = 0;
    virtual void SelectCapDevice(int32_t index) = 0;
    virtual void SetEnablePlayDevice(bool enable) = 0;
    virtual void SetPlayVolume(int32_t volume) = 0;
    virtual void SelectPlayDevice(int32_t index) = 0;
    virtual void SetPlaySoftMute(bool mute) = 0;
    virtual void RestartAudioDevice() = 0;
    virtual void RestartAudioCapture() = 0;
    // The position of `name` in the capture or playback list, -1 when absent.
    virtual int32_t GetAudioDeviceIndexByName(const char16_t* name, bool capture) = 0;
    // Media-file sharing on media id 240. `media` is the file's UTF-16 path; `info` is filled by
    // the grabber and says which kinds the file has. The start stops a running share first.
    virtual bool StartMediaShare(const char16_t* media, MediaGrabberInfo* info) = 0;
    // Non-zero pauses, 0 resumes; true when the grabber did it.
    virtual bool PauseMediaShare(MediaGrabberInfo* info, int32_t pause) = 0;
    virtual bool StartNextMediaShare(const char16_t* media, MediaGrabberInfo* info) = 0;
    virtual void StopMediaShare() = 0;
    // Words 1, 6 and 7 of the record go to the opened file's audio and video sources.
    virtual void ApplyMediaShareParam(const MediaShareParam* param) = 0;
    // No effect: the media state is reported by the room.
    virtual void ReportMediaState(uint32_t userId, int32_t mediaType, uint8_t mediaId, bool on) = 0;
};

} // namespace meetingcore
