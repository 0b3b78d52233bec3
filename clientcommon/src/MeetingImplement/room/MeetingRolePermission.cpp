/*
 * Answers permission questions from the local engine and sends permission changes to the server. A
 * setter does not touch the engine: the new value is applied, and the listeners told, only when
 * the server's reply arrives. Commands and replies name permissions by text, so the index-based
 * setters translate to names first and the reply handlers translate back to indices. The role list
 * reply also fills the engine and can start the meeting.
 */
#include "room/MeetingRolePermission.h"

#include "CommonUtil/QzCLogUtil.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "data/RolePermissionEngine.h"
#include "protocol/CommandPayloads.h"
#include "protocol/MeetingRightsProtocol.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionMsg.h"

namespace meetingcore {

namespace {

// Besides giving access to the engine, this serves the setters as a presence check: without an
// engine they send nothing, even when they already have the names.
RolePermissionEngine* Engine(MeetingDataContainer* container)
{
    return container ? container->GetRolePermissionEngine() : nullptr;
}

// A copy of the local user's record taken under the store's lock; false when there is none.
bool LocalUserCopy(MeetingDataContainer* container, RoomUserInfo& out)
{
    MeetingUserManager* users = container ? container->GetUserManager() : nullptr;
    RoomUserInfo* copy = nullptr;
    // Looking up the copy can fail in three ways, and in each there is no record to free.
    if (!users || !users->GetUserCopy(users->GetLocalUserID(), &copy) || !copy) return false;
    // The record is copied by value so that the manager's copy can be returned at once and callers
    // have nothing to release.
    out = *copy;
    users->FreeUserCopy(copy);
    return true;
}

} // namespace

bool MeetingRoom::MeetingRolePermission::CheckRolePermissions(std::vector<uint32_t> indices, uint8_t* results,
                                                              const std::u16string& roleCode)
{
    RolePermissionEngine* engine = Engine(GetDataContainer());
    // On this path results is left untouched, so the caller must look at the return value before
    // reading it.
    if (!engine) return false;
    return engine->CheckRolePermissions(results, std::move(indices), roleCode.c_str());
}

bool MeetingRoom::MeetingRolePermission::GetRolePermissionValue(uint32_t index, const std::u16string& roleCode)
{
    RolePermissionEngine* engine = Engine(GetDataContainer());
    // False covers both a refused permission and a missing engine.
    return engine && engine->HasRolePermission(index, roleCode.c_str());
}

// Files one permission under its name in the enable or the disable set, by its Enable flag. An
// index without a name is logged with the caller's label and leaves both sets as they were, so one
// unknown index does not spoil a batch.
bool MeetingRoom::MeetingRolePermission::AddByIndex(const PermissionItem& item, NameSet& enable, NameSet& disable,
                                                    const char* caller)
{
    RolePermissionEngine* engine = Engine(GetDataContainer());
    const char16_t* name = engine ? engine->GetPermissionName(item.Index) : nullptr;
    if (!name) {
        QZLOG("%s: permission index %u has no name, skipped.\n", caller, item.Index);
        return false;
    }
    (item.Enable ? enable : disable).insert(name);
    return true;
}

void MeetingRoom::MeetingRolePermission::SendRoleCommand(const std::list<std::u16string>& roleCodes,
                                                         const NameSet& enable, const NameSet& disable)
{
    // A command needs at least one role and one name. This also catches a batch in which every
    // index was skipped.
    if (roleCodes.empty() || (enable.empty() && disable.empty())) return;
    if (ServerMsgProcessor* session = StartedSession())
        session->SendCmd(WriteSetRolePermissionReq, roleCodes, enable, disable);
}

// Unlike SendRoleCommand, this does not test for empty sets, so callers must have put a name into
// one of them.
void MeetingRoom::MeetingRolePermission::SendUserCommand(uint32_t userId, const NameSet& enable,
                                                         const NameSet& disable)
{
    // User id 0 stands for the local user and is replaced by the real id before sending. The
    // container is used without a test because callers have already found an engine, which only a
    // container can supply.
    if (userId == 0) {
        MeetingUserManager* users = GetDataContainer()->GetUserManager();
        userId = users ? users->GetLocalUserID() : 0;
    }
    if (ServerMsgProcessor* session = StartedSession())
        session->SendCmd(WriteSetUserPermissionReq, userId, enable, disable);
}

void MeetingRoom::MeetingRolePermission::UpdateRolePermissions(const std::list<RolePermissionItem>& items)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingRolePermission::UpdateRolePermissions");
    if (!Engine(GetDataContainer())) return;
    // Each item has its own role codes, so each becomes its own command. The sets are created
    // inside the loop to keep one item's names from going to the next item's roles: an item for
    // role A and one for role B give two separate commands.
    for (const RolePermissionItem& item : items) {
        NameSet enable, disable;
        if (AddByIndex(PermissionItem{item.Index, item.Enable}, enable, disable,
                       "MeetingRolePermission::UpdateRolePermissions"))
            SendRoleCommand(item.RoleCodes, enable, disable);
    }
}

