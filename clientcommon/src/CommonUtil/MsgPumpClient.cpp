#include "CommonUtil/MsgPumpClient.h"

#include <forward_list>
#include <mutex>

namespace {

// The process-wide list of callback records (hidden: each library that embeds the base library
// keeps its own). Records are appended by the threads that create sessions and components and
// read by outside components' callback threads, so the list and the records are locked. A
// callback posts while holding the lock, so clearing a client's records also waits until no
// callback is still posting through that client.
struct CallbackRecordList {
    std::mutex lock;
    std::forward_list<PumpCallbackRecord> records;
};

__attribute__((visibility("hidden"))) CallbackRecordList& Records()
{
    // Never destroyed: outside components may call back during process exit.
    static CallbackRecordList* list = new CallbackRecordList;
    return *list;
}

} // namespace

MsgPumpClient::~MsgPumpClient()
{
    Detach();
}

bool MsgPumpClient::Attach(threadpump::IMsgPump* pump, threadpump::IMsgPump* parent)
{
    if (!pump) return false;
    if (!m_pMsgPump) m_pMsgPump = pump;
    m_pParent = parent;
    return m_pMsgPump->Attach(parent);
}

void MsgPumpClient::Detach()
{
    ClearCallbackRecords();
    if (m_pMsgPump) {
        m_pMsgPump->Stop();
        m_pMsgPump->Attach(nullptr);
        m_pMsgPump = nullptr;
    }
}

bool MsgPumpClient::Post(uint32_t target, uint32_t id, uintptr_t parameter, uintptr_t data1, uintptr_t data2)
{
    threadpump::IMsgPump* pump = m_pMsgPump;
    if (!pump) return false;
    commonutil::Message* message = m_pool.Alloc();
    if (!message) return false;
    message->id = id;
    message->parameter = parameter;
    message->data1 = data1;
    message->data2 = data2;
    if (pump->PostMsg(id, target, message, 0)) return true;
    // Refused: the element was never handed over, so it is still ours to give back.
    m_pool.Free(message);
    return false;
}

PumpCallbackRecord* MsgPumpClient::AddCallbackRecord(uint32_t target)
{
    CallbackRecordList& list = Records();
    std::lock_guard<std::mutex> guard(list.lock);
    list.records.push_front(PumpCallbackRecord{target, this});
    return &list.records.front();
}

void MsgPumpClient::MakeNotify(uint32_t id, uint32_t target, WBASE_NOTIFY* notify)
{
    if (!notify) return;
    notify->mode = WBASE_NOTIFY_MODE_CALLBACK;
    notify->callback = &MsgPumpClient::OnPumpCallback;
    notify->msgId = id;
    notify->userData = AddCallbackRecord(target);
}

void MsgPumpClient::ClearCallbackRecords()
{
    CallbackRecordList& list = Records();
    std::lock_guard<std::mutex> guard(list.lock);
    for (PumpCallbackRecord& record : list.records) {
        if (record.client == this) {
            record.client = nullptr;
            record.targetKey = 0;
        }
    }
}

int32_t MsgPumpClient::OnPumpCallback(uint32_t id, uintptr_t value1, uintptr_t value2, uintptr_t value3,
                                      void* userData)
{
    if (!userData || id == 0) return 0;
    PumpCallbackRecord* record = static_cast<PumpCallbackRecord*>(userData);
    std::lock_guard<std::mutex> guard(Records().lock);
    if (!record->client || record->targetKey == 0) return 0;
    return record->client->Post(record->targetKey, id, value1, value2, value3) ? 1 : 0;
}
