/*
 * Turns the host's meeting and user calls into requests to the running meeting's objects, and
 * their outcomes into ERR_ codes or SDK records. Apart from Instance and setEventHandler, the
 * public methods first open an SdkCall and give an error or an empty value when it tests false.
 * Changes of rights then pass RoomSendable, and CheckTarget when they concern a user the host
 * named, before SendManagerState or SendDataState hands over a small state number. Queries read
 * the data container or the user object instead. The meeting's objects are fetched anew in each
 * call and tested for null, because outside a meeting they may not be there.
 */
#include "VynMeetingManager.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TestPoint.h"
#include "MeetingFront/LoginImpl.h"
#include "MeetingInside/MeetingInsideDataContainer.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "MeetingInside/MeetingInsideMVP.h"
#include "MeetingInside/MeetingManagerImpl.h"
#include "MeetingInside/MeetingRoomImpl.h"
#include "MeetingInside/MeetingUserImpl.h"
#include "SdkCall.h"
#include "SdkInsideObjects.h"
#include "SdkNotify.h"
#include "SdkRecordConvert.h"
#include "config/MeetingConfig.h"
#include "data/MeetingUserManager.h"

#include <memory>
#include <string>

namespace XV_SDK {

namespace {

// The mvp member is dereferenced by the callers without a test, so it has to exist whenever they
// run; what its getters return may be null and is tested.
MeetingInsideObjects& Objects()
{
    return MeetingInsideFrame::Instance()->GetObjects();
}

// Returned as a shared_ptr so that the manager stays alive until the caller is done with it, even
// if the meeting lets go of it meanwhile. A null result is how the methods below recognise that
// there is no meeting.
std::shared_ptr<MeetingManagerImpl> ManagerImpl()
{
    return Objects().mvp->GetManager();
}

MeetingInsideDataContainer* Container()
{
    return Objects().dataContainer.get();
}

// Gives 0 when there is no data container, so a caller that must tell "no meeting" from a real id
// needs a check of its own.
uint32_t LocalUserId()
{
    MeetingInsideDataContainer* container = Container();
    return container ? container->GetLocalUserId() : 0;
}

meetingcore::IMeetingConfig* MeetingConfig()
{
    MeetingInsideDataContainer* container = Container();
    return container ? container->GetMeetingConfig() : nullptr;
}

// Host words 1, 2, 3, 5, 6, 7, 8 and the configuration words they stand for; host word 4 is unused.
struct RecordWord {
    int param;
    int config;
};
// The two sides skip different words, so the index cannot be used directly: counted from 0, host
// word 2 goes to configuration word 3, host word 3 and configuration word 2 have no partner, and
// from 4 on the numbers agree.
constexpr RecordWord kRecordWords[] = {{0, 0}, {1, 1}, {2, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}};

// Leaves out as it was and returns false when there is no configuration or no copy could be had,
// so callers start from a default-constructed record.
bool ReadLocalRecordConfig(meetingcore::IMeetingConfig* config, meetingcore::LocalRecordConfig& out)
{
    meetingcore::LocalRecordConfig* copy = nullptr;
    if (!config || !config->GetLocalRecordConfigCopy(&copy) || !copy) return false;
    out = *copy;
    // The copy belongs to the configuration object and goes back to it; the values must be taken
    // out before this call.
    config->FreeLocalRecordConfig(copy, false);
    return true;
}


// Whether the user is in the room now (0: the local user).
bool InRoom(uint32_t userId)
{
    std::shared_ptr<MeetingUserImpl> users = Objects().mvp->GetUser();
    meetingcore::RoomUserInfo user;
    return users && users->CopyUser(userId, user);
}

// What the host asks of another user needs a started room and that user in it.
int CheckTarget(uint32_t userId, const char* operation)
{
    // The room comes first: without a started room the host gets that error and not a complaint
    // about the user id.
    if (const int sendable = RoomSendable(); sendable != ERR_SUCCESS) return sendable;
    if (InRoom(userId)) return ERR_SUCCESS;
    QZLOG("SDK VynMeetingManager::%s: user %u is not in the room.\n", operation, static_cast<unsigned>(userId));
    return ERR_INVALID_PARAM;
}

// Passes 0 to take the manager right away and 2 to give it, as the callers below use it. The room
// is tested here as well because abandonManager arrives without CheckTarget. ERR_SUCCESS means the
// request was handed over; the action returns no outcome.
int SendManagerState(uint32_t userId, uint8_t state)
{
    if (const int sendable = RoomSendable(); sendable != ERR_SUCCESS) return sendable;
    std::shared_ptr<MeetingManagerImpl> manager = ManagerImpl();
    meetingcore::IMeetingStateAction* action = manager ? manager->GetStateAction() : nullptr;
    if (!action) return ERR_FAIL;
    action->SetRoomUserManagerRightsState(userId, state);
    return ERR_SUCCESS;
}

// The host-right counterpart of SendManagerState, with one more state: 0 gives up or withdraws, 1
// applies for the right, 2 grants it to a user.
int SendDataState(uint32_t userId, uint8_t state)
{
    if (const int sendable = RoomSendable(); sendable != ERR_SUCCESS) return sendable;
    std::shared_ptr<MeetingManagerImpl> manager = ManagerImpl();
    meetingcore::IMeetingStateAction* action = manager ? manager->GetStateAction() : nullptr;
    if (!action) return ERR_FAIL;
    action->SetRoomUserDataState(userId, state);
    return ERR_SUCCESS;
}

// Tries three stages in order: give up a start, end an entry under way, and only then leave a
// joined room. The close flag matters in the last stage alone, so an entry that is still running
// ends the same way for exitMeeting and closeMeeting.
void ExitRoom(bool close)
{
    // The meeting is marked left first (its token ended), and a start under way (a media login
    // waiting for its server) is given up: the leave would wait for it. A reconnection's login
    // checks the token where it claims the entry, so it either finds the meeting left or has
    // claimed the entry that LeaveEntry then stops.
    MeetingInsideFrame::Instance()->CancelStart();
    // An entry whose login or creation runs ends as a logout ends it: the creation that follows
    // would otherwise make the meeting again, or fail over the leave.
    if (LoginImpl* login = LoginImpl::Existing(); login && login->LeaveEntry()) return;
    commonutil::TestPoint("ExitRoom: looked for an entry under way");
    // With no manager there is no room to leave, and the request ends quietly; both callers report
    // success in that case.
    if (!ManagerImpl()) return;
    if (std::shared_ptr<MeetingRoomImpl> room = Objects().mvp->GetRoom()) room->Exit(close);
}

// Translates the recorder's status into the host's codes: 2 becomes ERR_RECORD_PATHERROR, 30101
// becomes ERR_NO_PRIVILEGE. A status without a case, such as 8, comes out as ERR_FAIL, so a new
// status needs a line here to reach the host as something more precise.
int RecordStatusToResult(int status)
{
    switch (status) {
    case 0: return ERR_SUCCESS;
    case 1: return ERR_INVALID_PARAM;
    case 2: return ERR_RECORD_PATHERROR;
    case 3: return ERR_RECORD_COMPONENT_ERROR;
    case 4: return ERR_RECORD_START_ERROR;
    case 5: return ERR_RECORD_NO_ENOUGH_STORAGE;
    case 6: return ERR_RECORD_NO_AUDIO_PLAY_ERROR;
    case 7: return ERR_RECORD_MAX_FILE_SIZE_ERROR;
    case 30101: return ERR_NO_PRIVILEGE;
    case 100000: return ERR_UNKNOW;
    default: return ERR_FAIL;
    }
}

} // namespace

VynMeetingManager* VynMeetingManager::Instance()
{
    // Left to the end of the process: a host thread may still call it while the exit handlers run.
    static commonutil::ExitProof<VynMeetingManager> manager;
    return &*manager;
}

// Works without an SdkCall, so the SDK's state does not matter here. The cast yields null for a
// null handler and for an object that is no IMeetingEventHandler; SdkNotify receives that null.
void VynMeetingManager::setEventHandler(IEventHandler* handler)
{
    SdkNotify::Instance()->SetMeetingEventHandler(dynamic_cast<IMeetingEventHandler*>(handler));
}

MeetingInfo VynMeetingManager::getMeetingInfo()
{
    SdkCall call;
    if (!call) return MeetingInfo{};
    QZLOG("SDK VynUserManager::getMeetingInfo\n");
    MeetingInfo info;
    // Zeroed before the meeting is looked for, since the early return below hands this record out
    // as the answer for "no meeting".
    info.roomId = 0;
    info.curUserCount = 0;
    info.maxUserCount = 0;
    info.roomUserId = 0;
    MeetingInsideDataContainer* container = Container();
    if (!ManagerImpl() || !container) return info;
    // One local copy serves all fields, so ids, counts and name come from the same reading. The
    // unsigned ids are cast to the host's signed type.
    const meetingcore::RoomInfo room = container->GetRoomInfo();
    info.roomId = static_cast<int32_t>(room.RealRoomID);
    info.curUserCount = room.CurUserCount;
    info.maxUserCount = room.MaxUserCount;
    info.roomUserId = static_cast<int32_t>(room.RoomUserID);
    AssignSdkString(info.name, room.Name.c_str());
    // Calling begin() on an empty map must not be followed by a dereference, hence the test. With
    // several invite codes the first in the map's order is used.
    if (!room.InviteCode.empty()) AssignSdkString(info.extraText, room.InviteCode.begin()->second.c_str());
    return info;
}

int VynMeetingManager::applyManager(const char16_t* password)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    // A room without a manager password takes an empty one; null is no password at all.
    if (!password) {
        QZLOG("SDK VynMeetingManager::applyManager[nullptr].\n");
        return ERR_INVALID_PARAM;
    }
    // Tested after the password, so a null password is reported as ERR_INVALID_PARAM even when no
    // room is started.
    if (const int sendable = RoomSendable(); sendable != ERR_SUCCESS) return sendable;
    std::shared_ptr<MeetingManagerImpl> manager = ManagerImpl();
    const bool sent = manager && manager->WithUserControl([password](meetingcore::IMeetingUserControlAction& action) {
        action.RequestChairRights(2, password);
    });
    // Success says that the request went out. Whether the right is granted is not known at this
    // point.
    return sent ? ERR_SUCCESS : ERR_FAIL;
}

