// Test control of the AV plug-in manager stand-in (libAVDevice.so): which plug-ins exist, what
// was asked of them. Reached through the export "AVPluginTestControl" of the loaded library.
#pragma once

#include "LoadedExport.h"
#include "PlatformTypes.h"

#include <cstdint>
#include <string>
#include <vector>

struct SyntheticPlugin {
    GUID guid;
    std::u16string name;
    int32_t capabilities;  // AVPLUGIN_CAP_* bits
};

class IAVPluginTestControl {
public:
    // The plug-ins that can be created (default: none).
    virtual void SetPlugins(const std::vector<SyntheticPlugin>& plugins) = 0;
    // "Create {GUID} <config file>", "Destroy {GUID}", "SetValue {GUID} 5", ...
    virtual std::vector<std::string> TakeCallLog() = 0;
    // Plug-ins created and not yet destroyed.
    virtual int LivePlugins() = 0;
    virtual void Reset() = 0;

protected:
    virtual ~IAVPluginTestControl() = default;
};

inline IAVPluginTestControl* GetAVPluginTestControl()
{
    return CallLoadedExport<IAVPluginTestControl>("libAVDevice.so", "AVPluginTestControl");
}
