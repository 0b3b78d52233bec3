#include "room/MeetingRoom.h"

#include "CommonUtil/HostCode.h"
#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TestPoint.h"
#include "app/AppComponent.h"
#include "app/MeetingApplication.h"
#include "app/QzApplication.h"
#include "av/AVEnvComponent.h"
#include "av/AVShareComponent.h"
#include "av/MeetingLocalVideoPolling.h"
#include "config/MeetingConfig.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "data/ProductFunctionsEngine.h"
#include "data/RolePermissionEngine.h"
#include "data/TranslateEngine.h"
#include "protocol/MeetingLayoutProtocol.h"
#include "protocol/MeetingRelayProtocol.h"
#include "protocol/MeetingRoomStateProtocol.h"
#include "protocol/MeetingServerProtocol.h"
#include "protocol/MeetingVideoPollingProtocol.h"
#include "protocol/RoomStateRecords.h"
#include "room/GroupMeeting.h"
#include "room/LockMeetingRoom.h"
#include "room/MeetingAVMixConfig.h"
#include "room/MeetingAppShare.h"
#include "room/MeetingAudioShare.h"
#include "room/MeetingControl.h"
#include "room/MeetingFile.h"
#include "room/MeetingLive.h"
#include "room/MeetingManualRollCall.h"
#include "room/MeetingMediaShare.h"
#include "room/MeetingMessage.h"
#include "room/MeetingPTZCameraControl.h"
#include "room/MeetingRecorder.h"
#include "room/MeetingRolePermission.h"
#include "room/MeetingRollCall.h"
#include "room/MeetingSubtitleControl.h"
#include "room/MeetingUserControl.h"
#include "room/MeetingVideoShare.h"
#include "room/MeetingVoteShare.h"
#include "room/MeetingWaterMark.h"
#include "room/ProductFunctionsData.h"
#include "room/TerminalInvite.h"
#include "room/TransferRoom.h"
#include "room/TranslateData.h"
#include "room/VirtualVideoDevice.h"
#include "session/ServerMsgProcessor.h"

#include <utility>

