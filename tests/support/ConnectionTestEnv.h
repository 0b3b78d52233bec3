// The framework loaded from the build folder with the thread-pump and connection components, the
// connection and pump factory taken from it as the application object takes them, and an owner
// pump (a thread pump) with its client, for tests that open real sessions. Optionally the SDK's
// log module is opened and the log centre captured for the test.
#pragma once

#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/QzCLogUtil.h"
#include "FrameWork.h"
#include "FrameworkTestEnv.h"
#include "KorvaneTestControl.h"
#include "MsgPump.h"
#include "XvpConnection.h"

#include <string>

namespace vyntest {

class ConnectionEnv {
    // First member: made before the framework loads, removed after it is gone.
    TempDir m_configDir;

public:
    enum class Log { Off, Capture };

    explicit ConnectionEnv(const std::string& tag, Log log = Log::Off) : m_configDir(tag), m_log(log)
    {
        if (LoadFramework(m_configDir.Path(), "libThreadPump.so;libXvpTransport.so;", &m_framework) != S_OK ||
            !m_framework)
            return;
        if (m_log == Log::Capture) {
            InitLogUtil(m_framework, 1);
            control = GetKorvaneTestControl();
            if (control) control->SetCapture(true);
        }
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

    ~ConnectionEnv()
    {
        owner.Detach();
        if (pumps && m_ownerPump) pumps->DestroyMsgPump(&m_ownerPump);
        if (pumps) pumps->Release();
        if (connection) {
            connection->Shutdown();
            connection->Release();
        }
        if (control) {
            control->SetCapture(false);
            control->TakeCapturedLines();
        }
        if (m_log == Log::Capture) ResetLogUtil();
        if (m_framework) m_framework->Release();
        FWUnInitFrameWork();
    }

    ConnectionEnv(const ConnectionEnv&) = delete;
    ConnectionEnv& operator=(const ConnectionEnv&) = delete;

    bool Ready() const { return connection && pumps && owner.GetMsgPump() && (m_log == Log::Off || control); }
    threadpump::IMsgPump* OwnerPump() const { return m_ownerPump; }

    // Every line of the SDK's module written since the last call (with Log::Capture).
    std::string TakeLog()
    {
        std::string text;
        if (control)
            for (const std::string& line : TakeSdkLogLines(control)) text += line;
        return text;
    }

    avcore::IXvpConnection* connection = nullptr;
    threadpump::IMsgPumpFactory* pumps = nullptr;
    IKorvaneTestControl* control = nullptr; // with Log::Capture
    MsgPumpClient owner;

private:
    Log m_log;
    IUnknown* m_framework = nullptr;
    threadpump::IMsgPump* m_ownerPump = nullptr;
};

} // namespace vyntest
