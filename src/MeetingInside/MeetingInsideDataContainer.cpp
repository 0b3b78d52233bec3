/*
 * Keeps the current meeting's objects, room info and layout for the other meeting-inside objects,
 * and decides when the meeting starts. Start conditions are added, then sealed, and each reports
 * once; the call that completes a sealed set gets the decision from DecideLocked, and Act carries
 * it out through ActNow and BeginStart. Decisions are made under the recursive m_lock and carried
 * out after it is released, since a start reaches the room and its listeners. Init must come
 * before InitMeetingData, which needs the meeting and its config. Exit, ResetForReconnect and
 * Reset each leave the room's state action and empty the conditions.
 */
#include "MeetingInside/MeetingInsideDataContainer.h"

#include "CommonUtil/QzCLogUtil.h"
#include "ConfigCenter.h"
#include "FrameWork.h"
#include "MeetingFront/MeetingFrontFrame.h"
#include "MeetingInside/IRoomLoginSide.h"
#include "MeetingInside/MeetingInsideMVP.h"
#include "MeetingInside/MeetingInsideObjects.h"
#include "MeetingInside/MeetingInsideVerifyUtil.h"
#include "MeetingInside/MeetingRoomImpl.h"
#include "MeetingManagers.h"
#include "app/AppComponent.h"
#include "app/MeetingApplication.h"
#include "config/IAppConfig.h"
#include "config/MeetingConfig.h"
#include "config/SdkRecords.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "data/TranslateEngine.h"
#include "room/IMeetingStateAction.h"
#include "room/MeetingRoom.h"
#include "room/MeetingRolePermission.h"

namespace {

// A text value of the framework's configuration centre; empty when absent.
std::string ReadCenterValue(IConfigCenter* center, const char* key)
{
    char buffer[256] = {};
    if (center->GetNetString(key, buffer, static_cast<int>(sizeof(buffer))) < 0) return std::string();
    // Ends the text even if the value filled the buffer, so at most 255 characters are kept.
    buffer[sizeof(buffer) - 1] = 0;
    return buffer;
}

} // namespace

MeetingInsideDataContainer::MeetingInsideDataContainer(MeetingInsideObjects* holder) : MeetingInsideObject(holder)
{
    // Needs no lock here, as no other thread can know the object during construction.
    ResetLayoutLocked();
}

MeetingInsideDataContainer::~MeetingInsideDataContainer() = default;

bool MeetingInsideDataContainer::Init(meetingcore::IMeetingApplication* meeting)
{
    if (!meeting) return false;
    meetingcore::MeetingDataContainer* data = meeting->GetDataContainer();
    auto* state = dynamic_cast<meetingcore::IMeetingStateAction*>(meeting->GetAction(meetingcore::MAT_ROOM));
    // Checked before anything is stored, so a failed Init leaves the previous values untouched.
    if (!data || !state) return false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_appConfig = meeting->GetAppConfig();
        m_appComponent = meeting->GetAppComponent();
        m_config = data->GetMeetingConfig();
        m_meeting = meeting;
        m_stateAction = state;
        m_userManager = data->GetUserManager();
        m_callInfo = data->GetCallInfoManager();
        m_rolePermission = data->GetRolePermissionEngine();
        m_productFunctions = data->GetProductFunctionsEngine();
        m_translate = data->GetTranslateEngine();
    }
    // The overlay settings go through their setter once more, so the client store holds this
    // meeting's values.
    meetingcore::IMeetingConfig* config = data->GetMeetingConfig();
    meetingcore::VideoOSDParam* overlay = nullptr;
    if (config && config->GetVideoOSDParamCopy(&overlay) && overlay) {
        // The record is a copy that has to be given back with FreeVideoOSDParam, whether or not
        // the setter changed anything.
        config->SetVideoOSDParam(overlay);
        config->FreeVideoOSDParam(overlay, false);
    }
    {
        // In one step with a loss told of the meeting left before (MarkSessionClosed).
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Lowered before AddNotify, so a callback that comes at once no longer meets the exiting
        // state a previous Reset left behind.
        m_exiting = false;
        m_sessionClosed = false;
        m_reset = false;
    }
    state->AddNotify(this);

    IComponentFactory* factory = m_appComponent ? m_appComponent->GetComponentFactory() : nullptr;
    void* object = nullptr;
    // A successful query hands over a reference, which Release gives back below. Both values are
    // read into locals first, so the configuration centre is not called under m_lock.
    if (factory && factory->QueryInterface(IID_IConfigCenter, &object) >= 0 && object) {
        auto* center = static_cast<IConfigCenter*>(object);
        std::string svc2 = ReadCenterValue(center, "avcore.video.svc2.onoff");
        std::string highRes = ReadCenterValue(center, "avcore.vnc.highres.butt.present");
        center->Release();
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_svc2 = std::move(svc2);
        m_highResButton = std::move(highRes);
    }

    meetingmanager::IMeetingManager* manager = meeting->GetMeetingManager();
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_meetingManager = manager;
    }
    if (manager) m_insideValue = manager->GetInsideValue();
    return true;
}

