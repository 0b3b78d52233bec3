/*
 * Runs the local side of a screen share, either as the host or as the viewer of another user, and
 * links the share component, the room's user state and the audio-video component. Starting a host
 * or a view sets the role, and that role decides where the frame sink is registered and which
 * users may send remote control. Frames from the sink are converted from ARGB to I420 and fed to
 * the audio-video component as screen input. A sink must be removed before the host or view it
 * belongs to is stopped, and before this object dies.
 */
#include "room/MeetingAppShare.h"

#include "CommonUtil/QzCLogUtil.h"
#include "av/AVShareComponent.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "data/RolePermissionEngine.h"
#include "protocol/CommandPayloads.h"
#include "protocol/MeetingDeviceRelayProtocol.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionMsg.h"
#include "room/RoomFeatureUtil.h"
#include "share/AppShareComponent.h"

namespace meetingcore {

namespace {

// Field masks for SetRoomUserState. The first goes with a record that carries both the share state
// and the audio id, the second with one that sets the audio id alone.
constexpr uint32_t kMaskVncState = 0x2;
constexpr uint32_t kMaskVncAudioId = 0x4;
// Only this value counts as sharing; OnUserVncStateChanged reports any other state as stopped.
constexpr uint8_t kSharingState = 2;
// The audio id announced when the host shares sound, and the one RecvVncAudio falls back to when
// it is given 0.
constexpr uint8_t kSharedSoundChannel = 253;
constexpr int32_t kScreenFrameFormatI420 = 3;
constexpr int32_t kTerminalType = 16;

} // namespace

MeetingRoom::MeetingAppShare::MeetingAppShare(MeetingDataContainer* container, MeetingRoom* room)
    : RoomFeature(container, room)
{
}

MeetingRoom::MeetingAppShare::~MeetingAppShare()
{
    // No frame may arrive into a freed object.
    if (m_sinkRegistered) SetVncDataSink(false);
}

// Gives 0 when there is no container or no user manager.
uint32_t MeetingRoom::MeetingAppShare::LocalUserID() const
{
    MeetingUserManager* users = GetDataContainer() ? GetDataContainer()->GetUserManager() : nullptr;
    return users ? users->GetLocalUserID() : 0;
}

bool MeetingRoom::MeetingAppShare::SendVncControl(uint32_t src, uint32_t dst, uint8_t state)
{
    // Before the room has started nothing is sent and the result is false. Past this test the
    // container is used without a check, so it must exist.
    if (!GetRoom() || !GetRoom()->IsStarted()) return false;
    ServerMsgProcessor* session = GetDataContainer()->GetMeetingServerProcessor();
    return session && session->SendCmd(WriteVncControlMsg, src, dst, state);
}

void MeetingRoom::MeetingAppShare::QueryVncControl(uint32_t srcUserId, uint32_t dstUserId, uint8_t state)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingAppShare::QueryVncControl");
    SendVncControl(srcUserId, dstUserId, state);
}

// Unlike QueryVncControl, which takes the source from its caller, an answer goes out in the name
// of the local user.
void MeetingRoom::MeetingAppShare::AllowVncControl(uint32_t dstUserId, uint8_t state)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingAppShare::AllowVncControl");
    SendVncControl(LocalUserID(), dstUserId, state);
}

void MeetingRoom::MeetingAppShare::StartVncState(uint8_t audioId)
{
    RoomUserInfo record;
    record.UserID = LocalUserID();
    record.VNCState = kSharingState;
    record.VNCAudioID = audioId;
    GetRoom()->SetRoomUserState(kMaskVncState, &record);
}

// VNCState keeps its default in this record, so the mask must name the audio id only.
void MeetingRoom::MeetingAppShare::UpdateVncState(uint8_t audioId)
{
    RoomUserInfo record;
    record.UserID = LocalUserID();
    record.VNCAudioID = audioId;
    GetRoom()->SetRoomUserState(kMaskVncAudioId, &record);
}

// A userId of 0 means the local user. Another id lets StopVncView clear the state of the user
// whose view has ended.
void MeetingRoom::MeetingAppShare::StopVncState(uint32_t userId)
{
    RoomUserInfo record;
    record.UserID = userId != 0 ? userId : LocalUserID();
    record.VNCState = 0;
    record.VNCAudioID = 0;
    GetRoom()->SetRoomUserState(kMaskVncState, &record);
}

bool MeetingRoom::MeetingAppShare::StartVncHost(const vncremote::VncHostParam* param, const WBASE_NOTIFY* notify)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingAppShare::StartVncHost");
    m_hostRole = true;
    AppShareComponent* component = GetDataContainer()->GetAppShareComponent();
    // The parameters are tested before they are used, and the share state is announced only after
    // the component has started, so a failed start announces nothing.
    if (!component || !param || !component->StartVncHost(param, notify)) return false;
    StartVncState(param->bShareSound ? kSharedSoundChannel : 0);
    return true;
}

