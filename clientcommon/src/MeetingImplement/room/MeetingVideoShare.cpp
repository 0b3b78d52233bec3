/*
 * Connects video views, cameras and video polling with the room. View calls go to the AV
 * component, which treats the local user's camera and remote video differently. Rights, broadcast
 * states and parameters go out as room requests, and inbound messages are unpacked and passed to
 * listeners. Camera changes update three places in turn: the server, the listeners and the stored
 * local user. Users who query our video parameters are remembered in m_askers and get them again
 * when the cameras change, until they set parameters or are removed.
 */
#include "room/MeetingVideoShare.h"

#include "CommonUtil/QzCLogUtil.h"
#include "ConfigCenter.h"
#include "av/AVShareComponent.h"
#include "av/LocalVideoDevice.h"
#include "av/VideoChannelUtil.h"
#include "av/VideoViewParam.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "data/RolePermissionEngine.h"
#include "protocol/CommandPayloads.h"
#include "protocol/MeetingChatProtocol.h"
#include "protocol/MeetingDeviceRelayProtocol.h"
#include "protocol/MeetingRightsProtocol.h"
#include "protocol/MeetingVideoPollingProtocol.h"
#include "protocol/RelayRecords.h"
#include "protocol/UserRecords.h"
#include "room/RoomFeatureUtil.h"
#include "session/SessionMsg.h"

#include <algorithm>

