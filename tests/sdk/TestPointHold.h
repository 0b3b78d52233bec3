// Holds the first thread that reaches a named test point until the test lets it go, and tells
// when another named point is reached (or the test says so itself): a row that races the code
// it tests puts the one interleaving it is about in place.
#pragma once

#include "CommonUtil/TestPoint.h"
#include "TestWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace sdktest {

class TestPointHold {
public:
    static TestPointHold& The()
    {
        static TestPointHold hold;
        return hold;
    }
    // The next thread that reaches `hold` waits there until Release; reaching `notice` (if
    // given) is recorded for WaitNoticed.
    void Arm(const std::string& hold, const std::string& notice = "")
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_hold = hold;
            m_notice = notice;
            m_armed = true;
            m_held = m_released = m_noticed = false;
        }
        commonutil::SetTestPointHandler([](const char* point) { The().Reach(point); });
    }
    bool WaitHeld() { return WaitFor([this] { return m_held; }); }
    bool WaitNoticed() { return WaitFor([this] { return m_noticed; }); }
    void Notice()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_noticed = true;
        }
        m_changed.notify_all();
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_released = true;
        }
        m_changed.notify_all();
    }
    // Lets a held thread go and takes the handler away.
    void Disarm()
    {
        Release();
        commonutil::SetTestPointHandler(nullptr);
    }

private:
    template <typename Pred>
    bool WaitFor(Pred pred)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(vyntest::kWaitSeconds), pred);
    }
    void Reach(const char* point)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        if (!m_notice.empty() && m_notice == point) {
            m_noticed = true;
            m_changed.notify_all();
            return;
        }
        if (!m_armed || m_hold != point) return;
        m_armed = false;
        m_held = true;
        m_changed.notify_all();
        // Bounded, so that a test that never lets go fails here instead of hanging.
        EXPECT_TRUE(m_changed.wait_for(guard, std::chrono::seconds(vyntest::kWaitSeconds), [this] { return m_released; }))
            << "held at \"" << point << "\" past the wait";
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_hold;
    std::string m_notice;
    bool m_armed = false;
    bool m_held = false;
    bool m_released = false;
    bool m_noticed = false;
};

} // namespace sdktest
