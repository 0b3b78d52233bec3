#include "CommonUtil/FrameWorkLoader.h"

#include "CommonUtil/ExitProof.h"

#include "CommonUtil/StringUtil.h"
#include "CommonUtil/TextConvert.h"
#include "CommonUtil/WThread.h"
#include "FrameWork.h"

#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

constexpr size_t kPathListChars = 2048;
// The core's path is built as a string; only a path the platform cannot open is refused.
constexpr size_t kCorePathChars = PATH_MAX;
constexpr size_t kConfigPathChars = 260;

// The one loaded core (not locked: loading and unloading run on the thread that starts and
// stops the application).
struct LoaderState {
    FrameworkCoreTable table;
    int32_t loaded = 0;
    WBASELIB::WDynamicLibrary core;
};

__attribute__((visibility("hidden"))) LoaderState& State()
{
    // At process exit with the application up, unloading the core would pull its code from under
    // the threads that still run in it.
    static commonutil::ExitProof<LoaderState> state;
    return *state;
}

// Appends `text` to `out`, cut to what still fits in `limit` characters.
void AppendLimited(std::u16string& out, const std::u16string& text, size_t limit)
{
    if (out.size() >= limit) return;
    out.append(text, 0, limit - out.size());
}

void Unload(LoaderState& state)
{
    state.core.Free();
    std::memset(&state.table, 0, sizeof(state.table));
}

} // namespace

HRESULT FWInitFrameWorkFromPath(int32_t mode, const char16_t* extraPath, const char16_t* configPath,
                                IUnknown** framework, const char* componentList, uintptr_t reserved)
{
    std::u16string config;
    if (configPath && *configPath) {
        std::u16string wide(configPath);
        if (wide.size() < kConfigPathChars) {
            std::string ansi = commonutil::ToUtf8(wide);
            struct stat info;
            if (!ansi.empty() && stat(ansi.c_str(), &info) == 0) config = wide;
        }
    }
    std::u16string list;
    AppendLimited(list, commonutil::GetModuleDirectory(nullptr), kPathListChars);
    AppendLimited(list, u";", kPathListChars);
    if (extraPath) AppendLimited(list, extraPath, kPathListChars);
    return FWLoadFrameWorkFromPathList(mode, list.c_str(), config.empty() ? nullptr : config.c_str(), framework,
                                       componentList, reserved);
}

HRESULT FWLoadFrameWorkFromPathList(int32_t mode, const char16_t* pathList, const char16_t* configPath,
                                    IUnknown** framework, const char* componentList, uintptr_t reserved)
{
    if (!pathList) return E_INVALIDARG;
    if (State().core.GetHandle()) return S_OK;
    std::u16string list(pathList);
    if (list.size() > kPathListChars) list.resize(kPathListChars);
    size_t begin = 0;
    for (;;) {
        size_t end = list.find(u';', begin);
        if (end == std::u16string::npos) break;
        std::u16string directory = list.substr(begin, end - begin);
        HRESULT hr = FWLoadFrameWork(mode, list.c_str(), directory.c_str(), configPath, framework, componentList,
                                     reserved);
        if (hr >= 0) return hr;
        begin = end + 1;
    }
    std::u16string rest = list.substr(begin);
    if (rest.empty()) return E_FAIL;
    return FWLoadFrameWork(mode, list.c_str(), rest.c_str(), configPath, framework, componentList, reserved);
}

HRESULT FWLoadFrameWork(int32_t mode, const char16_t* pathList, const char16_t* directory,
                        const char16_t* configPath, IUnknown** framework, const char* componentList,
                        uintptr_t reserved)
{
    if (!directory || !pathList) return E_INVALIDARG;
    LoaderState& state = State();
    // One core per process: loading over a held one would lose it.
    if (state.core.GetHandle()) return S_OK;
    std::u16string path(directory);
    if (path.empty()) return E_FAIL;
    if (path.back() != u'/') path.push_back(u'/');
    path += commonutil::ToUtf16(kFrameworkCoreFileName);
    // A path too long for the platform is refused, never cut into another path.
    if (path.size() >= kCorePathChars) return E_FAIL;

    if (!state.core.Load(path.c_str())) return E_FAIL;
    auto entry = reinterpret_cast<FrameworkQzDllFunc>(state.core.GetProcAddress("QzDll"));
    if (!entry) {
        Unload(state);
        return E_NOINTERFACE;
    }
    std::memset(&state.table, 0, sizeof(state.table));
    state.table.size = sizeof(FrameworkCoreTable);
    HRESULT hr = entry(&state.table);
    if (hr < 0) {
        Unload(state);
        return hr;
    }
    // A core that fills no Init or GetObject cannot be used: that is a failure, so the search
    // goes on and nothing claims a loaded framework.
    if (!state.table.Init || !state.table.GetObject) {
        Unload(state);
        return E_FAIL;
    }
    std::u16string listCopy(pathList);
    if (listCopy.size() > kPathListChars) listCopy.resize(kPathListChars);
    std::u16string configCopy = configPath ? std::u16string(configPath) : std::u16string();
    if (configCopy.size() >= kConfigPathChars) configCopy.resize(kConfigPathChars - 1);
    hr = state.table.Init(mode, listCopy.c_str(), configCopy.c_str(), componentList, reserved);
    if (hr < 0) {
        Unload(state);
        return hr;
    }
    void* object = nullptr;
    hr = state.table.GetObject(IID_IFrameWork, &object);
    if (hr < 0) {
        if (state.table.UnInit) state.table.UnInit();
        Unload(state);
        return hr;
    }
    if (framework)
        *framework = static_cast<IUnknown*>(object);
    else if (object)
        static_cast<IUnknown*>(object)->Release();
    state.loaded = 1;
    return hr;
}

HRESULT FWUnInitFrameWork()
{
    LoaderState& state = State();
    if (state.core.GetHandle()) {
        if (state.table.UnInit) state.table.UnInit();
        Unload(state);
        state.loaded = 0;
    }
    return S_OK;
}
