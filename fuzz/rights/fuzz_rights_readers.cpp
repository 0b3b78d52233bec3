// Arbitrary command texts through the meeting event process. Whatever the rights, group-room and
// call readers decode is fed to a role-permission engine and a call store the way the room does
// it; decoded role lists must keep their shape (names short and non-empty, parents known).
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "data/CallInfoManager.h"
#include "CommonUtil/XmlUtil.h"
#include "protocol/MeetingCallProtocol.h"
#include "protocol/MeetingGroupRoomProtocol.h"
#include "protocol/MeetingRightsProtocol.h"
#include "data/MeetingUserManager.h"
#include "data/RolePermissionEngine.h"
#include "session/ServerMsgProcessor.h"
#include "session/SessionEventProcess.h"

using namespace meetingcore;

namespace {

// Turns one input into at most one decoded message and offers it to a row of typed dispatches,
// whose handlers share one permission engine and one call store, both made anew for each input.
// The engine reaches its users through the container, which gets its local user before the engine
// is created. A broken rule ends in an abort, which the fuzzer reports as a crash.
struct Container : IRolePermissionContainer {
    MeetingUserManager users;
    MeetingUserManager* GetUserManager() override { return &users; }
};

// A permission name has 1 to 30 UTF-16 units, so one of 31 aborts, and must be a key of the map.
// An empty parent name is allowed; any other must be a key too. Parents that form a loop pass this
// check.
void CheckRoles(const RoleList& roles, const RolePermissionMap& map)
{
    for (const RoleInfo& role : roles) {
        if (role.RoleCode.empty()) std::abort();
        for (const std::u16string& name : role.Permissions)
            if (name.empty() || name.size() >= 31 || !map.count(name)) std::abort();
    }
    for (const auto& entry : map)
        if (!entry.second.ParentName.empty() && !map.count(entry.second.ParentName)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TiXmlElement cmd("cmd");
    if (!XmlParseCmd(&cmd, reinterpret_cast<const char*>(data), size)) return 0;
    SessionData* event = SessionData::Create(1);
    MeetingServerEventProcess process;
    if (!process.Process(&cmd, event)) {
        event->Release();
        return 0;
    }
    // The shared pointer is copied before the event is released, so the message lives on whatever
    // becomes of the event.
    std::shared_ptr<SessionMsg> msg = event->message;
    event->Release();

    // Declared before the engine, which is given its address: locals are destroyed in reverse
    // order, so the container outlasts the engine.
    Container container;
    RoomUserInfo local;
    local.UserID = 1;
    local.Role = u"host";
    container.users.SetLocalUser(local);
    RolePermissionEngine engine;
    engine.Create(&container);
    CCallInfoManager calls;

    DispatchSessionMsg<std::shared_ptr<RoleList>, std::shared_ptr<RolePermissionMap>>(
        msg, [&](std::shared_ptr<RoleList>& roles, std::shared_ptr<RolePermissionMap>& map) {
            if (!roles || !map) std::abort();
            CheckRoles(*roles, *map);
            engine.Init(roles, map);
            // Asks for each index of the table without naming a user, so the null case is run for
            // all of them.
            for (uint32_t i = 0; i < RolePermissionEngine::GetPermissionTableSize(); ++i) engine.HasUserPermission(i, nullptr);
            engine.GetNormalRoles();
        });
    DispatchSessionMsg<std::u16string, std::u16string, int32_t>(
        msg, [&](std::u16string& role, std::u16string& name, int32_t& value) {
            engine.UpdateRolePermission(role, name, value != 0);
            // The name comes from the input and may be unknown; whatever index the lookup gives is
            // passed on unchecked.
            engine.HasRolePermission(RolePermissionEngine::GetPermissionIndex(name), role.c_str());
        });
    DispatchSessionMsg<uint32_t, std::u16string, PermissionState>(
        msg, [&](uint32_t& user, std::u16string& name, PermissionState& state) {
            if (user == 0) std::abort();
            engine.SetUserPermission(user, name, state);
            engine.HasUserPermissionById(RolePermissionEngine::GetPermissionIndex(name), user);
        });
    DispatchSessionMsg<CallInfo::CallType, int32_t, std::list<CallInfo>>(
        msg, [&](CallInfo::CallType&, int32_t&, std::list<CallInfo>& list) {
            for (CallInfo& call : list) {
                if (call.CalleeNum.empty()) std::abort();
                // Set before the add, so the stored call carries an id taken from the input, and
                // two calls in a list may share one.
                call.CallID = call.ReplyCalleeUserID;
                calls.AddCallInfo(call);
                calls.IsNumberInCall(call.CalleeNum);
            }
        });
    DispatchSessionMsg<CallInfo::CallType, int32_t, int32_t, std::u16string>(
        msg, [&](CallInfo::CallType&, int32_t& state, int32_t&, std::u16string& number) {
            if (number.empty()) std::abort();
            // An unknown number gives null and is skipped; the state goes in as decoded, with no
            // range check here.
            if (CallInfo* call = calls.FindCallByNumber(number)) calls.SetCallStateById(call->CallID, state);
        });
    DispatchSessionMsg<uint32_t, uint8_t, GroupRoomInfo>(msg, [&](uint32_t&, uint8_t&, GroupRoomInfo& room) {
        if (room.Token.empty() || room.SrvAddr.empty() || room.RoomSrvNodeID.empty()) std::abort();
    });
    return 0;
}
