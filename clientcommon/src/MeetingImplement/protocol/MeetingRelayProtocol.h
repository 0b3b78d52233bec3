// The meeting server's relay command 6700: the envelope every relay writer shares, the reader of
// every received relay and the table that picks the inner reader by inner id.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <tuple>
#include <utility>

#include "CommonUtil/XmlUtil.h"
#include "protocol/CommandIds.h"
#include "session/SessionMsg.h"

class TiXmlElement;

namespace meetingcore {

// DstUserID of a decoded relay that named its receivers in a DstUserList (or none at all).
constexpr uint32_t kRelayNoDstUser = 0xFFFFFFFFu;

// (inner id, sender, receiver, inner message); the inner message is empty for inner ids that have
// no inner reader.
using RelayMsg = SessionMsgMultiData<uint32_t, uint32_t, uint32_t, std::shared_ptr<SessionMsg>>;

// Envelope form A: id 6700, SrcUserID, DstUserID, then an element "msg" with the inner id.
// Returns the "msg" element for the inner fields, or null for a null `cmd`.
TiXmlElement* WriteRelayEnvelope(TiXmlElement* cmd, uint32_t src, uint32_t dst, uint32_t innerId);
// Envelope form B: SrcUserID, then DstUserList with one UserID per receiver in list order.
TiXmlElement* WriteRelayEnvelope(TiXmlElement* cmd, uint32_t src, const std::list<uint32_t>& receivers,
                                 uint32_t innerId);

// An inner reader takes the "msg" element; an empty result refuses the inner message.
using RelayInnerReader = std::shared_ptr<SessionMsg> (*)(const TiXmlElement* msg);

enum class RelayInnerKind : uint8_t {
    Reader,  // decoded by its reader
    Dropped, // no message at all
};

struct RelayInnerEntry {
    uint32_t id;
    RelayInnerKind kind;
    RelayInnerReader reader;
    bool (*matches)(const SessionMsg&); // the inner id's payload type, with the reader
};

// The entry of an inner id, or null for the ids that are delivered with an empty inner message.
const RelayInnerEntry* FindRelayInner(uint32_t innerId);

// Received-message builders of the relay readers (this file's and the inner ones'); their XML
// helpers are in ProtocolXmlUtil.h.
namespace relayutil {

// A received message with one value, or with several in order.
template <typename T>
std::shared_ptr<SessionMsg> Single(T value)
{
    auto message = std::make_shared<SessionMsgSingleData<T>>();
    message->data = std::move(value);
    return message;
}

template <typename... Ts>
std::shared_ptr<SessionMsg> Multi(Ts... values)
{
    auto message = std::make_shared<SessionMsgMultiData<Ts...>>();
    message->data = std::make_tuple(std::move(values)...);
    return message;
}

} // namespace relayutil

// The other meeting commands' readers are free functions (MeetingServerProtocol.h); the relay
// reader alone is a member of this class.
struct MeetingServerProtocol {
    // Reader of command 6700: the relay message, or empty when nothing is to be delivered.
    static std::shared_ptr<SessionMsg> OnTransDataMsg(const TiXmlElement* cmd);
};

} // namespace meetingcore