int VynMeetingManager::abandonManager()
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    return SendManagerState(LocalUserId(), 0);
}

// The id is cast to unsigned for the lookup: -1 becomes 4294967295 and is refused unless a user of
// that number is in the room. With grant false the same path sends state 0 and takes the right
// back.
int VynMeetingManager::grantManager(int userId, bool grant)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    const int target = CheckTarget(static_cast<uint32_t>(userId), "grantManager");
    if (target != ERR_SUCCESS) return target;
    return SendManagerState(static_cast<uint32_t>(userId), grant ? 2 : 0);
}

// Sends state 1 to apply; with apply false it sends 0, exactly what abandonHost sends.
int VynMeetingManager::applyHost(bool apply)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    return SendDataState(LocalUserId(), apply ? 1 : 0);
}

int VynMeetingManager::abandonHost()
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    return SendDataState(LocalUserId(), 0);
}

int VynMeetingManager::grantHost(int userId, bool grant)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    const int target = CheckTarget(static_cast<uint32_t>(userId), "grantHost");
    if (target != ERR_SUCCESS) return target;
    return SendDataState(static_cast<uint32_t>(userId), grant ? 2 : 0);
}

// Same effect and same results as grantHost. The SdkCall opened here is still held while grantHost
// opens its own, so SdkCall has to allow nesting on one thread.
int VynMeetingManager::assignHost(int userId, bool grant)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    return grantHost(userId, grant);
}

