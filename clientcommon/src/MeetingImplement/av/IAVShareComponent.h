// The audio-video side of one meeting as the room's feature objects and the SDK's meeting objects
// call it, and how it reports its media-processor session.
#pragma once

#include "AudioDevice.h"
#include "MediaGrabber.h"
#include "MultiAVMP.h"
#include "PlatformTypes.h"
#include "VideoDevice.h"
#include "WBaseNotify.h"
#include "av/VideoViewParam.h"

#include <cstdint>
#include <vector>

namespace meetingcore {

struct RoomUserInfo;
struct AudioParam;
struct VideoParam;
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

    // Video views, remote video and cameras.
    // Pauses (true) or restores every remote view of a group; views outside groups use group 0.
    virtual void SetAllVideoBackground(int32_t group, bool background) = 0;
    // The remote render manager, no new reference; null before the media-processor login.
    virtual IVideoRenderManager* GetRenderManager() = 0;
    // A view of the local camera `view->channel`: its render id, 0 on failure.
    virtual int32_t CreateLocalVideoView(VideoViewParam* view, const WBASE_NOTIFY* notify) = 0;
    virtual bool CreateRemoteVideoView(VideoViewParam* view, const WBASE_NOTIFY* notify) = 0;
    // The view's events go to `notify` from now on; null drops them.
    virtual void SetRenderNotify(VideoViewParam* view, const WBASE_NOTIFY* notify) = 0;
    virtual void DestroyVideoView(VideoViewParam* view, bool removeRecord) = 0;
    virtual void SetVideoViewPos(VideoViewParam* view, const VideoRect* rect) = 0;
    virtual void ShowVideoView(VideoViewParam* view) = 0;
    virtual void SetVideoDisplayMode(VideoViewParam* view) = 0;
    virtual void UpdateDraw(VideoViewParam* view) = 0;
    // Operation 2 starts receiving the view's user and channel into it, any other stops.
    virtual void RecvVideo(VideoViewParam* view, uint8_t operation) = 0;
    virtual void PauseVideo(VideoViewParam* view, bool remote, bool pause) = 0;
    // Every frame of that user's stream also goes to `sink` (null: no longer).
    virtual bool SetUserVideoFrameDataSkin(uint32_t userId, uint8_t channel, int32_t mediaType, int32_t value,
                                           IMediaDataSink* sink) = 0;
    virtual void SetEnableVideo(bool enable) = 0;
    virtual bool SetDefaultVideoDevice(int32_t id) = 0;
    virtual bool SetVideoDeviceParam(uint8_t id, const VideoParam* param) = 0;
    virtual bool ApplyVideoParam(const VideoParam* param) = 0;
    // The camera's position among the copied records, its path, name (each at most 256 units with
    // the terminator) and device type; false for an unknown id.
    virtual bool GetVideoDeviceInfo(uint8_t id, int32_t* index, char16_t* path, char16_t* name, uint8_t* type) = 0;
    // Empties `ids`, then appends the id of every copied camera.
    virtual void GetVideoDeviceIds(std::vector<int32_t>* ids) = 0;
    virtual bool IsFlaggedVideoDevice(uint8_t id) = 0;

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