namespace meetingcore {

namespace {

// The three values serve as channel states in room requests and as the receive mode given to
// RecvVideo.
constexpr uint8_t kVideoClosed = 0;
constexpr uint8_t kVideoApplying = 1;
constexpr uint8_t kVideoBroadcast = 2;
// A local user with this terminal type gets no camera handling: LocalCameraUser and
// OnDefaultVideoDeviceChange both stop at it.
constexpr int32_t kTerminalType16 = 16;
// Counted in char16_t units, not bytes; it sizes the path and name buffers in
// AddVideoDeviceChannel.
constexpr size_t kDeviceTextLength = 256;
// System message telling a client without SVC that its settings were replaced by ours.
constexpr uint32_t kSysMsgNoSvc = 6;

AVShareComponent* AVShare(MeetingDataContainer* container)
{
    return container ? container->GetAVShareComponent() : nullptr;
}

// Reads the SVC switch from the configuration centre. A missing factory or a failed query gives 0,
// which OnSetVideoParamData takes as SVC being off.
int SvcConfigured(MeetingDataContainer* container)
{
    IComponentFactory* factory = container ? container->GetComponentFactory() : nullptr;
    void* object = nullptr;
    if (!factory || factory->QueryInterface(IID_IConfigCenter, &object) < 0 || !object) return 0;
    auto* center = static_cast<IConfigCenter*>(object);
    int svc = 0;
    center->GetInt("avcore.video.svc2.onoff", &svc);
    // QueryInterface handed out a counted reference, so it is released once the value has been
    // read.
    center->Release();
    return svc;
}

} // namespace

// Gives the local polling this object to work with; the destructor undoes it with UnInit.
MeetingRoom::MeetingVideoShare::MeetingVideoShare(MeetingDataContainer* container, MeetingRoom* room)
    : RoomFeature(container, room)
{
    if (MeetingLocalVideoPolling* polling = container ? container->GetLocalVideoPolling() : nullptr)
        polling->Init(this);
}

// Detaches from the polling first, so that it no longer works with an object whose members are
// going away.
MeetingRoom::MeetingVideoShare::~MeetingVideoShare()
{
    MeetingDataContainer* container = GetDataContainer();
    if (MeetingLocalVideoPolling* polling = container ? container->GetLocalVideoPolling() : nullptr) polling->UnInit();
    m_askers.Clear();
    m_svcAskers.Clear();
}

uint32_t MeetingRoom::MeetingVideoShare::LocalUserID() const
{
    MeetingUserManager* users = GetDataContainer() ? GetDataContainer()->GetUserManager() : nullptr;
    return users ? users->GetLocalUserID() : 0;
}

// ---- views ----

bool MeetingRoom::MeetingVideoShare::OpenVideoView(VideoViewParam* view, const WBASE_NOTIFY* notify)
{
    if (!view) return false;
    QZLOG("MeetingVideoShare::OpenVideoView:[param %d],[%d,%d],%d.\n", view ? 1 : 0, view->userId,
          static_cast<int>(view->channel), static_cast<int>(view->window));
    AVShareComponent* av = AVShare(GetDataContainer());
    if (!av) return false;
    // The local camera needs no receiving and is not paused here, so its view is finished once
    // created.
    if (static_cast<uint32_t>(view->userId) == LocalUserID()) return av->CreateLocalVideoView(view, notify) != 0;
    // A remote view must exist before video is requested for it, and a failed creation requests
    // none.
    if (!av->CreateRemoteVideoView(view, notify)) return false;
    av->RecvVideo(view, kVideoBroadcast);
    // A hidden view shows nothing, so its video waits.
    if (!view->show) av->PauseVideo(view, true, true);
    return true;
}

void MeetingRoom::MeetingVideoShare::SetVideoNotify(VideoViewParam* view, const WBASE_NOTIFY* notify)
{
    if (!view) return;
    QZLOG("MeetingVideoShare::SetVideoNotify:[param %d],[%d,%d],%d.\n", 1, view->userId,
          static_cast<int>(view->channel), static_cast<int>(view->window));
    if (AVShareComponent* av = AVShare(GetDataContainer())) av->SetRenderNotify(view, notify);
}

// Undoes OpenVideoView: lifts a pause, stops receiving for a remote user, then destroys the view.
// Destruction comes last because the calls before it still use the view.
void MeetingRoom::MeetingVideoShare::CloseVideoView(VideoViewParam* view)
{
    if (!view) return;
    QZLOG("MeetingVideoShare::CloseVideoView:[param %d],[%d,%d],%d.\n", 1, view->userId,
          static_cast<int>(view->channel), static_cast<int>(view->window));
    AVShareComponent* av = AVShare(GetDataContainer());
    if (!av) return;
    const bool remote = static_cast<uint32_t>(view->userId) != LocalUserID();
    // The final false means not paused, so a view closed while hidden leaves no pause behind.
    av->PauseVideo(view, remote, false);
    if (remote) av->RecvVideo(view, kVideoClosed);
    av->DestroyVideoView(view, remote);
}

// Passes on the view's visibility but leaves its video running or paused as it was; ShowVideoView
// does both.
void MeetingRoom::MeetingVideoShare::UpdateVideoView(VideoViewParam* view)
{
    if (!view) return;
    QZLOG("MeetingVideoShare::UpdateVideoView:[param %d],[%d,%d],%d,%d.\n", 1, view->userId,
          static_cast<int>(view->channel), static_cast<int>(view->window), static_cast<int>(view->show));
    if (AVShareComponent* av = AVShare(GetDataContainer())) av->ShowVideoView(view);
}

void MeetingRoom::MeetingVideoShare::ShowVideoView(VideoViewParam* view)
{
    if (!view) return;
    QZLOG("MeetingVideoShare::ShowVideoView:[param %d],[%d,%d],%d,%d.\n", 1, view->userId,
          static_cast<int>(view->channel), static_cast<int>(view->window), static_cast<int>(view->show));
    UpdateVideoView(view);
    // The pause follows visibility: show 0 pauses the video and any other value resumes it. The
    // middle argument is true for a remote user's view.
    if (AVShareComponent* av = AVShare(GetDataContainer()))
        av->PauseVideo(view, static_cast<uint32_t>(view->userId) != LocalUserID(), view->show == 0);
}

void MeetingRoom::MeetingVideoShare::SetVideoDisplayMode(VideoViewParam* view)
{
    if (!view) return;
    QZLOG("MeetingVideoShare::SetVideoDisplayMode:[param %d],[%d,%d],%d,%d,%d.\n", 1, view->userId,
          static_cast<int>(view->channel), static_cast<int>(view->window), static_cast<int>(view->show),
          view->displayMode);
    if (AVShareComponent* av = AVShare(GetDataContainer())) av->SetVideoDisplayMode(view);
}

void MeetingRoom::MeetingVideoShare::SetAllVideoBackground(int group, bool background)
{
    if (AVShareComponent* av = AVShare(GetDataContainer())) av->SetAllVideoBackground(group, background);
}

// ---- broadcast and rights ----

void MeetingRoom::MeetingVideoShare::BroadUserVideo(uint32_t userId, uint8_t channel, bool broadcast)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingVideoShare::BroadUserVideo");
    // A false broadcast does not close the channel but puts it in the applying state, 1; closing
    // it takes StopBroadUserVideo.
    GetRoom()->SetRoomUserVideoShareState(userId, channel, broadcast ? kVideoBroadcast : kVideoApplying);
}

