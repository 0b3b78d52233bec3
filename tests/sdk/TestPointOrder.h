// Puts two threads' steps in one order: the first thread that reaches a named point waits there
// until another named point has been reached (by any thread). A row about a window between two
// steps of one thread lets the other thread through exactly there.
#pragma once

#include "CommonUtil/TestPoint.h"
#include "TestWait.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sdktest {

class TestPointOrder {
public:
    static TestPointOrder& The()
    {
        static TestPointOrder order;
        return order;
    }
    // Each pair: the first thread at `first` waits until `then` was reached.
    void Arm(const std::vector<std::pair<std::string, std::string>>& waits)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_waits.clear();
            for (const auto& wait : waits) m_waits[wait.first] = wait.second;
            m_reached.clear();
            m_expired.clear();
            m_armed = true;
        }
        commonutil::SetTestPointHandler([](const char* point) { The().Reach(point); });
    }
    bool WaitReached(const std::string& point)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(vyntest::kWaitSeconds),
                                  [&] { return m_reached.count(point) > 0; });
    }
    // The points whose wait ran out before the point they waited for came: the order was not
    // the one asked for.
    std::vector<std::string> Expired()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_expired;
    }
    // Lets every waiting thread go and takes the handler away.
    void Disarm()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_armed = false;
        }
        m_changed.notify_all();
        commonutil::SetTestPointHandler(nullptr);
    }

private:
    void Reach(const char* at)
    {
        const std::string point(at);
        std::unique_lock<std::mutex> guard(m_lock);
        if (!m_armed) return;
        const bool first = m_reached.insert(point).second;
        m_changed.notify_all();
        auto wait = m_waits.find(point);
        if (!first || wait == m_waits.end()) return;
        const std::string then = wait->second;
        // Bounded, so that an order that never comes fails the test instead of hanging it.
        if (!m_changed.wait_for(guard, std::chrono::seconds(vyntest::kWaitSeconds),
                                [&] { return !m_armed || m_reached.count(then) > 0; }))
            m_expired.push_back(point);
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::string, std::string> m_waits;
    std::set<std::string> m_reached;
    std::vector<std::string> m_expired;
    bool m_armed = false;
};

} // namespace sdktest
