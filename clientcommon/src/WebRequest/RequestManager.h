// The three request managers: each makes the request tasks, routes their events to the caller in
// the caller's form and, on its own thread, retires every task that reports that it is over.
#pragma once

#include "RequestTask.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TestPoint.h"
#include "CommonUtil/WLock.h"
#include "CommonUtil/WMsgQueue.h"
#include "CommonUtil/WThread.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace webrequest {

template <typename CallerData>
class CRequestTaskManager : public WBASELIB::WThread, public ITaskOwner {
public:
    // The thread is started by Run once the object is complete: the loop's first call is
    // virtual, so a thread started here would race the rest of the construction.
    CRequestTaskManager() { m_queue.SetElementAllocator(&m_pool); }

    ~CRequestTaskManager() override = default;

    // Starts the manager's thread; called by whoever made the manager, after construction.
    bool Run() { return Start(true); }

    // How long TerminateTask waits for a task's thread.
    static constexpr uint32_t kTerminateWaitMs = 1000;

    // Tells the task to stop and waits a limited time for its thread (transfers notice at
    // libcurl's next progress call), then deletes it. A task that has not ended by then, or whose
    // own thread calls this (a shut-down from inside one of its callbacks), is cut off from this
    // manager and deletes itself when its thread ends.
    virtual void TerminateTask(CRequestTask* task)
    {
        if (!task) return;
        task->SignalStop();
        task->Disown();
        const uint32_t requestId = task->GetRequestId();
        if (task->StopOrRelease(m_terminateWaitMs))
            delete task;
        else
            QZLOG("Request[%u] still running at shut-down: left to end on its own.\n", requestId);
    }

    virtual void FinishTask(CRequestTask* task)
    {
        if (!task) return;
        task->Stop();
        delete task;
    }

    // The routing callback of the managers' notify records (the WBASE_NOTIFY callback form).
    static int32_t RouteCallback(uint32_t msgId, uintptr_t eventWord, uintptr_t value1, uintptr_t value2,
                                 void* userData)
    {
        if (!userData) return 0;
        if (msgId == WEBREQUEST_NOTIFY_MSG)
            static_cast<CRequestTaskManager*>(userData)->Route(eventWord, value1, value2);
        return 1;
    }

    // Routes one task event to its caller; -1 when the request id is not known.
    int32_t Route(uintptr_t eventWord, uintptr_t value1, uintptr_t value2)
    {
        uint32_t requestId = EventWordRequestId(eventWord);
        uint32_t event = EventWordEvent(eventWord);
        CRequestTask* task = nullptr;
        CallerData data{};
        {
            WBASELIB::WAutoLock guard(&m_taskLock);
            auto it = m_tasks.find(requestId);
            if (it == m_tasks.end()) return -1;
            task = it->second.first;
            data = it->second.second;
            // The end is delivered once: here, or by a shut-down that takes the task first.
            if (event == EVENT_OVER && !m_overClaimed.insert(requestId).second) return 0;
        }
        if (event < EVENT_HEADER || event > EVENT_OVER) return 0;
        // Runs on the task's own thread, so the task stays alive throughout.
        Deliver(task, data, event, value1, value2);
        return 0;
    }

    void OnFinishRefused(uint32_t requestId) override
    {
        CRequestTask* task = nullptr;
        CallerData data{};
        {
            WBASELIB::WAutoLock guard(&m_taskLock);
            auto it = m_tasks.find(requestId);
            if (it == m_tasks.end()) return; // being deleted with the manager, which joins it
            task = it->second.first;
            data = it->second.second;
            m_tasks.erase(it);
            m_overClaimed.erase(requestId);
        }
        QZLOG("Request[%u] finish message refused, retired by its own thread.\n", requestId);
        // Called on the task's thread as its last step: the thread deletes the task when it ends.
        task->SetAutoDelete(true);
        OnTaskRetired(data, false);
    }

    // Tells every running task to stop; their transfers abort at libcurl's next progress call.
    void AbortTasks()
    {
        WBASELIB::WAutoLock guard(&m_taskLock);
        for (auto& entry : m_tasks) entry.second.first->SignalStop();
    }