bool MeetingInsideDataContainer::InitMeetingData(int)
{
    meetingcore::IMeetingApplication* meeting = GetMeetingApplication();
    meetingcore::IMeetingConfig* config = GetMeetingConfig();
    if (!meeting || !config) return false;
    // Has to come before the company comparison below, which reads the CompanyID cached by this
    // call.
    RefreshRoomInfo();
    meetingcore::LoginParam* login = nullptr;
    // The login record is fetched only to see that there is one; without it InitMeetingData fails
    // and the file server is not made a start condition here.
    if (!config->GetLoginParamCopy(&login) || !login) return false;
    config->FreeLoginParam(login, false);
    m_fileServerFactor = true;

    meetingcore::IAppConfig* appConfig = GetAppConfig();
    meetingcore::AppServerEntry* entry = nullptr;
    if (appConfig && appConfig->GetAppServerEntryCopy(&entry) && entry) {
        const int32_t company = GetRoomInfo().CompanyID;
        m_companyFlag = company == entry->Numbers[meetingcore::AppServerEntry::kCompanyNumber];
        m_entryFlag = entry->XvpLoginEnable != 0;
        appConfig->FreeAppServerEntry(entry, false);
    }
    return true;
}

// Caches the room info, puts the layout back to its default and brings Type3Flag in line with the
// room type. A room with Type 3 and flag 0 gives type3 = 1, so the room is sent a copy with the
// flag set to 1; with the flag already 1 nothing is sent. A null record leaves the cache as it
// was.
void MeetingInsideDataContainer::RefreshRoomInfo()
{
    GetLocalUserId();
    meetingcore::IMeetingConfig* config = GetMeetingConfig();
    meetingcore::RoomInfo* room = nullptr;
    if (!config || !config->GetRoomInfoCopy(&room) || !room) return;
    meetingcore::RoomInfo copy = *room;
    config->FreeRoomInfo(room, false);
    const uint8_t type3 = copy.Type == 3 ? 1 : 0;
    meetingcore::IMeetingStateAction* state = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Stored before the flag is corrected, so the cache keeps the old Type3Flag until
        // OnRoomInfoChanged replaces it.
        m_roomInfo = copy;
        ResetLayoutLocked();
        if (copy.Type3Flag != type3) state = m_stateAction;
    }
    if (state) {
        copy.Type3Flag = type3;
        state->SetRoomInfoState(0x20, &copy);
    }
}

// Numbers conditions by the set's size: the first gets 1, the second 2. If that number is still
// taken, nothing is added and the result is -1, so callers must check for a positive id.
int MeetingInsideDataContainer::AddStartMeetingFactor()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int id = static_cast<int>(m_factors.factors.size()) + 1;
    if (!m_factors.factors.emplace(id, StartFactor{}).second) return -1;
    return id;
}

void MeetingInsideDataContainer::RemoveStartMeetingFactor(int id)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Once sealed, the set is fixed: the condition stays and has to report, or
    // FailUnreportedStartFactors fails it.
    if (!m_factors.sealed) m_factors.factors.erase(id);
}

// An empty set counts as success, so sealing without any condition starts the meeting at once. The
// caller holds m_lock.
bool MeetingInsideDataContainer::AllSucceededLocked() const
{
    for (const auto& entry : m_factors.factors)
        if (!entry.second.succeeded) return false;
    return true;
}

