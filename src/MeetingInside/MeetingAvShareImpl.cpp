/*
 * Opens and closes users' microphones and cameras, keeps the local previews and remote views, and
 * passes the room's audio and video notifications on to the host. Init gathers the meeting's
 * actions, user store and AV component in m_bound, and methods work on a copy taken by Snapshot or
 * Held; Leave waits for calls through the actions before it forgets them. Around a lost session,
 * NoteLoss and Detach record what the local user had open and Republish asks for it again.
 * m_republishLock orders changes to the own channels, and m_localLock and m_remoteLock guard the
 * view maps.
 */
#include "MeetingInside/MeetingAvShareImpl.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "MeetingInside/FrameSinkRelay.h"
#include "MeetingInside/LocalFileName.h"
#include "MeetingInside/MeetingAvShareEvents.h"
#include "MeetingInside/MeetingInsideDataContainer.h"
#include "MeetingInside/MeetingInsideObjects.h"
#include "MeetingInside/RoomEventHold.h"
#include "SdkManager/SdkNotify.h"
#include "app/AppComponent.h"
#include "app/MeetingApplication.h"
#include "av/AVShareComponent.h"
#include "av/AppAVDevice.h"
#include "config/IAppConfig.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "protocol/MeetingRightsProtocol.h"
#include "room/RoomFeatureUtil.h"

#include <ctime>

namespace {

// The room's word on a user's channel: kept while the room's entry has not told its success.
void RaiseRoomPubVideo(meetinginside::MeetingToken meeting, uint32_t userId, uint8_t channel, int state)
{
    // The values are captured by copy, because a held event runs after this function has returned.
    meetinginside::RoomEventHold::Instance().Raise(
        meeting, [userId, channel, state] { meetinginside::RaiseRemotePubVideo(userId, channel, state); });
}

void RaiseRoomPubAudio(meetinginside::MeetingToken meeting, uint32_t userId, int state)
{
    meetinginside::RoomEventHold::Instance().Raise(
        meeting, [userId, state] { meetinginside::RaiseRemotePubAudio(userId, state); });
}

// Views report to the renderer's own record; nothing of it is needed here.
int32_t IgnoreRenderEvent(uint32_t, uintptr_t, uintptr_t, uintptr_t, void*)
{
    return 1;
}

} // namespace

MeetingAvShareImpl::MeetingAvShareImpl(MeetingInsideObjects* holder)
    : MeetingInsideObject(holder), m_renderNotify{WBASE_NOTIFY_MODE_CALLBACK, &IgnoreRenderEvent, 0, this}
{
}

MeetingAvShareImpl::~MeetingAvShareImpl()
{
    UnInit();
}

// A null meeting is accepted and gives an empty binding, with which the methods that need an
// action or the component return kFailed.
bool MeetingAvShareImpl::Init(meetingcore::IMeetingApplication* meeting)
{
    Bound bound;
    bound.meeting = meeting;
    if (meeting) {
        bound.audio = dynamic_cast<meetingcore::IMeetingAudioShareAction*>(meeting->GetAction(meetingcore::MAT_AUDIO_SHARE));
        bound.video = dynamic_cast<meetingcore::IMeetingVideoShareAction*>(meeting->GetAction(meetingcore::MAT_VIDEO_SHARE));
        if (meetingcore::MeetingDataContainer* data = meeting->GetDataContainer()) {
            bound.users = data->GetUserManager();
            bound.component = data->GetAVShareComponent();
        }
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_bound = bound;
    }
    // Registered after m_bound is filled, since a notification may arrive at once and reads the
    // binding through Snapshot. m_lock is not held here.
    if (bound.video) bound.video->AddNotify(static_cast<meetingcore::IMeetingVideoShareNotify*>(this));
    if (bound.audio) bound.audio->AddNotify(static_cast<meetingcore::IMeetingAudioShareNotify*>(this));
    return true;
}

void MeetingAvShareImpl::Leave()
{
    Bound bound;
    // Calls through the actions end first (this thread's own excepted: it is not using them past
    // here); none starts while they are forgotten.
    m_actionUsers.Close();
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // The copy keeps the actions for RemoveNotify below. The meeting, user store and component
        // stay bound until UnInit, and a second Leave finds null actions and has nothing to
        // remove.
        bound = m_bound;
        m_bound.audio = nullptr;
        m_bound.video = nullptr;
    }
    m_actionUsers.Open();
    // Done without m_lock: a notification running on another thread takes that lock in Snapshot,
    // and a removal that waited for it would otherwise never end.
    if (bound.video) bound.video->RemoveNotify(static_cast<meetingcore::IMeetingVideoShareNotify*>(this));
    if (bound.audio) bound.audio->RemoveNotify(static_cast<meetingcore::IMeetingAudioShareNotify*>(this));
}

void MeetingAvShareImpl::UnInit()
{
    // Set before the remote views are taken down. SetVideoFrameDataObserver tests it under
    // m_remoteLock, so an observation is either made before CloseRemoteViews empties the map, and
    // then forgotten there, or refused.
    m_left = true;
    {
        // With the note gone, a later Republish returns at once and opens nothing.
        std::lock_guard<std::recursive_mutex> guard(m_republishLock);
        m_republishAudio = false;
        m_republishVideo.clear();
        m_lostSelf.reset();
    }
    const Bound bound = Snapshot();
    DestroyLocalPreviews(bound.component);
    // The views have to be closed before Leave, while the copied video action is still registered
    // with this object. The false keeps the host from getting an event for each view.
    CloseRemoteViews(bound, false);
    Leave();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_bound = Bound();
}