void MeetingRoom::MeetingAppShare::SetVncHost(const vncremote::VncHostParam* param, bool announce)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingAppShare::SetVncHost");
    if (!param) return;
    if (AppShareComponent* component = GetDataContainer()->GetAppShareComponent()) component->SetVncHost(param);
    // With announce set, a change of the sound option reaches the room as well: audio id 253 with
    // sound, 0 without.
    if (announce) UpdateVncState(param->bShareSound ? kSharedSoundChannel : 0);
}

void MeetingRoom::MeetingAppShare::StopVncHost()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingAppShare::StopVncHost");
    UpdateVncState(0);
    if (AppShareComponent* component = GetDataContainer()->GetAppShareComponent()) {
        // The host's sink goes with it; a later SetVncDataSink registers anew.
        if (m_sinkRegistered && m_sinkOnHost) SetVncDataSink(false);
        component->StopVncHost();
    }
}

bool MeetingRoom::MeetingAppShare::StartVncView(uint32_t userId, uint32_t /*unused*/,
                                                const RemoteScreenViewParam* view, const WBASE_NOTIFY* notify)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingAppShare::StartVncView");
    // As a viewer, a sink enabled from now on goes to the view, and control is accepted only from
    // the viewed user.
    m_hostRole = false;
    AppShareComponent* component = GetDataContainer()->GetAppShareComponent();
    if (!component || !component->StartVncView(userId, view, notify)) return false;
    // Set only after a successful start, because ControlSenderAllowed trusts this id while no
    // share is hosted.
    m_viewedUser = userId;
    // The sharer's sound is opened along with the picture if an audio id is already known. With
    // VNCAudioID 253 it is received at once; with 0 only the picture is shown.
    RoomUserInfo user;
    if (CopyRoomUser(GetDataContainer()->GetUserManager(), userId, &user) && user.VNCAudioID != 0)
        RecvVncAudio(userId, user.VNCAudioID, true);
    return true;
}

void MeetingRoom::MeetingAppShare::SetVncView(const RemoteScreenViewParam* view)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingAppShare::SetVncView");
    if (AppShareComponent* component = GetDataContainer()->GetAppShareComponent()) component->SetVncView(view);
}

void MeetingRoom::MeetingAppShare::StopVncView(uint32_t userId)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingAppShare::StopVncView");
    if (AppShareComponent* component = GetDataContainer()->GetAppShareComponent()) {
        // Only a sink on the view is removed, and before the view stops. A sink on the host stays.
        if (m_sinkRegistered && !m_sinkOnHost) SetVncDataSink(false);
        component->StopVncView();
    }
    // With 0 here ControlSenderAllowed refuses all senders until a new view or host starts.
    m_viewedUser = 0;
    // The id 0 becomes 253 inside RecvVncAudio, so this stops the shared sound channel.
    RecvVncAudio(userId, 0, false);
    MeetingUserManager* users = GetDataContainer()->GetUserManager();
    if (!users) return;
    // The terminal type comes from the terminal list first and, for the local user, from the
    // user's own record. If neither knows the user it stays 0 and the share state is left alone.
    RoomUserInfo* terminal = users->FindTerminalUser(userId);
    int32_t terminalType = terminal ? terminal->TerminalType : 0;
    if (!terminal && userId == users->GetLocalUserID()) {
        RoomUserInfo local;
        if (CopyRoomUser(users, userId, &local)) terminalType = local.TerminalType;
    }
    if (terminalType == kTerminalType) StopVncState(userId);
}

void MeetingRoom::MeetingAppShare::ShowVncView(bool show)
{
    if (AppShareComponent* component = GetDataContainer()->GetAppShareComponent()) component->ShowVncView(show);
}

void MeetingRoom::MeetingAppShare::RecvVncAudio(uint32_t userId, uint8_t audioId, bool receive)
{
    AVShareComponent* av = GetDataContainer()->GetAVShareComponent();
    if (!av) return;
    RoomUserInfo user;
    bool found = CopyRoomUser(GetDataContainer()->GetUserManager(), userId, &user);
    // State 2 receives and 0 stops, and an unknown user is passed as null. For example, user 7
    // with audio id 0 and receive true asks for state 2 on channel 253.
    av->RecvAudio(userId, found ? &user : nullptr, receive ? 2 : 0, audioId != 0 ? audioId : kSharedSoundChannel, 1);
}

