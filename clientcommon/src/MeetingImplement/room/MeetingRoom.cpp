#include "room/MeetingRoom.h"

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

template <typename T>
void DeleteSlot(T*& slot)
{
    delete slot;
    slot = nullptr;
}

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
    case MAT_ROLE_PERMISSION: return m_rolePermission;
    case MAT_CONTROL: return m_control;
    case MAT_USER_CONTROL: return m_userControl;
    case MAT_LOCK_ROOM: return m_lockRoom;
    case MAT_SUBTITLE_CONTROL: return m_subtitleControl;
    case MAT_WATER_MARK: return m_waterMark;
    case MAT_ROLL_CALL: return m_rollCall;
    case MAT_MANUAL_ROLL_CALL: return m_manualRollCall;
    case MAT_MESSAGE: return m_message;
    case MAT_FILE: return m_file;
    case MAT_MEDIA_SHARE: return m_mediaShare;
    case MAT_APP_SHARE: return m_appShare;
    case MAT_VOTE_SHARE: return m_voteShare;
    case MAT_AUDIO_SHARE: return m_audioShare;
    case MAT_VIDEO_SHARE: return m_videoShare;
    case MAT_PTZ_CAMERA_CONTROL: return m_ptzCameraControl;
    case MAT_VIRTUAL_VIDEO_DEVICE: return m_virtualVideoDevice;
    case MAT_AV_MIX_CONFIG: return m_avMixConfig;
    case MAT_TERMINAL_INVITE: return m_terminalInvite;
    case MAT_GROUP_MEETING: return m_groupMeeting;
    case MAT_RECORDER: return m_recorder;
    case MAT_LIVE: return m_live;
    case MAT_TRANSFER_ROOM: return m_transferRoom;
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
    }
    ReleaseFeatures();
    MeetingDataContainer* container = GetObj();
    m_rolePermission = new MeetingRolePermission(container, this);
    m_productFunctions = new ProductFunctionsData(container, this);
    m_translate = new TranslateData(container, this);
    m_control = new MeetingControl(container, this);
    m_userControl = new MeetingUserControl(container, this);
    m_lockRoom = new LockMeetingRoom(container, this);
    m_subtitleControl = new MeetingSubtitleControl(container, this);
    m_waterMark = new MeetingWaterMark(container, this);
    m_rollCall = new MeetingRollCall(container, this);
    m_manualRollCall = new MeetingManualRollCall(container, this);
    m_message = new MeetingMessage(container, this);
    m_file = new MeetingFile(container, this);
    m_mediaShare = new MeetingMediaShare(container, this);
    m_appShare = new MeetingAppShare(container, this);
    m_voteShare = new MeetingVoteShare(container, this);
    m_audioShare = new MeetingAudioShare(container, this);
    m_videoShare = new MeetingVideoShare(container, this);
    m_ptzCameraControl = new MeetingPTZCameraControl(container, this);
    m_virtualVideoDevice = new VirtualVideoDevice(container, this);
    m_avMixConfig = new MeetingAVMixConfig(container, this);
    m_terminalInvite = new TerminalInvite(container, this);
    m_groupMeeting = new GroupMeeting(container, this);
    m_recorder = new MeetingRecorder(container, this);
    m_live = new MeetingLive(container, this);
    m_transferRoom = new TransferRoom(container, this);
    SetAVShareNotifies(true);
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
    SetAVShareNotifies(false);
    DeleteSlot(m_rolePermission);
    DeleteSlot(m_productFunctions);
    DeleteSlot(m_translate);
    DeleteSlot(m_control);
    DeleteSlot(m_userControl);
    DeleteSlot(m_lockRoom);
    DeleteSlot(m_subtitleControl);
    DeleteSlot(m_waterMark);
    DeleteSlot(m_rollCall);
    DeleteSlot(m_manualRollCall);
    DeleteSlot(m_message);
    DeleteSlot(m_file);
    DeleteSlot(m_mediaShare);
    DeleteSlot(m_appShare);
    DeleteSlot(m_voteShare);
    // Released from inside its own audio-test report (a listener left the meeting): it frees
    // itself once the report is done.
    if (m_audioShare && m_audioShare->DeleteAfterReport()) m_audioShare = nullptr;
    DeleteSlot(m_audioShare);
    DeleteSlot(m_videoShare);
    DeleteSlot(m_ptzCameraControl);
    DeleteSlot(m_virtualVideoDevice);
    DeleteSlot(m_avMixConfig);
    DeleteSlot(m_terminalInvite);
    DeleteSlot(m_groupMeeting);
    DeleteSlot(m_recorder);
    DeleteSlot(m_live);
    DeleteSlot(m_transferRoom);
}

