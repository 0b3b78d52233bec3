/*
 * Plays a media file to the room and receives the files others play, by driving the audio-video
 * component and keeping the server's record of the local user's share state in step with it. Local
 * operations pair a component call with an announcement, and the order of the two differs between
 * start, pause, resume and stop. Receiving handles video and audio separately, each with its own
 * channel and room switch. Incoming state blocks are sorted into start, pause or stop calls on the
 * listeners.
 */
#include "room/MeetingMediaShare.h"

#include "CommonUtil/QzCLogUtil.h"
#include "MediaGrabber.h"
#include "av/AVShareComponent.h"
#include "av/VideoViewParam.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "protocol/UserRecords.h"
#include "room/RoomFeatureUtil.h"

namespace meetingcore {

namespace {

// These values travel in MediaShareState and are also passed to RecvVideo and RecvAudio, where
// this code uses only none and playing.
constexpr uint8_t kShareNone = 0;
constexpr uint8_t kSharePaused = 1;
constexpr uint8_t kSharePlaying = 2;
constexpr uint32_t kMaskMediaShare = 0x8;

// The room's switches for receiving shared media: video, and audio.
bool MediaSwitch(MeetingDataContainer* container, bool video)
{
    IMeetingConfig* config = container ? container->GetMeetingConfig() : nullptr;
    RoomConfig* room = nullptr;
    // A missing configuration counts as switched off, so nothing is received until one can be
    // read.
    if (!config || !config->GetRoomConfigCopy(&room) || !room) return false;
    // EnableMedia overrules the other two: with it off both answers are false; with it on and
    // EnableVideo off, only audio can pass. The answer is taken before the copy is given back,
    // because room must not be read after that.
    const bool on = room->EnableMedia && (video ? room->EnableVideo : room->EnableAudio);
    config->FreeRoomConfig(room, false);
    return on;
}

} // namespace

// Sends the local user's share state as a record holding just the user id and the three share
// fields; the rest keep their defaults.
void MeetingRoom::MeetingMediaShare::Announce(uint8_t state, const MediaGrabberInfo* info)
{
    MeetingUserManager* users = GetDataContainer() ? GetDataContainer()->GetUserManager() : nullptr;
    RoomUserInfo record;
    record.UserID = users ? users->GetLocalUserID() : 0;
    record.MediaShareState = state;
    // A channel id is set only for a medium the file really has. Playing with audioSource 0 and a
    // video source gives audio 0 and video 240; with kShareNone both are 0, whatever info holds.
    record.AudioShareID = state != kShareNone && info && info->audioSource != 0 ? kMediaShareChannel : 0;
    record.VideoShareID = state != kShareNone && info && info->videoSource ? kMediaShareChannel : 0;
    GetRoom()->SetRoomUserState(kMaskMediaShare, &record);
}

void MeetingRoom::MeetingMediaShare::StartMediaShare(const char16_t* media, MediaGrabberInfo* info)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingMediaShare::StartMediaShare");
    if (!media || !info) return;
    AVShareComponent* av = GetDataContainer() ? GetDataContainer()->GetAVShareComponent() : nullptr;
    // The share is announced only once the component has accepted it, so a failed start is not
    // shown to the room.
    if (!av || !av->StartMediaShare(media, info)) return;
    Announce(kSharePlaying, info);
}

int MeetingRoom::MeetingMediaShare::PauseMediaShare(MediaGrabberInfo* info, int pause)
{
    if (!info) return 0;
    // Resuming is announced first, so the others set up before the pictures come; a pause once
    // the playback has stopped.
    if (pause == 0) Announce(kSharePlaying, info);
    AVShareComponent* av = GetDataContainer() ? GetDataContainer()->GetAVShareComponent() : nullptr;
    const bool done = av && av->PauseMediaShare(info, pause);
    if (pause != 0 && done) Announce(kSharePaused, info);
    return done ? 1 : 0;
}

void MeetingRoom::MeetingMediaShare::StopMediaShare()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingMediaShare::StopMediaShare");
    // The null info is fine here because the none state clears both channel ids without reading
    // it. The announcement goes out even when there is no component to stop.
    Announce(kShareNone, nullptr);
    if (AVShareComponent* av = GetDataContainer() ? GetDataContainer()->GetAVShareComponent() : nullptr)
        av->StopMediaShare();
}

