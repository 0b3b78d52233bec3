// The room's inbound side: the session events of the meeting session, and the routing tables
// that hand each server message and each relay to the room's handler or to a feature object.
// A new message is one row of a table; its payload type comes with its id (CommandPayloads.h).
#include "room/MeetingRoom.h"

#include "CommonUtil/QzCLogUtil.h"
#include "data/MeetingDataContainer.h"
#include "data/MeetingUserManager.h"
#include "data/RolePermissionEngine.h"
#include "protocol/CommandPayloads.h"
#include "room/GroupMeeting.h"
#include "room/LockMeetingRoom.h"
#include "room/MeetingAVMixConfig.h"
#include "room/MeetingAppShare.h"
#include "room/MeetingAudioShare.h"
#include "room/MeetingControl.h"
#include "room/MeetingFile.h"
#include "room/MeetingManualRollCall.h"
#include "room/MeetingMessage.h"
#include "room/MeetingPTZCameraControl.h"
#include "room/MeetingRolePermission.h"
#include "room/MeetingRollCall.h"
#include "room/MeetingSubtitleControl.h"
#include "room/MeetingUserControl.h"
#include "room/MeetingVideoShare.h"
#include "room/MeetingVoteShare.h"
#include "room/MeetingWaterMark.h"
#include "room/TerminalInvite.h"
#include "room/TransferRoom.h"
#include "room/VirtualVideoDevice.h"
#include "session/ServerMsgProcessor.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

namespace meetingcore {

namespace {

// Evaluated at compile time inside the static_asserts below. The comparison is strict, so a
// repeated id fails as well as a misplaced one: ids 5, 7, 7 return false at i = 2 because 7 >= 7.
// Binary search needs the order, and the ban on repeats means an id can lead to one row only.
template <typename Route, size_t N>
constexpr bool RoutesSorted(const Route (&routes)[N])
{
    // Starts at 1 because each step looks back at the row before; a table of one row runs no step
    // and counts as sorted.
    for (size_t i = 1; i < N; ++i)
        if (routes[i - 1].id >= routes[i].id) return false;
    return true;
}

// Returns a pointer to the matching row, or null when the table has none, so callers must test the
// result. The row is not copied: the pointer goes into the array passed in, which for both callers
// is a static table that outlives the call.
template <typename Route, size_t N>
const Route* FindRoute(const Route (&routes)[N], uint32_t id)
{
    const Route* end = routes + N;
    const Route* found =
        std::lower_bound(routes, end, id, [](const Route& route, uint32_t key) { return route.id < key; });
    // lower_bound gives the first row whose id is not below the key, which need not be a match.
    // With ids 10, 20, 30 a key of 25 lands on the row of 30 and the equality test turns it into
    // null; a key of 40 lands on the end, which must be ruled out before it is dereferenced.
    return found != end && found->id == id ? found : nullptr;
}

} // namespace

// The routing tables, sorted by id and searched by binary search. A row names the id and what
// takes the message; the unpacking of each argument shape is written once, below.
struct MeetingRoomRoutes {
    // ---- server messages ----
    using ServerHandler = void (*)(MeetingRoom&, SessionData&);
    // Holds a plain function pointer rather than a std::function, which lets a whole table be a
    // compile-time constant.
    struct ServerRoute {
        uint32_t id;
        ServerHandler handle;
    };

    // The payload, unpacked into a handler of the room.
    template <CommandId Id, auto Handler>
    static constexpr ServerRoute Room()
    {
        // The id and the handler are template arguments, so the outer lambda captures nothing and
        // converts to a ServerHandler. The inner one takes the unpacked values as non-const
        // references, which is what lets handlers such as OnProductFunctions receive a table they
        // may modify.
        return {Id, [](MeetingRoom& room, SessionData& data) {
                    DispatchReply<Id>(data.message, [&room](auto&... values) { (room.*Handler)(values...); });
                }};
    }

    // The message, or the whole event, or nothing but the id, handed to a feature object that
    // unpacks it itself; nothing when the feature object is not there.
    template <CommandId Id, auto Slot, auto Handler>
    static constexpr ServerRoute Feature()
    {
        return {Id, [](MeetingRoom& room, SessionData& data) {
                    // The slot is read again for each message, so a feature object created or
                    // dropped between two messages is noticed. The raw pointer is borrowed for the
                    // call; the room's member keeps the ownership.
                    auto* feature = (room.*Slot).get();
                    if (!feature) return;
                    using Fn = decltype(Handler);
                    using Object = decltype(feature);
                    // The handler's own signature picks the branch at compile time: the whole
                    // event first, then the message alone. Whatever accepts neither falls to the
                    // last branch and must take no argument, or the build fails there. A handler
                    // with a new argument shape therefore needs a branch of its own before the
                    // final else.
                    if constexpr (std::is_invocable_v<Fn, Object, SessionData*>)
                        (feature->*Handler)(&data);
                    else if constexpr (std::is_invocable_v<Fn, Object, const std::shared_ptr<SessionMsg>&>)
                        (feature->*Handler)(data.message);
                    else
                        (feature->*Handler)();
                }};
    }

