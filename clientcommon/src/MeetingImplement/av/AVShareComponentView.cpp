// The AV share component's video views: local camera views, remote views and their render
// events, remote video reception, pausing and the background groups, and the frame sink.
#include "av/AVShareComponent.h"

#include "CommonUtil/QzCLogUtil.h"
#include "av/AVMPCall.h"
#include "av/AVShareRecordCopy.h"
#include "av/RenderNotifyUtil.h"
#include "data/MeetingDataContainer.h"

namespace meetingcore {

// Creates, positions, shows, pauses and destroys video views through render managers, and ties the
// remote ones to the receiving of their streams. Creating a view yields a nonzero render id, which
// the later calls need together with the renderer stored in the view. Render events come back as
// pump messages and reach the view's receiver through a notifier, one for the remote views and one
// for a local channel. Remote views also leave a record in m_renders, holding what is shown, what
// is received and the background group, so that a whole group can be hidden and restored later.
// The records and group states are guarded by m_viewLock, the notifiers by m_notifierLock.
std::shared_ptr<RenderNotifyUtil> AVShareComponent::MakeNotifier(uint32_t messageId)
{
    auto notifier = std::make_shared<RenderNotifyUtil>();
    // Both callers have checked m_pumpClient before coming here and hold m_notifierLock, so one
    // message id gets one notifier and one handler registration.
    m_pumpClient->MakeNotify(messageId, GetTargetKey(), notifier->Target());
    if (threadpump::IMsgPump* pump = m_pumpClient->GetMsgPump()) pump->AddMsgHandlerForId(messageId, this);
    return notifier;
}

// The channel is both the slot index and the offset of the message id: channel 2 uses slot 2 and
// MEETING_MSG_LOCAL_RENDER_NOTIFY_BASE + 2. A channel past the table gives null. With create
// false, an empty slot is returned as null and nothing is registered.
std::shared_ptr<RenderNotifyUtil> AVShareComponent::LocalNotifier(uint8_t channel, bool create)
{
    std::lock_guard<std::mutex> guard(m_notifierLock);
    if (channel >= m_localRenderNotifiers.size()) return nullptr;
    std::shared_ptr<RenderNotifyUtil>& slot = m_localRenderNotifiers[channel];
    if (!slot && create && m_pumpClient) slot = MakeNotifier(MEETING_MSG_LOCAL_RENDER_NOTIFY_BASE + channel);
    return slot;
}

// Remote views share this one notifier and are told apart by render id. It is made on the first
// call with create true and reused from then on.
std::shared_ptr<RenderNotifyUtil> AVShareComponent::RemoteNotifier(bool create)
{
    std::lock_guard<std::mutex> guard(m_notifierLock);
    if (!m_remoteRenderNotifier && create && m_pumpClient)
        m_remoteRenderNotifier = MakeNotifier(MEETING_MSG_REMOTE_RENDER_NOTIFY);
    return m_remoteRenderNotifier;
}

// The renderer decides which notifier applies, since a remote view carries m_renderManager and a
// local one its camera's own renderer. The view must be non-null and its renderer still set, so
// call this before the field is cleared.
std::shared_ptr<RenderNotifyUtil> AVShareComponent::NotifierOf(const VideoViewParam* view)
{
    if (view->renderer == m_renderManager) return RemoteNotifier(false);
    return LocalNotifier(view->channel, false);
}

void AVShareComponent::OnRenderNotify(uint32_t id, int32_t renderId, uintptr_t event)
{
    // Undoes the id arithmetic of LocalNotifier: an id of base + 2 leads back to channel 2. The
    // shared pointer keeps the notifier alive while Process runs, by which time m_notifierLock is
    // released, so a receiver may call back into the notifier lookups.
    std::shared_ptr<RenderNotifyUtil> notifier =
        id == MEETING_MSG_REMOTE_RENDER_NOTIFY
            ? RemoteNotifier(false)
            : LocalNotifier(static_cast<uint8_t>(id - MEETING_MSG_LOCAL_RENDER_NOTIFY_BASE), false);
    if (notifier) notifier->Process(renderId, event);
}

IVideoRenderManager* AVShareComponent::GetRenderManager()
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::GetRenderManager");
    return m_renderManager;
}

