/*
 * Answers permission questions from two layers: a user's own state for a permission decides when
 * there is one, otherwise the roles do. Both layers are keyed by permission name, so an index is
 * first turned into a name through a process-wide table of built-in entries followed by names
 * appended at run time. Create comes first, binding the container and registering the engine as a
 * user of that table; Init then supplies the role list, which UpdateRolePermission edits in place.
 * The name table and the per-user states each have their own mutex, while the role list is used
 * without one.
 */
#include "data/RolePermissionEngine.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"
#include "data/MeetingUserManager.h"

namespace meetingcore {

namespace {

// Index = position; entry 0 stays empty. These entries never change.
const char16_t* const kBuiltinNames[kBuiltinPermissionCount] = {
    u"",
    u"Audio", u"AudioCanBeBroadcasted", u"BroadcastOthersAudio", u"ApplyBroadcastOwnAudio", u"BroadcastOwnAudio",
    u"StopBroadcastOwnAudio", u"AutoBroadcastOwnAudio", u"VoicePrivateChat", u"ConfigOthersAudio",
    u"ConfigOthersAudioMute", u"Video", u"VideoCanBeBroadcasted", u"ViewOthersVideo", u"ApplyBroadcastOwnVideo",
    u"BroadcastOthersVideo", u"BroadcastOwnVideo", u"StopBroadcastOwnVideo", u"AutoBroadcastOwnVideo",
    u"ConfigOthersVideo", u"ConfigVideoSubtitles", u"ConfigOthersPtzCamera", u"CreateVideoSourceShare",
    u"CreateManualRollcall", u"OperateVoiceMotivation", u"OperateMeetingRecord", u"ServerRecord",
    u"CreateLocalVideoPolling", u"OperateBroadcastVideoPolling", u"Whiteboard", u"CreateWhiteboard",
    u"MarkWhiteboard", u"ConfigOthersWhiteboardMark", u"SaveWhiteboard", u"ConfigOwnWhiteboardPage", u"Mediashare",
    u"CreateMediashare", u"Appshare", u"CreateAppshare", u"ApplyAppshareControl", u"FileManager", u"FileShare",
    u"UploadFile", u"OperateOthersFile", u"Chat", u"OperatePublicChat", u"OperatePrivateChat",
    u"ConfigOthersPublicChat", u"ConfigOthersPrivateChat", u"ConfigChatCheck", u"CheckChat", u"Voteshare",
    u"ConfigWaterMark", u"PhoneInvitation", u"H323Invitation", u"OnlineInvitation", u"GroupMeeting",
    u"CreateGroupMeeting", u"PullUserIntoGroupMeeting", u"ConfigMeetingSubtitles", u"ConfigQuicklyRollcall",
    u"ConfigFollowLayout", u"BroadcastOwnLayout", u"ApplyAdminPermissions", u"ConfigOthersAdminPermissions",
    u"ApplyPresenter", u"ConfigOthersPresenter", u"KickUser", u"OperateMeetingUserPermissions", u"CloseMeeting",
    u"ViewUserInfo", u"ModifyUserInfo", u"LockMeeting", u"CreateMeetingMute", u"ViewParticipant",
    u"ConfigCreateWhiteboardShare", u"ConfigCreateMediaShare", u"ConfigCreateAppShare", u"CloseOthersWhiteboard",
    u"CloseOthersMediashare", u"CloseOthersAppshare", u"ConfigBroadcastLayout", u"RegainBroadcastLayout",
    u"WhiteboardTurnPage", u"ConfigOthersApplyBroadcastAudo", u"ManualBroadcastOwnLayout", u"TipChatMessage",
    u"TipApplyMessage", u"ConfigMultiDataSharer", u"MenteeSort", u"PushLiveStream", u"ConfigEnableAssistUser",
    u"TransferUser", u"DisableModifySelfUserInfo", u"AccessWebControl", u"CreateH5Vote",
};

// Reverse lookup of kBuiltinNames, built on first use and never changed afterwards, so it is read
// without a lock. It starts at 1 because the empty name is handled separately, and emplace would
// keep the lowest index of a repeated name.
const std::map<std::u16string, uint32_t>& BuiltinIndex()
{
    static const std::map<std::u16string, uint32_t> index = [] {
        std::map<std::u16string, uint32_t> out;
        for (uint32_t i = 1; i < kBuiltinPermissionCount; ++i) out.emplace(kBuiltinNames[i], i);
        return out;
    }();
    return index;
}

// Names that servers added at run time. The texts live in `pool` for the whole process (set nodes
// never move and are never erased), so a name pointer handed out stays valid after an engine
// creation drops the names from `table`; both are bounded. Indices into `table` are held by every
// live engine, so an engine creation drops them only when no other engine is in `users`.
struct ExtraNames {
    std::mutex lock;
    std::set<std::u16string> pool;
    std::vector<const std::u16string*> table; // index kBuiltinPermissionCount + position
    std::set<const RolePermissionEngine*> users;
};

// A function-local static is constructed on first use, so engines created during static
// initialisation can rely on it too.
ExtraNames& Extra()
{
    static ExtraNames extra;
    return extra;
}

const char16_t* const kManagerRoleCodes[] = {u"old_presenter", u"presenter", u"admin", u"super", u"chairman"};
const char16_t* const kDataSharerRole = u"data_sharer";

// Folds only the ASCII letters A to Z; all other units must match exactly.
bool EqualsNoCase(const std::u16string& a, const char16_t* b)
{
    size_t n = 0;
    for (; b[n]; ++n) {
        if (n >= a.size()) return false;
        char16_t x = a[n], y = b[n];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y) return false;
    }
    // The loop stops at the end of b, so a longer a must still be rejected: "administrator"
    // against "admin" leaves n at 5 with a size of 13.
    return n == a.size();
}

bool IsManagerRole(const std::u16string& code)
{
    for (const char16_t* m : kManagerRoleCodes)
        if (EqualsNoCase(code, m)) return true;
    return false;
}

} // namespace