void MeetingRoom::MeetingMediaShare::StartRecvMediaShare(VideoViewParam* view, uint8_t audioChannel,
                                                         const WBASE_NOTIFY* notify)
{
    MeetingDataContainer* container = GetDataContainer();
    AVShareComponent* av = container ? container->GetAVShareComponent() : nullptr;
    // A non-null av also proves that container is non-null, which the audio branch below relies
    // on.
    if (!view || view->userId == 0 || !notify || !av) return;
    // The order of the conditions matters: the view is created only if the channel is a media
    // share and video is switched on, and reception starts only if the view exists. With view
    // channel 240 and audioChannel 0, only video is received.
    if (view->channel >= kMediaShareChannel && MediaSwitch(container, true) && av->CreateRemoteVideoView(view, notify))
        av->RecvVideo(view, kSharePlaying);
    if (audioChannel >= kMediaShareChannel && MediaSwitch(container, false)) {
        RoomUserInfo user;
        if (CopyRoomUser(container->GetUserManager(), static_cast<uint32_t>(view->userId), &user))
            av->RecvAudio(user.UserID, &user, kSharePlaying, audioChannel, true);
    }
}

void MeetingRoom::MeetingMediaShare::PauseRecvMediaShare(VideoViewParam* view, uint8_t /*audioChannel*/, int pause)
{
    AVShareComponent* av = GetDataContainer() ? GetDataContainer()->GetAVShareComponent() : nullptr;
    if (view && av && view->channel >= kMediaShareChannel) av->PauseVideo(view, true, pause != 0);
}

void MeetingRoom::MeetingMediaShare::StopRecvMediaShare(VideoViewParam* view, uint8_t audioChannel)
{
    MeetingDataContainer* container = GetDataContainer();
    AVShareComponent* av = container ? container->GetAVShareComponent() : nullptr;
    if (!view || !av) return;
    // Unlike the start, this does not ask the room switches, so a share begun while they were on
    // can still be ended after they go off. The view is unpaused and destroyed whatever its
    // channel; only the receive calls are limited to 240 and up.
    av->PauseVideo(view, true, false);
    av->DestroyVideoView(view, true);
    if (view->channel >= kMediaShareChannel) av->RecvVideo(view, kShareNone);
    if (audioChannel >= kMediaShareChannel) {
        RoomUserInfo user;
        if (CopyRoomUser(container->GetUserManager(), static_cast<uint32_t>(view->userId), &user))
            av->RecvAudio(user.UserID, &user, kShareNone, audioChannel, true);
    }
}

void MeetingRoom::MeetingMediaShare::ApplyMediaShareParam(const MediaShareParam* param)
{
    AVShareComponent* av = GetDataContainer() ? GetDataContainer()->GetAVShareComponent() : nullptr;
    if (param && av) av->ApplyMediaShareParam(param);
}

void MeetingRoom::MeetingMediaShare::OnUserMediaShareState(uint32_t userId, const MediaShareBlock& block)
{
    // Resumed must be tested first: a resumed share can carry the playing state, and Resumed 1
    // with state 2 would otherwise be reported as a new start. State 2 without the marker is a
    // start, and any state left over, such as 0, is a stop.
    if (block.Resumed == 1 || block.MediaShareState == kSharePaused)
        NotifyAll([&](IMeetingMediaShareNotify* listener) { listener->OnMediaSharePause(userId, block); });
    else if (block.MediaShareState == kSharePlaying)
        NotifyAll([&](IMeetingMediaShareNotify* listener) { listener->OnMediaShareStart(userId, block); });
    else
        NotifyAll([userId](IMeetingMediaShareNotify* listener) { listener->OnMediaShareStop(userId); });
}

void MeetingRoom::MeetingMediaShare::OnAudioPlayVolumeChange()
{
    NotifyAll([](IMeetingMediaShareNotify* listener) { listener->OnAudioPlayVolumeChange(); });
}

} // namespace meetingcore