int VynMeetingManager::startLocalRecord(const char16_t* folder, const char16_t* name)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    if (folder)
        QZLOGW(u"SDK VynMeetingManager::startLocalRecord path=%s\n", folder);
    else
        QZLOG("SDK VynMeetingManager::startLocalRecord\n");
    // Null arguments become empty strings, so the recorder is handed valid pointers in every case.
    // They point into these locals and are good only for the duration of the call.
    const std::u16string folderText = folder ? folder : u"";
    const std::u16string nameText = name ? name : u"";
    std::shared_ptr<MeetingManagerImpl> manager = ManagerImpl();
    if (!manager) return ERR_FAIL;
    return RecordStatusToResult(manager->StartLocalRecord(folderText.c_str(), nameText.c_str()));
}

int VynMeetingManager::pauseLocalRecord(int state)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynMeetingManager::pauseLocalRecord state:%d\n", state);
    // Without a meeting there is no recorder to reach; the answer is ERR_SUCCESS then too.
    if (std::shared_ptr<MeetingManagerImpl> manager = ManagerImpl()) manager->GetScreenRecorder().PauseRecord();
    return ERR_SUCCESS;
}

int VynMeetingManager::stopLocalRecord()
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynMeetingManager::stopLocalRecord\n");
    // A recording whose file could not be completed is not reported as saved.
    if (std::shared_ptr<MeetingManagerImpl> manager = ManagerImpl())
        if (!manager->GetScreenRecorder().StopRecord()) return ERR_FAIL;
    return ERR_SUCCESS;
}

int VynMeetingManager::setLocalRecordParam(const LocalRecordParam* param)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynMeetingManager::setLocalRecordParam.\n");
    if (!param) return ERR_INVALID_PARAM;
    meetingcore::IMeetingConfig* config = MeetingConfig();
    if (!ManagerImpl() || !config) return ERR_SUCCESS;
    meetingcore::LocalRecordConfig settings;
    // The current settings are read first because the host's record does not cover all of them:
    // configuration word 2 keeps its present value this way. If the read fails, the defaults of
    // the new record take its place.
    ReadLocalRecordConfig(config, settings);
    for (const RecordWord& word : kRecordWords) settings.Values[word.config] = param->words[word.param];
    config->SetLocalRecordConfig(&settings);
    return ERR_SUCCESS;
}

