#include "room/MeetingRoom.h"

#include "CommonUtil/QzCLogUtil.h"
#include "app/AppComponent.h"
#include "app/MeetingApplication.h"
#include "app/QzApplication.h"
#include "av/AVEnvComponent.h"
#include "av/AVShareComponent.h"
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
    if (!rights || !rights->IsInit()) return false;
    QZLOG_ENTRY("meetingcore::MeetingRoom::StartMeeting");
    RestoreMeeting();
    ServerMsgProcessor* session = container->GetMeetingServerProcessor();
    if (session) session->SendCmd(WriteStartMeetingReq);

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
    QueryRoomInviteCode();
    NotifyAll([](IMeetingStateNotify* listener) { listener->OnStartMeeting(1); });
    return true;
}

void MeetingRoom::StartMeetingCompleted()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::StartMeetingCompleted");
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
    m_started = false;
    m_operateRightHolder = 0;
    MeetingDataContainer* container = GetObj();
    if (IAVEnvComponent* env = AVEnv()) env->StopMonitorData();
    if (AVShareComponent* av = container->GetAVShareComponent()) {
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

    if (ServerMsgProcessor* front = container->GetFrontServerProcessor()) front->Closed();
    if (ServerMsgProcessor* session = container->GetMeetingServerProcessor()) session->Closed();
}

void MeetingRoom::ExitMeeting()
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::ExitMeeting");
    if (IAVEnvComponent* env = AVEnv()) env->StopMonitorData();
    GateClosed closed(*m_gate);
    ReleaseData();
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
        if (ours) OnMeetingServerMessage(data);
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
    case 6605:
        DispatchSessionMsg<uint32_t>(data->message, [this](uint32_t& userId) { OnUserLeave(userId); });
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
    case 6613:
        DispatchSessionMsg<MeetingLayoutInfo>(data->message, [this](MeetingLayoutInfo& layout) { OnRoomLayout(layout); });
        break;
    case 6630:
        DispatchSessionMsg<int32_t, OperateRightsData>(
            data->message, [this](int32_t& result, OperateRightsData& rights) { OnOperateRights(result, rights); });
        break;
    case 6634:
        DispatchSessionMsg<std::map<uint32_t, std::shared_ptr<SessionMsg>>>(
            data->message, [this](std::map<uint32_t, std::shared_ptr<SessionMsg>>& items) { OnRoomProperty(items); });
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
    case 6660:
        DispatchSessionMsg<std::string>(data->message, [this](std::string& code) { OnLayoutAbilityRenegotiate(code); });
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

void MeetingRoom::OnRelayMessage(uint32_t& msgId, uint32_t& srcUserId, uint32_t& dstUserId,
                                 std::shared_ptr<SessionMsg>& inner)
{
    const uint32_t src = srcUserId;
    switch (msgId) {
    case 6701: // remote control of a shared screen
        if (m_appShare) m_appShare->OnVncControlData(src, dstUserId, inner);
        break;
    case 6706: // the receive state of a shared file
        if (m_file) m_file->OnFileStatusData(src, dstUserId, inner);
        break;
    case 6752: // a web controller asks for the layout
        NotifyAll([src](IMeetingStateNotify* listener) { listener->OnWebQueryLayout(src); });
        break;
    case 6755: // ... for the video polling table
        NotifyAll([src](IMeetingStateNotify* listener) { listener->OnWebQueryVideoPolling(src); });
        break;
    case 6761: // ... for the receive-video list
        NotifyAll([src](IMeetingStateNotify* listener) { listener->OnWebQueryRecvVideoList(src); });
        break;
    case 6754: // a web controller sets the layout
        DispatchSessionMsg<MeetingLayoutInfo, int32_t, int32_t>(
            inner, [this](MeetingLayoutInfo& layout, int32_t& extension, int32_t& follow) {
                OnWebLayout(layout, extension, follow);
            });
        break;
    case 6757: // ... the video polling table
        DispatchSessionMsg<std::map<uint8_t, VideoPollingParam>>(inner, [this](std::map<uint8_t, VideoPollingParam>& map) {
            if (map.empty()) return;
            QZLOG("WEB SetVideoPollingInfo.\n");
            NotifyAll([&map](IMeetingStateNotify* listener) { listener->OnWebVideoPollingInfo(&map); });
        });
        break;
    case 6763: // ... the receive-video list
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

bool MeetingRoom::SetRoomLayout(const MeetingLayoutInfo& layout)
{
    ServerMsgProcessor* session = GetObj() ? GetObj()->GetMeetingServerProcessor() : nullptr;
    return session && session->SendCmd(WriteSetRoomLayoutReq, layout);
}

bool MeetingRoom::SendRoomLayoutInfo(uint32_t receiver, const MeetingLayoutInfo& layout, int32_t extensionScreenOnOff,
                                     int32_t followLayoutOnOff, int32_t extensionScreenNum)
{
    ServerMsgProcessor* session = GetObj() ? GetObj()->GetMeetingServerProcessor() : nullptr;
    return session && session->SendCmd(WriteSendRoomLayoutInfoMsg, receiver, layout, extensionScreenOnOff,
                                       followLayoutOnOff, extensionScreenNum);
}

bool MeetingRoom::SetFollowLayoutState(bool follow)
{
    ServerMsgProcessor* session = GetObj() ? GetObj()->GetMeetingServerProcessor() : nullptr;
    return session && session->SendCmd(WriteSetFollowLayoutStateMsg, LocalUserID(), 0u, follow);
}

bool MeetingRoom::SendVideoPollingInfo(uint32_t receiver, const std::map<uint8_t, VideoPollingParam>& pollings)
{
    ServerMsgProcessor* session = GetObj() ? GetObj()->GetMeetingServerProcessor() : nullptr;
    return session && session->SendCmd(WriteSendVideoPollingInfoMsg, LocalUserID(), receiver, pollings);
}

bool MeetingRoom::SendRecvVideoList(uint32_t receiver, const std::list<RecvVideo>& list)
{
    ServerMsgProcessor* session = GetObj() ? GetObj()->GetMeetingServerProcessor() : nullptr;
    return session && session->SendCmd(WriteSendRecvVideoListMsg, LocalUserID(), receiver, list);
}

} // namespace meetingcore
