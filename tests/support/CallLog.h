// What a test double heard, one text per call, in order; safe across threads.
#pragma once

#include "TestWait.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace vyntest {

class CallLog {
public:
    void Add(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(call);
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> calls;
        calls.swap(m_calls);
        return calls;
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    int Count(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<int>(std::count(m_calls.begin(), m_calls.end(), call));
    }
    // Waits (the shared time-out) until `call` was heard `times` times.
    bool WaitFor(const std::string& call, int times = 1)
    {
        return WaitUntil([&] { return Count(call) >= times; });
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

} // namespace vyntest
