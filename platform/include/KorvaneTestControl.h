// Test control of the framework core stand-in (libKorvane32.so): failure injection for chosen
// creations, in-process objects in place of a class, capture of what the log centre writes, log levels per module, and a look at what the
// core loaded. Reached through the export "KorvaneTestControl" of the loaded core, never by linking.
#pragma once

#include "PlatformTypes.h"

#include <dlfcn.h>
#include <string>
#include <vector>

struct KorvaneLogLine {
    std::string module;
    int level;
    std::string sourceFile;  // file name without its directory
    int line;
    std::string text;        // as written, UTF-8
};

class IKorvaneTestControl {
public:
    // The next `times` creations of class `clsid` (through CreateComponent, or a shared object the
    // framework object hands out by QueryInterface) fail with `result`; times < 0: every one.
    virtual void FailCreation(REFCLSID clsid, HRESULT result, int times) = 0;
    virtual void ClearFailures() = 0;
    // Every later creation of class `clsid` (through CreateComponent) hands out `object` by its
    // QueryInterface instead of asking a component library, so a test can put a recording fake
    // in place of an outside component. The control keeps a reference until the class is given
    // another object or null, which restores the libraries' creation.
    virtual void SetInProcessObject(REFCLSID clsid, IUnknown* object) = 0;

    // While on, every line the log centre writes is also kept for TakeCapturedLines.
    virtual void SetCapture(bool on) = 0;
    virtual std::vector<KorvaneLogLine> TakeCapturedLines() = 0;
    // The level of an open module; false when no module has that name or the level is not 1 to 5.
    virtual bool SetModuleLevel(const char* module, int level) = 0;
    // Where the module's lines go today; empty without a configuration path or module.
    virtual std::string GetLogFilePath(const char* module) = 0;

    // File names of the component libraries loaded by the last Init, in load order.
    virtual std::vector<std::string> GetLoadedComponents() = 0;
    virtual std::u16string GetSearchPathList() = 0;
    virtual std::u16string GetConfigPath() = 0;
    virtual int32_t GetInitMode() = 0;
    // The configuration centre's rules as JSON: {"net": {key: value}, "local": [{"key", "value",
    // "conditions": {name: value}}]}.
    virtual std::string GetRulesJson() = 0;

protected:
    virtual ~IKorvaneTestControl() = default;
};

using KorvaneTestControlFunc = IKorvaneTestControl* (*)();

// The control of the core loaded in this process, or null when none is loaded.
inline IKorvaneTestControl* GetKorvaneTestControl()
{
    void* core = dlopen("libKorvane32.so", RTLD_NOW | RTLD_NOLOAD);
    if (!core) return nullptr;
    auto entry = reinterpret_cast<KorvaneTestControlFunc>(dlsym(core, "KorvaneTestControl"));
    dlclose(core);  // drops only the reference NOLOAD took
    return entry ? entry() : nullptr;
}
