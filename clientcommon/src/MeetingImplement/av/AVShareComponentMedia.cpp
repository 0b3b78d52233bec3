// The AV share component's media-file sharing: the media grabber opens the file and its sound and
// pictures go to the media processor as media 240; and the recording start, which starts local
// playback.
#include "av/AVShareComponent.h"

#include "CommonUtil/QzCLogUtil.h"
#include "FrameWork.h"
#include "av/AVMPCall.h"
#include "av/AVShareRecordCopy.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"

namespace meetingcore {

namespace {

// The shared media's id, for both its sound and its pictures.
constexpr uint8_t kMediaShareId = 240;

using MediaShareParamCopy = avshare::ConfigCopy<MediaShareParam, &IMeetingConfig::GetMediaShareParamCopy,
                                                &IMeetingConfig::FreeMediaShareParam>;

// Both helpers read through info without a check, so callers need a non-null one; the start
// methods get that from MediaShareReady.
bool HasVideo(const MediaGrabberInfo* info) { return info->videoSource != nullptr; }
bool HasAudio(const MediaGrabberInfo* info) { return info->audioSource != 0; }

} // namespace

// Creates a grabber and puts it in the place of the current one. A failed creation leaves the old
// grabber in the member, although its sharing has already been stopped. The lock has to be
// recursive: StartMediaShare holds it on the way here, and StopMediaShare takes it again.
HRESULT AVShareComponent::CreateMediaGrabelComponent()
{
    std::lock_guard<std::recursive_mutex> guard(m_mediaLock);
    if (!m_factory) {
        QZLOG("AVShareComponent::CreateMediaGrabelComponent Fail!\n");
        return E_FAIL;
    }
    if (m_mediaGrabber) StopMediaShare();
    void* object = nullptr;
    HRESULT hr = m_factory->CreateComponent(CLSID_MediaGrabber, IID_IMediaGrabber, nullptr, &object);
    if (hr < 0 || !object) {
        QZLOG("Create MediaGraber Component Failed.\n");
        // A success code without an object is turned into E_FAIL, so that MediaShareReady does not
        // go on with a null grabber.
        return hr < 0 ? hr : E_FAIL;
    }
    if (m_mediaGrabber) m_mediaGrabber->Release();
    // The reference that came with the creation is kept as the member's own, hence no AddRef;
    // ReleaseMediaGrabber gives it back.
    m_mediaGrabber = static_cast<IMediaGrabber*>(object);
    return S_OK;
}

// Does not take the media off the processor. StopMediaShare does that and returns at once when
// there is no grabber, so it has to be called first.
void AVShareComponent::ReleaseMediaGrabber()
{
    std::lock_guard<std::recursive_mutex> guard(m_mediaLock);
    if (m_mediaGrabber) m_mediaGrabber->Release();
    m_mediaGrabber = nullptr;
}

// Does two things: it may clear info->videoSource, and it returns the share state stored so far.
// The source fields of that state still describe the previous file until the caller overwrites
// them.
MediaShareParam AVShareComponent::OpenedMediaState(MediaGrabberInfo* info)
{
    IMeetingConfig* config = m_container ? m_container->GetMeetingConfig() : nullptr;
    avshare::RoomConfigCopy room(config);
    // No video broadcasts in the room: the file's pictures are not sent.
    if (room.record && room.record->VideoBrdCount == 0) info->videoSource = nullptr;
    MediaShareParamCopy state(config);
    return state.record ? *state.record : MediaShareParam();
}

// Adds or removes one kind of the shared media. The two directions mirror each other: a source is
// registered before it is reported as present, and reported as gone before it is removed.
void AVShareComponent::SetMediaShareSource(int32_t mediaType, bool present)
{
    MeetingUserManager* users = m_container ? m_container->GetUserManager() : nullptr;
    const uint32_t local = users ? users->GetLocalUserID() : 0;
    std::shared_ptr<AVShareUtil> util = Util();
    if (present) {
        AVMPCall::AddMediaSource(util, mediaType, kMediaShareId, m_mediaGrabber, 1);
        AVMPCall::SetMediaSourceParam(util, AVMP_MEDIA_VIDEO, kMediaShareId, 1);
        ReportMediaState(local, mediaType, kMediaShareId, true);
    } else {
        ReportMediaState(local, mediaType, kMediaShareId, false);
        AVMPCall::RemoveMediaSource(util, mediaType, kMediaShareId);
    }
}

// The order of the conditions matters: a grabber is created just when info and the processor are
// usable, and an existing one is kept.
bool AVShareComponent::MediaShareReady(const MediaGrabberInfo* info)
{
    return info && AVMPCall::IsValid(Util()) && (m_mediaGrabber || CreateMediaGrabelComponent() == S_OK);
}

bool AVShareComponent::StartMediaShare(const char16_t* media, MediaGrabberInfo* info)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::StartMediaShare");
    std::lock_guard<std::recursive_mutex> guard(m_mediaLock);
    if (!MediaShareReady(info)) {
        QZLOG("AVShareComponent::StartMediaShare Fail!\n");
        return false;
    }
    StopMediaShare();
    // Cleared so that values left from an earlier file cannot pass for sources of this one in the
    // tests below.
    info->durationMs = 0;
    info->videoSource = nullptr;
    info->audioSource = 0;
    // A file that opens but has neither pictures nor sound counts as a failure, and the stop
    // closes it again.
    if (m_mediaGrabber->OpenMedia(media, info) < 0 || (!HasVideo(info) && !HasAudio(info))) {
        QZLOG("AVShareComponent::StartMediaShare MediaOpen Fail!\n");
        StopMediaShare();
        return false;
    }
    // Comes before the source fields are copied and HasVideo is asked again, because it can
    // withdraw the pictures.
    MediaShareParam record = OpenedMediaState(info);
    record.AudioSource = info->audioSource;
    record.VideoSource = reinterpret_cast<uintptr_t>(info->videoSource);
    IMeetingConfig* config = m_container ? m_container->GetMeetingConfig() : nullptr;
    MeetingUserManager* users = m_container ? m_container->GetUserManager() : nullptr;
    const uint32_t local = users ? users->GetLocalUserID() : 0;
    std::shared_ptr<AVShareUtil> util = Util();
    if (HasVideo(info)) {
        AVMPCall::AddMediaSource(util, AVMP_MEDIA_VIDEO, kMediaShareId, m_mediaGrabber, 1);
        AVMPCall::SetMediaSourceParam(util, AVMP_MEDIA_VIDEO, kMediaShareId, 1);
        ReportMediaState(local, AVMP_MEDIA_VIDEO, kMediaShareId, true);
    }
    if (HasAudio(info)) {
        AVMPCall::AddMediaSource(util, AVMP_MEDIA_AUDIO, kMediaShareId, m_mediaGrabber, 1);
        ReportMediaState(local, AVMP_MEDIA_AUDIO, kMediaShareId, true);
    }
    if (config) config->SetMediaShareParam(&record);
    return true;
}

