#include "protocol/MeetingRelayProtocol.h"

#include <tinyxml.h>

#include <algorithm>

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/XmlUtil.h"
#include "protocol/MeetingDeviceRelayProtocol.h"
#include "protocol/MeetingLayoutProtocol.h"
#include "protocol/MeetingVideoPollingProtocol.h"
#include "protocol/MeetingVoteProtocol.h"
#include "protocol/ProtocolXmlUtil.h"

namespace meetingcore {
namespace {

// Inner ids with a reader, and the one id that is dropped. Every other id, listed in the relay
// table or not, is delivered with an empty inner message. Sorted by id.
constexpr RelayInnerEntry kInnerTable[] = {
    {6701, RelayInnerKind::Reader, Use<&ReadVncControlMsg>},
    {6702, RelayInnerKind::Reader, Use<&ReadControlCameraMsg>},
    {6705, RelayInnerKind::Reader, Use<&ReadSetVideoParamMsg>},
    {6706, RelayInnerKind::Reader, Use<&ReadFileStatusMsg>},
    {6707, RelayInnerKind::Reader, Use<&ReadSetVirtualVideoDevMsg>},
    {6709, RelayInnerKind::Reader, Use<&ReadSendCameraParamMsg>},
    {6710, RelayInnerKind::Reader, Use<&ReadSetCameraParamMsg>},
    {6719, RelayInnerKind::Reader, Use<&ReadSendAudioParamMsg>},
    {6720, RelayInnerKind::Reader, Use<&ReadSendVideoParamMsg>},
    {6721, RelayInnerKind::Reader, Use<&ReadStartQuickRollCallMsg>},
    {6722, RelayInnerKind::Reader, Use<&ReadQuickRollCallMsg>},
    {6723, RelayInnerKind::Reader, Use<&ReadQuickRollCallMsg>},
    {6724, RelayInnerKind::Reader, Use<&ReadStartManualRollCallMsg>},
    {6735, RelayInnerKind::Reader, Use<&ReadSetAudioParamMsg>},
    {6737, RelayInnerKind::Reader, Use<&ReadQueryVideoParamMsg>},
    {6738, RelayInnerKind::Dropped, nullptr},
    {6739, RelayInnerKind::Reader, Use<&ReadStartVoteMsg>},
    {6740, RelayInnerKind::Reader, Use<&ReadStopVoteMsg>},
    {6741, RelayInnerKind::Reader, Use<&ReadCloseVoteMsg>},
    {6742, RelayInnerKind::Reader, Use<&ReadBroadVoteResultMsg>},
    {6743, RelayInnerKind::Reader, Use<&ReadSendVoteResultMsg>},
    // The web controller's layout, polling and receive-list messages.
    {6754, RelayInnerKind::Reader, Use<&ReadRoomLayoutInfoMsg>},
    {6757, RelayInnerKind::Reader, Use<&ReadVideoPollingInfoMsg>},
    {6758, RelayInnerKind::Reader, Use<&ReadTransferUserMsg>},
    {6759, RelayInnerKind::Reader, Use<&ReadTransferUserResultMsg>},
    {6763, RelayInnerKind::Reader, Use<&ReadRecvVideoListMsg>},
};

constexpr bool SortedById()
{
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

TiXmlElement* WriteRelayEnvelope(TiXmlElement* cmd, uint32_t src, uint32_t dst, uint32_t innerId)
{
    if (!cmd) return nullptr;
    XmlSetCmdId(cmd, kRelayCmdId);
    XmlAddValChildInt(cmd, "SrcUserID", static_cast<int32_t>(src));
    XmlAddValChildInt(cmd, "DstUserID", static_cast<int32_t>(dst));
    return AddMsg(cmd, innerId);
}

TiXmlElement* WriteRelayEnvelope(TiXmlElement* cmd, uint32_t src, const std::list<uint32_t>& receivers,
                                 uint32_t innerId)
{
    if (!cmd) return nullptr;
    XmlSetCmdId(cmd, kRelayCmdId);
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
    return found != end && found->id == innerId ? found : nullptr;
}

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
    if (!entry) return relay;
    if (entry->kind == RelayInnerKind::Dropped) return nullptr;
    std::shared_ptr<SessionMsg> inner = entry->reader(msg);
    if (!inner) {
        QZLOG("MeetingServerProtocol::OnTransDataMsg: inner message %u refused, relay dropped.\n", innerId);
        return nullptr;
    }
    std::get<3>(relay->data) = std::move(inner);
    return relay;
}

} // namespace meetingcore
