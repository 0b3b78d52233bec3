/*
 * Decides which remote users are heard, exchanges audio parameters between users, and keeps the
 * local microphone and speaker in step with device changes. State changes of remote users lead to
 * ApplyReceiveAudio, directly or, in a multi-language room, through the translate engine, which
 * pauses speakers whose language the local user does not follow. Users who ask for the local
 * parameters are remembered and get them again after a device change. Audio-test results are
 * reported in a way that lets a listener release this object during the report, so nothing may
 * touch it after Report returns.
 */
#include "room/MeetingAudioShare.h"

#include "AudioDevice.h"
#include "CommonUtil/QzCLogUtil.h"
#include "app/AppComponent.h"
#include "app/QzApplication.h"
#include "av/AVShareComponent.h"
#include "av/AppAVDevice.h"
#include "config/AppConfigParam.h"
#include "config/IAppConfig.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "data/RolePermissionEngine.h"
#include "data/TranslateEngine.h"
#include "protocol/CommandPayloads.h"
#include "protocol/MeetingDeviceRelayProtocol.h"
#include "protocol/MeetingRightsProtocol.h"
#include "protocol/RelayRecords.h"
#include "protocol/UserRecords.h"
#include "room/RoomFeatureUtil.h"
#include "session/SessionMsg.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

namespace meetingcore {

namespace {

// These states are used both for a user's audio and as the reception state handed to RecvAudio,
// where broadcast opens the sound and closed stops it.
constexpr uint8_t kAudioClosed = 0;
constexpr uint8_t kAudioApplying = 1;
constexpr uint8_t kAudioBroadcast = 2;
// Users of this terminal type take no part in the handling of device changes.
constexpr int32_t kTerminalType16 = 16;
// Counted in char16_t units and including the terminator.
constexpr int32_t kDeviceNameLength = 512;

// Language codes are compared without regard to case (ASCII letters).
bool SameLanguage(const std::u16string& a, const std::u16string& b)
{
    // Only A to Z are folded, so "EN-us" equals "en-US". The size is compared first, which keeps
    // std::equal within b and makes "en" differ from "en-US".
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

// Gives true when the configuration cannot be read, so remote audio opens by itself unless a
// setting says otherwise.
bool AutoOpenRemoteAudio()
{
    IAppConfig* config = QzApplication::Instance() ? QzApplication::Instance()->GetAppConfig() : nullptr;
    AppConfigParam* param = nullptr;
    if (!config || !config->GetAppConfigParamCopy(&param) || !param) return true;
    // The value is taken out before the copy is given back, since param must not be read after
    // that.
    const bool open = param->AutoOpen;
    config->FreeAppConfigParam(param, false);
    return open;
}

AppAVDevice* LocalAVDevice()
{
    QzApplication* app = QzApplication::Instance();
    IAppComponent* component = app ? app->GetAppComponent() : nullptr;
    return component ? component->GetLocalAVDevice() : nullptr;
}

std::u16string DeviceName(bool capture, int32_t index)
{
    AppAVDevice* device = LocalAVDevice();
    if (!device) return std::u16string();
    // Filled with zeros, so a lookup that writes nothing gives an empty name. The callers take an
    // empty name to mean that there is no usable device name.
    char16_t name[kDeviceNameLength] = {};
    if (capture)
        device->GetCapDeviceInfo(index, name, kDeviceNameLength);
    else
        device->GetPlayDeviceInfo(index, name, kDeviceNameLength);
    // Ends the string within the buffer even if the device name fills all 512 units.
    name[kDeviceNameLength - 1] = 0;
    return name;
}

// Copies the room settings into the caller's object and gives the configuration's copy back, so
// the caller has nothing to free. On false, out is left unchanged.
bool ReadRoom(MeetingDataContainer* container, RoomInfo* out)
{
    IMeetingConfig* config = container ? container->GetMeetingConfig() : nullptr;
    RoomInfo* room = nullptr;
    if (!config || !config->GetRoomInfoCopy(&room) || !room) return false;
    *out = *room;
    config->FreeRoomInfo(room, false);
    return true;
}

// Works like ReadRoom: out is filled only on true, and the copy is released here.
bool ReadAudioParam(MeetingDataContainer* container, AudioParam* out)
{
    IMeetingConfig* config = container ? container->GetMeetingConfig() : nullptr;
    AudioParam* param = nullptr;
    if (!config || !config->GetAudioParamCopy(&param) || !param) return false;
    *out = *param;
    config->FreeAudioParam(param, false);
    return true;
}

} // namespace

MeetingRoom::MeetingAudioShare::MeetingAudioShare(MeetingDataContainer* container, MeetingRoom* room)
    : RoomFeature(container, room)
{
    QzApplication* app = QzApplication::Instance();
    IAppComponent* component = app ? app->GetAppComponent() : nullptr;
    // The pointer is kept so that the destructor removes the listener from the same audio test it
    // was added to. It may be null.
    m_audioTest = component ? component->GetAudioTest() : nullptr;
    if (m_audioTest) m_audioTest->AddNotify(static_cast<IAudioTestNotify*>(this));
}

MeetingRoom::MeetingAudioShare::~MeetingAudioShare()
{
    // Without this the audio test would keep a pointer to a destroyed listener.
    if (m_audioTest) m_audioTest->RemoveNotify(static_cast<IAudioTestNotify*>(this));
    m_askers.Clear();
}

uint32_t MeetingRoom::MeetingAudioShare::LocalUserID() const
{
    MeetingUserManager* users = GetDataContainer() ? GetDataContainer()->GetUserManager() : nullptr;
    return users ? users->GetLocalUserID() : 0;
}

// ---- actions ----

void MeetingRoom::MeetingAudioShare::BroadUserAudio(uint32_t userId, bool broadcast)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingAudioShare::BroadUserAudio");
    // Passing false does not close the audio but puts the user back to applying, state 1. Closing
    // is done by StopBroadUserAudio.
    GetRoom()->SetRoomUserAudioShareState(userId, 0, broadcast ? kAudioBroadcast : kAudioApplying);
}

void MeetingRoom::MeetingAudioShare::StopBroadUserAudio(uint32_t userId)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingAudioShare::StopBroadUserAudio");
    GetRoom()->SetRoomUserAudioShareState(userId, 0, kAudioClosed);
}

