/*
 * Wraps messages between users in relay commands and unwraps those that arrive. Writers call
 * WriteRelayEnvelope, which adds the addressing and returns the inner msg element for them to
 * fill. On arrival OnTransDataMsg reads the addressing, looks up the inner id in a sorted constant
 * table and lets the reader found there decode the msg element. An id without an entry is still
 * delivered, just without a decoded payload, while a refused or mismatched payload drops the whole
 * relay.
 */
#include "protocol/MeetingRelayProtocol.h"

#include <tinyxml.h>

#include <algorithm>

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/XmlUtil.h"
#include "protocol/CommandPayloads.h"
#include "protocol/MeetingDeviceRelayProtocol.h"
#include "protocol/MeetingLayoutProtocol.h"
#include "protocol/MeetingVideoPollingProtocol.h"
#include "protocol/MeetingVoteProtocol.h"
#include "protocol/ProtocolXmlUtil.h"

namespace meetingcore {
namespace {

// An inner id read by `Reader`, whose message must be the payload the relay list gives `Id`.
template <RelayId Id, auto Reader>
constexpr RelayInnerEntry Reads()
{
    // Ties the reader to the payload check for the same id, so that OnTransDataMsg can compare
    // what the reader made with what the id promises.
    return {Id, RelayInnerKind::Reader, Use<Reader>, &RelayPayload<Id>::Matches};
}

// Reader and check are null here, so the kind must be tested before either is called.
template <RelayId Id>
constexpr RelayInnerEntry Dropped()
{
    return {Id, RelayInnerKind::Dropped, nullptr, nullptr};
}

// Inner ids with a reader, and the one id that is dropped. Every other id, listed in the relay
// table or not, is delivered with an empty inner message. Sorted by id.
constexpr RelayInnerEntry kInnerTable[] = {
    Reads<kRelayVncControl, &ReadVncControlMsg>(),
    Reads<kRelayControlCamera, &ReadControlCameraMsg>(),
    Reads<kRelaySetVideoParam, &ReadSetVideoParamMsg>(),
    Reads<kRelayFileStatus, &ReadFileStatusMsg>(),
    Reads<kRelaySetVirtualVideoDev, &ReadSetVirtualVideoDevMsg>(),
    Reads<kRelaySendCameraParam, &ReadSendCameraParamMsg>(),
    Reads<kRelaySetCameraParam, &ReadSetCameraParamMsg>(),
    Reads<kRelaySendAudioParam, &ReadSendAudioParamMsg>(),
    Reads<kRelaySendVideoParam, &ReadSendVideoParamMsg>(),
    Reads<kRelayStartQuickRollCall, &ReadStartQuickRollCallMsg>(),
    Reads<kRelayStopQuickRollCall, &ReadQuickRollCallMsg>(),
    Reads<kRelayQuickRollCallAck, &ReadQuickRollCallMsg>(),
    Reads<kRelayStartManualRollCall, &ReadStartManualRollCallMsg>(),
    Reads<kRelaySetAudioParam, &ReadSetAudioParamMsg>(),
    Reads<kRelayQueryVideoParam, &ReadQueryVideoParamMsg>(),
    Dropped<kRelayUnused>(),
    Reads<kRelayStartVote, &ReadStartVoteMsg>(),
    Reads<kRelayStopVote, &ReadStopVoteMsg>(),
    Reads<kRelayCloseVote, &ReadCloseVoteMsg>(),
    Reads<kRelayBroadVoteResult, &ReadBroadVoteResultMsg>(),
    Reads<kRelaySendVoteResult, &ReadSendVoteResultMsg>(),
    // The web controller's layout, polling and receive-list messages.
    Reads<kRelayWebSetLayout, &ReadRoomLayoutInfoMsg>(),
    Reads<kRelayWebSetVideoPolling, &ReadVideoPollingInfoMsg>(),
    Reads<kRelayTransferUser, &ReadTransferUserMsg>(),
    Reads<kRelayTransferUserResult, &ReadTransferUserResultMsg>(),
    Reads<kRelayWebSetRecvVideoList, &ReadRecvVideoListMsg>(),
};

constexpr bool SortedById()
{
    // Using >= refuses duplicates as well as wrong order, so an id added twice or out of place
    // stops the build.
    for (size_t i = 1; i < sizeof(kInnerTable) / sizeof(kInnerTable[0]); ++i)
        if (kInnerTable[i - 1].id >= kInnerTable[i].id) return false;
    return true;
}
static_assert(SortedById(), "the inner-id table is searched by binary search");

TiXmlElement* AddMsg(TiXmlElement* cmd, uint32_t innerId)
{
    TiXmlElement* msg = protocolxml::AddGroup(cmd, "msg");
    msg->SetAttribute("id", static_cast<int>(innerId));
    return msg;
}

} // namespace

// The returned element belongs to the tree under `cmd`; the caller adds the message body to it.
// User IDs are written as signed numbers: 4000000000 goes out as -294967296, and OnTransDataMsg
// casts it back to the same ID.
TiXmlElement* WriteRelayEnvelope(TiXmlElement* cmd, uint32_t src, uint32_t dst, uint32_t innerId)
{
    if (!cmd) return nullptr;
    XmlSetCmdId(cmd, kCmdRelay);
    XmlAddValChildInt(cmd, "SrcUserID", static_cast<int32_t>(src));
    XmlAddValChildInt(cmd, "DstUserID", static_cast<int32_t>(dst));
    return AddMsg(cmd, innerId);
}

// Addresses several users through a DstUserList and writes no DstUserID, so OnTransDataMsg reports
// kRelayNoDstUser for such a command. An empty list still produces a full envelope.
TiXmlElement* WriteRelayEnvelope(TiXmlElement* cmd, uint32_t src, const std::list<uint32_t>& receivers,
                                 uint32_t innerId)
{
    if (!cmd) return nullptr;
    XmlSetCmdId(cmd, kCmdRelay);
    XmlAddValChildInt(cmd, "SrcUserID", static_cast<int32_t>(src));
    TiXmlElement* list = protocolxml::AddGroup(cmd, "DstUserList");
    for (uint32_t receiver : receivers) XmlAddValChildInt(list, "UserID", static_cast<int32_t>(receiver));
    return AddMsg(cmd, innerId);
}

const RelayInnerEntry* FindRelayInner(uint32_t innerId)
{
    const RelayInnerEntry* end = std::end(kInnerTable);
    const RelayInnerEntry* found = std::lower_bound(
        std::begin(kInnerTable), end, innerId, [](const RelayInnerEntry& e, uint32_t id) { return e.id < id; });
    // lower_bound gives the first entry not below the id, which may be a different, larger one,
    // hence the equality test.
    return found != end && found->id == innerId ? found : nullptr;
}

// Returns null when the relay is to be dropped. SrcUserID and the msg element with its id are
// required; a missing DstUserID is replaced by a marker value.
std::shared_ptr<SessionMsg> MeetingServerProtocol::OnTransDataMsg(const TiXmlElement* cmd)
{
    if (!cmd) return nullptr;
    int32_t src = 0;
    if (!XmlGetChildValInt(cmd, "SrcUserID", &src)) {
        QZLOG("MeetingServerProtocol::OnTransDataMsg: relay without SrcUserID dropped.\n");
        return nullptr;
    }
    int32_t dst = 0;
    if (!XmlGetChildValInt(cmd, "DstUserID", &dst)) dst = static_cast<int32_t>(kRelayNoDstUser);
    const TiXmlElement* msg = cmd->FirstChildElement("msg");
    const char* idText = msg ? msg->Attribute("id") : nullptr;
    if (!idText) {
        QZLOG("MeetingServerProtocol::OnTransDataMsg: relay without msg or its id dropped.\n");
        return nullptr;
    }
    const uint32_t innerId = static_cast<uint32_t>(XmlTextToInt(idText));

    auto relay = std::make_shared<RelayMsg>();
    std::get<0>(relay->data) = innerId;
    std::get<1>(relay->data) = static_cast<uint32_t>(src);
    std::get<2>(relay->data) = static_cast<uint32_t>(dst);
    QZLOGW(u"MeetingServerProtocol::OnTransDataMsg MsgID:%d,dwSrcUserID:%d,dwDstUserID:%d.\n",
           static_cast<int>(innerId), static_cast<int>(src), static_cast<int>(dst));

    const RelayInnerEntry* entry = FindRelayInner(innerId);
    // No entry is not an error: the relay goes on with its id and both users filled in, and the
    // inner message left empty.
    if (!entry) return relay;
    if (entry->kind == RelayInnerKind::Dropped) return nullptr;
    // The reader receives the msg element, not the command, so it sees only the body written under
    // the envelope.
    std::shared_ptr<SessionMsg> inner = entry->reader(msg);
    if (!inner) {
        QZLOG("MeetingServerProtocol::OnTransDataMsg: inner message %u refused, relay dropped.\n", innerId);
        return nullptr;
    }
    // Receivers can then rely on the payload type that belongs to the inner id whenever an inner
    // message is present.
    if (!entry->matches(*inner)) {
        QZLOG("MeetingServerProtocol::OnTransDataMsg: inner message %u: its reader made the message of another id, "
              "relay dropped.\n",
              innerId);
        return nullptr;
    }
    std::get<3>(relay->data) = std::move(inner);
    return relay;
}

} // namespace meetingcore
