// What the tests that load the framework core share: where the build put the programs and
// libraries, temporary folders, whether the core is loaded, loading it from the build folder,
// the SDK's captured log lines, counting threads and waiting on a condition. Header-only: the tests that use it link CommonUtil
// themselves.
#pragma once

#include "TestWait.h"

#include "CommonUtil/FrameWorkLoader.h"
#include "CommonUtil/TextConvert.h"
#include "FrameWork.h"
#include "KorvaneTestControl.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vyntest {

// The folder of the running test program, ending in '/'; the build puts the libraries there too.
inline std::string ProgramDir()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return "./";
    path[n] = '\0';
    std::string dir(path);
    return dir.substr(0, dir.rfind('/') + 1);
}

// A new folder /tmp/vyn_<tag>_XXXXXX; empty when it cannot be made.
inline std::string MakeTempDir(const std::string& tag)
{
    std::string pattern = "/tmp/vyn_" + tag + "_XXXXXX";
    char* made = mkdtemp(&pattern[0]);
    return made ? std::string(made) : std::string();
}

// Removes a folder made by MakeTempDir with all it holds; an empty or short path is left alone.
inline void RemoveTree(const std::string& path)
{
    if (path.size() < 6) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// A temporary folder for the life of the object.
class TempDir {
public:
    explicit TempDir(const std::string& tag) : m_path(MakeTempDir(tag)) {}
    ~TempDir() { RemoveTree(m_path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::u16string Wide() const { return commonutil::ToUtf16(m_path); }

private:
    std::string m_path;
};

// Whether the framework core library is in the process now.
inline bool CoreIsLoaded()
{
    void* core = dlopen("libKorvane32.so", RTLD_NOW | RTLD_NOLOAD);
    if (core) dlclose(core);
    return core != nullptr;
}

// Loads the core from the program folder with `components` (names each followed by ';'), logging
// under `configDir`.
inline HRESULT LoadFramework(const std::string& configDir, const char* components, IUnknown** framework)
{
    std::u16string list = commonutil::ToUtf16(ProgramDir() + ";");
    std::u16string config = commonutil::ToUtf16(configDir);
    return FWLoadFrameWorkFromPathList(0, list.c_str(), config.c_str(), framework, components, 0);
}

// The component factory of a framework loaded once for the whole process (a benchmark's cases share
// it) with `components`, logging under a temporary folder named after `tag`; the first call's
// arguments hold. Null when it did not load.
inline IComponentFactory* ProcessFactory(const char* tag, const char* components)
{
    static IComponentFactory* factory = [&] {
        static TempDir dir(tag);
        IUnknown* framework = nullptr;
        void* object = nullptr;
        if (LoadFramework(dir.Path(), components, &framework) != S_OK || !framework)
            return static_cast<IComponentFactory*>(nullptr);
        framework->QueryInterface(IID_IComponentFactory, &object);
        return static_cast<IComponentFactory*>(object);
    }();
    return factory;
}

// The whole file as text; empty when it cannot be read.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The texts of the captured lines of the SDK's log module, taken from the capture.
inline std::vector<std::string> TakeSdkLogLines(IKorvaneTestControl* control)
{
    std::vector<std::string> texts;
    for (const KorvaneLogLine& line : control->TakeCapturedLines())
        if (line.module == "Tessaly") texts.push_back(line.text);
    return texts;
}

// The ids of this process's threads now (empty when they cannot be read).
inline std::vector<int> ThreadIds()
{
    // ThreadSanitizer starts a background thread of its own with the program's first thread:
    // one made and joined here first puts it into every reading, the first one too.
    static const bool sanitizerThreadStarted = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)sanitizerThreadStarted;
    std::vector<int> ids;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return ids;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ids.push_back(std::atoi(entry->d_name));
    closedir(dir);
    return ids;
}

// Threads of this process now; -1 when they cannot be counted. Compare it with a count taken
// earlier in the same test, never with a fixed number.
inline int ThreadCount()
{
    const std::vector<int> ids = ThreadIds();
    return ids.empty() ? -1 : static_cast<int>(ids.size());
}

// The threads of now that were not among `before`: what was started since and is still there,
// whatever of `before` has ended meanwhile (a thread of an earlier test still winding down).
inline std::vector<int> ThreadsSince(const std::vector<int>& before)
{
    std::vector<int> since;
    for (int id : ThreadIds())
        if (std::find(before.begin(), before.end(), id) == before.end()) since.push_back(id);
    return since;
}

} // namespace vyntest
