// The meeting's user store as the room, the data container, the role-permission engine and the
// SDK facade see it. Pointer results point into the store and are not guarded once returned.
#pragma once

#include <cstdint>
#include <list>
#include <map>

#include "config/RoomRecords.h"
#include "protocol/UserRecords.h"

namespace meetingcore {

using RoomUserMap = std::map<uint32_t, RoomUserInfo>;

// Lookups and copies differ in ownership: a plain Get returns a pointer the store keeps, while a
// Get...Copy hands out a record the caller has to give back.
class IUserManager {
public:
    virtual ~IUserManager() = default;
    virtual void SetLocalUser(const RoomUserInfo& user) = 0;
    virtual void SetDeptList(const std::list<DeptNodeInfo>* list) = 0;
    virtual void SetRoomDeptList(const std::list<DeptNodeInfo>* list) = 0;
    virtual void UpdateRoomDeptList(const std::list<DeptNodeInfo>* list) = 0;
    virtual void AddUser(const RoomUserInfo& user) = 0;
    virtual void AddDepartedUser(const RoomUserInfo& user) = 0;
    virtual void RemoveUser(uint32_t userId) = 0;
    // In MeetingUserManager the result is true even when no record has this id, so it does not
    // tell whether anything changed.
    virtual bool UpdateUser(uint32_t userId, const RoomUserInfo& user) = 0;
    virtual bool SetUserAudioState(uint32_t userId, uint8_t state) = 0;
    virtual bool SetUserVideoState(uint32_t userId, uint8_t channelId, uint8_t state) = 0;
    virtual bool SetUserVideoFlag(uint32_t userId, uint8_t channelId, uint8_t value) = 0;
    virtual uint32_t GetLocalUserID() = 0;
    virtual RoomUserInfo* GetLocalUser() = 0;
    // Id 0 stands for the local user; an unknown id gives null.
    virtual RoomUserInfo* GetUser(uint32_t userId) = 0;
    // On true, out holds a newly allocated record to be released through FreeUserCopy; on false,
    // out is not written.
    virtual bool GetUserCopy(uint32_t userId, RoomUserInfo** out) = 0;
    virtual RoomUserInfo* GetDepartedUser(uint32_t userId) = 0;
    virtual bool GetDepartedUserCopy(uint32_t userId, RoomUserInfo** out) = 0;
    virtual RoomUserMap* GetUserMap() = 0;
    // Counts the local user as well, so it is at least 1.
    virtual int32_t GetUserCount() = 0;
    virtual int32_t GetVisibleUserCount() = 0;
    virtual bool GetDataStateUserCopy(RoomUserInfo** out) = 0;
    virtual bool HasDataStateUser() = 0;
    // Id 0 asks about the local user.
    virtual bool IsTerminalUserType(uint32_t userId, int32_t terminalType) = 0;
    virtual void Clear() = 0;
    virtual void FreeUserCopy(RoomUserInfo* user) = 0;
};

} // namespace meetingcore