int32_t AVShareComponent::CreateLocalVideoView(VideoViewParam* view, const WBASE_NOTIFY* notify)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::CreateLocalVideoView");
    // Held to the end because record points into the device's own list, which must not change
    // while its renderer and device are being read.
    std::lock_guard<std::recursive_mutex> guard(m_deviceLock);
    const std::vector<VideoDeviceRecord>& records = m_localVideo.GetRecords();
    if (!view || records.empty()) {
        QZLOG("AVShareComponent::CreateLocalVideoView Fail.\n");
        return 0;
    }
    const VideoDeviceRecord* record = nullptr;
    for (const VideoDeviceRecord& candidate : records) {
        if (candidate.id == view->channel) {
            record = &candidate;
            break;
        }
    }
    // A camera without a notifier slot would have its events written past the table.
    if (!record || !record->render || view->channel >= kLocalRenderNotifierSlots) {
        QZLOG("AVShareComponent::CreateLocalVideoView Fail 2.\n");
        return 0;
    }
    std::shared_ptr<RenderNotifyUtil> notifier = LocalNotifier(view->channel, true);
    if (!notifier) {
        QZLOG("AVShareComponent::CreateLocalVideoView Fail 2.\n");
        return 0;
    }
    int32_t renderId = 0;
    // The notifier's target is handed over before the render id exists; the receiver is attached
    // by SetNotify once the id is known. An id still 0 afterwards means that no view was made, and
    // the renderer field is left as it was.
    record->render->CreateView(view->window, notifier->Target(), &renderId);
    view->renderId = renderId;
    if (renderId != 0) {
        notifier->SetNotify(renderId, notify);
        view->renderer = record->render;
        view->camera = record->device;
        view->local = 1;
        // Must follow the assignments of renderId and renderer, because SetVideoViewPos rejects a
        // view that lacks either.
        SetVideoViewPos(view, &view->rect);
        record->render->SetViewMode(renderId, view->displayMode);
    }
    QZLOG("AVShareComponent::CreateLocalVideoView [%d,%d] render id:%d, view:%d.\n", view->userId, view->channel,
          renderId, static_cast<int>(view->window));
    return renderId;
}

bool AVShareComponent::CreateRemoteVideoView(VideoViewParam* view, const WBASE_NOTIFY* notify)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::CreateRemoteVideoView");
    // The shared notifier is requested with create true only when there is both a view and a
    // render manager, so a call that cannot succeed registers no message handler.
    std::shared_ptr<RenderNotifyUtil> notifier = view && m_renderManager ? RemoteNotifier(true) : nullptr;
    if (!notifier) {
        QZLOG("AVShareComponent::CreateRemoteVideoView Fail.\n");
        return false;
    }
    int32_t renderId = 0;
    m_renderManager->CreateView(view->window, notifier->Target(), &renderId);
    view->renderId = renderId;
    if (renderId != 0) {
        notifier->SetNotify(renderId, notify);
        view->renderer = m_renderManager;
        view->camera = nullptr;
        view->local = 0;
        SetVideoViewPos(view, &view->rect);
        m_renderManager->SetViewMode(renderId, view->displayMode);
        // Local views get no such record in CreateLocalVideoView, so the background switch, which
        // walks the records, passes over them.
        AddRenderRecord(view);
    }
    QZLOG("AVShareComponent::CreateRemoteVideoView [%d,%d] render id:%d, view:%d.\n", view->userId, view->channel,
          renderId, static_cast<int>(view->window));
    return renderId != 0;
}

void AVShareComponent::AddRenderRecord(const VideoViewParam* view)
{
    if (!view || view->renderId == 0) return;
    std::lock_guard<std::recursive_mutex> guard(m_viewLock);
    // Adds the entry or reuses the one already under this render id. Setting the flags to kShown
    // alone also drops an earlier kReceiving, which RecvVideo sets again when reception starts.
    RenderRecord& record = m_renders[view->renderId];
    record.channel = view->channel;
    record.userId = view->userId;
    record.renderer = view->renderer;
    record.flags = RenderRecord::kShown;
}

// Turns the bits of mask on or off and leaves the others: clearing kReceiving from kShown |
// kReceiving leaves kShown. A view without a record is ignored.
void AVShareComponent::UpdateRenderFlags(const VideoViewParam* view, int32_t mask, bool set)
{
    if (!view) return;
    std::lock_guard<std::recursive_mutex> guard(m_viewLock);
    auto found = m_renders.find(view->renderId);
    if (found == m_renders.end()) return;
    // Copied on every update, whatever the mask, so the record follows a view that was moved to
    // another group.
    found->second.backgroundGroup = view->backgroundGroup;
    if (set)
        found->second.flags |= mask;
    else
        found->second.flags &= ~mask;
}