void MeetingRoom::MeetingAudioShare::AnswerApplyAudioRight(const ApplyAVRightInfo& info)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingAudioShare::AnswerApplyAudioRight");
    GetRoom()->SetAnswerApplyAudioRight(&info);
}

void MeetingRoom::MeetingAudioShare::ApplyOthersAudioRight(uint32_t srcUserId, uint32_t dstUserId, int type)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingAudioShare::ApplyOthersAudioRight");
    ApplyAVRightInfo info;
    info.SrcUserID = srcUserId;
    info.DstUserID = dstUserId;
    info.Audio.ID = 0;
    info.Type = type;
    GetRoom()->SetApplyOthresAudioRight(&info);
}

void MeetingRoom::MeetingAudioShare::QueryUserAudioParam(uint32_t srcUserId, uint32_t dstUserId)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingAudioShare::QueryUserAudioParam");
    SendWhileStarted(GetRoom(), WriteQueryUserAudioParamMsg, srcUserId, dstUserId);
}

void MeetingRoom::MeetingAudioShare::SendAudioParam(uint32_t srcUserId, uint32_t dstUserId,
                                                    const RemoteAudioParam& param)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingAudioShare::SendAudioParam");
    SendWhileStarted(GetRoom(), WriteSendAudioParamMsg, srcUserId, dstUserId, param);
}

void MeetingRoom::MeetingAudioShare::SetAudioParam(uint32_t srcUserId, uint32_t dstUserId, const AudioParam& param)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingAudioShare::SetAudioParam");
    SendWhileStarted(GetRoom(), WriteSetAudioParamMsg, srcUserId, dstUserId, param);
}

void MeetingRoom::MeetingAudioShare::MuteRemoteAudio(uint32_t userId, bool mute)
{
    // Muting by hand works only when automatic opening is off. When it is on, the call is logged
    // and ignored, and reception follows the users' audio states.
    const bool autoOpen = AutoOpenRemoteAudio();
    if (autoOpen) {
        QZLOG("MeetingRoom::MeetingAudioShare::MuteRemoteAudio is auto_open:%d", autoOpen ? 1 : 0);
        return;
    }
    MeetingDataContainer* container = GetDataContainer();
    if (!container) {
        QZLOG("MeetingRoom::MeetingAudioShare::MuteRemoteAudio MDC_OBJECT is null");
        return;
    }
    RoomUserInfo user;
    if (!CopyRoomUser(container->GetUserManager(), userId, &user)) {
        QZLOG("MeetingRoom::MeetingAudioShare::MuteRemoteAudio userInfo is null");
        return;
    }
    RoomInfo room;
    if (!ReadRoom(container, &room)) {
        QZLOG("MeetingRoom::MeetingAudioShare::MuteRemoteAudio room_info is null");
        return;
    }
    const uint8_t state = mute ? kAudioClosed : kAudioBroadcast;
    // In a multi-language room the request goes through the translate engine, because the user's
    // language also decides whether the sound is heard.
    if (room.EnableMultiLanguage && user.UserID != LocalUserID())
        OnHandleTranslateAudio(user, state);
    else
        ApplyReceiveAudio(user, state, true);
}