    // Returns null for an id without a row, which the caller treats as a message to ignore.
    static const ServerRoute* FindServerRoute(uint32_t id)
    {
        using R = MeetingRoom;
        // The table is a compile-time constant, so it needs no set-up at start and no lock when
        // read. A new row belongs at the place its id gives it, not at the end and not beside
        // related features; that is why the rows of one feature object are spread out.
        static constexpr ServerRoute kRoutes[] = {
            Room<kCmdRoomUserListRsp, &R::OnRoomUserList>(),
            Room<kCmdQueryOfflineUserRsp, &R::OnOfflineUserList>(),
            Feature<kCmdUserKnockRsp, &R::m_lockRoom, &R::LockMeetingRoom::OnUserKnockData>(),
            Room<kCmdUserLogoutRsp, &R::OnUserLeave>(),
            Feature<kCmdKickUserRsp, &R::m_userControl, &R::MeetingUserControl::OnKickUserData>(),
            Room<kCmdCloseMeetingRsp, &R::OnCloseMeeting>(),
            Room<kCmdSetUserAVInfoRsp, &R::OnUserAVInfo>(),
            Room<kCmdSetRoomUserStateRsp, &R::OnRoomUserState>(),
            Room<kCmdSetRoomInfoStateRsp, &R::OnRoomInfoState>(),
            Feature<kCmdRequestChairRightsRsp, &R::m_userControl, &R::MeetingUserControl::OnChairRightsData>(),
            Feature<kCmdChatMsgRsp, &R::m_message, &R::MeetingMessage::OnChatMsgData>(),
            Room<kCmdRoomLayoutRsp, &R::OnRoomLayout>(),
            Feature<kCmdMeetingSilentRsp, &R::m_control, &R::MeetingControl::OnMeetingSilentData>(),
            Feature<kCmdSubtitleRsp, &R::m_subtitleControl, &R::MeetingSubtitleControl::OnSubtitleData>(),
            Feature<kCmdSendFileRsp, &R::m_file, &R::MeetingFile::OnSendFileRsp>(),
            Feature<kCmdSysMsgRsp, &R::m_message, &R::MeetingMessage::OnSystemMsgData>(),
            Room<kCmdRoomDataRsp, &R::OnRoomData>(),
            // Never delivered: the protocol layer refuses it.
            Feature<kCmdAVMixParamRsp, &R::m_avMixConfig, &R::MeetingAVMixConfig::OnAVMixParamData>(),
            Feature<kCmdGroupRoomListRsp, &R::m_groupMeeting, &R::GroupMeeting::OnGroupRoomListData>(),
            Feature<kCmdEnterGroupRoomRsp, &R::m_groupMeeting, &R::GroupMeeting::OnEnterGroupRoomData>(),
            Feature<kCmdCloseGroupRoomRsp, &R::m_groupMeeting, &R::GroupMeeting::OnCloseGroupRoomData>(),
            Feature<kCmdEnterMainRoomRsp, &R::m_groupMeeting, &R::GroupMeeting::OnEnterMainRoomData>(),
            Feature<kCmdQueryDeptInfoRsp, &R::m_userControl, &R::MeetingUserControl::OnDeptInfoData>(),
            Feature<kCmdCheckChatMsgRsp, &R::m_message, &R::MeetingMessage::OnCheckChatMsgData>(),
            Room<kCmdQueryOperateRightsRsp, &R::OnOperateRights>(),
            Feature<kCmdRoleListRsp, &R::m_rolePermission, &R::MeetingRolePermission::OnRolePermissionData>(),
            Feature<kCmdSetRolePermissionRsp, &R::m_rolePermission, &R::MeetingRolePermission::OnSetRolePermission>(),
            Feature<kCmdVideoPollingStateRsp, &R::m_videoShare, &R::MeetingVideoShare::OnVideoPollingStateData>(),
            Room<kCmdQueryRoomPropertyRsp, &R::OnRoomProperty>(),
            Feature<kCmdSetUserPermissionRsp, &R::m_rolePermission, &R::MeetingRolePermission::OnSetUserPermission>(),
            Room<kCmdSetRoomMultiSharerRsp, &R::OnMultiSharer>(),
            Room<kCmdProductFunctionsRsp, &R::OnProductFunctions>(),
            Room<kCmdSetUserLanguageRsp, &R::OnReceiveLanguage>(),
            Room<kCmdTranslateInfoRsp, &R::OnTranslateInfo>(),
            Room<kCmdApplyAVRightRsp, &R::OnApplyAVRightAsked>(),
            Room<kCmdAnswerApplyAVRightRsp, &R::OnApplyAVRightAnswered>(),
            Room<kCmdQueryClientUserSupportAbilityRsp, &R::OnUserSupportFeatures>(),
            Room<kCmdQuerySupportAbilityUserListRsp, &R::OnSupportAbilityUserList>(),
            Feature<kCmdStopSubtitleRsp, &R::m_subtitleControl, &R::MeetingSubtitleControl::OnStopSubtitleData>(),
            Room<kCmdLayoutAbilityRenegotiateRsp, &R::OnLayoutAbilityRenegotiate>(),
            Feature<kCmdH5VoteRsp, &R::m_voteShare, &R::MeetingVoteShare::OnH5VoteData>(),
            Room<kCmdRelay, &R::OnRelayMessage>(),
            Feature<kCmdTerminalInviteRsp, &R::m_terminalInvite, &R::TerminalInvite::OnCallInfoListData>(),
            Feature<kCmdTerminalInviteListRsp, &R::m_terminalInvite, &R::TerminalInvite::OnCallInfoData>(),
            Feature<kCmdTerminalCallStateRsp, &R::m_terminalInvite, &R::TerminalInvite::OnCallStateData>(),
        };
        // Without this check a misplaced row would still compile, and the binary search could then
        // miss it or its neighbours with no sign but messages that go unhandled.
        static_assert(RoutesSorted(kRoutes), "server routes are searched by binary search");
        return FindRoute(kRoutes, id);
    }

