// What the sound card and the cameras of libAVDevice.so share: the count of live objects that
// decides whether the library may be unloaded, and the creation of each class.
#pragma once

#include "ComponentModule.h"

#include <atomic>

namespace avdevice {

std::atomic<int>& LiveObjects();
FRAMEWORKSDK::INonDelegatingUnknown* CreateCamera(IUnknown* outer, IUnknown* framework, HRESULT* result);
FRAMEWORKSDK::INonDelegatingUnknown* CreateRemoteRenderManager(IUnknown* outer, IUnknown* framework, HRESULT* result);

} // namespace avdevice