// ---- reception ----

void MeetingRoom::MeetingAudioShare::ApplyReceiveAudio(const RoomUserInfo& user, uint8_t state, bool updateState)
{
    MeetingDataContainer* container = GetDataContainer();
    RoomUserInfo local;
    // The id 0 asks for the local user's record.
    if (!container || !CopyRoomUser(container->GetUserManager(), 0, &local)) return;
    // A private talk holds what is heard as it is.
    if (local.PrivateTalk.State == 2) return;
    // The local user's own sound is not received back.
    if (user.UserID == local.UserID) return;
    if (AVShareComponent* av = container->GetAVShareComponent())
        av->RecvAudio(user.UserID, &user, state, user.Audio.ID, updateState);
}

void MeetingRoom::MeetingAudioShare::OnUserAudioStateChanged(const RoomUserInfo& user, uint8_t state)
{
    MeetingDataContainer* container = GetDataContainer();
    RoomInfo room;
    if (!container || !ReadRoom(container, &room)) return;
    // With automatic opening off, a new broadcast is not received until MuteRemoteAudio opens it.
    // Closing and applying are still passed on, so sound that was opened by hand stops when its
    // sender stops.
    if (AutoOpenRemoteAudio() || state != kAudioBroadcast) {
        if (room.EnableMultiLanguage && user.UserID != LocalUserID())
            OnHandleTranslateAudio(user, state);
        else
            ApplyReceiveAudio(user, state, true);
    }
    const uint32_t userId = user.UserID;
    // The listeners are told even when reception was skipped above, so they can show a speaker who
    // is not yet heard. A state outside these three is not reported.
    switch (state) {
    case kAudioBroadcast:
        NotifyAll([userId](IMeetingAudioShareNotify* listener) { listener->OnRemoteAudioStarted(userId); });
        break;
    case kAudioClosed:
        NotifyAll([userId](IMeetingAudioShareNotify* listener) { listener->OnRemoteAudioStopped(userId); });
        break;
    case kAudioApplying:
        NotifyAll([userId](IMeetingAudioShareNotify* listener) { listener->OnRemoteAudioApplying(userId); });
        break;
    default:
        break;
    }
}

bool MeetingRoom::MeetingAudioShare::MultiLanguageRoom()
{
    RoomInfo room;
    return ReadRoom(GetDataContainer(), &room) && room.EnableMultiLanguage;
}

// Records the new state of a remote speaker and then works out again who is heard. It does nothing
// for the local user, for user 0 or in a room without several languages.
void MeetingRoom::MeetingAudioShare::OnHandleTranslateAudio(const RoomUserInfo& user, uint8_t state)
{
    MeetingDataContainer* container = GetDataContainer();
    MeetingUserManager* users = container ? container->GetUserManager() : nullptr;
    RoomUserInfo local;
    if (!users || !CopyRoomUser(users, 0, &local) || user.UserID == 0 || user.UserID == local.UserID) return;
    if (!MultiLanguageRoom()) return;
    // A broadcast only updates the user's record here, and the language check in
    // OnUpdateReceiveAudio follows. Closing stops the sound at once, as no language can change
    // that. Applying has no effect on reception.
    if (state == kAudioBroadcast) {
        RoomUserInfo copy = user;
        copy.Audio.State = kAudioBroadcast;
        users->UpdateUser(copy.UserID, copy);
    } else if (state == kAudioClosed) {
        ApplyReceiveAudio(user, kAudioClosed, true);
    } else {
        return;
    }
    if (TranslateEngine* engine = container->GetTranslateEngine()) {
        RoomUserInfo entry = user;
        // The engine gets the state passed in, which may differ from the one in the user record,
        // as when MuteRemoteAudio calls with its own choice.
        entry.Audio.State = state;
        engine->UpdateAudioUser(entry);
    }
    OnUpdateReceiveAudio();
}