// Records which of the local user's channels are in state 2, so that Republish can ask for them.
// The first call of a loss decides: Detach calls this again, and by then the store may already
// show channels as closed.
void MeetingAvShareImpl::NoteLoss()
{
    const Bound bound = Snapshot();
    const uint32_t localId = LocalUserId();
    std::lock_guard<std::recursive_mutex> guard(m_republishLock);
    meetingcore::RoomUserInfo local;
    if (m_lostSelf || !bound.users || localId == 0 || !CopyUser(bound.users, localId, local)) return;
    // Added to the existing note instead of replacing it: a new loss can come while Republish is
    // still working through the last one, and what it has not yet asked for must survive.
    m_republishAudio = m_republishAudio || local.Audio.State == 2;
    for (const auto& [id, channel] : local.Video)
        if (channel.State == 2) m_republishVideo.insert(static_cast<uint8_t>(id));
    // The whole record is kept because StopVideoWhileLost needs its channel list and default
    // camera after the room is gone.
    m_lostSelf = std::make_unique<meetingcore::RoomUserInfo>(std::move(local));
}

// Runs in a fixed order: note what was open, close it in the room, tell the host, take down the
// views, and let go of the actions last, because the closes and the views still need them.
void MeetingAvShareImpl::Detach()
{
    const Bound bound = Snapshot();
    const uint32_t localId = LocalUserId();
    meetingcore::RoomUserInfo local;
    bool known = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_republishLock);
        // NoteLoss and the Broadcast calls below lock m_republishLock again on this thread, which
        // works because it is recursive. Holding it throughout keeps a stop on another thread from
        // falling between the note and its restoring.
        NoteLoss();
        known = bound.users && localId != 0 && CopyUser(bound.users, localId, local);
        if (known) {
            // The closes of the loss are no stops of the user's: what was noted stays noted.
            const bool audio = m_republishAudio;
            // A close of an own channel goes through ForgetRepublish, which would wipe the note;
            // the copies are put back after the closes.
            const std::set<uint8_t> video = m_republishVideo;
            // State 1 is closed as well as state 2, although only state 2 was noted for reopening.
            if (local.Audio.State != 0) BroadcastAudio(localId, 0);
            for (const auto& [id, channel] : local.Video)
                if (channel.State != 0) BroadcastVideo(localId, static_cast<uint8_t>(id), 0);
            m_republishAudio = audio;
            m_republishVideo = video;
        }
    }
    if (known) {
        // Told once the loss is noted: a stop the host makes on hearing it is one during the loss.
        if (local.Audio.State != 0) meetinginside::RaiseRemotePubAudio(localId, 0);
        for (const auto& [id, channel] : local.Video)
            if (channel.State != 0) meetinginside::RaiseRemotePubVideo(localId, static_cast<uint8_t>(id), 0);
    }
    DestroyLocalPreviews(bound.component);
    // With true, each remote view's channel is also set to 0 in the user store and reported to the
    // host as stopped.
    CloseRemoteViews(bound, true);
    Leave();
}

// Meant to run once the room has started again and the actions are bound, since BroadcastAudio and
// BroadcastVideo fail without them.
void MeetingAvShareImpl::Republish()
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_republishLock);
        // Told once per loss: a start that follows no loss has nothing to tell.
        if (!m_lostSelf) return;
        // From here on a stop takes the normal path through BroadcastAudio or BroadcastVideo,
        // which cancels a reopening that is still noted. The notes themselves are taken one by one
        // below.
        m_lostSelf.reset();
    }
    const uint32_t localId = LocalUserId();
    meetingcore::RoomUserInfo local;
    if (localId == 0 || !CopyUser(Snapshot().users, localId, local)) {
        QZLOG("MeetingAvShareImpl::Republish: no local user, nothing published again.\n");
        std::lock_guard<std::recursive_mutex> guard(m_republishLock);
        // Notes left behind here would be added to the next loss and could open channels that were
        // closed by then.
        m_republishAudio = false;
        m_republishVideo.clear();
        return;
    }
    // The room's start left out the channels the role may no longer broadcast: those stay closed,
    // as the host heard when the session was lost. The channels published again are told by the
    // room's answers; the others' states are told here. Each is taken from the note and asked for
    // under the lock, so that a stop of the user's comes wholly before (and it is not asked for)
    // or wholly after (and stops it again).
    bool again = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_republishLock);
        // The exchange clears the note even when the audio is no longer valid, so a microphone the
        // role may not use is not tried again later.
        again = std::exchange(m_republishAudio, false) && local.Audio.Valid;
        // The request is made inside the log call's arguments, so removing this line would also
        // remove the reopening.
        if (again) QZLOG("MeetingAvShareImpl::Republish: microphone %d.\n", BroadcastAudio(localId, 2));
    }
    // Raised outside m_republishLock, so that a handler calling back into this object does not
    // meet a lock held by this thread's caller.
    if (!again) meetinginside::RaiseRemotePubAudio(localId, local.Audio.State);
    for (const auto& [id, channel] : local.Video) {
        const uint8_t camera = static_cast<uint8_t>(id);
        {
            std::lock_guard<std::recursive_mutex> guard(m_republishLock);
            // Erase gives 1 for a noted camera and 0 otherwise. With cameras 0 and 1 in the room
            // and only 1 noted, camera 0 is reported with its current state and camera 1 is
            // requested.
            again = m_republishVideo.erase(camera) != 0;
            if (again)
                QZLOG("MeetingAvShareImpl::Republish: camera %d: %d.\n", static_cast<int>(camera),
                      BroadcastVideo(localId, camera, 2));
        }
        if (!again) meetinginside::RaiseRemotePubVideo(localId, camera, channel.State);
    }
    std::lock_guard<std::recursive_mutex> guard(m_republishLock);
    // Drops the cameras that were noted but are missing from the user's channels after the
    // restart.
    m_republishVideo.clear();
}

