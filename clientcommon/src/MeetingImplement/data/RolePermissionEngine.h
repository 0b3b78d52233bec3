// The meeting's permission questions: may this user (or role) do what a permission index names.
// Sources: the process-wide permission-name table, the room's role list (6631, changed by 6632)
// and per-user states (room login reply, user list, 6635). The engine takes no lock; its callers
// serialise every call. The name table guards its own run-time extension, which every meeting's
// engine shares.
#pragma once

#include <atomic>

#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "protocol/MeetingRightsProtocol.h"
#include "protocol/UserRecords.h"

namespace meetingcore {

class MeetingUserManager;

// What the engine needs of its meeting's data container: the user store (null when it has none).
class IRolePermissionContainer {
public:
    virtual ~IRolePermissionContainer() = default;
    virtual MeetingUserManager* GetUserManager() = 0;
};

// Returned by GetPermissionIndex for a name the table refused (the extension is full or the name
// is too long); it is never below the table's size, so it never grants.
constexpr uint32_t kNoPermissionIndex = 0xFFFFFFFFu;
// Built-in entries (index 0 empty, 1..95 named) and the bound on names added at run time.
constexpr uint32_t kBuiltinPermissionCount = 96;
constexpr uint32_t kMaxExtraPermissionNames = 512;
constexpr size_t kMaxPermissionNameLength = 255;
// Distinct run-time names kept for the whole process (a name handed out stays readable after an
// engine creation drops it from the table).
constexpr size_t kMaxPooledPermissionNames = 4096;

class IRolePermissionEngine {
public:
    virtual ~IRolePermissionEngine() = default;
    virtual bool IsInit() = 0;
    virtual const std::vector<std::u16string>* GetManagerRoles() = 0;
    virtual const std::vector<std::u16string>* GetNormalRoles() = 0;
    virtual const char16_t* GetPermissionName(uint32_t index) = 0;
    virtual bool CheckRolePermissions(uint8_t* results, std::vector<uint32_t> indices, const char16_t* roleCode) = 0;
    virtual bool HasRolePermission(uint32_t index, const char16_t* roleCode) = 0;
    virtual bool CheckUserPermissions(uint8_t* results, std::vector<uint32_t> indices, const RoomUserInfo* user) = 0;
    virtual bool CheckUserPermissionsById(uint8_t* results, std::vector<uint32_t> indices, uint32_t userId) = 0;
    virtual bool HasUserPermission(uint32_t index, const RoomUserInfo* user) = 0;
    virtual bool HasUserPermissionById(uint32_t index, uint32_t userId) = 0;
};

class RolePermissionEngine : public IRolePermissionEngine {
public:
    RolePermissionEngine() = default;
    ~RolePermissionEngine() override;
    RolePermissionEngine(const RolePermissionEngine&) = delete;
    RolePermissionEngine& operator=(const RolePermissionEngine&) = delete;

    bool IsInit() override { return m_init; }
    const std::vector<std::u16string>* GetManagerRoles() override;
    const std::vector<std::u16string>* GetNormalRoles() override;
    const char16_t* GetPermissionName(uint32_t index) override;
    bool CheckRolePermissions(uint8_t* results, std::vector<uint32_t> indices, const char16_t* roleCode) override;
    bool HasRolePermission(uint32_t index, const char16_t* roleCode) override;
    // Per entry the rule of HasUserPermission.
    bool CheckUserPermissions(uint8_t* results, std::vector<uint32_t> indices, const RoomUserInfo* user) override;
    bool CheckUserPermissionsById(uint8_t* results, std::vector<uint32_t> indices, uint32_t userId) override;
    bool HasUserPermission(uint32_t index, const RoomUserInfo* user) override;
    bool HasUserPermissionById(uint32_t index, uint32_t userId) override;

    // Drops the names added to the table at run time unless another live engine uses them (its
    // indices point into the table), binds the container and starts an empty role list and map;
    // false for a null container.
    bool Create(IRolePermissionContainer* container);
    void Init(std::shared_ptr<RoleList> roles, std::shared_ptr<RolePermissionMap> permissions);
    void UpdateRolePermission(const std::u16string& roleCode, const std::u16string& name, bool enable);
    void SetUserPermissions(const UserPermissionMap& permissions);
    void SetUserPermission(uint32_t userId, const std::u16string& name, PermissionState state);
    // Forgets every user's own permission states (the roles decide again).
    void ClearUserPermissions();

    // 0 (denied), 1 (granted) or 2 (no entry: the role decides).
    uint8_t GetUserPermissionState(uint32_t index, uint32_t userId);
    const RoleInfo* FindRole(const char16_t* roleCode);

    // ---- the process-wide permission-name table ----
    // First index holding exactly this name; an unknown name is appended (at most
    // kMaxExtraPermissionNames of them, each at most kMaxPermissionNameLength units) and gets the
    // old size; a refused name gives kNoPermissionIndex. The empty name is index 0.
    static uint32_t GetPermissionIndex(const std::u16string& name);
    static uint32_t GetPermissionTableSize();
    // The name at the index (empty for index 0), false when the index is not below the size.
    static bool GetPermissionNameAt(uint32_t index, std::u16string* name);

    const std::shared_ptr<RoleList>& GetRoleList() const { return m_roles; }

private:
    // The table entry's characters; null for an index beyond the table or the empty entry.
    static const char16_t* TableName(uint32_t index);
    // Create and the destructor: the table's run-time part is emptied only when no other engine uses it.
    static void UsePermissionTable(const RolePermissionEngine* engine);
    static void LeavePermissionTable(const RolePermissionEngine* engine);
    bool RoleGrants(uint32_t index, const RoomUserInfo* user);
    MeetingUserManager* Users() const;

    IRolePermissionContainer* m_container = nullptr;
    std::vector<std::u16string> m_managerRoles;
    std::vector<std::u16string> m_normalRoles;
    std::atomic<bool> m_init{false}; // read by any thread
    std::shared_ptr<RoleList> m_roles;
    std::shared_ptr<RolePermissionMap> m_rolePermissions;
    // Written by the meeting server's messages, cleared on leaving and read by any thread.
    std::mutex m_userStatesLock;
    std::map<uint32_t, std::map<std::u16string, uint8_t>> m_userStates;
};

} // namespace meetingcore
