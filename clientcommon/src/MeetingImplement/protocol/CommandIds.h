// Every command id the client speaks with the entrance, front and meeting servers, and every
// inner id of the meeting server's relay command, each written once. The lists below make the id
// constants here; CommandPayloads.h makes from the same lists the payload type of each received
// command, so a reader, a router and a handler all name the command and grep finds them together.
//
// Names: kCmd<Name> for a command id, kRelay<Name> for an inner id of the relay (a separate id
// space: 6741 to 6743 are both commands and inner ids), kRoomData<Name> for an item of the room
// data command. The ids themselves are fixed by the servers.
#pragma once

#include <cstdint>

// X(Name, id): commands the client sends.
#define VYN_REQUEST_COMMANDS(X)                                                                                        \
    X(QueryServerReq, 1000)                                                                                            \
    X(FrontUserLoginReq, 30000)                                                                                        \
    X(QueryUserRoomListReq, 30002)                                                                                     \
    X(LoginFrontRoomReq, 30004)                                                                                        \
    X(FreeFrontRoomReq, 30006)                                                                                         \
    X(LogoutFrontRoomReq, 30008)                                                                                       \
    X(ExitFrontServerReq, 30010)                                                                                       \
    X(LoginMeetingRoomReq, 6501)                                                                                       \
    X(QueryOfflineUserReq, 6503)                                                                                       \
    X(AllowKnockUserReq, 6504)                                                                                         \
    X(LogoutMeetingReq, 6505)                                                                                          \
    X(KickUserReq, 6506)                                                                                               \
    X(CloseMeetingReq, 6507)                                                                                           \
    X(SetUserAVInfoReq, 6508)                                                                                          \
    X(SetRoomUserStateReq, 6509)                                                                                       \
    X(SetRoomInfoStateReq, 6510)                                                                                       \
    X(RequestChairRightsReq, 6511)                                                                                     \
    X(SendChatMsgReq, 6512)                                                                                            \
    X(SetRoomLayoutReq, 6513)                                                                                          \
    X(MeetingSilentReq, 6514)                                                                                          \
    X(StartSubtitleReq, 6515)                                                                                          \
    X(SendFileReq, 6516)                                                                                               \
    X(StartMeetingReq, 6517)                                                                                           \
    X(SendSysMsgReq, 6518)                                                                                             \
    X(SetRoomDataReq, 6519)                                                                                            \
    X(QueryAVMixParamReq, 6520)                                                                                        \
    X(SetAVMixParamReq, 6521)                                                                                          \
    X(CreateGroupRoomReq, 6523)                                                                                        \
    X(EnterGroupRoomReq, 6524)                                                                                         \
    X(CloseGroupRoomReq, 6525)                                                                                         \
    X(EnterMainRoomReq, 6526)                                                                                          \
    X(QueryDeptInfoReq, 6528)                                                                                          \
    X(CheckChatMsgReq, 6529)                                                                                           \
    X(QueryOperateRightsReq, 6530)                                                                                     \
    X(SetRolePermissionReq, 6532)                                                                                      \
    X(OperateVideoPollingReq, 6533)                                                                                    \
    X(QueryRoomPropertyReq, 6534)                                                                                      \
    X(SetUserPermissionReq, 6535)                                                                                      \
    X(SetRoomMultiSharerReq, 6538)                                                                                     \
    X(SetUserLanguageReq, 6540)                                                                                        \
    X(ApplyAVRightReq, 6542)                                                                                           \
    X(AnswerApplyAVRightReq, 6543)                                                                                     \
    X(QueryClientUserSupportAbilityReq, 6544)                                                                          \
    X(QuerySupportAbilityUserListReq, 6545)                                                                            \
    X(StopSubtitleReq, 6550)                                                                                           \
    X(SetLayoutAbilityRenegotiateReq, 6560)                                                                            \
    X(SendH5VoteReq, 6561)                                                                                             \
    X(TerminalInviteReq, 6741)                                                                                         \
    X(TerminalInviteListReq, 6743)                                                                                     \
    X(TerminalInviteCallerReq, 6746)