// Gives kNotLost when no loss is noted or the user is not the local one, which BroadcastAudio
// turns into kFailed. Otherwise nothing is sent to the room; the stop consists of dropping the
// note.
int MeetingAvShareImpl::StopAudioWhileLost(uint32_t userId)
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_republishLock);
        if (!m_lostSelf || m_lostSelf->UserID != userId) return kNotLost;
        m_republishAudio = false;
    }
    QZLOG("MeetingAvShareImpl::StopAudioWhileLost: the microphone stays closed after the reconnection.\n");
    // The room cannot confirm this stop, so the host is told here, after the lock is released.
    meetinginside::RaiseRemotePubAudio(userId, 0);
    return kOk;
}

int MeetingAvShareImpl::StopVideoWhileLost(uint32_t userId, uint8_t channel)
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_republishLock);
        if (!m_lostSelf || m_lostSelf->UserID != userId) return kNotLost;
        // Resolved against the record saved at the loss, so the default channel means the same
        // camera as when the session broke. A channel that was not in that record gives
        // kChannelUnknown.
        channel = ResolveChannel(*m_lostSelf, channel);
        if (m_lostSelf->Video.find(channel) == m_lostSelf->Video.end()) return kChannelUnknown;
        m_republishVideo.erase(channel);
    }
    QZLOG("MeetingAvShareImpl::StopVideoWhileLost: camera %d stays closed after the reconnection.\n",
          static_cast<int>(channel));
    meetinginside::RaiseRemotePubVideo(userId, channel, 0);
    return kOk;
}

// The channel is ignored when audio is true. Forgetting something that was not noted changes
// nothing.
void MeetingAvShareImpl::ForgetRepublish(bool audio, uint8_t channel)
{
    std::lock_guard<std::recursive_mutex> guard(m_republishLock);
    if (audio)
        m_republishAudio = false;
    else
        m_republishVideo.erase(channel);
}

meetingcore::IMeetingApplication* MeetingAvShareImpl::GetMeetingApplication() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_bound.meeting;
}

// Copies the binding so that calls into the meeting can be made without holding m_lock.
MeetingAvShareImpl::Bound MeetingAvShareImpl::Snapshot() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_bound;
}

// 0 when the holder or its data container is absent; NoteLoss, Detach and Republish take 0 to mean
// that there is no local user.
uint32_t MeetingAvShareImpl::LocalUserId() const
{
    if (m_holder && m_holder->dataContainer) return m_holder->dataContainer->GetLocalUserId();
    return 0;
}

// The store hands out a copy that must go back through FreeUserCopy, so the record is copied once
// more into out. Changes to out do not reach the store, which is why state changes use ModifyUser.
// On failure out is left alone.
bool MeetingAvShareImpl::CopyUser(meetingcore::MeetingUserManager* users, uint32_t userId,
                                  meetingcore::RoomUserInfo& out)
{
    meetingcore::RoomUserInfo* copy = nullptr;
    if (!users || !users->GetUserCopy(userId, &copy) || !copy) return false;
    out = *copy;
    users->FreeUserCopy(copy);
    return true;
}

// Tells an unknown user from an unknown channel, in that order. The record is handed over only
// with kOk, and a caller that needs just the check passes no user.
int MeetingAvShareImpl::CheckChannel(meetingcore::MeetingUserManager* users, uint32_t userId, uint8_t channel,
                                     meetingcore::RoomUserInfo* user)
{
    meetingcore::RoomUserInfo copy;
    if (!CopyUser(users, userId, copy)) return kUserUnknown;
    if (copy.Video.find(channel) == copy.Video.end()) return kChannelUnknown;
    if (user) *user = std::move(copy);
    return kOk;
}

// Decides how another user's channel is opened: true opens it directly, false asks for the right
// first. A missing configuration or room record counts as false.
bool MeetingAvShareImpl::ForceOperateUserAV(const Bound& bound) const
{
    meetingcore::MeetingDataContainer* data = bound.meeting ? bound.meeting->GetDataContainer() : nullptr;
    meetingcore::IMeetingConfig* config = data ? data->GetMeetingConfig() : nullptr;
    meetingcore::RoomInfo* room = nullptr;
    if (!config || !config->GetRoomInfoCopy(&room) || !room) return false;
    const bool force = room->EnableForceOperateUserAV != 0;
    // The flag is read before this call, because the room record must not be used after it is
    // given back.
    config->FreeRoomInfo(room, false);
    return force;
}