void MeetingRoom::MeetingAppShare::OnUserVncStateChanged(uint32_t userId, const VncBlock& vnc)
{
    if (vnc.VNCState == kSharingState) {
        // The array lives only for the length of this call, so a listener must copy the bytes it
        // wants to keep.
        const uint8_t bytes[2] = {vnc.VNCState, vnc.VNCAudioID};
        NotifyAll([&](IMeetingAppShareNotify* listener) { listener->OnUserVncStarted(userId, bytes); });
    } else {
        NotifyAll([&](IMeetingAppShareNotify* listener) { listener->OnUserVncStopped(userId); });
    }
}

bool MeetingRoom::MeetingAppShare::ControlSenderAllowed(uint32_t src)
{
    AppShareComponent* component = GetDataContainer()->GetAppShareComponent();
    // The role alone does not prove a share, since StopVncHost leaves it set. The component must
    // also have a host, otherwise the viewer's rule applies.
    const bool sharing = m_hostRole && component && component->GetVncHost();
    // The test against 0 is needed because m_viewedUser is 0 while nothing is viewed, and a sender
    // 0 would match it.
    if (!sharing) return src != 0 && src == m_viewedUser;
    RoomUserInfo sender;
    if (!CopyRoomUser(GetDataContainer()->GetUserManager(), src, &sender)) return false;
    // The host and the managers may always ask, as for the room's other relays.
    if (sender.DataState == 2 || sender.ManagerState == 2) return true;
    RolePermissionEngine* rights = GetDataContainer()->GetRolePermissionEngine();
    return rights && rights->HasUserPermissionById(RolePermissionEngine::GetPermissionIndex(u"ApplyAppshareControl"), src);
}

void MeetingRoom::MeetingAppShare::OnVncControlData(uint32_t src, uint32_t dst,
                                                    const std::shared_ptr<SessionMsg>& message)
{
    std::shared_ptr<SessionMsg> copy = message;
    uint8_t state = 0;
    // The callback only stores the state. The listeners are told at the end, after the target and
    // the sender have been checked.
    if (!DispatchRelay<kRelayVncControl>(copy, [&state](uint8_t& value) { state = value; })) {
        QZLOG("MeetingAppShare::OnVncControlData: 6701 from %u without a state, dropped.\n", src);
        return;
    }
    // Remote control reaches this client only when meant for it, and only from someone who may
    // ask for it: while sharing, the host, a manager or a user with the right; while viewing, the
    // sharer.
    if (dst != LocalUserID()) {
        QZLOG("MeetingAppShare::OnVncControlData: 6701 from %u for %u, not this user; dropped.\n", src, dst);
        return;
    }
    if (!ControlSenderAllowed(src)) {
        QZLOG("MeetingAppShare::OnVncControlData: 6701 from %u refused: sender not allowed.\n", src);
        return;
    }
    NotifyAll([&](IMeetingAppShareNotify* listener) { listener->OnVncControl(src, dst, state); });
}

void MeetingRoom::MeetingAppShare::SetVncDataSink(bool enable)
{
    AppShareComponent* component = GetDataContainer() ? GetDataContainer()->GetAppShareComponent() : nullptr;
    if (!component) return;
    if (!enable) {
        if (!m_sinkRegistered) return;
        // The side is the one remembered at registration, since the role may have changed since
        // then. A sink set while hosting is still cleared on the host after StartVncView has made
        // this user a viewer.
        if (m_sinkOnHost)
            component->SetVncHostDataSink(nullptr, nullptr);
        else
            component->SetVncViewDataSink(nullptr, nullptr);
        m_sinkRegistered = false;
        return;
    }
    m_sinkOnHost = m_hostRole;
    if (m_sinkOnHost)
        component->SetVncHostDataSink(this, &MeetingAppShare::OnVncFrame);
    else
        component->SetVncViewDataSink(this, &MeetingAppShare::OnVncFrame);
    m_sinkRegistered = true;
}

void MeetingRoom::MeetingAppShare::OnVncFrame(void* context, const uint8_t* argb, size_t bytes, int32_t width,
                                              int32_t height, int32_t stride)
{
    // The context is the object that SetVncDataSink passed along with this function.
    auto* self = static_cast<MeetingAppShare*>(context);
    if (!self) return;
    AVShareComponent* av = self->GetDataContainer()->GetAVShareComponent();
    if (!av) return;
    // The count goes up only inside the callback, so a frame for which the converter does not call
    // it is neither sent on nor counted.
    self->m_frames.Convert(argb, bytes, width, height, stride,
                           [self, av](const uint8_t* i420, size_t size, int32_t w, int32_t h) {
                               av->InputScreenFrame(i420, size, w, h, kScreenFrameFormatI420);
                               ++self->m_convertedFrames;
                           });
}

} // namespace meetingcore
