// What the sound card and the cameras of libAVDevice.so share: the count of live objects that
// decides whether the library may be unloaded, and the creation of each class.
#pragma once

#include "ComponentModule.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace avdevice {

std::atomic<int>& LiveObjects();
// Whether anything of the library may still run (its objects, or the framework holding it): the
// state the library's threads share outlives the exit handlers while it may.
bool InUse();
FRAMEWORKSDK::INonDelegatingUnknown* CreateCamera(IUnknown* outer, IUnknown* framework, HRESULT* result);
FRAMEWORKSDK::INonDelegatingUnknown* CreateRemoteRenderManager(IUnknown* outer, IUnknown* framework, HRESULT* result);
FRAMEWORKSDK::INonDelegatingUnknown* CreatePluginManager(IUnknown* outer, IUnknown* framework, HRESULT* result);
FRAMEWORKSDK::INonDelegatingUnknown* CreateMMDeviceEnumerator(IUnknown* outer, IUnknown* framework, HRESULT* result);
// Sinks registered for `deviceClass` hear the change on the enumerator's thread (a hot-plug).
void RaiseDeviceInterfaceChange(REFGUID deviceClass, bool arrival);

// Devices listed beside the scripted ones (network cameras, plug-ins); false when the camera id
// is taken or the list full, or the microphone already listed.
bool AddListedCamera(int32_t id, const std::u16string& name, const std::u16string& path, int32_t type);
bool RemoveListedCamera(int32_t id);
// The network camera `id` (listed with type kNetworkCameraType) shows this picture from now on.
bool FeedListedCamera(int32_t id, const uint8_t* i420, size_t length, int width, int height);
bool AddListedMicrophone(const std::u16string& name);
bool RemoveListedMicrophone(const std::u16string& name);

} // namespace avdevice