// Compares, for each speaker known to the translate engine, whether the sound should be paused
// with whether it is paused, and changes only those that differ.
void MeetingRoom::MeetingAudioShare::OnUpdateReceiveAudio()
{
    MeetingDataContainer* container = GetDataContainer();
    MeetingUserManager* users = container ? container->GetUserManager() : nullptr;
    TranslateEngine* engine = container ? container->GetTranslateEngine() : nullptr;
    RoomUserInfo local;
    if (!users || !engine || !CopyRoomUser(users, 0, &local) || !MultiLanguageRoom()) return;
    // The local user counts as an interpreter when the engine holds translate info for that id.
    const bool interpreter = engine->HasTranslateInfo(local.UserID);
    // The entries are copied first because PauseTranslateAudio changes flags in the engine while
    // the loop runs.
    std::vector<AudioUserEntry> entries;
    if (const AudioUserMap* map = engine->GetAudioUserMap())
        for (const auto& item : *map) entries.push_back(item.second);
    for (const AudioUserEntry& entry : entries) {
        bool pause = false;
        if (entry.HasTranslate) {
            if (interpreter) {
                // Interpreters do not hear each other.
                if (entry.Flag == 1) continue;
                pause = true;
            } else {
                const TranslateInfo* info = engine->GetTranslateInfo(entry.UserID);
                // An interpreter is heard only by users of the language translated into. With
                // DstCode "en" a local user with "EN" hears it, and one with "fr" does not.
                // Missing info also pauses.
                pause = !info || !SameLanguage(info->DstCode, local.Language);
            }
        } else {
            RoomUserInfo user;
            if (!CopyRoomUser(users, entry.UserID, &user)) continue;
            // A speaker who is not an interpreter is heard only by users who share that speaker's
            // language.
            pause = !SameLanguage(user.Language, local.Language);
        }
        // A nonzero flag means paused. Flag 1 with pause false opens the sound again, flag 0 with
        // pause true stops it, and equal values need no call.
        if (pause != (entry.Flag != 0)) PauseTranslateAudio(entry.UserID, entry.AudioID, pause);
    }
}

void MeetingRoom::MeetingAudioShare::PauseTranslateAudio(uint32_t userId, uint8_t audioId, bool pause)
{
    QZLOG("%s user:%d, audio:%d, pause:%d.\n", "meetingcore::MeetingRoom::MeetingAudioShare::PauseTranslateAudio",
          static_cast<int>(userId), static_cast<int>(audioId), pause ? 1 : 0);
    MeetingDataContainer* container = GetDataContainer();
    TranslateEngine* engine = container ? container->GetTranslateEngine() : nullptr;
    RoomUserInfo user;
    if (!engine || !CopyRoomUser(container->GetUserManager(), userId, &user)) return;
    // The last argument is false, unlike on the paths for a real change of state, because a pause
    // concerns only what is heard here.
    ApplyReceiveAudio(user, pause ? kAudioClosed : kAudioBroadcast, false);
    // Stored only once the user has been found. If the lookup above fails, the flag keeps its old
    // value and the next update tries again.
    engine->SetAudioUserFlag(userId, pause ? 1 : 0);
}

// ---- parameter exchange ----

bool MeetingRoom::MeetingAudioShare::BuildLocalAudioParam(RemoteAudioParam* out, bool reportMutes)
{
    AVShareComponent* av = GetDataContainer() ? GetDataContainer()->GetAVShareComponent() : nullptr;
    if (!av) return false;
    av->BuildRemoteAudioParam(out);
    // A switched-off device is reported as volume 0, so that the asker sees it as muted. With no
    // device object at all only the capture volume becomes 0, and the playback volume stays as it
    // was built.
    if (reportMutes) {
        AppAVDevice* device = LocalAVDevice();
        if (!device || !device->IsCapDeviceEnabled()) out->Audio.CapVolume = 0;
        if (device && !device->IsPlayDeviceEnabled()) out->Audio.PlayVolume = 0;
    }
    return true;
}