    // ---- relays ----
    struct RelayArgs {
        uint32_t msgId;
        uint32_t src;
        uint32_t dst;
        // A reference to the shared pointer held by the caller of OnRelayMessage, whereas the
        // three ids are copies. A RelayArgs must not be kept beyond the handling of its relay; a
        // handler that needs the message later has to copy the shared pointer.
        std::shared_ptr<SessionMsg>& inner;
    };
    // Declared ahead because the handler type names the row and the row in turn holds a handler.
    struct RelayRoute;
    using RelayHandler = void (*)(MeetingRoom&, const RelayRoute&, RelayArgs&);
    // Unlike a server route, a relay route is passed to its own handler. The handlers are lambdas
    // without captures and cannot carry the sender rule themselves, so they read it from the row
    // they are given.
    struct RelayRoute {
        uint32_t id;
        RelayHandler handle;
        bool checked; // whether the sender and receiver are checked at all
        // Means something only when checked is true; the row builders fill in kLocalUser merely as
        // a placeholder, and Checked replaces it.
        MeetingRoom::RelayReach reach;
        // Null leaves host and manager as the only senders accepted where a role is required. It
        // plays no part for kAnyMember and kAddressedOnly, which are decided before permissions
        // are looked at.
        const char16_t* permission; // a permission that lets a sender in besides host and manager
    };

    // A relay acted on only when addressed and sent as `reach` says (and `permission` allows).
    static constexpr RelayRoute Checked(RelayRoute route, MeetingRoom::RelayReach reach,
                                        const char16_t* permission = nullptr)
    {
        // The row came in by value, so this edits a copy and returns it. Id and handler stay as
        // they were, which means that wrapping a row in Checked cannot disturb the order of the
        // table.
        route.checked = true;
        route.reach = reach;
        route.permission = permission;
        return route;
    }

    // The single point where a row's rule is applied. Each of the relay builders below has to call
    // it before its handler, since OnRelayMessage itself tests nothing but the id.
    static bool Accepted(MeetingRoom& room, const RelayRoute& route, const RelayArgs& args)
    {
        // A row that is not checked passes here without RelaySenderAllowed being called, so no
        // user lookup is made for it.
        return !route.checked || room.RelaySenderAllowed(args.msgId, args.src, args.dst, route.permission, route.reach);
    }

