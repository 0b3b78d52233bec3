// Shared by the framework tests: where the build put the programs, and a framework loaded for one
// test with a component list and a fresh configuration folder.
#pragma once

#include "CommonUtil/FrameWorkLoader.h"
#include "CommonUtil/TextConvert.h"
#include "FrameWork.h"
#include "KorvaneTestControl.h"

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fwtest {

inline std::string ProgramDir()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return "./";
    path[n] = '\0';
    std::string dir(path);
    return dir.substr(0, dir.rfind('/') + 1);
}

inline std::string MakeTempDir(const char* tag)
{
    std::string pattern = std::string("/tmp/vyn_") + tag + "_XXXXXX";
    char* made = mkdtemp(&pattern[0]);
    return made ? std::string(made) : std::string();
}

inline void RemoveTree(const std::string& path)
{
    if (path.size() < 6) return;
    std::string command = "rm -rf '" + path + "'";
    (void)std::system(command.c_str());
}

inline bool CoreIsLoaded()
{
    void* core = dlopen("libKorvane32.so", RTLD_NOW | RTLD_NOLOAD);
    if (core) dlclose(core);
    return core != nullptr;
}

inline int ThreadCount()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

// Loads the real core from the build folder with `components`, logging under a fresh folder.
class LoadedFramework : public ::testing::Test {
protected:
    void Load(const char* components)
    {
        m_configDir = MakeTempDir("fw");
        ASSERT_FALSE(m_configDir.empty());
        std::u16string list = commonutil::ToUtf16(ProgramDir() + ";");
        std::u16string config = commonutil::ToUtf16(m_configDir);
        HRESULT hr = FWLoadFrameWorkFromPathList(0, list.c_str(), config.c_str(), &m_framework, components, 0);
        ASSERT_EQ(hr, S_OK);
        ASSERT_NE(m_framework, nullptr);
        m_factory = dynamic_cast<IComponentFactory*>(m_framework);
        ASSERT_NE(m_factory, nullptr);
        m_control = GetKorvaneTestControl();
        ASSERT_NE(m_control, nullptr);
    }

    void TearDown() override
    {
        if (m_control) {
            m_control->ClearFailures();
            m_control->SetCapture(false);
            m_control->TakeCapturedLines();
        }
        if (m_framework) m_framework->Release();
        m_framework = nullptr;
        FWUnInitFrameWork();
        RemoveTree(m_configDir);
    }

    IUnknown* m_framework = nullptr;
    IComponentFactory* m_factory = nullptr;
    IKorvaneTestControl* m_control = nullptr;
    std::string m_configDir;
};

} // namespace fwtest