    size_t TaskCount()
    {
        WBASELIB::WAutoLock guard(&m_taskLock);
        return m_tasks.size();
    }

protected:
    // Stops the loop and every task still running; called by the concrete manager's destructor
    // while its Deliver is still there (a class derived from a concrete manager calls it in its
    // own destructor too, before its part of the object goes). Repeating it does nothing more.
    void Shutdown()
    {
        Stop();
        {
            WBASELIB::WAutoLock guard(&m_taskLock);
            m_closing = true;
        }
        // A task registered just before is being started: it is taken once it runs.
        {
            std::unique_lock<std::mutex> guard(m_startLock);
            m_startDone.wait(guard, [this] { return m_starting == 0; });
        }
        std::map<uint32_t, std::pair<CRequestTask*, CallerData>> tasks;
        std::set<uint32_t> delivered;
        {
            WBASELIB::WAutoLock guard(&m_taskLock);
            tasks.swap(m_tasks);
            delivered.swap(m_overClaimed);
        }
        commonutil::TestPoint("CRequestTaskManager::Shutdown: the tasks are taken");
        // All are told first so that they abort together, then each is awaited.
        for (auto& entry : tasks) entry.second.first->SignalStop();
        for (auto& entry : tasks) {
            TerminateTask(entry.second.first);
            if (!delivered.count(entry.first)) OnTaskAborted(entry.first, entry.second.second);
            OnTaskRetired(entry.second.second, true);
        }
        m_queue.Stop();
    }

    // Registers and starts a task; false (task left to the caller) when the manager is closing.
    bool StartTask(CRequestTask* task, const CallerData& data)
    {
        WBASE_NOTIFY notify{};
        notify.mode = 5;
        notify.callback = &CRequestTaskManager::RouteCallback;
        notify.msgId = WEBREQUEST_NOTIFY_MSG;
        notify.userData = this;
        task->SetNotify(notify, &m_pool, &m_queue, this);
        {
            WBASELIB::WAutoLock guard(&m_taskLock);
            if (m_closing || m_bStop) return false;
            m_tasks[task->GetRequestId()] = std::make_pair(task, data);
            std::lock_guard<std::mutex> starting(m_startLock);
            ++m_starting;
        }
        // Started outside the task lock (a start may wait long for its thread); a shut-down
        // meanwhile waits for the start before it takes the task.
        const bool started = task->Start(true);
        if (!started) {
            WBASELIB::WAutoLock guard(&m_taskLock);
            m_tasks.erase(task->GetRequestId());
            m_overClaimed.erase(task->GetRequestId());
        }
        {
            std::lock_guard<std::mutex> starting(m_startLock);
            if (--m_starting == 0) m_startDone.notify_all();
        }
        return started;
    }

    // StartTask for a task this manager takes over: a task it could not start goes here.
    bool StartOwned(std::unique_ptr<CRequestTask> task, const CallerData& data)
    {
        if (!StartTask(task.get(), data)) return false;
        task.release();  // in the task list: the manager deletes it when it ends
        return true;
    }

    bool IsClosing()
    {
        WBASELIB::WAutoLock guard(&m_taskLock);
        return m_closing || m_bStop;
    }

    virtual void Deliver(CRequestTask* task, const CallerData& data, uint32_t event, uintptr_t value1,
                         uintptr_t value2) = 0;
    // After a task was deleted (or left to its own thread); `aborted` when it was stopped early.
    virtual void OnTaskRetired(const CallerData&, bool) {}
    // A task the shut-down stopped before its end was delivered (the loop no longer runs).
    virtual void OnTaskAborted(uint32_t, const CallerData&) {}

    // Body and length reported with event 3: the answer (followed by a zero byte that the length
    // does not count), or the error text after a failure.
    static void OverBody(CRequestTask* task, const char*& body, size_t& length)
    {
        CRequestOperateImp* op = task->GetOperate();
        body = nullptr;
        length = 0;
        if (!op) return;
        if (task->GetResult() != 0) {
            body = op->GetErrorText();
            length = std::strlen(body);
        } else if (op->GetData()) {
            body = op->GetData();
            length = op->GetReceived();
        }
    }

