// A gate in front of calls into an object that another thread may tear down. Calls pass while it
// is open; Close turns new ones away and waits until those already inside have left, so the
// object can be released right after. Close from inside a call (its own thread) does not wait for
// that call, since it could never leave; CloseFromOutside refuses instead, for owners whose
// teardown would free what the outer call still uses.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace commonutil {

class CallGate {
public:
    CallGate() = default;
    CallGate(const CallGate&) = delete;
    CallGate& operator=(const CallGate&) = delete;

    // True, and the caller is inside, when the gate is open.
    bool Enter()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_open) return false;
        ++m_inside[std::this_thread::get_id()];
        return true;
    }

    void Leave()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_inside.find(std::this_thread::get_id());
        if (it == m_inside.end()) return;
        if (--it->second == 0) m_inside.erase(it);
        m_left.notify_all();
    }

    void Close()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_open = false;
        const std::thread::id self = std::this_thread::get_id();
        m_left.wait(guard, [&] { return m_inside.empty() || (m_inside.size() == 1 && m_inside.count(self)); });
    }

    // As Close, when the calling thread is inside no call: false (the gate left open) otherwise.
    bool CloseFromOutside()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_inside.count(std::this_thread::get_id())) return false;
        m_open = false;
        m_left.wait(guard, [&] { return m_inside.empty(); });
        return true;
    }

    // Whether the calling thread is inside a call.
    bool InsideHere()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_inside.count(std::this_thread::get_id()) != 0;
    }

    void Open()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = true;
    }

    // Enters on construction (when open) and leaves on destruction.
    class Pass {
    public:
        explicit Pass(CallGate& gate) : m_gate(gate), m_entered(gate.Enter()) {}
        ~Pass()
        {
            if (m_entered) m_gate.Leave();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return m_entered; }

    private:
        CallGate& m_gate;
        bool m_entered;
    };

private:
    std::mutex m_lock;
    std::condition_variable m_left;
    bool m_open = true;
    std::map<std::thread::id, int> m_inside; // threads inside, with their nesting depth
};

} // namespace commonutil