namespace meetingcore {

namespace {

// The gate stays closed while the room's feature objects are swapped, so no inbound handler
// sees a slot half released or half filled.
class GateClosed {
public:
    explicit GateClosed(commonutil::CallGate& gate) : m_gate(gate) { m_gate.Close(); }
    ~GateClosed() { m_gate.Open(); }
    GateClosed(const GateClosed&) = delete;
    GateClosed& operator=(const GateClosed&) = delete;

private:
    commonutil::CallGate& m_gate;
};

IAVEnvComponent* AVEnv()
{
    QzApplication* app = QzApplication::Instance();
    IAppComponent* component = app ? app->GetAppComponent() : nullptr;
    return component ? component->GetAVEnvComponent() : nullptr;
}

} // namespace

MeetingRoom::MeetingRoom(MeetingDataContainer* container) : commonutil::ObjContainer<MeetingDataContainer>(container) {}

MeetingRoom::~MeetingRoom()
{
    // Closed for good: a handler copy that outlives the room turns back at the gate.
    m_gate->Close();
    ReleaseData();
}

IAction* MeetingRoom::GetAction(uint32_t type)
{
    switch (type) {
    case MAT_ROOM: return this;
    case MAT_ROLE_PERMISSION:
        return m_rolePermission.get();
    case MAT_CONTROL:
        return m_control.get();
    case MAT_USER_CONTROL:
        return m_userControl.get();
    case MAT_LOCK_ROOM:
        return m_lockRoom.get();
    case MAT_SUBTITLE_CONTROL:
        return m_subtitleControl.get();
    case MAT_WATER_MARK:
        return m_waterMark.get();
    case MAT_ROLL_CALL:
        return m_rollCall.get();
    case MAT_MANUAL_ROLL_CALL:
        return m_manualRollCall.get();
    case MAT_MESSAGE:
        return m_message.get();
    case MAT_FILE:
        return m_file.get();
    case MAT_MEDIA_SHARE:
        return m_mediaShare.get();
    case MAT_APP_SHARE:
        return m_appShare.get();
    case MAT_VOTE_SHARE:
        return m_voteShare.get();
    case MAT_AUDIO_SHARE:
        return m_audioShare.get();
    case MAT_VIDEO_SHARE:
        return m_videoShare.get();
    case MAT_PTZ_CAMERA_CONTROL:
        return m_ptzCameraControl.get();
    case MAT_VIRTUAL_VIDEO_DEVICE:
        return m_virtualVideoDevice.get();
    case MAT_AV_MIX_CONFIG:
        return m_avMixConfig.get();
    case MAT_TERMINAL_INVITE:
        return m_terminalInvite.get();
    case MAT_GROUP_MEETING:
        return m_groupMeeting.get();
    case MAT_RECORDER:
        return m_recorder.get();
    case MAT_LIVE:
        return m_live.get();
    case MAT_TRANSFER_ROOM:
        return m_transferRoom.get();
    default: return nullptr; // 11 and above 24
    }
}

// ---- feature objects ----

bool MeetingRoom::InitMeeting()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::InitMeeting");
    GateClosed closed(*m_gate);
    {
        std::lock_guard<std::recursive_mutex> life(m_lifeLock);
        m_left = false;
        m_loggedOut = false;
        m_startSent = false;
        m_announced.reset();
    }
    ReleaseFeatures();
    MeetingDataContainer* container = GetObj();
    m_rolePermission = std::make_unique<MeetingRolePermission>(container, this);
    m_productFunctions = std::make_unique<ProductFunctionsData>(container, this);
    m_translate = std::make_unique<TranslateData>(container, this);
    m_control = std::make_unique<MeetingControl>(container, this);
    m_userControl = std::make_unique<MeetingUserControl>(container, this);
    m_lockRoom = std::make_unique<LockMeetingRoom>(container, this);
    m_subtitleControl = std::make_unique<MeetingSubtitleControl>(container, this);
    m_waterMark = std::make_unique<MeetingWaterMark>(container, this);
    m_rollCall = std::make_unique<MeetingRollCall>(container, this);
    m_manualRollCall = std::make_unique<MeetingManualRollCall>(container, this);
    m_message = std::make_unique<MeetingMessage>(container, this);
    m_file = std::make_unique<MeetingFile>(container, this);
    m_mediaShare = std::make_unique<MeetingMediaShare>(container, this);
    m_appShare = std::make_unique<MeetingAppShare>(container, this);
    m_voteShare = std::make_unique<MeetingVoteShare>(container, this);
    m_audioShare = std::make_unique<MeetingAudioShare>(container, this);
    m_videoShare = std::make_unique<MeetingVideoShare>(container, this);
    m_ptzCameraControl = std::make_unique<MeetingPTZCameraControl>(container, this);
    m_virtualVideoDevice = std::make_unique<VirtualVideoDevice>(container, this);
    m_avMixConfig = std::make_unique<MeetingAVMixConfig>(container, this);
    m_terminalInvite = std::make_unique<TerminalInvite>(container, this);
    m_groupMeeting = std::make_unique<GroupMeeting>(container, this);
    m_recorder = std::make_unique<MeetingRecorder>(container, this);
    m_live = std::make_unique<MeetingLive>(container, this);
    m_transferRoom = std::make_unique<TransferRoom>(container, this);
    SetAVShareNotifies(AVShareWiring::kWired);
    return true;
}

void MeetingRoom::ReleaseData()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::ReleaseData");
    ReleaseFeatures();
}

void MeetingRoom::ReleaseFeatures()
{
    // All five receivers go before any object they point into; a call running through one ends
    // first, since the component calls them under the lock this takes.
    SetAVShareNotifies(AVShareWiring::kAllOut);
    m_rolePermission.reset();
    m_productFunctions.reset();
    m_translate.reset();
    m_control.reset();
    m_userControl.reset();
    m_lockRoom.reset();
    m_subtitleControl.reset();
    m_waterMark.reset();
    m_rollCall.reset();
    m_manualRollCall.reset();
    m_message.reset();
    m_file.reset();
    m_mediaShare.reset();
    m_appShare.reset();
    m_voteShare.reset();
    // Released from inside its own audio-test report (a listener left the meeting): it frees
    // itself once the report is done.
    if (m_audioShare && m_audioShare->DeleteAfterReport()) (void)m_audioShare.release();
    m_audioShare.reset();
    m_videoShare.reset();
    m_ptzCameraControl.reset();
    m_virtualVideoDevice.reset();
    m_avMixConfig.reset();
    m_terminalInvite.reset();
    m_groupMeeting.reset();
    m_recorder.reset();
    m_live.reset();
    m_transferRoom.reset();
}