// Zero for open stops the channel and any other value asks for it. kOk means that the request was
// made or was not needed; the room's own answer arrives later as a notification.
int MeetingAvShareImpl::BroadcastAudio(uint32_t userId, uint8_t open)
{
    const Held held(*this);
    const Bound& bound = held.bound;
    const uint32_t localId = LocalUserId();
    // The own channel's record and request under the lock: see m_republishLock.
    std::unique_lock<std::recursive_mutex> own(m_republishLock, std::defer_lock);
    // Other users' channels take no lock here, since only the local user's are noted for
    // reopening.
    if (userId == localId) own.lock();
    if (!bound.audio) {
        // The room let go of as the session was lost: the stop is one during the loss (which
        // tells the host, so no lock of ours may be held).
        if (own.owns_lock()) own.unlock();
        const int lost = open == 0 ? StopAudioWhileLost(userId) : kNotLost;
        return lost == kNotLost ? kFailed : lost;
    }
    meetingcore::RoomUserInfo user;
    if (!CopyUser(bound.users, userId, user)) return kUserUnknown;
    // Comes before the comparison below on purpose: after a loss the stored state may already be 0
    // while a reopening is still noted, and the user's stop has to cancel it all the same.
    if (open == 0 && userId == localId) ForgetRepublish(true, 0);
    if (open == user.Audio.State) return kOk;
    // Opening another user's microphone leaves the stored state alone; it changes when the room
    // reports the result. A stop of another user carries on below.
    if (open != 0 && user.UserID != localId) {
        if (ForceOperateUserAV(bound))
            bound.audio->BroadUserAudio(userId, true);
        else
            bound.audio->ApplyOthersAudioRight(localId, userId, 0);
        return kOk;
    }
    // Only the state, and before the request: the room's answer may come on its own thread before
    // this call returns, and its word (broadcasting) must not be overwritten by this older one.
    const uint8_t state = open != 0 ? 1 : 0;
    // State 1 stands for asked but not yet broadcasting. An opening with 2 while the state is 1 is
    // therefore sent again, while one with 1 returns early above.
    bound.users->ModifyUser(userId, [state](meetingcore::RoomUserInfo& stored) { stored.Audio.State = state; });
    if (open != 0) {
        bound.audio->BroadUserAudio(userId, false);
    } else {
        // The own microphone stops at once, before the room's answer.
        if (userId == localId && bound.component) bound.component->PublishLocalMedia(AVMP_MEDIA_AUDIO, 0, false);
        bound.audio->StopBroadUserAudio(userId);
    }
    return kOk;
}

// Without a readable configuration the answer is the default that a fresh AppConfigParam carries.
bool MeetingAvShareImpl::AutoOpenRemoteAudio(const Bound& bound) const
{
    meetingcore::IAppConfig* config = bound.meeting ? bound.meeting->GetAppConfig() : nullptr;
    meetingcore::AppConfigParam* param = nullptr;
    if (!config || !config->GetAppConfigParamCopy(&param) || !param) return meetingcore::AppConfigParam().AutoOpen;
    const bool autoOpen = param->AutoOpen;
    config->FreeAppConfigParam(param, false);
    return autoOpen;
}

// With the automatic opening of remote audio off, the host's start and stop mute the user.
int MeetingAvShareImpl::MuteRemoteAudio(uint32_t userId, bool mute, const char* operation)
{
    const Held held(*this);
    const Bound& bound = held.bound;
    if (!bound.audio) return kFailed;
    const bool autoOpen = AutoOpenRemoteAudio(bound);
    QZLOG("MeetingAvShareImpl::%s name auto_open_remote_audio=%d\n", operation, autoOpen ? 1 : 0);
    // With automatic opening on, the mute is left unchanged and the caller still gets kOk.
    if (!autoOpen) bound.audio->MuteRemoteAudio(userId, mute);
    return kOk;
}

int MeetingAvShareImpl::StartRemoteAudio(uint32_t userId)
{
    return MuteRemoteAudio(userId, false, "StartRemoteAudio");
}

int MeetingAvShareImpl::StopRemoteAudio(uint32_t userId)
{
    return MuteRemoteAudio(userId, true, "StopRemoteAudio");
}

// Adds or removes this object as a sink of the local capture; its audio then arrives in
// OnAudioData.
int MeetingAvShareImpl::SetAudioDataSkin(bool on)
{
    const Bound bound = Snapshot();
    meetingcore::IAppComponent* app = bound.meeting ? bound.meeting->GetAppComponent() : nullptr;
    meetingcore::AppAVDevice* local = app ? app->GetLocalAVDevice() : nullptr;
    IAudioDevice* device = local ? local->GetAudioDevice() : nullptr;
    if (!device) {
        QZLOG("MeetingAvShareImpl::SetAudioDataSkin device is null\n");
        return kFailed;
    }
    // Any result other than 0 counts as a failure, including positive HRESULT values that the
    // usual success test would accept.
    const HRESULT hr = on ? device->AddDataSink(this, AUDIO_SINK_LOCAL_CAPTURE) : device->RemoveDataSink(this);
    return hr != 0 ? kFailed : kOk;
}