void AVShareComponent::RemoveRenderRecord(const VideoViewParam* view)
{
    if (!view) return;
    std::lock_guard<std::recursive_mutex> guard(m_viewLock);
    m_renders.erase(view->renderId);
}

// A group never switched counts as foreground. The lock is recursive, so callers already holding
// m_viewLock can ask and act on the answer before the state can change.
bool AVShareComponent::InBackground(int32_t group)
{
    std::lock_guard<std::recursive_mutex> guard(m_viewLock);
    auto found = m_backgroundGroups.find(group);
    return found != m_backgroundGroups.end() && found->second;
}

void AVShareComponent::SetRenderNotify(VideoViewParam* view, const WBASE_NOTIFY* notify)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SetRenderNotify");
    if (!view || view->renderId == 0 || !view->renderer) {
        QZLOG("AVShareComponent::SetRenderNotify Fail.\n");
        return;
    }
    if (std::shared_ptr<RenderNotifyUtil> notifier = NotifierOf(view)) notifier->SetNotify(view->renderId, notify);
}

void AVShareComponent::DestroyVideoView(VideoViewParam* view, bool removeRecord)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::DestroyVideoView");
    if (!view || view->renderId == 0 || !view->renderer) {
        QZLOG("AVShareComponent::DestroyVideoView Fail.\n");
        return;
    }
    // Detach the receiver first, so that it gets no events for a view being torn down. This also
    // has to precede the clearing of the renderer below, from which NotifierOf picks the notifier.
    if (std::shared_ptr<RenderNotifyUtil> notifier = NotifierOf(view)) notifier->SetNotify(view->renderId, nullptr);
    if (removeRecord) RemoveRenderRecord(view);
    view->renderer->DestroyView(view->renderId);
    QZLOG("AVShareComponent::DestroyVideoView [render:%p],%d.\n", static_cast<void*>(view->renderer),
          removeRecord ? 1 : 0);
    // With the id and renderer cleared, a second destroy, or any other call that checks them,
    // stops at its guard instead of reaching the renderer with a dead id.
    view->renderId = 0;
    view->renderer = nullptr;
    view->camera = nullptr;
}

void AVShareComponent::SetVideoViewPos(VideoViewParam* view, const VideoRect* rect)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SetVideoViewPos");
    if (!view || view->renderId == 0 || !view->renderer || !rect) {
        QZLOG("AVShareComponent::SetVideoViewPos Fail.\n");
        return;
    }
    // An empty area is not passed on, and the view keeps its previous rectangle. For example, left
    // 10 and right 10 is refused whatever the height.
    if (rect->left == rect->right || rect->top == rect->bottom) {
        QZLOG("AVShareComponent::SetVideoViewPos Zero Pos.\n");
        return;
    }
    view->renderer->SetViewRect(view->renderId, rect);
    QZLOG("AVShareComponent::SetVideoViewPos :[render:%p],[%d,%d,%d,%d].\n", static_cast<void*>(view->renderer),
          rect->left, rect->top, rect->right, rect->bottom);
}

void AVShareComponent::ShowVideoView(VideoViewParam* view)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::ShowVideoView");
    if (!view || view->renderId == 0 || !view->renderer) {
        QZLOG("AVShareComponent::ShowVideoView Fail.\n");
        return;
    }
    view->renderer->ShowView(view->renderId, view->show);
    QZLOG("AVShareComponent::ShowVideoView [%d,%d],render:%p, view:%d, render id:%d,show:%d.\n", view->userId,
          view->channel, static_cast<void*>(view->renderer), static_cast<int>(view->window), view->renderId,
          view->show);
    // A mask of 0 changes no flag; the call is made to refresh the background group in the record.
    // Hiding a view here therefore leaves kShown as it was.
    UpdateRenderFlags(view, 0, true);
    // Showing also binds the window and display mode again and lifts a pause, so a view paused
    // earlier starts drawing. Any value of show other than 1 stops after ShowView.
    if (view->show == 1) {
        view->renderer->SetViewWindow(view->renderId, view->window);
        view->renderer->SetViewMode(view->renderId, view->displayMode);
        view->renderer->PauseView(view->renderId, 0);
    }
}