// Passes the request to the grabber and withholds the pictures in the same way as on opening when
// the room has no video broadcasts. Success means exactly S_OK; another non-negative code returns
// false.
bool AVShareComponent::PauseMediaShare(MediaGrabberInfo* info, int32_t pause)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::PauseMediaShare");
    std::lock_guard<std::recursive_mutex> guard(m_mediaLock);
    if (!m_mediaGrabber) return false;
    HRESULT hr = m_mediaGrabber->ControlMedia(info, pause);
    avshare::RoomConfigCopy room(m_container ? m_container->GetMeetingConfig() : nullptr);
    if (info && room.record && room.record->VideoBrdCount == 0) info->videoSource = nullptr;
    return hr == S_OK;
}

// Changes to another file using the stored state of the previous one, so kinds that disappear are
// reported as well as kinds that appear.
bool AVShareComponent::StartNextMediaShare(const char16_t* media, MediaGrabberInfo* info)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::StartNextMediaShare");
    std::lock_guard<std::recursive_mutex> guard(m_mediaLock);
    if (!MediaShareReady(info)) {
        QZLOG("AVShareComponent::StartNextMediaShare Fail!\n");
        return false;
    }
    StopMediaShare();
    if (m_mediaGrabber->OpenMedia(media, info) < 0 || (!HasVideo(info) && !HasAudio(info))) return false;
    MediaShareParam record = OpenedMediaState(info);
    IMeetingConfig* config = m_container ? m_container->GetMeetingConfig() : nullptr;
    // The stop above took both kinds off the processor, so every kind the next file has is
    // registered again, not only those the previous file lacked.
    const bool hadVideo = record.VideoSource != 0;
    const bool hadAudio = record.AudioSource != 0;
    // If the previous file had pictures and sound and the next has just sound, hadVideo is true
    // and HasVideo false, so video is reported as absent and removed, while audio is added. A kind
    // neither file has is skipped.
    if (HasVideo(info) || hadVideo) SetMediaShareSource(AVMP_MEDIA_VIDEO, HasVideo(info));
    if (HasAudio(info) || hadAudio) SetMediaShareSource(AVMP_MEDIA_AUDIO, HasAudio(info));
    record.AudioSource = info->audioSource;
    record.VideoSource = reinterpret_cast<uintptr_t>(info->videoSource);
    if (config) config->SetMediaShareParam(&record);
    return true;
}

