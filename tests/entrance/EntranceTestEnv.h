// The framework loaded from the build folder with the thread-pump and connection components, the
// connection and pump factory taken from it as the application object takes them, an application
// pump with its client, and the log centre captured for the test.
#pragma once

#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/QzCLogUtil.h"
#include "FrameWork.h"
#include "FrameworkTestEnv.h"
#include "KorvaneTestControl.h"
#include "MsgPump.h"
#include "XvpConnection.h"

#include <string>

namespace entrancetest {

using vyntest::WaitUntil;

class Env {
    // First member: made before the framework loads, removed after it is gone.
    vyntest::TempDir m_configDir{"entrance"};

public:
    Env()
    {
        if (vyntest::LoadFramework(m_configDir.Path(), "libThreadPump.so;libXvpTransport.so;", &m_framework) != S_OK ||
            !m_framework)
            return;
        InitLogUtil(m_framework, 1);
        control = GetKorvaneTestControl();
        if (control) control->SetCapture(true);
        void* object = nullptr;
        if (m_framework->QueryInterface(avcore::IID_IXvpConnection, &object) >= 0)
            connection = static_cast<avcore::IXvpConnection*>(object);
        auto* factory = dynamic_cast<IComponentFactory*>(m_framework);
        object = nullptr;
        if (factory && factory->CreateComponent(threadpump::CLSID_MsgPumpFactory, threadpump::IID_IMsgPumpFactory,
                                                nullptr, &object) >= 0)
            pumps = static_cast<threadpump::IMsgPumpFactory*>(object);
        if (pumps && pumps->CreateMsgPump(threadpump::MSGPUMP_KIND_THREAD, &m_appPump))
            app.Attach(m_appPump, nullptr);
    }

    ~Env()
    {
        app.Detach();
        if (pumps && m_appPump) pumps->DestroyMsgPump(&m_appPump);
        if (pumps) pumps->Release();
        if (connection) {
            connection->Shutdown();
            connection->Release();
        }
        if (control) {
            control->SetCapture(false);
            control->TakeCapturedLines();
        }
        ResetLogUtil();
        if (m_framework) m_framework->Release();
        FWUnInitFrameWork();
    }

    bool Ready() const { return connection && pumps && app.GetMsgPump() && control; }

    // Every line of the SDK's module written since the last call.
    std::string TakeLog()
    {
        std::string text;
        for (const std::string& line : vyntest::TakeSdkLogLines(control)) text += line;
        return text;
    }

    avcore::IXvpConnection* connection = nullptr;
    threadpump::IMsgPumpFactory* pumps = nullptr;
    IKorvaneTestControl* control = nullptr;
    MsgPumpClient app;

private:
    IUnknown* m_framework = nullptr;
    threadpump::IMsgPump* m_appPump = nullptr;
};

} // namespace entrancetest
