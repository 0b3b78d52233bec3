// The entry of a component library: the module table that its exported QzDll fills and the
// class table through which the framework core learns and creates its classes.
#pragma once

#include "PlatformTypes.h"

namespace FRAMEWORKSDK {

// The non-delegating face of an aggregatable component object, returned by creation functions.
class INonDelegatingUnknown {
public:
    virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) = 0;
    virtual uint32_t NonDelegatingAddRef() = 0;
    virtual uint32_t NonDelegatingRelease() = 0;
    virtual ~INonDelegatingUnknown() = default;
};

} // namespace FRAMEWORKSDK

// Module functions.
// (out version, out second value, in/out third value)
using WDllGetVersionFunc = HRESULT (*)(uint32_t* version, uint32_t* second, uint32_t* third);
struct ComponentClassEntry;
// (out table, out entry count)
using WDllGetClassTableFunc = HRESULT (*)(const ComponentClassEntry** table, uint32_t* count);
// 0 when the library may be unloaded, S_FALSE while objects of it live.
using WDllCanUnloadNowFunc = HRESULT (*)();
// (class id, interface id, outer object, framework object, out object)
using WDllGetClassObjectFunc = HRESULT (*)(REFCLSID clsid, REFIID iid, IUnknown* outer, IUnknown* framework,
                                           void** object);

// Filled by the component's QzDll. The caller sets `size` to sizeof(ComponentModuleTable); any
// other size is refused with E_FAIL, a null table with E_POINTER.
struct ComponentModuleTable {
    uint32_t size;
    WDllGetVersionFunc WDllGetVersion;
    WDllGetClassTableFunc WDllGetClassTable;
    WDllCanUnloadNowFunc WDllCanUnloadNow;
    WDllGetClassObjectFunc WDllGetClassObject;
};

// Creation function of a class: (outer object, framework object, result) -> the new object's
// non-delegating face, or null.
using ComponentCreateFunc = FRAMEWORKSDK::INonDelegatingUnknown* (*)(IUnknown* outer, IUnknown* framework,
                                                                     HRESULT* result);

struct ComponentClassEntry {
    const char16_t* name;
    const CLSID* clsid;
    uintptr_t reserved;
    ComponentCreateFunc create;
};

// The exported entry of a component library, resolved by the name "QzDll".
using ComponentQzDllFunc = HRESULT (*)(ComponentModuleTable* table);
