// Runs a function on a QObject's thread from another thread and waits for it, at most a
// time-out; cancel() ends every wait at once and keeps later calls from running, so the waiting
// thread can be joined while that QObject's thread waits for it. The QObject outlives this.
#pragma once

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class GuiThreadCall {
public:
    explicit GuiThreadCall(QObject* context) : m_context(context) {}
    ~GuiThreadCall() { cancel(); }

    // Whether `fn` ran; it did not when the time-out passed or cancel() came first (it then never
    // runs). `fn` must own what it touches: it may still run after a time-out has given it up.
    bool run(std::function<void()> fn, std::chrono::milliseconds timeout);
    void cancel();

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        bool started = false;
        bool done = false;
        bool abandoned = false;
    };
    QObject* m_context;
    std::mutex m_lock;
    bool m_cancelled = false;
    std::shared_ptr<State> m_current;
};
