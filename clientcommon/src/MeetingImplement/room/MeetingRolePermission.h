// The room's feature object for role permissions of the room and of its users. Every permission
// fact lives in the meeting's RolePermissionEngine; this object asks it, sends changes (6532 for
// roles, 6535 for one user) and follows the server's 6631, 6632 and 6635.
#pragma once

#include "protocol/UserRecords.h"
#include "room/MeetingRoom.h"
#include "room/RoomFeature.h"

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace meetingcore {

// One permission by its index in the permission-name table.
struct PermissionItem {
    uint32_t Index = 0;
    bool Enable = false;
};

// One permission for the listed roles.
struct RolePermissionItem {
    uint32_t Index = 0;
    bool Enable = false;
    std::list<std::u16string> RoleCodes;
};

class IRolePermissionNotify : public INotify {
public:
    virtual void OnRolePermissionChanged(const std::u16string& /*roleCode*/, const std::u16string& /*name*/,
                                         uint32_t /*index*/, bool /*enabled*/) {}
    // A permission of the local user may have changed; `value` is 0, 1 or (from 6635) 2.
    virtual void OnLocalPermissionChanged(const std::u16string& /*name*/, uint32_t /*index*/, int /*value*/) {}
    // `state` is a PermissionState.
    virtual void OnUserPermissionChanged(uint32_t /*userId*/, const std::u16string& /*name*/, uint32_t /*index*/,
                                         int /*state*/) {}
};

class IRolePermissionAction : public IRoomAction {
public:
    // results[i] is 1 when the role holds indices[i], else 0. False without an engine, for an
    // empty list, a null array or an unknown role.
    virtual bool CheckRolePermissions(std::vector<uint32_t> indices, uint8_t* results,
                                      const std::u16string& roleCode) = 0;
    virtual bool GetRolePermissionValue(uint32_t index, const std::u16string& roleCode) = 0;
    // One 6532 per item, in item order.
    virtual void UpdateRolePermissions(const std::list<RolePermissionItem>& items) = 0;
    virtual void SetRolePermissionsByName(const std::list<std::u16string>& enable,
                                          const std::list<std::u16string>& disable,
                                          const std::list<std::u16string>& roleCodes) = 0;
    virtual void SetRolePermissions(const std::list<PermissionItem>& items,
                                    const std::list<std::u16string>& roleCodes) = 0;
    virtual void SetRolePermissionByName(const std::u16string& name, bool enable, const char16_t* roleCode) = 0;
    virtual void SetRolePermission(const PermissionItem& item, const char16_t* roleCode) = 0;
    // User id 0 is the local user.
    virtual void SetUserPermissionByName(const std::u16string& name, bool enable, uint32_t userId) = 0;
    virtual void SetUserPermissionByIndex(const PermissionItem& item, uint32_t userId) = 0;
};

class MeetingRoom::MeetingRolePermission : public RoomFeature<IRolePermissionAction, IRolePermissionNotify> {
public:
    using RoomFeature::RoomFeature;

    bool CheckRolePermissions(std::vector<uint32_t> indices, uint8_t* results,
                              const std::u16string& roleCode) override;
    bool GetRolePermissionValue(uint32_t index, const std::u16string& roleCode) override;
    void UpdateRolePermissions(const std::list<RolePermissionItem>& items) override;
    void SetRolePermissionsByName(const std::list<std::u16string>& enable, const std::list<std::u16string>& disable,
                                  const std::list<std::u16string>& roleCodes) override;
    void SetRolePermissions(const std::list<PermissionItem>& items, const std::list<std::u16string>& roleCodes) override;
    void SetRolePermissionByName(const std::u16string& name, bool enable, const char16_t* roleCode) override;
    void SetRolePermission(const PermissionItem& item, const char16_t* roleCode) override;
    void SetUserPermissionByName(const std::u16string& name, bool enable, uint32_t userId) override;
    void SetUserPermissionByIndex(const PermissionItem& item, uint32_t userId) override;

    // ---- inbound (meeting pump) ----
    void OnRolePermissionData(const std::shared_ptr<SessionMsg>& message); // 6631
    void OnSetRolePermission(const std::shared_ptr<SessionMsg>& message);  // 6632
    void OnSetUserPermission(const std::shared_ptr<SessionMsg>& message);  // 6635

private:
    using NameSet = std::set<std::u16string>;

    // The index's name into the enable or the disable set; false (logged) for an index the
    // table has no name for.
    bool AddByIndex(const PermissionItem& item, NameSet& enable, NameSet& disable, const char* caller);
    void SendRoleCommand(const std::list<std::u16string>& roleCodes, const NameSet& enable, const NameSet& disable);
    void SendUserCommand(uint32_t userId, const NameSet& enable, const NameSet& disable);
};

} // namespace meetingcore