    int32_t ThreadProcEx() override
    {
        while (!m_bStop) {
            WBASE_MSG* msg = m_queue.GetMsg(50);
            if (!msg) continue;
            if (msg->kind == MSG_TASK_OVER) {
                CRequestTask* task = nullptr;
                CallerData data{};
                {
                    // Taken out of the map before it is deleted: AbortTasks, from another
                    // thread, reaches only tasks that are still in it.
                    WBASELIB::WAutoLock guard(&m_taskLock);
                    auto it = m_tasks.find(msg->requestId);
                    if (it != m_tasks.end()) {
                        task = it->second.first;
                        data = it->second.second;
                        m_tasks.erase(it);
                        m_overClaimed.erase(msg->requestId);
                    }
                }
                if (task) {
                    FinishTask(task);
                    OnTaskRetired(data, false);
                }
            }
            m_pool.Free(msg);
        }
        return 0;
    }

    WBASELIB::WElementAllocator<WBASE_MSG> m_pool;
    WBASELIB::WMsgQueue<WBASE_MSG> m_queue;
    WBASELIB::WLock m_taskLock;
    // Not owners: a task cut off at shut-down deletes itself when its thread ends.
    std::map<uint32_t, std::pair<CRequestTask*, CallerData>> m_tasks;
    // Tasks in the map whose end has been (or is being) delivered to their caller.
    std::set<uint32_t> m_overClaimed;
    bool m_closing = false;
    uint32_t m_terminateWaitMs = kTerminateWaitMs;
    // Starts under way outside the task lock.
    std::mutex m_startLock;
    std::condition_variable m_startDone;
    int m_starting = 0;
};

// What a synchronous caller waits on: released once its task has been retired. Shared, because
// the releasing thread may still be inside Set when the caller returns.
struct SyncCall {
    Respond* respond = nullptr;
    // The answer has been filled in: a shut-down before the task is retired keeps it.
    bool answered = false;
    WBASELIB::WEvent done{true, false};
};

class CSynRequestManager : public CRequestTaskManager<std::shared_ptr<SyncCall>> {
public:
    ~CSynRequestManager() override { Shutdown(); }
    // Blocks until the request is over; the answer is copied into `respond`.
    int32_t Request(const RequestInfo& request, Respond* respond);
    // Starts the request and returns what to wait on; null when nothing was started (the
    // response then holds the result). The manager may go before the wait ends.
    std::shared_ptr<SyncCall> Begin(const RequestInfo& request, Respond* respond);

protected:
    void Deliver(CRequestTask* task, const std::shared_ptr<SyncCall>& call, uint32_t event, uintptr_t value1,
                 uintptr_t value2) override;
    void OnTaskRetired(const std::shared_ptr<SyncCall>& call, bool aborted) override;
};

class CAsynRequestManager : public CRequestTaskManager<WBASE_NOTIFY> {
public:
    ~CAsynRequestManager() override { Shutdown(); }
    uint32_t Request(const RequestInfo& request, const WBASE_NOTIFY& notify);

protected:
    void Deliver(CRequestTask* task, const WBASE_NOTIFY& notify, uint32_t event, uintptr_t value1,
                 uintptr_t value2) override;
};

class CAsynRequestExManager : public CRequestTaskManager<IRespondNotify*> {
public:
    explicit CAsynRequestExManager(IRespondNotify* defaultNotify) : m_defaultNotify(defaultNotify) {}
    ~CAsynRequestExManager() override { Shutdown(); }
    uint32_t Request(const RequestInfo& request, IRespondNotify* notify);
    IRespondNotify* GetDefaultNotify() const { return m_defaultNotify; }

protected:
    void Deliver(CRequestTask* task, IRespondNotify* const& notify, uint32_t event, uintptr_t value1,
                 uintptr_t value2) override;
    // The notify lives until its completion (its owner may free it only then): a request the
    // shut-down aborted completes as aborted, as it would have on a running loop.
    void OnTaskAborted(uint32_t requestId, IRespondNotify* const& notify) override;

private:
    IRespondNotify* m_defaultNotify;
};

} // namespace webrequest