// X(Name, id, payload): commands the client receives, with the message type their reader makes
// (NoPayload: the id alone is the event, or nobody reads it). The relay goes both ways.
#define VYN_REPLY_COMMANDS(X)                                                                                          \
    X(QueryServerRsp, 1100, QueryServerMsg)                                                                            \
    X(FrontUserLoginRsp, 30001, FrontUserLoginMsg)                                                                     \
    X(QueryUserRoomListRsp, 30003, QueryUserRoomListMsg)                                                               \
    X(LoginFrontRoomRsp, 30005, LoginFrontRoomMsg)                                                                     \
    X(LoginMeetingRoomRsp, 6601, LoginMeetingRoomMsg)                                                                  \
    X(RoomUserListRsp, 6602, RoomUserListMsg)                                                                          \
    X(QueryOfflineUserRsp, 6603, OfflineUserListMsg)                                                                   \
    X(UserKnockRsp, 6604, UserKnockMsg)                                                                                \
    X(UserLogoutRsp, 6605, UserLogoutMsg)                                                                              \
    X(KickUserRsp, 6606, KickUserMsg)                                                                                  \
    X(CloseMeetingRsp, 6607, CloseMeetingMsg)                                                                          \
    X(SetUserAVInfoRsp, 6608, SetUserAVInfoMsg)                                                                        \
    X(SetRoomUserStateRsp, 6609, SetRoomUserStateMsg)                                                                  \
    X(SetRoomInfoStateRsp, 6610, RoomInfoStateMsg)                                                                     \
    X(RequestChairRightsRsp, 6611, RequestChairRightsMsg)                                                              \
    X(ChatMsgRsp, 6612, ChatMsgMsg)                                                                                    \
    X(RoomLayoutRsp, 6613, RoomLayoutMsg)                                                                              \
    X(MeetingSilentRsp, 6614, MeetingSilentMsg)                                                                        \
    X(SubtitleRsp, 6615, SubtitleMsg)                                                                                  \
    X(SendFileRsp, 6616, SendFileMsg)                                                                                  \
    X(StartMeetingRsp, 6617, NoPayload)                                                                                \
    X(SysMsgRsp, 6618, SysMsgMsg)                                                                                      \
    X(RoomDataRsp, 6619, RoomDataMsg)                                                                                  \
    X(AVMixParamRsp, 6620, AVMixParamMsg)                                                                              \
    X(VideoOSDParamRsp, 6622, VideoOSDParamMsg)                                                                        \
    X(GroupRoomListRsp, 6623, GroupRoomListMsg)                                                                        \
    X(EnterGroupRoomRsp, 6624, EnterGroupRoomMsg)                                                                      \
    X(CloseGroupRoomRsp, 6625, CloseGroupRoomMsg)                                                                      \
    X(EnterMainRoomRsp, 6626, EnterMainRoomMsg)                                                                        \
    X(QueryDeptInfoRsp, 6628, QueryDeptInfoMsg)                                                                        \
    X(CheckChatMsgRsp, 6629, CheckChatMsgMsg)                                                                          \
    X(QueryOperateRightsRsp, 6630, QueryOperateRightsMsg)                                                              \
    X(RoleListRsp, 6631, RoleListMsg)                                                                                  \
    X(SetRolePermissionRsp, 6632, SetRolePermissionMsg)                                                                \
    X(VideoPollingStateRsp, 6633, VideoPollingStateMsg)                                                                \
    X(QueryRoomPropertyRsp, 6634, RoomPropertyMsg)                                                                     \
    X(SetUserPermissionRsp, 6635, SetUserPermissionMsg)                                                                \
    X(ServerRecordRsp, 6637, ServerRecordMsg)                                                                          \
    X(SetRoomMultiSharerRsp, 6638, RoomMultiSharerMsg)                                                                 \
    X(ProductFunctionsRsp, 6639, ProductFunctionsMsg)                                                                  \
    X(SetUserLanguageRsp, 6640, UserLanguageMsg)                                                                       \
    X(TranslateInfoRsp, 6641, TranslateInfoMsg)                                                                        \
    X(ApplyAVRightRsp, 6642, ApplyAVRightMsg)                                                                          \
    X(AnswerApplyAVRightRsp, 6643, ApplyAVRightMsg)                                                                    \
    X(QueryClientUserSupportAbilityRsp, 6644, UserSupportAbilityMsg)                                                   \
    X(QuerySupportAbilityUserListRsp, 6645, SupportAbilityUserListMsg)                                                 \
    X(StopSubtitleRsp, 6650, NoPayload)                                                                                \
    X(LayoutAbilityRenegotiateRsp, 6660, LayoutRenegotiateMsg)                                                         \
    X(H5VoteRsp, 6661, H5VoteMsg)                                                                                      \
    X(Relay, 6700, RelayMsg)                                                                                           \
    X(TerminalInviteRsp, 6742, TerminalInviteMsg)                                                                      \
    X(TerminalInviteListRsp, 6744, TerminalInviteListMsg)                                                              \
    X(TerminalCallStateRsp, 6745, TerminalCallStateMsg)

