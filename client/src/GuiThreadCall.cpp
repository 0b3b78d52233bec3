/*
 * Each run shares a State between the waiting thread and the queued call, so whichever side
 * finishes last still finds it alive.
 */
#include "GuiThreadCall.h"

#include <QMetaObject>

bool GuiThreadCall::run(std::function<void()> fn, std::chrono::milliseconds timeout)
{
    auto state = std::make_shared<State>();
    {
        // Held until the call is queued: cancel either comes first and is seen here, or finds this
        // state in m_current.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_cancelled || !m_context) return false;
        m_current = state;
        QMetaObject::invokeMethod(
            m_context,
            [state, fn = std::move(fn)] {
                {
                    // Checked and marked under one lock, so a call given up before its start is
                    // skipped for good.
                    std::lock_guard<std::mutex> guard(state->lock);
                    if (state->abandoned) return;
                    state->started = true;
                }
                fn();
                std::lock_guard<std::mutex> guard(state->lock);
                state->done = true;
                state->changed.notify_all();
            },
            Qt::QueuedConnection);
    }
    std::unique_lock<std::mutex> hold(state->lock);
    state->changed.wait_for(hold, timeout, [&] { return state->done || state->abandoned; });
    const bool ran = state->done;
    // Not started: it never will. Started: it finishes on its own, touching only what it owns.
    if (!ran) state->abandoned = true;
    return ran;
}

void GuiThreadCall::cancel()
{
    std::shared_ptr<State> current;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_cancelled = true;
        current = std::move(m_current);
    }
    if (!current) return;
    // Wakes the waiter even while fn is running; run then returns false although fn still
    // finishes.
    std::lock_guard<std::mutex> guard(current->lock);
    current->abandoned = true;
    current->changed.notify_all();
}
