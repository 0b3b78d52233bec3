// The entry table of the framework core library (libKorvane32.so). The loader zeroes the table,
// sets `size` to sizeof(FrameworkCoreTable) and calls the core's exported QzDll with it.
#pragma once

#include "ComponentModule.h"
#include "PlatformTypes.h"

// (mode, search path list, configuration path, component list, reserved).
// The path list holds directories separated by ';'; the component list holds library file names,
// each followed by ';'. The configuration path is also where the log centre writes.
using FrameworkInitFunc = HRESULT (*)(int32_t mode, const char16_t* pathList, const char16_t* configPath,
                                      const char* componentList, uintptr_t reserved);
using FrameworkUnInitFunc = void (*)();
// (interface id, out object); IID_IFrameWork gives the framework object.
using FrameworkGetObjectFunc = HRESULT (*)(REFIID iid, void** object);

struct FrameworkCoreTable {
    uint32_t size;
    WDllGetVersionFunc GetVersion;
    WDllGetClassTableFunc GetClassTable;
    WDllCanUnloadNowFunc CanUnloadNow;
    WDllGetClassObjectFunc GetClassObject;
    FrameworkInitFunc Init;
    FrameworkUnInitFunc UnInit;
    FrameworkGetObjectFunc GetObject;
};

// The core's exported entry, resolved by the name "QzDll".
using FrameworkQzDllFunc = HRESULT (*)(FrameworkCoreTable* table);

// File name of the core, looked for in the host program's directory.
constexpr const char* kFrameworkCoreFileName = "libKorvane32.so";