void MeetingRoom::MeetingAudioShare::OnQueryUserAudioParam(uint32_t srcUserId, uint32_t dstUserId)
{
    RemoteAudioParam param;
    if (!BuildLocalAudioParam(&param, true)) return;
    // The ids are swapped for the answer: a query from 5 to 9 is answered from 9 to 5.
    SendAudioParam(dstUserId, srcUserId, param);
    // Only askers of the local user are kept, so that OnAudioDeviceChange can send them new
    // values. When the list is full the asker still gets this one answer.
    if (dstUserId == LocalUserID() && !m_askers.Add(srcUserId))
        QZLOG("MeetingAudioShare::OnQueryUserAudioParam: %zu askers already; %u is answered but not kept.\n",
              kMaxParamAskers, srcUserId);
}

void MeetingRoom::MeetingAudioShare::OnRemoteAudioParamData(uint32_t srcUserId, const std::shared_ptr<SessionMsg>& message)
{
    // The listeners are called from inside the decoding callback, with the sender's id next to the
    // parameters.
    LogIfUndelivered(DispatchRelay<kRelaySendAudioParam>(message,
                                                         [&](RemoteAudioParam& param) {
                                                             NotifyAll([&](IMeetingAudioShareNotify* listener) {
                                                                 listener->OnRemoteAudioParam(srcUserId, param);
                                                             });
                                                         }),
                     "MeetingAudioShare::OnRemoteAudioParamData");
}

void MeetingRoom::MeetingAudioShare::OnSetAudioParamData(uint32_t srcUserId, uint32_t dstUserId,
                                                         const std::shared_ptr<SessionMsg>& message)
{
    LogIfUndelivered(DispatchRelay<kRelaySetAudioParam>(message,
                                                        [&](AudioParam& param) {
                                                            NotifyAll([&](IMeetingAudioShareNotify* listener) {
                                                                listener->OnAudioParam(srcUserId, param);
                                                            });
                                                        }),
                     "MeetingAudioShare::OnSetAudioParamData");
    // A user who sets the local parameters is no longer kept as an asker and gets no more updates
    // after device changes. This happens whether or not the message could be delivered.
    if (dstUserId == LocalUserID()) m_askers.Remove(srcUserId);
}

// Ends the updates for this user; the destructor clears the whole list.
void MeetingRoom::MeetingAudioShare::RemoveUser(uint32_t userId) { m_askers.Remove(userId); }

// ---- device changes ----

void MeetingRoom::MeetingAudioShare::OnAudioDeviceChange(const std::vector<std::u16string>& addedCapture,
                                                         const std::vector<std::u16string>& removedCapture,
                                                         const std::vector<std::u16string>& addedPlayback,
                                                         const std::vector<std::u16string>& removedPlayback)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingAudioShare::OnAudioDeviceChange");
    MeetingDataContainer* container = GetDataContainer();
    RoomUserInfo local;
    if (!container || !CopyRoomUser(container->GetUserManager(), 0, &local)) return;
    if (local.TerminalType == kTerminalType16) return;
    RolePermissionEngine* rights = container->GetRolePermissionEngine();
    // Without the right to be broadcast, the device change is neither handled nor reported to the
    // listeners.
    if (!rights || !rights->HasUserPermission(kPermissionAudioCanBeBroadcasted, &local)) return;

    // Added devices are handled before removed ones, capture before playback, and a call is made
    // only for a list that has entries.
    if (!addedCapture.empty()) HandleAudioDeviceListChange(addedCapture, true, true);
    if (!removedCapture.empty()) HandleAudioDeviceListChange(removedCapture, false, true);
    if (!addedPlayback.empty()) HandleAudioDeviceListChange(addedPlayback, true, false);
    if (!removedPlayback.empty()) HandleAudioDeviceListChange(removedPlayback, false, false);
    // Both events are sent after the switching is done, so the listeners find the new settings in
    // place. Either list may be empty.
    NotifyAll([&](IMeetingAudioShareNotify* listener) { listener->OnAudioCapDeviceChange(addedCapture, removedCapture); });
    NotifyAll([&](IMeetingAudioShareNotify* listener) { listener->OnAudioPlayDeviceChange(addedPlayback, removedPlayback); });

    AVShareComponent* av = container->GetAVShareComponent();
    if (!av) return;
    // The restart comes before the parameters are built, so the askers get values read after it.
    av->RestartAudioDevice();
    RemoteAudioParam param;
    // Mutes are not reported here, so a switched-off device keeps its volume in this update,
    // unlike in the answer to a query.
    if (!BuildLocalAudioParam(&param, false)) return;
    const uint32_t localId = LocalUserID();
    for (uint32_t asker : m_askers.Snapshot()) SendAudioParam(localId, asker, param);
}

