// The AV share component following the application's devices: the device listeners that post to
// the meeting pump, the handling of those posts there, and the settings the local AV device hands
// to every meeting (selections, volumes, audio and video parameters, the default camera).
#include "av/AVShareComponent.h"

#include "CommonUtil/QzCLogUtil.h"
#include "app/AppComponent.h"
#include "app/QzApplication.h"
#include "av/AVMPCall.h"
#include "av/AVShareRecordCopy.h"
#include "av/AppAVDevice.h"
#include "config/MeetingConfig.h"
#include "config/RoomRecords.h"
#include "data/MeetingDataContainer.h"

#include <algorithm>
#include <iterator>
#include <memory>

namespace meetingcore {

// One side (capture or playback) of an audio device change, as message 1006 carries it.
struct AudioNameChange {
    std::vector<std::u16string> added;
    std::vector<std::u16string> removed;
};

namespace {

using avshare::AudioParamCopy;
using avshare::UserCopy;
using DefaultDeviceInfoCopy = avshare::ConfigCopy<DefaultDeviceInfo, &IMeetingConfig::GetDefaultDeviceInfoCopy,
                                                  &IMeetingConfig::FreeDefaultDeviceInfo>;
using RoomInfoCopy = avshare::ConfigCopy<RoomInfo, &IMeetingConfig::GetRoomInfoCopy, &IMeetingConfig::FreeRoomInfo>;
using CameraList = std::vector<VideoDeviceRecord>;

// The kinds of message 1006.
constexpr uintptr_t kAudioDevicesChanged = 1;
// Both words point to heap CameraLists, the added cameras in data1 and the removed ones in data2.
constexpr uintptr_t kCamerasChanged = 2;
constexpr uintptr_t kDefaultCameraChanged = 3; // data1: the camera id; nothing to free

// Takes ownership back by wrapping each word in a unique_ptr that dies at the end of its block.
// The words are untyped, so the kind has to be the one they were posted with, or the wrong
// destructor would run. A null word is harmless, and a kind without lists falls through and frees
// nothing.
void FreeChange(uintptr_t kind, uintptr_t data1, uintptr_t data2)
{
    // The message words own what they point to.
    if (kind == kAudioDevicesChanged) {
        std::unique_ptr<AudioNameChange> first(reinterpret_cast<AudioNameChange*>(data1));
        std::unique_ptr<AudioNameChange> second(reinterpret_cast<AudioNameChange*>(data2));
    } else if (kind == kCamerasChanged) {
        std::unique_ptr<CameraList> first(reinterpret_cast<CameraList*>(data1));
        std::unique_ptr<CameraList> second(reinterpret_cast<CameraList*>(data2));
    }
}

} // namespace

ILocalAVDevice* AVShareComponent::AppLocalAVDevice()
{
    return QzApplication::Instance()->GetAppComponent()->GetLocalAVDevice();
}

// Ends listening in three stages: the listeners are taken off, the pending list is closed and
// emptied under its lock, and the lists are freed after the lock is released. m_changesClosed
// stays set here, so a post that comes later is refused and its lists are freed by
// PostDeviceChange.
void AVShareComponent::StopListening()
{
    if (m_listenedDevice) {
        m_listenedDevice->RemoveAudioDeviceChangeNotify(this);
        m_listenedDevice->RemoveVideoDeviceChangeNotify(this);
        m_listenedDevice->RemoveSystemDefaultDeviceChangeNotify(this);
        m_listenedDevice = nullptr;
    }
    if (m_monitorListened && m_monitorData) m_monitorData->RemoveNotify(this);
    m_monitorListened = false;
    // A listener already past the lists posts under this lock: it has finished once the lock is
    // ours, and any later one finds the list closed.
    std::vector<PendingChange> pending;
    {
        std::lock_guard<std::mutex> guard(m_changeLock);
        m_changesClosed = true;
        // The swap leaves the member list empty. A message still waiting in the pump then finds no
        // entry in OnDeviceChangeMessage and is dropped, without reading or freeing the lists a
        // second time.
        pending.swap(m_pendingChanges);
    }
    for (const PendingChange& change : pending) FreeChange(change.kind, change.data1, change.data2);
}

// Takes over the lists behind data1 and data2, whatever the outcome. Once posted they belong to
// the pending entry until OnDeviceChangeMessage or StopListening takes it; if the post is refused
// they are freed here. Callers must not touch them after the call.
void AVShareComponent::PostDeviceChange(uint32_t id, uintptr_t kind, uintptr_t data1, uintptr_t data2)
{
    // The other messages carry zeros and own nothing, so they need neither a pending entry nor
    // freeing.
    const bool withLists = id == MEETING_MSG_DEVICE_CHANGE_NOTIFY;
    bool posted = false;
    {
        std::lock_guard<std::mutex> guard(m_changeLock);
        if (!m_changesClosed && m_pumpClient && m_pumpClient->GetMsgPump()) {
            // Listed before the post: the pump may hand it over before Post returns.
            if (withLists) m_pendingChanges.push_back(PendingChange{kind, data1, data2});
            posted = m_pumpClient->Post(GetTargetKey(), id, kind, data1, data2);
            // The lock has been held since the push, so the last entry is still the one added
            // above and pop_back cannot take another change's entry.
            if (!posted && withLists) m_pendingChanges.pop_back();
        }
    }
    if (posted) return;
    QZLOG("AVShareComponent: message %u not posted.\n", id);
    if (withLists) FreeChange(kind, data1, data2);
}

// The names are copied to the heap because the references are good just for this call, while the
// message is handled later on the pump. Capture travels in data1 and playback in data2, the order
// OnDeviceChangeMessage reads them in.
void AVShareComponent::OnAudioDeviceChange(const std::vector<std::u16string>& addedCapture,
                                           const std::vector<std::u16string>& removedCapture,
                                           const std::vector<std::u16string>& addedPlayback,
                                           const std::vector<std::u16string>& removedPlayback)
{
    QZLOG("AVShareComponent::OnMicChange:add:%d,remove:%d.\n", static_cast<int>(addedCapture.size()),
          static_cast<int>(removedCapture.size()));
    QZLOG("AVShareComponent::OnPlayChange:add:%d,remove:%d.\n", static_cast<int>(addedPlayback.size()),
          static_cast<int>(removedPlayback.size()));
    auto* capture = new AudioNameChange{addedCapture, removedCapture};
    auto* playback = new AudioNameChange{addedPlayback, removedPlayback};
    PostDeviceChange(MEETING_MSG_DEVICE_CHANGE_NOTIFY, kAudioDevicesChanged, reinterpret_cast<uintptr_t>(capture), reinterpret_cast<uintptr_t>(playback));
}

void AVShareComponent::OnVideoDeviceChange(const std::vector<VideoDeviceRecord>& added,
                                           const std::vector<VideoDeviceRecord>& removed)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::OnVideoDeviceChange");
    QZLOG("AVShareComponent::OnVideoDeviceChange:add:%d,remove:%d.\n", static_cast<int>(added.size()),
          static_cast<int>(removed.size()));
    // Added goes into the first word and removed into the second. Swapping them would still
    // compile, since both are CameraLists, but would make OnCamerasChanged take new cameras off
    // the processor.
    auto* addedCopy = new CameraList(added);
    auto* removedCopy = new CameraList(removed);
    PostDeviceChange(MEETING_MSG_DEVICE_CHANGE_NOTIFY, kCamerasChanged, reinterpret_cast<uintptr_t>(addedCopy), reinterpret_cast<uintptr_t>(removedCopy));
}