void MeetingRoom::MeetingVideoShare::StopBroadUserVideo(uint32_t userId, uint8_t channel)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingVideoShare::StopBroadUserVideo");
    GetRoom()->SetRoomUserVideoShareState(userId, channel, kVideoClosed);
}

// The info comes by reference, so the pointer passed on is never null and the room's null check
// does not apply to this path.
void MeetingRoom::MeetingVideoShare::AnswerApplyVideoRight(const ApplyAVRightInfo& info)
{
    GetRoom()->SetAnswerApplyVideoRight(&info);
}

void MeetingRoom::MeetingVideoShare::ApplyBroadOtherVideo(const ApplyAVRightInfo& info)
{
    GetRoom()->SetApplyOthresVideoRight(&info);
}

void MeetingRoom::MeetingVideoShare::ApplyViewOtherVideo(const ApplyAVRightInfo& info)
{
    GetRoom()->SetApplyViewOthersVideo(&info);
}

// ---- parameter exchange ----

void MeetingRoom::MeetingVideoShare::QueryVideoParam(uint32_t srcUserId, uint32_t dstUserId)
{
    SendWhileStarted(GetRoom(), WriteQueryVideoParamMsg, srcUserId, dstUserId);
}

void MeetingRoom::MeetingVideoShare::SendVideoParam(uint32_t srcUserId, uint32_t dstUserId,
                                                    const RemoteVideoParam& param)
{
    SendWhileStarted(GetRoom(), WriteSendVideoParamMsg, srcUserId, dstUserId, param);
}

void MeetingRoom::MeetingVideoShare::SetVideoParam(uint32_t srcUserId, uint32_t dstUserId, const VideoParam& param,
                                                   int enableQos)
{
    SendWhileStarted(GetRoom(), WriteSetVideoParamMsg, srcUserId, dstUserId, param, static_cast<int32_t>(enableQos));
}

// Goes to the local config alone; nothing is sent to the server from here.
void MeetingRoom::MeetingVideoShare::SetVideoOSDParam(const VideoOSDParam& param)
{
    if (IMeetingConfig* config = GetDataContainer() ? GetDataContainer()->GetMeetingConfig() : nullptr)
        config->SetVideoOSDParam(&param);
}

void MeetingRoom::MeetingVideoShare::SendSysMsg(uint32_t userId)
{
    SendWhileStarted(GetRoom(), WriteSendSysMsgReq, userId);
}

