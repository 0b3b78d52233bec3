// Loads the framework core (libKorvane32.so) from the program's directory, initialises it with the
// component list and hands back the framework object. One process loads one core at a time.
#pragma once

#include "FrameworkCore.h"
#include "PlatformTypes.h"

#include <cstdint>

// Searches the program's directory, then `extraPath` (';'-separated, may be null). A configuration
// path that does not exist is dropped.
HRESULT FWInitFrameWorkFromPath(int32_t mode, const char16_t* extraPath, const char16_t* configPath,
                                IUnknown** framework, const char* componentList, uintptr_t reserved);
// Tries each directory of the ';'-separated list; the first non-negative result is returned.
// 0 at once (out untouched) when a core is already loaded.
HRESULT FWLoadFrameWorkFromPathList(int32_t mode, const char16_t* pathList, const char16_t* configPath,
                                    IUnknown** framework, const char* componentList, uintptr_t reserved);
// Loads the core from one directory.
HRESULT FWLoadFrameWork(int32_t mode, const char16_t* pathList, const char16_t* directory,
                        const char16_t* configPath, IUnknown** framework, const char* componentList,
                        uintptr_t reserved);
// Uninitialises and unloads the core; always 0.
HRESULT FWUnInitFrameWork();