// X(Name, id, payload): inner ids of the relay, with the inner message type their reader makes
// (NoPayload: no reader; the relay's sender is all there is). Unused (6738) has no use in this
// client: a relay that carries it is dropped whole.
#define VYN_RELAY_COMMANDS(X)                                                                                          \
    X(VncControl, 6701, VncControlMsg)                                                                                 \
    X(ControlCamera, 6702, ControlCameraMsg)                                                                           \
    X(SetVideoParam, 6705, SetVideoParamMsg)                                                                           \
    X(FileStatus, 6706, FileStatusMsg)                                                                                 \
    X(SetVirtualVideoDev, 6707, SetVirtualVideoDevMsg)                                                                 \
    X(QueryCameraParam, 6708, NoPayload)                                                                               \
    X(SendCameraParam, 6709, SendCameraParamMsg)                                                                       \
    X(SetCameraParam, 6710, SetCameraParamMsg)                                                                         \
    X(QueryUserAudioParam, 6718, NoPayload)                                                                            \
    X(SendAudioParam, 6719, SendAudioParamMsg)                                                                         \
    X(SendVideoParam, 6720, SendVideoParamMsg)                                                                         \
    X(StartQuickRollCall, 6721, StartQuickRollCallMsg)                                                                 \
    X(StopQuickRollCall, 6722, QuickRollCallMsg)                                                                       \
    X(QuickRollCallAck, 6723, QuickRollCallMsg)                                                                        \
    X(StartManualRollCall, 6724, StartManualRollCallMsg)                                                               \
    X(SetAudioParam, 6735, SetAudioParamMsg)                                                                           \
    X(QueryVideoParam, 6737, QueryVideoParamMsg)                                                                       \
    X(Unused, 6738, NoPayload)                                                                                         \
    X(StartVote, 6739, VoteMsg)                                                                                        \
    X(StopVote, 6740, VoteIdMsg)                                                                                       \
    X(CloseVote, 6741, VoteIdMsg)                                                                                      \
    X(BroadVoteResult, 6742, VoteMsg)                                                                                  \
    X(SendVoteResult, 6743, SendVoteResultMsg)                                                                         \
    X(QueryWaterMarkAbility, 6748, NoPayload)                                                                          \
    X(WaterMarkAbilityAck, 6749, NoPayload)                                                                            \
    X(WebQueryLayout, 6752, NoPayload)                                                                                 \
    X(RoomLayoutInfo, 6753, NoPayload)                                                                                 \
    X(WebSetLayout, 6754, RoomLayoutInfoMsg)                                                                           \
    X(WebQueryVideoPolling, 6755, NoPayload)                                                                           \
    X(VideoPollingInfo, 6756, NoPayload)                                                                               \
    X(WebSetVideoPolling, 6757, VideoPollingInfoMsg)                                                                   \
    X(TransferUser, 6758, TransferUserMsg)                                                                             \
    X(TransferUserResult, 6759, TransferUserResultMsg)                                                                 \
    X(FollowLayoutState, 6760, NoPayload)                                                                              \
    X(WebQueryRecvVideoList, 6761, NoPayload)                                                                          \
    X(RecvVideoList, 6762, NoPayload)                                                                                  \
    X(WebSetRecvVideoList, 6763, RecvVideoListMsg)