// Answers a user who asks for our video parameters and remembers that user for later camera
// changes. The flag in the query says whether the asker can do SVC, which OnSetVideoParamData
// needs later.
void MeetingRoom::MeetingVideoShare::OnQueryVideoParamData(uint32_t srcUserId, uint32_t dstUserId,
                                                           const std::shared_ptr<SessionMsg>& message)
{
    // Stays false when the payload cannot be read; the query is still answered, and the asker
    // counts as one without SVC.
    bool svc = false;
    LogIfUndelivered(DispatchRelay<kRelayQueryVideoParam>(message, [&](bool& flag) { svc = flag; }),
                     "MeetingVideoShare::OnQueryVideoParamData");
    AVShareComponent* av = AVShare(GetDataContainer());
    if (!av) return;
    RemoteVideoParam param;
    av->BuildRemoteVideoParam(&param);
    // The IDs change places for the way back: a query from 7 to 3 is answered from 3 to 7.
    SendVideoParam(dstUserId, srcUserId, param);
    // A query that names another ID than ours is answered, but its sender is not put on the lists.
    if (dstUserId != LocalUserID()) return;
    // When the list is full the asker has its answer but gets no later updates, and its SVC mark
    // is left untouched.
    if (!m_askers.Add(srcUserId)) {
        QZLOG("MeetingVideoShare::OnQueryVideoParamData: %zu askers already; %u is answered but not kept.\n",
              kMaxParamAskers, srcUserId);
        return;
    }
    // Asking again replaces the earlier mark, so a user who comes back without SVC is not taken
    // for one that has it.
    if (svc)
        m_svcAskers.Add(srcUserId);
    else
        m_svcAskers.Remove(srcUserId);
}

void MeetingRoom::MeetingVideoShare::OnRemoteVideoParamData(uint32_t srcUserId, const std::shared_ptr<SessionMsg>& message)
{
    LogIfUndelivered(DispatchRelay<kRelaySendVideoParam>(message,
                                                         [&](RemoteVideoParam& param) {
                                                             NotifyAll([&](IMeetingVideoShareNotify* listener) {
                                                                 listener->OnRemoteVideoParam(srcUserId, param);
                                                             });
                                                         }),
                     "MeetingVideoShare::OnRemoteVideoParamData");
}

// Handles a user's request to change our video settings. The record may be corrected in place
// before listeners see it; this method itself applies nothing to the camera.
void MeetingRoom::MeetingVideoShare::OnSetVideoParamData(uint32_t srcUserId, uint32_t dstUserId,
                                                         const std::shared_ptr<SessionMsg>& message)
{
    const bool delivered = DispatchRelay<kRelaySetVideoParam>(message, [&](RemoteConfigVideoParam& param) {
        // Both conditions are needed: an asker marked for SVC, or a local setting of 0, leaves the
        // requested values as they came.
        if (!m_svcAskers.Contains(srcUserId) && SvcConfigured(GetDataContainer()) != 0) {
            // The asker cannot follow our SVC layers: it is told so, and our own sizes stay.
            SendSysMsg(srcUserId);
            IMeetingConfig* config = GetDataContainer() ? GetDataContainer()->GetMeetingConfig() : nullptr;
            VideoParam* stored = nullptr;
            // If the config has settings for that camera, they replace the five requested values:
            // a request for width 1280 with 640 stored reaches listeners as 640. Without stored
            // settings the request passes unchanged, though the system message has been sent.
            if (config && config->GetVideoParamCopy(static_cast<uint8_t>(param.Video.CapDevId), &stored) && stored) {
                param.Video.Width = stored->Width;
                param.Video.Heigth = stored->Heigth;
                param.Video.Bitrate = stored->Bitrate;
                param.Video.FrameRate = stored->FrameRate;
                param.Video.Denoise = stored->Denoise;
                // The copy came from the config and goes back there, after the last field has been
                // read from it.
                config->FreeVideoParam(stored, false);
            }
        }
        NotifyAll([&](IMeetingVideoShareNotify* listener) { listener->OnRemoteConfigVideoParam(srcUserId, param); });
    });
    LogIfUndelivered(delivered, "MeetingVideoShare::OnSetVideoParamData");
    // Setting parameters ends the wait for updates, even if the payload was unreadable. The SVC
    // mark stays, so a second request without a new query is judged the same way.
    if (dstUserId == LocalUserID()) m_askers.Remove(srcUserId);
}

// Clears both lists; an ID left in m_askers would go on receiving our parameters at each camera
// change.
void MeetingRoom::MeetingVideoShare::RemoveUser(uint32_t userId)
{
    m_askers.Remove(userId);
    m_svcAskers.Remove(userId);
}

// ---- room state ----