void MeetingRoom::SetAVShareNotifies(AVShareWiring wiring)
{
    MeetingDataContainer* container = GetObj();
    AVShareComponent* av = container ? container->GetAVShareComponent() : nullptr;
    if (!av) return;
    av->WithRoomNotifies([&](AVShareRoomNotifies& notifies) {
        if (wiring != AVShareWiring::kWired) {
            IVNCDataSinkNotify* screenData = notifies.vncDataSinkNotify;
            notifies = AVShareRoomNotifies{};
            if (wiring == AVShareWiring::kDevicesOut) notifies.vncDataSinkNotify = screenData;
            return;
        }
        notifies.audioDeviceChangeNotify = m_audioShare.get();
        notifies.videoDeviceChangeNotify = m_videoShare.get();
        notifies.defaultVideoDeviceChangeNotify = m_videoShare.get();
        notifies.audioPlayVolumeChangeNotify = m_mediaShare.get();
        notifies.vncDataSinkNotify = m_appShare.get();
    });
}

// ---- life cycle ----

std::function<void(int, SessionData*)> MeetingRoom::Bind(Handler handler)
{
    return [gate = m_gate, room = this, handler](int type, SessionData* data) {
        commonutil::CallGate::Pass pass(*gate);
        if (pass) (room->*handler)(type, data);
    };
}

bool MeetingRoom::StartMeeting()
{
    MeetingDataContainer* container = GetObj();
    RolePermissionEngine* rights = container->GetRolePermissionEngine();
    if (!rights || !rights->IsInit()) {
        commonutil::TestPoint("MeetingRoom::StartMeeting: no role list");
        // Started by the role list when it comes in, unless it came in since the check.
        if (!rights || WaitForRoleList()) {
            QZLOG("MeetingRoom::StartMeeting: waits for the role list.\n");
            return false;
        }
    }
    // The start's events reach the host once the lock is let go: a leave the host makes meanwhile
    // waits for the start, and the host may wait for the leave.
    const commonutil::HostCodeHeldBack heldBack;
    std::lock_guard<std::recursive_mutex> life(m_lifeLock);
    if (StartRefusedLocked("MeetingRoom::StartMeeting")) return false;
    m_startState = kRoleListIn;
    QZLOG_ENTRY("meetingcore::MeetingRoom::StartMeeting");
    // Every start wires what a logout took out, the first one and a reconnection's alike: a
    // camera, microphone or default camera that changes from now on reaches the room.
    SetAVShareNotifies(AVShareWiring::kWired);
    RestoreMeeting();
    ServerMsgProcessor* session = container->GetMeetingServerProcessor();
    // Only a start that reached a session counts: one without a session sent nothing.
    const bool again = m_startSent;
    if (session) m_startSent = true;
    if (again) QZLOG("MeetingRoom::StartMeeting: started on this session already, only changed channels are sent.\n");
    if (session && !again) {
        // The server learns the user's language before the user appears in the room.
        const std::u16string language = TakeStartLanguage();
        if (!language.empty()) session->SendCmd(WriteSetUserLanguageReq, LocalUserID(), language);
        session->SendCmd(WriteStartMeetingReq);
    }

    // The local user's channels, less what the role may not broadcast. The filtered record goes
    // back through the user store, under its lock, rather than being changed in place.
    MeetingUserManager* users = container->GetUserManager();
    RoomUserInfo* local = nullptr;
    if (users && users->GetUserCopy(users->GetLocalUserID(), &local) && local) {
        if (!rights->HasUserPermission(kPermissionAudioCanBeBroadcasted, local)) local->Audio.Valid = 0;
        if (!rights->HasUserPermission(kPermissionVideoCanBeBroadcasted, local)) local->Video.clear();
        users->UpdateUser(local->UserID, *local);
        AnnouncedChannels announced = Announced(*local);
        if (session && !(m_announced && *m_announced == announced)) {
            const AudioChannel* audio = local->Audio.Valid ? &local->Audio : nullptr;
            const VideoChannelMap* video = &local->Video;
            session->SendCmd(WriteSetUserAVInfoReq, local->UserID, audio, video, local->DefVideoDevID);
            m_announced = std::move(announced);
        }
        users->FreeUserCopy(local);
    }

    if (!again) {
        if (IAVEnvComponent* env = AVEnv()) env->StartMonitorData();
        // A soft mute the host set in an earlier meeting does not carry over; one the room set
        // since this session started stays.
        if (AVShareComponent* av = container->GetAVShareComponent()) av->SetPlaySoftMute(false);
        QueryRoomInviteCode();
    }
    NotifyAll([](IMeetingStateNotify* listener) { listener->OnStartMeeting(1); });
    return true;
}

