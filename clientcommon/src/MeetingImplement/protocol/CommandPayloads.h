// The payload type of each received command and relay inner message, made from the lists of
// CommandIds.h, and the typed unpacking that goes with it: a handler names the command, not the
// payload types, so one that does not fit its command's payload does not compile.
//
//   DispatchReply<kCmdUserLogoutRsp>(data->message, [](uint32_t& userId) { ... });
//   DispatchRelay<kRelayVncControl>(inner, [](uint8_t& state) { ... });
//
// The readers' tables check at run time that a reader made the message of its command
// (PayloadOf<...>::Matches), so the two ends of a message cannot drift apart silently.
#pragma once

#include "config/ConfigRecords.h"
#include "protocol/CommandIds.h"
#include "protocol/FrontServerProtocol.h"
#include "protocol/MeetingCallProtocol.h"
#include "protocol/MeetingGroupRoomProtocol.h"
#include "protocol/MeetingLayoutProtocol.h"
#include "protocol/MeetingRelayProtocol.h"
#include "protocol/MeetingRightsProtocol.h"
#include "protocol/MeetingServerProtocol.h"
#include "protocol/MeetingVideoPollingProtocol.h"
#include "protocol/RelayRecords.h"
#include "protocol/RoomStateRecords.h"
#include "session/EntranceRecords.h"
#include "session/SessionMsg.h"

#include <functional>
#include <list>
#include <memory>
#include <typeinfo>
#include <utility>

namespace meetingcore {

// A command whose id alone is the event, or an inner id without a reader.
struct NoPayload {};

// Payloads that only the lists name.
using AVMixParamMsg = SessionMsgMultiData<AudioMixParam, VideoMixParam>;
using H5VoteMsg = SessionMsgSingleData<H5VoteInfo>;
using VncControlMsg = SessionMsgSingleData<uint8_t>;
using ControlCameraMsg = SessionMsgMultiData<uint8_t, uint8_t>; // command, camera id
using SetVideoParamMsg = SessionMsgSingleData<RemoteConfigVideoParam>;
using FileStatusMsg = SessionMsgMultiData<GUID, uint8_t>;
using SetVirtualVideoDevMsg = SessionMsgSingleData<int32_t>;
using SendCameraParamMsg = SessionMsgSingleData<std::list<RemotePTZCameraParam>>;
using SetCameraParamMsg = SessionMsgSingleData<RemotePTZCameraParam>;
using SendAudioParamMsg = SessionMsgSingleData<RemoteAudioParam>;
using SendVideoParamMsg = SessionMsgSingleData<RemoteVideoParam>;
using StartQuickRollCallMsg = SessionMsgMultiData<GUID, uint32_t>; // roll call, duration
using QuickRollCallMsg = SessionMsgSingleData<GUID>;
using StartManualRollCallMsg = SessionMsgMultiData<GUID, ManualRollCallType>;
using SetAudioParamMsg = SessionMsgSingleData<AudioParam>;
using QueryVideoParamMsg = SessionMsgSingleData<bool>;
using VoteMsg = SessionMsgSingleData<VoteInfo>;
using VoteIdMsg = SessionMsgSingleData<uint32_t>;
using SendVoteResultMsg = SessionMsgMultiData<uint32_t, int32_t, std::list<VoteItemResult>>; // vote, giveup, results
using TransferUserMsg = SessionMsgSingleData<TransferUserParam>;
using TransferUserResultMsg = SessionMsgMultiData<uint32_t, uint32_t>; // user, result code

namespace detail {

// The handler of a payload type, and the unpacking that calls it.
template <typename Msg>
struct PayloadHandler;

template <>
struct PayloadHandler<NoPayload> {
    // No handler: a command without payload has nothing to unpack.
};

template <typename T>
struct PayloadHandler<SessionMsgSingleData<T>> {
    using Function = std::function<void(T&)>;
    static bool Dispatch(std::shared_ptr<SessionMsg> message, Function function)
    {
        return DispatchSessionMsg<T>(std::move(message), std::move(function));
    }
};

template <typename... Ts>
struct PayloadHandler<SessionMsgMultiData<Ts...>> {
    using Function = std::function<void(Ts&...)>;
    static bool Dispatch(std::shared_ptr<SessionMsg> message, Function function)
    {
        return DispatchSessionMsg<Ts...>(std::move(message), std::move(function));
    }
};

} // namespace detail

// Per id, the payload type and its run-time check. Undefined for an id of no list, so naming a
// number that is not a command of its kind does not compile.
template <uint32_t Id>
struct ReplyPayload;
template <uint32_t Id>
struct RelayPayload;
template <uint32_t Id>
struct RoomDataPayload;

template <typename Msg>
struct PayloadOf {
    using Type = Msg;
    // True when `message` is exactly of this payload type.
    static bool Matches(const SessionMsg& message) { return typeid(message) == typeid(Msg); }
};

#define VYN_REPLY_PAYLOAD(name, id, payload)                                                                           \
    template <>                                                                                                        \
    struct ReplyPayload<kCmd##name> : PayloadOf<payload> {                                                             \
    };
