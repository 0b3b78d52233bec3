// The screen recorder of libRecorder.so, made through the library's class table.
#pragma once

#include "ComponentModule.h"
#include "PlatformTypes.h"

#include <atomic>

namespace recorder {

// Every object of the library, for the unload check.
extern std::atomic<int> g_liveObjects;

FRAMEWORKSDK::INonDelegatingUnknown* CreateScreenRecorder(IUnknown* outer, IUnknown* framework, HRESULT* result);

} // namespace recorder
