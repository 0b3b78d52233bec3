/*
 * Holds the meeting's users under one lock, split into the local user, ordinary users, terminal
 * users and departed users. The terminal type decides which add method accepts a record, and the
 * local user is kept outside the maps, so searches test its id first and counts add it. Several
 * lookups take id 0 as the local user. Pointer results outlive the lock; the copying methods and
 * ModifyUser serve callers that need a steady view or a guarded change. Methods call each other
 * with the lock held, so it has to admit the same thread again.
 */
#include "data/MeetingUserManager.h"

#include "av/VideoChannelUtil.h"

namespace meetingcore {

using WBASELIB::WAutoLock;

void MeetingUserManager::SetLocalUser(const RoomUserInfo& user)
{
    WAutoLock lock(&m_lock);
    m_localUser = user;
}

// A null list keeps the present departments; an empty list clears them. Passing the store's own
// list is a no-op.
void MeetingUserManager::SetDeptList(const std::list<DeptNodeInfo>* list)
{
    WAutoLock lock(&m_lock);
    if (!list || list == &m_deptList) return;
    m_deptList = *list;
}

void MeetingUserManager::SetRoomDeptList(const std::list<DeptNodeInfo>* list)
{
    WAutoLock lock(&m_lock);
    if (!list || list == &m_roomDeptList) return;
    m_roomDeptList = *list;
}

void MeetingUserManager::UpdateRoomDeptList(const std::list<DeptNodeInfo>* list)
{
    WAutoLock lock(&m_lock);
    if (!list || list == &m_roomDeptList) return;
    m_roomDeptList = *list;
}

// An existing record is not overwritten, because emplace keeps the first one; changes go through
// UpdateUser. Terminal records are ignored here and belong to AddTerminalUser.
void MeetingUserManager::AddUser(const RoomUserInfo& user)
{
    WAutoLock lock(&m_lock);
    if (user.UserID == m_localUser.UserID || IsTerminalType(user.TerminalType)) return;
    m_users.emplace(user.UserID, user);
}

// The first departed record for an id is kept, as in AddUser, but the local id is not filtered
// out.
void MeetingUserManager::AddDepartedUser(const RoomUserInfo& user)
{
    WAutoLock lock(&m_lock);
    if (IsTerminalType(user.TerminalType)) return;
    m_departedUsers.emplace(user.UserID, user);
}

void MeetingUserManager::AddTerminalUser(const RoomUserInfo& user)
{
    WAutoLock lock(&m_lock);
    if (user.UserID == m_localUser.UserID || !IsTerminalType(user.TerminalType)) return;
    m_terminalUsers.emplace(user.UserID, user);
}

// The local user cannot be removed. The terminal map is tried only if the ordinary one had no such
// id, and the departed map is not touched.
void MeetingUserManager::RemoveUser(uint32_t userId)
{
    WAutoLock lock(&m_lock);
    if (userId == m_localUser.UserID) return;
    if (m_users.erase(userId) == 0) m_terminalUsers.erase(userId);
}

// The record is chosen by userId and stays under that key, so the new record should carry the same
// id.
bool MeetingUserManager::UpdateUser(uint32_t userId, const RoomUserInfo& user)
{
    WAutoLock lock(&m_lock);
    if (userId == m_localUser.UserID) {
        m_localUser = user;
        return true;
    }
    auto it = m_users.find(userId);
    if (it != m_users.end()) {
        it->second = user;
        return true;
    }
    auto term = m_terminalUsers.find(userId);
    if (term != m_terminalUsers.end()) term->second = user;
    return true;
}

// Terminal users are not searched, so their ids give false.
bool MeetingUserManager::SetUserAudioState(uint32_t userId, uint8_t state)
{
    WAutoLock lock(&m_lock);
    if (userId == m_localUser.UserID) {
        m_localUser.Audio.State = state;
        return true;
    }
    auto it = m_users.find(userId);
    if (it == m_users.end()) return false;
    it->second.Audio.State = state;
    return true;
}

// Shared by the state and flag setters; flag chooses which of the two fields is written. For the
// local user a missing channel changes nothing yet still gives true, so the result speaks of the
// user, not the channel.
bool MeetingUserManager::SetVideoField(uint32_t userId, uint8_t channelId, uint8_t value, bool flag)
{
    WAutoLock lock(&m_lock);
    if (userId == m_localUser.UserID) {
        auto ch = m_localUser.Video.find(channelId);
        if (ch != m_localUser.Video.end()) (flag ? ch->second.Flag : ch->second.State) = value;
        return true;
    }
    auto it = m_users.find(userId);
    if (it == m_users.end()) return false;
    VideoChannelUtil util(false, it->second);
    if (flag) {
        util.SetVideoChannelFlag(channelId, value);
    } else {
        util.SetVideoChannelState(channelId, value);
    }
    return true;
}

bool MeetingUserManager::SetUserVideoState(uint32_t userId, uint8_t channelId, uint8_t state)
{
    return SetVideoField(userId, channelId, state, false);
}

bool MeetingUserManager::SetUserVideoFlag(uint32_t userId, uint8_t channelId, uint8_t value)
{
    return SetVideoField(userId, channelId, value, true);
}

uint32_t MeetingUserManager::GetLocalUserID()
{
    WAutoLock lock(&m_lock);
    return m_localUser.UserID;
}

RoomUserInfo* MeetingUserManager::GetLocalUser()
{
    WAutoLock lock(&m_lock);
    return &m_localUser;
}

// Ordinary users and the local one only; FindUser covers terminal users as well.
RoomUserInfo* MeetingUserManager::GetUser(uint32_t userId)
{
    WAutoLock lock(&m_lock);
    if (userId == 0 || userId == m_localUser.UserID) return &m_localUser;
    auto it = m_users.find(userId);
    return it == m_users.end() ? nullptr : &it->second;
}

// The copy is made under the lock, so it stays consistent while other threads change the store.
// The caller releases it through FreeUserCopy.
bool MeetingUserManager::GetUserCopy(uint32_t userId, RoomUserInfo** out)
{
    WAutoLock lock(&m_lock);
    if (!out) return false;
    if (userId == 0 || userId == m_localUser.UserID) {
        *out = new RoomUserInfo(m_localUser);
        return true;
    }
    auto it = m_users.find(userId);
    if (it == m_users.end()) return false;
    *out = new RoomUserInfo(it->second);
    return true;
}

RoomUserInfo* MeetingUserManager::GetDepartedUser(uint32_t userId)
{
    WAutoLock lock(&m_lock);
    auto it = m_departedUsers.find(userId);
    return it == m_departedUsers.end() ? nullptr : &it->second;
}

bool MeetingUserManager::GetDepartedUserCopy(uint32_t userId, RoomUserInfo** out)
{
    WAutoLock lock(&m_lock);
    if (!out) return false;
    auto it = m_departedUsers.find(userId);
    if (it == m_departedUsers.end()) return false;
    *out = new RoomUserInfo(it->second);
    return true;
}

// The lock is released on return, so it does not cover the caller's walk through the map;
// CopyUserMap and GetUserIds give a snapshot instead.
RoomUserMap* MeetingUserManager::GetUserMap()
{
    WAutoLock lock(&m_lock);
    return &m_users;
}

// The result is copied before the lock object is destroyed, so the whole copy is guarded.
RoomUserMap MeetingUserManager::CopyUserMap()
{
    WAutoLock lock(&m_lock);
    return m_users;
}

// Ids come in ascending order, without the local user and terminal users.
std::vector<uint32_t> MeetingUserManager::GetUserIds()
{
    WAutoLock lock(&m_lock);
    std::vector<uint32_t> ids;
    ids.reserve(m_users.size());
    for (const auto& entry : m_users) ids.push_back(entry.first);
    return ids;
}

int32_t MeetingUserManager::GetUserCount()
{
    WAutoLock lock(&m_lock);
    return static_cast<int32_t>(m_users.size()) + 1;
}

// Starts at 1 for the local user: three ordinary users with LocalFlag 0, 0 and 1 give 3.
int32_t MeetingUserManager::GetVisibleUserCount()
{
    WAutoLock lock(&m_lock);
    int32_t count = 1;
    for (const auto& entry : m_users) {
        if (entry.second.LocalFlag == 0) ++count;
    }
    return count;
}

// Takes the lowest user id whose DataState is 2; the local user is not considered.
bool MeetingUserManager::GetDataStateUserCopy(RoomUserInfo** out)
{
    WAutoLock lock(&m_lock);
    if (!out) return false;
    for (const auto& entry : m_users) {
        if (entry.second.DataState == 2) {
            *out = new RoomUserInfo(entry.second);
            return true;
        }
    }
    return false;
}

bool MeetingUserManager::HasDataStateUser()
{
    WAutoLock lock(&m_lock);
    for (const auto& entry : m_users) {
        if (entry.second.DataState == 2) return true;
    }
    return false;
}

// For a stored terminal user, type 0 matches whatever its type is; for id 0 the local user's type
// is compared exactly.
bool MeetingUserManager::IsTerminalUserType(uint32_t userId, int32_t terminalType)
{
    WAutoLock lock(&m_lock);
    if (userId == 0) return m_localUser.TerminalType == terminalType;
    auto it = m_terminalUsers.find(userId);
    if (it == m_terminalUsers.end()) return false;
    return terminalType == 0 || it->second.TerminalType == terminalType;
}

// The local user, terminal users and department lists stay.
void MeetingUserManager::Clear()
{
    WAutoLock lock(&m_lock);
    m_users.clear();
    m_departedUsers.clear();
}

void MeetingUserManager::FreeUserCopy(RoomUserInfo* user)
{
    WAutoLock lock(&m_lock);
    delete user;  // the store's copy interface: what its Get...Copy made comes back here
}

RoomUserInfo* MeetingUserManager::FindUser(uint32_t userId)
{
    WAutoLock lock(&m_lock);
    if (userId == 0 || userId == m_localUser.UserID) return &m_localUser;
    auto it = m_users.find(userId);
    if (it != m_users.end()) return &it->second;
    auto term = m_terminalUsers.find(userId);
    return term == m_terminalUsers.end() ? nullptr : &term->second;
}

// The callback runs with the lock held, so the record cannot be erased by another thread
// meanwhile. It should be short and must not remove the user it is changing.
bool MeetingUserManager::ModifyUser(uint32_t userId, const std::function<void(RoomUserInfo&)>& change)
{
    WAutoLock lock(&m_lock);
    RoomUserInfo* user = FindUser(userId);
    if (!user) return false;
    change(*user);
    return true;
}

RoomUserInfo* MeetingUserManager::FindTerminalUser(uint32_t userId)
{
    WAutoLock lock(&m_lock);
    if (userId == 0 || userId == m_localUser.UserID) return &m_localUser;
    auto term = m_terminalUsers.find(userId);
    return term == m_terminalUsers.end() ? nullptr : &term->second;
}

// The local user is copied and stays in place; any other user is moved out and its entry erased at
// once, so no emptied record remains in the map.
bool MeetingUserManager::TakeUser(uint32_t userId, RoomUserInfo& out)
{
    WAutoLock lock(&m_lock);
    if (userId == m_localUser.UserID) {
        out = m_localUser;
        return true;
    }
    for (RoomUserMap* map : {&m_users, &m_terminalUsers}) {
        auto it = map->find(userId);
        if (it == map->end()) continue;
        out = std::move(it->second);
        map->erase(it);
        return true;
    }
    return false;
}

} // namespace meetingcore