// Carries no data, so nothing is listed as pending and nothing has to be freed if the post fails.
void AVShareComponent::OnSystemDefaultDeviceChange()
{
    PostDeviceChange(MEETING_MSG_SYSTEM_DEFAULT_DEVICE_CHANGE_NOTIFY, 0, 0, 0);
}

void AVShareComponent::OnAudioRestartCapture() { PostDeviceChange(MEETING_MSG_RESTART_AUDIO_CAPTURE_NOTIFY, 0, 0, 0); }

// Runs the handling of a posted change and then frees its lists. The entry is erased under the
// lock before the lists are read, which moves ownership to this call: a StopListening on another
// thread no longer sees them and cannot free them while a handler is using them.
void AVShareComponent::OnDeviceChangeMessage(uintptr_t kind, uintptr_t data1, uintptr_t data2)
{
    if (kind != kAudioDevicesChanged && kind != kCamerasChanged && kind != kDefaultCameraChanged) return;
    {
        // Only lists this component posted are its to read and free.
        std::lock_guard<std::mutex> guard(m_changeLock);
        // All three words must match. Default camera changes own no memory but are listed too, so
        // two posts for camera 1 give two equal entries (3, 1, 0); each message takes one of them,
        // and which one makes no difference.
        auto found = std::find_if(m_pendingChanges.begin(), m_pendingChanges.end(), [&](const PendingChange& c) {
            return c.kind == kind && c.data1 == data1 && c.data2 == data2;
        });
        if (found == m_pendingChanges.end()) {
            QZLOG("AVShareComponent::HandleProcess: device change %d without lists of this component, dropped.\n",
                  static_cast<int>(kind));
            return;
        }
        m_pendingChanges.erase(found);
    }
    if (kind == kAudioDevicesChanged) {
        OnAudioDevicesChanged(*reinterpret_cast<AudioNameChange*>(data1), *reinterpret_cast<AudioNameChange*>(data2));
    } else if (kind == kDefaultCameraChanged) {
        // The id was widened to uintptr_t for the post and narrowing gives it back, negative
        // values included: -1 becomes all one bits and returns as -1.
        OnDefaultCameraChanged(static_cast<int32_t>(data1));
    } else {
        OnCamerasChanged(*reinterpret_cast<CameraList*>(data1), *reinterpret_cast<CameraList*>(data2));
    }
    FreeChange(kind, data1, data2);
}