void MeetingRoom::MeetingRolePermission::SetRolePermissionsByName(const std::list<std::u16string>& enable,
                                                                  const std::list<std::u16string>& disable,
                                                                  const std::list<std::u16string>& roleCodes)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingRolePermission::SetRolePermissionsByName");
    if (!Engine(GetDataContainer())) return;
    // The two lists are not compared: a name given in both goes out both as enabled and as
    // disabled.
    SendRoleCommand(roleCodes, NameSet(enable.begin(), enable.end()), NameSet(disable.begin(), disable.end()));
}

void MeetingRoom::MeetingRolePermission::SetRolePermissions(const std::list<PermissionItem>& items,
                                                            const std::list<std::u16string>& roleCodes)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingRolePermission::SetRolePermissions");
    if (!Engine(GetDataContainer())) return;
    NameSet enable, disable;
    // The result of AddByIndex is ignored on purpose: unnamed indices drop out and the rest still
    // go in a single command for all the roles.
    for (const PermissionItem& item : items)
        AddByIndex(item, enable, disable, "MeetingRolePermission::SetRolePermissions");
    SendRoleCommand(roleCodes, enable, disable);
}

void MeetingRoom::MeetingRolePermission::SetRolePermissionByName(const std::u16string& name, bool enable,
                                                                 const char16_t* roleCode)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingRolePermission::SetRolePermissionByName");
    // The empty text must be refused here, because a list holding one empty role code is not
    // itself empty and would pass the test in SendRoleCommand.
    if (!Engine(GetDataContainer()) || !roleCode || !*roleCode) return;
    NameSet on, off;
    (enable ? on : off).insert(name);
    SendRoleCommand({roleCode}, on, off);
}

void MeetingRoom::MeetingRolePermission::SetRolePermission(const PermissionItem& item, const char16_t* roleCode)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingRolePermission::SetRolePermission");
    if (!Engine(GetDataContainer()) || !roleCode || !*roleCode) return;
    NameSet enable, disable;
    if (AddByIndex(item, enable, disable, "MeetingRolePermission::SetRolePermission"))
        SendRoleCommand({roleCode}, enable, disable);
}

void MeetingRoom::MeetingRolePermission::SetUserPermissionByName(const std::u16string& name, bool enable,
                                                                 uint32_t userId)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingRolePermission::SetUserPermissionByName");
    if (!Engine(GetDataContainer())) return;
    // Exactly one set gets the name and the other stays empty, so the command carries a single
    // change.
    NameSet on, off;
    (enable ? on : off).insert(name);
    SendUserCommand(userId, on, off);
}

void MeetingRoom::MeetingRolePermission::SetUserPermissionByIndex(const PermissionItem& item, uint32_t userId)
{
    QZLOG_ENTRY("meetingcore::MeetingRoom::MeetingRolePermission::SetUserPermissionByIndex");
    if (!Engine(GetDataContainer())) return;
    NameSet enable, disable;
    // The result has to be checked here, since SendUserCommand would send two empty sets for an
    // index without a name.
    if (AddByIndex(item, enable, disable, "MeetingRolePermission::SetUserPermissionByIndex"))
        SendUserCommand(userId, enable, disable);
}

