// Posted messages, their handlers, and an owner's attachment to a message pump through which it
// posts numbered messages and lets outside components call back onto the pump's thread.
#pragma once

#include "CommonUtil/WMsgQueue.h"
#include "MsgPump.h"
#include "WBaseNotify.h"

#include <atomic>
#include <cstdint>

namespace commonutil {

// A posted message, taken from the pool of the client that posted it.
struct Message {
    uint32_t id;
    uintptr_t parameter;
    uintptr_t data1;
    uintptr_t data2;
    Message* next;  // the pool's link while the message is free, the pump's while it is queued
    // Written by the pump that queues the message: where and as what it is delivered.
    void* pump = nullptr;
    uint32_t target = 0;
    uint32_t postedId = 0;
};

template <typename T>
class IHandler {
public:
    virtual ~IHandler() = default;
    // Called on the pump's thread for each delivered message. The handler must not keep the
    // message; it may give it back to the posting client's pool before returning.
    virtual bool HandleProcess(T message) = 0;
};

class IMsgHandler : public IHandler<Message*> {
public:
    uint32_t GetTargetKey() const { return m_dwTargetKey; }

    // Written only by the pump when the handler is added: the target key of every post addressed
    // to this handler, and a word of the pump's own.
    uint32_t m_dwTargetKey = 0;
    uint32_t m_dwPumpData = 0;
};

} // namespace commonutil

class MsgPumpClient;

// Ties the user data of a WBASE_NOTIFY to a pump client and a target. Records never move and are
// never freed, so an address handed to an outside component stays valid; a cleared record
// (client and key 0) drops every callback made through it.
struct PumpCallbackRecord {
    uint32_t targetKey;
    MsgPumpClient* client;
};

class MsgPumpClient {
public:
    MsgPumpClient() = default;
    ~MsgPumpClient();
    MsgPumpClient(const MsgPumpClient&) = delete;
    MsgPumpClient& operator=(const MsgPumpClient&) = delete;

    // False for a null pump. A client that holds a pump keeps it; the held pump is attached to
    // `parent` and its result returned.
    bool Attach(threadpump::IMsgPump* pump, threadpump::IMsgPump* parent);
    // Clears this client's callback records, forgets the pump, waits until no post through this
    // client is still running (its own or a callback's), then stops and detaches the pump.
    void Detach();
    // False without a pump, without a free element, or when the pump refuses (the element then
    // goes back to the pool).
    bool Post(uint32_t target, uint32_t id, uintptr_t parameter, uintptr_t data1, uintptr_t data2);

    // A new record {target, this client} at the front of the process-wide list.
    PumpCallbackRecord* AddCallbackRecord(uint32_t target);
    // Fills `notify` with {5, OnPumpCallback, id, AddCallbackRecord(target)}.
    void MakeNotify(uint32_t id, uint32_t target, WBASE_NOTIFY* notify);
    // Clears the records of this client only; callbacks through them then post nothing, and none
    // is still posting when this returns.
    void ClearCallbackRecords();

    // The callback of every WBASE_NOTIFY made here; posts {id, v1, v2, v3} through the record.
    static int32_t OnPumpCallback(uint32_t id, uintptr_t value1, uintptr_t value2, uintptr_t value3,
                                  void* record);

    threadpump::IMsgPump* GetMsgPump() const { return m_pMsgPump.load(std::memory_order_acquire); }
    threadpump::IMsgPump* GetParent() const { return m_pParent; }
    // The pool posts take elements from; handlers give delivered messages back with Free.
    WBASELIB::WElementAllocator<commonutil::Message>& GetPool() { return m_pool; }
    void FreeMessage(commonutil::Message* message) { m_pool.Free(message); }

private:
    // Hands a message taken from the pool to `pump`, then counts the post finished.
    bool HandOver(threadpump::IMsgPump* pump, commonutil::Message* message, uint32_t target, uint32_t id,
                  uintptr_t parameter, uintptr_t data1, uintptr_t data2);
    void WaitForPosts();

    std::atomic<threadpump::IMsgPump*> m_pMsgPump{nullptr};
    threadpump::IMsgPump* m_pParent = nullptr;
    // Posts running through this client are those started and not finished; Detach waits for
    // them before the pump goes. A post starts under the pool's guard, in the same step that
    // takes its element, so that posting costs no locked operation of its own there.
    uint64_t m_postsStarted = 0;  // under the pool's guard
    std::atomic<uint64_t> m_postsFinished{0};
    WBASELIB::WElementAllocator<commonutil::Message> m_pool;
};