void MeetingRoom::MeetingVideoShare::OnUserVideoStateChanged(uint32_t userId, const VideoChannelMap& channels)
{
    // Calls listeners for each channel in the map, without comparing with an earlier state, so an
    // unchanged channel is reported again. States other than the three known ones are skipped.
    for (const auto& entry : channels) {
        const uint8_t id = entry.second.ID;
        switch (entry.second.State) {
        case kVideoClosed:
            NotifyAll([&](IMeetingVideoShareNotify* listener) { listener->OnRemoteVideoStopped(userId, id); });
            break;
        case kVideoApplying:
            NotifyAll([&](IMeetingVideoShareNotify* listener) { listener->OnRemoteVideoApplying(userId, id); });
            break;
        case kVideoBroadcast:
            NotifyAll([&](IMeetingVideoShareNotify* listener) { listener->OnRemoteVideoStarted(userId, id); });
            break;
        default:
            break;
        }
    }
}

// Tells listeners alone; neither the server nor the stored user changes. The channel is looked up
// in user, so callers must call this before erasing it there.
void MeetingRoom::MeetingVideoShare::StopVideoDeviceChannel(const RoomUserInfo& user, uint8_t channelId)
{
    auto found = user.Video.find(channelId);
    if (found == user.Video.end()) return;
    const uint32_t userId = user.UserID;
    // An open channel is reported as stopped. A closed one is reported just when its Flag was set,
    // and a closed one without it ends quietly.
    if (found->second.State != kVideoClosed)
        NotifyAll([&](IMeetingVideoShareNotify* listener) { listener->OnRemoteVideoStopped(userId, channelId); });
    else if (found->second.Flag)
        NotifyAll([&](IMeetingVideoShareNotify* listener) { listener->OnVideoChannelFlagCleared(userId, channelId); });
}

// ---- polling ----

void MeetingRoom::MeetingVideoShare::QueryOperateBroadcastVideoPolling(bool take)
{
    OperateRightsData data;
    // Operation 1 takes the polling right and 0 gives it back. The outcome is not known on return,
    // as this just sends a query.
    data.Operation = take ? 1 : 0;
    data.RightType = 2;
    data.UserID = static_cast<int32_t>(LocalUserID());
    data.RightIndex = 0;
    GetRoom()->QueryOperateRights(&data);
}

void MeetingRoom::MeetingVideoShare::QueryVideoPollingList(bool server)
{
    // The server's list is a network request, while the local one comes from the polling object.
    // Listeners tell them apart by the first argument of OnVideoPollingList: 1 for the server, 0
    // for local.
    if (server) {
        SendWhileStarted(GetRoom(), WriteQueryVideoPollingListReq);
        return;
    }
    if (MeetingLocalVideoPolling* polling = GetDataContainer() ? GetDataContainer()->GetLocalVideoPolling() : nullptr)
        polling->RequestPollingList();
}

void MeetingRoom::MeetingVideoShare::OperateVideoPolling(int operation, const VideoPollingParam& param)
{
    // Type 0 is a polling run by this client and never reaches the server from here; the other
    // types are operated by request.
    if (param.Type == 0) {
        if (MeetingLocalVideoPolling* polling = GetDataContainer() ? GetDataContainer()->GetLocalVideoPolling() : nullptr)
            polling->OperateVideoPolling(operation, param);
        return;
    }
    SendWhileStarted(GetRoom(), WriteOperateVideoPollingReq, static_cast<int32_t>(operation), param);
}

void MeetingRoom::MeetingVideoShare::OnOperateBroadcastVideoPollingData(int32_t result, const OperateRightsData& data)
{
    OperateRightsData copy = data;
    NotifyAll([&](IMeetingVideoShareNotify* listener) { listener->OnOperateBroadcastVideoPolling(result, copy); });
}