void MeetingRoom::StartMeetingCompleted()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::StartMeetingCompleted");
    std::lock_guard<std::recursive_mutex> life(m_lifeLock);
    if (StartRefusedLocked("MeetingRoom::StartMeetingCompleted")) return;
    m_started = true;
    MeetingDataContainer* container = GetObj();
    QZLOGW(u"MeetingRoom::StartMeetingCompleted meeting:%p.\n", static_cast<void*>(container));
    MeetingDataContainer* main = container->GetMainContainer();
    ServerMsgProcessor* mainSession = main ? main->GetMeetingServerProcessor() : nullptr;
    if (mainSession) {
        // A group room: its own session keeps the handler it has.
        mainSession->SetHandler(Bind(&MeetingRoom::OnMainMeetingSessionEvent));
        QZLOGW(u"MeetingRoom::StartMeetingCompleted main meeting:%p.\n", static_cast<void*>(main));
        return;
    }
    if (ServerMsgProcessor* session = container->GetMeetingServerProcessor())
        session->SetHandler(Bind(&MeetingRoom::OnSessionEvent));
}

bool MeetingRoom::StartRefusedLocked(const char* caller)
{
    if (m_left) {
        QZLOG("%s: the meeting is being left, no start.\n", caller);
        return true;
    }
    if (!m_loggedOut) return false;
    ServerMsgProcessor* session = GetObj()->GetMeetingServerProcessor();
    if (!session || session->GetSessionId() == 0) {
        QZLOG("%s: the meeting was logged out and has no session since, no start.\n", caller);
        return true;
    }
    // A reconnection's session: the room starts on it.
    m_loggedOut = false;
    return false;
}

MeetingRoom::AnnouncedChannels MeetingRoom::Announced(const RoomUserInfo& local)
{
    AnnouncedChannels out;
    if (local.Audio.Valid) out.audio.emplace(local.Audio.ID, local.Audio.Operation, local.Audio.Name);
    out.defVideoDevId = local.DefVideoDevID >= 0 ? local.DefVideoDevID : -1;
    for (const auto& [id, channel] : local.Video)
        out.video.emplace_back(channel.ID, channel.Operation, channel.Name, channel.Type);
    return out;
}

std::u16string MeetingRoom::TakeStartLanguage()
{
    std::lock_guard<std::mutex> guard(m_startLanguageLock);
    std::u16string language;
    language.swap(m_startLanguage);
    return language;
}

void MeetingRoom::SetEarlyMessages(EarlyMessages source)
{
    std::lock_guard<std::mutex> guard(m_earlyLock);
    m_early = std::move(source);
}

bool MeetingRoom::RestoreMeeting()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::RestoreMeeting");
    if (ServerMsgProcessor* session = GetObj()->GetMeetingServerProcessor())
        session->SetHandler(Bind(&MeetingRoom::OnSessionEvent));
    return true;
}

bool MeetingRoom::CloseMeeting(int reason, const std::u16string& description)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::CloseMeeting");
    ServerMsgProcessor* session = GetObj()->GetMeetingServerProcessor();
    return session && session->SendCmd(WriteCloseMeetingReq, static_cast<int32_t>(reason), description);
}