// Decides whether a change concerns the device in use and, if so, leaves the work to the switch
// methods. It returns without a change if the local user or the stored parameters cannot be read.
void MeetingRoom::MeetingAudioShare::HandleAudioDeviceListChange(const std::vector<std::u16string>& list, bool added,
                                                                 bool capture)
{
    MeetingDataContainer* container = GetDataContainer();
    AVShareComponent* av = container->GetAVShareComponent();
    RoomUserInfo local;
    AudioParam param;
    if (!av || !CopyRoomUser(container->GetUserManager(), 0, &local) || !ReadAudioParam(container, &param)) return;
    if (added && capture) {
        if (av->GetCapDeviceCount() > 1 && local.Audio.Valid == 1) {
            // A microphone is in use already: only announce the channel again.
            AudioChannel channel;
            channel.ID = 0;
            channel.Operation = 2;
            channel.Name = local.Audio.Name;
            const VideoChannelMap noVideo;
            GetRoom()->SetUserAVInfo(local.UserID, &channel, &noVideo, -1);
            return;
        }
        SwitchCaptureDevice(list, true);
    } else if (added) {
        // A new speaker is taken up only when it is the only one. With two or more the present
        // choice stays.
        if (av->GetPlayDeviceCount() <= 1) SwitchPlayDevice(true);
    } else {
        const std::u16string& current = capture ? param.CapDeviceName : param.PlayDeviceName;
        // Losing a device matters only if it is the one stored in the settings. If "Mic A" is in
        // use and the list holds only "Mic B", nothing is switched.
        if (std::find(list.begin(), list.end(), current) == list.end()) return;
        if (capture)
            SwitchCaptureDevice(list, false);
        else
            SwitchPlayDevice(false);
    }
}

// Stops capture, picks a device, tries to start it, and then stores and announces the result. The
// user record and the settings are changed as local copies first and written back only at the end.
void MeetingRoom::MeetingAudioShare::SwitchCaptureDevice(const std::vector<std::u16string>& list, bool added)
{
    MeetingDataContainer* container = GetDataContainer();
    AVShareComponent* av = container->GetAVShareComponent();
    MeetingUserManager* users = container->GetUserManager();
    RoomUserInfo local;
    AudioParam param;
    IAudioDevice* device = av ? av->GetAudioDevice() : nullptr;
    if (!device || !CopyRoomUser(users, 0, &local) || !ReadAudioParam(container, &param)) return;
    // An open microphone is not switched.
    if (added && local.Audio.State != kAudioClosed) return;
    device->StopCapture();
    // Operation is 1 when a microphone was added, 2 when another takes over from a removed one,
    // and 3 when none is left or the chosen one does not start.
    if (added) {
        local.Audio.Operation = 1;
        local.Audio.Valid = 1;
        param.CapDevId = 0;
        // With no usable name in the list the former name stays, while the device index is still
        // set to 0.
        if (!list.empty() && !list.front().empty()) {
            local.Audio.Name = list.front();
            param.CapDeviceName = list.front();
        }
    } else if (av->GetCapDeviceCount() > 0) {
        local.Audio.Operation = 2;
        local.Audio.Valid = 1;
        param.CapDevId = 0;
        // After a removal the first remaining device takes over, so its name is looked up by index
        // 0.
        std::u16string first = DeviceName(true, 0);
        if (!first.empty()) {
            local.Audio.Name = first;
            param.CapDeviceName = first;
        }
    } else {
        local.Audio.Operation = 3;
        local.Audio.State = kAudioClosed;
        local.Audio.Valid = 0;
        // The value -1 keeps the start below from being tried.
        param.CapDevId = -1;
        param.CapDeviceName.clear();
        local.Audio.CapDeviceIndex = -1;
    }
    bool capturing = false;
    if (param.CapDevId >= 0) {
        // A negative result means failure. The record then says that there is no valid microphone,
        // and capturing stays false, so nothing is broadcast at the end.
        if (device->StartCapture(param.CapDevId) < 0) {
            QZLOGW(u"AudioCapDeviceChange Start Audio Capture Device %d %s Failed.\n", param.CapDevId,
                   param.CapDeviceName.c_str());
            // A microphone that does not capture is not announced; the stored setting keeps the
            // device chosen, so the next device change tries again.
            local.Audio.Operation = 3;
            local.Audio.State = kAudioClosed;
            local.Audio.Valid = 0;
            local.Audio.CapDeviceIndex = -1;
        } else {
            capturing = true;
            // The stored volume is set again on the newly started device.
            device->SetCapVolume(param.CapVolume);
            local.Audio.Valid = 1;
            local.Audio.CapDeviceIndex = param.CapDevId;
            QZLOGW(u"AudioCapDeviceChange Start Audio Capture Device %d %s Success.\n", param.CapDevId,
                   param.CapDeviceName.c_str());
        }
    }
    // The user record and the settings are written before the room is told, so that both already
    // hold the new device when the announcement goes out.
    users->UpdateUser(local.UserID, local);
    if (IMeetingConfig* config = container->GetMeetingConfig()) config->SetAudioParam(&param);
    const VideoChannelMap noVideo;
    GetRoom()->SetUserAVInfo(local.UserID, &local.Audio, &noVideo, 0);
    // A new microphone goes on air by itself only for a user whose DataState is 2, and only if it
    // really captures. The broadcast comes after the announcement of the channel.
    if (added && capturing && local.DataState == 2) BroadUserAudio(local.UserID, true);
}

