#include "session/SessionEventProcess.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/XmlUtil.h"
#include "session/EntranceServer.h"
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

namespace meetingcore {
namespace {

using ReaderFn = std::shared_ptr<SessionMsg> (*)(TiXmlElement*);

// User lists and user states print with the users' contact fields masked.
enum class Print : uint8_t { None, Line, Pieces, UserLine, UserPieces };

enum class Kind : uint8_t {
    Reader,      // the reader decides
    EmptyTrue,   // a reply whose handlers react to the command id alone: an event without message
    Refused,     // handled by nobody
};

struct Command {
    uint16_t id;
    Kind kind;
    ReaderFn reader;  // set exactly for Kind::Reader
    Print print;
};

// Sorted by id.
constexpr Command kEntranceCommands[] = {
    {1100, Kind::Reader, Use<&ReadQueryServerRsp>, Print::None},
};

constexpr Command kFrontCommands[] = {
    {30001, Kind::Reader, Use<&ReadFrontUserLoginRsp>, Print::None},
    {30003, Kind::Reader, Use<&ReadQueryUserRoomListRsp>, Print::None},
    {30005, Kind::Reader, Use<&ReadLoginFrontRoomRsp>, Print::None},
};

constexpr Command kMeetingCommands[] = {
    {6601, Kind::Reader, Use<&ReadLoginMeetingRoomRsp>, Print::UserPieces},
    {6602, Kind::Reader, Use<&ReadRoomUserListRsp>, Print::UserPieces},
    {6603, Kind::Reader, Use<&ReadQueryOfflineUserRsp>, Print::None},
    {6604, Kind::Reader, Use<&ReadUserKnockRsp>, Print::None},
    {6605, Kind::Reader, Use<&ReadUserLogoutRsp>, Print::None},
    {6606, Kind::Reader, Use<&ReadKickUserRsp>, Print::None},
    {6607, Kind::Reader, Use<&ReadCloseMeetingRsp>, Print::None},
    {6608, Kind::Reader, Use<&ReadSetUserAVInfoRsp>, Print::Line},
    {6609, Kind::Reader, Use<&ReadSetRoomUserStateRsp>, Print::UserLine},
    {6610, Kind::Reader, Use<&ReadSetRoomInfoStateRsp>, Print::Line},
    {6611, Kind::Reader, Use<&ReadRequestChairRightsRsp>, Print::None},
    {6612, Kind::Reader, Use<&ReadChatMsgRsp>, Print::None},
    {6613, Kind::Reader, Use<&ReadRoomLayoutRsp>, Print::Pieces},
    {6614, Kind::Reader, Use<&ReadMeetingSilentRsp>, Print::None},
    {6615, Kind::Reader, Use<&ReadSubtitleRsp>, Print::None},
    {6616, Kind::Reader, Use<&ReadSendFileRsp>, Print::None},
    {6617, Kind::EmptyTrue, nullptr, Print::None},  // reply to the start-meeting request
    {6618, Kind::Reader, Use<&ReadSysMsgRsp>, Print::Line},
    {6619, Kind::Reader, Use<&ReadRoomDataRsp>, Print::None},
    {6620, Kind::Refused, nullptr, Print::None},  // reply to the mix-parameter query
    {6622, Kind::Reader, Use<&ReadVideoOSDParamRsp>, Print::None},
    {6623, Kind::Reader, Use<&ReadGroupRoomListRsp>, Print::None},
    {6624, Kind::Reader, Use<&ReadEnterGroupRoomRsp>, Print::None},
    {6625, Kind::Reader, Use<&ReadCloseGroupRoomRsp>, Print::None},
    {6626, Kind::Reader, Use<&ReadEnterMainRoomRsp>, Print::None},
    {6628, Kind::Reader, Use<&ReadQueryDeptInfoRsp>, Print::None},
    {6629, Kind::Reader, Use<&ReadCheckChatMsgRsp>, Print::None},
    {6630, Kind::Reader, Use<&ReadQueryOperateRightsRsp>, Print::None},
    // Role list: decoded from a fresh list and map per element with the role reader; only an
    // element that carries RoleEnd yields a message holding the two (shared pointers).
    {6631, Kind::Reader, Use<&ReadRoleListMsg>, Print::Pieces},
    {6632, Kind::Reader, Use<&ReadSetRolePermissionRsp>, Print::Line},
    {6633, Kind::Reader, Use<&ReadVideoPollingStateRsp>, Print::Line},
    {6634, Kind::Reader, Use<&ReadQueryRoomPropertyRsp>, Print::Pieces},
    {6635, Kind::Reader, Use<&ReadSetUserPermissionRsp>, Print::Line},
    {6637, Kind::Reader, Use<&ReadServerRecordRsp>, Print::Line},
    {6638, Kind::Reader, Use<&ReadSetRoomMultiSharerRsp>, Print::Line},
    {6639, Kind::Reader, Use<&ReadProductFunctionsRsp>, Print::Line},
    {6640, Kind::Reader, Use<&ReadSetUserLanguageRsp>, Print::Line},
    {6641, Kind::Reader, Use<&ReadTranslateInfoRsp>, Print::Line},
    {6642, Kind::Reader, Use<&ReadApplyAVRightRsp>, Print::Line},
    {6643, Kind::Reader, Use<&ReadApplyAVRightRsp>, Print::Line},
    {6644, Kind::Reader, Use<&ReadQueryClientUserSupportAbilityRsp>, Print::Pieces},
    {6645, Kind::Reader, Use<&ReadQuerySupportAbilityUserListRsp>, Print::Pieces},
    {6650, Kind::EmptyTrue, nullptr, Print::None},  // reply to the stop-subtitle request
    {6660, Kind::Reader, Use<&ReadLayoutAbilityRenegotiateRsp>, Print::Pieces},
    {6661, Kind::Reader, Use<&ReadH5VoteRsp>, Print::Pieces},
    {6700, Kind::Reader, Use<&MeetingServerProtocol::OnTransDataMsg>, Print::None},
    {6742, Kind::Reader, Use<&ReadTerminalInviteRsp>, Print::None},
    {6744, Kind::Reader, Use<&ReadTerminalInviteListRsp>, Print::None},
    {6745, Kind::Reader, Use<&ReadTerminalCallStateRsp>, Print::None},
};

template <size_t N>
constexpr bool SortedById(const Command (&table)[N])
{
    for (size_t i = 1; i < N; ++i)
        if (table[i - 1].id >= table[i].id) return false;
    return true;
}
static_assert(SortedById(kEntranceCommands) && SortedById(kFrontCommands) && SortedById(kMeetingCommands),
              "command tables are looked up by binary search");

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
    data->cmdId = *id;
    return true;
}

template <size_t N>
bool Decode(const char* process, const Command (&table)[N], uint16_t id, TiXmlElement* element, SessionData* data)
{
    const Command* command = Find(table, id);
    if (!command || command->kind == Kind::Refused) {
        QZLOG("%s: cmd %u is not handled, dropped.\n", process, static_cast<unsigned>(id));
        return false;
    }
    if (command->print == Print::UserLine || command->print == Print::UserPieces) {
        PrintUserXml(kPrintCommands, element, command->print == Print::UserPieces);
    } else if (command->print != Print::None) {
        PrintXml(kPrintCommands, element, command->print == Print::Pieces);
    }
    if (command->kind == Kind::EmptyTrue) {
        data->message.reset();
        return true;
    }
    data->message = command->reader(element);
    if (!data->message) {
        QZLOG("%s: cmd %u decoded no message, dropped.\n", process, static_cast<unsigned>(id));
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
    PrintXml(kPrintCommands, element, false);
    return Decode("FrontServerEventProcess::Process", kFrontCommands, id, element, data);
}

bool MeetingServerEventProcess::Process(TiXmlElement* element, SessionData* data)
{
    uint16_t id = 0;
    if (!TakeCommandId(element, data, &id)) return false;
    QZLOGW(u"MeetingServerEventProcess::Process session:[%d],cmd:[%u].\n", static_cast<int>(data->session),
           static_cast<unsigned>(id));
    return Decode("MeetingServerEventProcess::Process", kMeetingCommands, id, element, data);
}

} // namespace meetingcore
