// The meeting's store of user records: the local user, the other users in the room, terminal
// users, users who have left, and two department lists. Every operation holds the store lock for
// its whole duration; the store sends nothing and notifies nobody.
#pragma once

#include "CommonUtil/WLock.h"
#include "data/IUserManager.h"

#include <functional>
#include <vector>

namespace meetingcore {

class MeetingUserManager : public IUserManager {
public:
    MeetingUserManager() = default;
    ~MeetingUserManager() override = default;
    MeetingUserManager(const MeetingUserManager&) = delete;
    MeetingUserManager& operator=(const MeetingUserManager&) = delete;

    void SetLocalUser(const RoomUserInfo& user) override;
    void SetDeptList(const std::list<DeptNodeInfo>* list) override;
    void SetRoomDeptList(const std::list<DeptNodeInfo>* list) override;
    void UpdateRoomDeptList(const std::list<DeptNodeInfo>* list) override;
    void AddUser(const RoomUserInfo& user) override;
    void AddDepartedUser(const RoomUserInfo& user) override;
    void RemoveUser(uint32_t userId) override;
    bool UpdateUser(uint32_t userId, const RoomUserInfo& user) override;
    bool SetUserAudioState(uint32_t userId, uint8_t state) override;
    bool SetUserVideoState(uint32_t userId, uint8_t channelId, uint8_t state) override;
    bool SetUserVideoFlag(uint32_t userId, uint8_t channelId, uint8_t value) override;
    uint32_t GetLocalUserID() override;
    RoomUserInfo* GetLocalUser() override;
    RoomUserInfo* GetUser(uint32_t userId) override;
    bool GetUserCopy(uint32_t userId, RoomUserInfo** out) override;
    RoomUserInfo* GetDepartedUser(uint32_t userId) override;
    bool GetDepartedUserCopy(uint32_t userId, RoomUserInfo** out) override;
    RoomUserMap* GetUserMap() override;
    int32_t GetUserCount() override;
    int32_t GetVisibleUserCount() override;
    bool GetDataStateUserCopy(RoomUserInfo** out) override;
    bool HasDataStateUser() override;
    bool IsTerminalUserType(uint32_t userId, int32_t terminalType) override;
    void Clear() override;
    void FreeUserCopy(RoomUserInfo* user) override;

    // Local user for 0 or the local id, else the room user, else the terminal user, else null.
    RoomUserInfo* FindUser(uint32_t userId);
    // Local user for 0 or the local id, else the terminal user or null.
    RoomUserInfo* FindTerminalUser(uint32_t userId);
    // Copies the record out and erases it (room map first, then terminal map); the local user is
    // copied but stays.
    bool TakeUser(uint32_t userId, RoomUserInfo& out);
    void AddTerminalUser(const RoomUserInfo& user);
    // Runs `change` on the stored record (as FindUser finds it) under the store lock, so a
    // read-change-write is never interleaved with another; false when the user is unknown.
    bool ModifyUser(uint32_t userId, const std::function<void(RoomUserInfo&)>& change);
    // The room users' ids in map order, copied under the store lock.
    std::vector<uint32_t> GetUserIds();
    // The room users, copied under the store lock.
    RoomUserMap CopyUserMap();

private:
    // Channel state or flag of a user: the local user always answers true, others need an entry.
    bool SetVideoField(uint32_t userId, uint8_t channelId, uint8_t value, bool flag);

    WBASELIB::WLock m_lock;
    RoomUserInfo m_localUser;
    std::list<DeptNodeInfo> m_deptList;
    std::list<DeptNodeInfo> m_roomDeptList;
    RoomUserMap m_users;
    RoomUserMap m_terminalUsers;
    RoomUserMap m_departedUsers;
};

} // namespace meetingcore