// Follows the same order as BroadcastAudio, with the channel resolved first and two extra answers
// for a camera that is not among the user's channels.
int MeetingAvShareImpl::BroadcastVideo(uint32_t userId, uint8_t channel, uint8_t open)
{
    const Held held(*this);
    const Bound& bound = held.bound;
    const uint32_t localId = LocalUserId();
    // The own channel's record and request under the lock: see m_republishLock.
    std::unique_lock<std::recursive_mutex> own(m_republishLock, std::defer_lock);
    if (userId == localId) own.lock();
    if (!bound.video) {
        // The room let go of as the session was lost: the stop is one during the loss (which
        // tells the host, so no lock of ours may be held).
        if (own.owns_lock()) own.unlock();
        const int lost = open == 0 ? StopVideoWhileLost(userId, channel) : kNotLost;
        return lost == kNotLost ? kFailed : lost;
    }
    meetingcore::RoomUserInfo user;
    if (!CopyUser(bound.users, userId, user)) return kUserUnknown;
    channel = ResolveChannel(user, channel);
    // Done before the channel is looked up, so a noted reopening is cancelled even if the room no
    // longer lists the camera.
    if (open == 0 && userId == localId) ForgetRepublish(false, channel);
    auto found = user.Video.find(channel);
    if (found == user.Video.end()) {
        // Only the local user can get the one-camera answer, because the test asks this machine's
        // devices; for others a missing channel is simply unknown.
        if (userId != localId || !SecondCameraRefused(bound, user, channel)) return kChannelUnknown;
        QZLOG("MeetingAvShareImpl::BroadcastVideo: camera %d is not a channel, the room allows one camera.\n",
              static_cast<int>(channel));
        return kOneCameraRoom;
    }
    if (open == found->second.State) return kOk;
    if (user.UserID == localId) {
        // Only the state, and before the request, as for the microphone: a loss noted before the
        // room's answer sees the user's word, not the camera as it was.
        const uint8_t state = open != 0 ? 1 : 0;
        bound.users->ModifyUser(userId, [channel, state](meetingcore::RoomUserInfo& stored) {
            // Looked up again in the stored record, since the channel may have gone since the copy
            // was taken.
            if (auto kept = stored.Video.find(channel); kept != stored.Video.end()) kept->second.State = state;
        });
    }
    if (open == 0) {
        // The own camera stops at once, before the room's answer.
        if (userId == localId && bound.component) bound.component->PublishLocalMedia(AVMP_MEDIA_VIDEO, channel, false);
        bound.video->StopBroadUserVideo(userId, channel);
    } else if (user.UserID == localId) {
        bound.video->BroadUserVideo(userId, channel, false);
    } else if (ForceOperateUserAV(bound)) {
        // The last argument is true only for this forced opening of another user's camera; the own
        // camera is requested with false.
        bound.video->BroadUserVideo(userId, channel, true);
    } else {
        // Without the force flag the local user, as source, asks for the right to open the camera
        // of the destination user. The request names just this one channel.
        meetingcore::ApplyAVRightInfo info;
        info.DstUserID = userId;
        info.SrcUserID = localId;
        info.Video.emplace(found->first, found->second);
        bound.video->ApplyBroadOtherVideo(info);
    }
    return kOk;
}

// An explicit channel is returned unchanged. For the default one, a DefVideoDevID of 3 gives 3,
// and -1 gives the first entry in Video. A user without cameras gives 0, which the callers' lookup
// then reports as unknown.
uint8_t MeetingAvShareImpl::ResolveChannel(const meetingcore::RoomUserInfo& user, uint8_t channel)
{
    if (channel != kDefaultChannel) return channel;
    if (user.DefVideoDevID >= 0) return static_cast<uint8_t>(user.DefVideoDevID);
    return user.Video.empty() ? 0 : static_cast<uint8_t>(user.Video.begin()->first);
}

bool MeetingAvShareImpl::SecondCameraRefused(const Bound& bound, const meetingcore::RoomUserInfo& local, uint8_t channel)
{
    // A camera of this machine that the room keeps out because the user has one already.
    if (local.Video.empty() || !bound.component || !bound.meeting) return false;
    // Only the success of the call matters, so no details are requested: it fails for a channel
    // that is no device of this machine, and the caller then reports an unknown channel.
    if (!bound.component->GetVideoDeviceInfo(channel, nullptr, nullptr, nullptr, nullptr)) return false;
    return !meetingcore::MultiVideoRoom(bound.meeting->GetDataContainer());
}

// Serves both kinds of view: previews pass user 0 and remote views the real id. Channel type 1
// gets display mode 3 and the other types mode 2. The renderer is not set here.
meetingcore::VideoViewParam MeetingAvShareImpl::MakeView(uint32_t userId, uint8_t channelType, uint8_t channel,
                                                         uintptr_t window) const
{
    meetingcore::VideoViewParam view;
    view.local = 1;
    view.show = 1;
    view.channel = channel;
    view.userId = static_cast<int32_t>(userId);
    view.displayMode = channelType == 1 ? 3 : 2;
    view.window = window;
    return view;
}

int MeetingAvShareImpl::StartLocalVideoPreview(uint8_t channel, uintptr_t window)
{
    const Bound bound = Snapshot();
    if (!bound.component) return kFailed;
    meetingcore::RoomUserInfo local;
    const int check = CheckChannel(bound.users, LocalUserId(), channel, &local);
    if (check != kOk) return check;
    {
        std::lock_guard<std::recursive_mutex> guard(m_localLock);
        // A second start leaves the first preview and its window in place; to change the window,
        // stop the preview first.
        if (m_localViews.count(channel)) return kOk;
    }
    meetingcore::VideoViewParam view = MakeView(0, local.Video[channel].Type, channel, window);
    // Created without m_localLock held, so that the map is not blocked while the component works.
    // The insertion below settles a race between two starts.
    if (bound.component->CreateLocalVideoView(&view, &m_renderNotify) == 0) return kFailed;
    bool kept = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_localLock);
        kept = m_localViews.emplace(channel, view).second;
    }
    // Another start of the same channel got there first: one view per channel.
    if (!kept) bound.component->DestroyVideoView(&view, false);
    return kOk;
}