void MeetingRoom::LogoutMeeting()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::LogoutMeeting");
    commonutil::TestPoint("MeetingRoom::LogoutMeeting");
    // Waits for a start under way; none runs until the logout is done. The leave mark ends with
    // the logout, as a reconnection starts the room again without InitMeeting (an exit's stays);
    // from then on only a start on a session opened since goes on.
    bool marked = false;
    // One leave: a logout that meets another under way (a failed start's and the host's) sends
    // none; the one under way closes the sessions after its own.
    bool sender = false;
    {
        std::lock_guard<std::recursive_mutex> life(m_lifeLock);
        marked = !m_left;
        sender = !std::exchange(m_leaving, true);
        m_left = true;
        m_loggedOut = true;
        m_started = false;
        m_startState = kStartIdle;
        m_startSent = false;
        m_announced.reset();
    }
    m_operateRightHolder = 0;
    TakeStartLanguage();
    MeetingDataContainer* container = GetObj();
    if (IAVEnvComponent* env = AVEnv()) env->StopMonitorData();
    if (AVShareComponent* av = container->GetAVShareComponent()) {
        // Microphone and speaker stop with the media session, before the server hears of the leave.
        av->LogoutMultiAVMP();
    }
    // The next start wires them again.
    SetAVShareNotifies(AVShareWiring::kDevicesOut);

    IRoomAction* features[] = {
        m_rolePermission.get(), m_control.get(), m_userControl.get(), m_lockRoom.get(), m_subtitleControl.get(),
        m_waterMark.get(), m_rollCall.get(), m_manualRollCall.get(), m_message.get(), m_file.get(),
        m_mediaShare.get(), m_appShare.get(), m_voteShare.get(), m_audioShare.get(), m_videoShare.get(),
        m_ptzCameraControl.get(), m_virtualVideoDevice.get(), m_avMixConfig.get(), m_terminalInvite.get(),
        m_groupMeeting.get(), m_recorder.get(), m_live.get(), m_transferRoom.get()};
    for (IRoomAction* feature : features)
        if (feature) feature->ClearNotify();
    ClearNotify();

    if (RolePermissionEngine* rights = container->GetRolePermissionEngine()) rights->ClearUserPermissions();
    if (ProductFunctionsEngine* functions = container->GetProductFunctionsEngine()) functions->Release();
    if (TranslateEngine* translate = container->GetTranslateEngine()) translate->Release();

    IMeetingConfig* config = container->GetMeetingConfig();
    RoomInfo* room = nullptr;
    if (config && config->GetRoomInfoCopy(&room) && room) {
        ServerMsgProcessor* session = container->GetMeetingServerProcessor();
        if (session && sender)
            session->SendCmd(WriteLogoutMeetingReq, room->RoomUserID, room->RealRoomID, room->RoomSrvNodeID);
        room->ServerRecordStatus = 0;
        room->ServerRecordType = 0;
        room->RecordStartTime = 0;
        config->SetRoomInfo(room);
        config->FreeRoomInfo(room, false);
    }

    commonutil::TestPoint("MeetingRoom::LogoutMeeting: closing the sessions");
    if (ServerMsgProcessor* front = container->GetFrontServerProcessor()) front->Closed();
    if (ServerMsgProcessor* session = container->GetMeetingServerProcessor()) session->Closed();
    std::lock_guard<std::recursive_mutex> life(m_lifeLock);
    if (marked) m_left = false;
    if (sender) m_leaving = false;
}

void MeetingRoom::ExitMeeting()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::ExitMeeting");
    {
        std::lock_guard<std::recursive_mutex> life(m_lifeLock);
        m_left = true;
    }
    commonutil::TestPoint("MeetingRoom::ExitMeeting");
    if (IAVEnvComponent* env = AVEnv()) env->StopMonitorData();
    GateClosed closed(*m_gate);
    // Behind the closed gate no handler of the room is inside the component while it lets go
    // of its media processor.
    if (AVShareComponent* av = GetObj()->GetAVShareComponent()) av->Release();
    ReleaseData();
}

bool MeetingRoom::WaitForRoleList()
{
    int state = kStartIdle;
    // Fails only on a role list that came in since the caller's check: the start goes on then.
    return m_startState.compare_exchange_strong(state, kStartWaiting) || state == kStartWaiting;
}

bool MeetingRoom::QueryRoomInviteCode()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::QueryRoomInviteCode");
    ServerMsgProcessor* session = GetObj()->GetMeetingServerProcessor();
    return session && session->SendCmd(WriteQueryRoomInviteCodeReq);
}

} // namespace meetingcore
