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

class IMMDeviceTestControl {
public:
    // Every registered client hears the change once per role, on the enumerator's thread.
    virtual void RaiseDefaultDeviceChanged(int32_t flow) = 0;
    // Waits until every change raised so far was delivered.
    virtual bool WaitDelivered(int timeoutMs) = 0;
    virtual int RegisteredClients() = 0;

protected:
    virtual ~IMMDeviceTestControl() = default;
};

inline IMMDeviceTestControl* GetMMDeviceTestControl()
{
    return CallLoadedExport<IMMDeviceTestControl>("libAVDevice.so", "MMDeviceTestControl");
}
