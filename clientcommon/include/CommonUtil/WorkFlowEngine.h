// Runs an ordered list of steps one after another on a thread of its own. A step is started by
// the engine and reports later, from any thread, through IWorkFlowCompletedNotify; at the end
// every step learns whether the whole run finished or was cancelled, then the owner's callback runs.
#pragma once

#include "CommonUtil/WLock.h"
#include "CommonUtil/WMsgQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace commonutil {

class IWorkFlowCompletedNotify {
public:
    virtual void OnWorkFlowCompleted(bool ok, int32_t code, int32_t parameter) = 0;

protected:
    virtual ~IWorkFlowCompletedNotify() = default;
};

class IWorkFlow {
public:
    virtual ~IWorkFlow() = default;
    // True: the step has started and will report through `notify`. False: it could not start.
    virtual bool OnWorkFlowExcute(IWorkFlowCompletedNotify* notify) = 0;
    virtual void OnWorkFlowCancel() = 0;
    virtual void OnWorkFlowFinished() {}
};

// How the engine holds a step.
class WorkFlowWrapper {
public:
    virtual ~WorkFlowWrapper() = default;
    virtual bool OnWorkFlowExcute(IWorkFlowCompletedNotify*) { return false; }
    virtual void OnWorkFlowCancel() {}
    virtual void OnWorkFlowFinished() {}
};

class WorkFlowWithInterface : public WorkFlowWrapper {
public:
    WorkFlowWithInterface(uint32_t id, std::shared_ptr<IWorkFlow> step)
        : m_id(id), m_step(step.get()), m_owner(std::move(step))
    {
    }

    uint32_t GetId() const { return m_id; }

    bool OnWorkFlowExcute(IWorkFlowCompletedNotify* notify) override
    {
        return m_step ? m_step->OnWorkFlowExcute(notify) : false;
    }
    void OnWorkFlowCancel() override
    {
        if (m_step) m_step->OnWorkFlowCancel();
    }
    void OnWorkFlowFinished() override
    {
        if (m_step) m_step->OnWorkFlowFinished();
    }

private:
    uint32_t m_id;
    IWorkFlow* m_step;
    std::shared_ptr<IWorkFlow> m_owner;
};

class WorkFlowEngine : public IWorkFlowCompletedNotify {
public:
    struct Msg {
        uint32_t type;
        int32_t parameter;
        Msg* next;
    };

    enum MsgType : uint32_t { kRunFirst = 0, kRunNext = 1, kFinish = 2 };
    // Parameter of a finish message.
    enum FinishReason : int32_t { kCancelled = 0, kFailed = 1, kReachedEnd = 2 };
    enum State : int32_t { kIdle = 0, kRunning = 1, kDone = 2 };

    // Position ids of AddWorkFlow.
    static constexpr int32_t kPositionFront = 0;
    static constexpr int32_t kPositionEnd = -1;

    // Returned by Stop when it is asked to wait on the engine's own thread.
    static constexpr int32_t kStopRefused = -1;

    // (reached end, all ok)
    using CompletionCallback = std::function<void(bool& reachedEnd, bool& allOk)>;

    WorkFlowEngine() = default;
    ~WorkFlowEngine() override;
    WorkFlowEngine(const WorkFlowEngine&) = delete;
    WorkFlowEngine& operator=(const WorkFlowEngine&) = delete;

    // Wraps the step under the next id and inserts it: at the end for kPositionEnd or an empty
    // list, first for kPositionFront, else before the step with that id (at the end when none
    // has it). Returns the new id, 0 when no wrapper could be made.
    uint32_t AddWorkFlow(int32_t positionId, std::shared_ptr<IWorkFlow> step);
    // Empties the step list; owners do so (after Stop) before adding the steps of a new run.
    void ClearWorkFlow();

    // Stops a previous run (waiting for it), then runs the steps. False for an empty list, and
    // when called on the engine's own thread (it would have to wait for itself).
    bool Start(CompletionCallback callback);
    // Posts a cancel while the engine thread is alive. With `wait`, also waits for the thread
    // and returns the state it found (kStopRefused on the engine's own thread); else returns 0.
    int32_t Stop(bool wait);

    void OnWorkFlowCompleted(bool ok, int32_t code, int32_t parameter) override;

    void SetStopOnFailure(bool stop) { m_stopOnFailure = stop ? 1 : 0; }
    int32_t GetState() const { return m_state; }
    int32_t GetLastCode() const { return m_lastCode; }
    bool IsAllOk() const { return m_allOk; }

private:
    void PostMsg(uint32_t type, int32_t parameter);
    void DrainQueue();
    void ThreadLoop();
    bool OnEngineThread() const;

    uint8_t m_stopOnFailure = 0;
    CompletionCallback m_callback;
    std::atomic<uint32_t> m_nextId{1};
    std::atomic<int32_t> m_state{kIdle};
    WBASELIB::WMsgQueue<Msg> m_queue;
    WBASELIB::WElementAllocator<Msg> m_pool;
    WBASELIB::WLock m_lock;
    std::thread m_thread;
    std::list<std::shared_ptr<WorkFlowWithInterface>> m_steps;
    std::list<std::shared_ptr<WorkFlowWithInterface>>::iterator m_current = m_steps.end();
    std::atomic<bool> m_allOk{false};
    std::atomic<int32_t> m_lastCode{0};
    // From Start until the engine thread's last action; a cancel is posted only then.
    std::atomic<bool> m_threadAlive{false};
    std::atomic<std::thread::id> m_threadId{};
};

} // namespace commonutil