#define VYN_RELAY_PAYLOAD(name, id, payload)                                                                           \
    template <>                                                                                                        \
    struct RelayPayload<kRelay##name> : PayloadOf<payload> {                                                           \
    };
#define VYN_ROOM_DATA_PAYLOAD(name, id, payload)                                                                       \
    template <>                                                                                                        \
    struct RoomDataPayload<kRoomData##name> : PayloadOf<payload> {                                                     \
    };
VYN_REPLY_COMMANDS(VYN_REPLY_PAYLOAD)
VYN_RELAY_COMMANDS(VYN_RELAY_PAYLOAD)
VYN_ROOM_DATA_ITEMS(VYN_ROOM_DATA_PAYLOAD)
#undef VYN_REPLY_PAYLOAD
#undef VYN_RELAY_PAYLOAD
#undef VYN_ROOM_DATA_PAYLOAD

// The items of the room property reply, by RoomPropertyItem.
template <uint32_t Item>
struct RoomPropertyPayload;
template <>
struct RoomPropertyPayload<RPI_INVITE_CODE> : PayloadOf<InviteCodeItemMsg> {
};
template <>
struct RoomPropertyPayload<RPI_VIDEO_POLLING> : PayloadOf<VideoPollingListItemMsg> {
};
template <>
struct RoomPropertyPayload<RPI_WEB_CTRL_URL> : PayloadOf<WebCtrlUrlItemMsg> {
};

// The handler of entry `Id` of a list (ReplyPayload, RelayPayload, ...).
template <template <uint32_t> class List, uint32_t Id>
using ListedHandler = typename detail::PayloadHandler<typename List<Id>::Type>::Function;

// Calls `function` with the payload of entry `Id` of a list; true exactly when it was called
// (false for an empty message or one of another type).
template <template <uint32_t> class List, uint32_t Id>
bool DispatchListed(std::shared_ptr<SessionMsg> message, ListedHandler<List, Id> function)
{
    return detail::PayloadHandler<typename List<Id>::Type>::Dispatch(std::move(message), std::move(function));
}

// A received command, the inner message of a relay, an item of the room data command, an item
// of the room property reply.
template <uint32_t Id>
bool DispatchReply(std::shared_ptr<SessionMsg> message, ListedHandler<ReplyPayload, Id> function)
{
    return DispatchListed<ReplyPayload, Id>(std::move(message), std::move(function));
}
template <uint32_t Id>
bool DispatchRelay(std::shared_ptr<SessionMsg> inner, ListedHandler<RelayPayload, Id> function)
{
    return DispatchListed<RelayPayload, Id>(std::move(inner), std::move(function));
}
template <uint32_t Id>
bool DispatchRoomData(std::shared_ptr<SessionMsg> item, ListedHandler<RoomDataPayload, Id> function)
{
    return DispatchListed<RoomDataPayload, Id>(std::move(item), std::move(function));
}
template <uint32_t Item>
bool DispatchRoomProperty(std::shared_ptr<SessionMsg> item, ListedHandler<RoomPropertyPayload, Item> function)
{
    return DispatchListed<RoomPropertyPayload, Item>(std::move(item), std::move(function));
}

} // namespace meetingcore