// Stores a condition's only report and returns true just when this report decided on a start.
// Unknown ids and second reports change nothing, so a late answer cannot overturn a result.
bool MeetingInsideDataContainer::UpdateStartMeetingFactor(int id, bool succeeded, int result)
{
    StartAction action = StartAction::kNothing;
    std::function<void(bool)> onFailed;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Counted before the new report is stored, so the log shows how many had reported earlier,
        // whether they succeeded or failed.
        int reported = 0;
        for (const auto& entry : m_factors.factors)
            if (entry.second.reported) ++reported;
        QZLOG("%s count:%d, completed(if(succ)+1):%d, :id:%d, succ:%d, res:%d.\n",
              "MeetingInsideDataContainer::UpdateStartMeetingFactor", static_cast<int>(m_factors.factors.size()),
              reported, id, succeeded ? 1 : 0, result);
        auto found = m_factors.factors.find(id);
        if (found == m_factors.factors.end()) {
            QZLOG("MeetingInsideDataContainer::UpdateStartMeetingFactor: unknown condition %d ignored.\n", id);
            return false;
        }
        if (found->second.reported) {
            QZLOG("MeetingInsideDataContainer::UpdateStartMeetingFactor: condition %d reported again, ignored.\n", id);
            return false;
        }
        found->second = StartFactor{true, succeeded, result};
        action = DecideLocked(onFailed);
    }
    Act(action, onFailed);
    return action == StartAction::kStart;
}

// Gives a decision once per set of conditions: nothing before sealing, nothing while one is
// unreported, and nothing after `decided` is set. With 1 and 2 sealed, a success from 1 gives
// kNothing, and a failure from 2 then gives kFail. Setting `decided` under the caller's lock keeps
// two threads that report together from both starting the meeting.
MeetingInsideDataContainer::StartAction MeetingInsideDataContainer::DecideLocked(std::function<void(bool)>& onFailed)
{
    if (!m_factors.sealed || m_factors.decided) return StartAction::kNothing;
    for (const auto& entry : m_factors.factors)
        if (!entry.second.reported) return StartAction::kNothing;
    m_factors.decided = true;
    // Copied out so that it can be called without the lock. Despite its name it hears of both
    // outcomes, true for a start and false for a failure.
    onFailed = m_factors.onFailed;
    if (AllSucceededLocked()) return StartAction::kStart;
    return StartAction::kFail;
}

void MeetingInsideDataContainer::Act(StartAction action, const std::function<void(bool)>& onDecided)
{
    if (action == StartAction::kNothing) return;
    // Decided on the thread that creates the meeting: it goes on once the creation has let go
    // of its locks and told the login's event, so the host hears of the start under no lock.
    if (IRoomLoginSide::Use login; login) {
        // The action and the callback are captured by value, because the caller's locals are gone
        // when the deferred call runs.
        if (login->DeferWhileCreating([this, action, onDecided] { ActNow(action, onDecided); })) return;
    }
    ActNow(action, onDecided);
}

void MeetingInsideDataContainer::ActNow(StartAction action, const std::function<void(bool)>& onDecided)
{
    // Outside the lock: the start reaches the room and its listeners.
    if (action == StartAction::kStart) {
        // The callback hears of the decision before the start itself begins.
        if (onDecided) onDecided(true);
        BeginStart();
    }
    if (action == StartAction::kFail && onDecided) onDecided(false);
}

// Closes the set and decides at once if every condition has already reported; otherwise the last
// report does so in UpdateStartMeetingFactor. True only when this call decided on a start.
bool MeetingInsideDataContainer::SealStartMeetingFactors()
{
    StartAction action = StartAction::kNothing;
    std::function<void(bool)> onFailed;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_factors.sealed = true;
        action = DecideLocked(onFailed);
    }
    if (action == StartAction::kStart)
        QZLOG("MeetingInsideDataContainer::SealStartMeetingFactors: %d conditions met, starting.\n",
              GetStartFactorCount());
    Act(action, onFailed);
    return action == StartAction::kStart;
}

// Ends the wait for silent conditions by recording them as failed with result -1. If 1 succeeded
// and 2 never reported, 2 is failed and the decision is kFail. Returns true when the set is
// decided, also if it was before, and false while it is not sealed, because conditions may still
// be added then.
bool MeetingInsideDataContainer::FailUnreportedStartFactors()
{
    StartAction action = StartAction::kNothing;
    std::function<void(bool)> onFailed;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_factors.decided) return true;
        if (!m_factors.sealed) return false;
        for (auto& entry : m_factors.factors) {
            if (entry.second.reported) continue;
            QZLOG("MeetingInsideDataContainer::FailUnreportedStartFactors: condition %d did not report in time.\n",
                  entry.first);
            // Marks it as reported too, so an answer that comes later is ignored.
            entry.second = StartFactor{true, false, -1};
        }
        action = DecideLocked(onFailed);
    }
    Act(action, onFailed);
    return true;
}