    // A feature object's handler of the relay, called with the sender, then (as it takes them)
    // the receiver and the inner message; nothing when the feature object is not there.
    template <RelayId Id, auto Slot, auto Handler>
    static constexpr RelayRoute RelayFeature()
    {
        // The builder leaves the check off; a row gets one only by being wrapped in Checked in the
        // table.
        return {Id,
                [](MeetingRoom& room, const RelayRoute& route, RelayArgs& args) {
                    auto* feature = (room.*Slot).get();
                    // The missing object is tested first, so a relay for an absent feature is
                    // dropped without a user lookup and without the log line that a refused sender
                    // produces.
                    if (!feature || !Accepted(room, route, args)) return;
                    using Fn = decltype(Handler);
                    using Object = decltype(feature);
                    using Inner = const std::shared_ptr<SessionMsg>&;
                    // The number of parameters and the type of the second one decide. The two
                    // middle forms both take two arguments, but an id does not convert to a shared
                    // pointer nor the reverse, so at most one branch can fit a handler. One that
                    // fits none of the first three must take the sender alone, or the build fails.
                    if constexpr (std::is_invocable_v<Fn, Object, uint32_t, uint32_t, Inner>)
                        (feature->*Handler)(args.src, args.dst, args.inner);
                    else if constexpr (std::is_invocable_v<Fn, Object, uint32_t, Inner>)
                        (feature->*Handler)(args.src, args.inner);
                    else if constexpr (std::is_invocable_v<Fn, Object, uint32_t, uint32_t>)
                        (feature->*Handler)(args.src, args.dst);
                    else
                        (feature->*Handler)(args.src);
                },
                false, MeetingRoom::RelayReach::kLocalUser, nullptr};
    }

    // A handler of the room that takes the sender.
    template <RelayId Id, auto Handler>
    static constexpr RelayRoute RoomSender()
    {
        // The receiver and the inner message are not passed on, so this builder suits relays whose
        // whole content is who sent them.
        return {Id,
                [](MeetingRoom& room, const RelayRoute& route, RelayArgs& args) {
                    if (Accepted(room, route, args)) (room.*Handler)(args.src);
                },
                false, MeetingRoom::RelayReach::kLocalUser, nullptr};
    }

    // The inner message, unpacked into a handler of the room.
    template <RelayId Id, auto Handler>
    static constexpr RelayRoute RoomPayload()
    {
        return {Id,
                [](MeetingRoom& room, const RelayRoute& route, RelayArgs& args) {
                    // The check comes before the unpacking, so the payload of a refused relay is
                    // not even read.
                    if (!Accepted(room, route, args)) return;
                    DispatchRelay<Id>(args.inner, [&room](auto&... values) { (room.*Handler)(values...); });
                },
                false, MeetingRoom::RelayReach::kLocalUser, nullptr};
    }

