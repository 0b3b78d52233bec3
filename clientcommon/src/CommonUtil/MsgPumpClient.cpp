#include "CommonUtil/MsgPumpClient.h"

#include <forward_list>
#include <mutex>
#include <thread>

namespace {

// The process-wide list of callback records (hidden: each library that embeds the base library
// keeps its own). Records are appended by the threads that create sessions and components and
// read by outside components' callback threads, so the list and the records are locked. A
// callback counts itself into the client's running posts under the lock and posts after
// releasing it; the client's Detach waits for that count.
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
    threadpump::IMsgPump* expected = nullptr;
    m_pMsgPump.compare_exchange_strong(expected, pump, std::memory_order_acq_rel);
    m_pParent = parent;
    return m_pMsgPump.load(std::memory_order_acquire)->Attach(parent);
}

void MsgPumpClient::Detach()
{
    ClearCallbackRecords();
    threadpump::IMsgPump* pump = m_pMsgPump.exchange(nullptr, std::memory_order_acq_rel);
    // A post that read the pump before it was forgotten may still be handing its message over.
    WaitForPosts();
    if (pump) {
        pump->Stop();
        pump->Attach(nullptr);
    }
}

bool MsgPumpClient::Post(uint32_t target, uint32_t id, uintptr_t parameter, uintptr_t data1, uintptr_t data2)
{
    threadpump::IMsgPump* pump = nullptr;
    // The pump is read under the guard that Detach's wait takes after forgetting it: either
    // this post is counted, or it sees no pump.
    commonutil::Message* message = m_pool.AllocIf([&] {
        pump = m_pMsgPump.load(std::memory_order_acquire);
        if (!pump) return false;
        ++m_postsStarted;
        return true;
    });
    if (!pump) return false;
    return HandOver(pump, message, target, id, parameter, data1, data2);
}

bool MsgPumpClient::HandOver(threadpump::IMsgPump* pump, commonutil::Message* message, uint32_t target,
                             uint32_t id, uintptr_t parameter, uintptr_t data1, uintptr_t data2)
{
    bool posted = false;
    if (message) {
        message->id = id;
        message->parameter = parameter;
        message->data1 = data1;
        message->data2 = data2;
        posted = pump->PostMsg(id, target, message, 0);
        // Refused: the element was never handed over, so it is still ours to give back.
        if (!posted) m_pool.Free(message);
    }
    m_postsFinished.fetch_add(1, std::memory_order_release);
    return posted;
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
    {
        std::lock_guard<std::mutex> guard(list.lock);
        for (PumpCallbackRecord& record : list.records) {
            if (record.client == this) {
                record.client = nullptr;
                record.targetKey = 0;
            }
        }
    }
    // A callback that took its record before it was cleared finishes its post first.
    WaitForPosts();
}

void MsgPumpClient::WaitForPosts()
{
    // Posts only hand a message over, they never wait: this is short. Under the guard no post
    // starts, so the two counts tell how many are running at that moment.
    for (;;) {
        uint64_t running = 0;
        m_pool.Guarded([&] { running = m_postsStarted - m_postsFinished.load(std::memory_order_acquire); });
        if (running == 0) return;
        std::this_thread::yield();
    }
}

int32_t MsgPumpClient::OnPumpCallback(uint32_t id, uintptr_t value1, uintptr_t value2, uintptr_t value3,
                                      void* userData)
{
    if (!userData || id == 0) return 0;
    PumpCallbackRecord* record = static_cast<PumpCallbackRecord*>(userData);
    MsgPumpClient* client = nullptr;
    uint32_t target = 0;
    {
        std::lock_guard<std::mutex> guard(Records().lock);
        if (!record->client || record->targetKey == 0) return 0;
        client = record->client;
        target = record->targetKey;
        // Counted before the lock goes: the client's Detach, which clears the record under the
        // lock, then waits for this post.
        client->m_pool.Guarded([client] { ++client->m_postsStarted; });
    }
    // Posted without the lock: the pump takes locks of its own.
    threadpump::IMsgPump* pump = nullptr;
    commonutil::Message* message = client->m_pool.AllocIf([&] {
        pump = client->m_pMsgPump.load(std::memory_order_acquire);
        return pump != nullptr;
    });
    if (!pump) {
        client->m_postsFinished.fetch_add(1, std::memory_order_release);
        return 0;
    }
    return client->HandOver(pump, message, target, id, value1, value2, value3) ? 1 : 0;
}