// Refreshes the component's own audio copy before the room's receiver hears of the change, so a
// receiver that asks for devices in its callback meets the new state.
void AVShareComponent::OnAudioDevicesChanged(const AudioNameChange& capture, const AudioNameChange& playback)
{
    // Another audio device object has to be offered to the media processor again.
    if (CopyLocalAudio()) SetAudioSource();
    WithRoomNotifies([&](AVShareRoomNotifies& room) {
        if (room.audioDeviceChangeNotify)
            room.audioDeviceChangeNotify->OnAudioDeviceChange(capture.added, capture.removed, playback.added,
                                                              playback.removed);
    });
}

// Brings the meeting in line with a camera change in a fixed order: fresh copy, sources of lost
// cameras removed, new cameras offered, parameters applied, and the room's receiver told last.
void AVShareComponent::OnCamerasChanged(const std::vector<VideoDeviceRecord>& added,
                                        const std::vector<VideoDeviceRecord>& removed)
{
    CopyLocalVideo();
    // The lists of a refresh carry ids but no camera objects: a camera that went is removed by
    // its id, one that came is offered through the record of the fresh copy.
    std::shared_ptr<AVShareUtil> util = Util();
    // SetVideoSource ignores a record without a device object, so it could not remove these
    // cameras; the processor is called directly. It therefore needs its own check that video is
    // enabled and the processor valid.
    if (avshare::ClientRoomConfig().EnableVideo != 0 && AVMPCall::IsValid(util)) {
        for (const VideoDeviceRecord& gone : removed)
            if (gone.id >= 0) AVMPCall::RemoveMediaSource(util, AVMP_MEDIA_VIDEO, static_cast<uint8_t>(gone.id));
    }
    // Plain values are taken out of the copy so that the parameter calls further down run without
    // m_deviceLock.
    std::vector<std::pair<int32_t, bool>> cameras;  // id, active
    {
        std::lock_guard<std::recursive_mutex> guard(m_deviceLock);
        std::vector<VideoDeviceRecord> arrived;
        for (const VideoDeviceRecord& record : m_localVideo.GetRecords()) {
            cameras.emplace_back(record.id, record.active != 0);
            // Compared by id, as the entries of the change have no device object to compare. A
            // camera listed as added but already gone from the fresh copy is never reached and so
            // is not offered.
            bool isNew = std::any_of(added.begin(), added.end(),
                                     [&record](const VideoDeviceRecord& entry) { return entry.id == record.id; });
            if (isNew) arrived.push_back(record);
        }
        SetVideoSources(arrived, true);
        // Has to come before the parameter loop below: it stores a record for a new camera that
        // has none, and the loop applies just what it finds stored.
        for (const VideoDeviceRecord& record : arrived) GiveArrivedCameraParams(record);
    }
    IMeetingConfig* config = m_container ? m_container->GetMeetingConfig() : nullptr;
    for (const auto& camera : cameras) {
        avshare::VideoParamCopy param(config, static_cast<uint8_t>(camera.first));
        // A camera that is not active, or has no stored parameters, is left as it is.
        if (param.record && camera.second) SetVideoDeviceParam(static_cast<uint8_t>(camera.first), param.record);
    }
    WithRoomNotifies([&](AVShareRoomNotifies& room) {
        if (room.videoDeviceChangeNotify) room.videoDeviceChangeNotify->OnVideoDeviceChange(added, removed);
    });
}

void AVShareComponent::UpdateCapDevice(int32_t index, bool explicitly)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::UpdateCapDevice");
    UpdateAudioDevice(false, index, explicitly);
}

void AVShareComponent::UpdatePlayDevice(int32_t index, bool explicitly)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::UpdatePlayDevice");
    UpdateAudioDevice(true, index, explicitly);
}

