/*
 * Turns a received command element into a typed session message, driven by three constant tables,
 * one per kind of server. A Process method takes the id from the element, then Decode finds the
 * table row, prints the element if the row asks for it, runs the row's reader and checks that the
 * message has the payload type bound to that id. Id and message land in the caller's SessionData,
 * and false tells the caller to drop the packet. Nothing is kept here between two calls.
 */
#include "session/SessionEventProcess.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/XmlUtil.h"
#include "session/EntranceServer.h"
#include "protocol/CommandPayloads.h"
#include "protocol/FrontServerProtocol.h"
#include "protocol/MeetingCallProtocol.h"
#include "protocol/MeetingChatProtocol.h"
#include "protocol/MeetingGroupRoomProtocol.h"
#include "protocol/MeetingImplementUtil.h"
#include "protocol/MeetingLayoutProtocol.h"
#include "protocol/MeetingRelayProtocol.h"
#include "protocol/MeetingRightsProtocol.h"
#include "protocol/MeetingRoomStateProtocol.h"
#include "protocol/MeetingServerProtocol.h"
#include "protocol/MeetingVideoPollingProtocol.h"
#include "protocol/MeetingVoteProtocol.h"
#include "session/ServerMsgProcessor.h"

#include <tinyxml.h>

#include <algorithm>
#include <iterator>
#include <type_traits>

