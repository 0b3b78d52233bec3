// The AV environment component of the media engine: its rendering switch and its monitor-data
// source, through which the engine reports running statistics as short JSON texts.
#pragma once

#include "PlatformTypes.h"

#include <cstdint>

namespace avcore {

// {CDA3D81E-70EE-4A63-A6D7-87A09125B3FE}
constexpr GUID CLSID_AVEnvComponent = {0xCDA3D81E, 0x70EE, 0x4A63, {0xA6, 0xD7, 0x87, 0xA0, 0x91, 0x25, 0xB3, 0xFE}};
// {2F755A3F-FC3B-4004-97E3-A2ED563F46CB}
constexpr GUID IID_IAVEnvComponent = {0x2F755A3F, 0xFC3B, 0x4004, {0x97, 0xE3, 0xA2, 0xED, 0x56, 0x3F, 0x46, 0xCB}};
// {8400C289-6A95-4CF5-94AE-415DE324AEB6}
constexpr GUID IID_IMonitorDataSource = {0x8400C289, 0x6A95, 0x4CF5, {0x94, 0xAE, 0x41, 0x5D, 0xE3, 0x24, 0xAE, 0xB6}};

// Operations are numbered as callers count them, QueryInterface being the first.
class IAVEnvComponent : public IUnknown {
public:
    // 4 and 5: no use is made of them; each reports E_NOTIMPL.
    virtual HRESULT Reserved4() = 0;
    virtual HRESULT Reserved5() = 0;
    // 6: non-zero forbids rendering, 0 allows it again.
    virtual HRESULT SetForbidRender(int32_t flag) = 0;
};

} // namespace avcore

// Implemented by the SDK: receives the engine's statistics texts, on the engine's thread.
class IMonitorDataSink {
public:
    // (JSON text, two words that carry nothing) -> 1 after handling the text.
    virtual int32_t OnMonitorData(const char* text, uintptr_t reserved1, uintptr_t reserved2) = 0;

protected:
    virtual ~IMonitorDataSink() = default;
};

namespace avcore {

class IMonitorDataSource : public IUnknown {
public:
    // 4: reports go to `sink` from now on (a sink given twice is kept once).
    virtual HRESULT StartMonitor(IMonitorDataSink* sink, uintptr_t reserved) = 0;
    // 5: no more reports to `sink`; once this returns, no report to it is running.
    virtual HRESULT StopMonitor(IMonitorDataSink* sink) = 0;
    // 6: a 16-bit state word of the engine's monitoring (0 while nothing is monitored).
    virtual uint16_t GetMonitorState() = 0;
};

} // namespace avcore