void MeetingRoom::MeetingVideoShare::OnVideoPollingListData(const std::shared_ptr<SessionMsg>& message)
{
    LogIfUndelivered(DispatchRoomProperty<RPI_VIDEO_POLLING>(message,
                                                             [&](int32_t& result, std::list<VideoPollingParam>& list) {
                                                                 NotifyAll([&](IMeetingVideoShareNotify* listener) {
                                                                     // A nonzero result is passed on as true. The local
                                                                     // list in OnPollingList has no result of its own and
                                                                     // reports true each time.
                                                                     listener->OnVideoPollingList(1, list, result != 0);
                                                                 });
                                                             }),
                     "MeetingVideoShare::OnVideoPollingListData");
}

void MeetingRoom::MeetingVideoShare::OnVideoPollingStateData(const std::shared_ptr<SessionMsg>& message)
{
    LogIfUndelivered(DispatchReply<kCmdVideoPollingStateRsp>(message,
                                                             [&](VideoPollingState& state) {
                                                                 NotifyAll([&](IMeetingVideoShareNotify* listener) {
                                                                     listener->OnVideoPollingState(1, state);
                                                                 });
                                                             }),
                     "MeetingVideoShare::OnVideoPollingStateData");
}

void MeetingRoom::MeetingVideoShare::OnPollingList(const std::list<VideoPollingParam>& list)
{
    std::list<VideoPollingParam> copy = list;
    NotifyAll([&](IMeetingVideoShareNotify* listener) { listener->OnVideoPollingList(0, copy, true); });
}

void MeetingRoom::MeetingVideoShare::OnPollingEntry(const VideoPollingState* state)
{
    if (!state) return;
    // Listeners get a copy, so the polling's own entry is out of their reach.
    VideoPollingState copy = *state;
    NotifyAll([&](IMeetingVideoShareNotify* listener) { listener->OnVideoPollingState(0, copy); });
}

// ---- cameras ----

bool MeetingRoom::MeetingVideoShare::LocalCameraUser(RoomUserInfo* out)
{
    // Copies the local user and tells whether this client may offer cameras. The copy can be
    // filled although the answer is false, so callers must go by the return value.
    MeetingDataContainer* container = GetDataContainer();
    // Also proves that the AV component exists, which HandleAddedVideoDevices relies on when it
    // uses the component without a test.
    if (!container || !AVShare(container) || !CopyRoomUser(container->GetUserManager(), 0, out)) return false;
    if (out->TerminalType == kTerminalType16) return false;
    RolePermissionEngine* rights = container->GetRolePermissionEngine();
    return rights && rights->HasUserPermission(kPermissionVideoCanBeBroadcasted, out);
}

bool MeetingRoom::MeetingVideoShare::MultiCamera() { return MultiVideoRoom(GetDataContainer()); }

void MeetingRoom::MeetingVideoShare::OnVideoDeviceChange(const std::vector<VideoDeviceRecord>& added,
                                                         const std::vector<VideoDeviceRecord>& removed)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingVideoShare::OnVideoDeviceChange");
    // Removal comes first: in a single-camera room the old channel would otherwise still fill the
    // one place, and the new camera would be skipped.
    if (!removed.empty()) HandleRemovedVideoDevices(removed);
    // Runs even when added is empty, because it asks the AV component for the present devices
    // itself. A camera left out earlier can thus take the place of a removed one.
    HandleAddedVideoDevices();
    NotifyAll([&](IMeetingVideoShareNotify* listener) { listener->OnVideoDeviceChange(added, removed); });
    // Comes after both steps, so the askers get parameters built from the new set of cameras.
    SendParamToAskers();
}

void MeetingRoom::MeetingVideoShare::SendParamToAskers()
{
    AVShareComponent* av = AVShare(GetDataContainer());
    if (!av) return;
    RemoteVideoParam param;
    av->BuildRemoteVideoParam(&param);
    const uint32_t localId = LocalUserID();
    // The parameters are built once for all askers, and the loop runs over a snapshot rather than
    // the live list.
    for (uint32_t asker : m_askers.Snapshot()) SendVideoParam(localId, asker, param);
}

