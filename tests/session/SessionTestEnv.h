// What the session tests and the benchmark share: the framework loaded from the build folder with
// the thread-pump and connection components, the pump factory and connection taken from it the
// way the application object does, and an owner pump whose client the processors deliver to.
#pragma once

#include "CommonUtil/FrameWorkLoader.h"
#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/TextConvert.h"
#include "FrameWork.h"
#include "MsgPump.h"
#include "ServerMsgProcessor.h"
#include "TestWait.h"
#include "XvpConnection.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace sessiontest {

inline std::string ProgramDir()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return "./";
    path[n] = '\0';
    std::string dir(path);
    return dir.substr(0, dir.rfind('/') + 1);
}

// Framework, connection component, pump factory and an owner pump with its client.
class SessionEnv {
public:
    SessionEnv()
    {
        char pattern[] = "/tmp/vyn_session_XXXXXX";
        if (const char* made = mkdtemp(pattern)) m_configDir = made;
        std::u16string list = commonutil::ToUtf16(ProgramDir() + ";");
        std::u16string config = commonutil::ToUtf16(m_configDir);
        if (FWLoadFrameWorkFromPathList(0, list.c_str(), config.c_str(), &m_framework,
                                        "libThreadPump.so;libXvpTransport.so;", 0) != S_OK ||
            !m_framework)
            return;
        void* object = nullptr;
        if (m_framework->QueryInterface(avcore::IID_IXvpConnection, &object) >= 0)
            connection = static_cast<avcore::IXvpConnection*>(object);
        auto* factory = dynamic_cast<IComponentFactory*>(m_framework);
        object = nullptr;
        if (factory && factory->CreateComponent(threadpump::CLSID_MsgPumpFactory, threadpump::IID_IMsgPumpFactory,
                                                nullptr, &object) >= 0)
            pumps = static_cast<threadpump::IMsgPumpFactory*>(object);
        if (pumps && pumps->CreateMsgPump(threadpump::MSGPUMP_KIND_THREAD, &m_ownerPump))
            owner.Attach(m_ownerPump, nullptr);
    }

    ~SessionEnv()
    {
        owner.Detach();
        if (pumps && m_ownerPump) pumps->DestroyMsgPump(&m_ownerPump);
        if (pumps) pumps->Release();
        if (connection) {
            connection->Shutdown();
            connection->Release();
        }
        if (m_framework) m_framework->Release();
        FWUnInitFrameWork();
        if (m_configDir.size() > 5) (void)std::system(("rm -rf '" + m_configDir + "'").c_str());
    }

    bool Ready() const { return connection && pumps && owner.GetMsgPump(); }
    threadpump::IMsgPump* OwnerPump() const { return m_ownerPump; }

    avcore::IXvpConnection* connection = nullptr;
    threadpump::IMsgPumpFactory* pumps = nullptr;
    MsgPumpClient owner;

private:
    IUnknown* m_framework = nullptr;
    threadpump::IMsgPump* m_ownerPump = nullptr;
    std::string m_configDir;
};

// One delivered event, copied out of the SessionData.
struct Event {
    int type;
    uint32_t session;
    uint32_t cmdId;
    std::shared_ptr<meetingcore::SessionMsg> message;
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
        m_events.push_back(Event{type, data->session, data->cmdId, data->message});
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