void MeetingInsideDataContainer::BeginStart()
{
    // Called for its side effect: it fills the cached local user id before the room starts.
    GetLocalUserId();
    std::shared_ptr<MeetingRoomImpl> room;
    // The shared pointer keeps the room object alive through DoPreStartMeeting. Without one the
    // start goes straight to the state action.
    if (m_holder && m_holder->mvp) room = m_holder->mvp->GetRoom();
    if (room)
        room->DoPreStartMeeting();
    else
        StartMeeting();
}

void MeetingInsideDataContainer::SetStartMeetingCallback(std::function<void(bool)> callback)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_factors.onFailed = std::move(callback);
}

bool MeetingInsideDataContainer::StartMeeting()
{
    QZLOG("MeetingInsideDataContainer::StartMeeting 0.\n");
    meetingcore::IMeetingStateAction* state = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Checked here as well, so a call that did not come through DecideLocked cannot start a
        // meeting with a failed condition.
        if (!AllSucceededLocked()) return false;
        state = m_stateAction;
    }
    QZLOG("MeetingInsideDataContainer::StartMeeting 1.\n");
    if (!state) return false;
    state->StartMeeting();
    return true;
}

int MeetingInsideDataContainer::GetStartFactorCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return static_cast<int>(m_factors.factors.size());
}

bool MeetingInsideDataContainer::IsStartFactorReported(int id) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto found = m_factors.factors.find(id);
    return found != m_factors.factors.end() && found->second.reported;
}

void MeetingInsideDataContainer::LeaveStateAction()
{
    meetingcore::IMeetingStateAction* state = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Whoever swaps the pointer out first unregisters; later calls from Exit,
        // ResetForReconnect or Reset find null and do nothing.
        std::swap(state, m_stateAction);
    }
    if (state) state->RemoveNotify(this);
}

// Ends the meeting from this side. The state listener is removed and the conditions are dropped
// first, so neither is left when EndMeeting and DestroyMeeting run.
void MeetingInsideDataContainer::Exit()
{
    LeaveStateAction();
    meetingcore::IMeetingApplication* meeting = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_factors = StartMeetingFactors{};
        meeting = m_meeting;
    }
    if (loginmanager::ILoginManager* login = meeting ? meeting->GetLoginManager() : nullptr) login->EndMeeting();
    MeetingFrontFrame::Instance()->DestroyMeeting();
}

// Drops only what belongs to the lost session: the host, the state action and the conditions. The
// meeting, its config and the cached local user id stay, and the next condition added gets number
// 1 again.
void MeetingInsideDataContainer::ResetForReconnect()
{
    m_hostId = 0;
    LeaveStateAction();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_factors = StartMeetingFactors{};
}

// Tells the first report of a loss from repeated ones: the exchange returns the old flag, so the
// first call gives kNew and later ones kKnown. A meeting that is no longer current gives
// kOtherMeeting unless the exit is under way. The lock keeps Init from lowering the flags between
// the check and the mark.
MeetingInsideDataContainer::SessionLoss MeetingInsideDataContainer::MarkSessionClosed(meetinginside::MeetingToken meeting)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!meeting.IsCurrent() && !m_exiting.load()) return SessionLoss::kOtherMeeting;
    return m_sessionClosed.exchange(true) ? SessionLoss::kKnown : SessionLoss::kNew;
}

void MeetingInsideDataContainer::Reset()
{
    LeaveStateAction();
    SetExiting();
    // Raised so that a loss told after the reset cannot come back as kNew before the next Init
    // lowers the flag.
    m_sessionClosed = true;
    m_reset = true;
    m_localUserId = 0;
    m_hostId = 0;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The next meeting's conditions start again at 1, also when this one ended without Exit.
    m_factors = StartMeetingFactors{};
    m_roomInfo = meetingcore::RoomInfo{};
    ResetLayoutLocked();
    m_userManager = nullptr;
    m_callInfo = nullptr;
    m_meetingManager = nullptr;
    m_rolePermission = nullptr;
    m_productFunctions = nullptr;
    m_translate = nullptr;
}

