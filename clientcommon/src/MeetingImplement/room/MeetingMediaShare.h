// The room's feature object for media files played to the room: the local share started,
// paused and stopped through the audio-video component and announced to the server, remote
// shares received on channel 240 and up, and users' share states told to the listeners.
#pragma once

#include "av/AVShareNotify.h"
#include "room/IMeetingStateAction.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

#include <cstdint>

struct MediaGrabberInfo;
struct WBASE_NOTIFY;

namespace meetingcore {

struct MediaShareParam;
struct VideoViewParam;

// Media-share audio and video travel on this channel; every id from it up is a media share.
constexpr uint8_t kMediaShareChannel = 240;

class IMeetingMediaShareNotify : public INotify {
public:
    virtual void OnMediaShareStart(uint32_t /*userId*/, const MediaShareBlock& /*state*/) {}
    // Paused, or resumed: the state's Resumed marker tells which.
    virtual void OnMediaSharePause(uint32_t /*userId*/, const MediaShareBlock& /*state*/) {}
    virtual void OnMediaShareStop(uint32_t /*userId*/) {}
    virtual void OnAudioPlayVolumeChange() {}
};

class IMeetingMediaShareAction : public IRoomAction {
public:
    virtual void StartMediaShare(const char16_t* media, MediaGrabberInfo* info) = 0;
    virtual int PauseMediaShare(MediaGrabberInfo* info, int pause) = 0;
    virtual void StopMediaShare() = 0;
    virtual void StartRecvMediaShare(VideoViewParam* view, uint8_t audioChannel, const WBASE_NOTIFY* notify) = 0;
    virtual void PauseRecvMediaShare(VideoViewParam* view, uint8_t audioChannel, int pause) = 0;
    virtual void StopRecvMediaShare(VideoViewParam* view, uint8_t audioChannel) = 0;
    virtual void ApplyMediaShareParam(const MediaShareParam* param) = 0;
};

// The room hands its receivers below to the meeting's audio-video component.
class MeetingRoom::MeetingMediaShare
    : public RoomFeature<IMeetingMediaShareAction, IMeetingMediaShareNotify>,
      public IAudioPlayVolumeChangeNotify {
public:
    using RoomFeature::RoomFeature;

    void StartMediaShare(const char16_t* media, MediaGrabberInfo* info) override;
    int PauseMediaShare(MediaGrabberInfo* info, int pause) override;
    void StopMediaShare() override;
    void StartRecvMediaShare(VideoViewParam* view, uint8_t audioChannel, const WBASE_NOTIFY* notify) override;
    void PauseRecvMediaShare(VideoViewParam* view, uint8_t audioChannel, int pause) override;
    void StopRecvMediaShare(VideoViewParam* view, uint8_t audioChannel) override;
    void ApplyMediaShareParam(const MediaShareParam* param) override;

    // Called by the room's user handlers (pump thread).
    virtual void OnUserMediaShareState(uint32_t userId, const MediaShareBlock& block);

    // ---- IAudioPlayVolumeChangeNotify (the component's thread) ----
    void OnAudioPlayVolumeChange() override;

private:
    void Announce(uint8_t state, const MediaGrabberInfo* info);
};

} // namespace meetingcore