    static const RelayRoute* FindRelayRoute(uint32_t id)
    {
        using R = MeetingRoom;
        using Reach = MeetingRoom::RelayReach;
        // Sorted by id like the server table, with the same rule for new rows. Choosing a row
        // takes two decisions: the builder, by what the handler needs, and whether to wrap it in
        // Checked. For instance, a relay wrapped with kLocalUser and u"TransferUser" runs only
        // when addressed to the local user and sent by a host, a manager or a holder of that
        // permission.
        static constexpr RelayRoute kRoutes[] = {
            // Remote control of a shared screen.
            RelayFeature<kRelayVncControl, &R::m_appShare, &R::MeetingAppShare::OnVncControlData>(),
            // Steers the local user's camera.
            Checked(RelayFeature<kRelayControlCamera, &R::m_ptzCameraControl,
                                 &R::MeetingPTZCameraControl::OnControlCameraData>(),
                    Reach::kLocalUser, u"ConfigOthersPtzCamera"),
            // Changes the local user's video settings.
            Checked(RelayFeature<kRelaySetVideoParam, &R::m_videoShare, &R::MeetingVideoShare::OnSetVideoParamData>(),
                    Reach::kLocalUser, u"ConfigOthersVideo"),
            // The receive state of a shared file.
            RelayFeature<kRelayFileStatus, &R::m_file, &R::MeetingFile::OnFileStatusData>(),
            // Switches the local user's virtual video device.
            Checked(RelayFeature<kRelaySetVirtualVideoDev, &R::m_virtualVideoDevice,
                                 &R::VirtualVideoDevice::OnSetVirtualVideoDevData>(),
                    Reach::kLocalUser, u"ConfigOthersVideo"),
            RelayFeature<kRelayQueryCameraParam, &R::m_ptzCameraControl,
                         &R::MeetingPTZCameraControl::OnQueryCameraParamData>(),
            RelayFeature<kRelaySendCameraParam, &R::m_ptzCameraControl,
                         &R::MeetingPTZCameraControl::OnCameraParamListData>(),
            // Changes the local user's camera settings.
            Checked(RelayFeature<kRelaySetCameraParam, &R::m_ptzCameraControl,
                                 &R::MeetingPTZCameraControl::OnSetCameraParamData>(),
                    Reach::kLocalUser, u"ConfigOthersPtzCamera"),
            // Asks for the local user's audio devices and settings.
            Checked(RelayFeature<kRelayQueryUserAudioParam, &R::m_audioShare,
                                 &R::MeetingAudioShare::OnQueryUserAudioParam>(),
                    Reach::kLocalUser, u"ConfigOthersAudio"),
            // Another user's audio devices and settings, and cameras and video settings.
            RelayFeature<kRelaySendAudioParam, &R::m_audioShare, &R::MeetingAudioShare::OnRemoteAudioParamData>(),
            RelayFeature<kRelaySendVideoParam, &R::m_videoShare, &R::MeetingVideoShare::OnRemoteVideoParamData>(),
            RelayFeature<kRelayStartQuickRollCall, &R::m_rollCall, &R::MeetingRollCall::OnStartQuickRollCallData>(),
            RelayFeature<kRelayStopQuickRollCall, &R::m_rollCall, &R::MeetingRollCall::OnStopQuickRollCallData>(),
            RelayFeature<kRelayQuickRollCallAck, &R::m_rollCall, &R::MeetingRollCall::OnQuickRollCallAckData>(),
            RelayFeature<kRelayStartManualRollCall, &R::m_manualRollCall,
                         &R::MeetingManualRollCall::OnStartManualRollCallData>(),
            // Changes the local user's audio settings.
            Checked(RelayFeature<kRelaySetAudioParam, &R::m_audioShare, &R::MeetingAudioShare::OnSetAudioParamData>(),
                    Reach::kLocalUser, u"ConfigOthersAudio"),
            // Asks for the local user's cameras and video settings.
            Checked(
                RelayFeature<kRelayQueryVideoParam, &R::m_videoShare, &R::MeetingVideoShare::OnQueryVideoParamData>(),
                Reach::kLocalUser, u"ConfigOthersVideo"),
            RelayFeature<kRelayStartVote, &R::m_voteShare, &R::MeetingVoteShare::OnStartVoteData>(),
            RelayFeature<kRelayStopVote, &R::m_voteShare, &R::MeetingVoteShare::OnStopVoteData>(),
            RelayFeature<kRelayCloseVote, &R::m_voteShare, &R::MeetingVoteShare::OnCloseVoteData>(),
            RelayFeature<kRelayBroadVoteResult, &R::m_voteShare, &R::MeetingVoteShare::OnBroadVoteResultData>(),
            RelayFeature<kRelaySendVoteResult, &R::m_voteShare, &R::MeetingVoteShare::OnSendVoteResultData>(),
            // Who can show a watermark, and an answer.
            RelayFeature<kRelayQueryWaterMarkAbility, &R::m_waterMark,
                         &R::MeetingWaterMark::OnQueryWaterMarkAbilityData>(),
            RelayFeature<kRelayWaterMarkAbilityAck, &R::m_waterMark, &R::MeetingWaterMark::OnWaterMarkAbilityAckData>(),
            // The listener answers a web controller's question to the asker: only a user in the
            // room is told this client's layout, polling table or receive list. What a web
            // controller sets changes this client's screen: a host's or manager's only.
            Checked(RoomSender<kRelayWebQueryLayout, &R::OnWebQueryLayout>(), Reach::kAnyMember),
            Checked(RoomPayload<kRelayWebSetLayout, &R::OnWebLayout>(), Reach::kLocalUserOrAll),
            Checked(RoomSender<kRelayWebQueryVideoPolling, &R::OnWebQueryVideoPolling>(), Reach::kAnyMember),
            Checked(RoomPayload<kRelayWebSetVideoPolling, &R::OnWebVideoPolling>(), Reach::kLocalUserOrAll),
            // Moves the local user to another room; the answer to a transfer this user asked for.
            Checked(RelayFeature<kRelayTransferUser, &R::m_transferRoom, &R::TransferRoom::OnTransferUser>(),
                    Reach::kLocalUser, u"TransferUser"),
            Checked(
                RelayFeature<kRelayTransferUserResult, &R::m_transferRoom, &R::TransferRoom::OnTransferUserResult>(),
                Reach::kAddressedOnly),
            Checked(RoomSender<kRelayWebQueryRecvVideoList, &R::OnWebQueryRecvVideoList>(), Reach::kAnyMember),
            Checked(RoomPayload<kRelayWebSetRecvVideoList, &R::OnWebRecvVideoList>(), Reach::kLocalUserOrAll),
        };
        static_assert(RoutesSorted(kRoutes), "relay routes are searched by binary search");
        return FindRoute(kRoutes, id);
    }
};

// ---- session events ----

void MeetingRoom::OnSessionEvent(int type, SessionData* data)
{
    if (!data) return;
    ServerMsgProcessor* session = GetObj()->GetMeetingServerProcessor();
    // Zero stands for having no session, either because there is no processor or because its id is
    // still 0.
    const uint16_t own = session ? session->GetSessionId() : 0;
    // Excluding 0 keeps an event with session 0 from matching a room that has no session. It also
    // means that a true value implies session is not null, which the CLOSED branch relies on when
    // it calls Closed without a test of its own.
    const bool ours = own != 0 && static_cast<uint16_t>(data->session) == own;
    switch (type) {
    case SESSION_EVENT_CLOSED:
        QZLOG("MeetingRoom::OnSessionEvent SESSION_EVENT_CLOSED [%p], session:[%d].\n", static_cast<void*>(this),
              static_cast<int>(data->session));
        // The close of some other session is logged and goes no further, so it cannot end the
        // room's current one.
        if (!ours) break;
        QZLOG("MeetingRoom::OnSessionEvent Close Meeting Session.\n");
        // The processor forgets this handler, so nothing more of the session reaches the room.
        session->Closed();
        // Comes after Closed, so listeners that react to this find the processor already told of
        // the end.
        NotifyAll([](IMeetingStateNotify* listener) { listener->OnSessionClosed(); });
        break;
    case SESSION_EVENT_DATA:
        if (!ours) break;
        {
            // Takes over the messages kept during start-up. The swap leaves m_early empty, so they
            // are replayed once, on the first data event of the room's own session, and later
            // events find nothing to replay.
            EarlyMessages early;
            {
                // Held for the swap only. The replay runs handlers and listeners, and if one of
                // them came back to this std::mutex while it was still held, the thread would
                // deadlock.
                std::lock_guard<std::mutex> guard(m_earlyLock);
                early.swap(m_early);
            }
            // Whatever reached the start-up before this event has been kept by now: the same
            // pump delivered it first.
            if (early) {
                // Replayed before the current message, so the room handles them in order of
                // arrival. If two messages were kept and a third triggers this event, the room
                // sees first, second, third. The session id is tested for each one, because the
                // test above covered only the event at hand, and a kept message of another session
                // is skipped.
                early([this, own](SessionData* kept) {
                    if (kept && static_cast<uint16_t>(kept->session) == own) OnMeetingServerMessage(kept);
                });
            }
        }
        OnMeetingServerMessage(data);
        break;
    default:
        QZLOG("MeetingRoom::OnSessionEvent session: %d type: %d.\n", static_cast<int>(data->session), type);
        break;
    }
}

// Shared by live messages and by those replayed from the start-up. It does not look at the session
// id, so callers must have matched it first.
void MeetingRoom::OnMeetingServerMessage(SessionData* data)
{
    if (!data) return;
    QZLOG("MeetingRoom::OnMeetingServerMessage [%p], session:%d, cmd:%d.\n", static_cast<void*>(this),
          static_cast<int>(data->session), static_cast<int>(data->cmdId));
    // Every other id waits for the handler of its feature; until then it is ignored.
    if (const MeetingRoomRoutes::ServerRoute* route = MeetingRoomRoutes::FindServerRoute(data->cmdId))
        route->handle(*this, *data);
}

// Applies the rule of a checked relay in a fixed order: address, then membership, then role or
// permission. The first failure sets reason, and a null reason at the end means accepted. Example:
// the local user is 7, reach is kLocalUserOrAll, and user 12 with ManagerState 2 sends to 0. toAll
// is true, the copy of user 12 is found, the role test is satisfied, and the relay passes.
bool MeetingRoom::RelaySenderAllowed(uint32_t msgId, uint32_t srcUserId, uint32_t dstUserId, const char16_t* permission,
                                     RelayReach reach)
{
    const char* reason = nullptr;
    MeetingDataContainer* container = GetObj();
    MeetingUserManager* users = container->GetUserManager();
    RoomUserInfo* sender = nullptr;
    const uint32_t local = users ? users->GetLocalUserID() : 0;
    // Without the test against 0, a relay addressed to all would count as addressed to the local
    // user whenever the local id is itself 0, as it is when there is no user manager.
    const bool toLocal = dstUserId != 0 && dstUserId == local;
    // A receiver of 0 means everyone, and only kLocalUserOrAll accepts it. Under kLocalUser or
    // kAddressedOnly the same relay is dropped as wrongly addressed.
    const bool toAll = dstUserId == 0 && reach == RelayReach::kLocalUserOrAll;
    // A missing user manager is refused here for every reach, which is what allows the branches
    // below to use users without testing it again. kAnyMember skips the address test, so its
    // receiver may be any id.
    if (!users || (reach != RelayReach::kAnyMember && !toLocal && !toAll)) {
        reason = reach == RelayReach::kLocalUserOrAll ? "addressed neither to the local user nor to all"
                                                      : "not addressed to the local user";
    } else if (reach == RelayReach::kAddressedOnly) {
        // Any sender: the answer to a request of the local user's own.
    } else if (srcUserId == 0 || !users->GetUserCopy(srcUserId, &sender) || !sender) {
        // Covers three cases: a sender id of 0, for which no lookup is made, a failed lookup, and
        // a lookup that yields no copy.
        reason = "sender not in the room";
    } else if (reach != RelayReach::kAnyMember && sender->DataState != 2 && sender->ManagerState != 2) {
        // Reached only when neither DataState nor ManagerState is 2, the values that stand for
        // host and manager here. A kAnyMember relay does not get this far, as being in the room is
        // enough for it.
        RolePermissionEngine* rights = container->GetRolePermissionEngine();
        // The permission is the last way in. Without a permission on the row, or without an engine
        // to ask, the sender is refused.
        if (!permission)
            reason = "sender is neither host nor manager";
        else if (!rights || !rights->HasUserPermission(RolePermissionEngine::GetPermissionIndex(permission), sender))
            reason = "sender is neither host, manager nor permitted";
    }
    // All branches meet here instead of returning early, so the copy obtained from GetUserCopy is
    // given back whether the relay is accepted or refused. It has to stay until now because the
    // permission test reads it.
    if (users && sender) users->FreeUserCopy(sender);
    if (!reason) return true;
    // This log line is the only trace of a refused relay; no answer goes back to the sender from
    // here.
    QZLOG("MeetingRoom::OnRelayMessage relay %u from %u to %u dropped: %s.\n", msgId, srcUserId, dstUserId, reason);
    return false;
}

// The second stage of routing: the server table sends kCmdRelay here, and the id carried inside
// the relay is looked up in a table of its own. The parameters are non-const references to fit the
// way Room passes unpacked values.
void MeetingRoom::OnRelayMessage(uint32_t& msgId, uint32_t& srcUserId, uint32_t& dstUserId,
                                 std::shared_ptr<SessionMsg>& inner)
{
    const MeetingRoomRoutes::RelayRoute* route = MeetingRoomRoutes::FindRelayRoute(msgId);
    // A relay id without a row is ignored without a log line.
    if (!route) return;
    // Copies the ids but refers to inner, which is sound because the handler runs before this
    // function returns.
    MeetingRoomRoutes::RelayArgs args{msgId, srcUserId, dstUserId, inner};
    route->handle(*this, *route, args);
}

// ---- handlers whose whole work is one notification or one hand-over ----

void MeetingRoom::OnCloseMeeting(int32_t, const std::u16string&)
{
    // Passes neither of its values to the listeners, and leaves the session alone: that is ended
    // in OnSessionEvent when its own close event arrives.
    NotifyAll([](IMeetingStateNotify* listener) { listener->OnMeetingClosed(); });
}

void MeetingRoom::OnRoomData(uint32_t itemId, const std::shared_ptr<SessionMsg>& item)
{
    // Only the watermark item is taken up; any other item id, or a room without a watermark
    // object, makes this do nothing.
    if (itemId == kRoomDataWaterMarkState && m_waterMark) m_waterMark->DispatchWaterMarkItem(item);
}

void MeetingRoom::OnProductFunctions(ProductFunctionMap& table, bool end)
{
    QZLOG("OnProductFunctionsData(), complete=%d.\n", end ? 1 : 0);
    // The end flag travels with the table, so the container is told whether this part completes
    // it. The table is passed as a modifiable reference.
    GetObj()->InitProductFunctions(table, end);
}

void MeetingRoom::OnTranslateInfo(TranslateInfoMap& table, bool end)
{
    QZLOG("OnTranslateData(), complete=%d.\n", end ? 1 : 0);
    GetObj()->InitTranslateInfo(table, end);
}

void MeetingRoom::OnApplyAVRightAsked(uint32_t mask, const ApplyAVRightInfo& info)
{
    // Request and answer carry the same payload and share OnApplyAVRight; its first argument tells
    // them apart, false for a request and true for an answer.
    OnApplyAVRight(false, mask, info);
}

void MeetingRoom::OnApplyAVRightAnswered(uint32_t mask, const ApplyAVRightInfo& info)
{
    OnApplyAVRight(true, mask, info);
}

void MeetingRoom::OnUserSupportFeatures(uint32_t userId, const std::u16string& features)
{
    // The strings are captured by reference and belong to the caller. A listener that wants them
    // after the call must copy them.
    NotifyAll([&](IMeetingStateNotify* listener) { listener->OnUserSupportFeatures(userId, features); });
}

void MeetingRoom::OnSupportAbilityUserList(const std::u16string& feature, const std::u16string& users)
{
    NotifyAll([&](IMeetingStateNotify* listener) { listener->OnSupportAbilityUserList(feature, users); });
}

// Reached through a kAnyMember row, so srcUserId has by now been found among the room's users and
// is not 0. The listener can use it as the address of its reply.
void MeetingRoom::OnWebQueryLayout(uint32_t srcUserId)
{
    NotifyAll([srcUserId](IMeetingStateNotify* listener) { listener->OnWebQueryLayout(srcUserId); });
}

void MeetingRoom::OnWebQueryVideoPolling(uint32_t srcUserId)
{
    NotifyAll([srcUserId](IMeetingStateNotify* listener) { listener->OnWebQueryVideoPolling(srcUserId); });
}

void MeetingRoom::OnWebQueryRecvVideoList(uint32_t srcUserId)
{
    NotifyAll([srcUserId](IMeetingStateNotify* listener) { listener->OnWebQueryRecvVideoList(srcUserId); });
}

void MeetingRoom::OnWebVideoPolling(std::map<uint8_t, VideoPollingParam>& table)
{
    // An empty table is dropped before the listeners hear of it, so sending one does not clear a
    // polling set-up.
    if (table.empty()) return;
    QZLOG("WEB SetVideoPollingInfo.\n");
    // Every listener gets a pointer to the same map, which belongs to the unpacking code and not
    // to the room. A listener must copy what it wants to keep.
    NotifyAll([&table](IMeetingStateNotify* listener) { listener->OnWebVideoPollingInfo(&table); });
}

void MeetingRoom::OnWebRecvVideoList(std::list<RecvVideo>& list)
{
    // As with the polling table, an empty list has no effect and does not reset the current one.
    if (list.empty()) return;
    QZLOG("WEB SetRecvVideoList.\n");
    NotifyAll([&list](IMeetingStateNotify* listener) { listener->OnWebRecvVideoList(&list); });
}

// ---- the main meeting of a group room ----

void MeetingRoom::OnMainMeetingSessionEvent(int type, SessionData* data)
{
    // The session compared below is that of the main meeting's container, not the room's own. When
    // there is no main container, nothing here can be matched and the event is dropped before any
    // log line.
    MeetingDataContainer* main = GetObj()->GetMainContainer();
    if (!data || !main) return;
    ServerMsgProcessor* session = main->GetMeetingServerProcessor();
    const uint16_t own = session ? session->GetSessionId() : 0;
    const bool ours = own != 0 && static_cast<uint16_t>(data->session) == own;
    switch (type) {
    case SESSION_EVENT_CLOSED:
        QZLOG("MeetingRoom::OnMainMeetingSessionEvent SESSION_EVENT_CLOSED [%p], session:[%d].\n",
              static_cast<void*>(this), static_cast<int>(data->session));
        if (!ours) break;
        QZLOG("MeetingRoom::OnSessionEvent Close Meeting Session.\n");
        // Unlike the close of the room's own session, this one is not announced to the listeners:
        // only the main meeting's processor is told.
        session->Closed();
        break;
    case SESSION_EVENT_DATA:
        // There is no replay of kept messages on this path; m_early is handled by OnSessionEvent
        // alone.
        if (ours) OnMainMeetingServerMessage(data);
        break;
    default:
        QZLOG("MeetingRoom::OnMainMeetingSessionEvent session: %d type: %d.\n", static_cast<int>(data->session), type);
        break;
    }
}

// Logs the message and does nothing else, so the main meeting's data changes no state of the room.
void MeetingRoom::OnMainMeetingServerMessage(SessionData* data)
{
    if (!data) return;
    QZLOG("MeetingRoom::OnMainMeetingServerMessage [%p], session:%d, cmd:%d.\n", static_cast<void*>(this),
          static_cast<int>(data->session), static_cast<int>(data->cmdId));
    // Its ids would go to the main-meeting tracker, and nothing creates one: all are ignored.
}

} // namespace meetingcore