namespace meetingcore {
namespace {

using ReaderFn = std::shared_ptr<SessionMsg> (*)(TiXmlElement*);

// User lists and user states print with the users' contact fields masked.
enum class Print : uint8_t { None, Line, Pieces, UserLine, UserPieces };

// Decides how Decode goes on once it has found a row: Refused stops before any printing, EmptyTrue
// succeeds with a null message, and Reader has to yield a message that is not null.
enum class Kind : uint8_t {
    Reader,      // the reader decides
    EmptyTrue,   // a reply whose handlers react to the command id alone: an event without message
    Refused,     // handled by nobody
};

// One table row. The tables build rows through Reads and Bare, which keep the fields consistent:
// `reader` and `matches` are both set for Kind::Reader and both null otherwise, so Decode calls
// them without a null check.
struct Command {
    uint16_t id;
    Kind kind;
    ReaderFn reader;  // set exactly for Kind::Reader
    Print print;
    bool (*matches)(const SessionMsg&); // the command's payload type, with the reader
};

// A command read by `Reader`, whose message must be the payload the command list gives `Id`.
template <CommandId Id, auto Reader>
constexpr Command Reads(Print print)
{
    // The type of the `reader` field picks the element parameter of Use, so readers of slightly
    // different signatures fit one table. `matches` is taken from the same Id as the row, so a row
    // cannot carry the check of another command.
    return {Id, Kind::Reader, Use<Reader>, print, &ReplyPayload<Id>::Matches};
}

// A command without message: its id alone is the event, or nobody takes it.
template <CommandId Id, Kind kind>
constexpr Command Bare()
{
    // An EmptyTrue command delivers a null message, so one that has a payload would lose it; the
    // build stops here instead. Refused is exempt because its message is not delivered at all.
    static_assert(kind == Kind::Refused || std::is_same_v<typename ReplyPayload<Id>::Type, NoPayload>,
                  "the command carries a payload");
    return {Id, kind, nullptr, Print::None, nullptr};
}

// Sorted by id.
constexpr Command kEntranceCommands[] = {
    Reads<kCmdQueryServerRsp, &ReadQueryServerRsp>(Print::None),
};

// Rows follow the numeric ids, not the names; a row in the wrong place fails the static_assert
// below.
constexpr Command kFrontCommands[] = {
    Reads<kCmdFrontUserLoginRsp, &ReadFrontUserLoginRsp>(Print::None),
    Reads<kCmdQueryUserRoomListRsp, &ReadQueryUserRoomListRsp>(Print::None),
    Reads<kCmdLoginFrontRoomRsp, &ReadLoginFrontRoomRsp>(Print::None),
};

// The two apply-AV-right replies share one reader, so the payload bound to both ids must be the
// one that reader makes; otherwise Decode would drop the message of one of them. A new row for
// users' data should take a masked print mode.
constexpr Command kMeetingCommands[] = {
    Reads<kCmdLoginMeetingRoomRsp, &ReadLoginMeetingRoomRsp>(Print::UserPieces),
    Reads<kCmdRoomUserListRsp, &ReadRoomUserListRsp>(Print::UserPieces),
    Reads<kCmdQueryOfflineUserRsp, &ReadQueryOfflineUserRsp>(Print::None),
    Reads<kCmdUserKnockRsp, &ReadUserKnockRsp>(Print::None),
    Reads<kCmdUserLogoutRsp, &ReadUserLogoutRsp>(Print::None),
    Reads<kCmdKickUserRsp, &ReadKickUserRsp>(Print::None),
    Reads<kCmdCloseMeetingRsp, &ReadCloseMeetingRsp>(Print::None),
    Reads<kCmdSetUserAVInfoRsp, &ReadSetUserAVInfoRsp>(Print::Line),
    Reads<kCmdSetRoomUserStateRsp, &ReadSetRoomUserStateRsp>(Print::UserLine),
    Reads<kCmdSetRoomInfoStateRsp, &ReadSetRoomInfoStateRsp>(Print::Line),
    Reads<kCmdRequestChairRightsRsp, &ReadRequestChairRightsRsp>(Print::None),
    Reads<kCmdChatMsgRsp, &ReadChatMsgRsp>(Print::None),
    Reads<kCmdRoomLayoutRsp, &ReadRoomLayoutRsp>(Print::Pieces),
    Reads<kCmdMeetingSilentRsp, &ReadMeetingSilentRsp>(Print::None),
    Reads<kCmdSubtitleRsp, &ReadSubtitleRsp>(Print::None),
    Reads<kCmdSendFileRsp, &ReadSendFileRsp>(Print::None),
    Bare<kCmdStartMeetingRsp, Kind::EmptyTrue>(), // reply to the start-meeting request
    Reads<kCmdSysMsgRsp, &ReadSysMsgRsp>(Print::Line),
    Reads<kCmdRoomDataRsp, &ReadRoomDataRsp>(Print::None),
    Bare<kCmdAVMixParamRsp, Kind::Refused>(), // reply to the mix-parameter query
    Reads<kCmdVideoOSDParamRsp, &ReadVideoOSDParamRsp>(Print::None),
    Reads<kCmdGroupRoomListRsp, &ReadGroupRoomListRsp>(Print::None),
    Reads<kCmdEnterGroupRoomRsp, &ReadEnterGroupRoomRsp>(Print::None),
    Reads<kCmdCloseGroupRoomRsp, &ReadCloseGroupRoomRsp>(Print::None),
    Reads<kCmdEnterMainRoomRsp, &ReadEnterMainRoomRsp>(Print::None),
    Reads<kCmdQueryDeptInfoRsp, &ReadQueryDeptInfoRsp>(Print::None),
    Reads<kCmdCheckChatMsgRsp, &ReadCheckChatMsgRsp>(Print::None),
    Reads<kCmdQueryOperateRightsRsp, &ReadQueryOperateRightsRsp>(Print::None),
    // Role list: decoded from a fresh list and map per element with the role reader; only an
    // element that carries RoleEnd yields a message holding the two (shared pointers).
    Reads<kCmdRoleListRsp, &ReadRoleListMsg>(Print::Pieces),
    Reads<kCmdSetRolePermissionRsp, &ReadSetRolePermissionRsp>(Print::Line),
    Reads<kCmdVideoPollingStateRsp, &ReadVideoPollingStateRsp>(Print::Line),
    Reads<kCmdQueryRoomPropertyRsp, &ReadQueryRoomPropertyRsp>(Print::Pieces),
    Reads<kCmdSetUserPermissionRsp, &ReadSetUserPermissionRsp>(Print::Line),
    Reads<kCmdServerRecordRsp, &ReadServerRecordRsp>(Print::Line),
    Reads<kCmdSetRoomMultiSharerRsp, &ReadSetRoomMultiSharerRsp>(Print::Line),
    Reads<kCmdProductFunctionsRsp, &ReadProductFunctionsRsp>(Print::Line),
    Reads<kCmdSetUserLanguageRsp, &ReadSetUserLanguageRsp>(Print::Line),
    Reads<kCmdTranslateInfoRsp, &ReadTranslateInfoRsp>(Print::Line),
    Reads<kCmdApplyAVRightRsp, &ReadApplyAVRightRsp>(Print::Line),
    Reads<kCmdAnswerApplyAVRightRsp, &ReadApplyAVRightRsp>(Print::Line),
    Reads<kCmdQueryClientUserSupportAbilityRsp, &ReadQueryClientUserSupportAbilityRsp>(Print::Pieces),
    Reads<kCmdQuerySupportAbilityUserListRsp, &ReadQuerySupportAbilityUserListRsp>(Print::Pieces),
    Bare<kCmdStopSubtitleRsp, Kind::EmptyTrue>(), // reply to the stop-subtitle request
    Reads<kCmdLayoutAbilityRenegotiateRsp, &ReadLayoutAbilityRenegotiateRsp>(Print::Pieces),
    Reads<kCmdH5VoteRsp, &ReadH5VoteRsp>(Print::Pieces),
    Reads<kCmdRelay, &MeetingServerProtocol::OnTransDataMsg>(Print::None),
    Reads<kCmdTerminalInviteRsp, &ReadTerminalInviteRsp>(Print::None),
    Reads<kCmdTerminalInviteListRsp, &ReadTerminalInviteListRsp>(Print::None),
    Reads<kCmdTerminalCallStateRsp, &ReadTerminalCallStateRsp>(Print::None),
};

// The order must be strict, so a duplicate id fails too: with 5, 7, 7 the second pair compares 7
// >= 7 and gives false. A table with a single row has no pair to compare and passes.
template <size_t N>
constexpr bool SortedById(const Command (&table)[N])
{
    for (size_t i = 1; i < N; ++i)
        if (table[i - 1].id >= table[i].id) return false;
    return true;
}
static_assert(SortedById(kEntranceCommands) && SortedById(kFrontCommands) && SortedById(kMeetingCommands),
              "command tables are looked up by binary search");

// Binary search, null when the id has no row. lower_bound gives the first row whose id is not
// below the key, hence the equality test: with rows 3 and 8, key 5 lands on 8 and is rejected, and
// key 9 gives `end`, which must not be read.
template <size_t N>
const Command* Find(const Command (&table)[N], uint16_t id)
{
    const Command* end = table + N;
    const Command* found =
        std::lower_bound(table, end, id, [](const Command& entry, uint16_t key) { return entry.id < key; });
    return found != end && found->id == id ? found : nullptr;
}

// The shared first step: the id, cut to 16 bits, into the event. False for what has no id.
bool TakeCommandId(TiXmlElement* element, SessionData* data, uint16_t* id)
{
    if (!element || !data) return false;
    if (!XmlGetCmdId(element, id)) return false;
    // Stored before the table lookup, so the event names its command even when Decode refuses it
    // afterwards.
    data->cmdId = *id;
    return true;
}

// The shared second step; `process` only names the caller in the log. It relies on TakeCommandId
// having rejected a null element or event, as neither is checked again.
template <size_t N>
bool Decode(const char* process, const Command (&table)[N], uint16_t id, TiXmlElement* element, SessionData* data)
{
    const Command* command = Find(table, id);
    // An id without a row and a Refused row end alike. `data->message` is not touched on this
    // path, so the caller must go by the return value and not by the message.
    if (!command || command->kind == Kind::Refused) {
        QZLOG("%s: cmd %u is not handled, dropped.\n", process, static_cast<unsigned>(id));
        return false;
    }
    // Printing comes before the reader runs, so an element that the reader cannot decode has
    // already been passed to the log.
    if (command->print == Print::UserLine || command->print == Print::UserPieces) {
        PrintUserXml(kPrintCommands, element, command->print == Print::UserPieces);
    } else if (command->print != Print::None) {
        PrintXml(kPrintCommands, element, command->print == Print::Pieces);
    }
    if (command->kind == Kind::EmptyTrue) {
        // Clears whatever the event held before, so that the handlers of this command see no stale
        // message.
        data->message.reset();
        return true;
    }
    data->message = command->reader(element);
    if (!data->message) {
        QZLOG("%s: cmd %u decoded no message, dropped.\n", process, static_cast<unsigned>(id));
        return false;
    }
    // Handlers find their message by its exact payload type, so one of another type would pass by
    // them unnoticed. Checking here gives a log line that names the command.
    if (!command->matches(*data->message)) {
        QZLOG("%s: cmd %u: its reader made a message of another command, dropped.\n", process,
              static_cast<unsigned>(id));
        // Taken back so that a failed call leaves no message of the wrong type in the event.
        data->message.reset();
        return false;
    }
    return true;
}

} // namespace

bool EntranceServerEventProcess::Process(TiXmlElement* element, SessionData* data)
{
    uint16_t id = 0;
    if (!TakeCommandId(element, data, &id)) return false;
    QZLOGW(u"EntranceServerEventProcess::Process cmd:%u.\n", static_cast<unsigned>(id));
    return Decode("EntranceServerEventProcess::Process", kEntranceCommands, id, element, data);
}

bool FrontServerEventProcess::Process(TiXmlElement* element, SessionData* data)
{
    uint16_t id = 0;
    if (!TakeCommandId(element, data, &id)) return false;
    // The element goes to the printer before the lookup, so commands without a row are covered as
    // well. The rows of kFrontCommands therefore use Print::None; another mode there would print
    // the element twice.
    PrintXml(kPrintCommands, element, false);
    return Decode("FrontServerEventProcess::Process", kFrontCommands, id, element, data);
}

bool MeetingServerEventProcess::Process(TiXmlElement* element, SessionData* data)
{
    uint16_t id = 0;
    if (!TakeCommandId(element, data, &id)) return false;
    // The session number is read from the event, so the caller has to fill it in before this call.
    QZLOGW(u"MeetingServerEventProcess::Process session:[%d],cmd:[%u].\n", static_cast<int>(data->session),
           static_cast<unsigned>(id));
    return Decode("MeetingServerEventProcess::Process", kMeetingCommands, id, element, data);
}

} // namespace meetingcore