// ---- inbound ----

void MeetingRoom::MeetingRolePermission::OnRolePermissionData(const std::shared_ptr<SessionMsg>& message)
{
    const bool read = DispatchReply<kCmdRoleListRsp>(
        message, [this](std::shared_ptr<RoleList>& roles, std::shared_ptr<RolePermissionMap>& permissions) {
            QZLOG("MeetingRoom::MeetingRolePermission::OnRolePermissionData: Init Permission Completed;\n");
            RolePermissionEngine* engine = Engine(GetDataContainer());
            // Returning here still counts as a message that was read, so a missing engine is not
            // logged as an ignored payload.
            if (!engine) return;
            // The engine is filled before the meeting can start, so that StartMeeting and what
            // follows it find the permissions in place.
            engine->Init(roles, permissions);
            MeetingRoom* room = GetRoom();
            // Because of the short circuit, RoleListArrived is called only for a room that has not
            // started yet. A room already started goes through StartMeeting again when a new list
            // comes.
            if (room && (room->IsStarted() || room->RoleListArrived())) room->StartMeeting();
        });
    if (!read) LogIgnoredPayload("MeetingRoom::MeetingRolePermission::OnRolePermissionData");
}

void MeetingRoom::MeetingRolePermission::OnSetRolePermission(const std::shared_ptr<SessionMsg>& message)
{
    const bool read = DispatchReply<kCmdSetRolePermissionRsp>(
        message, [this](std::u16string& roleCode, std::u16string& name, int32_t& value) {
            RolePermissionEngine* engine = Engine(GetDataContainer());
            if (!engine) return;
            const bool enabled = value != 0;
            // The engine is updated before any listener is called, so one that asks it during the
            // notification gets the new value. The effective value worked out below depends on
            // this order too.
            engine->UpdateRolePermission(roleCode, name, enabled);
            const uint32_t index = RolePermissionEngine::GetPermissionIndex(name);
            NotifyAll([&](IRolePermissionNotify* listener) {
                listener->OnRolePermissionChanged(roleCode, name, index, enabled);
            });
            RoomUserInfo local;
            // Every role's change is reported above, but the local notification follows only if
            // the local user holds that role. A change to role B stops here for a user in role A.
            if (!LocalUserCopy(GetDataContainer(), local) || local.Role != roleCode) return;
            // The engine is asked about this user instead of reusing enabled, so what is reported
            // is its answer for the user's whole record and not just the role's new setting.
            const int effective = engine->HasUserPermission(index, &local) ? 1 : 0;
            NotifyAll([&](IRolePermissionNotify* listener) { listener->OnLocalPermissionChanged(name, index, effective); });
        });
    if (!read) LogIgnoredPayload("MeetingRoom::MeetingRolePermission::OnSetRolePermission");
}

void MeetingRoom::MeetingRolePermission::OnSetUserPermission(const std::shared_ptr<SessionMsg>& message)
{
    const bool read = DispatchReply<kCmdSetUserPermissionRsp>(
        message, [this](uint32_t& userId, std::u16string& name, PermissionState& state) {
            MeetingDataContainer* container = GetDataContainer();
            RolePermissionEngine* engine = Engine(container);
            if (!engine) return;
            // As with roles, the engine takes the new state first so that listeners do not read
            // the old one.
            engine->SetUserPermission(userId, name, state);
            const uint32_t index = RolePermissionEngine::GetPermissionIndex(name);
            MeetingUserManager* users = container->GetUserManager();
            const int value = static_cast<int>(state);
            // A change to the local user is told twice, first as a local change and then as a user
            // change. With local id 5, a reply for user 5 causes both calls and one for user 9
            // only the second.
            if (users && userId == users->GetLocalUserID())
                NotifyAll([&](IRolePermissionNotify* listener) { listener->OnLocalPermissionChanged(name, index, value); });
            NotifyAll([&](IRolePermissionNotify* listener) {
                listener->OnUserPermissionChanged(userId, name, index, value);
            });
        });
    if (!read) LogIgnoredPayload("MeetingRoom::MeetingRolePermission::OnSetUserPermission");
}

} // namespace meetingcore
