// Messages an object posts to itself through a shared pump client, and giving them back. A
// delivered element belongs to the pool of the client that posted it; a handler that also
// receives posts of other clients must give back only the elements it knows to be its own.
#pragma once

#include "CommonUtil/MsgPumpClient.h"

#include <cstdint>

namespace meetingcore {

inline uintptr_t OwnMessageTag(const commonutil::IMsgHandler* handler) { return reinterpret_cast<uintptr_t>(handler); }

// Posts {id, tag, data1, data2} through `client` to `handler`'s target key.
inline bool PostOwnMessage(MsgPumpClient* client, commonutil::IMsgHandler* handler, uint32_t id, uintptr_t data1,
                           uintptr_t data2 = 0)
{
    return client && handler && client->Post(handler->GetTargetKey(), id, OwnMessageTag(handler), data1, data2);
}

// Gives `message` back to `client`'s pool when `handler` posted it there with PostOwnMessage;
// any other element stays with the pool it came from.
inline void FreeOwnMessage(MsgPumpClient* client, const commonutil::IMsgHandler* handler, commonutil::Message* message)
{
    if (client && message && message->parameter == OwnMessageTag(handler)) client->FreeMessage(message);
}

} // namespace meetingcore