void MeetingRoom::SetAVShareNotifies(bool wired)
{
    MeetingDataContainer* container = GetObj();
    AVShareComponent* av = container ? container->GetAVShareComponent() : nullptr;
    if (!av) return;
    av->WithRoomNotifies([&](AVShareRoomNotifies& notifies) {
        if (!wired) {
            notifies = AVShareRoomNotifies{};
            return;
        }
        notifies.audioDeviceChangeNotify = m_audioShare;
        notifies.videoDeviceChangeNotify = m_videoShare;
        notifies.defaultVideoDeviceChangeNotify = m_videoShare;
        notifies.audioPlayVolumeChangeNotify = m_mediaShare;
        notifies.vncDataSinkNotify = m_appShare;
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
    std::lock_guard<std::recursive_mutex> life(m_lifeLock);
    if (StartRefusedLocked("MeetingRoom::StartMeeting")) return false;
    m_startState = kRoleListIn;
    QZLOG_ENTRY("meetingcore::MeetingRoom::StartMeeting");
    RestoreMeeting();
    ServerMsgProcessor* session = container->GetMeetingServerProcessor();
    if (session) {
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
        if (session) {
            const AudioChannel* audio = local->Audio.Valid ? &local->Audio : nullptr;
            const VideoChannelMap* video = &local->Video;
            session->SendCmd(WriteSetUserAVInfoReq, local->UserID, audio, video, local->DefVideoDevID);
        }
        users->FreeUserCopy(local);
    }

    if (IAVEnvComponent* env = AVEnv()) env->StartMonitorData();
    // A soft mute the host set in an earlier meeting does not carry over.
    if (AVShareComponent* av = container->GetAVShareComponent()) av->SetPlaySoftMute(false);
    QueryRoomInviteCode();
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
    {
        std::lock_guard<std::recursive_mutex> life(m_lifeLock);
        marked = !m_left;
        m_left = true;
        m_loggedOut = true;
        m_started = false;
        m_startState = kStartIdle;
    }
    m_operateRightHolder = 0;
    TakeStartLanguage();
    MeetingDataContainer* container = GetObj();
    if (IAVEnvComponent* env = AVEnv()) env->StopMonitorData();
    if (AVShareComponent* av = container->GetAVShareComponent()) {
        // Microphone and speaker stop with the media session, before the server hears of the leave.
        av->LogoutMultiAVMP();
        // The screen-data receiver stays until the feature objects are released.
        av->WithRoomNotifies([](AVShareRoomNotifies& notifies) {
            notifies.audioDeviceChangeNotify = nullptr;
            notifies.videoDeviceChangeNotify = nullptr;
            notifies.defaultVideoDeviceChangeNotify = nullptr;
            notifies.audioPlayVolumeChangeNotify = nullptr;
        });
    }

    IRoomAction* features[] = {m_rolePermission,   m_control,       m_userControl,    m_lockRoom,
                               m_subtitleControl,  m_waterMark,     m_rollCall,       m_manualRollCall,
                               m_message,          m_file,          m_mediaShare,     m_appShare,
                               m_voteShare,        m_audioShare,    m_videoShare,     m_ptzCameraControl,
                               m_virtualVideoDevice, m_avMixConfig, m_terminalInvite, m_groupMeeting,
                               m_recorder,         m_live,          m_transferRoom};
    for (IRoomAction* feature : features)
        if (feature) feature->ClearNotify();
    ClearNotify();

    if (RolePermissionEngine* rights = container->GetRolePermissionEngine()) rights->ClearUserPermissions();
    if (ProductFunctionsEngine* functions = container->GetProductFunctionsEngine()) functions->Release();
    if (TranslateEngine* translate = container->GetTranslateEngine()) translate->Release();

    IMeetingConfig* config = container->GetMeetingConfig();
    RoomInfo* room = nullptr;
    if (config && config->GetRoomInfoCopy(&room) && room) {
        if (ServerMsgProcessor* session = container->GetMeetingServerProcessor())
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

// ---- inbound ----

void MeetingRoom::OnSessionEvent(int type, SessionData* data)
{
    if (!data) return;
    ServerMsgProcessor* session = GetObj()->GetMeetingServerProcessor();
    const uint16_t own = session ? session->GetSessionId() : 0;
    const bool ours = own != 0 && static_cast<uint16_t>(data->session) == own;
    switch (type) {
    case SESSION_EVENT_CLOSED:
        QZLOG("MeetingRoom::OnSessionEvent SESSION_EVENT_CLOSED [%p], session:[%d].\n", static_cast<void*>(this),
              static_cast<int>(data->session));
        if (!ours) break;
        QZLOG("MeetingRoom::OnSessionEvent Close Meeting Session.\n");
        // The processor forgets this handler, so nothing more of the session reaches the room.
        session->Closed();
        NotifyAll([](IMeetingStateNotify* listener) { listener->OnSessionClosed(); });
        break;
    case SESSION_EVENT_DATA:
        if (!ours) break;
        {
            EarlyMessages early;
            {
                std::lock_guard<std::mutex> guard(m_earlyLock);
                early.swap(m_early);
            }
            // Whatever reached the start-up before this event has been kept by now: the same
            // pump delivered it first.
            if (early) {
                early([this, own](SessionData* kept) {
                    if (kept && static_cast<uint16_t>(kept->session) == own) OnMeetingServerMessage(kept);
                });
            }
        }
        OnMeetingServerMessage(data);
        break;
    default:
        QZLOG("MeetingRoom::OnSessionEvent session: %d type: %d.\n", static_cast<int>(data->session), type);
        break;
    }
}

void MeetingRoom::OnMeetingServerMessage(SessionData* data)
{
    if (!data) return;
    QZLOG("MeetingRoom::OnMeetingServerMessage [%p], session:%d, cmd:%d.\n", static_cast<void*>(this),
          static_cast<int>(data->session), static_cast<int>(data->cmdId));
    MeetingDataContainer* container = GetObj();
    switch (data->cmdId) {
    case 6602:
        DispatchSessionMsg<std::list<RoomUserInfo>, std::list<RoomUserInfo>, UserPermissionMap>(
            data->message, [this](std::list<RoomUserInfo>& users, std::list<RoomUserInfo>& terminals,
                                  UserPermissionMap& permissions) { OnRoomUserList(users, terminals, permissions); });
        break;
    case 6603:
        DispatchSessionMsg<std::list<RoomUserInfo>>(data->message,
                                                    [this](std::list<RoomUserInfo>& users) { OnOfflineUserList(users); });
        break;
    case 6604:
        if (m_lockRoom) m_lockRoom->OnUserKnockData(data->message);
        break;
    case 6605:
        DispatchSessionMsg<uint32_t>(data->message, [this](uint32_t& userId) { OnUserLeave(userId); });
        break;
    case 6606:
        if (m_userControl) m_userControl->OnKickUserData(data->message);
        break;
    case 6607:
        DispatchSessionMsg<int32_t, std::u16string>(data->message, [this](int32_t&, std::u16string&) {
            NotifyAll([](IMeetingStateNotify* listener) { listener->OnMeetingClosed(); });
        });
        break;
    case 6608:
        DispatchSessionMsg<uint32_t, int32_t, AudioChannel, int32_t, VideoChannelMap, int32_t>(
            data->message, [this](uint32_t& userId, int32_t& audioGiven, AudioChannel& audio, int32_t& videoGiven,
                                  VideoChannelMap& video, int32_t& defVideoDevId) {
                OnUserAVInfo(userId, audioGiven != 0, audio, videoGiven != 0, video, defVideoDevId);
            });
        break;
    case 6609:
        DispatchSessionMsg<uint32_t, RoomUserInfo>(
            data->message, [this](uint32_t& mask, RoomUserInfo& user) { OnRoomUserState(mask, user); });
        break;
    case 6610:
        DispatchSessionMsg<uint32_t, uint32_t, RoomInfo>(
            data->message, [this](uint32_t& src, uint32_t& mask, RoomInfo& room) { OnRoomInfoState(src, mask, room); });
        break;
    case 6611:
        if (m_userControl) m_userControl->OnChairRightsData(data->message);
        break;
    case 6612:
        if (m_message) m_message->OnChatMsgData(data->message);
        break;
    case 6613:
        DispatchSessionMsg<MeetingLayoutInfo>(data->message, [this](MeetingLayoutInfo& layout) { OnRoomLayout(layout); });
        break;
    case 6614:
        if (m_control) m_control->OnMeetingSilentData(data->message);
        break;
    case 6615:
        if (m_subtitleControl) m_subtitleControl->OnSubtitleData(data->message);
        break;
    case 6618:
        if (m_message) m_message->OnSystemMsgData(data->message);
        break;
    case 6619:
        DispatchSessionMsg<uint32_t, std::shared_ptr<SessionMsg>>(
            data->message, [this](uint32_t& itemId, std::shared_ptr<SessionMsg>& item) {
                if (itemId == 6750 && m_waterMark) m_waterMark->DispatchWaterMarkItem(item);
            });
        break;
    case 6628:
        if (m_userControl) m_userControl->OnDeptInfoData(data->message);
        break;
    case 6629:
        if (m_message) m_message->OnCheckChatMsgData(data->message);
        break;
    case 6630:
        DispatchSessionMsg<int32_t, OperateRightsData>(
            data->message, [this](int32_t& result, OperateRightsData& rights) { OnOperateRights(result, rights); });
        break;
    case 6631:
        if (m_rolePermission) m_rolePermission->OnRolePermissionData(data->message);
        break;
    case 6632:
        if (m_rolePermission) m_rolePermission->OnSetRolePermission(data->message);
        break;
    case 6633:
        if (m_videoShare) m_videoShare->OnVideoPollingStateData(data->message);
        break;
    case 6634:
        DispatchSessionMsg<std::map<uint32_t, std::shared_ptr<SessionMsg>>>(
            data->message, [this](std::map<uint32_t, std::shared_ptr<SessionMsg>>& items) { OnRoomProperty(items); });
        break;
    case 6635:
        if (m_rolePermission) m_rolePermission->OnSetUserPermission(data->message);
        break;
    case 6638:
        DispatchSessionMsg<int32_t, bool, bool, uint32_t>(
            data->message, [this](int32_t& result, bool& enable, bool& force, uint32_t& src) {
                OnMultiSharer(result, enable, force, src);
            });
        break;
    case 6639:
        DispatchSessionMsg<ProductFunctionMap, bool>(data->message, [container](ProductFunctionMap& table, bool& end) {
            QZLOG("OnProductFunctionsData(), complete=%d.\n", end ? 1 : 0);
            container->InitProductFunctions(table, end);
        });
        break;
    case 6640:
        DispatchSessionMsg<uint32_t, uint32_t, std::u16string>(
            data->message, [this](uint32_t& src, uint32_t& userId, std::u16string& language) {
                OnReceiveLanguage(src, userId, language);
            });
        break;
    case 6641:
        DispatchSessionMsg<TranslateInfoMap, bool>(data->message, [container](TranslateInfoMap& table, bool& end) {
            QZLOG("OnTranslateData(), complete=%d.\n", end ? 1 : 0);
            container->InitTranslateInfo(table, end);
        });
        break;
    case 6642:
    case 6643: {
        const bool answer = data->cmdId == 6643;
        DispatchSessionMsg<uint32_t, ApplyAVRightInfo>(data->message, [this, answer](uint32_t& mask, ApplyAVRightInfo& info) {
            OnApplyAVRight(answer, mask, info);
        });
        break;
    }
    case 6644:
        DispatchSessionMsg<uint32_t, std::u16string>(data->message, [this](uint32_t& userId, std::u16string& features) {
            NotifyAll([&](IMeetingStateNotify* listener) { listener->OnUserSupportFeatures(userId, features); });
        });
        break;
    case 6645:
        DispatchSessionMsg<std::u16string, std::u16string>(
            data->message, [this](std::u16string& feature, std::u16string& users) {
                NotifyAll([&](IMeetingStateNotify* listener) { listener->OnSupportAbilityUserList(feature, users); });
            });
        break;
    case 6650:
        if (m_subtitleControl) m_subtitleControl->OnStopSubtitleData();
        break;
    case 6660:
        DispatchSessionMsg<std::string>(data->message, [this](std::string& code) { OnLayoutAbilityRenegotiate(code); });
        break;
    case 6623:
        if (m_groupMeeting) m_groupMeeting->OnGroupRoomListData(data);
        break;
    case 6624:
        if (m_groupMeeting) m_groupMeeting->OnEnterGroupRoomData(data);
        break;
    case 6625:
        if (m_groupMeeting) m_groupMeeting->OnCloseGroupRoomData(data);
        break;
    case 6626:
        if (m_groupMeeting) m_groupMeeting->OnEnterMainRoomData(data);
        break;
    case 6620: // never delivered: the protocol layer refuses it
        if (m_avMixConfig) m_avMixConfig->OnAVMixParamData(data);
        break;
    case 6661:
        if (m_voteShare) m_voteShare->OnH5VoteData(data->message);
        break;
    case 6742:
        if (m_terminalInvite) m_terminalInvite->OnCallInfoListData(data);
        break;
    case 6744:
        if (m_terminalInvite) m_terminalInvite->OnCallInfoData(data);
        break;
    case 6745:
        if (m_terminalInvite) m_terminalInvite->OnCallStateData(data);
        break;
    case 6616:
        if (m_file) m_file->OnSendFileRsp(data->message);
        break;
    case kRelayCmdId:
        DispatchSessionMsg<uint32_t, uint32_t, uint32_t, std::shared_ptr<SessionMsg>>(
            data->message, [this](uint32_t& msgId, uint32_t& src, uint32_t& dst, std::shared_ptr<SessionMsg>& inner) {
                OnRelayMessage(msgId, src, dst, inner);
            });
        break;
    default:
        // Every other id waits for the handler of its feature; until then it is ignored.
        break;
    }
}

bool MeetingRoom::RelaySenderAllowed(uint32_t msgId, uint32_t srcUserId, uint32_t dstUserId, const char16_t* permission,
                                     RelayReach reach)
{
    const char* reason = nullptr;
    MeetingDataContainer* container = GetObj();
    MeetingUserManager* users = container->GetUserManager();
    RoomUserInfo* sender = nullptr;
    const uint32_t local = users ? users->GetLocalUserID() : 0;
    const bool toLocal = dstUserId != 0 && dstUserId == local;
    const bool toAll = dstUserId == 0 && reach == RelayReach::kLocalUserOrAll;
    if (!users || (reach != RelayReach::kAnyMember && !toLocal && !toAll)) {
        reason = reach == RelayReach::kLocalUserOrAll ? "addressed neither to the local user nor to all"
                                                      : "not addressed to the local user";
    } else if (srcUserId == 0 || !users->GetUserCopy(srcUserId, &sender) || !sender) {
        reason = "sender not in the room";
    } else if (reach != RelayReach::kAnyMember && sender->DataState != 2 && sender->ManagerState != 2) {
        RolePermissionEngine* rights = container->GetRolePermissionEngine();
        if (!permission)
            reason = "sender is neither host nor manager";
        else if (!rights || !rights->HasUserPermission(RolePermissionEngine::GetPermissionIndex(permission), sender))
            reason = "sender is neither host, manager nor permitted";
    }
    if (users && sender) users->FreeUserCopy(sender);
    if (!reason) return true;
    QZLOG("MeetingRoom::OnRelayMessage relay %u from %u to %u dropped: %s.\n", msgId, srcUserId, dstUserId, reason);
    return false;
}

void MeetingRoom::OnRelayMessage(uint32_t& msgId, uint32_t& srcUserId, uint32_t& dstUserId,
                                 std::shared_ptr<SessionMsg>& inner)
{
    const uint32_t src = srcUserId;
    const uint32_t dst = dstUserId;
    switch (msgId) {
    case 6748: // who can show a watermark
        if (m_waterMark) m_waterMark->OnQueryWaterMarkAbilityData(src);
        break;
    case 6749: // ... an answer
        if (m_waterMark) m_waterMark->OnWaterMarkAbilityAckData(src);
        break;
    case 6702: // steers the local user's camera
        if (m_ptzCameraControl && RelaySenderAllowed(msgId, src, dst, u"ConfigOthersPtzCamera"))
            m_ptzCameraControl->OnControlCameraData(src, inner);
        break;
    case 6708:
        if (m_ptzCameraControl) m_ptzCameraControl->OnQueryCameraParamData(src);
        break;
    case 6709:
        if (m_ptzCameraControl) m_ptzCameraControl->OnCameraParamListData(src, inner);
        break;
    case 6710: // changes the local user's camera settings
        if (m_ptzCameraControl && RelaySenderAllowed(msgId, src, dst, u"ConfigOthersPtzCamera"))
            m_ptzCameraControl->OnSetCameraParamData(src, inner);
        break;
    case 6707: // switches the local user's virtual video device
        if (m_virtualVideoDevice && RelaySenderAllowed(msgId, src, dst, u"ConfigOthersVideo"))
            m_virtualVideoDevice->OnSetVirtualVideoDevData(src, inner);
        break;
    case 6721:
        if (m_rollCall) m_rollCall->OnStartQuickRollCallData(src, inner);
        break;
    case 6722:
        if (m_rollCall) m_rollCall->OnStopQuickRollCallData(src, inner);
        break;
    case 6723:
        if (m_rollCall) m_rollCall->OnQuickRollCallAckData(src, dst, inner);
        break;
    case 6724:
        if (m_manualRollCall) m_manualRollCall->OnStartManualRollCallData(src, inner);
        break;
    case 6739:
        if (m_voteShare) m_voteShare->OnStartVoteData(src, inner);
        break;
    case 6740:
        if (m_voteShare) m_voteShare->OnStopVoteData(src, inner);
        break;
    case 6741:
        if (m_voteShare) m_voteShare->OnCloseVoteData(src, inner);
        break;
    case 6742:
        if (m_voteShare) m_voteShare->OnBroadVoteResultData(src, inner);
        break;
    case 6743:
        if (m_voteShare) m_voteShare->OnSendVoteResultData(src, inner);
        break;
    case 6758: // moves the local user to another room
        if (m_transferRoom && RelaySenderAllowed(msgId, src, dst, u"TransferUser"))
            m_transferRoom->OnTransferUser(src, inner);
        break;
    case 6759: // the answer to a transfer this user asked for
        if (!m_transferRoom) break;
        if (dst != 0 && dst == LocalUserID())
            m_transferRoom->OnTransferUserResult(src, inner);
        else
            QZLOG("MeetingRoom::OnRelayMessage relay 6759 from %u to %u dropped: not addressed to the local user.\n",
                  src, dst);
        break;
    case 6718: // asks for the local user's audio devices and settings
        if (m_audioShare && RelaySenderAllowed(msgId, src, dst, u"ConfigOthersAudio"))
            m_audioShare->OnQueryUserAudioParam(src, dst);
        break;
    case 6719: // another user's audio devices and settings
        if (m_audioShare) m_audioShare->OnRemoteAudioParamData(src, inner);
        break;
    case 6735: // changes the local user's audio settings
        if (m_audioShare && RelaySenderAllowed(msgId, src, dst, u"ConfigOthersAudio"))
            m_audioShare->OnSetAudioParamData(src, dst, inner);
        break;
    case 6737: // asks for the local user's cameras and video settings
        if (m_videoShare && RelaySenderAllowed(msgId, src, dst, u"ConfigOthersVideo"))
            m_videoShare->OnQueryVideoParamData(src, dst, inner);
        break;
    case 6720: // another user's cameras and video settings
        if (m_videoShare) m_videoShare->OnRemoteVideoParamData(src, inner);
        break;
    case 6705: // changes the local user's video settings
        if (m_videoShare && RelaySenderAllowed(msgId, src, dst, u"ConfigOthersVideo"))
            m_videoShare->OnSetVideoParamData(src, dst, inner);
        break;
    case 6701: // remote control of a shared screen
        if (m_appShare) m_appShare->OnVncControlData(src, dstUserId, inner);
        break;
    case 6706: // the receive state of a shared file
        if (m_file) m_file->OnFileStatusData(src, dstUserId, inner);
        break;
    // The listener answers a web controller's question to the asker: only a user in the room
    // is told this client's layout, polling table or receive list.
    case 6752: // a web controller asks for the layout
        if (RelaySenderAllowed(msgId, src, dst, nullptr, RelayReach::kAnyMember))
            NotifyAll([src](IMeetingStateNotify* listener) { listener->OnWebQueryLayout(src); });
        break;
    case 6755: // ... for the video polling table
        if (RelaySenderAllowed(msgId, src, dst, nullptr, RelayReach::kAnyMember))
            NotifyAll([src](IMeetingStateNotify* listener) { listener->OnWebQueryVideoPolling(src); });
        break;
    case 6761: // ... for the receive-video list
        if (RelaySenderAllowed(msgId, src, dst, nullptr, RelayReach::kAnyMember))
            NotifyAll([src](IMeetingStateNotify* listener) { listener->OnWebQueryRecvVideoList(src); });
        break;
    // What a web controller sets changes this client's screen: a host's or manager's only.
    case 6754: // a web controller sets the layout
        if (!RelaySenderAllowed(msgId, src, dst, nullptr, RelayReach::kLocalUserOrAll)) break;
        DispatchSessionMsg<MeetingLayoutInfo, int32_t, int32_t>(
            inner, [this](MeetingLayoutInfo& layout, int32_t& extension, int32_t& follow) {
                OnWebLayout(layout, extension, follow);
            });
        break;
    case 6757: // ... the video polling table
        if (!RelaySenderAllowed(msgId, src, dst, nullptr, RelayReach::kLocalUserOrAll)) break;
        DispatchSessionMsg<std::map<uint8_t, VideoPollingParam>>(inner, [this](std::map<uint8_t, VideoPollingParam>& map) {
            if (map.empty()) return;
            QZLOG("WEB SetVideoPollingInfo.\n");
            NotifyAll([&map](IMeetingStateNotify* listener) { listener->OnWebVideoPollingInfo(&map); });
        });
        break;
    case 6763: // ... the receive-video list
        if (!RelaySenderAllowed(msgId, src, dst, nullptr, RelayReach::kLocalUserOrAll)) break;
        DispatchSessionMsg<std::list<RecvVideo>>(inner, [this](std::list<RecvVideo>& list) {
            if (list.empty()) return;
            QZLOG("WEB SetRecvVideoList.\n");
            NotifyAll([&list](IMeetingStateNotify* listener) { listener->OnWebRecvVideoList(&list); });
        });
        break;
    default:
        break;
    }
}

void MeetingRoom::OnMainMeetingSessionEvent(int type, SessionData* data)
{
    MeetingDataContainer* main = GetObj()->GetMainContainer();
    if (!data || !main) return;
    ServerMsgProcessor* session = main->GetMeetingServerProcessor();
    const uint16_t own = session ? session->GetSessionId() : 0;
    const bool ours = own != 0 && static_cast<uint16_t>(data->session) == own;
    switch (type) {
    case SESSION_EVENT_CLOSED:
        QZLOG("MeetingRoom::OnMainMeetingSessionEvent SESSION_EVENT_CLOSED [%p], session:[%d].\n",
              static_cast<void*>(this), static_cast<int>(data->session));
        if (!ours) break;
        QZLOG("MeetingRoom::OnSessionEvent Close Meeting Session.\n");
        session->Closed();
        break;
    case SESSION_EVENT_DATA:
        if (ours) OnMainMeetingServerMessage(data);
        break;
    default:
        QZLOG("MeetingRoom::OnMainMeetingSessionEvent session: %d type: %d.\n", static_cast<int>(data->session),
              type);
        break;
    }
}

void MeetingRoom::OnMainMeetingServerMessage(SessionData* data)
{
    if (!data) return;
    QZLOG("MeetingRoom::OnMainMeetingServerMessage [%p], session:%d, cmd:%d.\n", static_cast<void*>(this),
          static_cast<int>(data->session), static_cast<int>(data->cmdId));
    // Its ids would go to the main-meeting tracker, and nothing creates one: all are ignored.
}

// ---- layout senders ----

uint32_t MeetingRoom::LocalUserID() const
{
    MeetingUserManager* users = GetObj() ? GetObj()->GetUserManager() : nullptr;
    return users ? users->GetLocalUserID() : 0;
}

MeetingLayoutInfo MeetingRoom::OwnLayoutCopy(bool sync)
{
    MeetingLayoutInfo layout;
    MeetingConfig* config = GetObj() ? GetObj()->GetMeetingConfigImpl() : nullptr;
    MeetingLayoutInfo* stored = nullptr;
    if (config && config->GetMeetingLayoutInfoCopy(&stored) && stored) layout = *stored;
    if (config) config->FreeMeetingLayoutInfo(stored, false);
    layout.User = LocalUserID();
    layout.ValidFullMode = sync;
    layout.Version = 2;
    return layout;
}

void MeetingRoom::SetRoomLayout(bool sync)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SetRoomLayout");
    // The store changes only when the server distributes the layout (6613).
    const MeetingLayoutInfo layout = OwnLayoutCopy(sync);
    if (!m_started) return;
    ServerMsgProcessor* session = GetObj() ? GetObj()->GetMeetingServerProcessor() : nullptr;
    if (session) session->SendCmd(WriteSetRoomLayoutReq, layout);
}

void MeetingRoom::SendRoomLayoutInfo(uint8_t sync, int32_t extensionScreenOnOff, int32_t extensionScreenNum,
                                     int32_t followLayoutOnOff, uint32_t destination)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SendRoomLayoutInfo");
    MeetingLayoutInfo layout = OwnLayoutCopy(sync != 0);
    // A web controller knows the area and full-screen codes, not the tile code.
    for (auto& [id, screen] : layout.Screens) {
        for (const char* code : {"WVA", "WFA", "WFS"}) screen.LayoutList.insert(code);
        screen.LayoutList.erase("WVT");
        screen.DataVideoLayoutList.erase("WVT");
    }
    if (!m_started) return;
    ServerMsgProcessor* session = GetObj() ? GetObj()->GetMeetingServerProcessor() : nullptr;
    if (session)
        session->SendCmd(WriteSendRoomLayoutInfoMsg, destination, layout, extensionScreenOnOff, followLayoutOnOff,
                         extensionScreenNum);
}

void MeetingRoom::SendVideoPollingInfo(uint32_t destination)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SendVideoPollingInfo");
    const uint32_t local = LocalUserID();
    MeetingLocalVideoPolling* polling = GetObj() ? GetObj()->GetLocalVideoPolling() : nullptr;
    const std::map<uint8_t, VideoPollingParam> listed =
        ListedVideoPollings(polling ? polling->GetVideoPollingTableCopy() : std::map<uint8_t, VideoPollingParam>());
    if (!m_started) return;
    ServerMsgProcessor* session = GetObj() ? GetObj()->GetMeetingServerProcessor() : nullptr;
    if (session) session->SendCmd(WriteSendVideoPollingInfoMsg, local, destination, listed);
}

void MeetingRoom::SendRecvVideoList(uint32_t destination, const std::list<RecvVideo>* list)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SendRecvVideoList");
    if (!list) {
        QZLOG("MeetingRoom::SendRecvVideoList: null list ignored.\n");
        return;
    }
    const uint32_t local = LocalUserID();
    if (!m_started) return;
    ServerMsgProcessor* session = GetObj() ? GetObj()->GetMeetingServerProcessor() : nullptr;
    if (session) session->SendCmd(WriteSendRecvVideoListMsg, local, destination, *list);
}

void MeetingRoom::SetFollowLayoutState(int32_t on)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::SetFollowLayoutState");
    const uint32_t local = LocalUserID();
    if (!m_started) return;
    ServerMsgProcessor* session = GetObj() ? GetObj()->GetMeetingServerProcessor() : nullptr;
    if (session) session->SendCmd(WriteSetFollowLayoutStateMsg, local, 0u, on != 0);
}

} // namespace meetingcore