// ---- the permission-name table ----

void RolePermissionEngine::UsePermissionTable(const RolePermissionEngine* engine)
{
    ExtraNames& extra = Extra();
    std::lock_guard<std::mutex> guard(extra.lock);
    // Removes the engine's own registration first, so that a repeated Create does not count itself
    // as another user and keep the names alive.
    extra.users.erase(engine);
    if (extra.users.empty()) {
        extra.table.clear();
    } else {
        QZLOG("RolePermissionEngine::Create: %zu other engines use the permission names, %zu run-time names kept.\n",
              extra.users.size(), extra.table.size());
    }
    extra.users.insert(engine);
}

// The run-time names stay in the table here; the next Create empties it if no engine is registered
// by then.
void RolePermissionEngine::LeavePermissionTable(const RolePermissionEngine* engine)
{
    ExtraNames& extra = Extra();
    std::lock_guard<std::mutex> guard(extra.lock);
    extra.users.erase(engine);
}

uint32_t RolePermissionEngine::GetPermissionIndex(const std::u16string& name)
{
    if (name.empty()) return 0;
    const auto& builtin = BuiltinIndex();
    auto found = builtin.find(name);
    if (found != builtin.end()) return found->second;

    ExtraNames& extra = Extra();
    std::lock_guard<std::mutex> guard(extra.lock);
    // A name already in the table is found before the limits are checked, so it keeps its index
    // even when the table is full. The linear scan is bounded by kMaxExtraPermissionNames.
    for (size_t i = 0; i < extra.table.size(); ++i)
        if (*extra.table[i] == name) return kBuiltinPermissionCount + static_cast<uint32_t>(i);
    if (name.size() > kMaxPermissionNameLength || extra.table.size() >= kMaxExtraPermissionNames) {
        QZLOG("RolePermissionEngine::GetPermissionIndex: name of %zu units refused, %zu names added already.\n",
              name.size(), extra.table.size());
        return kNoPermissionIndex;
    }
    // A name pooled earlier in the process reuses its node, so adding it again after the table was
    // emptied takes no further room in the pool.
    auto pooled = extra.pool.find(name);
    if (pooled == extra.pool.end()) {
        if (extra.pool.size() >= kMaxPooledPermissionNames) {
            QZLOG("RolePermissionEngine::GetPermissionIndex: name pool full, name refused.\n");
            return kNoPermissionIndex;
        }
        pooled = extra.pool.insert(name).first;
    }
    extra.table.push_back(&*pooled);
    // The first run-time name gets 96 + 1 - 1 = 96, directly after the last built-in index, 95.
    return kBuiltinPermissionCount + static_cast<uint32_t>(extra.table.size() - 1);
}