int MeetingAvShareImpl::StopLocalVideoPreview(uint8_t channel)
{
    const Bound bound = Snapshot();
    if (!bound.component) return kFailed;
    meetingcore::VideoViewParam view;
    {
        std::lock_guard<std::recursive_mutex> guard(m_localLock);
        auto found = m_localViews.find(channel);
        if (found == m_localViews.end()) return kOk;
        // Taken out of the map under the lock before it is destroyed, so two stops at once cannot
        // destroy one view twice.
        view = found->second;
        m_localViews.erase(found);
    }
    bound.component->DestroyVideoView(&view, false);
    return kOk;
}

// Opens a remote user's camera in the window. An already open view keeps its window and gives kOk,
// and a user or channel missing from the store is refused before anything is created.
int MeetingAvShareImpl::StartCheckVideoView(uint32_t userId, uint8_t channel, uintptr_t window)
{
    const Held held(*this);
    const Bound& bound = held.bound;
    if (!bound.video) return kFailed;
    meetingcore::RoomUserInfo user;
    const int check = CheckChannel(bound.users, userId, channel, &user);
    if (check != kOk) return check;
    const RemoteKey key{userId, channel};
    {
        std::lock_guard<std::recursive_mutex> guard(m_remoteLock);
        if (m_remoteViews.count(key)) return kOk;
    }
    meetingcore::VideoViewParam view = MakeView(userId, user.Video[channel].Type, channel, window);
    // The view goes into the map after this call, because the opening works on it through the
    // pointer and SavePicture later needs the renderer from the stored copy.
    if (!bound.video->OpenVideoView(&view, &m_renderNotify)) return kFailed;
    bool kept = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_remoteLock);
        kept = m_remoteViews.emplace(key, view).second;
    }
    // Another start won the race. The extra view is closed and the video flag left to the start
    // whose view was kept.
    if (!kept) {
        bound.video->CloseVideoView(&view);
        return kOk;
    }
    bound.users->SetUserVideoFlag(userId, channel, 1);
    return kOk;
}

int MeetingAvShareImpl::StopCheckVideoView(uint32_t userId, uint8_t channel)
{
    const Held held(*this);
    const Bound& bound = held.bound;
    if (!bound.video) return kFailed;
    meetingcore::VideoViewParam view;
    {
        std::lock_guard<std::recursive_mutex> guard(m_remoteLock);
        auto found = m_remoteViews.find(RemoteKey{userId, channel});
        // Without a view there is nothing to close, and the video flag is left untouched.
        if (found == m_remoteViews.end()) return kOk;
        view = found->second;
        m_remoteViews.erase(found);
    }
    bound.video->CloseVideoView(&view);
    if (bound.users) bound.users->SetUserVideoFlag(userId, channel, 0);
    return kOk;
}

// The user and channel checked, then `change` runs on the remote view (null without one) with the
// view map held across the lower layer's call.
template <typename Fn>
int MeetingAvShareImpl::WithRemoteView(bool bound, uint32_t userId, uint8_t channel, Fn&& change)
{
    // The argument only says whether the caller has the component or action that its change will
    // use.
    if (!bound) return kFailed;
    // Checked before m_remoteLock is taken, so the user store is not called with the view map
    // locked.
    const int check = CheckChannel(Snapshot().users, userId, channel);
    if (check != kOk) return check;
    std::lock_guard<std::recursive_mutex> guard(m_remoteLock);
    auto found = m_remoteViews.find(RemoteKey{userId, channel});
    // The pointer refers into the map and holds good only while the lock does, so the change must
    // not keep it after returning.
    return change(found == m_remoteViews.end() ? nullptr : &found->second);
}

int MeetingAvShareImpl::PauseVideo(uint32_t userId, uint8_t channel, bool pause)
{
    meetingcore::AVShareComponent* component = Snapshot().component;
    const bool remote = userId != LocalUserId();
    return WithRemoteView(component != nullptr, userId, channel, [&](meetingcore::VideoViewParam* view) {
        // Without an open view nothing is paused and the answer is still kOk.
        if (view) component->PauseVideo(view, remote, pause);
        return kOk;
    });
}

int MeetingAvShareImpl::SetDisplayMode(uint32_t userId, uint8_t channel, int32_t mode)
{
    const Held held(*this);
    meetingcore::IMeetingVideoShareAction* video = held.bound.video;
    return WithRemoteView(video != nullptr, userId, channel, [&](meetingcore::VideoViewParam* view) {
        if (view) {
            // Written to the stored view itself, so later calls that pass this view carry the new
            // mode too.
            view->displayMode = mode;
            video->SetVideoDisplayMode(view);
        }
        return kOk;
    });
}

// Works in two steps. The relay's list of observed streams changes first, under the view map's
// lock, and then the component's sink is set or cleared. Switching off therefore stops the frames
// to the host before the sink goes.
int MeetingAvShareImpl::SetVideoFrameDataObserver(uint32_t userId, uint8_t channel, bool on)
{
    meetingcore::AVShareComponent* component = Snapshot().component;
    FrameSinkRelay* relay = FrameSinkRelay::Instance();
    const FrameSinkRelay::Key key{userId, channel};
    const meetinginside::MeetingToken meeting = Meeting();
    const int known = WithRemoteView(component != nullptr, userId, channel, [&](meetingcore::VideoViewParam* view) {
        // A stream can be observed only while its remote view is open.
        if (!view) return kChannelUnknown;
        // Under the view map's lock, which the leave takes before it takes its observations back:
        // none is made after it.
        if (m_left.load()) return kFailed;
        if (!on) {
            relay->Forget(key, meeting);
            return kOk;
        }
        return relay->Observe(key, meeting) ? kOk : kFailed;
    });
    if (known != kOk) return known;
    // Outside the view map's lock: letting the sink go waits for a frame being handed to it on
    // another thread, whose observer may call in here.
    if (component->SetUserVideoFrameDataSkin(userId, channel, 0, AVMP_MEDIA_VIDEO, on ? relay : nullptr)) return kOk;
    // The sink was refused, so the observation made above is taken back; otherwise the relay would
    // list a stream that sends it nothing.
    if (on) relay->Forget(key, meeting);
    return kFailed;
}

