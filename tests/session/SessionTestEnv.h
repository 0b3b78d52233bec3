// What the session tests and the benchmark share: the framework loaded from the build folder with
// the thread-pump and connection components, the pump factory and connection taken from it the
// way the application object does, and an owner pump whose client the processors deliver to.
#pragma once

#include "ConnectionTestEnv.h"
#include "session/ServerMsgProcessor.h"
#include "TestWait.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace sessiontest {

// Framework, connection component, pump factory and an owner pump with its client.
class SessionEnv : public vyntest::ConnectionEnv {
public:
    SessionEnv() : ConnectionEnv("session") {}
};

// One delivered event, copied out of the SessionData.
struct Event {
    int type;
    uint32_t session;
    uint32_t cmdId;
    std::shared_ptr<meetingcore::SessionMsg> message;
    uint32_t bytes = 0;
};

// Collects the events a handler receives, for the test thread to wait on.
class EventLog {
public:
    meetingcore::SessionHandler Handler()
    {
        return [this](int type, meetingcore::SessionData* data) { Add(type, data); };
    }
    void Add(int type, meetingcore::SessionData* data)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(Event{type, data->session, data->cmdId, data->message, data->bytes});
        m_changed.notify_all();
    }
    bool WaitFor(size_t count, int seconds = vyntest::kWaitSeconds)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_events.size() >= count; });
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

} // namespace sessiontest