void AVShareComponent::SetVideoDisplayMode(VideoViewParam* view)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SetVideoDisplayMode");
    if (!view || view->renderId == 0 || !view->renderer) {
        QZLOG("AVShareComponent::SetVideoDisplayMode Fail.\n");
        return;
    }
    QZLOG("AVShareComponent::SetVideoDisplayMode [%d,%d],render:%p, view:%d, render id:%d,show:%d.mode:%d\n",
          view->userId, view->channel, static_cast<void*>(view->renderer), static_cast<int>(view->window),
          view->renderId, view->show, view->displayMode);
    view->renderer->SetViewMode(view->renderId, view->displayMode);
}

void AVShareComponent::UpdateDraw(VideoViewParam* view)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::UpdateDraw");
    if (!view || view->renderId == 0 || !view->renderer) {
        QZLOG("AVShareComponent::UpdateDraw Fail.\n");
        return;
    }
    view->renderer->UpdateView(view->renderId);
}

void AVShareComponent::RecvVideo(VideoViewParam* view, uint8_t operation)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::RecvVideo");
    if (!view) return;
    QZLOG("AVShareComponent::RecvVideo [%d,%d] render id:%d, view:%d;state:%d.\n", view->userId, view->channel,
          view->renderId, static_cast<int>(view->window), operation);
    // Operation 2 starts reception and any other value stops it. A stop is not held back by the
    // publication check below.
    const bool start = operation == 2;
    const auto userId = static_cast<uint32_t>(view->userId);
    // Nothing of a camera is received before its owner publishes it; the room's state change
    // starts it then.
    if (start && !RemoteVideoPublished(userId, view->channel)) {
        QZLOG("AVShareComponent::RecvVideo [%d,%d] is not published: received once it is.\n", view->userId,
              view->channel);
        return;
    }
    // The flag records what was asked for, before the outcome of the call is known; the state
    // report further down is sent only if the call succeeded.
    UpdateRenderFlags(view, RenderRecord::kReceiving, start);
    std::shared_ptr<AVShareUtil> util = Util();
    HRESULT hr = start ? AVMPCall::StartRecvMedia2(util, userId, AVMP_MEDIA_VIDEO, view->channel,
                                                   static_cast<uint32_t>(view->renderId), 1)
                       : AVMPCall::StopRecvMedia(util, userId, AVMP_MEDIA_VIDEO, view->channel);
    if (hr >= 0) ReportMediaState(userId, AVMP_MEDIA_VIDEO, view->channel, start);
    std::lock_guard<std::recursive_mutex> guard(m_viewLock);
    // A stream started while its group is in the background is paused at once. Holding m_viewLock
    // across the test and the pause keeps SetAllVideoBackground from switching the group in
    // between.
    if (InBackground(view->backgroundGroup)) AVMPCall::PauseRecvMedia(util, userId, AVMP_MEDIA_VIDEO, view->channel, 1);
    MeetingUserManager* users = m_container ? m_container->GetUserManager() : nullptr;
    // This is a copy of the user's record, so the change below takes effect through UpdateUser;
    // the copy is given back when the scope ends. Without a user manager the record is null and
    // the method returns.
    avshare::UserCopy user(users, userId);
    if (!user.record) return;
    auto channel = user.record->Video.find(view->channel);
    if (channel == user.record->Video.end()) return;
    // Ties the user's channel to the view that draws it: render id 7 is stored as 7 while
    // receiving, and 0 is stored after a stop.
    channel->second.LocalValue = start ? view->renderId : 0;
    users->UpdateUser(userId, *user.record);
}

void AVShareComponent::PauseVideo(VideoViewParam* view, bool remote, bool pause)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::PauseVideo");
    std::shared_ptr<AVShareUtil> util = Util();
    if (!AVMPCall::IsValid(util) || !view) {
        QZLOG("AVShareComponent::PauseVideo %p,%p.\n", static_cast<void*>(util.get()), static_cast<void*>(view));
        return;
    }
    QZLOG("AVShareComponent::PauseVideo [%d,%d] render id:%d, view:%d,%d;pause:%d.\n", view->userId, view->channel,
          view->renderId, static_cast<int>(view->window), remote ? 1 : 0, pause ? 1 : 0);
    const auto userId = static_cast<uint32_t>(view->userId);
    if (remote) {
        std::lock_guard<std::recursive_mutex> guard(m_viewLock);
        // The wish is recorded even if the group is in the background. Resuming there sets kShown
        // but keeps the stream paused; when the group returns, SetAllVideoBackground finds the
        // flag and shows the view.
        UpdateRenderFlags(view, RenderRecord::kShown, !pause);
        if (InBackground(view->backgroundGroup)) {
            AVMPCall::PauseRecvMedia(util, userId, AVMP_MEDIA_VIDEO, view->channel, 1);
        } else {
            if (m_renderManager) m_renderManager->PauseView(view->renderId, pause ? 1 : 0);
            AVMPCall::PauseRecvMedia(util, userId, AVMP_MEDIA_VIDEO, view->channel, pause ? 1 : 0);
        }
    } else if (view->renderer && view->renderer != m_renderManager) {
        view->renderer->PauseView(view->renderId, pause ? 1 : 0);
    }
}