// Returns the path of the written picture, or an empty string on failure. The picture comes from
// the renderer of an open remote view, so a user who is not being viewed gives none.
std::u16string MeetingAvShareImpl::SavePicture(uint32_t userId, uint8_t channel, const std::u16string& folder,
                                               const std::u16string& name)
{
    const Bound bound = Snapshot();
    meetingcore::RoomUserInfo user;
    if (!CopyUser(bound.users, userId, user)) return {};
    meetingcore::VideoViewParam view;
    {
        std::lock_guard<std::recursive_mutex> guard(m_remoteLock);
        auto found = m_remoteViews.find(RemoteKey{userId, channel});
        if (found == m_remoteViews.end()) return {};
        // A copy is enough here, and it keeps the map unlocked during the file work below.
        view = found->second;
    }
    std::u16string dir = folder;
    if (dir.empty()) {
        meetingcore::IAppConfig* config = bound.meeting ? bound.meeting->GetAppConfig() : nullptr;
        const char16_t* data = config ? config->GetDataPath() : nullptr;
        commonutil::JoinPath(dir, data ? data : u"", u"Video Picture");
    }
    if (!meetinginside::IsDirectory(dir)) commonutil::CreateDirectoryRecursive(dir.c_str());
    // Tested again instead of relying on the creation's result: what counts is that the folder
    // exists now, whoever made it.
    if (!meetinginside::IsDirectory(dir)) {
        QZLOGW(u"MeetingAvShareImpl::SavePicture path not exist %s.\n", dir.c_str());
        return {};
    }
    std::u16string file = name;
    if (file.empty()) {
        meetingcore::RoomInfo room;
        if (m_holder && m_holder->dataContainer) room = m_holder->dataContainer->GetRoomInfo();
        // The name is built from the user's display name, the room's name and the current time.
        // Without a data container the room's name is that of an empty record.
        file = meetinginside::StampedFileName(user.Contact.DisplayName, room.Name, std::time(nullptr), u".bmp");
    }
    const std::u16string path = meetinginside::LocalFilePath(dir, file);
    // A path no longer than the folder plus one separator holds no file name. With a folder of 10
    // characters, the path needs at least 12.
    if (file.empty() || path.size() <= dir.size() + 1) {
        QZLOGW(u"MeetingAvShareImpl::SavePicture name fail %s.\n", file.c_str());
        return {};
    }
    void* object = nullptr;
    // The snapshot interface is optional for a renderer, so its absence is an ordinary failure.
    if (!view.renderer || view.renderer->QueryInterface(IID_IVideoViewSnapshot, &object) < 0 || !object) {
        QZLOG("MeetingAvShareImpl::SavePicture the renderer takes no pictures.\n");
        return {};
    }
    auto* snapshot = static_cast<IVideoViewSnapshot*>(object);
    const HRESULT hr = snapshot->SaveViewPicture(view.renderId, commonutil::ToUtf8(path).c_str());
    // QueryInterface added a reference, which is given back here before the result is examined, so
    // both outcomes release it.
    snapshot->Release();
    if (hr != 0) {
        // Nothing was written (no frame yet, a folder that takes no file): no path to report.
        QZLOGW(u"MeetingAvShareImpl::SavePicture %s failed: %d.\n", path.c_str(), static_cast<int>(hr));
        return {};
    }
    return path;
}

bool MeetingAvShareImpl::HasLocalPreview(uint8_t channel) const
{
    std::lock_guard<std::recursive_mutex> guard(m_localLock);
    return m_localViews.count(channel) != 0;
}

bool MeetingAvShareImpl::HasRemoteView(uint32_t userId, uint8_t channel) const
{
    std::lock_guard<std::recursive_mutex> guard(m_remoteLock);
    return m_remoteViews.count(RemoteKey{userId, channel}) != 0;
}

void MeetingAvShareImpl::DestroyLocalPreviews(meetingcore::AVShareComponent* component)
{
    std::map<uint8_t, meetingcore::VideoViewParam> views;
    {
        std::lock_guard<std::recursive_mutex> guard(m_localLock);
        // The swap empties the map in one step, so the component is called without the lock and a
        // concurrent stop no longer finds these views.
        views.swap(m_localViews);
    }
    if (!component) return;
    const uint32_t localId = LocalUserId();
    for (auto& entry : views) {
        // The observation ends before its view is destroyed, under the same user and channel key
        // that the relay uses.
        FrameSinkRelay::Instance()->Forget(FrameSinkRelay::Key{localId, entry.first}, Meeting());
        component->DestroyVideoView(&entry.second, false);
    }
}