// Stops playback, moves to the first device if there is one, and stores the choice. Unlike a
// microphone, a speaker is not announced to the room.
void MeetingRoom::MeetingAudioShare::SwitchPlayDevice(bool added)
{
    MeetingDataContainer* container = GetDataContainer();
    AVShareComponent* av = container->GetAVShareComponent();
    AudioParam param;
    IAudioDevice* device = av ? av->GetAudioDevice() : nullptr;
    if (!device || !ReadAudioParam(container, &param)) return;
    device->StopPlay();
    if (added || av->GetPlayDeviceCount() > 0) {
        param.PlayDevId = 0;
        std::u16string first = DeviceName(false, 0);
        // Playback starts only if device 0 has a name. Otherwise the stored name stays and nothing
        // is played.
        if (!first.empty()) {
            device->StartPlay(0);
            device->SetPlayVolume(param.PlayVolume);
            param.PlayDeviceName = first;
        }
    } else {
        // With no speaker left, the index stays at 0 and the empty name shows that none is chosen.
        param.PlayDevId = 0;
        param.PlayDeviceName.clear();
        device->StopPlay();
    }
    if (IMeetingConfig* config = container->GetMeetingConfig()) config->SetAudioParam(&param);
}

// ---- audio test ----

template <typename Fn>
void MeetingRoom::MeetingAudioShare::Report(Fn&& notify)
{
    // Marks this thread as the one that reports, so that DeleteAfterReport can tell a release made
    // by a listener inside this call from one made on another thread.
    m_reportThread = std::this_thread::get_id();
    NotifyAll(std::forward<Fn>(notify));
    // Cleared before the flag is tested, so that later calls on this thread no longer count as
    // part of the report.
    m_reportThread = std::thread::id();
    if (!m_deleteAfterReport) return;
    QZLOG("meetingcore::MeetingRoom::MeetingAudioShare: released during its audio-test report, freed now.\n");
    // No member may be used after this, neither here nor in the callers.
    delete this;
}

// To be asked before this object is freed. True means that the release came from within a report
// and Report will delete the object, so the caller must not. False leaves the deletion to the
// caller.
bool MeetingRoom::MeetingAudioShare::DeleteAfterReport()
{
    if (m_reportThread.load() != std::this_thread::get_id()) return false;
    m_deleteAfterReport = true;
    return true;
}

void MeetingRoom::MeetingAudioShare::OnPlayingResult(uintptr_t value)
{
    // The cast to int brings back a negative result that was carried in the unsigned value, such
    // as -1.
    const int result = static_cast<int>(value);
    QZLOG("%s result=%d.\n", "meetingcore::MeetingRoom::MeetingAudioShare::OnPlayingResult", result);
    // May free this feature: nothing follows.
    Report([result](IMeetingAudioShareNotify* listener) { listener->OnPlayingResult(result); });
}

void MeetingRoom::MeetingAudioShare::OnHowlChanged(uintptr_t value)
{
    // Only the low 32 bits are passed on.
    const uint32_t result = static_cast<uint32_t>(value);
    QZLOG("%s result=%u.\n", "meetingcore::MeetingRoom::MeetingAudioShare::OnHowlChanged", result);
    // May free this feature: nothing follows.
    Report([result](IMeetingAudioShareNotify* listener) { listener->OnHowlChanged(result); });
}

} // namespace meetingcore