// Changes the stored user alone. Callers have tested the container and copied the local user from
// its manager before they get here.
void MeetingRoom::MeetingVideoShare::RemoveLocalChannel(uint8_t channelId)
{
    MeetingUserManager* users = GetDataContainer()->GetUserManager();
    users->ModifyUser(LocalUserID(), [channelId](RoomUserInfo& user) {
        VideoChannelUtil(false, user).RemoveVideoChannel(channelId);
    });
}

void MeetingRoom::MeetingVideoShare::HandleRemovedVideoDevices(const std::vector<VideoDeviceRecord>& removed)
{
    RoomUserInfo user;
    if (!LocalCameraUser(&user)) return;
    for (const VideoDeviceRecord& record : removed) {
        const auto id = static_cast<uint8_t>(record.id);
        VideoChannel channel;
        // A device that never had a channel, such as a second camera in a single-camera room,
        // needs no withdrawal.
        if (!VideoChannelUtil(true, user).GetVideoChannel(&channel, id)) continue;
        // The server is told first, then the listeners, then the store. The first two look the
        // channel up in user, so it is erased from that copy last; erased earlier, both would
        // return without doing anything.
        RemoveVideoDeviceChannel(user, id);
        StopVideoDeviceChannel(user, id);
        RemoveLocalChannel(id);
        user.Video.erase(id);
    }
}

void MeetingRoom::MeetingVideoShare::HandleAddedVideoDevices()
{
    RoomUserInfo user;
    if (!LocalCameraUser(&user)) return;
    AVShareComponent* av = AVShare(GetDataContainer());
    const bool multi = MultiCamera();
    std::vector<int32_t> ids;
    av->GetVideoDeviceIds(&ids);
    for (int32_t id : ids) {
        // A single-camera room stops at one channel. With devices 0 and 1 and no channel yet, 0 is
        // added, the refreshed copy has size 1, and the next pass ends the loop before 1.
        if (!multi && user.Video.size() == 1) break;
        const auto index = static_cast<uint8_t>(id);
        // Cameras that already have a channel are passed over, so repeated device events don't
        // announce them twice.
        if (user.Video.count(index)) continue;
        // With several cameras allowed, just the first into an empty map becomes the default; in a
        // single-camera room the one camera added always does.
        const bool makeDefault = multi ? user.Video.empty() : true;
        if (!AddVideoDeviceChannel(user, index, makeDefault)) continue;
        // AddVideoDeviceChannel has stored the new default by now, so a change event caused by
        // this call finds it already announced.
        if (makeDefault) av->SetDefaultVideoDevice(id);
        // The add changed the stored user, not this copy. Without a refresh the map would look
        // empty on the next pass, and the single-camera limit and the choice of default would both
        // fail.
        if (!CopyRoomUser(GetDataContainer()->GetUserManager(), 0, &user)) return;
    }
}

// Announces a camera as a closed channel and stores it for the local user at once, without waiting
// for the server. False means that the device could not be described and nothing was sent or
// stored.
bool MeetingRoom::MeetingVideoShare::AddVideoDeviceChannel(const RoomUserInfo& user, uint8_t deviceIndex,
                                                           bool makeDefault)
{
    AVShareComponent* av = AVShare(GetDataContainer());
    char16_t path[kDeviceTextLength] = {};
    char16_t name[kDeviceTextLength] = {};
    uint8_t type = 0;
    int32_t position = 0;
    if (!av || !av->GetVideoDeviceInfo(deviceIndex, &position, path, name, &type)) return false;
    VideoChannel channel;
    channel.ID = deviceIndex;
    channel.State = kVideoClosed;
    channel.Valid = 1;
    channel.Flag = 0;
    // Operation 1 announces a new channel; RemoveVideoDeviceChannel uses 3 to withdraw one.
    channel.Operation = 1;
    channel.Name = name;
    // The device path is kept in LocalText2, next to the name for display.
    channel.LocalText2 = path;
    channel.Type = type;
    const VideoChannelMap video{{deviceIndex, channel}};
    // Audio is null because just a camera changes. The default ID is always sent, so a camera that
    // is not to be the default repeats the user's present one.
    GetRoom()->SetUserAVInfo(user.UserID, nullptr, &video, makeDefault ? deviceIndex : user.DefVideoDevID);
    GetDataContainer()->GetUserManager()->ModifyUser(user.UserID, [&channel, makeDefault](RoomUserInfo& stored) {
        VideoChannelUtil(false, stored).UpdateVideoChannel(channel);
        if (makeDefault) stored.DefVideoDevID = channel.ID;
    });
    // True means described and stored; the request itself reports nothing back, and is dropped in
    // a room that is not started.
    return true;
}

