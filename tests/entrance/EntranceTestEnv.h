// The framework loaded from the build folder with the thread-pump and connection components, the
// connection and pump factory taken from it as the application object takes them, an application
// pump with its client, and the log centre captured for the test.
#pragma once

#include "CommonUtil/FrameWorkLoader.h"
#include "CommonUtil/MsgPumpClient.h"
#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"
#include "FrameWork.h"
#include "KorvaneTestControl.h"
#include "MsgPump.h"
#include "TestWait.h"
#include "XvpConnection.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace entrancetest {

inline std::string ProgramDir()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return "./";
    path[n] = '\0';
    std::string dir(path);
    return dir.substr(0, dir.rfind('/') + 1);
}

using vyntest::WaitUntil;

class Env {
public:
    Env()
    {
        char pattern[] = "/tmp/vyn_entrance_XXXXXX";
        if (const char* made = mkdtemp(pattern)) m_configDir = made;
        std::u16string list = commonutil::ToUtf16(ProgramDir() + ";");
        std::u16string config = commonutil::ToUtf16(m_configDir);
        if (FWLoadFrameWorkFromPathList(0, list.c_str(), config.c_str(), &m_framework,
                                        "libThreadPump.so;libXvpTransport.so;", 0) != S_OK ||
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
        if (m_configDir.size() > 5) (void)std::system(("rm -rf '" + m_configDir + "'").c_str());
    }

    bool Ready() const { return connection && pumps && app.GetMsgPump() && control; }

    // Every line of the SDK's module written since the last call.
    std::string TakeLog()
    {
        std::string text;
        for (const KorvaneLogLine& line : control->TakeCapturedLines())
            if (line.module == "Tessaly") text += line.text;
        return text;
    }

    avcore::IXvpConnection* connection = nullptr;
    threadpump::IMsgPumpFactory* pumps = nullptr;
    IKorvaneTestControl* control = nullptr;
    MsgPumpClient app;

private:
    IUnknown* m_framework = nullptr;
    threadpump::IMsgPump* m_appPump = nullptr;
    std::string m_configDir;
};

} // namespace entrancetest