// X(Name, id, payload): items of the room data command (the `msg` element inside it).
#define VYN_ROOM_DATA_ITEMS(X) X(WaterMarkState, 6750, WaterMarkStateMsg)

namespace meetingcore {

// Each list takes the name of a macro as X and calls it once per row, so these short macros decide
// what a row turns into. Here the row (QueryServerReq, 1000) becomes "kCmdQueryServerReq = 1000,".
// The comma at the end is part of the result because the rows follow each other without a
// separator, and C++ allows one after the last enumerator. Two parameters match the rows of the
// request list, which name no payload; a row with a third field would not fit this macro.
#define VYN_REQUEST_ID(name, id) kCmd##name = id,
// Takes the three fields of a reply row and drops the payload, so this header needs none of the
// message types; CommandPayloads.h runs the same rows through a macro that uses the third field.
// Replies get the same kCmd prefix as requests and land in the same enum, so a name may stand in
// only one of the two lists: hence the endings Req and Rsp, and a single row for Relay, which goes
// both ways. A number given to two replies would pass here but fail in CommandPayloads.h, where it
// would specialize ReplyPayload twice.
#define VYN_REPLY_ID(name, id, payload) kCmd##name = id,
// The prefix is what keeps the relay's names apart from the commands', since unscoped enumerators
// all land in the surrounding namespace. The row (CloseVote, 6741, VoteIdMsg) becomes
// "kRelayCloseVote = 6741,", beside kCmdTerminalInviteReq with the same number. Rows with
// NoPayload get their constant like the others, and so does Unused as kRelayUnused, which lets
// code name 6738 instead of writing the number.
#define VYN_RELAY_ID(name, id, payload) kRelay##name = id,
// Makes "kRoomDataWaterMarkState = 6750," from the one row of its list. The prefix tells a reader
// that the id belongs to an item inside the room data command. CommandPayloads.h keeps these ids
// in a template of their own, RoomDataPayload, so DispatchRelay with this constant does not
// compile: 6750 has no row in the relay list and so no RelayPayload.
#define VYN_ROOM_DATA_ID(name, id, payload) kRoomData##name = id,

// Unscoped, so that an id compares and converts as the number it stands for.
enum CommandId : uint16_t { VYN_REQUEST_COMMANDS(VYN_REQUEST_ID) VYN_REPLY_COMMANDS(VYN_REPLY_ID) };
// Inner ids and room data items share this enum but keep their prefixes. It is a separate type
// from CommandId, yet both convert to plain numbers, so a comparison cannot tell the two id spaces
// apart: kRelaySendVoteResult and kCmdTerminalInviteListReq are both 6743. Code that holds a bare
// number must know from where it was read which enum applies. The payload templates also go by
// number: ReplyPayload has no entry for kRelayVncControl, 6701, but for kRelayBroadVoteResult,
// 6742, it finds the one of TerminalInviteRsp. Pair relay ids with DispatchRelay and command ids
// with DispatchReply.
enum RelayId : uint32_t { VYN_RELAY_COMMANDS(VYN_RELAY_ID) VYN_ROOM_DATA_ITEMS(VYN_ROOM_DATA_ID) };

#undef VYN_REQUEST_ID
#undef VYN_REPLY_ID
#undef VYN_RELAY_ID
#undef VYN_ROOM_DATA_ID

} // namespace meetingcore
