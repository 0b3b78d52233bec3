/*
 * Runs a list of steps one after another on its own thread, driven by queued messages. Start
 * queues kRunFirst; each step reports through OnWorkFlowCompleted, which queues kRunNext or
 * kFinish, so a step may finish long after its start call returned. kFinish tells the steps that
 * the run finished or was cancelled and ends the loop, after which the completion callback runs on
 * the engine thread. Start and a waiting Stop join that thread, so both are refused when called on
 * it.
 */
#include "CommonUtil/WorkFlowEngine.h"

#include "CommonUtil/QzCLogUtil.h"

#include <new>
#include <system_error>

namespace commonutil {

WorkFlowEngine::~WorkFlowEngine()
{
    // The thread must have ended before the steps and the callback go, because the loop uses both.
    Stop(true);
    ClearWorkFlow();
    m_callback = nullptr;
}

uint32_t WorkFlowEngine::AddWorkFlow(int32_t positionId, std::shared_ptr<IWorkFlow> step)
{
    WBASELIB::WAutoLock guard(&m_lock);
    uint32_t id = m_nextId.fetch_add(1);
    std::shared_ptr<WorkFlowWithInterface> wrapper(new (std::nothrow) WorkFlowWithInterface(id, std::move(step)));
    if (!wrapper) return 0;

    if (positionId == kPositionEnd || m_steps.empty()) {
        m_steps.push_back(wrapper);
    } else if (positionId == kPositionFront) {
        m_steps.push_front(wrapper);
    } else {
        auto it = m_steps.begin();
        while (it != m_steps.end() && (*it)->GetId() != static_cast<uint32_t>(positionId)) ++it;
        // The new step goes in front of the one with the given id. An id that is not found leaves
        // the iterator at the end, so the step is appended.
        m_steps.insert(it, wrapper);
    }
    return id;
}

void WorkFlowEngine::ClearWorkFlow()
{
    WBASELIB::WAutoLock guard(&m_lock);
    m_steps.clear();
    // Clearing invalidates the iterator. At the end position, a kRunNext that arrives later finds
    // no step and finishes the run.
    m_current = m_steps.end();
}

bool WorkFlowEngine::OnEngineThread() const
{
    return m_threadId.load() == std::this_thread::get_id();
}

bool WorkFlowEngine::Start(CompletionCallback callback)
{
    if (OnEngineThread()) {
        // Starting again would mean waiting for this very thread to end.
        QZLOG("WorkFlowEngine::Start refused on the engine's own thread.\n");
        return false;
    }
    // Also joins the thread of a run that has already ended; assigning to a std::thread that is
    // still joinable would terminate the process.
    Stop(true);
    {
        WBASELIB::WAutoLock guard(&m_lock);
        if (m_steps.empty()) return false;
    }
    m_stopOnFailure = 1;
    m_callback = std::move(callback);
    m_allOk = true;
    // Set before the thread exists, because a short run may clear it again before the constructor
    // below returns.
    m_threadAlive = true;
    try {
        m_thread = std::thread(&WorkFlowEngine::ThreadLoop, this);
    } catch (const std::system_error& e) {
        QZLOG("WorkFlowEngine::Start could not start the engine thread: %s.\n", e.what());
        m_threadAlive = false;
        return false;
    }
    // Stored here and by the thread itself, so OnEngineThread answers correctly whichever side
    // gets there first.
    m_threadId = m_thread.get_id();
    PostMsg(kRunFirst, 0);
    return true;
}

int32_t WorkFlowEngine::Stop(bool wait)
{
    if (wait && OnEngineThread()) {
        QZLOG("WorkFlowEngine::Stop with wait refused on the engine's own thread.\n");
        return kStopRefused;
    }

    int32_t previous = m_state;
    // Also before the first step has begun: the engine thread then starts it and cancels at once,
    // instead of a waiting Stop hanging on a step that nobody cancels.
    if (m_threadAlive) PostMsg(kFinish, kCancelled);
    // Without waiting, the thread is left to end by itself and is joined by a later Start, waiting
    // Stop or the destructor.
    if (!wait) return 0;

    if (m_thread.joinable()) m_thread.join();
    m_threadId = std::thread::id();
    // Removes messages posted after the loop did its own draining, for example by a Stop(false)
    // from the callback. A left-over kFinish would cancel the next run.
    DrainQueue();
    m_state = kIdle;
    return previous;
}

// Only records the result and posts, so the next step starts from the engine's loop and not inside
// the call of the step that reports.
void WorkFlowEngine::OnWorkFlowCompleted(bool ok, int32_t code, int32_t /*parameter*/)
{
    if (!ok) m_allOk = false;
    m_lastCode = code;
    if (ok)
        PostMsg(kRunNext, 0);
    else
        PostMsg(kFinish, kFailed);
}

void WorkFlowEngine::PostMsg(uint32_t type, int32_t parameter)
{
    Msg* msg = m_pool.Alloc();
    if (!msg) return;
    msg->type = type;
    msg->parameter = parameter;
    if (!m_queue.PutMsg(msg)) m_pool.Free(msg);
}

void WorkFlowEngine::DrainQueue()
{
    while (Msg* msg = m_queue.GetMsg(0)) m_pool.Free(msg);
}

void WorkFlowEngine::ThreadLoop()
{
    m_threadId = std::this_thread::get_id();
    int32_t finishReason = -1;
    bool running = true;
    while (running) {
        Msg* msg = m_queue.GetMsg(WBASELIB::INFINITE);
        if (!msg) break;
        uint32_t type = msg->type;
        int32_t parameter = msg->parameter;
        // The message goes back to the pool here, so its fields are copied out first.
        m_pool.Free(msg);

        switch (type) {
        case kRunFirst: {
            WBASELIB::WAutoLock guard(&m_lock);
            if (m_steps.empty()) {
                running = false;
                break;
            }
            m_current = m_steps.begin();
            m_state = kRunning;
            if (!(*m_current)->OnWorkFlowExcute(this)) {
                m_allOk = false;
                PostMsg(kFinish, kFailed);
            }
            break;
        }
        case kRunNext: {
            if (m_state != kRunning) break;
            // Holds its own reference, so the step can run without the lock and stays alive if the
            // list is cleared meanwhile.
            std::shared_ptr<WorkFlowWithInterface> step;
            {
                WBASELIB::WAutoLock guard(&m_lock);
                if (m_current != m_steps.end()) ++m_current;
                if (m_current != m_steps.end()) step = *m_current;
            }
            if (!step) {
                PostMsg(kFinish, kReachedEnd);
            } else if (!step->OnWorkFlowExcute(this)) {
                // A step that cannot start fails the run like the first one does.
                m_allOk = false;
                PostMsg(kFinish, kFailed);
            }
            break;
        }
        case kFinish: {
            finishReason = parameter;
            if (parameter == kReachedEnd) {
                // Works on a copy so the steps are told without the lock held and a change to the
                // list cannot disturb the loop.
                std::list<std::shared_ptr<WorkFlowWithInterface>> steps;
                {
                    WBASELIB::WAutoLock guard(&m_lock);
                    steps = m_steps;
                }
                for (auto& step : steps) step->OnWorkFlowFinished();
                m_state = kDone;
            } else {
                WBASELIB::WAutoLock guard(&m_lock);
                for (auto& step : m_steps) step->OnWorkFlowCancel();
            }
            running = false;
            break;
        }
        default:
            break;
        }
    }

    DrainQueue();
    if (m_callback) {
        bool reachedEnd = finishReason == kReachedEnd;
        bool allOk = m_allOk;
        m_callback(reachedEnd, allOk);
    }
    // Reset only after the callback, which still sees the state the run ended in.
    m_state = kIdle;
    m_threadAlive = false;
}

} // namespace commonutil
