// Arbitrary command texts through the user readers. Whatever decodes is put into a user store
// the way the room does it, and the masked print must keep every contact value out of its text.
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "CommonUtil/XmlUtil.h"
#include "protocol/MeetingServerProtocol.h"
#include "data/MeetingUserManager.h"

using namespace meetingcore;

// Parses the input once and offers that one element to each reader in turn, whichever command it
// was meant for. DispatchSessionMsg hands the decoded values to a lambda, which aborts on a broken
// rule and otherwise changes a store that lives for this run only. The order matters: the user
// list fills the store before the logout takes a user out and before state changes name users by
// id.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TiXmlElement cmd("cmd");
    if (!XmlParseCmd(&cmd, reinterpret_cast<const char*>(data), size)) return 0;

    MeetingUserManager store;
    DispatchSessionMsg<std::list<RoomUserInfo>, std::list<RoomUserInfo>, UserPermissionMap>(
        ReadRoomUserListRsp(&cmd), [&](std::list<RoomUserInfo>& users, std::list<RoomUserInfo>& terminals,
                                       UserPermissionMap& permissions) {
            for (auto* list : {&users, &terminals}) {
                for (RoomUserInfo& u : *list) {
                    // The id is looked up first, so one repeated within a list or across both is
                    // updated, not added again. For a new id the terminal type picks the call, not
                    // the list it came in.
                    if (store.FindUser(u.UserID)) {
                        store.UpdateUser(u.UserID, u);
                    } else if (IsTerminalType(u.TerminalType)) {
                        store.AddTerminalUser(u);
                    } else {
                        store.AddUser(u);
                    }
                }
            }
            // A decoded permission must have a set value and a name of size 1 to 30; size 0 or 31
            // aborts.
            for (auto& entry : permissions)
                for (auto& permission : entry.second)
                    if (permission.second == PS_UNSET || permission.first.empty() || permission.first.size() > 30)
                        std::abort();
        });
    DispatchSessionMsg<std::list<RoomUserInfo>>(ReadQueryOfflineUserRsp(&cmd), [&](std::list<RoomUserInfo>& users) {
        for (RoomUserInfo& u : users) {
            if (u.UserType != 1 || u.VNCState != 0) std::abort();
            store.AddDepartedUser(u);
        }
    });
    DispatchSessionMsg<uint32_t>(ReadUserLogoutRsp(&cmd), [&](uint32_t& id) {
        RoomUserInfo taken;
        // Only a successful take is filed as departed, so the blank record is not stored for an id
        // that could not be taken.
        if (store.TakeUser(id, taken)) store.AddDepartedUser(taken);
    });
    DispatchSessionMsg<int32_t, std::list<DeptNodeInfo>, RoomSrvInfo, RoomInfo, RoomConfig, RoomDefaultAVConfig,
                       RoomUserInfo, UserPermissionList, RoomLayoutAbility>(
        ReadLoginMeetingRoomRsp(&cmd),
        [&](int32_t& result, std::list<DeptNodeInfo>& depts, RoomSrvInfo& servers, RoomInfo&, RoomConfig&,
            RoomDefaultAVConfig&, RoomUserInfo& user, UserPermissionList&, RoomLayoutAbility&) {
            // Result 0 must bring exactly five servers. Other results skip that check, yet their
            // departments and user are stored too.
            if (result == 0 && servers.Servers.size() != 5) std::abort();
            store.SetRoomDeptList(&depts);
            store.SetLocalUser(user);
        });
    ReadKickUserRsp(&cmd);
    ReadSetUserAVInfoRsp(&cmd);
    DispatchSessionMsg<uint32_t, RoomUserInfo>(ReadSetRoomUserStateRsp(&cmd), [&](uint32_t& mask, RoomUserInfo& u) {
        if (u.UserID == 0) std::abort();
        // Audio is applied only when its mask bit is set; the video channels below are applied
        // whatever the mask holds.
        if (mask & UCM_AUDIO_STATE) store.SetUserAudioState(u.UserID, u.Audio.State);
        for (auto& channel : u.Video) store.SetUserVideoState(u.UserID, channel.second.ID, channel.second.State);
    });
    store.GetVisibleUserCount();
    PrintUserXml(true, &cmd, true);
    return 0;
}