void MeetingInsideDataContainer::ResetLayoutLocked()
{
    // Flag and version belong together: OnRoomLayout also sets the flag for version 2. Callers
    // hold m_lock, except the constructor.
    m_layoutFlag = true;
    m_layout = meetingcore::MeetingLayoutInfo{};
    m_layout.Version = 2;
}

const std::u16string& MeetingInsideDataContainer::GetTranslationText(uint32_t userId)
{
    // One text for the process, as its callers read it at once.
    static std::u16string text;
    // Cleared first, so a user without a translation gets an empty text and not the previous
    // user's. The next call overwrites the returned text, so a caller that keeps it must copy it.
    text.clear();
    meetingcore::TranslateEngine* engine = GetTranslateEngine();
    if (engine && engine->HasTranslateInfo(userId)) {
        if (const meetingcore::TranslateInfo* info = engine->GetTranslateInfo(userId)) text = info->SrcCode;
    }
    return text;
}

// Caches the id on first use, with 0 meaning not known yet. A 0 from the user manager is therefore
// asked for again next time, and Reset stores 0 to make the next meeting look it up afresh.
uint32_t MeetingInsideDataContainer::GetLocalUserId()
{
    uint32_t id = m_localUserId.load();
    if (id != 0) return id;
    meetingcore::MeetingUserManager* users = GetUserManager();
    if (!users) return 0;
    id = users->GetLocalUserID();
    m_localUserId = id;
    return id;
}

meetingcore::RoomInfo MeetingInsideDataContainer::GetRoomInfo() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_roomInfo;
}

meetingcore::IMeetingApplication* MeetingInsideDataContainer::GetMeetingApplication() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_meeting;
}

bool MeetingInsideDataContainer::IsRoomStarted() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The cast gives null both for no state action and for one that is not a MeetingRoom; either
    // counts as not started, as does a meeting that is exiting.
    const auto* room = dynamic_cast<const meetingcore::MeetingRoom*>(m_stateAction);
    return room && room->IsStarted() && !m_exiting.load();
}

meetingcore::IMeetingStateAction* MeetingInsideDataContainer::GetStateAction() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_stateAction;
}

meetingcore::IMeetingConfig* MeetingInsideDataContainer::GetMeetingConfig() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_config;
}

meetingcore::MeetingUserManager* MeetingInsideDataContainer::GetUserManager() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_userManager;
}

meetingcore::RolePermissionEngine* MeetingInsideDataContainer::GetRolePermissionEngine() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_rolePermission;
}

meetingcore::TranslateEngine* MeetingInsideDataContainer::GetTranslateEngine() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_translate;
}

meetingcore::IAppConfig* MeetingInsideDataContainer::GetAppConfig() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_appConfig;
}

void MeetingInsideDataContainer::OnRoomInfoChanged(uint32_t, uint32_t, const meetingcore::RoomInfo* room)
{
    if (!room) return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Replaces the whole cached record, including the Type3Flag that RefreshRoomInfo may have
    // asked the room to change.
    m_roomInfo = *room;
}

void MeetingInsideDataContainer::OnRoomLayout(const meetingcore::MeetingLayoutInfo* layout)
{
    if (!layout) return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_layout = *layout;
    const auto first = layout->Screens.begin();
    // Version 2 always sets the flag. For other versions the first screen decides: LayoutMode 1 or
    // 2 clears it, any other mode such as 0 or 3 sets it, and a layout without screens clears it.
    m_layoutFlag = layout->Version == 2 ||
                   (first != layout->Screens.end() && first->second.LayoutMode != 1 && first->second.LayoutMode != 2);
}

void MeetingInsideDataContainer::OnUserLeave(uint32_t userId)
{
    if (m_holder && m_holder->verifyUtil) m_holder->verifyUtil->RemoveUser(userId);
}

// Follows the host through bit 0x1 of the mask; changes without that bit are ignored. DataState 2
// makes the user host, and 0 takes the role away only from the user who holds it.
void MeetingInsideDataContainer::OnRoomUserStateChanged(uint32_t mask, const meetingcore::RoomUserInfo* user)
{
    if (!user || !(mask & 0x1)) return;
    if (user->DataState == 2) {
        m_hostId = user->UserID;
    } else if (user->DataState == 0) {
        uint32_t host = user->UserID;
        // Clears the host only if it is still this user. If 9 has already taken over from 7, a
        // late state 0 for 7 finds 9 stored and leaves it there.
        m_hostId.compare_exchange_strong(host, 0);
    }
}