// Stores a newly selected audio device in two places, the meeting's audio parameters and the
// default device record. Both are read, changed in the fields of one side and written back, so the
// settings of the other side survive. Without a config nothing happens.
void AVShareComponent::UpdateAudioDevice(bool playback, int32_t index, bool explicitly)
{
    IMeetingConfig* config = m_container ? m_container->GetMeetingConfig() : nullptr;
    if (!config) return;
    // The index is a position in the application's list, which the meeting's copy follows only
    // once the pump has handled the change: the name comes from the list the index belongs to,
    // so that a stale copy never stores a wrong name (the store writes through to the client's).
    std::u16string name;
    {
        std::lock_guard<std::recursive_mutex> guard(m_audioLock);
        // The list is looked for in three steps: this component's link to the application's audio,
        // then the application's AV device, and finally the meeting's own copy, which may lag
        // behind.
        const LocalAudioDevice* source = AppLocalAudio();
        AppAVDevice* application = QzApplication::Instance()->GetAppComponent()->GetLocalAVDevice();
        if (!source && application) source = application->GetLocalAudio();
        if (!source) source = &m_localAudio;
        // An index the list cannot resolve gives an empty name, and the index is then stored with
        // that empty name rather than with the previous device's.
        if (playback ? !source->GetPlayNameAt(index, &name) : !source->GetCapNameAt(index, &name)) name.clear();
    }
    AudioParamCopy param(config);
    if (param.record) {
        (playback ? param.record->PlayDevId : param.record->CapDevId) = index;
        (playback ? param.record->PlayDeviceName : param.record->CapDeviceName) = name;
        config->SetAudioParam(param.record);
    }
    DefaultDeviceInfoCopy info(config);
    if (info.record) {
        (playback ? info.record->PlayDeviceName : info.record->CapDeviceName) = name;
        // An explicit choice ends the use of the system default for this side. OnApplyAudioParam
        // passes false, so applying parameters leaves that setting as it was.
        if (explicitly) (playback ? info.record->PlayUseDefault : info.record->CapUseDefault) = 0;
        config->SetDefaultDeviceInfo(info.record);
    }
}

void AVShareComponent::UpdateCapVolume(int32_t volume)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::UpdateCapVolume");
    IMeetingConfig* config = m_container ? m_container->GetMeetingConfig() : nullptr;
    AudioParamCopy param(config);
    if (!param.record) return;
    param.record->CapVolume = volume;
    config->SetAudioParam(param.record);
}

// Differs from the capture volume in that the room's receiver is told as well, even when there was
// no stored record to change.
void AVShareComponent::UpdatePlayVolume(int32_t volume)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::UpdatePlayVolume");
    IMeetingConfig* config = m_container ? m_container->GetMeetingConfig() : nullptr;
    AudioParamCopy param(config);
    if (param.record) {
        param.record->PlayVolume = volume;
        config->SetAudioParam(param.record);
    }
    WithRoomNotifies([](AVShareRoomNotifies& room) {
        if (room.audioPlayVolumeChangeNotify) room.audioPlayVolumeChangeNotify->OnAudioPlayVolumeChange();
    });
}

// Works out what changed against the stored parameters, stores the new ones, and then updates the
// selection of each side that changed. Volumes and processing switches are stored but do not count
// as a device change.
void AVShareComponent::OnApplyAudioParam(const AudioParam& param)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::OnApplyAudioParam");
    IMeetingConfig* config = m_container ? m_container->GetMeetingConfig() : nullptr;
    if (!config) return;
    MeetingUserManager* users = m_container->GetUserManager();
    UserCopy local(users, 0);
    // Stays at its default values when nothing is stored yet, so the first parameters are compared
    // with those defaults.
    AudioParam current;
    {
        AudioParamCopy stored(config);
        if (stored.record) current = *stored.record;
    }
    // Either difference counts. With index 1 stored as one microphone and the new parameters
    // naming another at index 1, the id is equal but the capture device has changed.
    const bool captureChanged = param.CapDeviceName != current.CapDeviceName || param.CapDevId != current.CapDevId;
    if (captureChanged && local.record) {
        local.record->Audio.CapDeviceIndex = param.CapDevId;
        users->UpdateUser(local.record->UserID, *local.record);
    }
    const bool playbackChanged = param.PlayDeviceName != current.PlayDeviceName || param.PlayDevId != current.PlayDevId;
    // Must follow the comparison, which needs the old values, and precede the updates below: they
    // write the name found in the device list into the stored record, and storing param afterwards
    // would overwrite it.
    config->SetAudioParam(&param);
    if (captureChanged) UpdateCapDevice(param.CapDevId, false);
    if (playbackChanged) UpdatePlayDevice(param.PlayDevId, false);
    QZLOG("UseAudioParam:capIndex=%d,playIndex=%d,capVolume=%d, playVolume=%d, \n \t\tis_auto_adjust=%d,"
          "is_cap_volume_auto_adjust=%d,encoder_id=%d,\n aec=%d,ans=%d,fec=%d,agc=%d,\n \t\t,vad=%d,music_mode=%d,"
          "audio_engine=%d \n",
          param.CapDevId, param.PlayDevId, param.CapVolume, param.PlayVolume, param.AutoAdjust,
          param.CapVolumeAutoAdjust, param.EncoderID, param.AEC, param.ANS, param.FEC, param.AGC, param.VAD,
          param.MusicMode, param.AudioEngine);
}

