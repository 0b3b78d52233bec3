/*
 * Builds and tears down what one meeting owns, and feeds login data into it. The constructor makes
 * the two server processors; Init binds them and creates fresh stores and engines, and
 * InitShareComponents then builds the sharing components on top of these. Login data follows:
 * SetLoginRoomInfo merges room and media settings into the configuration, and InitLocalUser reads
 * the configuration to complete the local user. Both use the stores without a check, so Init has
 * to come first. The role, product-function and translation calls pass their data on to an engine,
 * or log and drop it when that engine is absent.
 */
#include "data/MeetingDataContainer.h"

#include "av/AVShareComponent.h"
#include "share/AppShareComponent.h"
#include "CommonUtil/QzCLogUtil.h"
#include "share/FileShareComponent.h"
#include "config/MeetingConfig.h"
#include "av/MeetingLocalVideoPolling.h"
#include "data/MeetingUserManager.h"
#include "app/QzApplication.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionEventProcess.h"

#include <utility>

namespace meetingcore {

// Both processors exist from here on, which lets Init and InitShareComponents use them without a
// null check.
MeetingDataContainer::MeetingDataContainer()
    : m_frontProcessor(std::make_unique<ServerMsgProcessor>(new FrontServerEventProcess)),
      m_meetingProcessor(std::make_unique<ServerMsgProcessor>(new MeetingServerEventProcess))
{
}

// The explicit resets set the order. Left to the language, members would go in reverse order of
// declaration, which puts the processors and sharing components before the stores.
MeetingDataContainer::~MeetingDataContainer()
{
    // Stores, then processors, then the sharing components, as they were made to go.
    DeleteStores();
    m_meetingProcessor.reset();
    m_frontProcessor.reset();
    UnInitShareComponents();
    m_mainContainer = nullptr;
}

// A unique_ptr reads null before its old object is destroyed, so a getter called during that
// destruction returns null for it.
void MeetingDataContainer::DeleteStores()
{
    m_userManager.reset();
    m_config.reset();
    m_callInfo.reset();
    m_rolePermission.reset();
    m_productFunctions.reset();
    m_translate.reset();
}

IMeetingConfig* MeetingDataContainer::GetMeetingConfig() { return m_config.get(); }

uint16_t MeetingDataContainer::GetMeetingSessionId()
{
    return m_meetingProcessor ? m_meetingProcessor->GetSessionId() : 0;
}

// The application object must already offer its component loader, since the loader is used without
// a check. Calling Init again replaces the stores and engines, so pointers taken from the getters
// earlier no longer hold.
bool MeetingDataContainer::Init(MsgPumpClient* pumpClient, MeetingDataContainer* mainContainer)
{
    m_mainContainer = mainContainer;
    AppComponent* loader = QzApplication::Instance()->GetAppComponentImpl();
    // A processor bound by an earlier Init lets go of its pump first, so a second Init leaves
    // no pump or thread behind.
    if (m_frontProcessor->GetOwnPump()) m_frontProcessor->UnInit();
    if (m_meetingProcessor->GetOwnPump()) m_meetingProcessor->UnInit();
    // A sub-meeting speaks to the front server through its main meeting.
    if (!mainContainer) m_frontProcessor->Init(pumpClient, loader->GetConnection(), loader->GetMsgPumpFactory());
    m_meetingProcessor->Init(pumpClient, loader->GetConnection(), loader->GetMsgPumpFactory());

    // Every initialisation starts the meeting's data afresh.
    m_userManager.reset();
    // Resetting first destroys the old store before the new one is built; a plain assignment would
    // have both alive for a moment. The same pattern is used for each store and engine below.
    m_userManager = std::make_unique<MeetingUserManager>();
    m_callInfo.reset();
    m_callInfo = std::make_unique<CCallInfoManager>();
    m_config.reset();
    m_config = std::make_unique<MeetingConfig>();
    m_rolePermission.reset();
    m_rolePermission = std::make_unique<RolePermissionEngine>();
    // The engine receives this container when the user store, call store and configuration are
    // already new. The product-function and translation engines are at this point still absent, or
    // those of an earlier Init.
    m_rolePermission->Create(this);
    m_productFunctions.reset();
    m_productFunctions = std::make_unique<ProductFunctionsEngine>();
    m_productFunctions->Init(this);
    m_translate.reset();
    m_translate = std::make_unique<TranslateEngine>();

    // Borrowed pointers, not owned here; InitShareComponents refuses to run while either is null.
    m_factory = loader->GetComponentFactory();
    m_connection = loader->GetConnection();
    return true;
}

bool MeetingDataContainer::InitShareComponents(MsgPumpClient* pumpClient)
{
    if (m_initialized) return true;
    // Failing here leaves m_initialized false, so the caller can try again once Init has supplied
    // the missing parts.
    if (!m_userManager || !m_config || !m_factory || !m_connection) {
        QZLOG("MeetingDataContainer::InitShareComponents: users %p, config %p, factory %p, connection %p.\n",
              static_cast<void*>(m_userManager.get()), static_cast<void*>(m_config.get()), static_cast<void*>(m_factory),
              static_cast<void*>(m_connection));
        return false;
    }
    // Session packets reach the meeting processor only through its own pump; without one, no
    // handler is registered and set-up carries on.
    if (threadpump::IMsgPump* pump = m_meetingProcessor->GetOwnPump())
        pump->AddMsgHandlerForId(MEETING_MSG_SESSION_PACKET, m_meetingProcessor.get());

    m_appShare.reset();
    m_appShare = std::make_unique<AppShareComponent>();
    // A non-zero result drops this component alone. The others are still tried and the method
    // still returns true, so users of a sharing component have to check its getter for null.
    if (m_appShare->Init(m_factory, m_connection, this, pumpClient) != 0) {
        m_appShare.reset();
    }
    m_avShare.reset();
    m_avShare = std::make_unique<AVShareComponent>();
    if (m_avShare->Init(pumpClient, this) != 0) {
        m_avShare.reset();
    }
    m_fileShare.reset();
    m_fileShare = std::make_unique<FileShareComponent>();
    if (m_fileShare->Init(m_factory, this, pumpClient) != 0) {
        m_fileShare.reset();
    }
    m_localVideoPolling.reset();
    m_localVideoPolling = std::make_unique<MeetingLocalVideoPolling>();
    // Polling is kept only with a pump client; without one its getter returns null.
    if (pumpClient) {
        m_localVideoPolling->SetDataContainer(this);
        m_localVideoPolling->SetMsgPumpClient(pumpClient);
    } else {
        m_localVideoPolling.reset();
    }
    // Set even if some component failed to start, so a later call returns at once and does not try
    // that component again.
    m_initialized = true;
    return true;
}

// Resetting an absent component does nothing, so this also works after a partly failed set-up or a
// second time.
void MeetingDataContainer::UnInitShareComponents()
{
    m_appShare.reset();
    m_avShare.reset();
    m_fileShare.reset();
    m_localVideoPolling.reset();
}

void MeetingDataContainer::SetLoginRoomInfo(const RoomSrvInfo& servers, const RoomInfo& room, RoomConfig& roomConfig,
                                            const RoomDefaultAVConfig& defaultAV)
{
    // What the meeting server says of the room; the ids, the token and the node ids of the
    // front-server login stay.
    RoomInfo* merged = nullptr;
    // Works on a copy that is edited, stored back and then freed; fields not assigned below keep
    // the value the copy came with.
    m_config->GetRoomInfoCopy(&merged);
    merged->Name = room.Name;
    merged->SupportFeatures = room.SupportFeatures;
    merged->CompanyID = room.CompanyID;
    merged->Mode = room.Mode;
    merged->Lock = room.Lock;
    merged->Type = room.Type;
    merged->Type3Flag = room.Type3Flag;
    merged->EnableChatMsgCheck = room.EnableChatMsgCheck;
    merged->EnableSendFile = room.EnableSendFile;
    merged->EnableKeepVideo = room.EnableKeepVideo;
    merged->EnableAssistUser = room.EnableAssistUser;
    merged->EnableMultiLanguage = room.EnableMultiLanguage;
    merged->ServerRecordStatus = room.ServerRecordStatus;
    merged->ServerRecordType = room.ServerRecordType;
    merged->EnableServerRecord = room.EnableServerRecord;
    merged->ServerRecordUserID = room.ServerRecordUserID;
    merged->EnableMultiDataSharer = room.EnableMultiDataSharer;
    merged->EnableForceOperateUserAV = room.EnableForceOperateUserAV;
    merged->StartTime = room.StartTime;
    m_config->SetRoomInfo(merged);
    m_config->FreeRoomInfo(merged, false);

    IAppConfig* appConfig = QzApplication::Instance()->GetAppConfig();
    // Each side is defaulted by itself: 0 by 720 becomes 640 by 720.
    if (roomConfig.VideoWidth == 0) roomConfig.VideoWidth = 640;
    if (roomConfig.VideoHeight == 0) roomConfig.VideoHeight = 480;
    AppConfigParam* live = appConfig->GetAppConfigParam();
    // Runs after the defaults so that they are turned too: 0 by 0 becomes 640 by 480, then 480 by
    // 640. A size that is already upright or square is not swapped.
    if (live && live->CameraVerticalMode != 0 && roomConfig.VideoWidth > roomConfig.VideoHeight)
        std::swap(roomConfig.VideoWidth, roomConfig.VideoHeight);

    AppConfigParam* copy = nullptr;
    // If no copy is to be had, the application settings stay as they were, but the meeting's own
    // configuration below still takes the adjusted values.
    if (appConfig->GetAppConfigParamCopy(&copy)) {
        copy->RoomConfig = roomConfig;
        appConfig->SetAppConfigParam(copy);
        appConfig->FreeAppConfigParam(copy, false);
    }

    m_config->SetRoomConfig(&roomConfig);
    m_config->LimitMediaShareParam(roomConfig);
    m_config->SetRoomDefaultAVConfig(&defaultAV);
    for (const auto& entry : servers.Servers) m_config->SetServerParam(entry.first, &entry.second);
    m_config->SetRoomSrvInfo(&servers);
}

// Needs the room information and login parameters in the configuration, since the user id and name
// come from there and not from source. Fields of target that are not assigned here, such as Video,
// keep what they held.
void MeetingDataContainer::InitLocalUser(RoomUserInfo& target, const RoomUserInfo& source,
                                         const std::list<DeptNodeInfo>* departments,
                                         const UserPermissionList& permissions)
{
    // Copies first: the start-up code passes the same record as target and source.
    const RoomUserInfo from = source;
    target.UserID = m_config->GetRoomInfo()->RoomUserID;
    target.UserLevel = from.UserLevel;
    target.UserNodeID = from.UserNodeID;
    target.DeptID = from.DeptID;
    target.UserIP = from.UserIP;
    target.CallRight = from.CallRight;
    target.SuperManager = from.SuperManager;
    target.ManagerState = from.ManagerState;
    target.SpeakerState = from.SpeakerState;
    target.RecordState = from.RecordState;
    target.Contact = from.Contact;
    target.SeatList = from.SeatList;
    target.BuyServer = from.BuyServer;
    target.TerminalType = from.TerminalType;

    LoginParam* login = m_config->GetLoginParam();
    // Any non-zero account type gives 1; zero gives 0.
    target.UserType = login->account_type != 0 ? 1 : 0;
    target.Name = login->user_name;

    // Sharing, muting and audio start from a neutral state, whatever the source record said about
    // them.
    target.LocalFlag = 0;
    target.DataState = 0;
    target.AudioOutMute = 0;
    target.GroupState = 0;
    target.PrivateTalk = PrivateTalkInfo();
    target.MediaShareState = 0;
    target.AudioShareID = 0;
    target.VideoShareID = 0;
    target.VNCState = 0;
    target.VNCAudioID = 0;
    target.Audio.ID = 0;
    target.Audio.State = 0;
    target.Audio.Valid = 0;
    target.Audio.LocalValue1 = 0;
    target.Audio.Operation = 1;
    target.DefVideoDevID = 0;

    m_userManager->SetRoomDeptList(departments);
    // The local user has to be set before AddUser, which skips a record carrying the local id. In
    // the opposite order the record could enter the user map, and GetUserCount, which adds 1 for
    // the local user, would count it twice.
    m_userManager->SetLocalUser(target);
    m_userManager->AddUser(target);

    // The engine takes a map by user id, so the local user's list is wrapped as its single entry.
    UserPermissionMap map;
    map[target.UserID] = permissions;
    if (m_rolePermission) m_rolePermission->SetUserPermissions(map);
}

// The shared pointers are moved on, so this method keeps no reference of its own.
void MeetingDataContainer::InitRolePermission(std::shared_ptr<RoleList> roles,
                                              std::shared_ptr<RolePermissionMap> permissions)
{
    QZLOG_ENTRY("meetingcore::MeetingDataContainer::InitRolePermission");
    if (!m_rolePermission) {
        QZLOGW(u"%s(), Init failed.\n", u"meetingcore::MeetingDataContainer::InitRolePermission");
        return;
    }
    m_rolePermission->Init(std::move(roles), std::move(permissions));
}

// Changes one named permission of one role, where InitRolePermission hands over the whole set.
void MeetingDataContainer::UpdateRolePermission(const std::u16string& roleCode, const std::u16string& name,
                                                bool enable)
{
    if (!m_rolePermission) {
        QZLOGW(u"%s(), Update failed.\n", u"meetingcore::MeetingDataContainer::UpdateRolePermission");
        return;
    }
    m_rolePermission->UpdateRolePermission(roleCode, name, enable);
}

// Data arriving before the engine exists is not queued. The end flag is passed on unchanged.
void MeetingDataContainer::InitProductFunctions(const ProductFunctionMap& functions, bool end)
{
    QZLOG_ENTRY("meetingcore::MeetingDataContainer::InitProductFunctions");
    if (!m_productFunctions) {
        QZLOGW(u"%s(), Init failed.\n", u"meetingcore::MeetingDataContainer::InitProductFunctions");
        return;
    }
    m_productFunctions->WriteProductFunctionsData(functions, end);
}

// Same handling as the product functions: no engine means a log line and no stored data.
void MeetingDataContainer::InitTranslateInfo(const TranslateInfoMap& infos, bool end)
{
    QZLOG_ENTRY("meetingcore::MeetingDataContainer::InitTranslateInfo");
    if (!m_translate) {
        QZLOGW(u"%s(), Init failed.\n", u"meetingcore::MeetingDataContainer::InitTranslateInfo");
        return;
    }
    m_translate->WriteTranslateInfo(infos, end);
}

} // namespace meetingcore