// Takes both kinds off the processor, whichever were in use, before closing the file, so the
// processor is not left with a source whose file is closed. The grabber stays for the next file,
// and the stored share state is not reset, which is what lets StartNextMediaShare see what the
// previous file had.
void AVShareComponent::StopMediaShare()
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::StopMediaShare");
    std::lock_guard<std::recursive_mutex> guard(m_mediaLock);
    if (!m_mediaGrabber) return;
    SetMediaShareSource(AVMP_MEDIA_VIDEO, false);
    SetMediaShareSource(AVMP_MEDIA_AUDIO, false);
    m_mediaGrabber->CloseMedia();
}

// Hands the settings to whichever encoder interfaces the grabber offers; one it lacks is passed
// over. Each successful QueryInterface adds a reference, which is released after use.
void AVShareComponent::ApplyMediaShareParam(const MediaShareParam* param)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::ApplyMediaShareParam");
    std::lock_guard<std::recursive_mutex> guard(m_mediaLock);
    if (!m_mediaGrabber || !param) return;
    void* object = nullptr;
    if (m_mediaGrabber->QueryInterface(IID_IAudioEncSource, &object) >= 0 && object) {
        QZLOG("QueryInterface IAudioEncSource Success");
        auto* audio = static_cast<IAudioEncSource*>(object);
        audio->SetEncodeOption(param->Word6);
        int32_t encoder = param->Word1;
        audio->SetProperty(AUDIO_PROP_ENCODER_ID, &encoder, sizeof encoder);
        audio->Release();
    }
    object = nullptr;
    if (m_mediaGrabber->QueryInterface(IID_IVideoEncSource, &object) >= 0 && object) {
        QZLOG("QueryInterface IVideoEncSource Success");
        auto* video = static_cast<IVideoEncSource*>(object);
        avshare::RoomConfigCopy room(m_container ? m_container->GetMeetingConfig() : nullptr);
        // Needs both a non-zero Word7 and a room with video enabled. If the room configuration
        // cannot be read, the video is switched off.
        video->EnableVideo(param->Word7 != 0 && room.record && room.record->EnableVideo != 0 ? 1 : 0);
        video->Release();
    }
    AVMPCall::SetMediaSourceParam(Util(), AVMP_MEDIA_VIDEO, kMediaShareId, 1);
}

// Starts nothing, local playback included; callers have to test for kNoRecording.
int AVShareComponent::StartRecord()
{
    QZLOG_ENTRY("AVShareComponent::StartRecord");
    // No recorder of the room exists: a start that recorded nothing must not look like one that did.
    QZLOG("AVShareComponent::StartRecord room recording is not available.\n");
    return kNoRecording;
}

} // namespace meetingcore