// Stores the parameters first and reports on the camera second, so settings for a camera that is
// absent are kept although the call returns E_FAIL. The record is filed under param.CapDevId,
// while the camera check and the processor call use id.
int32_t AVShareComponent::OnApplyVideoParam(int32_t id, const VideoParam& param)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::OnApplyVideoParam");
    bool known = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_deviceLock);
        known = m_localVideo.HasVideoDevice(id);
    }
    IMeetingConfig* config = m_container ? m_container->GetMeetingConfig() : nullptr;
    if (config) config->SetVideoParam(static_cast<uint8_t>(param.CapDevId), &param);
    if (!known) {
        QZLOG("UseVideoParam  nIndex = %d Failed.\n", param.CapDevId);
        return E_FAIL;
    }
    RoomInfoCopy room(config);
    std::shared_ptr<AVShareUtil> util = Util();
    // Outside a room, or without a processor, there is no running source to adjust, and storing
    // the parameters counts as success.
    if (!room.record || room.record->RealRoomID == 0 || !util) return S_OK;
    QZLOG("EnableAutoAdjust:Device: %d,WndAuto:%d.\n", id, param.WndAuto);
    QZLOG("EnableAdaptiveBandwidth:Device: %d,Modal:%d.\n", id, param.VideoModal);
    return AVMPCall::SetMediaSourceParam(util, AVMP_MEDIA_VIDEO, static_cast<uint8_t>(id), param.WndAuto);
}

// Returns before anything has changed. Whether the id is new and belongs to a known camera is
// decided later, in OnDefaultCameraChanged.
void AVShareComponent::OnSetDefaultVideoDevice(int32_t id)
{
    // The caller holds the application's meeting list, which a meeting's pump takes inside the
    // room's receivers when the room asks for a default camera: the room is told from this
    // meeting's pump, never from under that list.
    PostDeviceChange(MEETING_MSG_DEVICE_CHANGE_NOTIFY, kDefaultCameraChanged, static_cast<uintptr_t>(id), 0);
}

// Changes the default camera if the id is new, known to the meeting's copy and has a path. In the
// other cases it returns early, with the stored default, m_defaultVideoDeviceId and the room
// untouched.
void AVShareComponent::OnDefaultCameraChanged(int32_t id)
{
    QZLOG("AVShareComponent::OnSetDefaultVideoDevice Default ID=%d.\n", id);
    if (id == m_defaultVideoDeviceId.load()) return;
    std::u16string path;
    {
        std::lock_guard<std::recursive_mutex> guard(m_deviceLock);
        VideoCapDeviceInfo info;
        if (!m_localVideo.GetVideoDeviceInfo(id, &info)) return;
        // The search is bounded by the array, so a path that fills it without a terminator is
        // taken whole and not read past its end.
        path.assign(info.path, std::find(info.path, info.path + std::size(info.path), u'\0'));
    }
    if (path.empty()) return;
    IMeetingConfig* config = m_container ? m_container->GetMeetingConfig() : nullptr;
    DefaultDeviceInfoCopy info(config);
    if (info.record) {
        // The field holds the device path, not the display name.
        info.record->VideoDeviceName = path;
        config->SetDefaultDeviceInfo(info.record);
    }
    // Set before the room is told, so a receiver that reads the default camera in its callback
    // gets the new id. A repeated message for the same id then stops at the first check.
    m_defaultVideoDeviceId = id;
    WithRoomNotifies([id](AVShareRoomNotifies& room) {
        if (room.defaultVideoDeviceChangeNotify)
            room.defaultVideoDeviceChangeNotify->OnDefaultVideoDeviceChange(static_cast<uint8_t>(id));
    });
}

} // namespace meetingcore
