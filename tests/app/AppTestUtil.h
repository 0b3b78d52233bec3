// Shared by the application tests: temporary folders and a framework core loaded from the build
// folder with the SDK's own component list.
#pragma once

#include "AppComponentList.h"
#include "CommonUtil/FrameWorkLoader.h"
#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"
#include "ConfigCenter.h"
#include "FrameWork.h"
#include "KorvaneTestControl.h"
#include "TestWait.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace apptest {

inline std::string ProgramDir()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return "./";
    path[n] = '\0';
    std::string dir(path);
    return dir.substr(0, dir.rfind('/') + 1);
}

class TempDir {
public:
    explicit TempDir(const char* tag)
    {
        std::string pattern = std::string("/tmp/vyn_app_") + tag + "_XXXXXX";
        char* made = mkdtemp(&pattern[0]);
        if (made) m_path = made;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (m_path.size() > 5) std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }
    std::u16string Wide() const { return commonutil::ToUtf16(m_path); }

private:
    std::string m_path;
};

inline bool CoreIsLoaded()
{
    void* core = dlopen("libKorvane32.so", RTLD_NOW | RTLD_NOLOAD);
    if (core) dlclose(core);
    return core != nullptr;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool HasLine(const std::vector<KorvaneLogLine>& lines, const std::string& text)
{
    for (const KorvaneLogLine& line : lines)
        if (line.text.find(text) != std::string::npos) return true;
    return false;
}

// The core loaded with the SDK's component list, the SDK's log module open and its lines captured.
class FrameworkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::u16string list = commonutil::ToUtf16(ProgramDir() + ";");
        IUnknown* framework = nullptr;
        HRESULT hr = FWLoadFrameWorkFromPathList(0, list.c_str(), m_dir.Wide().c_str(), &framework,
                                                 meetingcore::AppComponentList().c_str(), 0);
        ASSERT_EQ(hr, S_OK);
        ASSERT_NE(framework, nullptr);
        void* factory = nullptr;
        ASSERT_EQ(framework->QueryInterface(IID_IComponentFactory, &factory), S_OK);
        framework->Release();
        m_factory = static_cast<IComponentFactory*>(factory);
        void* center = nullptr;
        ASSERT_EQ(m_factory->QueryInterface(IID_IConfigCenter, &center), S_OK);
        m_center = static_cast<IConfigCenter*>(center);
        m_control = GetKorvaneTestControl();
        ASSERT_NE(m_control, nullptr);
        m_control->SetCapture(true);
        ASSERT_TRUE(InitLogUtil(m_factory, 1));
    }

    void TearDown() override
    {
        if (m_control) {
            m_control->ClearFailures();
            m_control->SetCapture(false);
        }
        if (m_center) m_center->Release();
        if (m_factory) m_factory->Release();
        ResetLogUtil();
        FWUnInitFrameWork();
    }

    std::vector<KorvaneLogLine> Lines() { return m_control->TakeCapturedLines(); }

    TempDir m_dir{"fw"};
    IComponentFactory* m_factory = nullptr;
    IConfigCenter* m_center = nullptr;
    IKorvaneTestControl* m_control = nullptr;
};

} // namespace apptest
