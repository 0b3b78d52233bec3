// Rights and permissions commands of the meeting server: knocking, chair rights, silence,
// departments, operation rights, role and user permissions, applications for another user's audio
// or video, and the room's role list with the permission tree of every role (6631).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/RoomRecords.h"
#include "session/SessionMsg.h"
#include "protocol/UserRecords.h"

class TiXmlElement;

namespace meetingcore {

struct OperateRightsData {
    int32_t Operation = 0;
    int32_t RightType = 0;
    uint32_t UserID = 0; // request: the asking user; reply: the user who holds the right
    int32_t RightIndex = 0;
};

struct ApplyAVRightInfo {
    uint32_t DstUserID = 0; // whose audio or video is asked for
    uint32_t SrcUserID = 0; // the applicant
    AudioChannel Audio;     // only its ID travels
    VideoChannelMap Video;  // only the ids travel
    int32_t Type = 0;
    int32_t Result = 0;
};

struct RoleInfo {
    std::u16string RoleCode;
    std::set<std::u16string> Permissions; // every enabled permission at any depth of the role's tree
};

struct RolePermissionInfo {
    RolePermissionInfo() = default;
    RolePermissionInfo(int32_t index, std::u16string name, std::u16string parentName)
        : Index(index), Name(std::move(name)), ParentName(std::move(parentName))
    {
    }
    int32_t Index = 0; // position in the permission-name table; -1 when the table refused the name
    std::u16string Name;
    std::u16string ParentName; // empty at the top of a tree
    std::set<std::u16string> ExtraNames;
};

using RoleList = std::list<RoleInfo>;
using RolePermissionMap = std::map<std::u16string, RolePermissionInfo>;

// Mask bits beside ApplyAVRightInfo (the user change mask's audio and video bits).
constexpr uint32_t kApplyAVRightAudio = 0x40;
constexpr uint32_t kApplyAVRightVideo = 0x80;

// Deepest permission tree a role list may carry; a deeper one refuses the whole 6631.
constexpr int kMaxPermissionTreeDepth = 32;

// Payload types, as handlers name them in DispatchSessionMsg.
using UserKnockMsg = SessionMsgMultiData<uint32_t, std::u16string, std::u16string, int32_t>;       // 6604
using RequestChairRightsMsg = SessionMsgMultiData<int32_t, uint8_t>;                              // 6611
using MeetingSilentMsg = SessionMsgSingleData<uint32_t>;                                          // 6614
using QueryDeptInfoMsg = SessionMsgMultiData<std::list<DeptNodeInfo>, int32_t>;                   // 6628
using QueryOperateRightsMsg = SessionMsgMultiData<int32_t, OperateRightsData>;                    // 6630
using RoleListMsg = SessionMsgMultiData<std::shared_ptr<RoleList>, std::shared_ptr<RolePermissionMap>>; // 6631
using SetRolePermissionMsg = SessionMsgMultiData<std::u16string, std::u16string, int32_t>;       // 6632
using SetUserPermissionMsg = SessionMsgMultiData<uint32_t, std::u16string, PermissionState>;     // 6635
using ApplyAVRightMsg = SessionMsgMultiData<uint32_t, ApplyAVRightInfo>;                          // 6642, 6643

// ---- writers (false: nothing is sent) ----
bool WriteAllowKnockUserReq(TiXmlElement* cmd, uint32_t userId, int32_t allow);                // 6504
bool WriteRequestChairRightsReq(TiXmlElement* cmd, uint8_t right, const std::u16string& password); // 6511
bool WriteMeetingSilentReq(TiXmlElement* cmd, uint32_t userId);                                // 6514
bool WriteQueryDeptInfoReq(TiXmlElement* cmd);                                                 // 6528
bool WriteQueryOperateRightsReq(TiXmlElement* cmd, const OperateRightsData& data);             // 6530
// 6532: false for no role codes or two empty sets. A name whose UTF-8 form needs 64 bytes or more
// (terminator included) is no valid tag: it is left out and logged; false when no name is left.
bool WriteSetRolePermissionReq(TiXmlElement* cmd, const std::list<std::u16string>& roleCodes,
                               const std::set<std::u16string>& granted, const std::set<std::u16string>& denied);
// 6535: false for user id 0 or two empty sets; long names as in 6532.
bool WriteSetUserPermissionReq(TiXmlElement* cmd, uint32_t userId, const std::set<std::u16string>& granted,
                               const std::set<std::u16string>& denied);
bool WriteApplyAVRightReq(TiXmlElement* cmd, uint32_t mask, const ApplyAVRightInfo& info);       // 6542
bool WriteAnswerApplyAVRightReq(TiXmlElement* cmd, uint32_t mask, const ApplyAVRightInfo& info); // 6543

// ---- readers (empty: no message) ----
std::shared_ptr<SessionMsg> ReadUserKnockRsp(const TiXmlElement* cmd);          // 6604
std::shared_ptr<SessionMsg> ReadRequestChairRightsRsp(const TiXmlElement* cmd); // 6611
std::shared_ptr<SessionMsg> ReadMeetingSilentRsp(const TiXmlElement* cmd);      // 6614
std::shared_ptr<SessionMsg> ReadQueryDeptInfoRsp(const TiXmlElement* cmd);      // 6628
std::shared_ptr<SessionMsg> ReadQueryOperateRightsRsp(const TiXmlElement* cmd); // 6630
std::shared_ptr<SessionMsg> ReadSetRolePermissionRsp(const TiXmlElement* cmd);  // 6632
std::shared_ptr<SessionMsg> ReadSetUserPermissionRsp(const TiXmlElement* cmd);  // 6635
std::shared_ptr<SessionMsg> ReadApplyAVRightRsp(const TiXmlElement* cmd);       // 6642 and 6643

// ---- role list (6631) ----
// Fills both containers from the `Role` elements; returns whether a `RoleEnd` child exists. Any
// argument null: nothing, false. A permission tree deeper than kMaxPermissionTreeDepth empties
// both containers and returns false.
bool ReadRoleList(const TiXmlElement* cmd, RoleList* roles, RolePermissionMap* permissions);
// Walks the tree below `element` at `depth` (the role's Permissions element is depth 0): adds
// every enabled permission to `role` and, when new, to the map with its parent's name. False when
// the tree goes deeper than kMaxPermissionTreeDepth.
bool ReadPermissionTree(const TiXmlElement* element, RolePermissionMap* permissions, RoleInfo* role,
                        const RolePermissionInfo* parent, int depth = 0);
// The event process's decoding of 6631: a fresh list and map per command, a message only when
// the command carries RoleEnd.
std::shared_ptr<SessionMsg> ReadRoleListMsg(const TiXmlElement* cmd);

} // namespace meetingcore