LocalRecordParam VynMeetingManager::getLocalRecordParam()
{
    SdkCall call;
    if (!call) return LocalRecordParam{};
    QZLOG("SDK VynMeetingManager::getLocalRecordParam\n");
    // Starts with all words 0. That is the full answer outside a meeting or when the read fails,
    // and word 3, which the table does not map, stays 0 in any case.
    LocalRecordParam param{};
    meetingcore::LocalRecordConfig settings;
    if (ManagerImpl() && ReadLocalRecordConfig(MeetingConfig(), settings)) {
        for (const RecordWord& word : kRecordWords) param.words[word.param] = settings.Values[word.config];
    }
    return param;
}

int VynMeetingManager::kickUser(int userId)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    const int target = CheckTarget(static_cast<uint32_t>(userId), "kickUser");
    if (target != ERR_SUCCESS) return target;
    std::shared_ptr<MeetingManagerImpl> manager = ManagerImpl();
    const bool sent = manager && manager->WithUserControl([userId](meetingcore::IMeetingUserControlAction& action) {
        action.KickUser(static_cast<uint32_t>(userId));
    });
    return sent ? ERR_SUCCESS : ERR_FAIL;
}

// Leaves with the close flag unset. ERR_SUCCESS comes back even when there was nothing to leave,
// so a repeated call is harmless to the host's error handling.
int VynMeetingManager::exitMeeting()
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynMeetingManager::exitMeeting\n");
    ExitRoom(false);
    return ERR_SUCCESS;
}

int VynMeetingManager::closeMeeting()
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynMeetingManager::closeMeeting.\n");
    ExitRoom(true);
    return ERR_SUCCESS;
}

VynUserManager* VynUserManager::Instance()
{
    // Left to the end of the process: a host thread may still call it while the exit handlers run.
    static commonutil::ExitProof<VynUserManager> manager;
    return &*manager;
}

void VynUserManager::setEventHandler(IEventHandler* handler)
{
    SdkNotify::Instance()->SetUserEventHandler(dynamic_cast<IUserEventHandler*>(handler));
}

// Works on a copy of the user map, so users joining or leaving during the conversion do not
// disturb the loop. Outside a meeting the list is empty with a null data pointer.
SdkArray<UserInfo> VynUserManager::getUserList()
{
    SdkCall call;
    if (!call) return SdkArray<UserInfo>{0, 0, nullptr};
    SdkArray<UserInfo> list{0, 0, nullptr};
    MeetingInsideDataContainer* container = Container();
    meetingcore::MeetingUserManager* users = container ? container->GetUserManager() : nullptr;
    if (!Objects().mvp->GetUser() || !users) return list;
    // The map is ordered by id: the list comes out ascending.
    const meetingcore::RoomUserMap copy = users->CopyUserMap();
    for (const auto& entry : copy) {
        UserInfo* info = AppendSdkArrayElement(list);
        // When no further element can be added, the loop stops and the host gets the users
        // converted so far, without an error.
        if (!info) break;
        ConvertRoomUserInfo(&entry.second, info);
    }
    return list;
}

const UserInfo* VynUserManager::getUserInfo(int userId)
{
    SdkCall call;
    if (!call) return nullptr;
    // One record per thread: another thread's call cannot overwrite what this caller reads.
    thread_local UserInfo buffer;
    std::shared_ptr<MeetingUserImpl> user = Objects().mvp->GetUser();
    const meetingcore::RoomUserInfo* record = user ? user->GetUserInfo(static_cast<uint32_t>(userId)) : nullptr;
    if (!record) return nullptr;
    // Reset before each conversion, so nothing of the user returned by the previous call can show
    // through in a field the conversion leaves alone.
    buffer = UserInfo{};
    ConvertRoomUserInfo(record, &buffer);
    return &buffer;
}

int VynUserManager::getUserCount()
{
    SdkCall call;
    if (!call) return 0;
    MeetingInsideDataContainer* container = Container();
    meetingcore::MeetingUserManager* users = container ? container->GetUserManager() : nullptr;
    if (!Objects().mvp->GetUser() || !users) return 0;
    return users->GetUserCount();
}

// 0 stands for "no meeting" here.
int VynUserManager::getMyUserId()
{
    SdkCall call;
    if (!call) return 0;
    if (!Objects().mvp->GetUser()) return 0;
    return static_cast<int>(LocalUserId());
}

// False covers both a user without the right and the absence of a meeting; the host cannot tell
// them apart from this answer.
bool VynUserManager::isManager(int userId)
{
    SdkCall call;
    if (!call) return false;
    std::shared_ptr<MeetingUserImpl> user = Objects().mvp->GetUser();
    return user && user->IsManager(static_cast<uint32_t>(userId));
}

bool VynUserManager::isHost(int userId)
{
    SdkCall call;
    if (!call) return false;
    std::shared_ptr<MeetingUserImpl> user = Objects().mvp->GetUser();
    return user && user->IsHost(static_cast<uint32_t>(userId));
}

} // namespace XV_SDK