void AVShareComponent::SetAllVideoBackground(int32_t group, bool background)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SetAllVideoBackground");
    QZLOG("AVShareComponent::SetAllVideoBackground %d,%d.\n", group, background ? 1 : 0);
    std::lock_guard<std::recursive_mutex> guard(m_viewLock);
    auto found = m_backgroundGroups.find(group);
    // Returns when nothing would change, with an unknown group taken as foreground. A first call
    // with background false thus stores nothing, while a first call with true goes on.
    if (found == m_backgroundGroups.end() ? !background : found->second == background) return;
    m_backgroundGroups[group] = background;
    std::shared_ptr<AVShareUtil> util = Util();
    // Hidden views are paused first so that they keep their last picture.
    auto present = [this](int32_t renderId, bool on) {
        if (!m_renderManager) return;
        m_renderManager->PauseView(renderId, on ? 0 : 1);
        m_renderManager->ShowView(renderId, on ? 1 : 0);
    };
    for (const auto& entry : m_renders) {
        const int32_t renderId = entry.first;
        const RenderRecord& record = entry.second;
        // Skips other groups, records without a user or renderer, and views that are neither shown
        // nor receiving, for which there is nothing to hide or restore.
        if (record.backgroundGroup != group || record.userId == 0 || !record.renderer || record.flags == 0) continue;
        const auto userId = static_cast<uint32_t>(record.userId);
        const bool shown = (record.flags & RenderRecord::kShown) != 0;
        const bool receiving = (record.flags & RenderRecord::kReceiving) != 0;
        if (background) {
            if (shown) {
                QZLOG("Hide Media [%d,%d] render id:%d.\n", record.userId, record.channel, renderId);
                present(renderId, false);
            }
            if (receiving) {
                QZLOG("Pause Recv Media [%d,%d] render id:%d.\n", record.userId, record.channel, renderId);
                AVMPCall::PauseRecvMedia(util, userId, AVMP_MEDIA_VIDEO, record.channel, 1);
            }
        } else if (shown) {
            QZLOG("Show Media [%d,%d] render id:%d.\n", record.userId, record.channel, renderId);
            present(renderId, true);
            if (receiving) {
                QZLOG("Restore Recv Media [%d,%d] render id:%d.\n", record.userId, record.channel, renderId);
                AVMPCall::PauseRecvMedia(util, userId, AVMP_MEDIA_VIDEO, record.channel, 0);
            }
        }
    }
}

bool AVShareComponent::SetUserVideoFrameDataSkin(uint32_t userId, uint8_t channel, int32_t mediaType, int32_t value,
                                                 IMediaDataSink* sink)
{
    QZLOG_ENTRY("meetingcore::AVShareComponent::SetUserVideoFrameDataSkin");
    QZLOG("AVShareComponent::SetUserVideoFrameDataSkin dwUserID:%d,channel:%d,mediaType:%d.\n", userId, channel,
          mediaType);
    std::shared_ptr<AVShareUtil> util = Util();
    if (!AVMPCall::IsValid(util)) {
        QZLOG("AVShareComponent::SetUserVideoFrameDataSkin fail, m_avutil is invalid.\n");
        return false;
    }
    // The call takes value ahead of channel, unlike this method's own parameter order. A negative
    // result is returned to the caller as false.
    HRESULT hr = AVMPCall::SetUserVideoFrameDataSkin(util, userId, mediaType, value, channel, sink);
    QZLOG("AVShareComponent::SetUserVideoFrameDataSkin hr:%d.\n", static_cast<int>(hr));
    return hr >= 0;
}

} // namespace meetingcore