// Withdraws the channel on the server's side alone. Listeners and the stored user are handled by
// StopVideoDeviceChannel and RemoveLocalChannel, which callers run next.
void MeetingRoom::MeetingVideoShare::RemoveVideoDeviceChannel(const RoomUserInfo& user, uint8_t channelId)
{
    VideoChannel channel;
    RoomUserInfo copy = user;
    if (!VideoChannelUtil(true, copy).GetVideoChannel(&channel, channelId)) return;
    channel.Operation = 3;
    const VideoChannelMap video{{channelId, channel}};
    // The -1 names no device as the default, where the other callers pass a camera's ID.
    GetRoom()->SetUserAVInfo(user.UserID, nullptr, &video, -1);
}

// Follows a change of default camera. With several cameras the channels stay and just the default
// ID is sent; with one, the old camera's channel is replaced by the new one's and its broadcast
// state is carried over.
void MeetingRoom::MeetingVideoShare::OnDefaultVideoDeviceChange(uint8_t deviceIndex)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingVideoShare::OnDefaultVideoDeviceChange");
    MeetingDataContainer* container = GetDataContainer();
    RoomUserInfo user;
    if (!container || !CopyRoomUser(container->GetUserManager(), 0, &user) || user.TerminalType == kTerminalType16)
        return;
    RolePermissionEngine* rights = container->GetRolePermissionEngine();
    if (!rights || !rights->HasUserPermission(kPermissionVideoCanBeBroadcasted, &user)) return;
    const bool multi = MultiCamera();
    // A camera added as the default asks the device to make it so, and the device's answer comes
    // back here: announced already, it is not withdrawn and added again.
    if (user.DefVideoDevID == deviceIndex &&
        (multi || (!user.Video.empty() && VideoChannelUtil(true, user).GetFirstVideoChannelID() == deviceIndex)))
        return;
    if (multi) {
        // An empty map, not a null pointer: SetUserAVInfo refuses null, and no channel changes
        // here.
        const VideoChannelMap noVideo;
        GetRoom()->SetUserAVInfo(user.UserID, nullptr, &noVideo, deviceIndex);
    } else {
        // Without a channel there is nothing to replace, and the stored default stays as it is
        // too.
        if (user.Video.empty()) return;
        const uint8_t first = VideoChannelUtil(true, user).GetFirstVideoChannelID();
        // Has to be read before the channel is erased below, as it decides whether the new camera
        // goes on broadcasting.
        const uint8_t state = user.Video[first].State;
        RemoveVideoDeviceChannel(user, first);
        StopVideoDeviceChannel(user, first);
        // StopVideoDeviceChannel told just the listeners; this sends the closed state of the old
        // channel to the server.
        StopBroadUserVideo(user.UserID, first);
        RemoveLocalChannel(first);
        user.Video.erase(first);
        AddVideoDeviceChannel(user, deviceIndex, true);
        // The new channel starts closed, so the old state is requested again. If camera 0 was
        // broadcasting (2) and 1 takes over, channel 1 is set to 2; an applying camera (1) passes
        // false and comes back as 1.
        if (state != kVideoClosed) BroadUserVideo(user.UserID, deviceIndex, state == kVideoBroadcast);
    }
    // Both branches end here. The single-camera branch may have stored the default already, but
    // not if AddVideoDeviceChannel failed to read the device.
    container->GetUserManager()->ModifyUser(user.UserID,
                                            [deviceIndex](RoomUserInfo& stored) { stored.DefVideoDevID = deviceIndex; });
}

} // namespace meetingcore
