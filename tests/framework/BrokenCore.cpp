// Cores that the loader must refuse, built as libKorvane32.so into their own folders.
#include "FrameworkCore.h"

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
extern "C" __attribute__((visibility("default"))) HRESULT QzDll(FrameworkCoreTable* table)
{
    table->Init = Init;
    table->UnInit = UnInit;
    table->GetObject = GetObject;
    return S_OK;
}
#else
// No entry at all: only something else to export.
extern "C" __attribute__((visibility("default"))) int NotTheEntry()
{
    return 1;
}
#endif
