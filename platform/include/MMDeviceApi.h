// The audio-endpoint enumerator: it tells registered clients when a default audio device
// changes. The stand-in is a class of libAVDevice.so, made through the component factory; its
// test control raises the changes on the enumerator's own thread.
#pragma once

#include "LoadedExport.h"
#include "PlatformTypes.h"

#include <cstdint>

// {7991EEC9-7E89-4D85-8390-6C703CEC60C0}
constexpr GUID IID_IMMNotificationClient = {0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};
// {BCDE0395-E52F-467C-8E3D-C4579291692E}
constexpr GUID CLSID_MMDeviceEnumerator = {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
// {A95664D2-9614-4F35-A746-DE8DB63617E6}
constexpr GUID IID_IMMDeviceEnumerator = {0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};

// Data flow of an endpoint change: render 0, capture 1, all 2. Roles: console 0, multimedia 1,
// communications 2.
class IMMNotificationClient : public IUnknown {
public:
    virtual HRESULT OnDeviceStateChanged(const char16_t* deviceId, uint32_t state) = 0;
    virtual HRESULT OnDeviceAdded(const char16_t* deviceId) = 0;
    virtual HRESULT OnDeviceRemoved(const char16_t* deviceId) = 0;
    virtual HRESULT OnDefaultDeviceChanged(int32_t flow, int32_t role, const char16_t* deviceId) = 0;
    virtual HRESULT OnPropertyValueChanged(const char16_t* deviceId, const void* key) = 0;
};

class IMMDeviceEnumerator : public IUnknown {
public:
    // Operations 7 and 8 of the enumerator; the device queries before them are not used.
    virtual HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
    virtual HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
};

// Device-interface notices: what the window's device-change registration gives on the desktop
// system. The same enumerator object hands them out through IDeviceInterfaceNotifier; a sink
// registered for a device class hears every arrival and removal of an interface of that class,
// on the enumerator's thread, and never after its unregistration has returned.
// {6994AD04-93EF-11D0-A3CC-00A0C9223196}: audio devices (the sound card's hot-plug).
constexpr GUID DEVICE_CLASS_AUDIO = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// {E5323777-F976-4F5B-9B55-B94699C46E44}: cameras (the cameras' hot-plug).
constexpr GUID DEVICE_CLASS_CAMERA = {0xE5323777, 0xF976, 0x4F5B, {0x9B, 0x55, 0xB9, 0x46, 0x99, 0xC4, 0x6E, 0x44}};
// {3C4F8A1E-5B2D-4E6F-9A7C-1D2E3F405162}
constexpr GUID IID_IDeviceInterfaceNotifier = {0x3C4F8A1E, 0x5B2D, 0x4E6F, {0x9A, 0x7C, 0x1D, 0x2E, 0x3F, 0x40, 0x51, 0x62}};

class IDeviceInterfaceSink {
public:
    virtual void OnDeviceInterfaceChanged(REFGUID deviceClass, bool arrival) = 0;

protected:
    virtual ~IDeviceInterfaceSink() = default;
};

class IDeviceInterfaceNotifier : public IUnknown {
public:
    // `handle` names the registration for its removal (never 0).
    virtual HRESULT RegisterDeviceNotification(REFGUID deviceClass, IDeviceInterfaceSink* sink, uintptr_t* handle) = 0;
    virtual HRESULT UnregisterDeviceNotification(uintptr_t handle) = 0;
};

class IMMDeviceTestControl {
public:
    // Every registered client hears the change once per role, on the enumerator's thread.
    virtual void RaiseDefaultDeviceChanged(int32_t flow) = 0;
    // Waits until every change raised so far was delivered.
    virtual bool WaitDelivered(int timeoutMs) = 0;
    virtual int RegisteredClients() = 0;
    // Every sink registered for `deviceClass` hears one change, on the enumerator's thread. The
    // sound card's and the cameras' hot-plug (a device list edited "on rescan"/"on notify")
    // raise an arrival for their class the same way.
    virtual void RaiseDeviceInterfaceChange(REFGUID deviceClass, bool arrival) = 0;
    // Registrations of device-interface sinks, of any class.
    virtual int RegisteredDeviceNotifications() = 0;

protected:
    virtual ~IMMDeviceTestControl() = default;
};

inline IMMDeviceTestControl* GetMMDeviceTestControl()
{
    return CallLoadedExport<IMMDeviceTestControl>("libAVDevice.so", "MMDeviceTestControl");
}