// Detach passes true for report, so the store and the host see each viewed channel stop; UnInit
// passes false and the views close without events.
void MeetingAvShareImpl::CloseRemoteViews(const Bound& bound, bool report)
{
    std::map<RemoteKey, meetingcore::VideoViewParam> views;
    {
        std::lock_guard<std::recursive_mutex> guard(m_remoteLock);
        views.swap(m_remoteViews);
    }
    // The host's observations of these streams end at once, this object's meeting's only: the
    // processor's sink stays the relay, which hands on nothing unobserved, so nothing waits for a
    // frame being handed to the host on another thread (the observer may wait for the leave), and
    // nothing the next meeting observes of the same members is touched.
    FrameSinkRelay::Instance()->ForgetAll(Meeting());
    for (auto& entry : views) {
        const uint32_t userId = entry.first.first;
        const uint8_t channel = entry.first.second;
        if (bound.video) bound.video->CloseVideoView(&entry.second);
        if (!report) continue;
        if (bound.users) {
            bound.users->SetUserVideoFlag(userId, channel, 0);
            bound.users->SetUserVideoState(userId, channel, 0);
        }
        meetinginside::RaiseRemotePubVideo(userId, channel, 0);
    }
}

// Called with the captured audio once SetAudioDataSkin has added this object as a sink. The answer
// is 0 whether or not the host received the data.
int32_t MeetingAvShareImpl::OnAudioData(const uint8_t* data, uint32_t length, int32_t kind)
{
    meetinginside::RaiseLocalAudio(data, length, kind);
    return 0;
}

void MeetingAvShareImpl::FollowVideoState(uint32_t userId, uint8_t channel, uint8_t state)
{
    meetingcore::AVShareComponent* component = Snapshot().component;
    if (!component) return;
    if (userId == LocalUserId()) {
        // The own camera sends only in state 2; an application still waiting for its answer (1)
        // and a stop (0) both keep it off.
        component->PublishLocalMedia(AVMP_MEDIA_VIDEO, channel, state == 2);
        return;
    }
    // The view stays; its stream is received while the channel is published (its subscription
    // ends otherwise, as a remote user's sound does).
    std::lock_guard<std::recursive_mutex> guard(m_remoteLock);
    auto found = m_remoteViews.find(RemoteKey{userId, channel});
    // A user without an open view has no stream to switch. When a view is opened later,
    // OpenVideoView deals with it.
    if (found != m_remoteViews.end()) component->RecvVideo(&found->second, state == 2 ? 2 : 0);
}

void MeetingAvShareImpl::FollowAudioState(uint32_t userId, uint8_t state)
{
    meetingcore::AVShareComponent* component = Snapshot().component;
    // Only the own microphone is switched here; for other users the notification leads to the host
    // event alone.
    if (component && userId == LocalUserId()) component->PublishLocalMedia(AVMP_MEDIA_AUDIO, 0, state == 2);
}

// The stream is switched before the event is raised, so the media already follows the new state
// when the host hears of it. The other room notifications below keep this order.
void MeetingAvShareImpl::OnRemoteVideoStarted(uint32_t userId, uint8_t channel)
{
    FollowVideoState(userId, channel, 2);
    RaiseRoomPubVideo(Meeting(), userId, channel, 2);
}

void MeetingAvShareImpl::OnRemoteVideoStopped(uint32_t userId, uint8_t channel)
{
    FollowVideoState(userId, channel, 0);
    RaiseRoomPubVideo(Meeting(), userId, channel, 0);
}

// State 1 reaches the host as an application under way, while the media is treated as stopped
// until the started notification comes.
void MeetingAvShareImpl::OnRemoteVideoApplying(uint32_t userId, uint8_t channel)
{
    FollowVideoState(userId, channel, 1);
    RaiseRoomPubVideo(Meeting(), userId, channel, 1);
}

// The device lists are not passed on; the host learns only that something changed. The event does
// not go through RoomEventHold, so it is not kept back until the room's entry is told.
void MeetingAvShareImpl::OnVideoDeviceChange(const std::vector<meetingcore::VideoDeviceRecord>&,
                                             const std::vector<meetingcore::VideoDeviceRecord>&)
{
    XV_SDK::SdkNotify::Instance()->RaiseVideoEvent(
        [](XV_SDK::IVideoEventHandler& handler) { handler.onVideoCapDeviceChange(); });
}

void MeetingAvShareImpl::OnRemoteAudioStarted(uint32_t userId)
{
    FollowAudioState(userId, 2);
    RaiseRoomPubAudio(Meeting(), userId, 2);
}

void MeetingAvShareImpl::OnRemoteAudioStopped(uint32_t userId)
{
    FollowAudioState(userId, 0);
    RaiseRoomPubAudio(Meeting(), userId, 0);
}

void MeetingAvShareImpl::OnRemoteAudioApplying(uint32_t userId)
{
    FollowAudioState(userId, 1);
    RaiseRoomPubAudio(Meeting(), userId, 1);
}

void MeetingAvShareImpl::OnAudioCapDeviceChange(const std::vector<std::u16string>&, const std::vector<std::u16string>&)
{
    XV_SDK::SdkNotify::Instance()->RaiseAudioEvent(
        [](XV_SDK::IAudioEventHandler& handler) { handler.onAudioCapDeviceChange(); });
}

void MeetingAvShareImpl::OnAudioPlayDeviceChange(const std::vector<std::u16string>&, const std::vector<std::u16string>&)
{
    XV_SDK::SdkNotify::Instance()->RaiseAudioEvent(
        [](XV_SDK::IAudioEventHandler& handler) { handler.onAudioPlayDeviceChange(); });
}
