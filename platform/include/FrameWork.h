// The framework object: what the framework core hands out through its GetObject. The same object
// is the component factory and answers QueryInterface for the framework's services.
#pragma once

#include "PlatformTypes.h"

// Asked of the core's GetObject to obtain the framework object.
// {F9C9B576-DE20-47F0-AEC1-2217F2483A25}
constexpr GUID IID_IFrameWork = {0xF9C9B576, 0xDE20, 0x47F0, {0xAE, 0xC1, 0x22, 0x17, 0xF2, 0x48, 0x3A, 0x25}};

// The factory face of the framework object. Callers usually reach it by a run-time cast of the
// framework object; QueryInterface with this id gives it too.
// {6C1D3A52-7B0E-4F3A-9E25-3B8D1C4A7F10}
constexpr GUID IID_IComponentFactory = {0x6C1D3A52, 0x7B0E, 0x4F3A, {0x9E, 0x25, 0x3B, 0x8D, 0x1C, 0x4A, 0x7F, 0x10}};

// QueryInterface of the framework object yields, besides the factory itself:
//   IID_IConfigCenter (ConfigCenter.h), IID_ILogManager (LogCenter.h), IID_IWNetwork (below)
//   and the connection component (the class id the connection library registers it under).
// Each answer is a referenced pointer that the caller releases.
class IComponentFactory : public IUnknown {
public:
    // A new instance of class `clsid`, asked for interface `iid`. Negative: nothing created.
    // Non-negative: a referenced pointer owned by the caller.
    virtual HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown* outer, void** object) = 0;
};

// The framework's network object. The SDK holds and releases it; it has no operations of its own.
// {ECAE2E31-47F3-4365-9552-158C0C727CFB}
constexpr GUID IID_IWNetwork = {0xECAE2E31, 0x47F3, 0x4365, {0x95, 0x52, 0x15, 0x8C, 0x0C, 0x72, 0x7C, 0xFB}};

class IWNetwork : public IUnknown {
};