uint32_t RolePermissionEngine::GetPermissionTableSize()
{
    ExtraNames& extra = Extra();
    std::lock_guard<std::mutex> guard(extra.lock);
    return kBuiltinPermissionCount + static_cast<uint32_t>(extra.table.size());
}

// The pointer is used after the lock is released, which works because pool strings are neither
// moved nor erased. Returning null for index 0 makes the empty entry grant nothing.
const char16_t* RolePermissionEngine::TableName(uint32_t index)
{
    if (index < kBuiltinPermissionCount) return index == 0 ? nullptr : kBuiltinNames[index];
    ExtraNames& extra = Extra();
    std::lock_guard<std::mutex> guard(extra.lock);
    // The subtraction cannot wrap, because smaller indices returned above. kNoPermissionIndex
    // becomes 0xFFFFFF9F, far beyond the at most 512 extra names, and so gives null.
    uint32_t pos = index - kBuiltinPermissionCount;
    if (pos >= extra.table.size()) return nullptr;
    return extra.table[pos]->c_str();
}

// Unlike TableName, this accepts index 0 and yields an empty name. A null name pointer just tests
// whether the index exists.
bool RolePermissionEngine::GetPermissionNameAt(uint32_t index, std::u16string* name)
{
    if (index == 0) {
        if (name) name->clear();
        return true;
    }
    const char16_t* text = TableName(index);
    if (!text) return false;
    if (name) *name = text;
    return true;
}

// ---- engine ----

RolePermissionEngine::~RolePermissionEngine()
{
    // Without this the set would keep the address of a destroyed engine, and later Create calls
    // would never empty the run-time names.
    LeavePermissionTable(this);
}

bool RolePermissionEngine::Create(IRolePermissionContainer* container)
{
    // Checked before registering, so a failed Create leaves the table and its users untouched.
    if (!container) return false;
    UsePermissionTable(this);
    m_container = container;
    m_roles = std::make_shared<RoleList>();
    m_rolePermissions = std::make_shared<RolePermissionMap>();
    return m_container && m_roles && m_rolePermissions;
}

// Shares ownership of the list with any holder of the same pointer, so edits made by
// UpdateRolePermission show up there as well.
void RolePermissionEngine::Init(std::shared_ptr<RoleList> roles, std::shared_ptr<RolePermissionMap> permissions)
{
    m_roles = std::move(roles);
    m_rolePermissions = std::move(permissions);
    // Stored last: a thread that reads true from IsInit also sees the pointers written above.
    m_init = true;
}

// Asks the container on each call instead of caching the store; null before Create or when the
// container has no store.
MeetingUserManager* RolePermissionEngine::Users() const
{
    return m_container ? m_container->GetUserManager() : nullptr;
}

// A null code means the local user's role. Codes match exactly, including case, and the first
// match wins. The result points into m_roles, so it must not be kept across a replacement of the
// list.
const RoleInfo* RolePermissionEngine::FindRole(const char16_t* roleCode)
{
    if (!m_roles) return nullptr;
    std::u16string code;
    if (roleCode) {
        code = roleCode;
    } else {
        MeetingUserManager* users = Users();
        RoomUserInfo* local = users ? users->GetLocalUser() : nullptr;
        if (!local) return nullptr;
        code = local->Role;
    }
    for (const RoleInfo& role : *m_roles)
        if (role.RoleCode == code) return &role;
    return nullptr;
}

// Scans the roles only while the cached list is empty. The result points at the member, so it is
// never null and lives as long as the engine.
const std::vector<std::u16string>* RolePermissionEngine::GetManagerRoles()
{
    if (m_managerRoles.empty() && m_roles) {
        for (const RoleInfo& role : *m_roles)
            if (IsManagerRole(role.RoleCode)) m_managerRoles.push_back(role.RoleCode);
    }
    return &m_managerRoles;
}

