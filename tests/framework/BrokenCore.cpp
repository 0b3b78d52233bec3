// Cores that the loader must refuse, built as libKorvane32.so into their own folders.
#include "FrameworkCore.h"

// The entry of a core whose three table functions are defined above it.
#define BROKEN_CORE_ENTRY_WITH_TABLE()                                                   \
    extern "C" __attribute__((visibility("default"))) HRESULT QzDll(FrameworkCoreTable* table) \
    {                                                                                    \
        table->Init = Init;                                                              \
        table->UnInit = UnInit;                                                          \
        table->GetObject = GetObject;                                                    \
        return S_OK;                                                                     \
    }

#if defined(BROKEN_CORE_ENTRY_FAILS)
extern "C" __attribute__((visibility("default"))) HRESULT QzDll(FrameworkCoreTable*)
{
    return E_OUTOFMEMORY;
}
#elif defined(BROKEN_CORE_NO_INIT)
// Accepts the table but fills nothing in it.
extern "C" __attribute__((visibility("default"))) HRESULT QzDll(FrameworkCoreTable* table)
{
    return table ? S_OK : E_POINTER;
}
#elif defined(BROKEN_CORE_INIT_FAILS)
namespace {
HRESULT Init(int32_t, const char16_t*, const char16_t*, const char*, uintptr_t) { return static_cast<HRESULT>(0x80070005u); }
void UnInit() {}
HRESULT GetObject(REFIID, void**) { return E_FAIL; }
} // namespace
BROKEN_CORE_ENTRY_WITH_TABLE()
#elif defined(BROKEN_CORE_OBJECT_FAILS)
// Initialises, then has no framework object. UnInit leaves a file named "uninit" in the
// configuration folder it was given, so the test sees the call after the core is unloaded.
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {
std::string g_configFolder;
HRESULT Init(int32_t, const char16_t*, const char16_t* config, const char*, uintptr_t)
{
    g_configFolder.clear();
    for (const char16_t* c = config; c && *c; ++c) g_configFolder.push_back(static_cast<char>(*c));
    return S_OK;
}
void UnInit()
{
    if (g_configFolder.empty()) return;
    int fd = open((g_configFolder + "/uninit").c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd >= 0) close(fd);
}
HRESULT GetObject(REFIID, void** object)
{
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}
} // namespace
BROKEN_CORE_ENTRY_WITH_TABLE()
#else
// No entry at all: only something else to export.
extern "C" __attribute__((visibility("default"))) int NotTheEntry()
{
    return 1;
}
#endif
