// The thread-pump component: message pumps that run posted messages on a thread, one at a time
// and in posting order, handing each to the handler it is addressed to.
#pragma once

#include "PlatformTypes.h"

#include <cstdint>

namespace commonutil {
struct Message;
class IMsgHandler;
} // namespace commonutil

namespace threadpump {

// {32EB6143-FE08-6593-BA1F-05BAEE9DB18A}
constexpr GUID CLSID_MsgPumpFactory = {0x32EB6143, 0xFE08, 0x6593, {0xBA, 0x1F, 0x05, 0xBA, 0xEE, 0x9D, 0xB1, 0x8A}};
// {9BCA0C14-FCFC-A234-9EAA-DFEC8233E890}
constexpr GUID IID_IMsgPumpFactory = {0x9BCA0C14, 0xFCFC, 0xA234, {0x9E, 0xAA, 0xDF, 0xEC, 0x82, 0x33, 0xE8, 0x90}};

// Pump kinds.
constexpr int32_t MSGPUMP_KIND_ATTACHABLE = 0;  // runs on the thread of the pump it is attached to
constexpr int32_t MSGPUMP_KIND_THREAD = 2;      // owns a thread

// Operations in slot order.
class IMsgPump {
public:
    // 1: attaches to a pump with a thread of its own (kind 0 pumps run there); null detaches.
    virtual bool Attach(IMsgPump* parent) = 0;
    // 2: queues `message` for the handler whose target key is `target` and that registered for
    // `id`. True when accepted. The pump never gives the message back; it becomes the handler's.
    virtual bool PostMsg(uint32_t id, uint32_t target, commonutil::Message* message, uintptr_t reserved) = 0;
    // 3: adds a handler and gives it its target key (unique in the process); a handler that an
    // other pump already gave a key keeps it, so one key addresses it on every pump it is on.
    virtual bool AddMsgHandler(commonutil::IMsgHandler* handler) = 0;
    // 4: the handler receives messages of `id`.
    virtual bool AddMsgHandlerForId(uint32_t id, commonutil::IMsgHandler* handler) = 0;
    // 5: drops every subscription to `id`; an id nobody subscribed changes nothing.
    virtual bool RemoveMsgHandlerForId(uint32_t id) = 0;
    // 6: drops the handler and its subscriptions. From another thread this waits until a message
    // the handler is running has returned; from the pump's own thread it just removes.
    virtual bool RemoveMsgHandler(commonutil::IMsgHandler* handler) = 0;
    // 7: no more deliveries; what is queued is dropped and later posts are refused.
    virtual void Stop() = 0;

protected:
    virtual ~IMsgPump() = default;
};

class IMsgPumpFactory : public IUnknown {
public:
    // MSGPUMP_KIND_THREAD or MSGPUMP_KIND_ATTACHABLE; true with a non-null pump on success.
    virtual bool CreateMsgPump(int32_t kind, IMsgPump** pump) = 0;
    // Destroys a pump of this factory and clears the pointer.
    virtual void DestroyMsgPump(IMsgPump** pump) = 0;
};

} // namespace threadpump