// Besides filling its own list, this adds the manager and data_sharer codes it passes over to
// m_managerRoles, so a list obtained from GetManagerRoles may grow here.
const std::vector<std::u16string>* RolePermissionEngine::GetNormalRoles()
{
    if (m_normalRoles.empty() && m_roles) {
        for (const RoleInfo& role : *m_roles) {
            if (!IsManagerRole(role.RoleCode) && !EqualsNoCase(role.RoleCode, kDataSharerRole)) {
                m_normalRoles.push_back(role.RoleCode);
            } else if (std::find(m_managerRoles.begin(), m_managerRoles.end(), role.RoleCode) ==
                       m_managerRoles.end()) {
                // A manager list that is already filled is not given the same code twice.
                m_managerRoles.push_back(role.RoleCode);
            }
        }
    }
    return &m_normalRoles;
}

const char16_t* RolePermissionEngine::GetPermissionName(uint32_t index)
{
    if (!m_container || !m_roles) return nullptr;
    return TableName(index);
}

// The results buffer needs one byte for each index. When false is returned nothing has been
// written; otherwise an index without a name gets 0.
bool RolePermissionEngine::CheckRolePermissions(uint8_t* results, std::vector<uint32_t> indices,
                                                const char16_t* roleCode)
{
    if (!m_container || !m_roles || indices.empty() || !results) return false;
    const RoleInfo* role = FindRole(roleCode);
    if (!role) return false;
    for (size_t i = 0; i < indices.size(); ++i) {
        const char16_t* name = TableName(indices[i]);
        results[i] = name && role->Permissions.count(name) ? 1 : 0;
    }
    return true;
}

bool RolePermissionEngine::HasRolePermission(uint32_t index, const char16_t* roleCode)
{
    if (!m_container || !m_roles) return false;
    const char16_t* name = TableName(index); // null beyond the table and for the empty entry
    const RoleInfo* role = FindRole(roleCode);
    if (!role || !name) return false;
    return role->Permissions.count(name) != 0;
}

// States are stored by name, so they do not depend on table positions. TableName takes the table
// lock while m_userStatesLock is held; code holding the table lock must therefore never take
// m_userStatesLock, or the two could deadlock.
uint8_t RolePermissionEngine::GetUserPermissionState(uint32_t index, uint32_t userId)
{
    std::lock_guard<std::mutex> guard(m_userStatesLock);
    auto user = m_userStates.find(userId);
    if (user == m_userStates.end()) return PS_UNSET;
    const char16_t* name = TableName(index);
    if (!name) return PS_UNSET;
    auto state = user->second.find(name);
    return state == user->second.end() ? static_cast<uint8_t>(PS_UNSET) : state->second;
}

// Grants add up: the user's own role is tried first, then the roles implied by the record's state
// fields, and one hit is enough. A user whose Role lacks a permission still has it when
// ManagerState is 2 and the admin role holds it. A role missing from the list just contributes
// nothing.
bool RolePermissionEngine::RoleGrants(uint32_t index, const RoomUserInfo* user)
{
    if (!user) return false;
    // c_str() is never null, so an empty Role looks for an empty role code and does not fall back
    // to the local user's role as a null code would.
    if (HasRolePermission(index, user->Role.c_str())) return true;
    if (user->DataState == 2 && (HasRolePermission(index, u"presenter") || HasRolePermission(index, u"old_presenter")))
        return true;
    if (user->DataSharerState == 2 && HasRolePermission(index, u"data_sharer")) return true;
    if (user->ManagerState == 2 && HasRolePermission(index, u"admin")) return true;
    if (user->SuperManager != 0 && HasRolePermission(index, u"super")) return true;
    return false;
}

// A user's own state overrides the roles both ways: a denial beats a granting role, and a grant
// needs no role. Index 0 passes the size check but has no name, so it ends up as false through
// RoleGrants.
bool RolePermissionEngine::HasUserPermission(uint32_t index, const RoomUserInfo* user)
{
    MeetingUserManager* users = Users();
    if (!users || !m_roles || index >= GetPermissionTableSize()) return false;
    if (!user) user = users->GetLocalUser();
    if (!user) return false;
    uint8_t state = GetUserPermissionState(index, user->UserID);
    if (state == PS_UNSET) return RoleGrants(index, user);
    return state == PS_GRANTED;
}

// Id 0 stands for the local user. The record is fetched only when the roles must decide, so a
// stored state answers even for an id the store does not know; without state and record the answer
// is false.
bool RolePermissionEngine::HasUserPermissionById(uint32_t index, uint32_t userId)
{
    MeetingUserManager* users = Users();
    if (!users || !m_roles || index >= GetPermissionTableSize()) return false;
    if (userId == 0) userId = users->GetLocalUserID();
    uint8_t state = GetUserPermissionState(index, userId);
    if (state == PS_UNSET) return RoleGrants(index, users->FindUser(userId));
    // Stored states are only ever 0 or 1, so a non-zero value here means granted.
    return state != 0;
}

// A null user means the local user. Both steps write to results: the role pass fills it, then each
// entry is overwritten with the full user rule.
bool RolePermissionEngine::CheckUserPermissions(uint8_t* results, std::vector<uint32_t> indices,
                                                const RoomUserInfo* user)
{
    MeetingUserManager* users = Users();
    if (!users) return false;
    if (!user) user = users->GetLocalUser();
    if (!user) return false;
    // The role evaluation decides whether there is an answer at all.
    if (!CheckRolePermissions(results, indices, user->Role.c_str())) return false;
    for (size_t i = 0; i < indices.size(); ++i) results[i] = HasUserPermission(indices[i], user) ? 1 : 0;
    return true;
}

// FindUser maps id 0 to the local user. An unknown id must be stopped here, since a null record
// passed on would be answered for the local user instead.
bool RolePermissionEngine::CheckUserPermissionsById(uint8_t* results, std::vector<uint32_t> indices, uint32_t userId)
{
    MeetingUserManager* users = Users();
    if (!users) return false;
    RoomUserInfo* user = users->FindUser(userId);
    if (!user) return false;
    return CheckUserPermissions(results, std::move(indices), user);
}

// Changes only the first role with this exact code, the same one FindRole returns; an unknown code
// is ignored.
void RolePermissionEngine::UpdateRolePermission(const std::u16string& roleCode, const std::u16string& name,
                                                bool enable)
{
    if (!m_roles) return;
    for (RoleInfo& role : *m_roles) {
        if (role.RoleCode != roleCode) continue;
        if (enable)
            role.Permissions.insert(name);
        else
            role.Permissions.erase(name);
        return;
    }
}

void RolePermissionEngine::ClearUserPermissions()
{
    std::lock_guard<std::mutex> guard(m_userStatesLock);
    m_userStates.clear();
}

// Merges into the stored states: users and names not mentioned keep what they had.
void RolePermissionEngine::SetUserPermissions(const UserPermissionMap& permissions)
{
    std::lock_guard<std::mutex> guard(m_userStatesLock);
    for (const auto& entry : permissions) {
        auto& states = m_userStates[entry.first];
        for (const auto& pair : entry.second) {
            // Unset is stored as absence, so that lookups fall through to the roles. For user 7
            // with Audio 0 and Chat 2, Audio becomes denied and any Chat entry is erased; other
            // non-zero values are stored as 1.
            if (pair.second == PS_UNSET)
                states.erase(pair.first);
            else
                states[pair.first] = pair.second != 0 ? 1 : 0;
        }
    }
}

void RolePermissionEngine::SetUserPermission(uint32_t userId, const std::u16string& name, PermissionState state)
{
    std::lock_guard<std::mutex> guard(m_userStatesLock);
    // May create an empty entry for the user even if nothing is stored below; lookups treat that
    // the same as no entry.
    auto& states = m_userStates[userId];
    switch (state) {
    case PS_DENIED:
        states[name] = 0;
        break;
    case PS_GRANTED:
        states[name] = 1;
        break;
    case PS_UNSET:
        states.erase(name);
        break;
    // A value outside the three states leaves the stored one as it was.
    default:
        break;
    }
}

} // namespace meetingcore
